// Text conversion through iconv, for every program that reads or prints text.
#pragma once

#include <iconv.h>

using libiconv_t = iconv_t;

// Opens a descriptor converting `from` into `to`; fatal "iconv_open: %s"
// when either encoding is unknown.
libiconv_t tessel_iconv_open(const char *to, const char *from);
// Converts NUL-terminated text into a new NUL-terminated buffer (caller
// frees). Invalid input is fatal: "iconv: %s".
char *convert_text(libiconv_t cd, const char *text);
// Same, for a counted text; the result's length goes to *out_len when given.
char *convert_text_n(libiconv_t cd, const char *text, size_t len, size_t *out_len);
// convert_text_n for callers that report a failure themselves: null, with
// the iconv error number in *error, when the text cannot be converted.
char *convert_text_try(libiconv_t cd, const char *text, size_t len, size_t *out_len, int *error);
// Whether converting from `from` into `to` leaves ASCII alone: each byte
// from 0x01 to 0x7F converts into itself, one for one, with no byte-order
// mark, and neither encoding keeps a shift state between characters (as
// the ISO-2022 kinds and UTF-7 do, where an ASCII byte after a shift
// means something else), so that a text of such bytes is its own
// converted form wherever it comes in a run of texts. Asked on
// descriptors of its own, leaving the run's untouched. False when either
// encoding is unknown.
bool tessel_iconv_ascii_transparent(const char *to, const char *from);
