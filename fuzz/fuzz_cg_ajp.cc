// Fuzz target: AJP images (scrambled JPEG and mask) through cg_load_data.
#include <turbojpeg.h>

#include "fuzz_cg.h"

// Skips inputs whose JPEG or PMS mask would be larger than the cap.
static bool ajp_small(const std::vector<uint8_t> &b)
{
	// The last header field read below takes bytes 32 to 35.
	if (b.size() < 36)
		return true;
	// Held in 64 bits so that the sums below cannot wrap: 0xFFFFFFFF + 2 would be 1 in 32 bits and
	// pass the check.
	uint64_t jpeg_off = le_get32(&b[20]), jpeg_size = le_get32(&b[24]);
	uint64_t mask_off = le_get32(&b[28]), mask_size = le_get32(&b[32]);
	if (jpeg_off + jpeg_size > b.size() || mask_off + mask_size > b.size())
		return true;
	// Deciphered in a copy, because the decoder is given the original bytes afterwards.
	std::vector<uint8_t> jpeg(b.begin() + jpeg_off, b.begin() + jpeg_off + jpeg_size);
	ajp_decrypt(jpeg.data(), jpeg.size());
	bool small = true;
	tjhandle tj = tjInitDecompress();
	int w, h, sub;
	// A result of 0 means the header was read; otherwise w and h are not used and the image counts
	// as small.
	if (tj && !tjDecompressHeader2(tj, jpeg.data(), jpeg.size(), &w, &h, &sub))
		small = fuzz_cg_small(w, h);
	tjDestroy(tj);
	std::vector<uint8_t> mask(b.begin() + mask_off, b.begin() + mask_off + mask_size);
	ajp_decrypt(mask.data(), mask.size());
	if (mask.size() >= 32 && mask[0] == 'P' && mask[1] == 'M')
		small = small && fuzz_cg_small(static_cast<int32_t>(le_get32(&mask[24])), static_cast<int32_t>(le_get32(&mask[28])));
	return small;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	std::vector<uint8_t> bytes = fuzz_cg_with_magic(data, size, "AJP\0", 4);
	if (ajp_small(bytes))
		fuzz_cg_decode(bytes);
	return 0;
}
