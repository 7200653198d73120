// kistor's image step: detection of convertible entries and conversion to PNG or WebP.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "kistor.h"
#include "tessel/cg.h"
#include "tessel/system.h"

struct image_encoder {
	uint8_t *(*encode)(const struct cg *cg, size_t *size_out);
	const char *ext;
	// The memory a conversion holds at its peak, in halves of the decoded
	// pixels' size (decoding holds less: at most twice the pixels).
	unsigned working_halves;
	unsigned working_halves_effort6;  // WebP at effort 6
};

static uint8_t *encode_webp(const struct cg *cg, size_t *size_out)
{
	return cg_encode_webp_effort(cg, kistor_settings.webp_effort, size_out);
}

// Indexed by enum image_encoding.
static const struct image_encoder image_encoders[] = {
	// PNG: the pixels, their filtered rows and the stream. WebP: libwebp's
	// lossless encoder holds about six times the pixels, twelve at its
	// greatest effort.
	{ cg_encode_png_fast, ".png", 5, 5 },
	{ encode_webp, ".webp", 14, 24 },
};

bool kistor_is_image(const uint8_t *data, size_t size)
{
	return cg_check_format(data, size) != VNCG_UNKNOWN;
}

const char *kistor_image_ext(void)
{
	return image_encoders[kistor_settings.imgenc].ext;
}

size_t kistor_conversion_memory(const uint8_t *data, size_t size)
{
	const struct image_encoder &e = image_encoders[kistor_settings.imgenc];
	size_t halves = kistor_settings.webp_effort == 6 ? e.working_halves_effort6 : e.working_halves;
	return cg_decoded_size(data, size) / 2 * halves;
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

// ---- Images into the engine's formats ----

// Extensions of the engine's image entries, and what an image given for
// each becomes (null: it cannot be encoded here).
struct entry_image_format {
	const char *ext;
	const char *encoder; // "qnt", "webp", or null
};

static const struct entry_image_format entry_image_formats[] = {
	{ ".qnt", "qnt" }, { ".webp", "webp" }, { ".ajp", nullptr }, { ".dcf", nullptr }, { ".pms", nullptr },
};

static bool ends_with_nocase(const std::string &s, const char *suffix)
{
	size_t n = strlen(suffix);
	return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

static const struct entry_image_format *entry_image_format_of(const std::string &name)
{
	for (const struct entry_image_format &f : entry_image_formats)
		if (ends_with_nocase(name, f.ext))
			return &f;
	return nullptr;
}

std::string kistor_entry_name_for(const std::string &file_name)
{
	for (const char *outer : { ".png", ".webp" }) {
		if (!ends_with_nocase(file_name, outer))
			continue;
		std::string stem = file_name.substr(0, file_name.size() - strlen(outer));
		if (entry_image_format_of(stem) && stem.size() > strlen(entry_image_format_of(stem)->ext))
			return stem;
	}
	return file_name;
}

struct cg_guard {
	struct cg *cg;
	~cg_guard() { cg_free(cg); }
};

uint8_t *kistor_encode_for_entry(const char *name, const uint8_t *data, size_t size, const uint8_t *old,
	size_t old_size, size_t *out_size)
{
	bool png = cg_is_png(data, size), webp = webp_checkfmt(data, size);
	if (!png && !webp)
		return nullptr;
	const struct entry_image_format *f = entry_image_format_of(name);
	if (!f)
		return nullptr;
	if (!f->encoder)
		ERROR("Entry %s: images cannot be encoded as %s here; give the original bytes with --raw", name, f->ext + 1);
	// A WebP file is already what a WebP entry holds.
	if (webp && strcmp(f->encoder, "webp") == 0)
		return nullptr;
	cg_guard img = { cg_read_image_file(data, size) };
	if (!img.cg)
		ERROR("Entry %s: the image given does not decode", name);
	uint8_t *out;
	if (strcmp(f->encoder, "qnt") == 0) {
		// An image that brings no position keeps the one of the entry it replaces.
		struct qnt_header hdr;
		if (img.cg->metrics.x == 0 && img.cg->metrics.y == 0 && old && qnt_checkfmt(old, old_size) &&
		    qnt_extract_header(old, old_size, &hdr)) {
			img.cg->metrics.x = hdr.x0;
			img.cg->metrics.y = hdr.y0;
		}
		out = cg_encode_qnt(img.cg, out_size);
	} else {
		out = cg_encode_webp(img.cg, out_size);
	}
	if (!out)
		ERROR("Entry %s: encoding the image failed", name);
	return out;
}
