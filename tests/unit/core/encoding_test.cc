// The built-in CP932 <-> UTF-8 converter and its generated table, checked
// against the system's iconv.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iconv.h>
#include <map>
#include <string>

#include "tessel/encoding.h"

#include "s2u.inc"

namespace {

constexpr uint16_t MIDDLE_DOT = 0x30FB;

std::string utf8(uint32_t cp)
{
	std::string s;
	if (cp < 0x80) {
		s += static_cast<char>(cp);
	} else if (cp < 0x800) {
		s += static_cast<char>(0xC0 | cp >> 6);
		s += static_cast<char>(0x80 | (cp & 0x3F));
	} else {
		s += static_cast<char>(0xE0 | cp >> 12);
		s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
		s += static_cast<char>(0x80 | (cp & 0x3F));
	}
	return s;
}

std::string from_sjis(const std::string &in)
{
	char *out = sjis2utf(in.c_str(), in.size());
	std::string s = out;
	free(out);
	return s;
}

std::string to_sjis(const std::string &in)
{
	char *out = utf2sjis(in.c_str(), in.size());
	std::string s = out;
	free(out);
	return s;
}

bool is_single_byte(unsigned lead)
{
	return lead < 0x80 || (lead >= 0xA0 && lead <= 0xDF);
}

// What iconv makes of one double-byte code: its code point, or 0 when
// CP932 has no single character for it.
uint32_t iconv_code_point(iconv_t cd, unsigned lead, unsigned trail)
{
	char in[2] = { static_cast<char>(lead), static_cast<char>(trail) };
	char out[16];
	char *ip = in, *op = out;
	size_t il = 2, ol = sizeof out;
	iconv(cd, nullptr, nullptr, nullptr, nullptr);
	if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
		return 0;
	std::u32string cps;
	// Decode the UTF-8 that iconv wrote.
	const uint8_t *p = reinterpret_cast<const uint8_t *>(out), *end = reinterpret_cast<const uint8_t *>(op);
	while (p < end) {
		uint32_t cp;
		if (*p < 0x80) {
			cp = *p++;
		} else if (*p < 0xE0) {
			cp = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
			p += 2;
		} else if (*p < 0xF0) {
			cp = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
			p += 3;
		} else {
			cp = 0x110000;
			p += 4;
		}
		cps.push_back(cp);
	}
	return cps.size() == 1 ? cps[0] : 0;
}

// The expected sjis2utf code point of every double-byte code whose trail
// byte is valid: CP932's mapping, with the user-defined area and every
// unmapped code as U+30FB.
std::map<uint16_t, uint32_t> expected_codes()
{
	iconv_t cd = iconv_open("UTF-8", "CP932");
	EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
	std::map<uint16_t, uint32_t> codes;
	for (unsigned lead = 0x80; lead <= 0xFF; lead++) {
		if (is_single_byte(lead))
			continue;
		for (unsigned trail = 0x40; trail <= 0xFC; trail++) {
			if (trail == 0x7F)
				continue;
			uint32_t cp = 0;
			if (lead != 0x80 && !(lead >= 0xF0 && lead <= 0xF9))
				cp = iconv_code_point(cd, lead, trail);
			codes[static_cast<uint16_t>(lead << 8 | trail)] = cp ? cp : MIDDLE_DOT;
		}
	}
	iconv_close(cd);
	return codes;
}

} // namespace

TEST(encoding, table_rows_outside_the_double_byte_area_are_middle_dots)
{
	for (unsigned lead : { 0x80u, 0xA0u, 0xB5u, 0xDFu }) {
		for (unsigned trail = 0x40; trail <= 0xFF; trail++)
			ASSERT_EQ(s2u[lead - 0x80][trail - 0x40], MIDDLE_DOT) << std::hex << lead << " " << trail;
	}
	for (unsigned lead = 0xA0; lead <= 0xDF; lead++) {
		for (unsigned trail = 0x40; trail <= 0xFF; trail++)
			ASSERT_EQ(s2u[lead - 0x80][trail - 0x40], MIDDLE_DOT) << std::hex << lead << " " << trail;
	}
}

TEST(encoding, sjis2utf_agrees_with_iconv_for_every_double_byte_code)
{
	int mapped = 0;
	for (const auto &[code, cp] : expected_codes()) {
		std::string in = { static_cast<char>(code >> 8), static_cast<char>(code & 0xFF) };
		ASSERT_EQ(from_sjis(in), utf8(cp)) << "code 0x" << std::hex << code;
		mapped += cp != MIDDLE_DOT;
	}
	// CP932 maps 7724 double-byte codes outside the user-defined area; one
	// of them is U+30FB itself.
	EXPECT_EQ(mapped, 7723);
}

TEST(encoding, utf2sjis_writes_the_lowest_code_of_each_character)
{
	std::map<uint32_t, uint16_t> lowest;
	// The search starts at lead byte 0x81; codes come in increasing order.
	for (const auto &[code, cp] : expected_codes()) {
		if (code >= 0x8100)
			lowest.emplace(cp, code);
	}
	ASSERT_EQ(lowest[MIDDLE_DOT], 0x8145);
	for (const auto &[cp, code] : lowest) {
		std::string want = { static_cast<char>(code >> 8), static_cast<char>(code & 0xFF) };
		ASSERT_EQ(to_sjis(utf8(cp)), want) << "U+" << std::hex << cp;
	}
}

TEST(encoding, sjis2utf_edge_cases)
{
	struct case_ {
		std::string in, out;
	} cases[] = {
		{ "plain ASCII", "plain ASCII" },
		{ "\x82\xA0", utf8(0x3042) },
		{ "\xB1", utf8(0xFF71) },
		{ "\xA1\xDF", utf8(0xFF61) + utf8(0xFF9F) },
		{ "\xA0", utf8(0xFF60) },
		// An invalid trail byte: only the lead byte is consumed.
		{ "\x82\x7F", "?\x7F" },
		{ "\x82\x30", "?0" },
		{ "\x82\xFD", "??" },
		{ "\x82\n\x82\xA0", "?\n" + utf8(0x3042) },
		// A lead byte at the very end.
		{ "ab\x82", "ab?" },
		// The user-defined area and an unmapped code.
		{ "\xF0\x40", utf8(0x30FB) },
		{ "\xF9\xFC", utf8(0x30FB) },
		{ "\x85\x40", utf8(0x30FB) },
		{ "\x80\x40", utf8(0x30FB) },
		{ "", "" },
	};
	for (const case_ &c : cases)
		EXPECT_EQ(from_sjis(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(encoding, utf2sjis_edge_cases)
{
	struct case_ {
		std::string in, out;
	} cases[] = {
		{ "plain ASCII", "plain ASCII" },
		{ utf8(0x30FB), "\x81\x45" },
		{ utf8(0x2252), "\x81\xE0" },
		{ utf8(0x3042) + "a", "\x82\xA0" "a" },
		{ utf8(0xFF61) + utf8(0xFF9F), "\xA1\xDF" },
		{ utf8(0xFF60), "?" },
		{ utf8(0xE000), "?" },
		{ utf8(0x00E9), "?" },
		// A four-byte character and its continuation bytes become one "?".
		{ "\xF0\x9F\x98\x80!", "?!" },
		{ "\xF0\x9F\x98\x80\x80\x80x", "?x" },
		// Sequences cut short by the end of the text.
		{ "a\xE3\x81", "a?" },
		{ "a\xE3", "a?" },
		{ "a\xC3", "a?" },
		{ "", "" },
	};
	for (const case_ &c : cases)
		EXPECT_EQ(to_sjis(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(encoding, a_short_length_still_converts_to_the_nul_safely)
{
	// The length only sizes the output; the conversion runs to the NUL.
	std::string kana(40, '\xB1');
	char *out = sjis2utf(kana.c_str(), 1);
	EXPECT_EQ(std::string(out).size(), 120u);
	free(out);
	std::string wide;
	for (int i = 0; i < 40; i++)
		wide += utf8(0x3042);
	out = utf2sjis(wide.c_str(), 2);
	EXPECT_EQ(std::string(out).size(), 80u);
	free(out);
}
