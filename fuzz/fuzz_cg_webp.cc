// Fuzz target: WebP images through cg_load_data, with the input itself as
// base image 1 so that overlays (and overlays on themselves) are reached.
#include <webp/decode.h>

#include "fuzz_cg.h"

static const std::vector<uint8_t> *fuzz_input;

static void *fuzz_get(void *, int index, const uint8_t **data, size_t *size)
{
	if (index != 0 || !fuzz_input)
		return nullptr;
	*data = fuzz_input->data();
	*size = fuzz_input->size();
	return const_cast<std::vector<uint8_t> *>(fuzz_input);
}

static void fuzz_release(void *, void *) {}

static const cg_archive_source fuzz_archive = { nullptr, fuzz_get, fuzz_release };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	static bool registered = false;
	if (!registered) {
		cg_register_archive(ALDFILE_CG, &fuzz_archive);
		registered = true;
	}
	std::vector<uint8_t> bytes = fuzz_cg_with_magic(data, size, "RIFF", 4);
	if (bytes.size() >= 12)
		memcpy(&bytes[8], "WEBP", 4);
	int w = 0, h = 0;
	if (WebPGetInfo(bytes.data(), bytes.size(), &w, &h) && !fuzz_cg_small(w, h))
		return 0;
	fuzz_input = &bytes;
	fuzz_cg_decode(bytes);
	fuzz_input = nullptr;
	return 0;
}
