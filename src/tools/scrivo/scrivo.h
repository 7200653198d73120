// scrivo's operations on one model, and the text converters they share.
#pragma once

#include <cstddef>
#include <cstdint>

struct ain;

enum {
	ASM_RAW = 1,
};

// The run's converters (opened once by main): user text into the AIN
// encoding, user text into UTF-8 for messages, AIN text into UTF-8.
void scrivo_set_converters(const char *input_encoding, const char *output_encoding);
char *encode_text(const char *text);
// encode_text for a counted text that may hold NUL bytes; the result's
// length goes to *out_len when given.
char *encode_text_n(const char *text, size_t len, size_t *out_len);
// Whether encode_text leaves ASCII alone (tessel_iconv_ascii_transparent
// of the run's encodings), so that a text of bytes 0x01 to 0x7F needs no
// conversion.
bool encode_text_keeps_ascii(void);
char *encode_text_for_print(const char *text);
char *encode_ain_to_utf8(const char *text);

// The writer (write.cc).
uint8_t *ain_flatten(struct ain *ain, size_t *len);
uint8_t *ain_compress(uint8_t *plain, size_t *len);
void ain_write(const char *path, struct ain *ain);

// Re-encodes every text of the model with encode_text (transcode.cc).
void ain_transcode(struct ain *ain);

// Imports (json_import.cc, text_import.cc).
void read_declarations(const char *path, struct ain *ain);
void read_text(const char *path, struct ain *ain);

// The assembler (asm*.cc).
void asm_assemble_jam(const char *path, struct ain *ain, uint32_t flags);

// The JAF compiler (jaf*.cc).
void jaf_build(struct ain *ain, const char **files, unsigned nr_files);

// The project builder (pje*.cc).
void pje_build(const char *path, int ain_version);
