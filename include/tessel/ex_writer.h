// The EX writer: the model serialised, compressed, given its header and scrambled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct buffer;
struct ex;
struct ex_block;

// Table counts stored as (columns, rows) when true (tabulo --old), else (rows, columns).
extern bool columns_first;
// The complete file image: header and compressed, not yet scrambled, stream.
// Records the stored sizes of blocks, list items and leaves in the model.
uint8_t *ex_flatten(struct ex *ex, size_t *size);
// Compresses the `length` bytes at the buffer's cursor, writing the result
// over them; the compressed length goes to *compressed_length.
void ex_compress(struct buffer *b, size_t length, size_t *compressed_length);
// Scrambles the image (as ex_flatten gives it) and writes it to the stream
// in one write, closes the stream and frees the image.
void ex_write_image(FILE *out, uint8_t *image, size_t size);
// The same to a path, replacing the file whole (file_write).
void ex_write_image_file(const char *path, uint8_t *image, size_t size);
// Builds, scrambles and writes the file to the stream in one write, then
// closes the stream.
void ex_write(FILE *out, struct ex *ex);

// The writer beside the parser: each finished block is serialised and
// compressed on a thread of its own while the parser reads on, so that the
// image is all but done when the parse ends. The image is the one
// ex_flatten gives.
struct ex_stream;
// Starts the thread; null when there is none (build with ex_flatten then).
struct ex_stream *ex_stream_start(void);
// Hands over a finished block (on the parser's thread): a copy of the
// record, and its contents, which are the stream's from here on. Once the
// block is written the stream calls release(arg) on its thread, in the
// order the blocks came.
void ex_stream_block(struct ex_stream *st, const struct ex_block *b, void (*release)(void *arg), void *arg);
// The file image of `ex`, whose blocks are the ones handed over, in order;
// records the stored sizes in the model's blocks (those of list items and
// leaves are in the blocks' contents). What the thread could not do is
// fatal with ex_flatten's messages: a size beyond 32 bits, a failed
// compression. Releases the stream.
uint8_t *ex_stream_finish(struct ex_stream *st, struct ex *ex, size_t *size);
// Stops the thread: it touches no block after this returns (a failed parse
// is about to free them); ex_stream_finish fails after it.
void ex_stream_stop(struct ex_stream *st);
// Stops the thread and releases the stream without an image. Null is allowed.
void ex_stream_cancel(struct ex_stream *st);
