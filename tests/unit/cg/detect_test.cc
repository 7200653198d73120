// Format detection, the dispatch of cg_load_data and the image size limit.
#include <gtest/gtest.h>

#include "cg_test_util.h"

// The bytes of a literal, NULs included.
#define B(lit) std::string(lit, sizeof(lit) - 1)

TEST(cg, check_format_by_magic)
{
	struct {
		std::string bytes;
		cg_type type;
	} cases[] = {
		{ B("QNT\0rest"), VNCG_QNT },
		{ "QNTx", VNCG_QNT },
		{ "QNT", VNCG_QNT },
		{ "QN", VNCG_UNKNOWN },
		{ B("AJP\0"), VNCG_AJP },
		{ "AJP1", VNCG_UNKNOWN },
		{ B("RIFF\x10\0\0\0WEBPVP8L"), VNCG_WEBP },
		{ B("RIFF\x10\0\0\0WAVEfmt "), VNCG_UNKNOWN },
		{ B("RIFF\x10\0\0\0WEB"), VNCG_UNKNOWN },
		{ B("dcf \0\0\0\0"), VNCG_DCF },
		{ "\x89PNG\r\n\x1a\n", VNCG_UNKNOWN },
		{ B("PM\1\0\x30\0\x08\0"), VNCG_UNKNOWN },
		{ "", VNCG_UNKNOWN },
	};
	for (const auto &c : cases) {
		const auto *p = reinterpret_cast<const uint8_t *>(c.bytes.data());
		EXPECT_EQ(cg_check_format(p, c.bytes.size()), c.type) << c.bytes;
	}
}

TEST(cg, unknown_data_loads_nothing)
{
	std::vector<uint8_t> png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
	cg_ptr img;
	std::string w = warnings_of([&] { img = cg_decode(png); });
	EXPECT_EQ(img, nullptr);
	EXPECT_NE(w.find("Unknown CG type"), std::string::npos) << w;
}

TEST(cg, size_limit)
{
	struct {
		int64_t w, h;
		bool ok;
		const char *warning;
	} cases[] = {
		{ 1, 1, true, "" },
		{ CG_MAX_PIXELS, 1, true, "" },
		{ 1, CG_MAX_PIXELS, true, "" },
		{ CG_MAX_PIXELS + 1, 1, false, "too large" },
		{ 13377, 13378, false, "too large" },
		{ 0x7fffffff, 0x7fffffff, false, "too large" },
		{ 0, 5, false, "no pixels" },
		{ 5, 0, false, "no pixels" },
		{ -3, 5, false, "no pixels" },
	};
	for (const auto &c : cases) {
		bool ok = true;
		std::string w = warnings_of([&] { ok = cg_check_size("QNT", c.w, c.h); });
		EXPECT_EQ(ok, c.ok) << c.w << "x" << c.h;
		EXPECT_NE(w.find(c.warning), std::string::npos) << w;
		if (!c.ok) {
			EXPECT_NE(w.find("QNT image"), std::string::npos) << w;
		}
	}
}
