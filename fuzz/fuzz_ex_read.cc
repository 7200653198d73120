// Fuzz target: the EX reader on arbitrary bytes, through its in-memory twin.
//
// An input whose first byte is odd is taken as a whole file. Otherwise the
// second byte is a block count and the rest a payload, which is compressed
// and scrambled into a file first, so that the block reader is reached.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_ex.h"
#include "fuzz_support.h"
#include "tessel/ex.h"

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
