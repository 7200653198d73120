// The EX writer: the model serialised, compressed, given its header and scrambled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct buffer;
struct ex;

// Table counts stored as (columns, rows) when true (tabulo --old), else (rows, columns).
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
// The same to a path, replacing the file whole (file_write): a failed
// build leaves any earlier file untouched.
void ex_write_file(const char *path, struct ex *ex);
