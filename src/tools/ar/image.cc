// kistor's image step: detection of convertible entries and conversion to PNG or WebP.
#include <cstdlib>

#include "kistor.h"
#include "tessel/cg.h"
#include "tessel/system.h"

struct image_encoder {
	uint8_t *(*encode)(const struct cg *cg, size_t *size_out);
	const char *ext;
};

static uint8_t *encode_webp(const struct cg *cg, size_t *size_out)
{
	return cg_encode_webp_effort(cg, kistor_settings.webp_effort, size_out);
}

// Indexed by enum image_encoding.
static const struct image_encoder image_encoders[] = {
	{ cg_encode_png_fast, ".png" },
	{ encode_webp, ".webp" },
};

bool kistor_is_image(const uint8_t *data, size_t size)
{
	return cg_check_format(data, size) != VNCG_UNKNOWN;
}

const char *kistor_image_ext(void)
{
	return image_encoders[kistor_settings.imgenc].ext;
}

uint8_t *kistor_convert_image(const uint8_t *data, size_t size, size_t *out_size)
{
	struct cg *cg = cg_load_data(data, size);
	if (!cg) {
		WARNING("Failed to load CG");
		return nullptr;
	}
	uint8_t *out = image_encoders[kistor_settings.imgenc].encode(cg, out_size);
	cg_free(cg);
	return out;
}
