// Conversions that name every character that does not fit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "convert_report.h"

// Each text with the encodings it goes between, and what the report says
// (empty: the text converts, to `converted`).
TEST(convert_report, names_every_failing_character)
{
	struct row {
		const char *from;
		const char *to;
		std::string text;
		std::string described;
		std::string converted;
	};
	const row rows[] = {
		{"UTF-8", "CP932", "caf\xC3\xA9", "U+00E9 '\xC3\xA9' cannot be written in CP932", ""},
		{"UTF-8", "CP932", "\xC3\xA7" "a \xC3\xA7" "a \xC3\xBC", "U+00E7 '\xC3\xA7', U+00FC '\xC3\xBC' cannot be written in CP932", ""},
		{"UTF-8", "CP932", "ok \xFF and \xC3\xA9 and \xC3", "U+00E9 '\xC3\xA9' cannot be written in CP932; bytes 0xFF, 0xC3 are not valid UTF-8", ""},
		{"UTF-8", "CP932", "\xED\xA0\x80", "bytes 0xED, 0xA0, 0x80 are not valid UTF-8", ""},
		{"UTF-8", "CP932", "\xF0\x9F\x98\x80", "U+1F600 '\xF0\x9F\x98\x80' cannot be written in CP932", ""},
		// A control character is named by its number alone.
		{"UTF-8", "ASCII", "\xC2\x85", "U+0085 cannot be written in ASCII", ""},
		// The source read through UTF-32 when it is not UTF-8.
		{"ISO-8859-1", "CP932", "na\xEFve", "U+00EF '\xC3\xAF' cannot be written in CP932", ""},
		{"CP932", "UTF-8", "a\x82", "byte 0x82 is not valid CP932", ""},
		{"UTF-8", "CP932", "\xE8\xA1\xA8", "", "\x95\x5C"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		libiconv_t cd = tessel_iconv_open(r.to, r.from);
		std::vector<convert_failure> failures;
		size_t len = 0;
		char *out = convert_text_report(cd, r.from, r.text.data(), r.text.size(), &len, &failures);
		if (r.described.empty()) {
			ASSERT_NE(out, nullptr);
			EXPECT_EQ(std::string(out, len), r.converted);
			EXPECT_TRUE(failures.empty());
		} else {
			EXPECT_EQ(out, nullptr);
			EXPECT_EQ(convert_failures_describe(failures, r.from, r.to), r.described);
		}
		free(out);
		iconv_close(cd);
	}
}

TEST(convert_report, byte_order_mark)
{
	EXPECT_EQ(utf8_bom_length("\xEF\xBB\xBFx", 4), 3u);
	EXPECT_EQ(utf8_bom_length("\xEF\xBB\xBF", 3), 3u);
	EXPECT_EQ(utf8_bom_length("\xEF\xBB", 2), 0u);
	EXPECT_EQ(utf8_bom_length("x\xEF\xBB\xBF", 4), 0u);
}

TEST(convert_report, quoted_excerpt)
{
	EXPECT_EQ(quoted_excerpt("caf\xC3\xA9", 5), "\"caf\xC3\xA9\"");
	EXPECT_EQ(quoted_excerpt("a\xFF\tb", 4), "\"a??b\"");
	// Cut at a character boundary.
	EXPECT_EQ(quoted_excerpt("ab\xC3\xA9z", 5, 3), "\"ab...\"");
	EXPECT_EQ(quoted_excerpt("abcd", 4, 4), "\"abcd\"");
}
