// Page-level advice about memory blocks: huge pages for large tables, ordinary
// pages for a block's unused tail, giving back what is read only once, and
// keeping large allocations mapped on their own.
//
// Every call is a hint to the system or the C library; nothing else in the
// suite calls madvise or mallopt.
#pragma once

#include <cstddef>

// Asks the system to back the whole huge pages inside [p, p + size) with
// huge pages where it can: a large block that is walked at random (or
// faulted in at once) then costs far fewer page faults and TLB misses.
// Nothing changes for blocks below the huge page size.
void pages_advise_huge(void *p, size_t size);

// Asks for ordinary pages for the whole pages inside [p, p + size): a
// block's tail that stays unused is then not made resident at once.
void pages_advise_normal(void *p, size_t size);

// Gives the whole pages inside [p, p + size) back to the system; memory
// that is not read again then stops counting as resident (it reads as
// zeros if touched). Returns where the pages given back end (p when the
// range holds no whole page).
char *pages_release(void *p, size_t size);

// Memory read once, front to back, is given back behind its reader: with
// `done` bytes from `base` given back already and the reader at `upto`,
// gives back the whole pages of [base + done, base + upto) and returns the
// new `done` (the end of the last page given back).
size_t pages_release_behind(void *base, size_t done, size_t upto);

// The same, once at least `step` bytes wait behind the reader: each call
// that gives pages back costs a system call, and the page faults of what it
// gives back are long paid for.
static inline size_t pages_release_behind_step(void *base, size_t done, size_t upto, size_t step)
{
	return upto - done >= step ? pages_release_behind(base, done, upto) : done;
}

// Keeps every allocation of `threshold` bytes or more mapped on its own for
// the rest of the process, in place of the C library's adaptive threshold.
// A program whose large tables grow one element at a time and whose other
// large blocks go early (the JAF compiler) would otherwise see later large
// arrays moved onto the heap, where each growth copies and leaves a hole.
void pages_map_large_blocks(size_t threshold);

// Makes the C library take `pad` bytes more from the system each time a heap
// grows (and create each thread's heap that much larger), from here on; what
// is taken and not written stays untouched, not resident. Threads that fill
// fresh heaps with many small blocks at once would otherwise make the library
// extend their heaps a page at a time, each step changing the process's
// mapping under its one lock and stalling the page faults of every thread.
// Like every setting of the C library's thresholds, it also fixes the
// mapping threshold at its current value. 0 goes back to the C library's
// initial pad.
void pages_pad_heap_growth(size_t pad);

// Gives the free memory of every heap of the C library back to the system,
// the heaps of other threads included. Blocks made on a worker thread go
// back to that thread's heap when freed, where the requests of other threads
// never reuse them: after freeing many such blocks at once, this keeps them
// from counting as resident while new ones are made elsewhere.
void pages_trim_heaps(void);
