// Fuzz target: DCF images (chunks around a QNT) through cg_load_data.
#include "fuzz_cg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	std::vector<uint8_t> bytes = fuzz_cg_with_magic(data, size, "dcf ", 4);
	int64_t qnt = dcf_get_qnt(bytes.data(), bytes.size());
	if (qnt < 0 || fuzz_cg_qnt_small(bytes.data() + qnt, bytes.size() - qnt))
		fuzz_cg_decode(bytes);
	return 0;
}
