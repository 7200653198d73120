// The converters of a run that writes AIN text: user text into the AIN encoding, into UTF-8 for messages, and AIN text into UTF-8.
#pragma once

#include <cstddef>
#include <vector>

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

// The encodings of the run: the user's files, and the AIN file's text.
const char *scrivo_input_encoding(void);
const char *scrivo_ain_encoding(void);

struct convert_failure;
// encode_text_n for callers that report every failure themselves: null,
// with the failing characters in *failures, when the text does not fit.
char *encode_text_report(const char *text, size_t len, size_t *out_len, std::vector<convert_failure> *failures);
// The same from UTF-8 (whatever the input encoding) into the AIN encoding.
char *encode_utf8_report(const char *text, size_t len, size_t *out_len, std::vector<convert_failure> *failures);
// AIN text into UTF-8, or null when it does not convert.
char *encode_ain_to_utf8_try(const char *text, size_t len, size_t *out_len);
// Whether every byte from 0x01 to 0x7F is the same character in UTF-8 and
// in the AIN encoding (such bytes need no conversion into it).
bool scrivo_ain_encoding_keeps_ascii(void);
