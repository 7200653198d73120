// Streamed inflation: the pieces, the whole-buffer and the chunked thread give zlib's one-call result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <vector>
#include <zlib.h>

#include "tessel/inflate.h"

namespace {

// Compressible but not trivial bytes.
std::vector<uint8_t> sample(size_t n)
{
	std::vector<uint8_t> v(n);
	uint32_t x = 12345;
	for (size_t i = 0; i < n; i++) {
		x = x * 1103515245 + 12345;
		// Noise of 0 to 6 on a base of 0, 97 or 194 that changes every 4096 bytes: index 5000 is
		// in block 1 and gives 97 to 103. The largest value, 200, fits a byte.
		v[i] = static_cast<uint8_t>((x >> 24) % 7 + (i / 4096) % 3 * 'a');
	}
	return v;
}

// compressBound gives room for the worst case, so one call is enough; len goes in as the room and
// comes out as the stream's size.
std::vector<uint8_t> deflate_all(const std::vector<uint8_t> &plain)
{
	uLongf len = compressBound(plain.size());
	std::vector<uint8_t> z(len);
	EXPECT_EQ(compress2(z.data(), &len, plain.data(), plain.size(), 1), Z_OK);
	z.resize(len);
	return z;
}

// What zlib's one-call inflation makes of `z` with room for `limit` bytes:
// the bytes, or nothing with *ok false.
std::vector<uint8_t> uncompress_all(const std::vector<uint8_t> &z, size_t limit, bool *ok)
{
	std::vector<uint8_t> out(limit + 1);
	uLongf len = limit;
	*ok = uncompress(out.data(), &len, z.data(), z.size()) == Z_OK;
	out.resize(*ok ? len : 0);
	return out;
}

// The ways to drive a stream: calls on this thread, a thread filling one caller-owned buffer, and
// a thread handing out buffers that are taken and given back.
enum class mode { pieces, whole, chunks };

// Inflates `z` (after `table`, if any) with the given shape; *ok as
// uncompress_all, and *exact when the stream also ends at the limit.
std::vector<uint8_t> inflate_with(mode m, const std::vector<uint8_t> &z, size_t limit, const uint8_t *table,
	bool *ok, bool *exact)
{
	struct inflate_stream s;
	EXPECT_TRUE(inflate_stream_init(&s, z.data(), z.size(), limit, table));
	std::vector<uint8_t> out(limit + 4);
	size_t made = 0;
	if (m == mode::pieces) {
		// The stopped state ends the loop, on success and failure alike; the count from one call
		// is not used as the signal.
		while (!inflate_stream_stopped(&s))
			made += inflate_stream_some(&s, out.data() + made, 777);
	} else if (m == mode::whole) {
		struct inflate_ahead a;
		EXPECT_TRUE(inflate_ahead_whole(&a, &s, out.data(), 1000));
		bool stopped = false;
		// Waits a step at a time, as a reader behind the thread does.
		for (size_t end = 1; !stopped; end += 3000)
			made = inflate_ahead_wait(&a, end, &stopped);
		// The thread works on s and writes into out, so it is stopped before the fields of s are
		// read below.
		inflate_ahead_stop(&a);
	} else {
		struct inflate_ahead a;
		EXPECT_TRUE(inflate_ahead_chunks(&a, &s, 1500, 3));
		uint8_t *data;
		size_t len;
		while (inflate_ahead_take(&a, &data, &len)) {
			// Copied before the buffer is given back, since the thread may fill it again
			// afterwards.
			memcpy(out.data() + made, data, len);
			made += len;
			inflate_ahead_give_back(&a, data);
		}
		inflate_ahead_stop(&a);
	}
	// Holds for failed streams too, although their partial output is dropped below to match
	// uncompress_all.
	EXPECT_EQ(made, s.produced);
	*ok = s.ended && s.error == Z_OK;
	*exact = *ok && s.z.total_out == limit;
	// Comes after the last look at s.z, whose total_out tells a full buffer from spare room:
	// 200000 bytes under a limit of 200100 are ok but not exact.
	inflate_stream_end(&s);
	out.resize(*ok ? made : 0);
	return out;
}

} // namespace

TEST(inflate, every_shape_agrees_with_one_call_inflation)
{
	const std::vector<uint8_t> plain = sample(200000);
	const std::vector<uint8_t> z = deflate_all(plain);
	std::vector<uint8_t> truncated(z.begin(), z.begin() + static_cast<long>(z.size() / 2));
	std::vector<uint8_t> corrupt = z;
	corrupt[z.size() / 3] ^= 0x55;
	corrupt[z.size() / 3 + 1] ^= 0xAA;
	std::vector<uint8_t> junk(5000, 0xFF);
	struct row {
		const char *name;
		const std::vector<uint8_t> *z;
		size_t limit;
	} rows[] = {
		{ "exact limit", &z, plain.size() },
		{ "room to spare", &z, plain.size() + 100 },
		{ "one byte short", &z, plain.size() - 1 },
		{ "far too small", &z, 1000 },
		{ "truncated stream", &truncated, plain.size() },
		{ "corrupt stream", &corrupt, plain.size() },
		{ "not a stream", &junk, plain.size() },
	};
	for (const row &r : rows) {
		bool want_ok;
		// zlib's own result is the expectation, so the rows need no verdicts of their own.
		std::vector<uint8_t> want = uncompress_all(*r.z, r.limit, &want_ok);
		for (mode m : { mode::pieces, mode::whole, mode::chunks }) {
			SCOPED_TRACE(std::string(r.name) + ", shape " + std::to_string(static_cast<int>(m)));
			bool ok, exact;
			std::vector<uint8_t> got = inflate_with(m, *r.z, r.limit, nullptr, &ok, &exact);
			EXPECT_EQ(ok, want_ok);
			EXPECT_EQ(got, want);
			EXPECT_EQ(exact, want_ok && want.size() == r.limit);
		}
	}
}

TEST(inflate, input_goes_through_the_table_first)
{
	const std::vector<uint8_t> plain = sample(300000);
	std::vector<uint8_t> z = deflate_all(plain);
	uint8_t encode[256], decode[256];
	for (int i = 0; i < 256; i++) {
		// 167 is odd, so the 256 results modulo 256 are all different and decode can undo them: 1
		// becomes 180, and decode[180] is 1.
		encode[i] = static_cast<uint8_t>(i * 167 + 13);
		decode[encode[i]] = static_cast<uint8_t>(i);
	}
	for (uint8_t &b : z)
		b = encode[b];
	for (mode m : { mode::pieces, mode::whole, mode::chunks }) {
		bool ok, exact;
		EXPECT_EQ(inflate_with(m, z, plain.size(), decode, &ok, &exact), plain);
		EXPECT_TRUE(exact);
	}
}

TEST(inflate, mapped_input_is_given_back_behind_the_inflater)
{
	const std::vector<uint8_t> plain = sample(size_t(48) << 20);
	const std::vector<uint8_t> z = deflate_all(plain);
	// The check below wants more than 4 MiB given back, so the compressed input has to be well
	// above that.
	ASSERT_GT(z.size(), size_t(6) << 20);
	// Pages of a private anonymous mapping read as zeros once dropped, which the checks below use.
	// The 16 extra bytes put the stream's start off the page boundary.
	void *map = mmap(nullptr, z.size() + 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(map, MAP_FAILED);
	uint8_t *base = static_cast<uint8_t *>(map);
	memcpy(base + 16, z.data(), z.size());
	struct inflate_stream s;
	ASSERT_TRUE(inflate_stream_init(&s, base + 16, z.size(), plain.size(), nullptr));
	// Set before the first inflating call. It is the page-aligned start of the mapping, not of the
	// stream, so released counts the 16 leading bytes as well.
	s.release_base = base;
	std::vector<uint8_t> out(plain.size());
	size_t made = 0;
	while (!inflate_stream_stopped(&s))
		made += inflate_stream_some(&s, out.data() + made, size_t(1) << 20);
	EXPECT_TRUE(s.ended);
	EXPECT_EQ(out, plain);
	// Whole pages only, all of them behind what zlib has used, the first
	// ones reading as zeros.
	EXPECT_GT(s.released, size_t(4) << 20);
	EXPECT_LE(s.released, 16 + z.size());
	EXPECT_EQ(base[0], 0);
	// This offset held byte 84 of the stream (100 - 16) until its page was given back.
	EXPECT_EQ(base[100], 0);
	inflate_stream_end(&s);
	munmap(map, z.size() + 16);
}

TEST(inflate, a_thread_stopped_early_leaves_nothing_behind)
{
	const std::vector<uint8_t> plain = sample(size_t(4) << 20);
	const std::vector<uint8_t> z = deflate_all(plain);
	for (mode m : { mode::whole, mode::chunks }) {
		struct inflate_stream s;
		ASSERT_TRUE(inflate_stream_init(&s, z.data(), z.size(), plain.size(), nullptr));
		std::vector<uint8_t> out(plain.size());
		struct inflate_ahead a;
		if (m == mode::whole) {
			ASSERT_TRUE(inflate_ahead_whole(&a, &s, out.data(), 4096));
			bool stopped;
			// Waits for 10000 of the 4 MiB only, so the stop below can come while the thread still
			// has work.
			EXPECT_GE(inflate_ahead_wait(&a, 10000, &stopped), 10000u);
		} else {
			ASSERT_TRUE(inflate_ahead_chunks(&a, &s, 4096, 2));
			uint8_t *data;
			size_t len;
			ASSERT_TRUE(inflate_ahead_take(&a, &data, &len));
			EXPECT_EQ(memcmp(data, plain.data(), len), 0);
			inflate_ahead_give_back(&a, data);
		}
		inflate_ahead_stop(&a);
		// A second stop must do no harm. Both come before inflate_stream_end, which frees the zlib
		// state the thread was using.
		inflate_ahead_stop(&a);
		inflate_stream_end(&s);
	}
}
