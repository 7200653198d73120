// AJP decoding: each mask form, unscrambling, size disagreements and bad offsets.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <zlib.h>

#include "cg_test_util.h"
#include "support/cg/cg_encoders.h"
#include "support/fatal.h"
#include "tessel/format_constants.h"

// TurboJPEG's own fast-DCT decode of a JPEG, as RGB.
static std::vector<uint8_t> reference_rgb(const std::vector<uint8_t> &jpeg, int *w, int *h)
{
	// TurboJPEG reports the size through w and h before the pixels are decoded, since the buffer
	// is sized from them.
	tjhandle tj = tjInitDecompress();
	int sub;
	EXPECT_EQ(tjDecompressHeader2(tj, const_cast<uint8_t *>(jpeg.data()), jpeg.size(), w, h, &sub), 0);
	std::vector<uint8_t> rgb(static_cast<size_t>(*w) * *h * 3);
	// Pitch 0 packs the rows without padding, so pixel k starts at byte 3 * k, as
	// expect_ajp_pixels assumes. The DCT flag matters because that comparison allows no rounding
	// difference.
	EXPECT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), *w, 0, *h, TJPF_RGB, TJFLAG_FASTDCT), 0);
	tjDestroy(tj);
	return rgb;
}

// Compares colour and alpha separately because they come from different sources: rgb from the JPEG
// alone, alpha from whatever the mask should give. A failed assertion ends this helper only, not
// the test that called it.
static void expect_ajp_pixels(const struct cg *img, const std::vector<uint8_t> &rgb,
	const std::vector<uint8_t> &alpha)
{
	std::vector<uint8_t> rgba = cg_rgba(img);
	// One alpha byte stands for one pixel, so this also keeps the indexing below within the
	// decoded image.
	ASSERT_EQ(rgba.size(), alpha.size() * 4);
	for (size_t k = 0; k < alpha.size(); k++) {
		ASSERT_EQ(0, memcmp(&rgba[4 * k], &rgb[3 * k], 3)) << "pixel " << k;
		ASSERT_EQ(rgba[4 * k + 3], alpha[k]) << "pixel " << k;
	}
}

// The 10-byte buffer is shorter than the scrambled range, so decryption has to stop at its end.
// XOR over zeros leaves the key bytes themselves.
TEST(ajp, decrypt_touches_the_first_16_bytes)
{
	std::vector<uint8_t> small(10, 0), big(100, 0xAA);
	ajp_decrypt(small.data(), small.size());
	ajp_decrypt(big.data(), big.size());
	for (size_t i = 0; i < 10; i++)
		EXPECT_EQ(small[i], AJP_KEY[i]);
	// Bytes 0 to 15 are XORed with the key; from byte 16 on the 0xAA must survive.
	for (size_t i = 0; i < 100; i++)
		EXPECT_EQ(big[i], i < 16 ? (0xAA ^ AJP_KEY[i]) : 0xAA) << i;
}

// Colours are checked against a plain decode of the same JPEG, not against the source picture,
// because JPEG is lossy. Alpha travels in the separate mask, so it must come back exactly.
TEST(ajp, round_trip_with_each_mask_form)
{
	struct {
		int w, h;
		cgenc_ajp_mask mask;
		int subsamp;
	} cases[] = {
		{ 16, 16, CGENC_AJP_MASK_NONE, 0 },
		{ 33, 17, CGENC_AJP_MASK_PMS, 2 },
		{ 20, 9, CGENC_AJP_MASK_ZLIB, 1 },
		{ 1, 1, CGENC_AJP_MASK_PMS, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mask " << c.mask);
		std::vector<uint8_t> src = test_picture(c.w, c.h, 7);
		std::vector<uint8_t> jpeg = cgenc_jpeg(src.data(), c.w, c.h, 85, c.subsamp);
		// The header repeats the JPEG's own size; any difference would print a warning and fail
		// the empty-warning check below.
		std::vector<uint8_t> f = cgenc_ajp_wrap(jpeg, cgenc_ajp_mask_stream(src.data(), c.w, c.h, c.mask), c.w, c.h);
		cg_ptr img;
		std::string w = warnings_of([&] { img = cg_decode(f); });
		EXPECT_EQ(w, "");
		ASSERT_NE(img, nullptr);
		EXPECT_EQ(img->type, VNCG_AJP);
		EXPECT_EQ(img->metrics.w, c.w);
		EXPECT_EQ(img->metrics.h, c.h);
		int jw, jh;
		std::vector<uint8_t> rgb = reference_rgb(jpeg, &jw, &jh);
		std::vector<uint8_t> alpha(c.w * c.h, 255);
		// The source picture has varied alpha, but without a mask none of it is stored and the
		// image must be opaque.
		if (c.mask != CGENC_AJP_MASK_NONE) {
			for (size_t k = 0; k < alpha.size(); k++)
				alpha[k] = src[4 * k + 3];
		}
		expect_ajp_pixels(img.get(), rgb, alpha);
	}
	// The one-call encoder gives the same file as its parts.
	std::vector<uint8_t> src = test_picture(8, 8);
	EXPECT_EQ(cgenc_ajp(src.data(), 8, 8, CGENC_AJP_MASK_ZLIB, 90),
		cgenc_ajp_wrap(cgenc_jpeg(src.data(), 8, 8, 90), cgenc_ajp_mask_stream(src.data(), 8, 8, CGENC_AJP_MASK_ZLIB), 8, 8));
}

static std::vector<uint8_t> zlib(const std::vector<uint8_t> &raw)
{
	// compressBound gives the worst-case size; compress then sets len to the bytes really written,
	// and the resize drops the rest.
	uLongf len = compressBound(raw.size());
	std::vector<uint8_t> out(len);
	compress(out.data(), &len, raw.data(), raw.size());
	out.resize(len);
	return out;
}

// A mask that can't be used in full must cost a warning but not the image: the colours stay intact
// and pixels without a mask value become opaque.
TEST(ajp, odd_masks)
{
	const int W = 8, H = 6, N = W * H;
	std::vector<uint8_t> src = test_picture(W, H);
	std::vector<uint8_t> jpeg = cgenc_jpeg(src.data(), W, H);
	int jw, jh;
	std::vector<uint8_t> rgb = reference_rgb(jpeg, &jw, &jh);
	// The largest value is 47 * 5 = 235, so nothing wraps and no ramp value can be confused with
	// the 255 used as fill.
	std::vector<uint8_t> ramp(N);
	for (int k = 0; k < N; k++)
		ramp[k] = static_cast<uint8_t>(k * 5);

	// The mask holds 43 of the 48 values, so the last five pixels are expected to be 255.
	std::vector<uint8_t> short_alpha(ramp.begin(), ramp.end() - 5), short_expect = ramp;
	std::fill(short_expect.end() - 5, short_expect.end(), 255);
	// The first two bytes are a valid zlib header, so the mask is taken for zlib and fails only
	// while inflating.
	std::vector<uint8_t> bad_zlib = { 0x78, 0x9C, 1, 2, 3, 4, 5 };

	// A PMS mask 5 wide and 8 high covers the left 5 columns.
	std::vector<uint8_t> pms_vals(5 * 8), pms_expect(N, 255);
	for (int k = 0; k < 40; k++)
		pms_vals[k] = static_cast<uint8_t>(k + 1);
	// The two indexes use different row widths: x = 2, y = 1 reads mask value 7 and writes pixel
	// 10. Mask rows 6 and 7 lie below the image and are dropped, and columns 5 to 7 keep 255.
	for (int y = 0; y < H; y++)
		for (int x = 0; x < 5; x++)
			pms_expect[y * W + x] = pms_vals[y * 5 + x];
	// An all-zero palette: the expected alpha is the stored pixel values, so looking them up in
	// the palette would give 0 and fail.
	uint8_t grey[768] = {};

	// The long mask has 49 bytes for 48 pixels and is rejected whole, unlike the short one, whose
	// values are kept. For the one-byte mask the warning shows the absent bytes as 00.
	struct {
		const char *what;
		std::vector<uint8_t> mask;
		std::vector<uint8_t> expect;
		const char *warning;
	} cases[] = {
		{ "short zlib mask", zlib(short_alpha), short_expect, "Unexpected AJP mask size" },
		{ "long zlib mask", zlib(std::vector<uint8_t>(N + 1, 9)), std::vector<uint8_t>(N, 255), "uncompress failed" },
		{ "broken zlib mask", bad_zlib, std::vector<uint8_t>(N, 255), "uncompress failed" },
		{ "unknown mask", { 'A', 'B', 'C', 'D', 'E' }, std::vector<uint8_t>(N, 255),
			"Unsupported AJP mask format: 41 42 43 44" },
		{ "tiny unknown mask", { 1 }, std::vector<uint8_t>(N, 255), "Unsupported AJP mask format: 01 00 00 00" },
		{ "PMS mask of another size", cgenc_pms8(pms_vals.data(), 5, 8, grey), pms_expect,
			"AJP mask size doesn't match image size (5x8 vs. 8x6)" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		cg_ptr img;
		std::string w = warnings_of([&] { img = cg_decode(cgenc_ajp_wrap(jpeg, c.mask, W, H)); });
		EXPECT_NE(w.find(c.warning), std::string::npos) << w;
		ASSERT_NE(img, nullptr);
		expect_ajp_pixels(img.get(), rgb, c.expect);
	}
}

// The pixels, and the metrics that describe them, take the JPEG's size.
TEST(ajp, header_size_differs_from_jpeg)
{
	std::vector<uint8_t> src = test_picture(16, 8);
	std::vector<uint8_t> jpeg = cgenc_jpeg(src.data(), 16, 8);
	cg_ptr img;
	std::string w = warnings_of([&] { img = cg_decode(cgenc_ajp_wrap(jpeg, {}, 10, 12)); });
	EXPECT_NE(w.find("AJP width doesn't match JPEG width (10 vs. 16)"), std::string::npos) << w;
	EXPECT_NE(w.find("AJP height doesn't match JPEG height (12 vs. 8)"), std::string::npos) << w;
	ASSERT_NE(img, nullptr);
	EXPECT_EQ(img->metrics.w, 16);
	EXPECT_EQ(img->metrics.h, 8);
	int jw, jh;
	// 128 is 16 * 8, the JPEG's pixel count; the header's 10 x 12 would give 120.
	expect_ajp_pixels(img.get(), reference_rgb(jpeg, &jw, &jh), std::vector<uint8_t>(128, 255));
}

TEST(ajp, bad_jpeg_gives_no_image)
{
	std::vector<uint8_t> src = test_picture(16, 8);
	std::vector<uint8_t> jpeg = cgenc_jpeg(src.data(), 16, 8);
	std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
	// Covers bytes that are no JPEG, an empty JPEG, and a real one cut in half, which must not
	// yield a partly decoded image.
	for (const auto &j : { std::vector<uint8_t>{ 1, 2, 3 }, std::vector<uint8_t>{}, cut }) {
		cg_ptr img;
		std::string w = warnings_of([&] { img = cg_decode(cgenc_ajp_wrap(j, {}, 16, 8)); });
		EXPECT_EQ(img, nullptr);
		EXPECT_NE(w.find("JPEG decompression failed: "), std::string::npos) << w;
	}
	cg_ptr img;
	// The four magic bytes are complete, so the data is recognised as AJP and fails on its header
	// instead of as an unknown type.
	std::string w = warnings_of([&] { img = cg_decode({ 'A', 'J', 'P', 0, 1, 2 }); });
	EXPECT_EQ(img, nullptr);
	EXPECT_NE(w.find("AJP header truncated"), std::string::npos) << w;
}

// Each case changes one little-endian field of a valid file: JPEG offset at 20, JPEG size at 24,
// mask offset at 28, mask size at 32. Most values are just one past what fits. The size 0xFFFFFFFF
// also catches a 32-bit sum, as 36 + 0xFFFFFFFF would wrap to 35 and look valid.
TEST(ajp, offsets_beyond_the_data_are_fatal)
{
	std::vector<uint8_t> src = test_picture(8, 8);
	const std::vector<uint8_t> good = cgenc_ajp(src.data(), 8, 8, CGENC_AJP_MASK_ZLIB);
	const uint32_t size = good.size();
	struct {
		size_t off;
		uint32_t value;
		const char *error;
	} cases[] = {
		{ 20, size + 1, "AJP JPEG offset invalid" },
		{ 24, size - 36 + 1, "AJP JPEG size invalid" },
		{ 24, 0xFFFFFFFF, "AJP JPEG size invalid" },
		{ 28, size + 1, "AJP mask offset invalid" },
		{ 32, le32(good, 32) + 1, "AJP mask size invalid" },
	};
	for (const auto &c : cases) {
		std::vector<uint8_t> f = good;
		put_le32(f, c.off, c.value);
		// Its destructor ends the capture at the close of each round, which must happen before the
		// next round starts another.
		stderr_capture cap;
		EXPECT_FATAL(cg_decode(f), c.error);
	}
}

TEST(ajp, hostile_jpeg_sizes_are_refused)
{
	// A JPEG header claiming 65500 x 65500 pixels, no data behind it.
	std::vector<uint8_t> src = test_picture(8, 8);
	std::vector<uint8_t> jpeg = cgenc_jpeg(src.data(), 8, 8);
	// Finds the baseline frame header, marker FF C0. After the marker come two length bytes and
	// one precision byte, so the height is at i + 5 and the width at i + 7, both big-endian;
	// 0xFFDC is 65500. The loop bound keeps i + 8 inside the buffer.
	for (size_t i = 0; i + 8 < jpeg.size(); i++) {
		if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
			jpeg[i + 5] = jpeg[i + 7] = 0xFF;
			jpeg[i + 6] = jpeg[i + 8] = 0xDC;
			break;
		}
	}
	cg_ptr img;
	// The AJP header still says 8 x 8, so the refusal has to come from the size in the JPEG.
	std::string w = warnings_of([&] { img = cg_decode(cgenc_ajp_wrap(jpeg, {}, 8, 8)); });
	EXPECT_EQ(img, nullptr);
	EXPECT_NE(w.find("too large"), std::string::npos) << w;
}
