// Fuzz target: QNT images through cg_load_data.
#include "fuzz_cg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	std::vector<uint8_t> bytes = fuzz_cg_with_magic(data, size, "QNT\0", 4);
	if (fuzz_cg_qnt_small(bytes.data(), bytes.size()))
		fuzz_cg_decode(bytes);
	return 0;
}
