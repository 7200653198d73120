// The INI scanner: tokens of project and include files, read from memory.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "ini_internal.h"
#include "ini_parser.hh"
#include "tessel/encoding.h"
#include "tessel/string.h"

unsigned long yini_line = 1;

static const unsigned char *ini_p;
static const unsigned char *ini_end;
static std::string ini_lexer_error;

void ini_lexer_begin(const char *text, size_t len)
{
	size_t bom = utf8_bom_length(text, len);
	ini_p = reinterpret_cast<const unsigned char *>(text) + bom;
	ini_end = ini_p + (len - bom);
	ini_lexer_error.clear();
	yini_line = 1;
}

const char *ini_lexer_failure(void)
{
	return ini_lexer_error.c_str();
}

static int ini_lexer_fail(const char *what)
{
	char line[32];
	snprintf(line, sizeof line, "%lu", yini_line);
	ini_lexer_error = std::string(what) + " at line " + line;
	return YINI_error;
}

static bool ini_is_digit(unsigned char c)
{
	return c >= '0' && c <= '9';
}

static bool ini_is_letter(unsigned char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A double quote was seen: the text up to the next one, with no escapes.
// A line feed before it (or the end of the input) leaves it unterminated.
static int ini_lex_string(void)
{
	const unsigned char *start = ini_p + 1;
	const unsigned char *q = start;
	while (q < ini_end && *q != '"' && *q != '\n')
		q++;
	if (q == ini_end || *q == '\n') {
		ini_p = q;
		return ini_lexer_fail("Unterminated string literal");
	}
	yini_lval.s = make_string(reinterpret_cast<const char *>(start), static_cast<size_t>(q - start));
	ini_p = q + 1;
	return STRING;
}

static int ini_lex_integer(void)
{
	long long value = 0;
	bool overflow = false;
	while (ini_p < ini_end && ini_is_digit(*ini_p)) {
		value = value * 10 + (*ini_p++ - '0');
		if (value > INT_MAX) {
			overflow = true;
			value = INT_MAX;
		}
	}
	if (overflow)
		return ini_lexer_fail("Integer out of range");
	yini_lval.i = static_cast<int>(value);
	return INTEGER;
}

static int ini_lex_word(void)
{
	const unsigned char *start = ini_p;
	while (ini_p < ini_end && (ini_is_letter(*ini_p) || ini_is_digit(*ini_p)))
		ini_p++;
	size_t len = static_cast<size_t>(ini_p - start);
	auto is = [&](const char *word) { return len == strlen(word) && !memcmp(start, word, len); };
	if (is("true"))
		return TRUE;
	if (is("false"))
		return FALSE;
	if (is("Formation"))
		return FORMATION;
	yini_lval.s = make_string(reinterpret_cast<const char *>(start), len);
	return IDENTIFIER;
}

int yini_lex(void)
{
	while (ini_p < ini_end) {
		unsigned char c = *ini_p;
		switch (c) {
		case ' ': case '\t': case '\r':
			ini_p++;
			continue;
		case '\n':
			ini_p++;
			yini_line++;
			continue;
		case '{': case '}': case '[': case ']': case '=': case ',':
			ini_p++;
			return c;
		case '"':
			return ini_lex_string();
		default:
			break;
		}
		// "//" or ";" up to and including the next line feed. Without one
		// (a comment on the last line of a file with no final line feed)
		// it is no comment: its characters are scanned as any others.
		if (c == ';' || (c == '/' && ini_end - ini_p >= 2 && ini_p[1] == '/')) {
			const void *nl = memchr(ini_p, '\n', static_cast<size_t>(ini_end - ini_p));
			if (nl) {
				ini_p = static_cast<const unsigned char *>(nl) + 1;
				yini_line++;
				continue;
			}
		}
		if (ini_is_digit(c))
			return ini_lex_integer();
		if (ini_is_letter(c))
			return ini_lex_word();
		// Any other character is copied to standard output and skipped.
		putchar(c);
		ini_p++;
	}
	return YINI_EOF;
}
