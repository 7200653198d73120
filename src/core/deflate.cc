// Whole-buffer zlib streams through libdeflate, with zlib's own verdict on streams it refuses.
#include <climits>
#include <libdeflate.h>
#include <zlib.h>

#include "tessel/deflate.h"

namespace {

constexpr int MAX_LEVEL = 12;

// libdeflate's state is made once per thread and level, and kept: making a
// compressor costs more than compressing a small image.
struct deflate_state {
	struct libdeflate_compressor *compressors[MAX_LEVEL + 1] = {};
	struct libdeflate_decompressor *decompressor = nullptr;

	~deflate_state()
	{
		for (struct libdeflate_compressor *c : compressors)
			if (c)
				libdeflate_free_compressor(c);
		if (decompressor)
			libdeflate_free_decompressor(decompressor);
	}
};

thread_local deflate_state state;

struct libdeflate_compressor *compressor(int level)
{
	if (level < 1)
		level = 1;
	if (level > MAX_LEVEL)
		level = MAX_LEVEL;
	struct libdeflate_compressor *&c = state.compressors[level];
	if (!c)
		c = libdeflate_alloc_compressor(level);
	return c;
}

struct libdeflate_decompressor *decompressor()
{
	if (!state.decompressor)
		state.decompressor = libdeflate_alloc_decompressor();
	return state.decompressor;
}

enum deflate_status from_zlib(int rc)
{
	switch (rc) {
	case Z_OK: return DEFLATE_OK;
	case Z_BUF_ERROR: return DEFLATE_BUF_ERROR;
	case Z_MEM_ERROR: return DEFLATE_MEM_ERROR;
	default: return DEFLATE_DATA_ERROR;
	}
}

// zlib's uncompress over sizes of any width (its own counts are uLong,
// which may be 32 bits): the reference for every stream libdeflate does not
// take as it is.
enum deflate_status zlib_inflate(const uint8_t *in, size_t n, uint8_t *out, size_t cap, size_t *out_len)
{
	if (n <= ULONG_MAX && cap <= ULONG_MAX) {
		uLongf len = static_cast<uLongf>(cap);
		uLong src_len = static_cast<uLong>(n);
		int rc = uncompress2(out, &len, in, &src_len);
		*out_len = len;
		return from_zlib(rc);
	}
	return DEFLATE_MEM_ERROR;
}

} // namespace

size_t deflate_zlib_bound(size_t n)
{
	return libdeflate_zlib_compress_bound(nullptr, n);
}

size_t deflate_zlib_compress(const void *in, size_t n, int level, void *out, size_t cap)
{
	struct libdeflate_compressor *c = compressor(level);
	if (!c)
		return 0;
	return libdeflate_zlib_compress(c, in, n, out, cap);
}

enum deflate_status deflate_zlib_inflate(const void *in, size_t n, void *out, size_t cap, size_t *out_len)
{
	const uint8_t *src = static_cast<const uint8_t *>(in);
	uint8_t *dst = static_cast<uint8_t *>(out);
	*out_len = 0;
	struct libdeflate_decompressor *d = decompressor();
	if (!d)
		return zlib_inflate(src, n, dst, cap, out_len);
	size_t in_used = 0, len = 0;
	enum libdeflate_result r = libdeflate_zlib_decompress_ex(d, src, n, dst, cap, &in_used, &len);
	if (r == LIBDEFLATE_SUCCESS) {
		*out_len = len;
		return DEFLATE_OK;
	}
	// A refused stream is rare: zlib says what is wrong with it, in its own
	// words (a stream that fills the output exactly and then breaks off is
	// a buffer error there, not a data error).
	return zlib_inflate(src, n, dst, cap, out_len);
}

const char *deflate_libdeflate_version(void)
{
	return LIBDEFLATE_VERSION_STRING;
}

const char *deflate_zlib_version(void)
{
	return zlibVersion();
}
