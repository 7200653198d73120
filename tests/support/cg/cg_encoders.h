// Encoders for the engine's image formats, for building test inputs: each takes pixels and returns the file's bytes.
#pragma once

#include <cstdint>
#include <vector>

// QNT: `rgba` is w x h pixels of 4 bytes. Version 0 has the fixed 48-byte
// header; later versions store hdr_size (at least 44). Without alpha the
// alpha stream is left out and the decoder gives 255.
struct cgenc_qnt_options {
	int32_t version = 1;
	int32_t hdr_size = 48;
	bool alpha = true;
	int32_t x0 = 0, y0 = 0;
	int level = 6; // zlib level
};
std::vector<uint8_t> cgenc_qnt(const uint8_t *rgba, int32_t w, int32_t h,
	const cgenc_qnt_options &opt = {});

// PMS. The encoders choose among all run codes; `stats`, when given,
// counts how often each code byte 0xF8..0xFF was used and how many plain
// literals (codes below 0xF8) there were.
struct cgenc_pms_stats {
	int codes[256] = {};
	int literals = 0;
};
// 8-bit: one palette index per pixel and a 768-byte palette (red, green, blue).
std::vector<uint8_t> cgenc_pms8(const uint8_t *indices, int32_t w, int32_t h,
	const uint8_t *palette, cgenc_pms_stats *stats = nullptr);
// 8-bit from RGBA (alpha ignored): builds the palette; empty when the image
// has more than 256 colours.
std::vector<uint8_t> cgenc_pms8_rgba(const uint8_t *rgba, int32_t w, int32_t h);
// 16-bit: one RGB565 value per pixel.
std::vector<uint8_t> cgenc_pms16(const uint16_t *rgb565, int32_t w, int32_t h,
	cgenc_pms_stats *stats = nullptr);
// 16-bit from RGBA: each pixel reduced to RGB565 (alpha ignored).
std::vector<uint8_t> cgenc_pms16_rgba(const uint8_t *rgba, int32_t w, int32_t h);

// JPEG of the RGB of `rgba` (TurboJPEG). subsamp: 0 4:4:4, 1 4:2:2, 2 4:2:0.
std::vector<uint8_t> cgenc_jpeg(const uint8_t *rgba, int32_t w, int32_t h,
	int quality = 90, int subsamp = 0);

// AJP: JPEG of the colour plus the alpha as a mask in the chosen form.
enum cgenc_ajp_mask {
	CGENC_AJP_MASK_NONE, // no mask: the decoder gives 255
	CGENC_AJP_MASK_PMS,  // an 8-bit PMS image of the alpha values
	CGENC_AJP_MASK_ZLIB, // the alpha values, zlib-compressed
};
std::vector<uint8_t> cgenc_ajp(const uint8_t *rgba, int32_t w, int32_t h,
	cgenc_ajp_mask mask = CGENC_AJP_MASK_PMS, int quality = 90);
// The AJP container around ready streams (both get scrambled here); the
// header says width x height.
std::vector<uint8_t> cgenc_ajp_wrap(const std::vector<uint8_t> &jpeg,
	const std::vector<uint8_t> &mask, uint32_t width, uint32_t height);
// The alpha bytes of `rgba` as the mask stream of the given form.
std::vector<uint8_t> cgenc_ajp_mask_stream(const uint8_t *rgba, int32_t w, int32_t h,
	cgenc_ajp_mask mask);

// DCF: the three chunks around a QNT of `rgba`.
std::vector<uint8_t> cgenc_dcf(const uint8_t *rgba, int32_t w, int32_t h,
	const cgenc_qnt_options &opt = {});
std::vector<uint8_t> cgenc_dcf_wrap(const std::vector<uint8_t> &qnt);

// WebP, lossless. An overlay carries the trailer "OVER", `marker` (4 in the
// engine's files) and the base image number.
std::vector<uint8_t> cgenc_webp(const uint8_t *rgba, int32_t w, int32_t h);
std::vector<uint8_t> cgenc_webp_overlay(const uint8_t *rgba, int32_t w, int32_t h,
	uint32_t base_no, uint32_t marker = 4);
