// Format detection, the dispatch of cg_load_data, the image size limit, and decoding on several threads.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include "cg_test_util.h"
#include "support/cg/cg_encoders.h"

// The bytes of a literal, NULs included.
#define B(lit) std::string(lit, sizeof(lit) - 1)

// Feeds the decoding entry points byte strings and files built in memory, then checks what type,
// size, pixels or warning comes back. The small tests are tables of cases run in a loop, with
// stderr captured around the call wherever a warning is part of the result. The two larger ones
// build files with the test encoders and decode them through cg_decode: one compares pixels across
// threads, the other compares the size told beforehand with the size really made. Each test builds
// its own input, so they can run in any order.
TEST(cg, check_format_by_magic)
{
	struct {
		std::string bytes;
		// Near misses mark where each check ends: three bytes are enough for QNT and the fourth
		// may be anything, while AJP needs its NUL. RIFF alone is not enough either, since WAVE
		// and a WEBP tag cut after three letters both stay unknown.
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
	// Sides are 64-bit so that products beyond 32 bits still compare correctly: 13377 x 13378 is
	// 178957506 and must exceed the limit, and 0x7fffffff squared still fits in int64_t.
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

// Decoders and writers keep no shared state: images decode and encode the
// same on several threads at once (a ThreadSanitizer build checks the rest).
TEST(cg, decoders_run_in_parallel)
{
	const int w = 40, h = 30;
	std::vector<uint8_t> src = test_picture(w, h);
	const std::vector<std::vector<uint8_t>> files = {
		cgenc_qnt(src.data(), w, h), cgenc_dcf(src.data(), w, h), cgenc_webp(src.data(), w, h),
		cgenc_ajp(src.data(), w, h, CGENC_AJP_MASK_PMS), cgenc_ajp(src.data(), w, h, CGENC_AJP_MASK_ZLIB),
	};
	// The reference is a decode on this one thread, not src, because the JPEG inside an AJP does
	// not give back the exact source. It is filled before the threads start and only read
	// afterwards, so it needs no lock.
	std::vector<std::vector<uint8_t>> expect;
	for (const auto &f : files)
		expect.push_back(cg_rgba(cg_decode(f).get()));
	std::vector<std::thread> threads;
	std::atomic<int> mismatches = 0;
	for (int t = 0; t < 8; t++) {
		threads.emplace_back([&, t] {
			for (int round = 0; round < 20; round++) {
				// Threads start on different files and step through them all, so different formats
				// overlap in time: thread 3 in round 4 takes file (3 + 4) % 5 = 2.
				size_t i = (t + round) % files.size();
				cg_ptr img = cg_decode(files[i]);
				size_t len = 0;
				uint8_t *png = img ? cg_encode_png(img.get(), &len) : nullptr;
				uint8_t *webp = img ? cg_encode_webp(img.get(), &len) : nullptr;
				// The null tests come first because cg_rgba reads through the pointer. A failed
				// decode counts as a mismatch instead of crashing the thread.
				if (!img || !png || !webp || cg_rgba(img.get()) != expect[i])
					mismatches++;
				free(png);
				free(webp);
			}
		});
	}
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(mismatches, 0);
}

// The size told from the headers is the size of the pixels decoding makes,
// 0 exactly where decoding makes none; an AJP whose header disagrees with
// its JPEG stream is told by the stream, as it is decoded.
TEST(cg, decoded_size_is_what_decoding_makes)
{
	std::vector<uint8_t> px = test_picture(37, 21);
	std::vector<uint8_t> small = test_picture(5, 3);
	cgenc_qnt_options v0;
	v0.version = 0;
	v0.alpha = false;
	std::vector<uint8_t> qnt = cgenc_qnt(px.data(), 37, 21);
	std::vector<uint8_t> cut(qnt.begin(), qnt.begin() + 20);
	std::vector<uint8_t> out_of_bounds = qnt;
	// One byte short is enough: the header still promises both streams in full, so the last one
	// ends past the data.
	out_of_bounds.resize(qnt.size() - 1);
	std::vector<uint8_t> zero_width = qnt;
	memset(zero_width.data() + 20, 0, 4);
	std::vector<uint8_t> jpeg = cgenc_jpeg(small.data(), 5, 3);
	std::vector<uint8_t> mask = cgenc_ajp_mask_stream(small.data(), 5, 3, CGENC_AJP_MASK_PMS);
	std::vector<uint8_t> not_jpeg(40, 0x55);
	struct {
		const char *name;
		std::vector<uint8_t> bytes;
		size_t pixels;
	} cases[] = {
		{ "qnt", qnt, 37 * 21 },
		{ "qnt v0 without alpha", cgenc_qnt(px.data(), 37, 21, v0), 37 * 21 },
		{ "qnt header cut", cut, 0 },
		{ "qnt planes past the end", out_of_bounds, 0 },
		{ "qnt of width 0", zero_width, 0 },
		{ "ajp", cgenc_ajp(px.data(), 37, 21), 37 * 21 },
		{ "ajp header larger than its jpeg", cgenc_ajp_wrap(jpeg, mask, 4000, 3000), 5 * 3 },
		{ "ajp header smaller than its jpeg", cgenc_ajp_wrap(jpeg, mask, 1, 1), 5 * 3 },
		{ "ajp without a jpeg", cgenc_ajp_wrap(not_jpeg, mask, 5, 3), 0 },
		{ "dcf", cgenc_dcf(px.data(), 37, 21), 37 * 21 },
		{ "webp", cgenc_webp(px.data(), 37, 21), 37 * 21 },
		{ "webp overlay without a base archive", cgenc_webp_overlay(px.data(), 37, 21, 1), 37 * 21 },
		{ "unknown", { 'x', 'y', 'z' }, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		size_t told = cg_decoded_size(c.bytes.data(), c.bytes.size());
		stderr_capture quiet;
		cg_ptr img = cg_decode(c.bytes);
		// Both sizes are in bytes at four per pixel, so 37 x 21 gives 777 pixels and 3108 bytes.
		// No image counts as 0.
		size_t made = img ? static_cast<size_t>(img->metrics.w) * img->metrics.h * 4 : 0;
		EXPECT_EQ(made, c.pixels * 4);
		EXPECT_EQ(told, made);
	}
}
