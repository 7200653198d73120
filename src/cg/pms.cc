// PMS images: the 8-bit palette and 16-bit RGB565 run-length forms.
#include <cstdlib>
#include <cstring>

#include "tessel/buffer.h"
#include "tessel/cg.h"
#include "tessel/system.h"

// Decodes PMS data to 8-bit or 16-bit pixels, as a full image in pms_extract or as a bare 8-bit
// plane in pms_extract_mask. Both read the header, check offsets and size, then run a decoder that
// turns opcodes into literals, runs and copies of earlier pixels. The decoders check the bytes
// left before reading operands, and pms_plane drops writes past the last pixel. A stream that ends
// early is reported, but the pixels decoded so far are kept and the rest stay zero.
static constexpr size_t PMS_HEADER_SIZE = 44;

bool pms_checkfmt(const uint8_t *data, size_t size)
{
	if (size < 32 || data[0] != 'P' || data[1] != 'M')
		return false;
	// The signature is only two bytes, so x, y, width and height, the four fields at 16 to 31,
	// must also be non-negative.
	for (size_t off = 16; off < 32; off += 4) {
		if (static_cast<int32_t>(le_get32(data + off)) < 0)
			return false;
	}
	return true;
}

bool pms8_checkfmt(const uint8_t *data, size_t size)
{
	// The order matters: pms_checkfmt has made sure of 32 bytes before data[6] is read.
	return pms_checkfmt(data, size) && data[6] == 8;
}

static bool pms_extract_header(const uint8_t *data, size_t size, struct pms_header *pms)
{
	// pms_checkfmt is content with 32 bytes, but the last field read here, cp, ends at byte 44.
	if (size < PMS_HEADER_SIZE) {
		WARNING("PMS header truncated (%zu bytes)", size);
		return false;
	}
	pms->version = static_cast<int16_t>(le_get16(data + 2));
	pms->header_size = static_cast<int16_t>(le_get16(data + 4));
	pms->bpp = data[6];
	pms->bpps = data[7];
	pms->sf = data[8];
	pms->bf = static_cast<int16_t>(le_get16(data + 10));
	pms->x = static_cast<int32_t>(le_get32(data + 16));
	pms->y = static_cast<int32_t>(le_get32(data + 20));
	pms->width = static_cast<int32_t>(le_get32(data + 24));
	pms->height = static_cast<int32_t>(le_get32(data + 28));
	pms->dp = static_cast<int32_t>(le_get32(data + 32));
	pms->pp = static_cast<int32_t>(le_get32(data + 36));
	pms->cp = static_cast<int32_t>(le_get32(data + 40));
	return true;
}

// Once this passes, size - pp and the stream length cannot go below zero. An offset equal to size
// is accepted and means an empty stream, which the decoders report at their first opcode.
static void pms_check_offsets(const struct pms_header *pms, size_t size)
{
	if (pms->dp < 0 || static_cast<size_t>(pms->dp) > size)
		ERROR("PMS pixel offset out of bounds");
	if (pms->pp < 0 || static_cast<size_t>(pms->pp) > size)
		ERROR("PMS palette/alpha offset out of bounds");
}

static void pms_init_metrics(const struct pms_header *pms, struct cg_metrics *m)
{
	m->x = pms->x;
	m->y = pms->y;
	m->w = pms->width;
	m->h = pms->height;
	m->bpp = pms->bpp;
	m->has_pixel = pms->dp != 0;
	m->has_alpha = pms->pp != 0;
	// The width has not been through cg_check_size yet, so the product is taken in 64 bits before
	// narrowing.
	m->pixel_pitch = static_cast<int32_t>(static_cast<int64_t>(pms->width) * (pms->bpp / 8));
	m->alpha_pitch = 1;
}

// The image as the stream sees it: one run of w x h positions, rows `w`
// apart. A run that passes the end of a row goes on into the next one (which
// that row then overwrites); nothing past the last pixel is kept. Copies
// from rows above the first, or from before the first pixel, read 0.
template <class T> struct pms_plane {
	T *px;
	size_t total;
	size_t w;

	void put(size_t i, T v)
	{
		if (i < total)
			px[i] = v;
	}
	T at(size_t i, size_t back) const { return i >= back ? px[i - back] : 0; }
	// In the last column this lands on the first pixel of the current row: with w = 10, i = 19
	// reads pixel 10.
	T at_right_above(size_t i) const { return i + 1 >= w ? px[i + 1 - w] : 0; }
	// Pixels are copied one by one in rising order, so a run longer than back repeats what it has
	// just written: back = 4 and n = 10 repeat the same four pixels. A memcpy would not keep that.
	void copy_above(size_t i, size_t n, size_t back)
	{
		for (size_t k = 0; k < n && i + k < total; k++)
			px[i + k] = at(i + k, back);
	}
};

static void pms_truncated()
{
	WARNING("PMS stream ends before the image is complete");
}

static void pms_extract_8bit(uint8_t *px, size_t w, size_t h, const uint8_t *s, const uint8_t *end)
{
	pms_plane<uint8_t> pl = { px, w * h, w };
	for (size_t y = 0; y < h; y++) {
		for (size_t x = 0; x < w;) {
			size_t i = y * w + x;
			size_t left = end - s;
			if (left < 1)
				return pms_truncated();
			uint8_t c = s[0];
			size_t n;
			// A byte below 0xF8 is the pixel itself; the values from 0xF8 up are opcodes.
			if (c < 0xF8) {
				pl.put(i, c);
				n = 1;
				s += 1;
			} else if (c <= 0xFB) {
				if (left < 2)
					return pms_truncated();
				// This escape form is how a single pixel of value 0xF8 or more is stored.
				pl.put(i, s[1]);
				n = 1;
				s += 2;
			} else if (c == 0xFC) {
				if (left < 4)
					return pms_truncated();
				// n counts pixels, not pairs: s[1] = 0 gives 6 and s[1] = 255 gives 516.
				n = (s[1] + 3) * 2;
				for (size_t k = 0; k < n; k += 2) {
					pl.put(i + k, s[2]);
					pl.put(i + k + 1, s[3]);
				}
				s += 4;
			} else if (c == 0xFD) {
				if (left < 3)
					return pms_truncated();
				n = s[1] + 4;
				for (size_t k = 0; k < n; k++)
					pl.put(i + k, s[2]);
				s += 3;
			} else {
				if (left < 2)
					return pms_truncated();
				// 0xFE copies from two rows up and 0xFF from one. Three is the shortest copy,
				// stored as 0.
				n = s[1] + 3;
				pl.copy_above(i, n, c == 0xFE ? 2 * w : w);
				s += 2;
			}
			x += n;
		}
	}
}

static void pms_extract_16bit(uint16_t *px, size_t w, size_t h, const uint8_t *s, const uint8_t *end)
{
	pms_plane<uint16_t> pl = { px, w * h, w };
	for (size_t y = 0; y < h; y++) {
		for (size_t x = 0; x < w;) {
			size_t i = y * w + x;
			size_t left = end - s;
			if (left < 1)
				return pms_truncated();
			uint8_t c = s[0];
			size_t n;
			if (c < 0xF8) {
				if (left < 2)
					return pms_truncated();
				// The low byte comes first and doubles as the opcode test, so a pixel whose low
				// byte is 0xF8 or more needs the 0xF8 form below.
				pl.put(i, static_cast<uint16_t>(c | s[1] << 8));
				n = 1;
				s += 2;
			} else if (c == 0xF8) {
				if (left < 3)
					return pms_truncated();
				pl.put(i, le_get16(s + 1));
				n = 1;
				s += 3;
			} else if (c == 0xF9) {
				// n + 1 pixels sharing the high bits of red, green and blue.
				if (left < 2 || left < 4u + s[1])
					return pms_truncated();
				// The opcode, the count, the shared byte and n low bytes make 3 + n, the 4 + s[1]
				// tested above.
				n = s[1] + 1;
				uint8_t hb = s[2];
				// hb gives the top 3 bits of red, 2 of green and 3 of blue; each lb gives the
				// remaining 2, 4 and 2. With hb = 0xFF high is 0xE61C, lb = 0xFF adds 0x19E3, and
				// together they make 0xFFFF.
				uint16_t high = static_cast<uint16_t>((hb & 0xE0) << 8 | (hb & 0x18) << 6 | (hb & 0x07) << 2);
				for (size_t k = 0; k < n; k++) {
					uint8_t lb = s[3 + k];
					pl.put(i + k, static_cast<uint16_t>(high | (lb & 0xC0) << 5 | (lb & 0x3C) << 3 | (lb & 0x03)));
				}
				s += 3 + n;
			} else if (c == 0xFA) {
				pl.put(i, pl.at_right_above(i));
				n = 1;
				s += 1;
			} else if (c == 0xFB) {
				// This is the pixel above and to the left. In the first column it is the last
				// pixel two rows up: with w = 10, i = 20 reads pixel 9.
				pl.put(i, pl.at(i, w + 1));
				n = 1;
				s += 1;
			} else if (c == 0xFC) {
				if (left < 6)
					return pms_truncated();
				// Counts start one lower than in the 8-bit form, here and in the two branches
				// below: s[1] = 0 means two pairs, so 4 pixels.
				n = (s[1] + 2) * 2;
				uint16_t a = le_get16(s + 2), b = le_get16(s + 4);
				for (size_t k = 0; k < n; k += 2) {
					pl.put(i + k, a);
					pl.put(i + k + 1, b);
				}
				s += 6;
			} else if (c == 0xFD) {
				if (left < 4)
					return pms_truncated();
				n = s[1] + 3;
				uint16_t v = le_get16(s + 2);
				for (size_t k = 0; k < n; k++)
					pl.put(i + k, v);
				s += 4;
			} else {
				if (left < 2)
					return pms_truncated();
				n = s[1] + 2;
				pl.copy_above(i, n, c == 0xFE ? 2 * w : w);
				s += 2;
			}
			x += n;
		}
	}
}

void pms_extract(const uint8_t *data, size_t size, struct cg *cg)
{
	struct pms_header pms;
	if (!pms_extract_header(data, size, &pms))
		return;
	pms_check_offsets(&pms, size);
	pms_init_metrics(&pms, &cg->metrics);
	if (pms.bpp != 8 && pms.bpp != 16) {
		WARNING("Unsupported PMS bpp: %d", pms.bpp);
		return;
	}
	if (!cg_check_size("PMS", pms.width, pms.height))
		return;
	const size_t w = pms.width, h = pms.height;
	if (pms.bpp == 8) {
		// The palette is 256 entries of 3 bytes. pms_check_offsets has kept pp within size, so the
		// subtraction cannot wrap.
		if (size - pms.pp < 768) {
			WARNING("PMS palette truncated");
			return;
		}
		cg->pal = static_cast<struct cg_palette *>(xmalloc(sizeof(struct cg_palette)));
		for (int i = 0; i < 256; i++) {
			cg->pal->red[i] = data[pms.pp + 3 * i];
			cg->pal->green[i] = data[pms.pp + 3 * i + 1];
			cg->pal->blue[i] = data[pms.pp + 3 * i + 2];
		}
		uint8_t *px = static_cast<uint8_t *>(xcalloc(w * h, 1));
		pms_extract_8bit(px, w, h, data + pms.dp, data + size);
		cg->pixels = px;
		cg->type = VNCG_PMS8;
	} else {
		uint16_t *px = static_cast<uint16_t *>(xcalloc(w * h, 2));
		pms_extract_16bit(px, w, h, data + pms.dp, data + size);
		cg->pixels = px;
		cg->type = VNCG_PMS16;
	}
}

// The caller frees the returned plane, whose bytes are the stream's values with no palette
// applied. w and h are written only on success; a depth other than 8 is a fatal error, not a null
// result.
uint8_t *pms_extract_mask(const uint8_t *data, size_t size, int32_t *w, int32_t *h)
{
	struct pms_header pms;
	if (!pms_extract_header(data, size, &pms))
		return nullptr;
	pms_check_offsets(&pms, size);
	if (pms.bpp != 8)
		ERROR("PMS mask is not 8bpp");
	if (!cg_check_size("PMS mask", pms.width, pms.height))
		return nullptr;
	uint8_t *px = static_cast<uint8_t *>(xcalloc(static_cast<size_t>(pms.width) * pms.height, 1));
	pms_extract_8bit(px, pms.width, pms.height, data + pms.dp, data + size);
	*w = pms.width;
	*h = pms.height;
	return px;
}
