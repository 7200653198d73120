// QNT images: header in two versions, 2x2-block colour planes and an alpha plane, both predicted.
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "tessel/buffer.h"
#include "tessel/cg.h"
#include "tessel/system.h"

bool qnt_checkfmt(const uint8_t *data, size_t size)
{
	return size >= 3 && data[0] == 'Q' && data[1] == 'N' && data[2] == 'T';
}

bool qnt_extract_header(const uint8_t *data, size_t size, struct qnt_header *hdr)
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

// Inflates a plane into a buffer of `cap` bytes whose unused tail is zero,
// so that reading a short stream's missing bytes gives 0. Null on failure.
static uint8_t *qnt_inflate(const uint8_t *src, size_t len, size_t cap)
{
	uint8_t *raw = static_cast<uint8_t *>(xmalloc(cap));
	uLongf out_len = cap;
	if (uncompress(raw, &out_len, src, len) != Z_OK) {
		WARNING("uncompress failed\n");
		free(raw);
		return nullptr;
	}
	memset(raw + out_len, 0, cap - out_len);
	return raw;
}

// Colour planes: blue, green, red one after the other, each in 2x2 blocks
// (top-left, bottom-left, top-right, bottom-right); a partial block at the
// right or bottom edge still takes 4 bytes. Then the prediction is undone:
// first row from the left neighbour, later rows from the average of left
// and upper neighbours (the first column from the upper one).
static void qnt_extract_pixel(uint8_t *out, int w, int h, const uint8_t *src, size_t len)
{
	const size_t W = w, H = h;
	const size_t stride = 4 * W;
	uint8_t *raw = qnt_inflate(src, len, (W + 1) * (H + 1) * 3 + 5120);
	if (!raw) {
		for (size_t k = 0; k < W * H; k++)
			out[4 * k] = out[4 * k + 1] = out[4 * k + 2] = 0;
		return;
	}
	const uint8_t *r = raw;
	for (int c = 2; c >= 0; c--) {
		size_t y = 0;
		for (; y + 1 < H; y += 2) {
			uint8_t *row0 = out + y * stride + c;
			uint8_t *row1 = row0 + stride;
			size_t x = 0;
			for (; x + 1 < W; x += 2, r += 4) {
				row0[4 * x] = r[0];
				row1[4 * x] = r[1];
				row0[4 * x + 4] = r[2];
				row1[4 * x + 4] = r[3];
			}
			if (x < W) {
				row0[4 * x] = r[0];
				row1[4 * x] = r[1];
				r += 4;
			}
		}
		if (y < H) {
			uint8_t *row0 = out + y * stride + c;
			size_t x = 0;
			for (; x + 1 < W; x += 2, r += 4) {
				row0[4 * x] = r[0];
				row0[4 * x + 4] = r[2];
			}
			if (x < W) {
				row0[4 * x] = r[0];
				r += 4;
			}
		}
	}
	free(raw);

	for (size_t x = 1; x < W; x++) {
		uint8_t *p = out + 4 * x;
		p[0] = static_cast<uint8_t>(p[-4] - p[0]);
		p[1] = static_cast<uint8_t>(p[-3] - p[1]);
		p[2] = static_cast<uint8_t>(p[-2] - p[2]);
	}
	for (size_t y = 1; y < H; y++) {
		uint8_t *p = out + y * stride;
		const uint8_t *up = p - stride;
		p[0] = static_cast<uint8_t>(up[0] - p[0]);
		p[1] = static_cast<uint8_t>(up[1] - p[1]);
		p[2] = static_cast<uint8_t>(up[2] - p[2]);
		for (size_t x = 1; x < W; x++) {
			uint8_t *q = p + 4 * x;
			const uint8_t *u = up + 4 * x;
			q[0] = static_cast<uint8_t>(((q[-4] + u[0]) >> 1) - q[0]);
			q[1] = static_cast<uint8_t>(((q[-3] + u[1]) >> 1) - q[1]);
			q[2] = static_cast<uint8_t>(((q[-2] + u[2]) >> 1) - q[2]);
		}
	}
}

// Alpha plane: row by row, predicted like the colour planes; every row of
// the stream has an even number of bytes (odd widths add one padding byte).
// The top-left value is stored as is.
static void qnt_extract_alpha(uint8_t *out, int w, int h, const uint8_t *src, size_t len)
{
	const size_t W = w, H = h;
	const size_t stride = 4 * W;
	const size_t pad = W & 1;
	uint8_t *raw = qnt_inflate(src, len, (W + 1) * (H + 1) + 5120);
	if (!raw) {
		for (size_t k = 0; k < W * H; k++)
			out[4 * k + 3] = 255;
		return;
	}
	const uint8_t *r = raw;
	uint8_t *a = out + 3;
	a[0] = *r++;
	for (size_t x = 1; x < W; x++)
		a[4 * x] = static_cast<uint8_t>(a[4 * x - 4] - *r++);
	r += pad;
	for (size_t y = 1; y < H; y++) {
		uint8_t *row = a + y * stride;
		const uint8_t *up = row - stride;
		row[0] = static_cast<uint8_t>(up[0] - *r++);
		for (size_t x = 1; x < W; x++)
			row[4 * x] = static_cast<uint8_t>(((row[4 * x - 4] + up[4 * x]) >> 1) - *r++);
		r += pad;
	}
	free(raw);
}

void qnt_extract(const uint8_t *data, size_t size, struct cg *cg)
{
	struct qnt_header hdr;
	if (!qnt_extract_header(data, size, &hdr)) {
		WARNING("QNT header truncated (%zu bytes)", size);
		return;
	}
	qnt_init_metrics(&hdr, &cg->metrics);
	cg->type = VNCG_QNT;
	if (!cg_check_size("QNT", hdr.width, hdr.height))
		return;
	if (hdr.hdr_size < 0 || hdr.pixel_size < 0 || hdr.alpha_size < 0 ||
	    static_cast<uint64_t>(hdr.hdr_size) + hdr.pixel_size + hdr.alpha_size > size) {
		WARNING("QNT data out of bounds (header %d, pixels %d, alpha %d, file %zu bytes)",
			hdr.hdr_size, hdr.pixel_size, hdr.alpha_size, size);
		return;
	}
	const size_t npixels = static_cast<size_t>(hdr.width) * hdr.height;
	uint8_t *out = static_cast<uint8_t *>(xmalloc(npixels * 4));
	qnt_extract_pixel(out, hdr.width, hdr.height, data + hdr.hdr_size, hdr.pixel_size);
	if (hdr.alpha_size) {
		qnt_extract_alpha(out, hdr.width, hdr.height,
			data + hdr.hdr_size + hdr.pixel_size, hdr.alpha_size);
	} else {
		for (size_t k = 0; k < npixels; k++)
			out[4 * k + 3] = 255;
	}
	cg->pixels = out;
}
