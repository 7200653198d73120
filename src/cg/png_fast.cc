// The fast PNG writer: RGBA rows filtered by a per-row estimate, compressed whole by libdeflate, chunks written directly.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>

#include "tessel/cg.h"
#include "tessel/deflate.h"
#include "tessel/system.h"

// The same image as cg_encode_png (8-bit RGBA, no interlacing, one
// filter type byte per row), made faster in two places: each row's filter
// is the one whose bytes have the smallest sum of magnitudes, taken as
// signed bytes (libpng's own adaptive estimate, without its weighting),
// and the filtered rows are compressed in one call by libdeflate.

namespace {

// libdeflate's level 5 makes streams a little smaller than zlib's level 6
// in a fraction of its time; the lower levels save no time on artwork.
constexpr int PNG_FAST_LEVEL = 5;
// The filter estimate looks at 16 bytes in every 64 of a row: on
// photographs a sparser sample picks worse filters (3% more bytes at 1 in
// 256), a denser one costs more than it saves.
constexpr size_t PNG_SAMPLE_RUN = 16;
constexpr size_t PNG_SAMPLE_STEP = 64;
// libpng's default limit on either side of an image.
constexpr int64_t PNG_MAX_SIDE = 1000000;
// A chunk's length is a 31-bit number.
constexpr size_t PNG_MAX_CHUNK = size_t(1) << 30;

enum { FILTER_NONE, FILTER_SUB, FILTER_UP, FILTER_AVG, FILTER_PAETH, FILTER_COUNT };

inline uint32_t magnitude(uint8_t v)
{
	return v < 128 ? v : 256u - v;
}

// The predictor of the three that lies nearest to a + b - c, preferring
// a, then b (written without branches, so that loops over it vectorise).
inline uint8_t paeth_of(uint8_t a, uint8_t b, uint8_t c)
{
	// 16 bits hold every difference: the vectorised loop works on 8 lanes.
	int16_t pa = static_cast<int16_t>(b - c), pb = static_cast<int16_t>(a - c);
	int16_t pc = static_cast<int16_t>(pa + pb);
	pa = static_cast<int16_t>(pa < 0 ? -pa : pa);
	pb = static_cast<int16_t>(pb < 0 ? -pb : pb);
	pc = static_cast<int16_t>(pc < 0 ? -pc : pc);
	const uint8_t ab = pb < pa ? b : a;
	const int16_t pab = pb < pa ? pb : pa;
	return pc < pab ? c : ab;
}

// The filtered byte at i of each filter type; i >= 4 (left, upper-left
// exist) or the caller passes zeros for them.
inline uint8_t filtered(int f, uint8_t x, uint8_t a, uint8_t b, uint8_t c)
{
	switch (f) {
	case FILTER_SUB: return static_cast<uint8_t>(x - a);
	case FILTER_UP: return static_cast<uint8_t>(x - b);
	case FILTER_AVG: return static_cast<uint8_t>(x - ((a + b) >> 1));
	case FILTER_PAETH: return static_cast<uint8_t>(x - paeth_of(a, b, c));
	default: return x;
	}
}

// The magnitudes of one byte under each filter, added to the sums.
struct png_sums {
	uint32_t none = 0, sub = 0, up = 0, avg = 0, paeth = 0;

	inline void add(uint8_t x, uint8_t a, uint8_t b, uint8_t c)
	{
		none += magnitude(x);
		sub += magnitude(static_cast<uint8_t>(x - a));
		up += magnitude(static_cast<uint8_t>(x - b));
		avg += magnitude(static_cast<uint8_t>(x - ((a + b) >> 1)));
		paeth += magnitude(static_cast<uint8_t>(x - paeth_of(a, b, c)));
	}

	inline void add(const png_sums &o)
	{
		none += o.none;
		sub += o.sub;
		up += o.up;
		avg += o.avg;
		paeth += o.paeth;
	}
};

// Bytes [from, to) of the row; bytes from 4 on have a left neighbour.
inline void png_sample(const uint8_t *cur, const uint8_t *prev, size_t from, size_t to, png_sums &sum)
{
	for (size_t i = from; i < to; i++)
		sum.add(cur[i], i >= 4 ? cur[i - 4] : 0, prev[i], i >= 4 ? prev[i - 4] : 0);
}

// A whole run of PNG_SAMPLE_RUN bytes with a left neighbour: a fixed
// count without tests, which the compilers vectorise.
inline void png_sample_run(const uint8_t *__restrict cur, const uint8_t *__restrict prev, png_sums &sum)
{
	// The run starts at least 4 bytes into the row.
	const uint8_t *cur_left = cur - 4;
	const uint8_t *prev_left = prev - 4;
	png_sums run;
	for (size_t i = 0; i < PNG_SAMPLE_RUN; i++)
		run.add(cur[i], cur_left[i], prev[i], prev_left[i]);
	sum.add(run);
}

// The estimate: the filter whose bytes have the smallest sum of
// magnitudes over a sample of the row (runs of PNG_SAMPLE_RUN bytes, one
// in every PNG_SAMPLE_STEP; the whole of a short row).
int png_choose_filter(const uint8_t *cur, const uint8_t *prev, size_t n)
{
	png_sums sums;
	const size_t step = n < 4 * PNG_SAMPLE_STEP ? PNG_SAMPLE_RUN : PNG_SAMPLE_STEP;
	png_sample(cur, prev, 0, std::min(n, PNG_SAMPLE_RUN), sums);
	for (size_t start = step; start < n; start += step) {
		if (start + PNG_SAMPLE_RUN <= n)
			png_sample_run(cur + start, prev + start, sums);
		else
			png_sample(cur, prev, start, n, sums);
	}
	const uint32_t sum[FILTER_COUNT] = { sums.none, sums.sub, sums.up, sums.avg, sums.paeth };
	int best = FILTER_NONE;
	for (int f = FILTER_SUB; f < FILTER_COUNT; f++)
		if (sum[f] < sum[best])
			best = f;
	return best;
}

// Writes the row of n bytes filtered with f.
void png_apply_filter(int f, const uint8_t *__restrict cur, const uint8_t *__restrict prev, size_t n,
	uint8_t *__restrict out)
{
	const size_t lead = std::min<size_t>(4, n);
	for (size_t i = 0; i < lead; i++)
		out[i] = filtered(f, cur[i], 0, prev[i], 0);
	switch (f) {
	case FILTER_NONE:
		memcpy(out + lead, cur + lead, n - lead);
		break;
	case FILTER_SUB:
		for (size_t i = 4; i < n; i++)
			out[i] = static_cast<uint8_t>(cur[i] - cur[i - 4]);
		break;
	case FILTER_UP:
		for (size_t i = 4; i < n; i++)
			out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
		break;
	case FILTER_AVG:
		for (size_t i = 4; i < n; i++)
			out[i] = static_cast<uint8_t>(cur[i] - ((cur[i - 4] + prev[i]) >> 1));
		break;
	default:
		for (size_t i = 4; i < n; i++)
			out[i] = static_cast<uint8_t>(cur[i] - paeth_of(cur[i - 4], prev[i], prev[i - 4]));
		break;
	}
}

void put_be32(uint8_t *p, uint32_t v)
{
	p[0] = static_cast<uint8_t>(v >> 24);
	p[1] = static_cast<uint8_t>(v >> 16);
	p[2] = static_cast<uint8_t>(v >> 8);
	p[3] = static_cast<uint8_t>(v);
}

// Appends a chunk: length, type, data, CRC of type and data.
uint8_t *put_chunk(uint8_t *out, const char type[4], const uint8_t *data, size_t n)
{
	put_be32(out, static_cast<uint32_t>(n));
	memcpy(out + 4, type, 4);
	if (n)
		memcpy(out + 8, data, n);
	put_be32(out + 8 + n, libdeflate_crc32(0, out + 4, n + 4));
	return out + 12 + n;
}

// Scratch blocks larger than this are given back after their image: a
// thread does not hold the memory of the largest image it met while other
// threads convert theirs, and for an image this large the page faults of a
// fresh block weigh little beside its filtering and compression.
constexpr size_t PNG_SCRATCH_KEEP = size_t(16) << 20;

// The filtered rows and their stream, kept per thread from one image to
// the next: fresh blocks of this size each cost their pages' faults again,
// as much as the filtering itself.
struct png_scratch {
	uint8_t *buf = nullptr;
	size_t cap = 0;

	~png_scratch() { free(buf); }

	void trim()
	{
		if (cap > PNG_SCRATCH_KEEP) {
			free(buf);
			buf = nullptr;
			cap = 0;
		}
	}

	uint8_t *get(size_t n)
	{
		if (n > cap) {
			free(buf);
			buf = static_cast<uint8_t *>(xmalloc(n));
			cap = n;
		}
		return buf;
	}
};

thread_local png_scratch raw_scratch, stream_scratch;

} // namespace

uint8_t *cg_encode_png_fast(const struct cg *cg, size_t *size_out)
{
	if (!cg->pixels) {
		WARNING("Image has no pixels");
		return nullptr;
	}
	const int64_t w = cg->metrics.w, h = cg->metrics.h;
	if (w <= 0 || h <= 0 || w > PNG_MAX_SIDE || h > PNG_MAX_SIDE) {
		WARNING("png_write_header failed");
		return nullptr;
	}
	const size_t row = 4 * static_cast<size_t>(w);
	const size_t raw_len = (row + 1) * static_cast<size_t>(h);
	uint8_t *raw = raw_scratch.get(raw_len);
	uint8_t *zero = static_cast<uint8_t *>(xcalloc(row, 1));
	const uint8_t *pixels = static_cast<const uint8_t *>(cg->pixels);
	for (size_t y = 0; y < static_cast<size_t>(h); y++) {
		const uint8_t *cur = pixels + y * row;
		const uint8_t *prev = y ? cur - row : zero;
		uint8_t *o = raw + y * (row + 1);
		int f = png_choose_filter(cur, prev, row);
		o[0] = static_cast<uint8_t>(f);
		png_apply_filter(f, cur, prev, row, o + 1);
	}
	free(zero);

	const size_t bound = deflate_zlib_bound(raw_len);
	uint8_t *z = stream_scratch.get(bound);
	size_t zlen = deflate_zlib_compress(raw, raw_len, PNG_FAST_LEVEL, z, bound);
	raw_scratch.trim();
	if (!zlen) {
		stream_scratch.trim();
		WARNING("png_write_image failed");
		return nullptr;
	}
	// Signature, IHDR, the stream in IDAT chunks, IEND.
	const size_t nchunks = (zlen + PNG_MAX_CHUNK - 1) / PNG_MAX_CHUNK;
	const size_t size = 8 + 25 + 12 * nchunks + zlen + 12;
	uint8_t *out = static_cast<uint8_t *>(xmalloc(size));
	static const uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
	memcpy(out, signature, 8);
	uint8_t ihdr[13];
	put_be32(ihdr, static_cast<uint32_t>(w));
	put_be32(ihdr + 4, static_cast<uint32_t>(h));
	ihdr[8] = 8;  // bit depth
	ihdr[9] = 6;  // colour type: RGBA
	ihdr[10] = 0; // compression: deflate
	ihdr[11] = 0; // filter method: adaptive, a filter type per row
	ihdr[12] = 0; // no interlacing
	uint8_t *p = put_chunk(out + 8, "IHDR", ihdr, sizeof ihdr);
	for (size_t done = 0; done < zlen; done += PNG_MAX_CHUNK)
		p = put_chunk(p, "IDAT", z + done, std::min(zlen - done, PNG_MAX_CHUNK));
	p = put_chunk(p, "IEND", nullptr, 0);
	stream_scratch.trim();
	*size_out = size;
	return out;
}
