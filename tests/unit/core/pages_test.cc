// Page advice: what is given back behind a reader is whole pages, and reads as zeros.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "tessel/pages.h"

TEST(pages, release_behind_gives_back_whole_pages_only)
{
	const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	const size_t size = 64 * page;
	void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(map, MAP_FAILED);
	uint8_t *base = static_cast<uint8_t *>(map);
	memset(base, 0x5A, size);
	struct row {
		size_t done, upto, step;
		size_t want;
	} rows[] = {
		{ 0, page - 1, 0, 0 },                  // no whole page yet
		{ 0, 3 * page + 5, 0, 3 * page },       // up to the last whole page
		{ 3 * page, 3 * page + 7, 0, 3 * page }, // nothing new
		{ 3 * page, 9 * page, 16 * page, 3 * page }, // less than a step waits
		{ 3 * page, 20 * page, 16 * page, 20 * page },
	};
	for (const row &r : rows) {
		size_t got = pages_release_behind_step(base, r.done, r.upto, r.step);
		EXPECT_EQ(got, r.want) << r.done << " " << r.upto;
	}
	for (size_t i = 0; i < size; i += page / 2)
		EXPECT_EQ(base[i], i < 20 * page ? 0 : 0x5A) << i;
	// An unaligned start keeps its partial first page.
	memset(base, 0x5A, size);
	EXPECT_EQ(pages_release(base + 1, 2 * page), reinterpret_cast<char *>(base + 2 * page));
	EXPECT_EQ(base[page - 1], 0x5A);
	EXPECT_EQ(base[page], 0);
	EXPECT_EQ(base[2 * page], 0x5A);
	// Advice alone changes nothing that can be read.
	pages_advise_huge(base, size);
	pages_advise_normal(base, size);
	EXPECT_EQ(base[3 * page], 0x5A);
	munmap(map, size);
}
