// The QNT encoder: RGBA pixels predicted, laid out as the decoder (qnt.cc) reads them, and deflated.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qnt_pixels.h"
#include "tessel/buffer.h"
#include "tessel/cg.h"
#include "tessel/deflate.h"
#include "tessel/system.h"

static constexpr size_t QNT_HEADER_SIZE = 48;

// The residuals of row y, all four channels of a pixel in one word: the
// decoder adds nothing to the top-left pixel, takes the rest of the first
// row from the left neighbour, the first column from the upper one, and
// every other pixel from the average of both, minus the residual.
static void qnt_residual_row(const uint8_t *px, size_t w, size_t y, uint32_t *out)
{
	const uint8_t *row = px + y * 4 * w;
	if (y == 0) {
		out[0] = qnt_load32(row);
		for (size_t x = 1; x < w; x++)
			out[x] = qnt_bytes_sub(qnt_load32(row + 4 * (x - 1)), qnt_load32(row + 4 * x));
		return;
	}
	const uint8_t *up = row - 4 * w;
	out[0] = qnt_bytes_sub(qnt_load32(up), qnt_load32(row));
	for (size_t x = 1; x < w; x++)
		out[x] = qnt_bytes_sub(qnt_bytes_avg(qnt_load32(row + 4 * (x - 1)), qnt_load32(up + 4 * x)), qnt_load32(row + 4 * x));
}

// libdeflate's level 4: on artwork within a few percent of the smallest
// streams, and encoding an image costs less than converting it to PNG.
static constexpr int QNT_DEFLATE_LEVEL = 4;

static bool qnt_deflate(const std::vector<uint8_t> &raw, std::vector<uint8_t> &out)
{
	out.resize(deflate_zlib_bound(raw.size()));
	size_t n = deflate_zlib_compress(raw.data(), raw.size(), QNT_DEFLATE_LEVEL, out.data(), out.size());
	out.resize(n);
	return n != 0;
}

uint8_t *cg_encode_qnt(const struct cg *cg, size_t *size_out)
{
	if (!cg->pixels) {
		WARNING("Image has no pixels");
		return nullptr;
	}
	const int32_t iw = cg->metrics.w, ih = cg->metrics.h;
	if (iw <= 0 || ih <= 0 || !cg_check_size("QNT", iw, ih))
		return nullptr;
	const size_t w = static_cast<size_t>(iw), h = static_cast<size_t>(ih);
	const uint8_t *px = static_cast<const uint8_t *>(cg->pixels);

	// Colour: the blue, green and red planes one after the other, each in
	// rows of 2x2 blocks (top-left, bottom-left, top-right, bottom-right);
	// a block cut by the right or bottom edge is filled with zeros.
	const size_t bw = (w + 1) / 2, bh = (h + 1) / 2, plane = bw * bh * 4;
	std::vector<uint8_t> colour(3 * plane, 0);
	// Alpha: rows of w residuals, each padded to an even length.
	const size_t arow = w + (w & 1);
	std::vector<uint8_t> alpha(arow * h, 0);
	bool opaque = true;
	std::vector<uint32_t> r0(w), r1(w);
	for (size_t by = 0; by < bh; by++) {
		const size_t y = 2 * by;
		const bool below = y + 1 < h;
		qnt_residual_row(px, w, y, r0.data());
		if (below)
			qnt_residual_row(px, w, y + 1, r1.data());
		else
			std::fill(r1.begin(), r1.end(), 0);
		for (size_t bx = 0; bx < bw; bx++) {
			const size_t x = 2 * bx;
			const bool right = x + 1 < w;
			const uint32_t tl = r0[x], bl = r1[x], tr = right ? r0[x + 1] : 0, br = right ? r1[x + 1] : 0;
			for (int c = 0; c < 3; c++) {
				// Blue (channel 2) comes first.
				uint8_t *o = colour.data() + (2 - c) * plane + (by * bw + bx) * 4;
				const int shift = 8 * c;
				o[0] = static_cast<uint8_t>(tl >> shift);
				o[1] = static_cast<uint8_t>(bl >> shift);
				o[2] = static_cast<uint8_t>(tr >> shift);
				o[3] = static_cast<uint8_t>(br >> shift);
			}
		}
		for (size_t k = 0; k < 2 && y + k < h; k++) {
			const std::vector<uint32_t> &r = k ? r1 : r0;
			uint8_t *o = alpha.data() + (y + k) * arow;
			const uint8_t *src = px + (y + k) * 4 * w + 3;
			for (size_t x = 0; x < w; x++) {
				o[x] = static_cast<uint8_t>(r[x] >> 24);
				opaque &= src[4 * x] == 255;
			}
		}
	}

	std::vector<uint8_t> zc, za;
	if (!qnt_deflate(colour, zc) || (!opaque && !qnt_deflate(alpha, za))) {
		WARNING("QNT compression failed (%dx%d)", iw, ih);
		return nullptr;
	}
	// Version 1 header of 48 bytes; no alpha stream when every pixel is opaque.
	const size_t total = QNT_HEADER_SIZE + zc.size() + za.size();
	uint8_t *out = static_cast<uint8_t *>(xcalloc(1, total));
	memcpy(out, "QNT\0", 4);
	le_put32(out + 4, 1);
	le_put32(out + 8, QNT_HEADER_SIZE);
	le_put32(out + 12, static_cast<uint32_t>(cg->metrics.x));
	le_put32(out + 16, static_cast<uint32_t>(cg->metrics.y));
	le_put32(out + 20, static_cast<uint32_t>(iw));
	le_put32(out + 24, static_cast<uint32_t>(ih));
	le_put32(out + 28, 24);
	le_put32(out + 32, 0);
	le_put32(out + 36, static_cast<uint32_t>(zc.size()));
	le_put32(out + 40, static_cast<uint32_t>(za.size()));
	memcpy(out + QNT_HEADER_SIZE, zc.data(), zc.size());
	if (!za.empty())
		memcpy(out + QNT_HEADER_SIZE + zc.size(), za.data(), za.size());
	*size_out = total;
	return out;
}
