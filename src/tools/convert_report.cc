// Conversions of user text that name every character that does not fit.
#include "convert_report.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "tessel/system.h"

namespace {

// Finds out which characters of a text a conversion cannot carry over, and words them for a
// message. convert_text_report first converts the whole text; when that fails it walks the text
// again, stops at each failure, reads the character there through utf8_decode or decode_with, and
// steps past it. The list it fills suits convert_failures_describe, which drops repeats and builds
// the sentence. utf8_sanitized and quoted_excerpt stand apart: they turn arbitrary bytes into
// UTF-8 text, using the same decoder.
bool is_utf8_name(const char *name)
{
	return !strcasecmp(name, "UTF-8") || !strcasecmp(name, "UTF8");
}

// The UTF-8 character at p: its code point and length, or 0 when the
// bytes are not one (overlong forms, surrogates and values past U+10FFFF
// included).
size_t utf8_decode(const unsigned char *p, size_t left, uint32_t *cp)
{
	// Read before `left` is looked at, so the caller must have at least one byte.
	unsigned char c = p[0];
	size_t n;
	uint32_t v, min;
	if (c < 0x80) {
		*cp = c;
		return 1;
	} else if (c >= 0xC2 && c <= 0xDF) {
		n = 2; v = c & 0x1F; min = 0x80;
	} else if (c >= 0xE0 && c <= 0xEF) {
		n = 3; v = c & 0x0F; min = 0x800;
	} else if (c >= 0xF0 && c <= 0xF4) {
		n = 4; v = c & 0x07; min = 0x10000;
	} else {
		return 0;
	}
	if (left < n)
		return 0;
	// Each further byte adds six bits: E3 81 82 starts as 3, becomes 0xC1, then 0x3042.
	for (size_t k = 1; k < n; k++) {
		if ((p[k] & 0xC0) != 0x80)
			return 0;
		v = v << 6 | (p[k] & 0x3F);
	}
	// The lead byte alone does not rule these out: E0 80 80 gives 0, below its minimum of 0x800,
	// and F4 90 80 80 gives 0x110000.
	if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
		return 0;
	*cp = v;
	return n;
}

// The character at p in the encoding `from`, read through UTF-32: its
// code point and length in bytes, or 0 when no one to four bytes there
// make a character.
size_t decode_with(const char *from, const char *p, size_t left, uint32_t *cp)
{
	libiconv_t cd = iconv_open("UTF-32LE", from);
	if (cd == reinterpret_cast<libiconv_t>(-1))
		return 0;
	size_t found = 0;
	// The shortest prefix that makes exactly one character wins, so a one-byte character is not
	// read together with its neighbour.
	for (size_t n = 1; n <= 4 && n <= left && !found; n++) {
		unsigned char out[8];
		char *in_p = const_cast<char *>(p);
		char *out_p = reinterpret_cast<char *>(out);
		size_t in_left = n, out_left = sizeof out;
		// A failed try may leave a shift state or part of a character behind, so each length
		// starts afresh.
		iconv(cd, nullptr, nullptr, nullptr, nullptr);
		if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) || in_left)
			continue;
		// UTF-32LE writes no byte-order mark, so one character is exactly four bytes; a prefix
		// that gives none or two is refused.
		if (sizeof out - out_left != 4)
			continue;
		*cp = static_cast<uint32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
		found = n;
	}
	iconv_close(cd);
	return found;
}

// Picks the shortest form that holds cp and fills it from the top bits down: U+3042 becomes E3 81
// 82. The value is not checked, so it must be a real code point.
void append_utf8(std::string &out, uint32_t cp)
{
	if (cp < 0x80) {
		out += static_cast<char>(cp);
	} else if (cp < 0x800) {
		out += static_cast<char>(0xC0 | cp >> 6);
		out += static_cast<char>(0x80 | (cp & 0x3F));
	} else if (cp < 0x10000) {
		out += static_cast<char>(0xE0 | cp >> 12);
		out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
		out += static_cast<char>(0x80 | (cp & 0x3F));
	} else {
		out += static_cast<char>(0xF0 | cp >> 18);
		out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
		out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
		out += static_cast<char>(0x80 | (cp & 0x3F));
	}
}

} // namespace

char *convert_text_report(libiconv_t cd, const char *from, const char *text, size_t len,
		size_t *out_len, std::vector<convert_failure> *failures)
{
	failures->clear();
	int error;
	iconv(cd, nullptr, nullptr, nullptr, nullptr);
	char *out = convert_text_try(cd, text, len, out_len, &error);
	if (out)
		return out;

	// Again, stepping over each character that fails.
	std::string sink(len * 4 + 16, '\0');
	const char *p = text;
	const char *end = text + len;
	iconv(cd, nullptr, nullptr, nullptr, nullptr);
	while (p < end) {
		char *in_p = const_cast<char *>(p);
		size_t in_left = static_cast<size_t>(end - p);
		// The output is thrown away: each call writes over the sink from its start.
		char *out_p = sink.data();
		size_t out_left = sink.size();
		size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
		// iconv leaves in_p at the first byte it has not converted, which on a failure is where
		// the failing character starts.
		p = in_p;
		if (r != static_cast<size_t>(-1))
			break;
		// Only the sink is full: go on from the new p, keeping the descriptor's state.
		if (errno == E2BIG)
			continue;
		uint32_t cp = 0;
		size_t n = is_utf8_name(from)
			? utf8_decode(reinterpret_cast<const unsigned char *>(p), static_cast<size_t>(end - p), &cp)
			: decode_with(from, p, static_cast<size_t>(end - p), &cp);
		size_t offset = static_cast<size_t>(p - text);
		if (n == 0) {
			failures->push_back({offset, static_cast<unsigned char>(*p), true});
			// One byte is stepped over, so that the loop moves on even where no character can be
			// read.
			n = 1;
		} else {
			failures->push_back({offset, cp, false});
		}
		p += n;
		iconv(cd, nullptr, nullptr, nullptr, nullptr);
	}
	// Keeps a null result from coming with an empty list.
	if (failures->empty()) {
		// Not a character problem (none is known to iconv that way):
		// name the first byte.
		failures->push_back({0, static_cast<unsigned char>(len ? text[0] : 0), true});
	}
	return nullptr;
}

std::string utf8_sanitized(const char *text, size_t len)
{
	std::string out;
	out.reserve(len);
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	const unsigned char *end = p + len;
	while (p < end) {
		uint32_t cp;
		size_t n = utf8_decode(p, static_cast<size_t>(end - p), &cp);
		// Only one byte is given up, so a good character right after a broken one survives: E3 41
		// becomes "?A".
		if (n == 0) {
			out += '?';
			p++;
		} else {
			out.append(reinterpret_cast<const char *>(p), n);
			p += n;
		}
	}
	return out;
}

std::string quoted_excerpt(const char *text, size_t len, size_t max)
{
	std::string s = utf8_sanitized(text, len);
	// `max` counts sanitized bytes; the quotes and dots come on top.
	bool cut = s.size() > max;
	if (cut) {
		// s[at] is the first byte dropped, so it must not be a continuation byte. With max 40 and
		// a three-byte character at 39 to 41, the cut moves back to 39.
		size_t at = max;
		while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
			at--;
		s.resize(at);
	}
	// Bytes of longer UTF-8 characters are all 0x80 or above, so this changes only ASCII controls.
	for (char &c : s) {
		if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
			c = '?';
	}
	return "\"" + s + (cut ? "...\"" : "\"");
}

std::string convert_failures_describe(const std::vector<convert_failure> &failures, const char *from, const char *to)
{
	std::string chars, bytes;
	std::vector<uint32_t> seen_chars, seen_bytes;
	for (const convert_failure &f : failures) {
		// Kept apart because the byte 0xE9 and the character U+00E9 have the same number.
		std::vector<uint32_t> &seen = f.invalid ? seen_bytes : seen_chars;
		bool again = false;
		for (uint32_t s : seen)
			again = again || s == f.code_point;
		if (again)
			continue;
		seen.push_back(f.code_point);
		char head[32];
		if (f.invalid) {
			snprintf(head, sizeof head, "0x%02X", static_cast<unsigned>(f.code_point));
			if (!bytes.empty())
				bytes += ", ";
			bytes += head;
			continue;
		}
		snprintf(head, sizeof head, "U+%04X", static_cast<unsigned>(f.code_point));
		if (!chars.empty())
			chars += ", ";
		chars += head;
		// The character itself, unless it is a control character.
		if (f.code_point >= 0x20 && f.code_point != 0x7F && !(f.code_point >= 0x80 && f.code_point < 0xA0)) {
			chars += " '";
			append_utf8(chars, f.code_point);
			chars += "'";
		}
	}
	std::string out;
	if (!chars.empty()) {
		out = chars;
		out += " cannot be written in ";
		out += to;
	}
	if (!bytes.empty()) {
		if (!out.empty())
			out += "; ";
		// The count is of distinct bytes: E9, E9, FF gives "bytes 0xE9, 0xFF are not valid", while
		// E9 twice stays singular.
		out += seen_bytes.size() > 1 ? "bytes " : "byte ";
		out += bytes;
		out += seen_bytes.size() > 1 ? " are not valid " : " is not valid ";
		out += from;
	}
	return out;
}
