// PMS decoding: every run code of both forms, runs at the edges, and hostile streams.
#include <gtest/gtest.h>

#include "cg_test_util.h"
#include "support/cg/cg_encoders.h"
#include "support/fatal.h"

// A PMS file with the given stream; 8-bit files get a palette of i, 255-i, i/2.
static std::vector<uint8_t> pms_file(int bpp, int32_t w, int32_t h, const std::vector<uint8_t> &stream)
{
	// The header is 48 bytes, and the fields set here are the depth at 6, width at 24, height at
	// 28, pixel offset at 32 and palette offset at 36. Everything else stays zero, so a test can
	// spoil one field with put_le32 and leave the rest valid.
	std::vector<uint8_t> f(48, 0);
	f[0] = 'P';
	f[1] = 'M';
	f[2] = 1;
	f[4] = 48;
	f[6] = static_cast<uint8_t>(bpp);
	put_le32(f, 24, w);
	put_le32(f, 28, h);
	if (bpp == 8) {
		put_le32(f, 36, 48);
		for (int i = 0; i < 256; i++) {
			f.push_back(static_cast<uint8_t>(i));
			f.push_back(static_cast<uint8_t>(255 - i));
			f.push_back(static_cast<uint8_t>(i / 2));
		}
	}
	// The pixel offset is the file's size at this moment, so this has to run after the palette is
	// added and before the stream is. It comes to 48 + 768 = 816 for 8 bits and 48 for other
	// depths.
	put_le32(f, 32, f.size());
	f.insert(f.end(), stream.begin(), stream.end());
	return f;
}

// The struct starts zeroed, so pixels is still null when pms_extract gives up before making an
// image; the tests for rejected files rely on that.
static cg_ptr pms_decode(const std::vector<uint8_t> &f)
{
	cg_ptr img(static_cast<struct cg *>(calloc(1, sizeof(struct cg))));
	pms_extract(f.data(), f.size(), img.get());
	return img;
}

// Copies w * h elements out of the image. T has to match the depth, uint8_t for VNCG_PMS8 and
// uint16_t for VNCG_PMS16, and pixels must not be null, hence the ASSERT_NE before most calls.
template <class T> static std::vector<T> pms_pixels(const struct cg *img)
{
	const T *p = static_cast<const T *>(img->pixels);
	return std::vector<T>(p, p + static_cast<size_t>(img->metrics.w) * img->metrics.h);
}

// A byte below 248 is a pixel by itself, and 248 to 251 make the next byte a literal. Codes 252 to
// 255 are runs whose length byte has a minimum added: with a length of 0 the fill covers all four
// pixels and the alternate run three pairs.
TEST(pms, codes_8bit)
{
	struct {
		const char *what;
		int w, h;
		std::vector<uint8_t> stream;
		std::vector<uint8_t> expect;
	} cases[] = {
		{ "literals", 3, 1, { 0, 7, 247 }, { 0, 7, 247 } },
		{ "escaped literals", 4, 1, { 248, 250, 249, 251, 250, 0, 251, 255 }, { 250, 251, 0, 255 } },
		{ "fill", 4, 1, { 253, 0, 7 }, { 7, 7, 7, 7 } },
		{ "alternate", 6, 1, { 252, 0, 1, 2 }, { 1, 2, 1, 2, 1, 2 } },
		{ "copy from the row above", 3, 2, { 1, 2, 3, 255, 0 }, { 1, 2, 3, 1, 2, 3 } },
		{ "copy from two rows above", 3, 3, { 1, 2, 3, 4, 5, 6, 254, 0 }, { 1, 2, 3, 4, 5, 6, 1, 2, 3 } },
		// A run is not cut at the row's end; the next row overwrites the rest.
		{ "run into the next row", 3, 2, { 253, 1, 9, 1, 2, 3 }, { 9, 9, 9, 1, 2, 3 } },
		{ "run past the last row", 3, 1, { 253, 1, 9 }, { 9, 9, 9 } },
		{ "long run in a narrow image", 1, 2, { 252, 255, 1, 2, 253, 255, 3 }, { 1, 3 } },
		// Copies from above the image read zeros.
		{ "copy above the first row", 3, 1, { 255, 0 }, { 0, 0, 0 } },
		{ "copy two above the second row", 2, 2, { 5, 6, 254, 0 }, { 5, 6, 0, 0 } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		cg_ptr img = pms_decode(pms_file(8, c.w, c.h, c.stream));
		ASSERT_NE(img->pixels, nullptr);
		EXPECT_EQ(img->type, VNCG_PMS8);
		EXPECT_EQ(pms_pixels<uint8_t>(img.get()), c.expect);
	}
}

// Pixels are little-endian words, and a word whose low byte is 248 or more needs the 248 escape.
// In the shared-bits case 0xBA gives the high bits and 0xA5 the low ones: red 101|10, green
// 11|1001, blue 010|01, which is 0xB729. The next byte, 0x00, leaves just the high bits, 0xA608.
// Neighbour codes work on the pixel index: above left at (0, 2) in a width of 2 is 4 - 2 - 1 = 1,
// the last pixel of row 0. An index before the image reads zero.
TEST(pms, codes_16bit)
{
	struct {
		const char *what;
		int w, h;
		std::vector<uint8_t> stream;
		std::vector<uint16_t> expect;
	} cases[] = {
		{ "literal", 1, 1, { 0x34, 0x12 }, { 0x1234 } },
		{ "escaped literal", 2, 1, { 248, 0x34, 0x12, 248, 0xF9, 0xFF }, { 0x1234, 0xFFF9 } },
		// h = 101 11 010: red 101.., green 11...., blue 010..; p = 10 1001 01.
		{ "shared high bits", 2, 1, { 249, 1, 0xBA, 0xA5, 0x00 },
			{ 0xA000 | 0x1000 | 0x0600 | 0x0120 | 0x0008 | 0x0001, 0xA000 | 0x0600 | 0x0008 } },
		{ "fill", 3, 1, { 253, 0, 0x34, 0x12 }, { 0x1234, 0x1234, 0x1234 } },
		{ "alternate", 4, 1, { 252, 0, 1, 0, 2, 0 }, { 1, 2, 1, 2 } },
		{ "above", 2, 2, { 1, 0, 2, 0, 255, 0 }, { 1, 2, 1, 2 } },
		{ "two above", 2, 3, { 1, 0, 2, 0, 3, 0, 4, 0, 254, 0 }, { 1, 2, 3, 4, 1, 2 } },
		{ "above right", 2, 2, { 1, 0, 2, 0, 250, 3, 0 }, { 1, 2, 2, 3 } },
		{ "above left", 2, 2, { 1, 0, 2, 0, 3, 0, 251 }, { 1, 2, 3, 1 } },
		// At the edges the neighbour is the pixel before or after in row order.
		{ "above right of the last column", 2, 2, { 1, 0, 2, 0, 3, 0, 250 }, { 1, 2, 3, 3 } },
		{ "above left of the first column", 2, 3, { 1, 0, 2, 0, 3, 0, 4, 0, 251, 5, 0 }, { 1, 2, 3, 4, 2, 5 } },
		{ "above left in the second row", 2, 2, { 1, 0, 2, 0, 251, 5, 0 }, { 1, 2, 0, 5 } },
		{ "above right in the first row", 2, 1, { 250, 250 }, { 0, 0 } },
		{ "above in the first row", 2, 1, { 255, 0 }, { 0, 0 } },
		{ "one column", 1, 2, { 7, 0, 250 }, { 7, 0 } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		cg_ptr img = pms_decode(pms_file(16, c.w, c.h, c.stream));
		ASSERT_NE(img->pixels, nullptr);
		EXPECT_EQ(img->type, VNCG_PMS16);
		EXPECT_EQ(pms_pixels<uint16_t>(img.get()), c.expect);
	}
}

// Pictures with every kind of run the encoders know, decoded back exactly.
TEST(pms, round_trip_8bit)
{
	const int w = 40, h = 12;
	std::vector<uint8_t> px(w * h);
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			uint8_t &p = px[y * w + x];
			// Rows 1 and 5 repeat earlier rows that the loop has already filled, so rows must be
			// built from top to bottom.
			if (y == 1)
				p = px[(y - 1) * w + x];         // same as above
			else if (y == 5)
				p = px[(y - 2) * w + x];         // same as two above
			else if (x < 10)
				p = static_cast<uint8_t>(x * 29 + y * 13); // literals, some escaped
			else if (x < 20)
				p = static_cast<uint8_t>(y + 100); // fill
			else if (x < 30)
				p = x & 1 ? 3 : 250;              // alternate
			else
				p = static_cast<uint8_t>(248 + (x + y) % 8);
		}
	}
	// The three channels of an entry differ, entry 1 being 21, 28, 35, so a swapped channel order
	// would show.
	uint8_t palette[768];
	for (int i = 0; i < 768; i++)
		palette[i] = static_cast<uint8_t>(i * 7);
	cgenc_pms_stats st;
	std::vector<uint8_t> f = cgenc_pms8(px.data(), w, h, palette, &st);
	// An exact round trip proves nothing about a code the encoder never chose, so the picture must
	// have made it use each of the eight codes, and plain literals too.
	for (int c = 248; c < 256; c++)
		EXPECT_GT(st.codes[c], 0) << "code " << c;
	EXPECT_GT(st.literals, 0);
	cg_ptr img = pms_decode(f);
	ASSERT_NE(img->pixels, nullptr);
	EXPECT_EQ(pms_pixels<uint8_t>(img.get()), px);
	ASSERT_NE(img->pal, nullptr);
	for (int i = 0; i < 256; i++) {
		EXPECT_EQ(img->pal->red[i], palette[3 * i]);
		EXPECT_EQ(img->pal->green[i], palette[3 * i + 1]);
		EXPECT_EQ(img->pal->blue[i], palette[3 * i + 2]);
	}
}

TEST(pms, round_trip_16bit)
{
	const int w = 50, h = 10;
	std::vector<uint16_t> px(w * h);
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			uint16_t &p = px[y * w + x];
			// Unsigned arithmetic wraps at 32 bits, and the shift binds looser than the
			// multiplication, so the noise is the upper half of the product. It is the same on
			// each run.
			uint16_t noise = static_cast<uint16_t>((x * 40503u + y * 9973u) * 2654435761u >> 16);
			// The order of the branches matters: whole-row copies come first, and the diagonal
			// ones need y >= 1, so row 0 uses escaped literals for x < 10. The two diagonal
			// branches swap neighbours, x = 0 taking the pixel above x = 1 and the reverse. The
			// mask 0xE61C covers the top three red, two green and three blue bits, which the
			// shared-bits branch lets depend on y alone, so eight pixels in a row agree in them.
			if (y == 2 || y == 6)
				p = px[(y - 1) * w + x];
			else if (y == 7)
				p = px[(y - 2) * w + x];
			else if (y >= 1 && x < 6 && x % 2 == 0)
				p = px[(y - 1) * w + x + 1];       // above right
			else if (y >= 1 && x < 6)
				p = px[(y - 1) * w + x - 1];       // above left
			else if (x < 10)
				p = static_cast<uint16_t>(noise | 0x00F8); // escaped literals
			else if (x < 16)
				p = static_cast<uint16_t>(noise & 0xFF00); // plain literals
			else if (x < 24)
				p = static_cast<uint16_t>((0xE61C & (y * 0x1111)) | (x * 0x0421 & ~0xE61C)); // shared high bits
			else if (x < 32)
				p = static_cast<uint16_t>(y * 3 + 1);   // fill
			else if (x < 42)
				p = x & 1 ? 0x1234 : 0xF800;             // alternate
			else
				p = noise;
		}
	}
	cgenc_pms_stats st;
	std::vector<uint8_t> f = cgenc_pms16(px.data(), w, h, &st);
	for (int c = 248; c < 256; c++)
		EXPECT_GT(st.codes[c], 0) << "code " << c;
	EXPECT_GT(st.literals, 0);
	cg_ptr img = pms_decode(f);
	ASSERT_NE(img->pixels, nullptr);
	EXPECT_EQ(pms_pixels<uint16_t>(img.get()), px);
}

// The 16-bit encoder drops low bits, keeping 5 of red, 6 of green and 5 of blue, so each channel
// is compared with its source shifted right by 3, 2 and 3.
TEST(pms, rgba_encoders)
{
	std::vector<uint8_t> src = test_picture(9, 7);
	cg_ptr img = pms_decode(cgenc_pms16_rgba(src.data(), 9, 7));
	std::vector<uint16_t> px = pms_pixels<uint16_t>(img.get());
	for (size_t k = 0; k < px.size(); k++) {
		EXPECT_EQ(px[k] >> 11, src[4 * k] >> 3);
		EXPECT_EQ(px[k] >> 5 & 63, src[4 * k + 1] >> 2);
		EXPECT_EQ(px[k] & 31, src[4 * k + 2] >> 3);
	}
	// Only four colours occur, with red 0, 60, 120 or 180 and the rest zero. The encoder may
	// number them as it likes, so the check goes through the palette instead of comparing indices.
	std::vector<uint8_t> few(4 * 6 * 5);
	for (size_t k = 0; k < 30; k++)
		few[4 * k] = static_cast<uint8_t>(k % 4 * 60);
	img = pms_decode(cgenc_pms8_rgba(few.data(), 6, 5));
	std::vector<uint8_t> idx = pms_pixels<uint8_t>(img.get());
	for (size_t k = 0; k < 30; k++)
		EXPECT_EQ(img->pal->red[idx[k]], few[4 * k]);
}

// Each stream stops inside a code or before the 16 pixels are filled: a missing length, fill
// colour, second alternate colour, escaped literal or half of a 16-bit word. The decoder warns and
// still returns the image.
TEST(pms, truncated_stream_keeps_what_was_decoded)
{
	struct {
		int bpp;
		std::vector<uint8_t> stream;
	} cases[] = {
		{ 8, { 1, 2, 253, 3 } }, { 8, { 1, 252, 0, 1 } }, { 8, { 248 } }, { 8, { 255 } },
		{ 16, { 1 } }, { 16, { 1, 0, 249, 5, 0xFF, 1, 2 } }, { 16, { 252, 0, 1, 0, 2 } }, { 16, { 248, 1 } },
	};
	for (const auto &c : cases) {
		cg_ptr img;
		std::string w = warnings_of([&] { img = pms_decode(pms_file(c.bpp, 4, 4, c.stream)); });
		EXPECT_NE(w.find("PMS stream ends before the image is complete"), std::string::npos) << w;
		ASSERT_NE(img->pixels, nullptr);
		// These streams begin with the literal 1, decoded before the data ran out, so it has to
		// survive in the first pixel.
		if (c.bpp == 8 && c.stream[0] == 1) {
			EXPECT_EQ(static_cast<uint8_t *>(img->pixels)[0], 1);
		}
	}
}

TEST(pms, format_tests)
{
	std::vector<uint8_t> f = pms_file(8, 2, 2, { 1, 2, 3, 4 });
	EXPECT_TRUE(pms_checkfmt(f.data(), f.size()));
	EXPECT_TRUE(pms8_checkfmt(f.data(), f.size()));
	std::vector<uint8_t> g = pms_file(16, 2, 2, {});
	EXPECT_TRUE(pms_checkfmt(g.data(), g.size()));
	EXPECT_FALSE(pms8_checkfmt(g.data(), g.size()));
	// With the top bit set, each of these four fields is negative when read as a signed number,
	// and the format test refuses it.
	for (size_t off : { 16, 20, 24, 28 }) {
		std::vector<uint8_t> n = f;
		put_le32(n, off, 0x80000000u);
		EXPECT_FALSE(pms_checkfmt(n.data(), n.size())) << off;
	}
	// The height field ends at byte 32, so 31 bytes cut it short.
	EXPECT_FALSE(pms_checkfmt(f.data(), 31));
}

TEST(pms, offsets_out_of_bounds_are_fatal)
{
	std::vector<uint8_t> f = pms_file(8, 2, 2, { 1, 2, 3, 4 });
	std::vector<uint8_t> bad = f;
	put_le32(bad, 32, f.size() + 1);
	EXPECT_FATAL(pms_decode(bad), "PMS pixel offset out of bounds");
	bad = f;
	// The file has 820 bytes. Adding the 768 palette bytes to this offset in 32 bits would wrap to
	// 512, which looks inside the file, so the bounds check must not depend on such a sum.
	put_le32(bad, 36, 0xFFFFFF00u);
	EXPECT_FATAL(pms_decode(bad), "PMS palette/alpha offset out of bounds");
	int32_t w, h;
	bad = f;
	put_le32(bad, 32, 0x7FFFFFFF);
	EXPECT_FATAL(pms_extract_mask(bad.data(), bad.size(), &w, &h), "PMS pixel offset out of bounds");
}

TEST(pms, unsupported_depths)
{
	std::vector<uint8_t> f = pms_file(24, 2, 2, { 1, 2, 3, 4 });
	cg_ptr img;
	std::string w = warnings_of([&] { img = pms_decode(f); });
	EXPECT_NE(w.find("Unsupported PMS bpp: 24"), std::string::npos) << w;
	EXPECT_EQ(img->pixels, nullptr);
	int32_t mw, mh;
	// This is a complete 16-bit file, so its depth is the sole reason for the mask reader to stop.
	// The ordinary reader only warns about a depth it does not know.
	std::vector<uint8_t> g = pms_file(16, 2, 2, { 1, 0, 2, 0, 3, 0, 4, 0 });
	EXPECT_FATAL(pms_extract_mask(g.data(), g.size(), &mw, &mh), "PMS mask is not 8bpp");
}

// These files draw a warning and leave pixels null, unlike the fatal offsets above. Palette offset
// 800 lies inside the 820-byte file but leaves 20 of the 768 bytes needed, so it counts as
// truncated.
TEST(pms, hostile_sizes_and_palettes_give_no_image)
{
	std::vector<uint8_t> f = pms_file(8, 2, 2, { 1, 2, 3, 4 });
	struct {
		const char *what;
		size_t off;
		uint32_t value;
		const char *warning;
	} cases[] = {
		{ "zero width", 24, 0, "no pixels" },
		{ "huge", 24, 0x7FFFFFFF, "too large" },
		{ "palette cut short", 36, 800, "PMS palette truncated" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> bad = f;
		put_le32(bad, c.off, c.value);
		cg_ptr img;
		std::string w = warnings_of([&] { img = pms_decode(bad); });
		EXPECT_EQ(img->pixels, nullptr);
		EXPECT_NE(w.find(c.warning), std::string::npos) << w;
	}
	cg_ptr img;
	// Forty bytes hold the signature and the size but not the whole 48-byte header.
	std::string w = warnings_of([&] { img = pms_decode(std::vector<uint8_t>(f.begin(), f.begin() + 40)); });
	EXPECT_NE(w.find("PMS header truncated"), std::string::npos) << w;
}
