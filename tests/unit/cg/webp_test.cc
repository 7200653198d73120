// WebP decoding and overlays on base images from the registered CG archive.
#include <gtest/gtest.h>

#include "cg_test_util.h"
#include "support/cg/cg_encoders.h"
#include "support/fatal.h"

// An archive of in-memory entries, registered in the CG slot for one test.
struct test_archive {
	// Add entries before decoding: get hands out pointers into this vector, and growing it may
	// move them.
	std::vector<std::vector<uint8_t>> entries;
	cg_archive_source source;

	// The index counts from 0 while base CG numbers count from 1, so base 1 is entries[0]. The
	// result is the entry itself as a handle, or null when the index is out of range.
	static void *get(void *ar, int index, const uint8_t **data, size_t *size)
	{
		auto *self = static_cast<test_archive *>(ar);
		if (index < 0 || static_cast<size_t>(index) >= self->entries.size())
			return nullptr;
		*data = self->entries[index].data();
		*size = self->entries[index].size();
		return &self->entries[index];
	}
	// Nothing to free, since the vector owns the bytes.
	static void release(void *, void *) {}

	// The registration holds the address of this object's source, which in turn points to the
	// object, so it must stay where it was built. The destructor clears the slot, or later tests
	// would reach a dead archive.
	test_archive() : source{ this, get, release } { cg_register_archive(ALDFILE_CG, &source); }
	~test_archive() { cg_register_archive(ALDFILE_CG, nullptr); }
};

static std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
	std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
	for (size_t k = 0; k < px.size(); k += 4) {
		px[k] = r;
		px[k + 1] = g;
		px[k + 2] = b;
		px[k + 3] = a;
	}
	return px;
}

TEST(webp, decodes_as_is)
{
	std::vector<uint8_t> src = test_picture(21, 9);
	cg_ptr img = cg_decode(cgenc_webp(src.data(), 21, 9));
	ASSERT_NE(img, nullptr);
	EXPECT_EQ(img->type, VNCG_WEBP);
	EXPECT_EQ(img->metrics.w, 21);
	EXPECT_EQ(img->metrics.h, 9);
	EXPECT_EQ(img->metrics.bpp, 24);
	EXPECT_TRUE(img->metrics.has_alpha);
	// The pitch counts colour bytes only, 21 * 3 = 63, although the image has alpha.
	EXPECT_EQ(img->metrics.pixel_pitch, 63);
	EXPECT_EQ(cg_rgba(img.get()), src);
}

// The comparison looks at red, green and blue alone, so magenta is replaced whatever its alpha. A
// replaced pixel takes all four channels from the base, alpha 4 included; (255, 1, 255) misses by
// one and stays.
TEST(webp, overlay_takes_magenta_from_the_base)
{
	test_archive ar;
	const int w = 4, h = 1;
	ar.entries.push_back(cgenc_webp(solid(w, h, 1, 2, 3, 4).data(), w, h)); // base CG 1
	std::vector<uint8_t> over = {
		255, 0, 255, 255,   // magenta: replaced
		255, 0, 255, 0,     // magenta with alpha 0: replaced as well
		255, 1, 255, 255,   // not magenta
		9, 9, 9, 9,
	};
	cg_ptr img = cg_decode(cgenc_webp_overlay(over.data(), w, h, 1));
	ASSERT_NE(img, nullptr);
	std::vector<uint8_t> expect = { 1, 2, 3, 4, 1, 2, 3, 4, 255, 1, 255, 255, 9, 9, 9, 9 };
	EXPECT_EQ(cg_rgba(img.get()), expect);

	// Another marker draws a warning, and the base number is used anyway.
	std::string w_text = warnings_of([&] { img = cg_decode(cgenc_webp_overlay(over.data(), w, h, 1, 7)); });
	EXPECT_NE(w_text.find("WEBP: expected 0x4 preceding base CG number, got 7"), std::string::npos) << w_text;
	ASSERT_NE(img, nullptr);
	EXPECT_EQ(cg_rgba(img.get()), expect);
}

TEST(webp, overlay_without_a_base_is_kept)
{
	std::vector<uint8_t> over = solid(2, 2, 255, 0, 255, 255);
	struct {
		const char *what;
		bool registered;
		uint32_t base;
		const char *warning;
	} cases[] = {
		{ "nothing registered", false, 1, "no CG archive to take base CG 1 from" },
		{ "base 0", true, 0, "invalid base CG number 0" },
		{ "no such entry", true, 5, "Failed to load CG 4" },
		{ "entry is no image", true, 2, "Unknown CG type" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Created anew for each case, so its destructor empties the slot before the next one. Base
		// 5 asks for index 4 of two entries and gets null; base 2 finds the junk bytes, which
		// match no format.
		std::unique_ptr<test_archive> ar;
		if (c.registered) {
			ar = std::make_unique<test_archive>();
			ar->entries.push_back(cgenc_webp(over.data(), 2, 2));
			ar->entries.push_back({ 'j', 'u', 'n', 'k' });
		}
		cg_ptr img;
		std::string w = warnings_of([&] { img = cg_decode(cgenc_webp_overlay(over.data(), 2, 2, c.base)); });
		EXPECT_NE(w.find(c.warning), std::string::npos) << w;
		EXPECT_NE(w.find("overlay kept as is"), std::string::npos) << w;
		ASSERT_NE(img, nullptr);
		EXPECT_EQ(cg_rgba(img.get()), over);
	}
}

// An overlay whose base is itself (or a loop of overlays) stops after a few levels.
TEST(webp, overlay_loops_end)
{
	test_archive ar;
	// Every pixel is magenta, so each level would take the whole picture from its base. When the
	// nesting limit stops the descent, the innermost overlay is kept, and the result equals the
	// overlay itself.
	std::vector<uint8_t> over = solid(3, 3, 255, 0, 255, 255);
	ar.entries.push_back(cgenc_webp_overlay(over.data(), 3, 3, 1));
	cg_ptr img;
	std::string w = warnings_of([&] { img = cg_decode(ar.entries[0]); });
	EXPECT_NE(w.find("nested too deeply"), std::string::npos) << w;
	ASSERT_NE(img, nullptr);
	EXPECT_EQ(cg_rgba(img.get()), over);
}

TEST(webp, base_of_another_size_is_fatal)
{
	test_archive ar;
	// The heights agree, so the width alone must be enough to refuse the base. The message gives
	// the base's size first.
	ar.entries.push_back(cgenc_webp(solid(3, 2, 0, 0, 0, 255).data(), 3, 2));
	std::vector<uint8_t> over = solid(2, 2, 255, 0, 255, 255);
	std::vector<uint8_t> f = cgenc_webp_overlay(over.data(), 2, 2, 1);
	EXPECT_FATAL(cg_decode(f), "webp base CG dimensions don't match: (3,2) / (2,2)");
}

TEST(webp, broken_files_give_no_image)
{
	std::vector<uint8_t> src = test_picture(5, 5);
	std::vector<uint8_t> good = cgenc_webp(src.data(), 5, 5);
	// A RIFF header with size 4 covers just the WEBP tag and holds no picture. The second file is
	// a good one cut in half, and the third has an OVER chunk naming base 1 but no image to lay
	// over it.
	std::vector<uint8_t> header_only = { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P' };
	std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
	std::vector<uint8_t> over_only = header_only;
	over_only.insert(over_only.end(), { 'O', 'V', 'E', 'R', 4, 0, 0, 0, 1, 0, 0, 0 });
	for (const auto &f : { header_only, cut, over_only }) {
		cg_ptr img;
		std::string w = warnings_of([&] { img = cg_decode(f); });
		EXPECT_EQ(img, nullptr);
		EXPECT_NE(w.find("WEBP: "), std::string::npos) << w;
	}
}
