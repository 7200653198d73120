// Text pools: bump allocation from large blocks, and the registry that tells pooled texts apart.
#include "tessel/pool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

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

// Every block of every live pool, sorted by address, and the span they
// cover: most pointers tested lie outside it. The span is constant-
// initialised empty, so a test made before the list is constructed (during
// static initialisation) never reaches the list; the list itself is never
// destroyed, so that pools may still be released from exit handlers.
std::vector<pool_range> &ranges = *new std::vector<pool_range>();
uintptr_t pool_lo = UINTPTR_MAX;
uintptr_t pool_hi = 0;

void pool_bounds_update()
{
	pool_lo = ranges.empty() ? UINTPTR_MAX : ranges.front().begin;
	pool_hi = ranges.empty() ? 0 : ranges.back().end;
}

void pool_register(const struct pool_block *b)
{
	pool_range r = { reinterpret_cast<uintptr_t>(b->data), reinterpret_cast<uintptr_t>(b->data) + b->size };
	auto at = std::lower_bound(ranges.begin(), ranges.end(), r,
		[](const pool_range &a, const pool_range &v) { return a.begin < v.begin; });
	ranges.insert(at, r);
	pool_bounds_update();
}

void pool_unregister(const struct pool_block *b)
{
	uintptr_t begin = reinterpret_cast<uintptr_t>(b->data);
	auto at = std::lower_bound(ranges.begin(), ranges.end(), begin,
		[](const pool_range &a, uintptr_t v) { return a.begin < v; });
	if (at != ranges.end() && at->begin == begin)
		ranges.erase(at);
	pool_bounds_update();
}

// A block of `size` bytes, listed among the pool's blocks (the current
// one stays first when `behind` is set).
struct pool_block *pool_new_block(struct text_pool *pool, size_t size, bool behind)
{
	struct pool_block *b = static_cast<struct pool_block *>(xmalloc(sizeof(struct pool_block) + size));
	b->size = size;
	pool_advise_huge(b->data, size);
	if (behind && pool->blocks) {
		b->next = pool->blocks->next;
		pool->blocks->next = b;
	} else {
		b->next = pool->blocks;
		pool->blocks = b;
	}
	pool_register(b);
	return b;
}

} // namespace

void pool_advise_huge(void *p, size_t size)
{
#ifdef MADV_HUGEPAGE
	constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
	uintptr_t from = (reinterpret_cast<uintptr_t>(p) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
	uintptr_t to = (reinterpret_cast<uintptr_t>(p) + size) & ~(HUGE_PAGE - 1);
	if (to > from)
		madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
	(void)p;
	(void)size;
#endif
}

namespace {

// The whole pages inside [p, p + size), as [*from, *to).
bool whole_pages(void *p, size_t size, uintptr_t *from, uintptr_t *to)
{
	static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
	*from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
	*to = (reinterpret_cast<uintptr_t>(p) + size) & ~(page - 1);
	return *to > *from;
}

} // namespace

void pool_advise_normal(void *p, size_t size)
{
#ifdef MADV_NOHUGEPAGE
	uintptr_t from, to;
	if (whole_pages(p, size, &from, &to))
		madvise(reinterpret_cast<void *>(from), to - from, MADV_NOHUGEPAGE);
#else
	(void)p;
	(void)size;
#endif
}

char *pool_release_pages(void *p, size_t size)
{
#ifdef MADV_DONTNEED
	uintptr_t from, to;
	if (whole_pages(p, size, &from, &to)) {
		madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
		return reinterpret_cast<char *>(to);
	}
#else
	(void)size;
#endif
	return static_cast<char *>(p);
}

struct text_pool *pool_create(size_t first_block)
{
	struct text_pool *pool = static_cast<struct text_pool *>(xcalloc(1, sizeof(struct text_pool)));
	pool->block_size = std::max(first_block, POOL_MIN_BLOCK);
	return pool;
}

void pool_destroy(struct text_pool *pool)
{
	if (!pool)
		return;
	for (struct pool_block *b = pool->blocks; b;) {
		struct pool_block *next = b->next;
		pool_unregister(b);
		free(b);
		b = next;
	}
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

bool pool_owns(const void *p)
{
	uintptr_t a = reinterpret_cast<uintptr_t>(p);
	if (a < pool_lo || a >= pool_hi)
		return false;
	// The last block that begins at or below the address.
	auto at = std::upper_bound(ranges.begin(), ranges.end(), a,
		[](uintptr_t v, const pool_range &r) { return v < r.begin; });
	return at != ranges.begin() && a < (at - 1)->end;
}
