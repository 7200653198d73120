// Page-level advice: the suite's one place that talks to the system about its pages.
#include "tessel/pages.h"

#include <algorithm>
#include <cstdint>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The whole pages of `page` bytes inside [p, p + size), as [*from, *to).
bool whole_pages(void *p, size_t size, uintptr_t page, uintptr_t *from, uintptr_t *to)
{
	*from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
	*to = (reinterpret_cast<uintptr_t>(p) + size) & ~(page - 1);
	// A range without a whole page gives from >= to: with 4096-byte pages, p = 5000 and size =
	// 6000 both round to 8192, so there is nothing to advise.
	return *to > *from;
}

uintptr_t page_size()
{
	static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
	return page;
}

} // namespace

void pages_advise_huge(void *p, size_t size)
{
#ifdef MADV_HUGEPAGE
	constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
	uintptr_t from, to;
	// Only aligned 2 MiB stretches are advised; smaller blocks are left alone.
	if (whole_pages(p, size, HUGE_PAGE, &from, &to))
		madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
	(void)p;
	(void)size;
#endif
}

void pages_advise_normal(void *p, size_t size)
{
#ifdef MADV_NOHUGEPAGE
	uintptr_t from, to;
	if (whole_pages(p, size, page_size(), &from, &to))
		madvise(reinterpret_cast<void *>(from), to - from, MADV_NOHUGEPAGE);
#else
	(void)p;
	(void)size;
#endif
}

// The contents of released pages must no longer be needed. Returns the end of the released range,
// or p when it holds no whole page.
char *pages_release(void *p, size_t size)
{
#ifdef MADV_DONTNEED
	uintptr_t from, to;
	if (whole_pages(p, size, page_size(), &from, &to)) {
		madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
		return reinterpret_cast<char *>(to);
	}
#else
	(void)size;
#endif
	return static_cast<char *>(p);
}

// The result is the next call's `done`, and upto must not be below done. With a page-aligned base
// and 4096-byte pages, done 0 and upto 10000 give 8192; the partial page waits for a later call.
size_t pages_release_behind(void *base, size_t done, size_t upto)
{
	char *from = static_cast<char *>(base) + done;
	char *end = pages_release(from, upto - done);
	return static_cast<size_t>(end - static_cast<char *>(base));
}

void pages_map_large_blocks(size_t threshold)
{
#ifdef M_MMAP_THRESHOLD
	// Setting this also turns off glibc's own adjustment of the threshold.
	mallopt(M_MMAP_THRESHOLD, static_cast<int>(threshold));
#else
	(void)threshold;
#endif
}

void pages_pad_heap_growth(size_t pad)
{
#ifdef M_TOP_PAD
	// The C library's initial pad.
	constexpr size_t DEFAULT_PAD = size_t(128) << 10;
	// A pad of 0 restores the default; larger values are clamped because mallopt takes an int.
	mallopt(M_TOP_PAD, static_cast<int>(pad ? std::min<size_t>(pad, INT32_MAX) : DEFAULT_PAD));
#else
	(void)pad;
#endif
}

void pages_trim_heaps(void)
{
	malloc_trim(0);
}
