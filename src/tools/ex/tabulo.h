// tabulo: the EX source front end, the EX writer and the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "convert.h"
#include "tessel/ex.h"

struct buffer;
struct string;

// ---- Text conversion ----

// Converts names and strings from the input encoding to the output one.
extern libiconv_t output_conv;
// Opens output_conv (fatal "iconv_open: %s" on an unknown encoding).
void tabulo_open_converter(const char *to, const char *from);
// The dump's converter, from the EX file's encoding `from` into the source
// encoding `to`, and back again to check that each text returns the same.
// True when both directions leave ASCII unchanged.
bool tabulo_open_source_converter(const char *to, const char *from);
// The converter of ex_print_source; further contexts (one per thread that
// prints) come from tabulo_source_clone.
enum ex_convert_status tabulo_source_text(void *ctx, const char *text, size_t len,
		struct ex_source_text *out, int *error);
void *tabulo_source_clone(void *ctx);
void tabulo_source_free(void *ctx);
// Opens the converter and sets the options' conversion fields to it.
void tabulo_source_options(struct ex_source_options *opts, const char *to, const char *from);
// The text converted with output_conv, in a new buffer (caller frees).
char *encode_text(const char *text);
// The counted text converted into a string object; on invalid input, null
// with the error recorded for ex_parse to report.
struct string *encode_string(const char *text, size_t len);

// ---- Source language ----

// Parses one source (and the files it includes) into a new model. Needs
// output_conv open and the working directory set to the source's
// directory. Every error is fatal.
struct ex *ex_parse(FILE *in);
// Opens included files (file_open_utf8); replaceable for fuzzing.
extern FILE *(*ex_include_open)(const char *path, const char *mode);

// ---- Writer ----

// Table counts stored as (columns, rows) when true (--old), else (rows, columns).
extern bool columns_first;
// The complete file image: header and compressed, not yet scrambled, stream.
// Records the stored sizes of blocks, list items and leaves in the model.
uint8_t *ex_flatten(struct ex *ex, size_t *size);
// Compresses the `length` bytes at the buffer's cursor, writing the result
// over them; the compressed length goes to *compressed_length.
void ex_compress(struct buffer *b, size_t length, size_t *compressed_length);
// Builds, scrambles and writes the file to the stream in one write, then
// closes the stream.
void ex_write(FILE *out, struct ex *ex);
// The same to a path, through a temporary file renamed into place when
// complete: a failed build leaves any earlier file untouched.
void ex_write_file(const char *path, struct ex *ex);

// ---- Command line ----

int tabulo_main(int argc, char *argv[]);
// The model of the run, held (not released) until the process exits.
extern struct ex *tabulo_model;
