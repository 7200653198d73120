// The AIN writer: the model as the plain stream of its sections, wrapped by version and written to a file.
#pragma once

#include <cstddef>
#include <cstdint>

struct ain;

// The model as one plain stream of sections in the order of its version
// (a new block of *len bytes, caller frees).
uint8_t *ain_flatten(struct ain *ain, size_t *len);
// Wraps a plain stream in the compressed container: header, then the zlib
// stream. Takes over `plain`; returns a new block of *len bytes.
uint8_t *ain_compress(uint8_t *plain, size_t *len);
// Flattens, wraps and writes the model to `path` in one write, replacing
// any file there only when the whole file is written. Every failure is fatal.
void ain_write(const char *path, struct ain *ain);
