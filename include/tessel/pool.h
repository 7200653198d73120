// Text pools: many small texts and string objects carved from a few large blocks.
//
// A reader that makes millions of small texts (the names and strings of a
// large AIN file) takes them from a pool instead of one allocation each, and
// the pool's owner releases all of them at once with pool_destroy. Texts of
// a pool may sit beside ordinary allocations in one record, so every release
// of such a text must leave pooled ones alone (free_string does, and so does
// ain_free_text for the texts of an AIN model): pool_owns tells them apart
// through a process-wide registry of the blocks of every live pool.
//
// Pools are created, grown and destroyed by one thread at a time; the
// registry is not locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct pool_block;

struct text_pool {
	// Free room of the current block.
	char *next;
	char *end;
	// Size of the next block to be added.
	size_t block_size;
	struct pool_block *blocks;
};

// A new, empty pool whose first block is `first_block` bytes (at least a
// small minimum); later blocks grow geometrically.
struct text_pool *pool_create(size_t first_block);
// Releases every block of the pool (and the pool). Null is allowed.
void pool_destroy(struct text_pool *pool);

// Slow path of pool_alloc: adds a block with room for `size` bytes.
void *pool_alloc_block(struct text_pool *pool, size_t size, size_t align);

// `size` bytes (at least 1) aligned to `align` (a power of two, at most
// 16); never null.
static inline void *pool_alloc(struct text_pool *pool, size_t size, size_t align)
{
	uintptr_t at = (reinterpret_cast<uintptr_t>(pool->next) + (align - 1)) & ~static_cast<uintptr_t>(align - 1);
	uintptr_t end = reinterpret_cast<uintptr_t>(pool->end);
	if (at <= end && end - at >= size) {
		pool->next = reinterpret_cast<char *>(at + size);
		return reinterpret_cast<void *>(at);
	}
	return pool_alloc_block(pool, size, align);
}

// A NUL-terminated copy of `len` bytes.
static inline char *pool_strndup(struct text_pool *pool, const char *text, size_t len)
{
	char *s = static_cast<char *>(pool_alloc(pool, len + 1, 1));
	memcpy(s, text, len);
	s[len] = '\0';
	return s;
}

// Asks the system to back the whole pages inside [p, p + size) with huge
// pages where it can: a large block that is walked at random (or faulted
// in at once) then costs far fewer page faults and TLB misses. Only a hint;
// nothing changes for blocks below the huge page size.
void pool_advise_huge(void *p, size_t size);

// Asks for ordinary pages for the whole pages inside [p, p + size): a
// block's tail that will stay unused is then not made resident at once.
void pool_advise_normal(void *p, size_t size);

// Gives the whole pages inside [p, p + size) back to the system; memory
// that is not read again then stops counting as resident (it reads as
// zeros if touched). Returns where the pages given back end (p when the
// range holds no whole page).
char *pool_release_pages(void *p, size_t size);

// Whether `p` points into a block of a live pool.
bool pool_owns(const void *p);
