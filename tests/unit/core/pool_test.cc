// Text pools: allocation, the ownership tests, and string objects taken from a pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/fatal.h"
#include "tessel/pool.h"
#include "tessel/string.h"

TEST(pool, holds_what_it_hands_out_across_blocks_and_nothing_else)
{
	struct text_pool *a = pool_create(0);
	struct text_pool *b = pool_create(0);
	std::vector<char *> texts;
	// Enough to fill several blocks of both pools, interleaved, with a few
	// requests large enough to get blocks of their own.
	for (int i = 0; i < 20000; i++) {
		std::string t = "name" + std::to_string(i);
		if (i % 5000 == 0)
			t.append(100000, 'x');
		texts.push_back(pool_strndup(i % 2 ? a : b, t.c_str(), t.size()));
	}
	for (int i = 0; i < 20000; i++) {
		const char *t = texts[static_cast<size_t>(i)];
		struct text_pool *mine = i % 2 ? a : b;
		struct text_pool *other = i % 2 ? b : a;
		ASSERT_TRUE(pool_holds(mine, t)) << i;
		ASSERT_FALSE(pool_holds(other, t)) << i;
		ASSERT_EQ(strncmp(t, ("name" + std::to_string(i)).c_str(), 4 + std::to_string(i).size()), 0);
	}
	char *heap = static_cast<char *>(malloc(16));
	int local = 0;
	for (const void *p : { static_cast<const void *>(heap), static_cast<const void *>(&local), static_cast<const void *>(nullptr) }) {
		EXPECT_FALSE(pool_holds(a, p));
		EXPECT_FALSE(pool_holds(b, p));
	}
	EXPECT_FALSE(pool_holds(nullptr, texts[0]));
	free(heap);

	// Destroying one pool leaves the other's texts held.
	pool_destroy(a);
	for (int i = 0; i < 20000; i += 2)
		ASSERT_TRUE(pool_holds(b, texts[static_cast<size_t>(i)]));
	pool_destroy(b);
	pool_destroy(nullptr);
}

TEST(pool, allocations_are_aligned_and_do_not_overlap)
{
	struct text_pool *p = pool_create(0);
	std::vector<std::pair<uintptr_t, size_t>> spans;
	for (size_t i = 1; i < 3000; i++) {
		size_t align = size_t(1) << (i % 5);
		size_t size = 1 + (i * 7) % 61;
		uint8_t *q = static_cast<uint8_t *>(pool_alloc(p, size, align));
		ASSERT_EQ(reinterpret_cast<uintptr_t>(q) % align, 0u);
		memset(q, 0xAB, size);
		spans.emplace_back(reinterpret_cast<uintptr_t>(q), size);
	}
	std::sort(spans.begin(), spans.end());
	for (size_t i = 1; i < spans.size(); i++)
		ASSERT_GE(spans[i].first, spans[i - 1].first + spans[i - 1].second);
	pool_destroy(p);
}

TEST(pool, strings_from_a_pool_count_references_but_are_never_freed_alone)
{
	struct text_pool *p = pool_create(0);
	struct string *s = make_pool_string(p, "ab\0cdXYZ", 5);
	EXPECT_TRUE(pool_holds(p, s));
	EXPECT_TRUE(s->pooled);
	EXPECT_EQ(s->size, 5);
	EXPECT_EQ(memcmp(s->text, "ab\0cd\0", 6), 0);
	EXPECT_EQ(s->ref, 1u);
	EXPECT_EQ(s->cow, 0u);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % alignof(struct string), 0u);

	string_ref(s);
	free_string(s);
	EXPECT_EQ(s->ref, 1u);
	// The last release leaves the object to the pool (the address sanitizer
	// would report a free() of memory inside a block); a further release is
	// still caught.
	free_string(s);
	EXPECT_EQ(s->ref, 0u);
	EXPECT_FATAL(free_string(s), "Double free of string object");

	struct string *empty = make_pool_string(p, "", 0);
	EXPECT_EQ(empty->size, 0);
	EXPECT_EQ(empty->text[0], '\0');
	free_string(empty);
	pool_destroy(p);
}

// Pools filled apart (one per worker) and joined: the survivor holds every
// text of both, keeps serving from its own block, and one destroy releases
// everything (the leak checker watches).
TEST(pool, a_joined_pool_holds_what_both_handed_out)
{
	for (bool into_empty : {false, true}) {
		SCOPED_TRACE(into_empty);
		struct text_pool *into = pool_create(0);
		struct text_pool *from = pool_create(0);
		std::vector<std::pair<char *, std::string>> texts;
		auto add = [&](struct text_pool *pool, int i) {
			std::string t = "t" + std::to_string(i) + std::string(static_cast<size_t>(i % 3000), 'y');
			texts.emplace_back(pool_strndup(pool, t.c_str(), t.size()), t);
		};
		for (int i = 0; i < 3000; i++) {
			if (!into_empty)
				add(into, i);
			add(from, i);
		}
		char *current = into_empty ? nullptr : static_cast<char *>(pool_alloc(into, 1, 1));
		pool_join(into, from);
		for (const auto &[p, t] : texts) {
			ASSERT_TRUE(pool_holds(into, p));
			ASSERT_EQ(std::string(p), t);
		}
		// The next small text comes from the block that was current.
		char *next = static_cast<char *>(pool_alloc(into, 1, 1));
		if (current) {
			EXPECT_EQ(next, current + 1);
		}
		EXPECT_TRUE(pool_holds(into, next));
		pool_join(into, nullptr);
		pool_destroy(into);
	}
}
