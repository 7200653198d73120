// The built-in CP932 <-> UTF-8 converter used for archive entry names.
#pragma once

#include <cstddef>

// Both run to the NUL; a non-zero length only sizes the output and must be
// the text's full length. The caller frees the result.
char *sjis2utf(const char *src, size_t len);
char *utf2sjis(const char *src, size_t len);
