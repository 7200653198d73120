// Fuzz target: the EX reader on arbitrary bytes, through its in-memory twin.
//
// An input whose first byte is odd is taken as a whole file. Otherwise the
// second byte is a block count and the rest a payload, which is compressed
// and scrambled into a file first, so that the block reader is reached.
#include <cstdint>
#include <cstring>
#include <string>
#include <zlib.h>

#include "fuzz_support.h"
#include "tessel/buffer.h"
#include "tessel/ex.h"

static std::string wrap_payload(const uint8_t *payload, size_t size, uint32_t nr_blocks)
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	if (size < 2)
		return 0;
	// The layout setting is process-wide; each input starts from detection.
	table_layout = TABLE_DEFAULT;
	try {
		if (data[0] & 1) {
			ex_free(ex_read_mem(data + 1, size - 1));
		} else {
			std::string file = wrap_payload(data + 2, size - 2, data[1] % 8);
			ex_free(ex_read_mem(reinterpret_cast<const uint8_t *>(file.data()), file.size()));
		}
	} catch (const fuzz_exit &) {
	}
	return 0;
}
