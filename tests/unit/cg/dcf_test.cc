// DCF decoding: the embedded QNT is found through the chunk chain, or there is no image.
#include <gtest/gtest.h>

#include "cg_test_util.h"
#include "support/cg/cg_encoders.h"

// The image reports the type of the embedded QNT, not of its container, and the pixels must match
// the source exactly.
TEST(dcf, round_trip)
{
	std::vector<uint8_t> src = test_picture(13, 6);
	cg_ptr img = cg_decode(cgenc_dcf(src.data(), 13, 6));
	ASSERT_NE(img, nullptr);
	EXPECT_EQ(img->type, VNCG_QNT);
	EXPECT_EQ(cg_rgba(img.get()), src);
}

static void push32(std::vector<uint8_t> &f, uint32_t v)
{
	// Grows the file first because put_le32 only overwrites bytes that already exist.
	f.resize(f.size() + 4);
	put_le32(f, f.size() - 4, v);
}

// "dcf " chunk of `first` bytes, a second chunk of 2 bytes, then a third
// chunk holding `payload`.
static std::vector<uint8_t> dcf_file(uint32_t first, const char *tag2, const char *tag3,
	const std::vector<uint8_t> &payload)
{
	std::vector<uint8_t> f = { 'd', 'c', 'f', ' ' };
	push32(f, first);
	f.resize(f.size() + first, 0x11);
	// Tags must have at least four characters; exactly four are copied, without the terminator.
	f.insert(f.end(), tag2, tag2 + 4);
	push32(f, 2);
	f.insert(f.end(), { 0xAB, 0xCD });
	f.insert(f.end(), tag3, tag3 + 4);
	push32(f, payload.size());
	f.insert(f.end(), payload.begin(), payload.end());
	return f;
}

TEST(dcf, chunk_chain)
{
	std::vector<uint8_t> src = test_picture(3, 2);
	std::vector<uint8_t> qnt = cgenc_qnt(src.data(), 3, 2);
	// Starts with the PMS magic, so the chunk chain is valid but its payload is not a QNT.
	std::vector<uint8_t> pms = { 'P', 'M', 1, 0, 48, 0, 8, 0, 0, 0, 0, 0 };
	std::vector<uint8_t> huge1 = dcf_file(0, "dfdl", "dcgd", qnt);
	// Overwrites the first chunk's size. In 32 bits, 8 + 0xFFFFFFFF would wrap to 7, back inside
	// the file.
	put_le32(huge1, 4, 0xFFFFFFFF);
	std::vector<uint8_t> huge2 = dcf_file(0, "dfdl", "dcgd", qnt);
	// With an empty first chunk the second tag is at 8 and its size at 12. Its body starts at 16,
	// and 16 + 0xFFFFFFF0 is exactly 2^32, which would wrap to 0.
	put_le32(huge2, 12, 0xFFFFFFF0);
	struct {
		const char *what;
		std::vector<uint8_t> file;
		// Offset of the payload: 8 bytes of first header plus its body, 10 for the whole second
		// chunk, 8 for the third header. That makes 26 with an empty first chunk and 31 with one
		// of 5 bytes.
		int64_t qnt_at; // -1: no image
	} cases[] = {
		{ "empty first chunk", dcf_file(0, "dfdl", "dcgd", qnt), 8 + 10 + 8 },
		{ "first chunk of 5 bytes", dcf_file(5, "dfdl", "dcgd", qnt), 13 + 10 + 8 },
		{ "wrong second tag", dcf_file(0, "dfdx", "dcgd", qnt), -1 },
		{ "wrong third tag", dcf_file(0, "dfdl", "dcgx", qnt), -1 },
		{ "PMS inside", dcf_file(0, "dfdl", "dcgd", pms), -1 },
		{ "first chunk past the end", huge1, -1 },
		{ "second chunk past the end", huge2, -1 },
		{ "cut before the QNT magic", dcf_file(0, "dfdl", "dcgd", { 'Q', 'N' }), -1 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Checks the offset directly as well as through the decoder, so a failure shows whether
		// the chain walk or the QNT decoding is at fault.
		EXPECT_EQ(dcf_get_qnt(c.file.data(), c.file.size()), c.qnt_at);
		cg_ptr img;
		std::string w = warnings_of([&] { img = cg_decode(c.file); });
		if (c.qnt_at < 0) {
			EXPECT_EQ(img, nullptr);
			EXPECT_NE(w.find("DCF holds no QNT image"), std::string::npos) << w;
		} else {
			ASSERT_NE(img, nullptr);
			EXPECT_EQ(cg_rgba(img.get()), src);
		}
	}
}
