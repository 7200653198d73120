// Text conversion through iconv descriptors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "convert.h"
#include "support/fatal.h"

// Runs text through libiconv descriptors and compares the result byte for byte. Each descriptor is
// opened with the target encoding first and the source second, serves one or more conversions, and
// is closed at the end of its test. The converters return a heap buffer that the caller frees. Bad
// text and unknown names end in a fatal error, while the probe at the end takes only names and
// answers yes or no.
TEST(convert, output_grows_as_often_as_needed)
{
	libiconv_t cd = tessel_iconv_open("UTF-8", "CP932");
	// Half-width katakana: one byte each in CP932, three in UTF-8.
	for (size_t n : { 1u, 2u, 7u, 1000u }) {
		// At n = 1000 the result is 3000 bytes, so an output buffer sized from the input has to
		// grow.
		std::string in(n, '\xB1');
		char *out = convert_text(cd, in.c_str());
		std::string want;
		for (size_t i = 0; i < n; i++)
			want += "\xEF\xBD\xB1";
		EXPECT_EQ(out, want);
		free(out);
	}
	char *out = convert_text(cd, "");
	EXPECT_STREQ(out, "");
	free(out);
	size_t len = 0;
	// The second byte is a NUL, so the length is passed in and read back: 4 bytes in, 5 out (1 + 1
	// + 3).
	out = convert_text_n(cd, "a\0\x82\xA0", 4, &len);
	EXPECT_EQ(std::string(out, len), std::string("a\0\xE3\x81\x82", 5));
	free(out);
	iconv_close(cd);
}

TEST(convert, output_may_also_shrink)
{
	libiconv_t cd = tessel_iconv_open("CP932", "UTF-8");
	// Here 9 bytes become 7: each kana goes from three bytes to two.
	char *out = convert_text(cd, "\xE3\x81\x82\xE3\x81\x84 ok");
	EXPECT_STREQ(out, "\x82\xA0\x82\xA2 ok");
	free(out);
	iconv_close(cd);
}

TEST(convert, invalid_input_is_fatal)
{
	libiconv_t cd = tessel_iconv_open("UTF-8", "CP932");
	// A lead byte without its trail byte, and a code CP932 does not map.
	EXPECT_FATAL(convert_text(cd, "abc\x82"), "iconv: ");
	// Null buffers put the descriptor back in its initial state, so the failed conversion above
	// cannot affect the next one.
	iconv(cd, nullptr, nullptr, nullptr, nullptr);
	EXPECT_FATAL(convert_text(cd, "\x85\x40"), "iconv: Invalid or incomplete multibyte or wide character");
	iconv_close(cd);
}

TEST(convert, unknown_encodings_are_fatal)
{
	EXPECT_FATAL(tessel_iconv_open("NO-SUCH-ENCODING", "CP932"), "iconv_open: Invalid argument");
	EXPECT_FATAL(tessel_iconv_open("UTF-8", "NO-SUCH-ENCODING"), "iconv_open: ");
}

// Each row names what makes the conversion leave ASCII alone or not; the
// false rows each fail one part of the probe only.
TEST(convert, ascii_transparency_probe)
{
	struct row {
		const char *to, *from;
		bool transparent;
		const char *why;
	};
	static const row rows[] = {
		{ "UTF-8", "CP932", true, "the programs' defaults" },
		{ "CP932", "UTF-8", true, "the programs' defaults" },
		{ "UTF-8", "UTF-8", true, "the same encoding" },
		{ "EUC-JP", "UTF-8", true, "another stateless ASCII superset" },
		{ "utf-8", "gb18030", true, "names in any case" },
		{ "UTF-16LE", "CP932", false, "two bytes a character" },
		{ "UTF-16", "UTF-8", false, "a byte-order mark" },
		{ "UTF-8", "UTF-16LE", false, "ASCII bytes pair up" },
		{ "IBM037", "UTF-8", false, "EBCDIC" },
		{ "UTF-8", "SHIFT_JIS", false, "0x5C and 0x7E are yen and overline, every other byte the same" },
		{ "VISCII", "UTF-8", false, "control bytes are letters, printable ASCII the same" },
		{ "UTF-8", "VISCII", false, "control bytes are letters, printable ASCII the same" },
		{ "UTF-7", "UTF-8", false, "'+' starts a shift" },
		{ "ISO-2022-JP", "UTF-8", false, "ASCII the same, but a kanji leaves a shift" },
		{ "UTF-8", "ISO-2022-JP", false, "ASCII the same, but an escape shifts what follows" },
		{ "EUC-JISX0213", "UTF-8", false, "ASCII the same, but a kana is held for a combining mark" },
		{ "UTF-8", "CP1258", false, "a letter is held for a combining mark" },
		{ "NO-SUCH-ENCODING", "UTF-8", false, "unknown" },
		{ "UTF-8", "NO-SUCH-ENCODING", false, "unknown" },
	};
	// Unlike tessel_iconv_open, the probe must return false for an unknown name and not end the
	// program.
	for (const row &r : rows)
		EXPECT_EQ(tessel_iconv_ascii_transparent(r.to, r.from), r.transparent)
			<< r.from << " into " << r.to << ": " << r.why;
}
