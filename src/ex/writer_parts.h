// The EX writer in steps: the file image built block by block, for the
// writer beside the parser (writer_stream.cc) as for ex_flatten.
#pragma once

#include <cstddef>
#include <cstdint>

struct ex_block;
struct ex_image_writer;

// Works out the block's stored size and those of its list items and
// leaves, and records them in the model. False when one does not fit in
// 32 bits, with the first such size in *too_large_size (nothing is
// reported: ex_image_too_large reports it as ex_flatten does).
bool ex_image_size_block(struct ex_block *b, size_t *too_large_size);
// The message of ex_flatten for a size of `n` bytes, beyond 32 bits.
[[noreturn]] void ex_image_too_large(size_t n);

// A new image: no block yet.
struct ex_image_writer *ex_image_begin(void);
// Serialises the block (its sizes recorded already); the payload is
// compressed piece by piece as it grows past one piece.
void ex_image_put_block(struct ex_image_writer *w, const struct ex_block *b);
// The payload bytes written so far.
size_t ex_image_payload_size(const struct ex_image_writer *w);
// The complete image, as ex_flatten gives it, for a file of `nr_blocks`
// blocks; releases the writer. Null when a piece failed to compress.
uint8_t *ex_image_end(struct ex_image_writer *w, uint32_t nr_blocks, size_t *size);
// Releases an unfinished image. Null is allowed.
void ex_image_free(struct ex_image_writer *w);
