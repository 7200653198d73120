// The converters of a run that writes AIN text: user text into the AIN encoding, into UTF-8 for messages, and AIN text into UTF-8.
#pragma once

#include <cstddef>

// Opens the run's converters (main does, once). Code that converts before
// they are opened (tests of a single operation) gets the defaults: UTF-8
// input, CP932 AIN text.
void scrivo_set_converters(const char *input_encoding, const char *output_encoding);
// User text converted into the AIN encoding (a new text; invalid input is
// fatal "iconv: %s").
char *encode_text(const char *text);
// encode_text for a counted text that may hold NUL bytes; the result's
// length goes to *out_len when given.
char *encode_text_n(const char *text, size_t len, size_t *out_len);
// Whether encode_text leaves ASCII alone (tessel_iconv_ascii_transparent
// of the run's encodings), so that a text of bytes 0x01 to 0x7F needs no
// conversion.
bool encode_text_keeps_ascii(void);
// User text converted into UTF-8, for messages.
char *encode_text_for_print(const char *text);
// AIN text converted into UTF-8.
char *encode_ain_to_utf8(const char *text);
