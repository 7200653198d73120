// Fuzz target: PMS images (both depths) and PMS alpha masks.
#include "fuzz_cg.h"

// Decodes the same bytes as an image and then as a mask, once the header's dimensions pass the
// pixel cap.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	std::vector<uint8_t> bytes = fuzz_cg_with_magic(data, size, "PM", 2);
	if (bytes.size() >= 32 && !fuzz_cg_small(static_cast<int32_t>(le_get32(&bytes[24])),
			static_cast<int32_t>(le_get32(&bytes[28]))))
		return 0;
	try {
		struct cg *cg = static_cast<struct cg *>(xcalloc(1, sizeof(struct cg)));
		// Caught here so that cg is freed and the mask is still tried after a fatal stop.
		try {
			pms_extract(bytes.data(), bytes.size(), cg);
		} catch (const fuzz_exit &) {
		}
		cg_free(cg);
		int32_t w, h;
		free(pms_extract_mask(bytes.data(), bytes.size(), &w, &h));
	} catch (const fuzz_exit &) {
	}
	return 0;
}
