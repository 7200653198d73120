// Fuzz target: the deflate module's inflation against zlib's uncompress, which defines its verdicts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "tessel/deflate.h"

// Whether zlib refuses the stream for declaring more codes than deflate has.
static bool zlib_refuses_counts(const std::vector<uint8_t> &stream)
{
	z_stream z = {};
	if (inflateInit(&z) != Z_OK)
		return false;
	uint8_t out[4096];
	z.next_in = const_cast<Bytef *>(stream.data());
	z.avail_in = static_cast<uInt>(stream.size());
	int rc;
	do {
		z.next_out = out;
		z.avail_out = sizeof out;
		rc = inflate(&z, Z_NO_FLUSH);
	} while (rc == Z_OK);
	bool counts = rc == Z_DATA_ERROR && z.msg && !strcmp(z.msg, "too many length or distance symbols");
	inflateEnd(&z);
	return counts;
}

// Input: two bytes of output room (little-endian, below 32 KiB), then the
// stream; a flag bit in the room puts a valid zlib header in front, so that
// mutations reach the deflate data itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	size_t cap = (data[0] | (data[1] << 8)) & 0x7fff;
	std::vector<uint8_t> stream;
	if (data[1] & 0x80)
		stream = { 0x78, 0x9c };
	stream.insert(stream.end(), data + 2, data + size);
	std::vector<uint8_t> ref(cap + 1), got(cap + 1);
	uLongf ref_len = cap;
	int rc = uncompress(ref.data(), &ref_len, stream.data(), stream.size());
	size_t got_len = 0;
	enum deflate_status st = deflate_zlib_inflate(stream.data(), stream.size(), got.data(), cap, &got_len);
	enum deflate_status want = rc == Z_OK ? DEFLATE_OK : rc == Z_BUF_ERROR ? DEFLATE_BUF_ERROR :
		rc == Z_MEM_ERROR ? DEFLATE_MEM_ERROR : DEFLATE_DATA_ERROR;
	if (st == DEFLATE_OK && want == DEFLATE_DATA_ERROR && zlib_refuses_counts(stream))
		return 0; // the one known difference
	if (st != want)
		abort();
	if (st == DEFLATE_OK && (got_len != ref_len || memcmp(got.data(), ref.data(), got_len)))
		abort();
	return 0;
}
