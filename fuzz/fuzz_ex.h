// Fuzz-target support for EX files: a payload wrapped into a whole file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <zlib.h>

#include "tessel/buffer.h"
#include "tessel/ex.h"

// The header, then the payload compressed and scrambled, so that arbitrary
// bytes reach the block reader.
inline std::string wrap_payload(const uint8_t *payload, size_t size, uint32_t nr_blocks)
{
	uLongf len = compressBound(size);
	std::string file(EX_HEADER_SIZE + len, '\0');
	uint8_t *p = reinterpret_cast<uint8_t *>(file.data());
	compress2(p + EX_HEADER_SIZE, &len, payload, size, 1);
	ex_encode(p + EX_HEADER_SIZE, len);
	memcpy(p, "HEAD", 4);
	le_put32(p + 4, 12);
	memcpy(p + 8, "EXTF", 4);
	le_put32(p + 12, 1);
	le_put32(p + 16, nr_blocks);
	memcpy(p + 20, "DATA", 4);
	le_put32(p + 24, static_cast<uint32_t>(len));
	le_put32(p + 28, static_cast<uint32_t>(size));
	file.resize(EX_HEADER_SIZE + len);
	return file;
}
