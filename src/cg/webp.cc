// WebP images, and overlays on a base image marked by the "OVER" trailer.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <webp/decode.h>

#include "tessel/buffer.h"
#include "tessel/cg.h"
#include "tessel/system.h"

#include "cg_internal.h"

// Overlays may sit on images that are overlays themselves; a chain this long
// is not an image set but a loop.
static constexpr int WEBP_MAX_BASE_DEPTH = 8;
// Counts the base loads in progress on this thread, so decoding on other threads does not use up
// the limit.
static thread_local int webp_base_depth;

bool webp_checkfmt(const uint8_t *data, size_t size)
{
	// Bytes 4 to 7 hold the RIFF size, which is not compared.
	return size >= 12 && !memcmp(data, "RIFF", 4) && !memcmp(data + 8, "WEBP", 4);
}

static void webp_init_metrics(int w, int h, struct cg_metrics *m)
{
	m->x = 0;
	m->y = 0;
	m->w = w;
	m->h = h;
	m->bpp = 24;
	m->has_pixel = true;
	m->has_alpha = true;
	m->pixel_pitch = 3 * w;
	m->alpha_pitch = 1;
}

static struct cg *webp_load_base(uint32_t no)
{
	const struct cg_archive_source *ar = cg_registered_archive(ALDFILE_CG);
	if (!ar) {
		WARNING("WEBP: no CG archive to take base CG %u from; overlay kept as is", no);
		return nullptr;
	}
	// Base numbers start at 1, so 1 loads index 0 and 0 is invalid. The upper bound keeps the cast
	// to int in range.
	if (no == 0 || no > static_cast<uint32_t>(INT_MAX)) {
		WARNING("WEBP: invalid base CG number %u; overlay kept as is", no);
		return nullptr;
	}
	if (webp_base_depth >= WEBP_MAX_BASE_DEPTH) {
		WARNING("WEBP: base CGs nested too deeply at %u; overlay kept as is", no);
		return nullptr;
	}
	// cg_load can come back here through cg_load_data and webp_extract when the base is an overlay
	// too; the counter is what stops a loop.
	webp_base_depth++;
	struct cg *base = cg_load(ar, static_cast<int>(no - 1));
	webp_base_depth--;
	if (!base)
		WARNING("WEBP: base CG %u could not be loaded; overlay kept as is", no);
	return base;
}

// Whether the image ends in the trailer of an overlay.
static bool webp_is_overlay(const uint8_t *data, size_t size)
{
	return size >= 12 && !memcmp(data + size - 12, "OVER", 4);
}

size_t webp_decoded_size(const uint8_t *data, size_t size)
{
	int w = 0, h = 0;
	if (!WebPGetInfo(data, size, &w, &h))
		return 0;
	size_t bytes = cg_rgba_size(w, h);
	// An overlay holds its base image, of its own size, beside it (a base
	// that is an overlay again is counted as one image).
	if (webp_is_overlay(data, size) && cg_registered_archive(ALDFILE_CG))
		bytes *= 2;
	return bytes;
}

void webp_extract(const uint8_t *data, size_t size, struct cg *cg)
{
	int w = 0, h = 0;
	if (!WebPGetInfo(data, size, &w, &h)) {
		WARNING("WEBP: not a valid WebP image");
		return;
	}
	if (!cg_check_size("WEBP", w, h))
		return;
	const size_t npixels = static_cast<size_t>(w) * h;
	uint8_t *px = static_cast<uint8_t *>(xmalloc(npixels * 4));
	if (!WebPDecodeRGBAInto(data, size, px, npixels * 4, 4 * w)) {
		WARNING("WEBP: decoding failed");
		free(px);
		return;
	}
	webp_init_metrics(w, h, &cg->metrics);
	cg->type = VNCG_WEBP;
	cg->pixels = px;

	if (!webp_is_overlay(data, size))
		return;
	uint32_t marker = le_get32(data + size - 8);
	uint32_t no = le_get32(data + size - 4);
	if (marker != 4)
		WARNING("WEBP: expected 0x4 preceding base CG number, got %d", static_cast<int>(marker));
	std::unique_ptr<struct cg, cg_delete> base(webp_load_base(no));
	if (!base)
		return;
	if (base->metrics.w != w || base->metrics.h != h)
		ERROR("webp base CG dimensions don't match: (%d,%d) / (%d,%d)",
			base->metrics.w, base->metrics.h, w, h);
	// Magenta marks where the base image shows through, whatever its alpha.
	const uint8_t *b = static_cast<const uint8_t *>(base->pixels);
	for (size_t k = 0; k < npixels; k++) {
		uint8_t *p = px + 4 * k;
		if (p[0] == 255 && p[1] == 0 && p[2] == 255)
			memcpy(p, b + 4 * k, 4);
	}
}
