// Conversions of user text that say what does not fit: every character
// that the target encoding lacks, and every byte the source encoding does
// not read, named for the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "convert.h"
#include "tessel/encoding.h"

// A descriptor closed when it goes out of scope (a fatal error that
// unwinds, in tests and fuzz targets, included).
struct iconv_holder {
	libiconv_t cd;
	iconv_holder(const char *to, const char *from) : cd(tessel_iconv_open(to, from)) {}
	~iconv_holder() { iconv_close(cd); }
	iconv_holder(const iconv_holder &) = delete;
	iconv_holder &operator=(const iconv_holder &) = delete;
};

struct convert_failure {
	// Offset of the character in the source text.
	size_t offset;
	// The character (when `invalid` is false), or the first byte that the
	// source encoding does not read.
	uint32_t code_point;
	bool invalid;
};

// Converts like convert_text_try. When the text does not convert, the
// conversion goes on past each character that fails, collecting every one
// in *failures (which it clears first), and the result is null.
// `from` names the source encoding, to read the failing characters.
char *convert_text_report(libiconv_t cd, const char *from, const char *text, size_t len,
		size_t *out_len, std::vector<convert_failure> *failures);

// The text with every byte that is not part of a UTF-8 character replaced
// by "?" (a path or other text of the system's, for a UTF-8 document).
std::string utf8_sanitized(const char *text, size_t len);

// The text as a message quotes it: sanitized as above, control characters
// as "?", cut after `max` bytes (at a character boundary) with "...".
std::string quoted_excerpt(const char *text, size_t len, size_t max = 40);

// What the failures are, for a message: the distinct characters as
// "U+00E9 'é'" joined by ", " and " cannot be written in TO", and the bytes
// as "byte 0xE9 is not valid FROM".
std::string convert_failures_describe(const std::vector<convert_failure> &failures, const char *from, const char *to);
