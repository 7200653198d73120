// Helpers shared by the image decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tessel/cg.h"

// Deleters for guards over decoder memory: fatal errors can unwind when an
// exit handler throws (tests, fuzzers), and nothing may leak then.
struct cg_free_delete {
	void operator()(void *p) const { free(p); }
};
struct cg_delete {
	void operator()(struct cg *cg) const { cg_free(cg); }
};

// Whether the decoders accept an image of w x h pixels (cg_check_size
// without its warning).
bool cg_size_accepted(int64_t w, int64_t h);

// Encodes the image and writes the file to the stream in one write: false
// when encoding fails (the encoder has warned), fatal when writing does.
bool cg_write_encoded(uint8_t *(*encode)(const struct cg *, size_t *), const struct cg *cg, FILE *out);
// The bytes of w x h RGBA pixels, or 0 for a size the decoders refuse.
size_t cg_rgba_size(int64_t w, int64_t h);

// Each format's part of cg_decoded_size.
size_t qnt_decoded_size(const uint8_t *data, size_t size);
size_t ajp_decoded_size(const uint8_t *data, size_t size);
size_t webp_decoded_size(const uint8_t *data, size_t size);
