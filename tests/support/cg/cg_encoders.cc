// Encoders for QNT, PMS, AJP, DCF and WebP images, written for building test inputs.
#include "support/cg/cg_encoders.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

#include "tessel/format_constants.h"

// Encodes raw pixels into complete image files in memory, each built by appending to a byte vector
// in file order. Helpers write little-endian fields, and set32 fills in offsets known only once
// earlier parts are in place. The formats build on one another: DCF wraps a QNT, AJP joins a JPEG
// with an alpha mask that may itself be an 8-bit PMS, and the overlay form extends a WebP. No
// state is kept between calls. The compression helpers and several encoders return an empty vector
// when they cannot produce a result.
static void put32(std::vector<uint8_t> &out, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

static void put16(std::vector<uint8_t> &out, uint16_t v)
{
	out.push_back(static_cast<uint8_t>(v));
	out.push_back(static_cast<uint8_t>(v >> 8));
}

// Overwrites four bytes already present at off; it does not grow the vector, so the header must be
// written first.
static void set32(std::vector<uint8_t> &out, size_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		out[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An empty result means failure, as a zlib stream has a header and checksum even for empty input.
static std::vector<uint8_t> zlib_compress(const std::vector<uint8_t> &raw, int level)
{
	uLongf len = compressBound(raw.size());
	std::vector<uint8_t> out(len);
	if (compress2(out.data(), &len, raw.data(), raw.size(), level) != Z_OK)
		return {};
	out.resize(len);
	return out;
}

// The residual of the QNT predictor at (x, y) of one channel: samples are
// `step` bytes apart, rows `row` bytes.
static uint8_t qnt_residual(const uint8_t *s, size_t x, size_t y, size_t step, size_t row)
{
	// The residual is prediction minus sample, modulo 256, so a reader recovers the sample as
	// prediction minus residual. With left 100, up 50 and v 70 the prediction is 75 and the
	// residual 5. The top-left sample has no neighbour and is stored as is; the rest of the first
	// row and column use their single neighbour.
	const uint8_t v = s[y * row + x * step];
	if (y == 0)
		return x == 0 ? v : static_cast<uint8_t>(s[(x - 1) * step] - v);
	const uint8_t up = s[(y - 1) * row + x * step];
	if (x == 0)
		return static_cast<uint8_t>(up - v);
	const uint8_t left = s[y * row + (x - 1) * step];
	return static_cast<uint8_t>(((left + up) >> 1) - v);
}

std::vector<uint8_t> cgenc_qnt(const uint8_t *rgba, int32_t w, int32_t h, const cgenc_qnt_options &opt)
{
	const size_t W = w, H = h, row = 4 * W;
	// Colour: blue, green, red planes of 2x2 blocks (TL, BL, TR, BR),
	// partial blocks padded to 4 bytes.
	std::vector<uint8_t> colour;
	for (int c = 2; c >= 0; c--) {
		const uint8_t *s = rgba + c;
		// Positions outside the image yield 0, which fills the partial blocks of odd sizes. A 3x1
		// image takes two blocks, thus 8 bytes per channel.
		auto at = [&](size_t x, size_t y) -> uint8_t {
			return x < W && y < H ? qnt_residual(s, x, y, 4, row) : 0;
		};
		for (size_t y = 0; y < H; y += 2) {
			for (size_t x = 0; x < W; x += 2) {
				colour.push_back(at(x, y));
				colour.push_back(at(x, y + 1));
				colour.push_back(at(x + 1, y));
				colour.push_back(at(x + 1, y + 1));
			}
		}
	}
	std::vector<uint8_t> alpha;
	if (opt.alpha) {
		for (size_t y = 0; y < H; y++) {
			for (size_t x = 0; x < W; x++)
				alpha.push_back(qnt_residual(rgba + 3, x, y, 4, row));
			// Alpha is stored row by row, not in blocks, and only the width is padded to an even
			// count.
			if (W & 1)
				alpha.push_back(0);
		}
	}
	std::vector<uint8_t> zc = zlib_compress(colour, opt.level);
	std::vector<uint8_t> za = opt.alpha ? zlib_compress(alpha, opt.level) : std::vector<uint8_t>();

	std::vector<uint8_t> out = { 'Q', 'N', 'T', 0 };
	put32(out, opt.version);
	// Version 0 has no header-size field, so its header is fixed at 48 bytes and the later fields
	// sit 4 bytes earlier.
	const size_t hdr_size = opt.version == 0 ? 48 : opt.hdr_size;
	if (opt.version != 0)
		put32(out, static_cast<uint32_t>(hdr_size));
	put32(out, opt.x0);
	put32(out, opt.y0);
	put32(out, w);
	put32(out, h);
	put32(out, 24);
	put32(out, 1);
	put32(out, static_cast<uint32_t>(zc.size()));
	put32(out, static_cast<uint32_t>(za.size()));
	// Pads the header with zeros up to its declared size. The max keeps a small hdr_size from
	// cutting off fields already written.
	out.resize(std::max(out.size(), hdr_size), 0);
	out.insert(out.end(), zc.begin(), zc.end());
	out.insert(out.end(), za.begin(), za.end());
	return out;
}

static constexpr size_t PMS_HEADER = 48;

static std::vector<uint8_t> pms_header(int bpp, int32_t w, int32_t h)
{
	std::vector<uint8_t> out = { 'P', 'M' };
	put16(out, 1);                 // version
	put16(out, PMS_HEADER);        // header size
	out.push_back(static_cast<uint8_t>(bpp));
	out.push_back(bpp == 8 ? 8 : 0); // bpps
	out.push_back(0);              // sf
	out.push_back(0);
	put16(out, 0);                 // bf
	put32(out, 0);
	put32(out, 0);                 // x
	put32(out, 0);                 // y
	put32(out, w);
	put32(out, h);
	// This field lies at offset 32 and the next at 36. They stay 0 here and the encoders set them
	// once the positions of pixel data and palette are known.
	put32(out, 0);                 // dp
	put32(out, 0);                 // pp
	put32(out, 0);                 // cp
	out.resize(PMS_HEADER, 0);
	return out;
}

// Length of the run at i (at most `limit`) for which match(j) holds.
template <class F> static size_t run_length(size_t limit, F match)
{
	// match gets offsets from 0 and is not called at limit or beyond, so the limit also keeps the
	// pixel reads in bounds.
	size_t k = 0;
	while (k < limit && match(k))
		k++;
	return k;
}

// Tries the run codes in a fixed order and takes the first that is long enough, not the longest.
// Runs stop at the end of the row. The palette must hold 768 bytes, and stats, when given, is
// added to rather than reset.
std::vector<uint8_t> cgenc_pms8(const uint8_t *px, int32_t w, int32_t h, const uint8_t *palette,
	cgenc_pms_stats *stats)
{
	cgenc_pms_stats local;
	cgenc_pms_stats &st = stats ? *stats : local;
	std::vector<uint8_t> out = pms_header(8, w, h);
	// The palette directly follows the header, at 48, which puts the pixel data at 48 + 768 = 816.
	set32(out, 36, static_cast<uint32_t>(out.size()));
	out.insert(out.end(), palette, palette + 768);
	set32(out, 32, static_cast<uint32_t>(out.size()));
	const size_t W = w, H = h;
	int escape = 0;
	auto code = [&](uint8_t c) { out.push_back(c); st.codes[c]++; };
	for (size_t y = 0; y < H; y++) {
		for (size_t x = 0; x < W;) {
			const size_t i = y * W + x, left = W - x;
			const uint8_t v = px[i];
			size_t k;
			// The count byte holds the length minus the minimum of 3, so 258 = 255 + 3 is the
			// longest run. The other codes derive their limits in the same way.
			if (y >= 1 && (k = run_length(std::min<size_t>(left, 258),
					[&](size_t j) { return px[i + j] == px[i + j - W]; })) >= 3) {
				code(0xFF);
				out.push_back(static_cast<uint8_t>(k - 3));
			} else if (y >= 2 && (k = run_length(std::min<size_t>(left, 258),
					[&](size_t j) { return px[i + j] == px[i + j - 2 * W]; })) >= 3) {
				code(0xFE);
				out.push_back(static_cast<uint8_t>(k - 3));
			} else if ((k = run_length(std::min<size_t>(left, 259),
					[&](size_t j) { return px[i + j] == v; })) >= 4) {
				code(0xFD);
				out.push_back(static_cast<uint8_t>(k - 4));
				out.push_back(v);
			} else if (left >= 6 && px[i + 1] != v && (k = run_length(std::min<size_t>(left, 516),
					[&](size_t j) { return px[i + j] == px[i + (j & 1)]; }) & ~size_t(1)) >= 6) {
				code(0xFC);
				out.push_back(static_cast<uint8_t>(k / 2 - 3));
				out.push_back(v);
				out.push_back(px[i + 1]);
			} else {
				k = 1;
				// Values from 0xF8 up would read as codes, so they need an escape in front;
				// smaller values stand for themselves in one byte.
				if (v < 0xF8) {
					out.push_back(v);
					st.literals++;
				} else {
					// Any of the four escape codes will do: use them all.
					code(static_cast<uint8_t>(0xF8 + escape++ % 4));
					out.push_back(v);
				}
			}
			x += k;
		}
	}
	return out;
}

// Numbers colours in order of first appearance and ignores alpha. A 257th distinct colour gives an
// empty result; checking before the insert also keeps the index within a byte.
std::vector<uint8_t> cgenc_pms8_rgba(const uint8_t *rgba, int32_t w, int32_t h)
{
	const size_t n = static_cast<size_t>(w) * h;
	std::map<uint32_t, uint8_t> colours;
	std::vector<uint8_t> palette(768, 0), idx(n);
	for (size_t k = 0; k < n; k++) {
		const uint8_t *p = rgba + 4 * k;
		uint32_t key = p[0] << 16 | p[1] << 8 | p[2];
		auto it = colours.find(key);
		if (it == colours.end()) {
			if (colours.size() == 256)
				return {};
			uint8_t no = static_cast<uint8_t>(colours.size());
			memcpy(&palette[3 * no], p, 3);
			it = colours.emplace(key, no).first;
		}
		idx[k] = it->second;
	}
	return cgenc_pms8(idx.data(), w, h, palette.data());
}

// The RGB565 bits that code 0xF9 keeps in its shared byte.
static constexpr uint16_t PMS_HIGH_BITS = 0xE61C;

// Works like cgenc_pms8, but with 16-bit values, shorter minimum runs and three extra codes:
// shared high bits (0xF9) and copies from the row above, one pixel to the right (0xFA) or left
// (0xFB).
std::vector<uint8_t> cgenc_pms16(const uint16_t *px, int32_t w, int32_t h, cgenc_pms_stats *stats)
{
	cgenc_pms_stats local;
	cgenc_pms_stats &st = stats ? *stats : local;
	std::vector<uint8_t> out = pms_header(16, w, h);
	set32(out, 32, static_cast<uint32_t>(out.size()));
	const size_t W = w, H = h;
	auto code = [&](uint8_t c) { out.push_back(c); st.codes[c]++; };
	for (size_t y = 0; y < H; y++) {
		for (size_t x = 0; x < W;) {
			const size_t i = y * W + x, left = W - x;
			const uint16_t v = px[i];
			size_t k;
			if (y >= 1 && (k = run_length(std::min<size_t>(left, 257),
					[&](size_t j) { return px[i + j] == px[i + j - W]; })) >= 2) {
				code(0xFF);
				out.push_back(static_cast<uint8_t>(k - 2));
			} else if (y >= 2 && (k = run_length(std::min<size_t>(left, 257),
					[&](size_t j) { return px[i + j] == px[i + j - 2 * W]; })) >= 2) {
				code(0xFE);
				out.push_back(static_cast<uint8_t>(k - 2));
			} else if ((k = run_length(std::min<size_t>(left, 258),
					[&](size_t j) { return px[i + j] == v; })) >= 3) {
				code(0xFD);
				out.push_back(static_cast<uint8_t>(k - 3));
				put16(out, v);
			} else if (left >= 4 && px[i + 1] != v && (k = run_length(std::min<size_t>(left, 514),
					[&](size_t j) { return px[i + j] == px[i + (j & 1)]; }) & ~size_t(1)) >= 4) {
				code(0xFC);
				out.push_back(static_cast<uint8_t>(k / 2 - 2));
				put16(out, v);
				put16(out, px[i + 1]);
			} else if ((k = run_length(std::min<size_t>(left, 256), [&](size_t j) {
					return (px[i + j] & PMS_HIGH_BITS) == (v & PMS_HIGH_BITS);
				})) >= 2) {
				code(0xF9);
				out.push_back(static_cast<uint8_t>(k - 1));
				// Packs the shared top bits of red, green and blue into 3, 2 and 3 bits; the loop
				// below packs the remaining 2, 4 and 2 bits of each pixel. The pixels 0x8410 and
				// 0x8C31 share 0x94 and add 0x00 and 0x45, so the output is F9 01 94 00 45.
				out.push_back(static_cast<uint8_t>((v >> 8 & 0xE0) | (v >> 6 & 0x18) | (v >> 2 & 0x07)));
				for (size_t j = 0; j < k; j++) {
					uint16_t p = px[i + j];
					out.push_back(static_cast<uint8_t>((p >> 5 & 0xC0) | (p >> 3 & 0x3C) | (p & 0x03)));
				}
			} else if (y >= 1 && x + 1 < W && v == px[i - W + 1]) {
				k = 1;
				code(0xFA);
			} else if (y >= 1 && x >= 1 && v == px[i - W - 1]) {
				k = 1;
				code(0xFB);
			} else {
				k = 1;
				// The low byte is written first, so it alone decides whether a reader would take
				// the literal for a code: 0x1234 goes out as 34 12, but 0x12FF needs the prefix
				// and becomes F8 FF 12.
				if ((v & 0xFF) < 0xF8) {
					put16(out, v);
					st.literals++;
				} else {
					code(0xF8);
					put16(out, v);
				}
			}
			x += k;
		}
	}
	return out;
}

std::vector<uint8_t> cgenc_pms16_rgba(const uint8_t *rgba, int32_t w, int32_t h)
{
	const size_t n = static_cast<size_t>(w) * h;
	std::vector<uint16_t> px(n);
	for (size_t k = 0; k < n; k++) {
		const uint8_t *p = rgba + 4 * k;
		// Drops the low bits without rounding: (255, 128, 0) becomes 0xFC00.
		px[k] = static_cast<uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3);
	}
	return cgenc_pms16(px.data(), w, h);
}

std::vector<uint8_t> cgenc_jpeg(const uint8_t *rgba, int32_t w, int32_t h, int quality, int subsamp)
{
	tjhandle tj = tjInitCompress();
	if (!tj)
		return {};
	// A null buffer lets TurboJPEG allocate the output, so it must be released with tjFree.
	// tjCompress2 returns 0 on success; on failure out stays empty.
	unsigned char *buf = nullptr;
	unsigned long len = 0;
	std::vector<uint8_t> out;
	if (!tjCompress2(tj, rgba, w, 4 * w, h, TJPF_RGBA, &buf, &len, subsamp, quality, 0))
		out.assign(buf, buf + len);
	tjFree(buf);
	tjDestroy(tj);
	return out;
}

// XORs only the start of the stream, up to the key's length, so a second pass restores it. The
// size does not change.
static void ajp_scramble(std::vector<uint8_t> &s)
{
	for (size_t i = 0; i < s.size() && i < sizeof AJP_KEY; i++)
		s[i] ^= AJP_KEY[i];
}

std::vector<uint8_t> cgenc_ajp_wrap(const std::vector<uint8_t> &jpeg, const std::vector<uint8_t> &mask,
	uint32_t width, uint32_t height)
{
	std::vector<uint8_t> out = { 'A', 'J', 'P', 0 };
	put32(out, 0);
	put32(out, 0);
	put32(out, width);
	put32(out, height);
	// The magic and eight 32-bit fields make 36 bytes. The mask starts right after the JPEG, and
	// without a mask its offset is the end of the file with size 0.
	const uint32_t jpeg_off = 36;
	put32(out, jpeg_off);
	put32(out, static_cast<uint32_t>(jpeg.size()));
	put32(out, static_cast<uint32_t>(jpeg_off + jpeg.size()));
	put32(out, static_cast<uint32_t>(mask.size()));
	// The inputs are const, so copies are scrambled, each from the beginning of the key.
	std::vector<uint8_t> j = jpeg, m = mask;
	ajp_scramble(j);
	ajp_scramble(m);
	out.insert(out.end(), j.begin(), j.end());
	out.insert(out.end(), m.begin(), m.end());
	return out;
}

std::vector<uint8_t> cgenc_ajp_mask_stream(const uint8_t *rgba, int32_t w, int32_t h, cgenc_ajp_mask mask)
{
	const size_t n = static_cast<size_t>(w) * h;
	std::vector<uint8_t> alpha(n);
	for (size_t k = 0; k < n; k++)
		alpha[k] = rgba[4 * k + 3];
	switch (mask) {
	case CGENC_AJP_MASK_PMS: {
		// A grey ramp where entry i has the value i, so the palette index and the decoded grey
		// both equal the alpha.
		uint8_t grey[768];
		for (int i = 0; i < 256; i++)
			grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = static_cast<uint8_t>(i);
		return cgenc_pms8(alpha.data(), w, h, grey);
	}
	case CGENC_AJP_MASK_ZLIB:
		return zlib_compress(alpha, 6);
	case CGENC_AJP_MASK_NONE:
		break;
	}
	return {};
}

std::vector<uint8_t> cgenc_ajp(const uint8_t *rgba, int32_t w, int32_t h, cgenc_ajp_mask mask, int quality)
{
	return cgenc_ajp_wrap(cgenc_jpeg(rgba, w, h, quality), cgenc_ajp_mask_stream(rgba, w, h, mask), w, h);
}

std::vector<uint8_t> cgenc_dcf_wrap(const std::vector<uint8_t> &qnt)
{
	// Three chunks of tag, size and content: two words under the first tag, one zero word under
	// the second, and the whole QNT file under the third.
	std::vector<uint8_t> out = { 'd', 'c', 'f', ' ' };
	put32(out, 8);
	put32(out, 1);
	put32(out, 0);
	out.insert(out.end(), { 'd', 'f', 'd', 'l' });
	put32(out, 4);
	put32(out, 0);
	out.insert(out.end(), { 'd', 'c', 'g', 'd' });
	put32(out, static_cast<uint32_t>(qnt.size()));
	out.insert(out.end(), qnt.begin(), qnt.end());
	return out;
}

std::vector<uint8_t> cgenc_dcf(const uint8_t *rgba, int32_t w, int32_t h, const cgenc_qnt_options &opt)
{
	return cgenc_dcf_wrap(cgenc_qnt(rgba, w, h, opt));
}

// Lossless and exact: the colour of fully transparent pixels is kept too.
std::vector<uint8_t> cgenc_webp(const uint8_t *rgba, int32_t w, int32_t h)
{
	WebPConfig config;
	WebPPicture pic;
	if (!WebPConfigInit(&config) || !WebPPictureInit(&pic))
		return {};
	config.lossless = 1;
	config.exact = 1;
	pic.use_argb = 1;
	pic.width = w;
	pic.height = h;
	WebPMemoryWriter mem;
	WebPMemoryWriterInit(&mem);
	// The writer must be set before WebPEncode runs, as the encoder delivers its output through it
	// into mem. Both picture and writer are released whether or not encoding succeeds.
	pic.writer = WebPMemoryWrite;
	pic.custom_ptr = &mem;
	std::vector<uint8_t> out;
	if (WebPPictureImportRGBA(&pic, rgba, 4 * w) && WebPEncode(&config, &pic))
		out.assign(mem.mem, mem.mem + mem.size);
	WebPPictureFree(&pic);
	WebPMemoryWriterClear(&mem);
	return out;
}

std::vector<uint8_t> cgenc_webp_overlay(const uint8_t *rgba, int32_t w, int32_t h, uint32_t base_no,
	uint32_t marker)
{
	std::vector<uint8_t> out = cgenc_webp(rgba, w, h);
	// Appends a 12-byte trailer behind the WebP data, with marker before base_no although the
	// parameters come in the other order. The RIFF size inside the WebP stays as encoded and does
	// not count it.
	out.insert(out.end(), { 'O', 'V', 'E', 'R' });
	put32(out, marker);
	put32(out, base_no);
	return out;
}
