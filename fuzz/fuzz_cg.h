// Shared pieces of the image fuzz targets: a pixel cap and a guarded decode.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "tessel/buffer.h"
#include "tessel/cg.h"

// Images larger than this are skipped, as the image libraries' own fuzzers
// do: the decoders accept far larger ones, which only costs memory and time.
constexpr int64_t FUZZ_CG_MAX_PIXELS = 1 << 22;

inline bool fuzz_cg_small(int64_t w, int64_t h)
{
	return w <= 0 || h <= 0 || (w <= FUZZ_CG_MAX_PIXELS && h <= FUZZ_CG_MAX_PIXELS && w * h <= FUZZ_CG_MAX_PIXELS);
}

// The input with its first bytes replaced by a format's magic, so that
// every input reaches that format's decoder.
inline std::vector<uint8_t> fuzz_cg_with_magic(const uint8_t *data, size_t size, const char *magic, size_t len)
{
	std::vector<uint8_t> bytes(data, data + size);
	if (bytes.size() < len)
		bytes.resize(len, 0);
	memcpy(bytes.data(), magic, len);
	return bytes;
}

// Whether the QNT at `data` is within the cap (or has no usable header).
inline bool fuzz_cg_qnt_small(const uint8_t *data, size_t size)
{
	if (size < 8)
		return true;
	size_t off = le_get32(data + 4) == 0 ? 16 : 20;
	if (size < off + 8)
		return true;
	return fuzz_cg_small(static_cast<int32_t>(le_get32(data + off)), static_cast<int32_t>(le_get32(data + off + 4)));
}

// Decodes the bytes. The size told before decoding is read without a
// fatal error (one would escape here) and is the size decoding makes.
inline void fuzz_cg_decode(const std::vector<uint8_t> &bytes)
{
	const size_t told = cg_decoded_size(bytes.data(), bytes.size());
	try {
		struct cg *cg = cg_load_data(bytes.data(), bytes.size());
		if (cg) {
			if (told != static_cast<size_t>(cg->metrics.w) * cg->metrics.h * 4)
				__builtin_trap();
			// Touch every pixel so that a short buffer shows.
			const uint8_t *p = static_cast<const uint8_t *>(cg->pixels);
			volatile uint8_t sum = 0;
			for (size_t k = 0; k < static_cast<size_t>(cg->metrics.w) * cg->metrics.h * 4; k++)
				sum = sum + p[k];
			cg_free(cg);
		}
	} catch (const fuzz_exit &) {
	}
}
