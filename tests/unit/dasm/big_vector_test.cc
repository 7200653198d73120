// The allocator of the disassembler's large tables: small tables come from
// the heap, large ones are mapped aligned to huge pages; either way a
// vector keeps its contents as it grows past the threshold and shrinks.
#include <gtest/gtest.h>

#include <cstdint>

#include "big_vector.h"

namespace {

bool huge_aligned(const void *p)
{
	return reinterpret_cast<uintptr_t>(p) % BIG_VECTOR_HUGE_PAGE == 0;
}

TEST(big_vector, keeps_contents_while_growing_across_the_mapped_threshold)
{
	big_vector<uint64_t> v;
	// From a few heap bytes to several mapped megabytes, one element at a
	// time, so every growth step copies what came before.
	const size_t n = 3 * BIG_VECTOR_MAPPED_FROM / sizeof(uint64_t) + 17;
	for (size_t i = 0; i < n; i++)
		v.push_back(i * 0x9E3779B97F4A7C15ull);
	EXPECT_TRUE(huge_aligned(v.data()));
	for (size_t i = 0; i < n; i++)
		ASSERT_EQ(v[i], i * 0x9E3779B97F4A7C15ull) << "at " << i;
	// Back below the threshold: the heap again, same contents.
	v.resize(100);
	v.shrink_to_fit();
	for (size_t i = 0; i < v.size(); i++)
		ASSERT_EQ(v[i], i * 0x9E3779B97F4A7C15ull);
}

TEST(big_vector, tables_by_size)
{
	struct {
		size_t bytes;
		bool mapped;
	} cases[] = {
		{ 64, false },
		{ BIG_VECTOR_MAPPED_FROM - 8, false },
		{ BIG_VECTOR_MAPPED_FROM, true },
		{ BIG_VECTOR_HUGE_PAGE + 8, true },  // a mapping of two huge pages
	};
	for (const auto &c : cases) {
		big_vector<uint64_t> v(c.bytes / sizeof(uint64_t), 7);
		if (c.mapped) {
			EXPECT_TRUE(huge_aligned(v.data())) << c.bytes;
		}
		// Every byte of the table is there to be written and read back.
		for (size_t i = 0; i < v.size(); i++)
			v[i] += i;
		uint64_t sum = 0;
		for (uint64_t x : v)
			sum += x;
		size_t n = v.size();
		EXPECT_EQ(sum, 7 * n + n * (n - 1) / 2) << c.bytes;
		// Swapped tables keep their memory and contents.
		big_vector<uint64_t> w;
		w.swap(v);
		EXPECT_TRUE(v.empty());
		EXPECT_EQ(w.size(), n);
		EXPECT_EQ(w.back(), 7 + n - 1);
	}
}

}  // namespace
