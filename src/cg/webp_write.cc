// The WebP writer: lossless RGBA through libwebp, written in one write.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <webp/encode.h>

#include "tessel/cg.h"
#include "tessel/system.h"

#include "cg_internal.h"

// libwebp's lossless presets (0 to 9) for each effort: the preset whose
// method is the effort, the best quality where two share a method.
static const int webp_effort_presets[7] = { 0, 1, 2, 4, 7, 8, 9 };

// Lossless, with the settings of WebPEncodeLosslessRGBA (or of a lossless
// preset), plus `exact`: the simple call would let the encoder change the
// colour of fully transparent pixels, and those colours are part of the
// image we were given.
uint8_t *cg_encode_webp_effort(const struct cg *cg, int effort, size_t *size_out)
{
	if (!cg->pixels) {
		WARNING("Image has no pixels");
		return nullptr;
	}
	const int w = cg->metrics.w, h = cg->metrics.h;
	WebPConfig config;
	WebPPicture pic;
	if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 70.f) || !WebPPictureInit(&pic)) {
		WARNING("WebP encoder initialisation failed");
		return nullptr;
	}
	config.lossless = 1;
	if (effort >= 0 && effort <= 6 && !WebPConfigLosslessPreset(&config, webp_effort_presets[effort])) {
		WARNING("WebP encoder initialisation failed");
		return nullptr;
	}
	config.exact = 1;
	pic.use_argb = 1;
	pic.width = w;
	pic.height = h;
	WebPMemoryWriter mem;
	WebPMemoryWriterInit(&mem);
	pic.writer = WebPMemoryWrite;
	pic.custom_ptr = &mem;
	bool ok = WebPPictureImportRGBA(&pic, static_cast<const uint8_t *>(cg->pixels), 4 * w) &&
		WebPEncode(&config, &pic);
	WebPPictureFree(&pic);
	if (!ok || !mem.size) {
		WARNING("WebP lossless encoding failed (%dx%d)", w, h);
		WebPMemoryWriterClear(&mem);
		return nullptr;
	}
	uint8_t *out = static_cast<uint8_t *>(xmalloc(mem.size));
	memcpy(out, mem.mem, mem.size);
	*size_out = mem.size;
	WebPMemoryWriterClear(&mem);
	return out;
}

uint8_t *cg_encode_webp(const struct cg *cg, size_t *size_out)
{
	return cg_encode_webp_effort(cg, -1, size_out);
}

bool write_webp(const struct cg *cg, FILE *out)
{
	return cg_write_encoded(cg_encode_webp, cg, out);
}
