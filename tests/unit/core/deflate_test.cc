// The deflate module: standard zlib streams, and the verdicts of zlib's uncompress on every kind of stream.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

#include "tessel/deflate.h"

// Holds the deflate module to zlib's behaviour in both directions. Generated bytes are compressed
// by the module and read back by zlib's uncompress; then streams made or damaged here go to both
// inflaters, whose verdicts must match. The two libraries use different status types, so both are
// turned into the same short words before comparing. A last test pins the one kind of stream on
// which the two disagree.
static std::vector<uint8_t> sample(size_t n)
{
	std::vector<uint8_t> v(n);
	uint32_t s = 3;
	for (size_t i = 0; i < n; i++) {
		s = s * 1103515245u + 12345;
		// The top three bits give 0 to 7: for 0 to 4 the byte comes from the ten-character phrase,
		// otherwise it is the top byte of s, which is then 0xA0 or more. The mix gives the
		// compressor both repeats and noise.
		v[i] = (s >> 29) < 5 ? static_cast<uint8_t>("table row "[i % 10]) : static_cast<uint8_t>(s >> 24);
	}
	return v;
}

// Makes reference streams with zlib itself. The window is a power of two: 15 allows distances up
// to 32 KiB, 9 only 512 bytes.
static std::vector<uint8_t> zlib_stream(const std::vector<uint8_t> &plain, int level = 1, int window = 15)
{
	z_stream z = {};
	EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY), Z_OK);
	// With deflateBound's worst-case room, a single Z_FINISH call must reach Z_STREAM_END.
	std::vector<uint8_t> out(deflateBound(&z, plain.size()));
	z.next_in = const_cast<Bytef *>(plain.data());
	z.avail_in = static_cast<uInt>(plain.size());
	z.next_out = out.data();
	z.avail_out = static_cast<uInt>(out.size());
	EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
	out.resize(z.total_out);
	deflateEnd(&z);
	return out;
}

TEST(deflate, compressed_streams_are_standard_zlib_at_every_level)
{
	for (size_t n : { size_t(0), size_t(1), size_t(20), size_t(70000), size_t(1) << 20 }) {
		std::vector<uint8_t> plain = sample(n);
		for (int level : { 1, 5, 6, 12 }) {
			SCOPED_TRACE(testing::Message() << n << " bytes, level " << level);
			std::vector<uint8_t> z(deflate_zlib_bound(n));
			size_t len = deflate_zlib_compress(plain.data(), n, level, z.data(), z.size());
			// Two header bytes and a four-byte checksum make 6, so a real stream is longer even
			// for empty input.
			ASSERT_GT(len, 6u);
			EXPECT_EQ(z[0], 0x78);
			// The two header bytes, read as one big-endian number, must be a multiple of 31: 0x78
			// 0x01 is 30721 = 31 * 991.
			EXPECT_EQ((z[0] * 256 + z[1]) % 31, 0);
			// The extra byte lets a result that is too long show up as a wrong length, and keeps
			// the buffer non-empty when n is 0.
			std::vector<uint8_t> back(n + 1);
			uLongf back_len = back.size();
			ASSERT_EQ(uncompress(back.data(), &back_len, z.data(), len), Z_OK);
			back.resize(back_len);
			EXPECT_EQ(back, plain);
		}
	}
	// Too little room: no stream.
	std::vector<uint8_t> plain = sample(5000), z(10);
	EXPECT_EQ(deflate_zlib_compress(plain.data(), plain.size(), 1, z.data(), z.size()), 0u);
}

static const char *status_name(int zlib_rc)
{
	return zlib_rc == Z_OK ? "ok" : zlib_rc == Z_BUF_ERROR ? "buf" : zlib_rc == Z_MEM_ERROR ? "mem" : "data";
}

static const char *status_name(enum deflate_status s)
{
	return s == DEFLATE_OK ? "ok" : s == DEFLATE_BUF_ERROR ? "buf" : s == DEFLATE_MEM_ERROR ? "mem" : "data";
}

// Every kind of stream gets uncompress's verdict, length and bytes.
TEST(deflate, inflation_gives_uncompress_verdicts)
{
	const std::vector<uint8_t> plain = sample(100000);
	const std::vector<uint8_t> good = zlib_stream(plain);
	struct stream_case {
		const char *what;
		std::vector<uint8_t> bytes;
		size_t cap;
		const char *expect;
	};
	std::vector<stream_case> cases;
	cases.push_back({ "whole", good, plain.size(), "ok" });
	cases.push_back({ "into more room", good, plain.size() + 100, "ok" });
	std::vector<uint8_t> trailing = good;
	trailing.insert(trailing.end(), { 1, 2, 3, 4, 5 });
	cases.push_back({ "bytes after the stream", trailing, plain.size(), "ok" });
	cases.push_back({ "one byte too little room", good, plain.size() - 1, "buf" });
	// Without the checksum the verdict depends on the room: with the output exactly full
	// uncompress reports a buffer error, but with 8 bytes left over it blames the data.
	cases.push_back({ "no checksum", std::vector<uint8_t>(good.begin(), good.end() - 4), plain.size(), "buf" });
	cases.push_back({ "no checksum, more room", std::vector<uint8_t>(good.begin(), good.end() - 4), plain.size() + 8,
		"data" });
	cases.push_back({ "cut in half", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), plain.size(),
		"data" });
	std::vector<uint8_t> bad_sum = good;
	bad_sum.back() ^= 1;
	cases.push_back({ "wrong checksum", bad_sum, plain.size(), "data" });
	std::vector<uint8_t> bad_head = good;
	// Flipping the lowest bit moves the header value by one, so it is no longer a multiple of 31.
	bad_head[1] ^= 1;
	cases.push_back({ "header check", bad_head, plain.size(), "data" });
	std::vector<uint8_t> corrupt = good;
	corrupt[good.size() / 3] ^= 0x55;
	cases.push_back({ "corrupt data", corrupt, plain.size(), "data" });
	cases.push_back({ "small window", zlib_stream(plain, 1, 9), plain.size(), "ok" });
	// A small-window header over a stream that reaches 32 KiB back: zlib
	// (built as usual) judges distances by the bytes already out, not by
	// the window the header names.
	std::vector<uint8_t> narrowed = good;
	narrowed[0] = 0x18;
	// Rebuilds the header check so that only the window size is unusual: 0x1800 is 6144, which
	// leaves 6 modulo 31, so the second byte is 25 and 6169 = 31 * 199.
	narrowed[1] = static_cast<uint8_t>(31 - (0x18 * 256) % 31);
	cases.push_back({ "distance beyond the window", narrowed, plain.size(), "ok" });
	cases.push_back({ "empty", {}, plain.size(), "data" });
	// A valid stream of no bytes fits in no room, unlike the row above, which has no stream at
	// all.
	cases.push_back({ "empty stream, no room", zlib_stream({}), 0, "ok" });

	// A dynamic block of "abc" declaring 286 literal/length codes, and the
	// same block declaring 287, which zlib refuses (see the one difference
	// below).
	static const uint8_t declared_286[] = { 0x78, 0x01, 0xed, 0xc1, 0x01, 0x04, 0x00, 0x00, 0x00, 0x80, 0x20, 0x00,
		0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
		0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x0a,
		0x1b, 0x02, 0x4d, 0x01, 0x27 };
	cases.push_back({ "286 codes declared", std::vector<uint8_t>(declared_286, declared_286 + sizeof declared_286), 3,
		"ok" });

	for (const stream_case &c : cases) {
		SCOPED_TRACE(c.what);
		// One byte more than the capacity passed on, so that data() points at real storage even
		// when cap is 0.
		std::vector<uint8_t> ref(c.cap + 1, 0xEE), got(c.cap + 1, 0xEE);
		uLongf ref_len = c.cap;
		int rc = uncompress(ref.data(), &ref_len, c.bytes.data(), c.bytes.size());
		// A start value that matches no case's length, so a length left unwritten on success is
		// noticed.
		size_t got_len = 12345;
		enum deflate_status st = deflate_zlib_inflate(c.bytes.data(), c.bytes.size(), got.data(), c.cap, &got_len);
		// Checks zlib against the table first, so a zlib that judges differently is told apart
		// from a fault in the module.
		EXPECT_STREQ(status_name(rc), c.expect);
		EXPECT_STREQ(status_name(st), status_name(rc));
		if (rc == Z_OK) {
			EXPECT_EQ(got_len, ref_len);
			EXPECT_TRUE(std::equal(got.begin(), got.begin() + got_len, ref.begin()));
		}
	}
}

// The one difference from zlib: a header declaring more codes than deflate
// has (here 287 literal/length codes, the surplus unused) decodes.
TEST(deflate, surplus_declared_codes_decode)
{
	static const uint8_t declared_287[] = { 0x78, 0x01, 0xf5, 0xc1, 0x01, 0x04, 0x00, 0x00, 0x00, 0x80, 0x20, 0x00,
		0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
		0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x14,
		0x36, 0x02, 0x4d, 0x01, 0x27 };
	uint8_t out[8];
	uLongf ref_len = 3;
	// Shows that zlib really refuses this stream; if it ever accepts it, the difference is gone
	// and this line fails.
	EXPECT_EQ(uncompress(out, &ref_len, declared_287, sizeof declared_287), Z_DATA_ERROR);
	size_t len = 0;
	EXPECT_EQ(deflate_zlib_inflate(declared_287, sizeof declared_287, out, 3, &len), DEFLATE_OK);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(out), len), "abc");
}
