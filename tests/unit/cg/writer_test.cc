// The PNG and WebP writers, checked with libpng's and libwebp's own readers.
#include <gtest/gtest.h>
#include <png.h>
#include <set>
#include <zlib.h>
#include <webp/decode.h>

#include "cg_test_util.h"
#include "support/cg/cg_encoders.h"

// Writes images as PNG and WebP, to a stream or to a buffer, and reads the results back with
// libpng and libwebp to compare every pixel. make_image only borrows the vector's pixels, so the
// vector must outlive the struct and the struct must not go to cg_free. read_png drives libpng
// over a byte vector through png_read_mem, with png_read_all catching its errors. The last tests
// run the fast PNG writer beside cg_encode_png on the same images, expecting equal pixels and
// equal failures.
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
	// The stream must be closed before buf and len are read, since only a flush or close brings
	// them up to date. The buffer belongs to the caller and is freed after the copy; a writer that
	// wrote nothing gives an empty vector.
	fclose(f);
	std::vector<uint8_t> out(buf, buf + len);
	free(buf);
	return out;
}

// What libpng reports about a file, kept apart from the pixels so that tests can check the header
// fields as well.
struct png_read_result {
	uint32_t w = 0, h = 0;
	int depth = 0, colour = 0, interlace = 0;
	std::vector<uint8_t> rgba;
};

// A read position over bytes owned elsewhere; data must stay alive until reading ends.
struct png_source {
	const std::vector<uint8_t> *data;
	size_t pos;
};

// libpng's read callback has no way to return a short count, so running out of data goes through
// png_error, which jumps back to the setjmp in png_read_all.
static void png_read_mem(png_structp png, png_bytep out, png_size_t n)
{
	auto *src = static_cast<png_source *>(png_get_io_ptr(png));
	if (src->pos + n > src->data->size())
		png_error(png, "read past the end");
	memcpy(out, src->data->data() + src->pos, n);
	src->pos += n;
}

static bool png_read_all(png_structp png, png_infop info, png_read_result *r)
{
	// An error in any libpng call below lands here and becomes a false return. All the reading
	// stays in this function because the jump is only valid while the frame that called setjmp is
	// still active.
	if (setjmp(png_jmpbuf(png)))
		return false;
	png_read_info(png, info);
	png_get_IHDR(png, info, &r->w, &r->h, &r->depth, &r->colour, &r->interlace, nullptr, nullptr);
	// No conversion is requested from libpng, so four bytes per pixel fits only 8-bit RGBA files,
	// which is what the writers are expected to make.
	r->rgba.resize(static_cast<size_t>(r->w) * r->h * 4);
	std::vector<png_bytep> rows(r->h);
	for (uint32_t y = 0; y < r->h; y++)
		rows[y] = r->rgba.data() + static_cast<size_t>(y) * r->w * 4;
	png_read_image(png, rows.data());
	// Reads on through the end of the file, so damage after the pixel data is reported too.
	png_read_end(png, nullptr);
	return true;
}

static png_read_result read_png(const std::vector<uint8_t> &data)
{
	png_read_result r;
	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	png_source src = { &data, 0 };
	png_set_read_fn(png, &src, png_read_mem);
	// A failure comes back as false rather than as a jump out of this function, so the structs
	// below are destroyed either way.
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
		ASSERT_GT(file.size(), 16u);
		// A WebP file starts with a 12-byte RIFF header, so the first chunk's name is at 12 to 15.
		// VP8L there means the lossless format, with no extended header before it.
		EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8L");
		int dw = 0, dh = 0;
		uint8_t *dec = WebPDecodeRGBA(file.data(), file.size(), &dw, &dh);
		ASSERT_NE(dec, nullptr);
		EXPECT_EQ(dw, w);
		EXPECT_EQ(dh, h);
		EXPECT_EQ(std::vector<uint8_t>(dec, dec + px.size()), px);
		WebPFree(dec);
	}
}

// Every effort keeps every pixel, fully transparent ones included.
TEST(writers, webp_is_lossless_at_every_effort)
{
	// A third of the columns have alpha 0 over noisy colour, which a lossless encoder may normally
	// alter; comparing all four channels shows that it does not.
	std::vector<uint8_t> px = test_picture(37, 23, 5);
	struct cg img = make_image(px, 37, 23);
	size_t default_len = 0;
	uint8_t *by_default = cg_encode_webp(&img, &default_len);
	ASSERT_NE(by_default, nullptr);
	free(by_default);
	for (int effort = -1; effort <= 6; effort++) {
		SCOPED_TRACE(testing::Message() << "effort " << effort);
		size_t len = 0;
		uint8_t *file = cg_encode_webp_effort(&img, effort, &len);
		ASSERT_NE(file, nullptr);
		if (effort == -1) {
			// Effort -1 stands for the default, so it must give a file as long as the one from
			// cg_encode_webp.
			EXPECT_EQ(len, default_len);
		}
		int dw = 0, dh = 0;
		uint8_t *dec = WebPDecodeRGBA(file, len, &dw, &dh);
		ASSERT_NE(dec, nullptr);
		EXPECT_EQ(std::vector<uint8_t>(dec, dec + px.size()), px);
		WebPFree(dec);
		free(file);
	}
}

// A decoded QNT goes through both writers unchanged.
TEST(writers, qnt_to_png_and_webp)
{
	std::vector<uint8_t> src = test_picture(19, 11);
	cg_ptr img = cg_decode(cgenc_qnt(src.data(), 19, 11));
	ASSERT_NE(img, nullptr);
	size_t len = 0;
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
	std::vector<uint8_t> wide(4 * 1000001, 7);
	struct cg img = make_image(wide, 1000001, 1);
	// Starts as true so that the false below has to come from the writer.
	bool ok = true;
	std::vector<uint8_t> file;
	std::string w = warnings_of([&] { file = write_to_stream(write_png, &img, &ok); });
	EXPECT_FALSE(ok);
	EXPECT_TRUE(file.empty());
	EXPECT_NE(w.find("png_write_header failed"), std::string::npos) << w;

	// WebP holds at most 16383 pixels a side.
	std::vector<uint8_t> webp_wide(4 * 16384, 7);
	img = make_image(webp_wide, 16384, 1);
	w = warnings_of([&] { file = write_to_stream(write_webp, &img, &ok); });
	EXPECT_FALSE(ok);
	EXPECT_TRUE(file.empty());
	EXPECT_NE(w.find("WebP lossless encoding failed"), std::string::npos) << w;

	// A zeroed image has a null pixel pointer, which both writers must report in the same words.
	struct cg empty = {};
	for (auto writer : { write_png, write_webp }) {
		w = warnings_of([&] { file = write_to_stream(writer, &empty, &ok); });
		EXPECT_FALSE(ok);
		EXPECT_NE(w.find("Image has no pixels"), std::string::npos) << w;
	}
}

// ---- The fast PNG writer against the reference ----

// The filter types of a PNG's rows (one IDAT stream of 8-bit RGBA).
static std::vector<int> png_row_filters(const std::vector<uint8_t> &file, uint32_t w, uint32_t h)
{
	std::vector<uint8_t> stream;
	// Chunks follow the 8-byte signature, each with a 4-byte big-endian length, a 4-byte name, n
	// data bytes and a 4-byte checksum, hence the step of 12 + n. The data of all IDAT chunks is
	// joined because together they form one zlib stream.
	for (size_t p = 8; p + 12 <= file.size();) {
		uint32_t n = (uint32_t(file[p]) << 24) | (file[p + 1] << 16) | (file[p + 2] << 8) | file[p + 3];
		if (!memcmp(&file[p + 4], "IDAT", 4))
			stream.insert(stream.end(), file.begin() + p + 8, file.begin() + p + 8 + n);
		p += 12 + n;
	}
	// Each inflated row starts with its filter type, followed by the filtered pixels: a row of
	// width 2 takes 9 bytes, and the types are at 0, 9, 18 and so on.
	const size_t row = 4 * size_t(w) + 1;
	std::vector<uint8_t> raw(row * h);
	uLongf len = raw.size();
	EXPECT_EQ(uncompress(raw.data(), &len, stream.data(), stream.size()), Z_OK);
	std::vector<int> filters;
	for (uint32_t y = 0; y < h; y++)
		filters.push_back(raw[y * row]);
	return filters;
}

// Pictures that call for each filter: noise with flat blocks, a flat
// colour, a horizontal and a vertical ramp, a diagonal pattern, and bytes
// made from the average of their left and upper neighbours plus a little
// noise.
static std::vector<uint8_t> filter_picture(int kind, int w, int h)
{
	if (kind == 0)
		return test_picture(w, h, w + h);
	std::vector<uint8_t> px(size_t(w) * h * 4);
	uint32_t s = 7;
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			uint8_t *p = &px[(size_t(y) * w + x) * 4];
			for (int c = 0; c < 4; c++) {
				// Kind 5 reads the pixels to the left and above, which the loop order has already
				// filled; at the edges 200 and 50 stand in, so the top-left pixel starts from 125.
				// The top three bits of s then add 0 to 63 in steps of 9. In kind 4 at (8, 0),
				// channel 0 is 24 + 72 = 96.
				int v = kind == 1 ? 90 + c :
					kind == 2 ? x * (c + 1) :
					kind == 3 ? y * (c + 3) + (x % 2) * 40 :
					kind == 4 ? (x * 3 + y * 5) * (c + 1) + ((x ^ y) & 8) * 9 :
					(((x ? p[c - 4] : 200) + (y ? p[c - 4 * w] : 50)) >> 1) +
						static_cast<int>((s = s * 1103515245u + 12345) >> 29) * 9;
				p[c] = static_cast<uint8_t>(v);
			}
		}
	}
	return px;
}

TEST(writers, fast_png_holds_the_reference_pixels)
{
	// Rows shorter than the filter estimate's sample, rows that end inside
	// a sample run, and rows of many runs.
	const std::pair<int, int> sizes[] = { { 1, 1 }, { 1, 5 }, { 2, 1 }, { 3, 3 }, { 37, 23 }, { 67, 9 },
		{ 70, 12 }, { 300, 2 }, { 1024, 6 } };
	// Gathers the filter types over all sizes and pictures; no single picture has to use them all,
	// but together they must.
	std::set<int> used;
	for (auto [w, h] : sizes) {
		for (int kind = 0; kind < 6; kind++) {
			SCOPED_TRACE(testing::Message() << w << "x" << h << " picture " << kind);
			std::vector<uint8_t> px = filter_picture(kind, w, h);
			struct cg img = make_image(px, w, h);
			size_t ref_len = 0, fast_len = 0;
			uint8_t *ref = cg_encode_png(&img, &ref_len);
			uint8_t *fast = cg_encode_png_fast(&img, &fast_len);
			ASSERT_NE(ref, nullptr);
			ASSERT_NE(fast, nullptr);
			// Copied before the free below, because the filter check still needs the file bytes
			// after the pixels have been compared.
			std::vector<uint8_t> file(fast, fast + fast_len);
			png_read_result r = read_png(file), want = read_png(std::vector<uint8_t>(ref, ref + ref_len));
			free(ref);
			free(fast);
			EXPECT_EQ(r.w, want.w);
			EXPECT_EQ(r.h, want.h);
			EXPECT_EQ(r.depth, want.depth);
			EXPECT_EQ(r.colour, want.colour);
			EXPECT_EQ(r.interlace, want.interlace);
			EXPECT_EQ(r.rgba, want.rgba);
			// Also compared with the source, so that an error shared by both writers cannot pass.
			EXPECT_EQ(r.rgba, px);
			for (int f : png_row_filters(file, w, h))
				used.insert(f);
		}
	}
	// Every filter's encoding has been decoded back above.
	EXPECT_EQ(used, (std::set<int>{ 0, 1, 2, 3, 4 }));
}

TEST(writers, fast_png_fails_as_the_reference)
{
	std::vector<uint8_t> wide(4 * 1000001, 7);
	// The same buffer serves as one very wide row and as one very tall column, since both need 4 x
	// 1000001 bytes. libpng's default limit of a million applies to each side.
	struct cg tall_or_wide[2] = { make_image(wide, 1000001, 1), make_image(wide, 1, 1000001) };
	for (const struct cg &img : tall_or_wide) {
		size_t len = 0;
		uint8_t *ref = nullptr, *fast = nullptr;
		std::string w_ref = warnings_of([&] { ref = cg_encode_png(&img, &len); });
		std::string w_fast = warnings_of([&] { fast = cg_encode_png_fast(&img, &len); });
		EXPECT_EQ(ref, nullptr);
		EXPECT_EQ(fast, nullptr);
		// The fast writer must give the same message as the reference, not merely fail.
		EXPECT_NE(w_ref.find("png_write_header failed"), std::string::npos) << w_ref;
		EXPECT_NE(w_fast.find("png_write_header failed"), std::string::npos) << w_fast;
	}
	struct cg empty = {};
	size_t len = 0;
	std::string w = warnings_of([&] { EXPECT_EQ(cg_encode_png_fast(&empty, &len), nullptr); });
	EXPECT_NE(w.find("Image has no pixels"), std::string::npos) << w;
}
