// The built-in CP932 <-> UTF-8 converter used for archive entry names, and
// the UTF-8 byte-order mark that text readers skip.
#pragma once

#include <cstddef>
#include <cstring>

// Length of a UTF-8 byte-order mark at the start of the text (3), or 0.
// Every text format of the suite starts with an ASCII character, so the
// three bytes are never the start of real content, whatever the encoding.
inline size_t utf8_bom_length(const char *text, size_t len)
{
	return len >= 3 && !memcmp(text, "\xEF\xBB\xBF", 3) ? 3 : 0;
}

// Both run to the NUL; a non-zero length only sizes the output and must be
// the text's full length. The caller frees the result.
char *sjis2utf(const char *src, size_t len);
char *utf2sjis(const char *src, size_t len);
