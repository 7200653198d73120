// The QNT encoder and the image-file reader: encoded pixels decode back exactly; PNG positions go to the header and back.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "cg_test_util.h"
#include "support/cg/cg_encoders.h"

namespace {

// Encodes images as QNT or PNG, reads them back and compares pixels and header fields. rgba_image
// turns a pixel vector into an owned image, encode_qnt and encode_png turn that into file bytes,
// and cg_decode or cg_read_image_file closes the loop. expect_round_trip bundles this path for QNT
// and also checks the stream sizes in the header. The image_read tests further build PNGs with
// libpng directly, to cover colour types that the tests' own RGBA images do not have.
struct encoded {
	std::vector<uint8_t> bytes;
};

// The struct and its pixels are separate C heap blocks owned by the returned cg_ptr, whose deleter
// is cg_free; px is copied and may go away. calloc leaves the metrics not set here at zero. The
// type is VNCG_PNG, which matters to the PNG writer: see the position test below.
cg_ptr rgba_image(const std::vector<uint8_t> &px, int w, int h, int x = 0, int y = 0)
{
	struct cg *c = static_cast<struct cg *>(calloc(1, sizeof *c));
	c->type = VNCG_PNG;
	c->metrics.w = w;
	c->metrics.h = h;
	c->metrics.x = x;
	c->metrics.y = y;
	c->pixels = malloc(px.size());
	memcpy(c->pixels, px.data(), px.size());
	return cg_ptr(c);
}

// ASSERT macros need a void function, so a failed encode is recorded with EXPECT and returned as
// an empty vector. Callers that read the header therefore check for at least 48 bytes first.
std::vector<uint8_t> encode_qnt(const struct cg *c)
{
	size_t size = 0;
	uint8_t *out = cg_encode_qnt(c, &size);
	EXPECT_NE(out, nullptr);
	if (!out)
		return {};
	std::vector<uint8_t> v(out, out + size);
	free(out);
	return v;
}

// Takes its argument by value, so the caller's picture keeps its alpha.
std::vector<uint8_t> opaque(std::vector<uint8_t> px)
{
	for (size_t k = 3; k < px.size(); k += 4)
		px[k] = 255;
	return px;
}

std::vector<uint8_t> flat_picture(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
	std::vector<uint8_t> px;
	for (int k = 0; k < w * h; k++)
		px.insert(px.end(), { r, g, b, a });
	return px;
}

// Tells whether a picture needs an alpha stream: a single alpha of 254 is enough, not just full
// transparency.
bool any_clear(const std::vector<uint8_t> &px)
{
	for (size_t k = 3; k < px.size(); k += 4)
		if (px[k] != 255)
			return true;
	return false;
}

// Decodes and compares; the header says whether an alpha stream is there.
void expect_round_trip(const std::vector<uint8_t> &px, int w, int h)
{
	const bool alpha_stream = any_clear(px);
	cg_ptr src = rgba_image(px, w, h);
	std::vector<uint8_t> q = encode_qnt(src.get());
	ASSERT_GE(q.size(), 48u);
	// The 48-byte header and the two stream sizes at offsets 36 and 40 must account for the whole
	// file, with no gap or trailing bytes.
	EXPECT_EQ(le32(q, 36) + le32(q, 40) + 48, q.size());
	EXPECT_EQ(le32(q, 40) != 0, alpha_stream);
	cg_ptr back = cg_decode(q);
	// An ASSERT leaves only this helper; the calling test goes on with its next picture.
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->type, VNCG_QNT);
	ASSERT_EQ(back->metrics.w, w);
	ASSERT_EQ(back->metrics.h, h);
	// The whole RGBA buffer is compared, so colour under transparent pixels has to survive too.
	EXPECT_EQ(cg_rgba(back.get()), px);
}

TEST(qnt_write, every_small_size_with_and_without_alpha)
{
	// Odd sides leave partial 2x2 blocks and padded alpha rows, so all 81 sizes from 1x1 to 9x9
	// are tried, with five pictures each.
	for (int w = 1; w <= 9; w++) {
		for (int h = 1; h <= 9; h++) {
			SCOPED_TRACE(testing::Message() << w << "x" << h);
			std::vector<uint8_t> noisy = test_picture(w, h, w * 17 + h);
			expect_round_trip(noisy, w, h);
			expect_round_trip(opaque(noisy), w, h);
			expect_round_trip(flat_picture(w, h, 12, 200, 99, 255), w, h);
			// Fully transparent with a strong colour: an encoder that dropped invisible colour
			// would fail here.
			expect_round_trip(flat_picture(w, h, 255, 0, 255, 0), w, h);
			// Alpha in every pixel, not only in some columns.
			std::vector<uint8_t> clear = noisy;
			// The cast wraps modulo 256, giving alphas that jump about: k = 3 gives 111, k = 7
			// gives 259 - 256 = 3, k = 11 gives 151.
			for (size_t k = 3; k < clear.size(); k += 4)
				clear[k] = static_cast<uint8_t>(k * 37);
			expect_round_trip(clear, w, h);
		}
	}
}

TEST(qnt_write, large_images)
{
	// Even and odd sides at sizes with far more data than the small cases, plus a single column
	// and a single row, where prediction has just one neighbour to use.
	const int sizes[][2] = { { 1024, 768 }, { 1023, 767 }, { 1, 2000 }, { 2000, 1 }, { 640, 481 } };
	for (const auto &s : sizes) {
		SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
		std::vector<uint8_t> px = test_picture(s[0], s[1], 7);
		expect_round_trip(px, s[0], s[1]);
		expect_round_trip(opaque(px), s[0], s[1]);
	}
}

// One transparent pixel anywhere is enough for the alpha stream.
TEST(qnt_write, alpha_stream_when_one_pixel_is_not_opaque)
{
	// In a 5x5 picture these are the first pixel, the end of the first row and the very last
	// pixel, whose alpha is byte 4 * 24 + 3 = 99.
	for (int at : { 0, 4, 24 }) {
		std::vector<uint8_t> px = flat_picture(5, 5, 1, 2, 3, 255);
		px[4 * at + 3] = 254;
		ASSERT_TRUE(any_clear(px));
		expect_round_trip(px, 5, 5);
	}
}

TEST(qnt_write, header_fields)
{
	cg_ptr src = rgba_image(flat_picture(3, 2, 1, 2, 3, 255), 3, 2, -5, 77);
	std::vector<uint8_t> q = encode_qnt(src.get());
	ASSERT_GE(q.size(), 48u);
	EXPECT_EQ(std::string(q.begin(), q.begin() + 4), std::string("QNT\0", 4));
	EXPECT_EQ(le32(q, 4), 1u);   // version
	EXPECT_EQ(le32(q, 8), 48u);  // header size
	// Positions are signed and stored as two's complement, so -5 is in the file as 0xFFFFFFFB and
	// needs the cast to compare.
	EXPECT_EQ(static_cast<int32_t>(le32(q, 12)), -5);
	EXPECT_EQ(le32(q, 16), 77u);
	EXPECT_EQ(le32(q, 20), 3u);
	EXPECT_EQ(le32(q, 24), 2u);
	EXPECT_EQ(le32(q, 28), 24u); // bpp
	cg_ptr back = cg_decode(q);
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->metrics.x, -5);
	EXPECT_EQ(back->metrics.y, 77);
}

// The plane of a QNT stream, inflated.
std::vector<uint8_t> inflated(const std::vector<uint8_t> &q, size_t off, size_t len)
{
	// 1 MiB is ample for the pictures compared here: the largest, 33x16, has 17 x 8 blocks of 4
	// bytes in three planes, 1632 bytes. uncompress then sets n to the length really produced.
	std::vector<uint8_t> out(1 << 20);
	uLongf n = out.size();
	EXPECT_EQ(uncompress(out.data(), &n, q.data() + off, len), Z_OK);
	out.resize(n);
	return out;
}

// The test encoder, written apart from the one under test, gives the same
// planes: the two agree on the layout byte for byte.
TEST(qnt_write, same_streams_as_the_test_encoder)
{
	for (int w : { 1, 2, 3, 8, 33 }) {
		for (int h : { 1, 2, 5, 16 }) {
			std::vector<uint8_t> px = test_picture(w, h, 3);
			cg_ptr src = rgba_image(px, w, h);
			std::vector<uint8_t> ours = encode_qnt(src.get());
			cgenc_qnt_options opt;
			// The encoder under test decides on alpha by itself, so the test encoder must be told
			// the same. At width 1 the picture has only column 0, which is opaque, and neither
			// file may have an alpha stream.
			opt.alpha = any_clear(px);
			std::vector<uint8_t> theirs = cgenc_qnt(px.data(), w, h, opt);
			ASSERT_GE(ours.size(), 48u);
			SCOPED_TRACE(testing::Message() << w << "x" << h);
			// The streams are compared inflated because two valid zlib streams of the same data
			// may differ in their compressed bytes.
			EXPECT_EQ(inflated(ours, 48, le32(ours, 36)), inflated(theirs, 48, le32(theirs, 36)));
			EXPECT_EQ(le32(ours, 40) != 0, le32(theirs, 40) != 0);
			if (le32(ours, 40) && le32(theirs, 40)) {
				EXPECT_EQ(inflated(ours, 48 + le32(ours, 36), le32(ours, 40)),
					inflated(theirs, 48 + le32(theirs, 36), le32(theirs, 40)));
			}
		}
	}
}

TEST(qnt_write, no_pixels_is_refused)
{
	// The size is valid and only the pixel pointer is null, so the refusal has to come from the
	// missing pixels.
	struct cg empty = {};
	empty.metrics.w = 1;
	empty.metrics.h = 1;
	size_t size;
	std::string w = warnings_of([&] { EXPECT_EQ(cg_encode_qnt(&empty, &size), nullptr); });
	EXPECT_NE(w.find("Image has no pixels"), std::string::npos);
}

// ---- Reading image files ----

std::vector<uint8_t> encode_png(const struct cg *c)
{
	size_t size = 0;
	uint8_t *out = cg_encode_png(c, &size);
	std::vector<uint8_t> v(out, out + size);
	free(out);
	return v;
}

TEST(image_read, png_and_webp_give_the_pixels)
{
	std::vector<uint8_t> px = test_picture(7, 5, 9);
	cg_ptr src = rgba_image(px, 7, 5);
	std::vector<uint8_t> png = encode_png(src.get());
	cg_ptr a(cg_read_image_file(png.data(), png.size()));
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(cg_rgba(a.get()), px);
	std::vector<uint8_t> webp = cgenc_webp(px.data(), 7, 5);
	cg_ptr b(cg_read_image_file(webp.data(), webp.size()));
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(cg_rgba(b.get()), px);
	std::vector<uint8_t> text = { 'n', 'o', 'p', 'e' };
	EXPECT_EQ(cg_read_image_file(text.data(), text.size()), nullptr);
}

// A QNT extracted as PNG keeps its position in oFFs; read back, the
// position comes with the pixels.
TEST(image_read, qnt_position_survives_png)
{
	std::vector<uint8_t> px = test_picture(4, 3, 2);
	cgenc_qnt_options opt;
	opt.x0 = 12;
	opt.y0 = -3;
	// Decoding first gives the image the type VNCG_QNT, unlike rgba_image, so the writer stores
	// its position.
	cg_ptr q = cg_decode(cgenc_qnt(px.data(), 4, 3, opt));
	ASSERT_NE(q, nullptr);
	std::vector<uint8_t> png = encode_png(q.get());
	cg_ptr back(cg_read_image_file(png.data(), png.size()));
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->metrics.x, 12);
	EXPECT_EQ(back->metrics.y, -3);
	std::vector<uint8_t> again = encode_qnt(back.get());
	EXPECT_EQ(static_cast<int32_t>(le32(again, 12)), 12);
	EXPECT_EQ(static_cast<int32_t>(le32(again, 16)), -3);
	// Images of other kinds carry no oFFs.
	cg_ptr plain = rgba_image(px, 4, 3, 12, -3);
	// Same position, but the type is VNCG_PNG: nothing is written, and x reads back as 0 instead
	// of 12.
	std::vector<uint8_t> png2 = encode_png(plain.get());
	cg_ptr none(cg_read_image_file(png2.data(), png2.size()));
	ASSERT_NE(none, nullptr);
	EXPECT_EQ(none->metrics.x, 0);
}

// PNGs of other colour types and depths are widened to 8-bit RGBA.
struct png_source_image {
	int colour, depth;
};

std::vector<uint8_t> write_png_of(int w, int h, int colour, int depth, const std::vector<uint8_t> &rows_bytes)
{
	std::vector<uint8_t> out;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	// libpng hands over its output in pieces; the callback gets the vector back through the io
	// pointer and appends each one.
	png_set_write_fn(png, &out, [](png_structp p, png_bytep d, png_size_t n) {
		auto *v = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(p));
		v->insert(v->end(), d, d + n);
	}, nullptr);
	png_set_IHDR(png, info, w, h, depth, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
		PNG_FILTER_TYPE_DEFAULT);
	if (colour == PNG_COLOR_TYPE_PALETTE) {
		png_color pal[2] = { { 10, 20, 30 }, { 200, 100, 50 } };
		png_set_PLTE(png, info, pal, 2);
		// tRNS may be shorter than the palette: entry 0 gets alpha 128, and entry 1, not listed,
		// is opaque by the PNG standard.
		png_byte trns[1] = { 128 };
		png_set_tRNS(png, info, trns, 1, nullptr);
	}
	png_write_info(png, info);
	// The row length follows from the data, so rows_bytes must hold h rows of equal length in the
	// given colour type and depth.
	size_t row = rows_bytes.size() / h;
	for (int y = 0; y < h; y++)
		png_write_row(png, const_cast<png_bytep>(rows_bytes.data() + y * row));
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	return out;
}

TEST(image_read, other_png_colour_types)
{
	// 16-bit samples are big-endian and reduce to their high byte, so the pair 1, 0 becomes 1.
	struct {
		const char *what;
		int colour, depth;
		std::vector<uint8_t> rows;
		std::vector<uint8_t> want; // 2x1 RGBA
	} cases[] = {
		{ "grey", PNG_COLOR_TYPE_GRAY, 8, { 7, 250 }, { 7, 7, 7, 255, 250, 250, 250, 255 } },
		{ "grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, { 7, 1, 250, 2 }, { 7, 7, 7, 1, 250, 250, 250, 2 } },
		{ "rgb", PNG_COLOR_TYPE_RGB, 8, { 1, 2, 3, 4, 5, 6 }, { 1, 2, 3, 255, 4, 5, 6, 255 } },
		{ "rgb16", PNG_COLOR_TYPE_RGB, 16, { 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0 }, { 1, 2, 3, 255, 4, 5, 6, 255 } },
		{ "palette+tRNS", PNG_COLOR_TYPE_PALETTE, 8, { 0, 1 }, { 10, 20, 30, 128, 200, 100, 50, 255 } },
	};
	for (const auto &c : cases) {
		std::vector<uint8_t> file = write_png_of(2, 1, c.colour, c.depth, c.rows);
		cg_ptr img(cg_read_image_file(file.data(), file.size()));
		ASSERT_NE(img, nullptr) << c.what;
		EXPECT_EQ(cg_rgba(img.get()), c.want) << c.what;
	}
}

TEST(image_read, damaged_png_is_a_warning)
{
	std::vector<uint8_t> px = test_picture(20, 20, 4);
	cg_ptr src = rgba_image(px, 20, 20);
	std::vector<uint8_t> png = encode_png(src.get());
	// The cuts leave the signature alone, stop inside IHDR, stop halfway, and drop the 12-byte
	// IEND together with the last byte of the chunk before it.
	for (size_t cut : { size_t(8), size_t(20), png.size() / 2, png.size() - 13 }) {
		std::vector<uint8_t> part(png.begin(), png.begin() + cut);
		std::string w = warnings_of([&] { EXPECT_EQ(cg_read_image_file(part.data(), part.size()), nullptr); });
		EXPECT_NE(w.find("Invalid PNG image"), std::string::npos) << cut;
	}
}

} // namespace
