// Whole-buffer zlib streams (header, deflate data, Adler-32), made and read through libdeflate.
#pragma once

#include <cstddef>
#include <cstdint>

// The outcome of an inflation, in the terms of zlib's one-call uncompress.
enum deflate_status {
	DEFLATE_OK = 0,
	DEFLATE_BUF_ERROR,  // the stream does not fit the output, or ends inside the last byte of it
	DEFLATE_DATA_ERROR, // the stream is corrupt or truncated
	DEFLATE_MEM_ERROR,
};

// The most bytes a zlib stream of n input bytes takes at any level.
size_t deflate_zlib_bound(size_t n);

// Compresses n bytes into one zlib stream at `level` (1 fastest, up to 12)
// in `out` of `cap` bytes; the stream's length, or 0 when it does not fit.
size_t deflate_zlib_compress(const void *in, size_t n, int level, void *out, size_t cap);

// Inflates the zlib stream at the start of the n bytes `in` into `out` of
// `cap` bytes, accepting what zlib's uncompress accepts: a complete stream
// of at most `cap` bytes (bytes after it are ignored). On DEFLATE_OK,
// *out_len is the inflated length; otherwise the status says why, as
// uncompress would. One kind of malformed stream is decoded where zlib
// refuses it: a dynamic block whose header declares more than 286
// literal/length or 30 distance codes and leaves the surplus unused (no
// encoder writes one; libdeflate does not check the counts).
enum deflate_status deflate_zlib_inflate(const void *in, size_t n, void *out, size_t cap, size_t *out_len);

// The versions of the two libraries behind this module, for --version.
const char *deflate_libdeflate_version(void);
const char *deflate_zlib_version(void);
