// tabulo: the EX source front end, its text conversion and the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "convert.h"
#include "tessel/ex.h"
#include "tessel/ex_writer.h"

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
// The counted text converted into a string object. A text that does not
// convert is noted (file, line, characters) for ex_parse to report with
// every other one, and kept unconverted meanwhile.
struct string *encode_string(const char *text, size_t len);
// Makes the strings of encode_string from a new pool (the parse's), and
// hands that pool over (to the model the parse makes; null when none).
void tabulo_text_pool_begin(void);
struct text_pool *tabulo_text_pool_take(void);
// Writes every noted text that did not convert and forgets them; false
// when there was none.
bool tabulo_report_conversions(void);
// The source's name in messages (the command line's path; "-" when none).
extern const char *ex_input_name;
// The file the lexer reads and the line in it.
void ex_lexer_position(const char **file, unsigned long *line);

// ---- Source language ----

// Parses one source (and the files it includes) into a new model. Needs
// output_conv open and the working directory set to the source's
// directory. Every error is fatal.
struct ex *ex_parse(FILE *in);
// The same, giving each block away as soon as it is parsed: on_block(ctx,
// block, mark) takes over what the block holds (copying the record: the
// model keeps it emptied, with no name and the int 0) and gives it back
// with ex_parse_release(mark) once done with it. At the first error
// on_block(ctx, null, null) comes instead, before anything built is freed,
// and not again; the blocks given before stay the receiver's. What a block
// holds lives in block memory (block_memory.h), valid until it is given
// back, or until the next parse begins.
struct ex *ex_parse_giving(FILE *in, void (*on_block)(void *ctx, const struct ex_block *b, void *mark), void *ctx);
// Gives back what a block handed over by ex_parse_giving holds: once per
// block, in the order they were given, from any thread.
void ex_parse_release(void *mark);
// The on_block of a giving parse that feeds the writer beside it (`stream`
// is the ex_stream): each block goes to the stream, which gives it back
// once written; the first error stops the stream.
void ex_parse_to_stream(void *stream, const struct ex_block *b, void *mark);
// Opens included files (file_open_utf8); replaceable for fuzzing.
extern FILE *(*ex_include_open)(const char *path, const char *mode);

// ---- Command line ----

int tabulo_main(int argc, char *argv[]);
// The model of the run, held (not released) until the process exits.
extern struct ex *tabulo_model;
