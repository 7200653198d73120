// Fuzz target: the EX reader on arbitrary bytes, through its in-memory twin.
//
// An input whose first byte is odd is taken as a whole file. Otherwise the
// second byte is a block count and the rest a payload, which is compressed
// and scrambled into a file first, so that the block reader is reached; the
// payload is then also read by the plain block reader and by the threaded
// one (three threads, whatever its size), from the layout chosen by the
// first byte's next bits, and the two must give the same model, messages
// and layout, else the input aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_ex.h"
#include "fuzz_support.h"
#include "tessel/ex.h"
#include "unit/ex/ex_read_paths.h"

static void compare_paths(const uint8_t *payload, size_t size, uint32_t nr_blocks, enum table_layout from)
{
	std::string p(reinterpret_cast<const char *>(payload), size);
	ex_read_outcome plain = ex_read_with(p, nr_blocks, 1, from);
	ex_read_outcome threaded = ex_read_with(p, nr_blocks, 3, from);
	if (!(plain == threaded)) {
		dprintf(2, "threaded reader differs:\nplain: %s(layout %d)\n%s\nthreaded: %s(layout %d)\n%s\n",
			plain.messages.c_str(), plain.layout, plain.model.c_str(),
			threaded.messages.c_str(), threaded.layout, threaded.model.c_str());
		abort();
	}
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
	if (!(data[0] & 1)) {
		static const enum table_layout layouts[] = { TABLE_DEFAULT, TABLE_COLUMNS_FIRST, TABLE_ROWS_FIRST, TABLE_DEFAULT };
		compare_paths(data + 2, size - 2, data[1] % 8, layouts[(data[0] >> 1) & 3]);
	}
	table_layout = TABLE_DEFAULT;
	return 0;
}
