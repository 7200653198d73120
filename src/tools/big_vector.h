// Vectors for the large working tables of a run (target bits, look-ahead
// notes, name tables of a large file).
//
// Filling a table of many megabytes from fresh memory costs a page fault for
// every 4 KiB, and on some systems (virtual machines above all) each fault
// costs microseconds: thirty megabytes of tables took some 30 ms just in
// faults. A table of at least BIG_VECTOR_MAPPED_FROM bytes is therefore
// mapped on its own, aligned to huge pages and marked for them, so that it
// faults in 2 MiB at a time where the system allows (and in small pages as
// before where it does not). Smaller ones come from the heap as usual.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "tessel/pages.h"

enum : size_t {
	BIG_VECTOR_HUGE_PAGE = size_t(2) << 20,
	BIG_VECTOR_MAPPED_FROM = size_t(1) << 20,
};

template <class T>
struct big_allocator {
	using value_type = T;

	big_allocator() noexcept = default;
	template <class U>
	big_allocator(const big_allocator<U> &) noexcept
	{
	}

	T *allocate(size_t n)
	{
		if (n > SIZE_MAX / sizeof(T))
			throw std::bad_array_new_length();
		size_t bytes = n * sizeof(T);
		if (bytes < BIG_VECTOR_MAPPED_FROM)
			return static_cast<T *>(::operator new(bytes));
		if (bytes > SIZE_MAX / 2)
			throw std::bad_alloc();
		size_t len = mapped_length(bytes);
		// Mapped a huge page longer than needed, then trimmed to an aligned
		// start and the rounded length.
		void *p = mmap(nullptr, len + BIG_VECTOR_HUGE_PAGE, PROT_READ | PROT_WRITE,
			MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (p == MAP_FAILED)
			throw std::bad_alloc();
		uintptr_t start = reinterpret_cast<uintptr_t>(p);
		uintptr_t at = (start + BIG_VECTOR_HUGE_PAGE - 1) & ~uintptr_t(BIG_VECTOR_HUGE_PAGE - 1);
		uintptr_t end = start + len + BIG_VECTOR_HUGE_PAGE;
		if (at > start)
			munmap(p, at - start);
		if (end > at + len)
			munmap(reinterpret_cast<void *>(at + len), end - (at + len));
		pages_advise_huge(reinterpret_cast<void *>(at), len);
		return reinterpret_cast<T *>(at);
	}

	void deallocate(T *p, size_t n) noexcept
	{
		size_t bytes = n * sizeof(T);
		if (bytes < BIG_VECTOR_MAPPED_FROM)
			::operator delete(p);
		else
			munmap(p, mapped_length(bytes));
	}

	static size_t mapped_length(size_t bytes)
	{
		return (bytes + BIG_VECTOR_HUGE_PAGE - 1) & ~(BIG_VECTOR_HUGE_PAGE - 1);
	}

	friend bool operator==(const big_allocator &, const big_allocator &) noexcept { return true; }
};

template <class T>
using big_vector = std::vector<T, big_allocator<T>>;
