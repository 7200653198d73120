// QNT images: header in two versions, 2x2-block colour planes and an alpha plane, both predicted.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cg_internal.h"
#include "qnt_pixels.h"
#include "tessel/buffer.h"
#include "tessel/cg.h"
#include "tessel/deflate.h"
#include "tessel/system.h"

bool qnt_checkfmt(const uint8_t *data, size_t size)
{
	return size >= 3 && data[0] == 'Q' && data[1] == 'N' && data[2] == 'T';
}

// The header as stored; false when the data is too short to hold one.
static bool qnt_read_header(const uint8_t *data, size_t size, struct qnt_header *hdr)
{
	if (size < 8)
		return false;
	int32_t version = static_cast<int32_t>(le_get32(data + 4));
	// Version 0 has no header-size field; later versions insert it at 8.
	size_t off = version == 0 ? 8 : 12;
	if (size < off + 32)
		return false;
	hdr->hdr_size = version == 0 ? 48 : static_cast<int32_t>(le_get32(data + 8));
	const uint8_t *p = data + off;
	hdr->x0 = static_cast<int32_t>(le_get32(p));
	hdr->y0 = static_cast<int32_t>(le_get32(p + 4));
	hdr->width = static_cast<int32_t>(le_get32(p + 8));
	hdr->height = static_cast<int32_t>(le_get32(p + 12));
	hdr->bpp = static_cast<int32_t>(le_get32(p + 16));
	hdr->rsv = static_cast<int32_t>(le_get32(p + 20));
	hdr->pixel_size = static_cast<int32_t>(le_get32(p + 24));
	hdr->alpha_size = static_cast<int32_t>(le_get32(p + 28));
	return true;
}

bool qnt_extract_header(const uint8_t *data, size_t size, struct qnt_header *hdr)
{
	if (!qnt_read_header(data, size, hdr))
		return false;
	if (hdr->bpp != 24)
		ERROR("Unsupported bits-per-pixel: %d", hdr->bpp);
	return true;
}

void qnt_init_metrics(const struct qnt_header *hdr, struct cg_metrics *m)
{
	m->w = hdr->width;
	m->h = hdr->height;
	m->bpp = hdr->bpp;
	m->has_pixel = hdr->pixel_size > 0;
	m->has_alpha = hdr->alpha_size > 0;
	m->pixel_pitch = static_cast<int32_t>(static_cast<int64_t>(hdr->width) * (hdr->bpp / 8));
	m->alpha_pitch = 1;
}

// Inflates a stream whole and hands the sink its bytes, padded with zeros
// to whole units of `unit` bytes. It accepts what uncompress into a buffer
// of `cap` bytes accepts: a complete stream of at most `cap` bytes.
template <class Sink>
static bool qnt_inflate(const uint8_t *src, size_t len, size_t cap, size_t unit, Sink &&sink)
{
	uint8_t *buf = static_cast<uint8_t *>(xmalloc(cap + unit));
	size_t have = 0;
	bool ok = deflate_zlib_inflate(src, len, buf, cap, &have) == DEFLATE_OK;
	if (ok) {
		if (have % unit) {
			memset(buf + have, 0, unit - have % unit);
			have += unit - have % unit;
		}
		sink(buf, have);
	} else {
		WARNING("uncompress failed\n");
	}
	free(buf);
	return ok;
}

// Colour stream: the blue, green and red planes one after the other, each
// in rows of 2x2 blocks of 4 bytes (top-left, bottom-left, top-right,
// bottom-right); a block cut by the right or bottom edge still takes 4
// bytes. The bytes are put in the channels of the (zeroed) output, where
// the prediction is undone afterwards.
struct qnt_colour_sink {
	uint8_t *out;
	size_t w, h;
	size_t blocks_per_row, block_rows;
	int channel = 2;      // blue first
	size_t bx = 0, by = 0; // block within the plane

	void operator()(const uint8_t *p, size_t n)
	{
		const size_t stride = 4 * w;
		for (const uint8_t *end = p + n; p < end && channel >= 0; p += 4) {
			const size_t x = 2 * bx, y = 2 * by;
			uint8_t *o = out + y * stride + 4 * x + channel;
			o[0] = p[0];
			const bool right = x + 1 < w, below = y + 1 < h;
			if (below)
				o[stride] = p[1];
			if (right)
				o[4] = p[2];
			if (right && below)
				o[stride + 4] = p[3];
			if (++bx == blocks_per_row) {
				bx = 0;
				if (++by == block_rows) {
					by = 0;
					channel--;
				}
			}
		}
	}
};

// Alpha stream: rows of w bytes, each padded to an even length.
struct qnt_alpha_sink {
	uint8_t *out;
	size_t w, h;
	size_t x = 0, y = 0;

	void operator()(const uint8_t *p, size_t n)
	{
		const size_t row = w + (w & 1);
		for (const uint8_t *end = p + n; p < end && y < h;) {
			size_t take = std::min<size_t>(end - p, row - x);
			if (x < w) {
				uint8_t *o = out + 4 * (y * w + x) + 3;
				for (size_t i = 0, n = std::min(take, w - x); i < n; i++)
					o[4 * i] = p[i];
			}
			p += take;
			x += take;
			if (x == row) {
				x = 0;
				y++;
			}
		}
	}
};


// Undoes the prediction in place: the top-left pixel is stored as is; the
// rest of the first row is the left neighbour minus the stored value; the
// first column the upper neighbour minus it; every other pixel the average
// of left and upper neighbours minus it.
static void qnt_unpredict(uint8_t *out, size_t w, size_t h)
{
	const size_t stride = 4 * w;
	uint32_t v = qnt_load32(out);
	for (size_t x = 1; x < w; x++) {
		v = qnt_bytes_sub(v, qnt_load32(out + 4 * x));
		qnt_store32(out + 4 * x, v);
	}
	for (size_t y = 1; y < h; y++) {
		uint8_t *row = out + y * stride;
		const uint8_t *up = row - stride;
		v = qnt_bytes_sub(qnt_load32(up), qnt_load32(row));
		qnt_store32(row, v);
		for (size_t x = 1; x < w; x++) {
			v = qnt_bytes_sub(qnt_bytes_avg(v, qnt_load32(up + 4 * x)), qnt_load32(row + 4 * x));
			qnt_store32(row + 4 * x, v);
		}
	}
}

// A colour stream that fails leaves black; an alpha stream that fails, or
// none, leaves opaque: residuals of 0 everywhere, but 255 at the top left.
static void qnt_decode(uint8_t *out, size_t w, size_t h, const uint8_t *colour, size_t colour_len,
	const uint8_t *alpha, size_t alpha_len)
{
	const size_t npixels = w * h;
	qnt_colour_sink cs = { out, w, h, (w + 1) / 2, (h + 1) / 2 };
	if (!qnt_inflate(colour, colour_len, (w + 1) * (h + 1) * 3 + 5120, 4, cs)) {
		for (size_t k = 0; k < npixels; k++)
			out[4 * k] = out[4 * k + 1] = out[4 * k + 2] = 0;
	}
	qnt_alpha_sink as = { out, w, h };
	if (!alpha_len || !qnt_inflate(alpha, alpha_len, (w + 1) * (h + 1) + 5120, 1, as)) {
		for (size_t k = 0; k < npixels; k++)
			out[4 * k + 3] = 0;
		out[3] = 255;
	}
	qnt_unpredict(out, w, h);
}

// Whether the planes the header gives lie inside the data.
static bool qnt_planes_fit(const struct qnt_header *hdr, size_t size)
{
	return hdr->hdr_size >= 0 && hdr->pixel_size >= 0 && hdr->alpha_size >= 0 &&
	       static_cast<uint64_t>(hdr->hdr_size) + hdr->pixel_size + hdr->alpha_size <= size;
}

size_t qnt_decoded_size(const uint8_t *data, size_t size)
{
	struct qnt_header hdr;
	if (!qnt_read_header(data, size, &hdr) || hdr.bpp != 24 || !qnt_planes_fit(&hdr, size))
		return 0;
	return cg_rgba_size(hdr.width, hdr.height);
}

void qnt_extract(const uint8_t *data, size_t size, struct cg *cg)
{
	struct qnt_header hdr;
	if (!qnt_extract_header(data, size, &hdr)) {
		WARNING("QNT header truncated (%zu bytes)", size);
		return;
	}
	qnt_init_metrics(&hdr, &cg->metrics);
	// The position goes with the image (the PNG writer keeps it in oFFs).
	cg->metrics.x = hdr.x0;
	cg->metrics.y = hdr.y0;
	cg->type = VNCG_QNT;
	if (!cg_check_size("QNT", hdr.width, hdr.height))
		return;
	if (!qnt_planes_fit(&hdr, size)) {
		WARNING("QNT data out of bounds (header %d, pixels %d, alpha %d, file %zu bytes)",
			hdr.hdr_size, hdr.pixel_size, hdr.alpha_size, size);
		return;
	}
	const size_t npixels = static_cast<size_t>(hdr.width) * hdr.height;
	// Zeroed: bytes a short stream does not reach are residuals of 0.
	uint8_t *out = static_cast<uint8_t *>(xcalloc(npixels, 4));
	const uint8_t *colour = data + hdr.hdr_size;
	qnt_decode(out, hdr.width, hdr.height, colour, hdr.pixel_size, colour + hdr.pixel_size, hdr.alpha_size);
	cg->pixels = out;
}
