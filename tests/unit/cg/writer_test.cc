// The PNG and WebP writers, checked with libpng's and libwebp's own readers.
#include <gtest/gtest.h>
#include <png.h>
#include <webp/decode.h>

#include "cg_test_util.h"
#include "support/cg/cg_encoders.h"

// The image borrows the vector's buffer, so px must outlive it and keep its size. It is a plain
// struct, not a cg_ptr, so that nothing tries to free those pixels.
static struct cg make_image(std::vector<uint8_t> &px, int w, int h)
{
	struct cg img = {};
	img.type = VNCG_QNT;
	img.metrics.w = w;
	img.metrics.h = h;
	img.pixels = px.data();
	return img;
}

// Writes through a memory stream, as the program writes to a file.
template <class F> static std::vector<uint8_t> write_to_stream(F writer, const struct cg *img, bool *ok)
{
	char *buf = nullptr;
	size_t len = 0;
	FILE *f = open_memstream(&buf, &len);
	*ok = writer(img, f);
	// The buffer and length of a memory stream are settled only once it is flushed or closed, so
	// the copy has to come after this. The writer must leave the stream open for this call.
	fclose(f);
	std::vector<uint8_t> out(buf, buf + len);
	free(buf);
	return out;
}

struct png_read_result {
	uint32_t w = 0, h = 0;
	int depth = 0, colour = 0, interlace = 0;
	std::vector<uint8_t> rgba;
};

struct png_source {
	const std::vector<uint8_t> *data;
	size_t pos;
};

static void png_read_mem(png_structp png, png_bytep out, png_size_t n)
{
	auto *src = static_cast<png_source *>(png_get_io_ptr(png));
	// png_error does not return: it jumps back to the setjmp in png_read_all, so the copy below
	// never runs past the data.
	if (src->pos + n > src->data->size())
		png_error(png, "read past the end");
	memcpy(out, src->data->data() + src->pos, n);
	src->pos += n;
}

// Kept apart from read_png so that an error inside libpng ends only this function, returning
// false, and the caller can still destroy the read structs.
static bool png_read_all(png_structp png, png_infop info, png_read_result *r)
{
	if (setjmp(png_jmpbuf(png)))
		return false;
	png_read_info(png, info);
	png_get_IHDR(png, info, &r->w, &r->h, &r->depth, &r->colour, &r->interlace, nullptr, nullptr);
	// No transformations are requested, so rows arrive as stored, and four bytes per pixel suit
	// 8-bit RGBA, the layout that png_holds_the_pixels checks for.
	r->rgba.resize(static_cast<size_t>(r->w) * r->h * 4);
	std::vector<png_bytep> rows(r->h);
	for (uint32_t y = 0; y < r->h; y++)
		rows[y] = r->rgba.data() + static_cast<size_t>(y) * r->w * 4;
	png_read_image(png, rows.data());
	png_read_end(png, nullptr);
	return true;
}

static png_read_result read_png(const std::vector<uint8_t> &data)
{
	png_read_result r;
	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	// The read callback keeps a pointer to this local, so it has to live until png_read_all is
	// done.
	png_source src = { &data, 0 };
	png_set_read_fn(png, &src, png_read_mem);
	EXPECT_TRUE(png_read_all(png, info, &r));
	png_destroy_read_struct(&png, &info, nullptr);
	return r;
}

TEST(writers, png_holds_the_pixels)
{
	for (auto [w, h] : { std::pair{ 1, 1 }, std::pair{ 37, 23 }, std::pair{ 300, 2 } }) {
		SCOPED_TRACE(testing::Message() << w << "x" << h);
		std::vector<uint8_t> px = test_picture(w, h, w);
		struct cg img = make_image(px, w, h);
		bool ok = false;
		std::vector<uint8_t> file = write_to_stream(write_png, &img, &ok);
		EXPECT_TRUE(ok);
		png_read_result r = read_png(file);
		EXPECT_EQ(r.w, static_cast<uint32_t>(w));
		EXPECT_EQ(r.h, static_cast<uint32_t>(h));
		EXPECT_EQ(r.depth, 8);
		EXPECT_EQ(r.colour, PNG_COLOR_TYPE_RGB_ALPHA);
		EXPECT_EQ(r.interlace, PNG_INTERLACE_NONE);
		EXPECT_EQ(r.rgba, px);
	}
}

TEST(writers, webp_is_lossless)
{
	for (auto [w, h] : { std::pair{ 1, 1 }, std::pair{ 37, 23 } }) {
		SCOPED_TRACE(testing::Message() << w << "x" << h);
		std::vector<uint8_t> px = test_picture(w, h, w);
		struct cg img = make_image(px, w, h);
		bool ok = false;
		std::vector<uint8_t> file = write_to_stream(write_webp, &img, &ok);
		EXPECT_TRUE(ok);
		// Bytes 12 to 15 follow the RIFF tag, the size and the WEBP tag, and name the first chunk.
		// VP8L is the lossless bitstream. The length is asserted first because the next check
		// reads those bytes.
		ASSERT_GT(file.size(), 16u);
		EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8L");
		int dw = 0, dh = 0;
		uint8_t *dec = WebPDecodeRGBA(file.data(), file.size(), &dw, &dh);
		ASSERT_NE(dec, nullptr);
		EXPECT_EQ(dw, w);
		EXPECT_EQ(dh, h);
		EXPECT_EQ(std::vector<uint8_t>(dec, dec + px.size()), px);
		// The buffer was allocated by libwebp and goes back through its own function.
		WebPFree(dec);
	}
}

// A decoded QNT goes through both writers unchanged.
TEST(writers, qnt_to_png_and_webp)
{
	std::vector<uint8_t> src = test_picture(19, 11);
	cg_ptr img = cg_decode(cgenc_qnt(src.data(), 19, 11));
	ASSERT_NE(img, nullptr);
	size_t len = 0;
	// Both encoders return a malloc'ed buffer that the caller frees, and set len to its size.
	uint8_t *png = cg_encode_png(img.get(), &len);
	ASSERT_NE(png, nullptr);
	EXPECT_EQ(read_png(std::vector<uint8_t>(png, png + len)).rgba, src);
	free(png);
	uint8_t *webp = cg_encode_webp(img.get(), &len);
	ASSERT_NE(webp, nullptr);
	int w, h;
	uint8_t *dec = WebPDecodeRGBA(webp, len, &w, &h);
	EXPECT_EQ(std::vector<uint8_t>(dec, dec + src.size()), src);
	WebPFree(dec);
	free(webp);
}

// libpng refuses rows wider than a million pixels; the header step reports it
// and nothing is written.
TEST(writers, failures_write_nothing)
{
	// The buffer really holds all 1000001 pixels, so the width is the only thing wrong with the
	// image.
	std::vector<uint8_t> wide(4 * 1000001, 7);
	struct cg img = make_image(wide, 1000001, 1);
	// Starts as true, so the false expected below has to come from the writer.
	bool ok = true;
	std::vector<uint8_t> file;
	std::string w = warnings_of([&] { file = write_to_stream(write_png, &img, &ok); });
	EXPECT_FALSE(ok);
	EXPECT_TRUE(file.empty());
	EXPECT_NE(w.find("png_write_header failed"), std::string::npos) << w;

	// WebP holds at most 16383 pixels a side.
	std::vector<uint8_t> webp_wide(4 * 16384, 7);
	// One pixel over the limit of 16383.
	img = make_image(webp_wide, 16384, 1);
	w = warnings_of([&] { file = write_to_stream(write_webp, &img, &ok); });
	EXPECT_FALSE(ok);
	EXPECT_TRUE(file.empty());
	EXPECT_NE(w.find("WebP lossless encoding failed"), std::string::npos) << w;

	// A zeroed image has null pixels; both writers must notice that before using them.
	struct cg empty = {};
	for (auto writer : { write_png, write_webp }) {
		w = warnings_of([&] { file = write_to_stream(writer, &empty, &ok); });
		EXPECT_FALSE(ok);
		EXPECT_NE(w.find("Image has no pixels"), std::string::npos) << w;
	}
}
