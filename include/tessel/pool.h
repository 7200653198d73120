// Text pools: many small texts and string objects carved from a few large blocks.
//
// A reader that makes millions of small texts (the names and strings of a
// large AIN file) takes them from a pool instead of one allocation each, and
// the pool's owner releases all of them at once with pool_destroy. Texts of
// a pool may sit beside ordinary allocations in one record, so every release
// of such a text must leave pooled ones alone: a string object from a pool
// carries that in its own header (free_string), and the owner of a pool
// asks it whether a text lies in its blocks (pool_holds; ain_free_text asks
// the pool of its model).
//
// A pool is created, grown, joined and destroyed by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tessel/pages.h"

struct pool_block;
struct pool_index;

struct text_pool {
	// Free room of the current block.
	char *next;
	char *end;
	// Size of the next block to be added.
	size_t block_size;
	struct pool_block *blocks;
	// The blocks' address ranges, for pool_holds.
	struct pool_index *index;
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

// Moves every block of `from` into `into` and releases `from` (as
// pool_destroy, without its blocks): what `from` handed out is then held by
// `into` and lives until `into` is destroyed. `into` goes on serving from its
// own current block. Pools filled on several threads (one each) are joined
// this way once their threads are done.
void pool_join(struct text_pool *into, struct text_pool *from);

// Whether `p` points into a block of `pool` (null holds nothing).
bool pool_holds(const struct text_pool *pool, const void *p);
