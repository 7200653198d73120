// The QNT predictor's arithmetic, shared by the decoder and the encoder.
#pragma once

#include <cstdint>
#include <cstring>

// All four channels of a pixel are handled together in one little-endian
// word (red in the low byte, as in memory), with byte-wise arithmetic:
// wrapping subtraction, and the average of two bytes rounded down.
inline constexpr uint32_t QNT_HIGH_BITS = 0x80808080u;

inline uint32_t qnt_bytes_sub(uint32_t x, uint32_t y)
{
	return ((x | QNT_HIGH_BITS) - (y & ~QNT_HIGH_BITS)) ^ ((x ^ ~y) & QNT_HIGH_BITS);
}

inline uint32_t qnt_bytes_avg(uint32_t a, uint32_t b)
{
	return (a & b) + (((a ^ b) & 0xFEFEFEFEu) >> 1);
}

inline uint32_t qnt_load32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

inline void qnt_store32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}
