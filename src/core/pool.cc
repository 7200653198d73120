// Text pools: bump allocation from large blocks, each pool knowing its own blocks.
#include "tessel/pool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tessel/pages.h"
#include "tessel/system.h"

struct pool_block {
	struct pool_block *next;
	size_t size;
	alignas(16) char data[];
};

namespace {

constexpr size_t POOL_MIN_BLOCK = 4096;
// Blocks stop doubling here: a pool's unused tail stays small.
constexpr size_t POOL_MAX_BLOCK = size_t(8) << 20;

struct pool_range {
	uintptr_t begin;
	uintptr_t end;
};

} // namespace

struct pool_index {
	// The pool's blocks sorted by address, and the span they cover: most
	// pointers tested lie outside it.
	std::vector<pool_range> ranges;
	uintptr_t lo = UINTPTR_MAX;
	uintptr_t hi = 0;
};

namespace {

void pool_index_add(struct pool_index *ix, const struct pool_block *b)
{
	pool_range r = { reinterpret_cast<uintptr_t>(b->data), reinterpret_cast<uintptr_t>(b->data) + b->size };
	auto at = std::lower_bound(ix->ranges.begin(), ix->ranges.end(), r,
		[](const pool_range &a, const pool_range &v) { return a.begin < v.begin; });
	ix->ranges.insert(at, r);
	ix->lo = ix->ranges.front().begin;
	ix->hi = ix->ranges.back().end;
}

// A block of `size` bytes, listed among the pool's blocks (the current
// one stays first when `behind` is set).
struct pool_block *pool_new_block(struct text_pool *pool, size_t size, bool behind)
{
	struct pool_block *b = static_cast<struct pool_block *>(xmalloc(sizeof(struct pool_block) + size));
	b->size = size;
	pages_advise_huge(b->data, size);
	if (behind && pool->blocks) {
		b->next = pool->blocks->next;
		pool->blocks->next = b;
	} else {
		b->next = pool->blocks;
		pool->blocks = b;
	}
	pool_index_add(pool->index, b);
	return b;
}

} // namespace

struct text_pool *pool_create(size_t first_block)
{
	struct text_pool *pool = static_cast<struct text_pool *>(xcalloc(1, sizeof(struct text_pool)));
	pool->block_size = std::max(first_block, POOL_MIN_BLOCK);
	pool->index = new pool_index();
	return pool;
}

void pool_destroy(struct text_pool *pool)
{
	if (!pool)
		return;
	for (struct pool_block *b = pool->blocks; b;) {
		struct pool_block *next = b->next;
		free(b);
		b = next;
	}
	delete pool->index;
	free(pool);
}

void *pool_alloc_block(struct text_pool *pool, size_t size, size_t align)
{
	if (size > SIZE_MAX / 2)
		ERROR("Out of memory");
	size_t room = size + align;
	// A large request gets a block of its own; the current block keeps
	// serving the small ones after it.
	if (room > pool->block_size / 4 && pool->blocks) {
		struct pool_block *b = pool_new_block(pool, room, true);
		uintptr_t at = (reinterpret_cast<uintptr_t>(b->data) + (align - 1)) & ~static_cast<uintptr_t>(align - 1);
		return reinterpret_cast<void *>(at);
	}
	struct pool_block *b = pool_new_block(pool, std::max(pool->block_size, room), false);
	if (pool->block_size < POOL_MAX_BLOCK)
		pool->block_size = std::min(pool->block_size * 2, POOL_MAX_BLOCK);
	pool->next = b->data;
	pool->end = b->data + b->size;
	return pool_alloc(pool, size, align);
}

void pool_join(struct text_pool *into, struct text_pool *from)
{
	if (!from)
		return;
	// Behind the current block of `into`, which stays first.
	struct pool_block **tail = into->blocks ? &into->blocks->next : &into->blocks;
	for (struct pool_block *b = from->blocks; b;) {
		struct pool_block *next = b->next;
		b->next = *tail;
		*tail = b;
		pool_index_add(into->index, b);
		b = next;
	}
	from->blocks = nullptr;
	pool_destroy(from);
}

bool pool_holds(const struct text_pool *pool, const void *p)
{
	if (!pool)
		return false;
	const struct pool_index *ix = pool->index;
	uintptr_t a = reinterpret_cast<uintptr_t>(p);
	if (a < ix->lo || a >= ix->hi)
		return false;
	// The last block that begins at or below the address.
	auto at = std::upper_bound(ix->ranges.begin(), ix->ranges.end(), a,
		[](uintptr_t v, const pool_range &r) { return v < r.begin; });
	return at != ix->ranges.begin() && a < (at - 1)->end;
}
