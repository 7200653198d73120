// QNT decoding: round trips through the test encoder, hand-built streams, and hostile headers.
#include <gtest/gtest.h>
#include <zlib.h>

#include "cg_test_util.h"
#include "support/cg/cg_encoders.h"
#include "support/fatal.h"

static std::vector<uint8_t> zlib(const std::vector<uint8_t> &raw)
{
	uLongf len = compressBound(raw.size());
	std::vector<uint8_t> out(len);
	compress(out.data(), &len, raw.data(), raw.size());
	out.resize(len);
	return out;
}

// A version-1 QNT around already compressed streams.
static std::vector<uint8_t> qnt_file(int32_t w, int32_t h, const std::vector<uint8_t> &colour,
	const std::vector<uint8_t> &alpha)
{
	std::vector<uint8_t> f(48, 0);
	memcpy(f.data(), "QNT\0", 4);
	put_le32(f, 4, 1);
	put_le32(f, 8, 48);
	put_le32(f, 20, w);
	put_le32(f, 24, h);
	put_le32(f, 28, 24);
	put_le32(f, 36, colour.size());
	put_le32(f, 40, alpha.size());
	f.insert(f.end(), colour.begin(), colour.end());
	f.insert(f.end(), alpha.begin(), alpha.end());
	return f;
}

TEST(qnt, round_trip)
{
	struct {
		int w, h;
		int version;
		bool alpha;
	} cases[] = {
		{ 1, 1, 1, true }, { 1, 1, 0, false }, { 1, 5, 1, true }, { 5, 1, 0, true },
		{ 2, 2, 1, true }, { 3, 3, 0, true }, { 4, 3, 1, false }, { 3, 4, 1, true },
		{ 17, 10, 0, true }, { 64, 33, 1, true }, { 33, 64, 0, false },
		// Streams of several inflate pieces.
		{ 301, 251, 1, true }, { 512, 300, 0, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " v" << c.version << " alpha " << c.alpha);
		std::vector<uint8_t> src = test_picture(c.w, c.h, c.w * 31 + c.h);
		cgenc_qnt_options opt;
		opt.version = c.version;
		opt.alpha = c.alpha;
		cg_ptr img = cg_decode(cgenc_qnt(src.data(), c.w, c.h, opt));
		ASSERT_NE(img, nullptr);
		EXPECT_EQ(img->type, VNCG_QNT);
		EXPECT_EQ(img->metrics.w, c.w);
		EXPECT_EQ(img->metrics.h, c.h);
		EXPECT_EQ(img->metrics.bpp, 24);
		EXPECT_EQ(img->metrics.pixel_pitch, 3 * c.w);
		EXPECT_EQ(img->metrics.has_alpha, c.alpha);
		if (!c.alpha) {
			for (size_t k = 3; k < src.size(); k += 4)
				src[k] = 255;
		}
		EXPECT_EQ(cg_rgba(img.get()), src);
	}
}

TEST(qnt, header_size_is_read_in_version_1)
{
	std::vector<uint8_t> src = test_picture(6, 5);
	cgenc_qnt_options opt;
	opt.hdr_size = 64;
	std::vector<uint8_t> f = cgenc_qnt(src.data(), 6, 5, opt);
	EXPECT_EQ(le32(f, 8), 64u);
	cg_ptr img = cg_decode(f);
	ASSERT_NE(img, nullptr);
	EXPECT_EQ(cg_rgba(img.get()), src);
}

// Each plane below is given as its stream bytes; all three planes get the
// same bytes, so red, green and blue come out equal.
TEST(qnt, colour_stream_layout_and_prediction)
{
	struct {
		int w, h;
		std::vector<uint8_t> plane;
		std::vector<uint8_t> expect; // one channel, row order
	} cases[] = {
		// One partial block: only its first byte counts, no prediction.
		{ 1, 1, { 77, 1, 2, 3 }, { 77 } },
		// Left neighbour minus the stored value.
		{ 2, 1, { 50, 9, 20, 9 }, { 50, 30 } },
		// Upper neighbour minus the stored value.
		{ 1, 2, { 50, 20, 9, 9 }, { 50, 30 } },
		// Average of left and upper (on full integers), minus the value; wraps.
		{ 2, 2, { 200, 10, 3, 1 }, { 200, 197, 190, (190 + 197) / 2 - 1 } },
		{ 2, 1, { 5, 0, 10, 0 }, { 5, 251 } },
		// 3x3: right column from bytes 0 and 1 of the second block and byte 0
		// of the fourth; bottom row from bytes 0 and 2 of the third block.
		{ 3, 3, { 0, 0, 0, 0, 1, 2, 9, 9, 3, 9, 4, 9, 5, 9, 9, 9 },
			{ 0, 0, 255, 0, 0, 125, 253, 122, 118 } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
		std::vector<uint8_t> raw;
		for (int i = 0; i < 3; i++)
			raw.insert(raw.end(), c.plane.begin(), c.plane.end());
		cg_ptr img = cg_decode(qnt_file(c.w, c.h, zlib(raw), {}));
		ASSERT_NE(img, nullptr);
		std::vector<uint8_t> rgba = cg_rgba(img.get());
		for (size_t k = 0; k < c.expect.size(); k++) {
			EXPECT_EQ(rgba[4 * k], c.expect[k]) << "pixel " << k;
			EXPECT_EQ(rgba[4 * k + 1], c.expect[k]);
			EXPECT_EQ(rgba[4 * k + 2], c.expect[k]);
			EXPECT_EQ(rgba[4 * k + 3], 255);
		}
	}
}

TEST(qnt, planes_come_blue_green_red)
{
	std::vector<uint8_t> raw = { 30, 0, 0, 0, 20, 0, 0, 0, 10, 0, 0, 0 };
	cg_ptr img = cg_decode(qnt_file(1, 1, zlib(raw), {}));
	ASSERT_NE(img, nullptr);
	EXPECT_EQ(cg_rgba(img.get()), (std::vector<uint8_t>{ 10, 20, 30, 255 }));
}

// Alpha rows of an odd width carry one padding byte, the first row too.
TEST(qnt, alpha_rows_are_padded_to_even_length)
{
	struct {
		int w, h;
		std::vector<uint8_t> stream;
		std::vector<uint8_t> expect;
	} cases[] = {
		{ 3, 2, { 100, 10, 20, 0xEE, 30, 1, 2, 0xEE }, { 100, 90, 70, 70, (70 + 90) / 2 - 1, (79 + 70) / 2 - 2 } },
		{ 2, 2, { 100, 10, 30, 1 }, { 100, 90, 70, (70 + 90) / 2 - 1 } },
		{ 1, 3, { 100, 0xEE, 10, 0xEE, 20, 0xEE }, { 100, 90, 70 } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
		std::vector<uint8_t> colour(static_cast<size_t>((c.w + 1) / 2) * ((c.h + 1) / 2) * 12, 0);
		cg_ptr img = cg_decode(qnt_file(c.w, c.h, zlib(colour), zlib(c.stream)));
		ASSERT_NE(img, nullptr);
		std::vector<uint8_t> rgba = cg_rgba(img.get());
		for (size_t k = 0; k < c.expect.size(); k++)
			EXPECT_EQ(rgba[4 * k + 3], c.expect[k]) << "pixel " << k;
	}
}

TEST(qnt, failed_streams_still_give_an_image)
{
	std::vector<uint8_t> src = test_picture(4, 4);
	std::vector<uint8_t> good = cgenc_qnt(src.data(), 4, 4);
	const size_t pixel_size = le32(good, 36), alpha_size = le32(good, 40);
	std::vector<uint8_t> garbage(pixel_size, 0x55);

	// Colour that does not inflate is black; the alpha survives.
	std::vector<uint8_t> f = good;
	std::copy(garbage.begin(), garbage.end(), f.begin() + 48);
	cg_ptr img;
	std::string w = warnings_of([&] { img = cg_decode(f); });
	EXPECT_NE(w.find("uncompress failed\n\n"), std::string::npos) << w;
	ASSERT_NE(img, nullptr);
	std::vector<uint8_t> rgba = cg_rgba(img.get());
	for (size_t k = 0; k < 16; k++) {
		EXPECT_EQ(rgba[4 * k] | rgba[4 * k + 1] | rgba[4 * k + 2], 0);
		EXPECT_EQ(rgba[4 * k + 3], src[4 * k + 3]);
	}

	// Alpha that does not inflate is opaque; the colour survives.
	f = good;
	std::fill(f.begin() + 48 + pixel_size, f.begin() + 48 + pixel_size + alpha_size, 0x55);
	w = warnings_of([&] { img = cg_decode(f); });
	EXPECT_NE(w.find("uncompress failed"), std::string::npos) << w;
	ASSERT_NE(img, nullptr);
	rgba = cg_rgba(img.get());
	for (size_t k = 0; k < 16; k++) {
		EXPECT_EQ(0, memcmp(&rgba[4 * k], &src[4 * k], 3));
		EXPECT_EQ(rgba[4 * k + 3], 255);
	}
}

// A stream is taken only when it fits the decoder's buffer of
// (w + 1) x (h + 1) x 3 + 5120 bytes (colour) or (w + 1) x (h + 1) + 5120
// (alpha); bytes beyond what the image needs are ignored.
TEST(qnt, stream_length_limits)
{
	const std::vector<uint8_t> alpha = { 100 };
	struct {
		size_t colour_len;
		bool fits;
	} cases[] = { { 12, true }, { 9 * 3 + 5120, true }, { 9 * 3 + 5121, false } };
	for (const auto &c : cases) {
		std::vector<uint8_t> colour(c.colour_len, 0);
		colour[0] = 200; // blue of the top-left pixel
		cg_ptr img;
		std::string w = warnings_of([&] { img = cg_decode(qnt_file(2, 2, zlib(colour), zlib(alpha))); });
		ASSERT_NE(img, nullptr);
		EXPECT_EQ(w.find("uncompress failed") == std::string::npos, c.fits) << w;
		EXPECT_EQ(static_cast<uint8_t *>(img->pixels)[2], c.fits ? 200 : 0);
		EXPECT_EQ(static_cast<uint8_t *>(img->pixels)[3], 100);
	}
	std::vector<uint8_t> colour(12, 0);
	cg_ptr img;
	std::string w = warnings_of([&] {
		img = cg_decode(qnt_file(2, 2, zlib(colour), zlib(std::vector<uint8_t>(9 + 5121, 1))));
	});
	EXPECT_NE(w.find("uncompress failed"), std::string::npos) << w;
	EXPECT_EQ(static_cast<uint8_t *>(img->pixels)[3], 255);
}

// Streams that inflate to less than the image needs read zeros beyond their end.
TEST(qnt, short_streams_read_zero_past_their_end)
{
	std::vector<uint8_t> colour = { 0, 0, 0, 0, 7, 0, 0, 0 };
	std::vector<uint8_t> alpha = { 200 };
	cg_ptr img = cg_decode(qnt_file(9, 7, zlib(colour), zlib(alpha)));
	ASSERT_NE(img, nullptr);
	std::vector<uint8_t> rgba = cg_rgba(img.get());
	for (size_t k = 0; k < 63; k++) {
		EXPECT_EQ(rgba[4 * k + 3], 200);
		EXPECT_EQ(rgba[4 * k], 0);
	}
	EXPECT_EQ(rgba[4 * 2 + 2], 249); // blue at (2, 0): 0 - 7

}

TEST(qnt, depth_other_than_24_is_fatal)
{
	std::vector<uint8_t> src = test_picture(2, 2);
	std::vector<uint8_t> f = cgenc_qnt(src.data(), 2, 2);
	put_le32(f, 28, 32);
	EXPECT_FATAL(cg_decode(f), "Unsupported bits-per-pixel: 32");
}

TEST(qnt, hostile_headers_give_no_image)
{
	std::vector<uint8_t> src = test_picture(4, 4);
	const std::vector<uint8_t> good = cgenc_qnt(src.data(), 4, 4);
	struct {
		const char *what;
		size_t off; // 0: truncate the file to `value` bytes instead
		uint32_t value;
		const char *warning;
	} cases[] = {
		{ "truncated header", 0, 30, "QNT header truncated" },
		{ "zero width", 20, 0, "no pixels" },
		{ "negative height", 24, 0xFFFFFFFF, "no pixels" },
		{ "too many pixels", 20, 20000, "too large" },
		{ "colour beyond the end", 36, 100000, "out of bounds" },
		{ "alpha beyond the end", 40, 0x7FFFFFFF, "out of bounds" },
		{ "negative stream size", 36, 0xFFFFFFF0, "out of bounds" },
		{ "header beyond the end", 8, 0x7FFFFFF0, "out of bounds" },
		{ "truncated data", 0, 60, "out of bounds" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> f = good;
		if (c.off)
			put_le32(f, c.off, c.value);
		else
			f.resize(c.value);
		if (!strcmp(c.what, "too many pixels"))
			put_le32(f, 24, 10000);
		cg_ptr img;
		std::string w = warnings_of([&] { img = cg_decode(f); });
		EXPECT_EQ(img, nullptr);
		EXPECT_NE(w.find(c.warning), std::string::npos) << w;
	}
}
