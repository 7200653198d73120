// Where the parser's records come from: the heap, or block memory that the
// receiver of the finished blocks gives back block by block.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "tessel/system.h"

struct string;

// A plain parse takes every record from the heap, so that the model it
// returns is released by ex_free. A parse that gives each block away as it
// is finished (ex_parse_giving) takes them from block memory instead:
// large chunks carved front to back, so that the records of the blocks lie
// in block order. The receiver gives back each block once done with it, in
// block order (ast_mem_release, from any thread), and the chunks behind it
// serve the blocks still to come: the memory in use stays that of the few
// blocks between the parser and the receiver, and a record costs a few
// instructions. Nothing in block memory is freed on its own; what a failed
// parse built there goes at the next parse's start.
struct ast_mem_state {
	// Free room of the current chunk.
	char *next;
	char *end;
	// Records come from block memory.
	bool blocks;
};
extern struct ast_mem_state ast_mem;

// Slow path of ast_alloc: a chunk with room for `n` bytes.
void *ast_mem_refill(size_t n);

// `n` bytes aligned for any record (8 bytes).
inline void *ast_alloc(size_t n)
{
	if (!ast_mem.blocks)
		return xmalloc(n);
	n = (n + 7) & ~size_t(7);
	if (static_cast<size_t>(ast_mem.end - ast_mem.next) >= n) {
		void *p = ast_mem.next;
		ast_mem.next += n;
		return p;
	}
	return ast_mem_refill(n);
}

// The same, zeroed.
inline void *ast_zalloc(size_t n)
{
	if (!ast_mem.blocks)
		return xcalloc(1, n);
	return memset(ast_alloc(n), 0, n);
}

// An allocation of `old` bytes made `n` bytes long, its first bytes kept.
// In block memory it grows in place when it is the last one made.
void *ast_realloc(void *p, size_t old, size_t n);

// Block memory goes with its block, never a record alone.
inline void ast_free(void *p)
{
	if (!ast_mem.blocks)
		free(p);
}

// A string object of `len` bytes in block memory; free_string leaves its
// memory alone (it is marked pooled).
struct string *ast_mem_string(const char *text, size_t len);

// Starts a parse: records from block memory (`blocks`) or from the heap.
// The receiver of the last parse's blocks must be done with them: every
// chunk is given back here.
void ast_mem_begin(bool blocks);
// Ends the parse: the chunks the receiver gives back from here on are freed.
void ast_mem_end(void);
// How far block memory has been given out: everything before the mark
// belongs to the blocks finished so far.
void *ast_mem_mark(void);
// Gives back the memory of the blocks up to the one that ended at `mark`
// (once per block, in block order; any thread).
void ast_mem_release(void *mark);
