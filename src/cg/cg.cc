// Format detection, dispatch to the decoders, the base-image registry, the size limit and the image libraries' versions.
#include "tessel/cg.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jconfig.h>
#include <png.h>
#include <webp/decode.h>

#include "tessel/system.h"

#include "cg_internal.h"

// Turns encoded image bytes into a struct cg: the data is probed for a format, then handed to that
// format's extract function, which fills in a zeroed cg. Those functions return nothing, so null
// pixels are the sign of failure. cg_load fetches the bytes from an archive source first, and
// cg_decoded_size makes the same format choice without decoding. The slot table is the state
// shared between threads: atomic pointers, null until registered.
static std::atomic<const struct cg_archive_source *> ald[ALDFILE_MAX];

void cg_register_archive(int slot, const struct cg_archive_source *source)
{
	if (slot < 0 || slot >= ALDFILE_MAX)
		ERROR("Invalid archive slot: %d", slot);
	// Pairs with the acquire load in cg_registered_archive: a reader that sees the pointer also
	// sees what was written to the source before registration. Only the pointer is kept, so the
	// source must outlive its use here.
	ald[slot].store(source, std::memory_order_release);
}

const struct cg_archive_source *cg_registered_archive(int slot)
{
	if (slot < 0 || slot >= ALDFILE_MAX)
		return nullptr;
	return ald[slot].load(std::memory_order_acquire);
}

bool cg_size_accepted(int64_t w, int64_t h)
{
	// Each side is held to the limit before multiplying, so the product never comes from two
	// arbitrary 64-bit values.
	return w > 0 && h > 0 && w <= CG_MAX_PIXELS && h <= CG_MAX_PIXELS && w * h <= CG_MAX_PIXELS;
}

size_t cg_rgba_size(int64_t w, int64_t h)
{
	// Four bytes a pixel: 640x480 gives 1228800.
	return cg_size_accepted(w, h) ? static_cast<size_t>(w) * static_cast<size_t>(h) * 4 : 0;
}

bool cg_check_size(const char *format, int64_t w, int64_t h)
{
	if (cg_size_accepted(w, h))
		return true;
	if (w <= 0 || h <= 0) {
		WARNING("%s image has no pixels (%lldx%lld): refused", format,
			static_cast<long long>(w), static_cast<long long>(h));
		return false;
	}
	WARNING("%s image too large (%lldx%lld, more than %lld pixels): refused", format,
		static_cast<long long>(w), static_cast<long long>(h),
		static_cast<long long>(CG_MAX_PIXELS));
	return false;
}

enum cg_type cg_check_format(const uint8_t *data, size_t size)
{
	if (qnt_checkfmt(data, size))
		return VNCG_QNT;
	if (ajp_checkfmt(data, size))
		return VNCG_AJP;
	if (webp_checkfmt(data, size))
		return VNCG_WEBP;
	if (dcf_checkfmt(data, size))
		return VNCG_DCF;
	return VNCG_UNKNOWN;
}

size_t cg_decoded_size(const uint8_t *data, size_t size)
{
	switch (cg_check_format(data, size)) {
	case VNCG_QNT:
		return qnt_decoded_size(data, size);
	case VNCG_AJP:
		return ajp_decoded_size(data, size);
	case VNCG_WEBP:
		return webp_decoded_size(data, size);
	case VNCG_DCF: {
		int64_t off = dcf_get_qnt(data, size);
		// With a first chunk of 20 bytes and a second of 100, the QNT data starts at 28 + 108 + 8
		// = 144.
		return off < 0 ? 0 : qnt_decoded_size(data + off, size - static_cast<size_t>(off));
	}
	default:
		return 0;
	}
}

struct cg *cg_load_data(const uint8_t *data, size_t size)
{
	// Owned by a guard: a fatal error in a decoder may unwind through here.
	std::unique_ptr<struct cg, cg_delete> owned(static_cast<struct cg *>(xcalloc(1, sizeof(struct cg))));
	struct cg *cg = owned.get();
	switch (cg_check_format(data, size)) {
	case VNCG_QNT:
		qnt_extract(data, size, cg);
		break;
	case VNCG_AJP:
		ajp_extract(data, size, cg);
		break;
	case VNCG_WEBP:
		webp_extract(data, size, cg);
		break;
	case VNCG_DCF:
		dcf_extract(data, size, cg);
		break;
	case VNCG_PNG:
		WARNING("Unimplemented CG type: PNG");
		break;
	default:
		WARNING("Unknown CG type");
		break;
	}
	// The guard frees the cg and anything a decoder attached to it.
	if (!cg->pixels)
		return nullptr;
	return owned.release();
}

struct cg *cg_load(const struct cg_archive_source *archive, int index)
{
	const uint8_t *data = nullptr;
	size_t size = 0;
	void *handle = archive && archive->get ? archive->get(archive->archive, index, &data, &size) : nullptr;
	if (!handle) {
		WARNING("Failed to load CG %d", index);
		return nullptr;
	}
	struct cg *cg = cg_load_data(data, size);
	// The bytes belong to the archive's handle, so it is released only after decoding, whether or
	// not that succeeded.
	if (archive->release)
		archive->release(archive->archive, handle);
	return cg;
}

void cg_free(struct cg *cg)
{
	if (!cg)
		return;
	free(cg->pal);
	free(cg->pixels);
	free(cg);
}

const char *cg_png_version(void)
{
	return png_get_libpng_ver(nullptr);
}

// libwebp gives its version as 0xMMmmpp.
const char *cg_webp_version(void)
{
	// Static, so the returned pointer stays valid; 0x010203 becomes "1.2.3".
	static char text[16];
	int v = WebPGetDecoderVersion();
	snprintf(text, sizeof(text), "%d.%d.%d", (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
	return text;
}

#define CG_STRINGIFY(x) #x
// The extra level expands the argument first; CG_STRINGIFY alone would give the macro's name as
// text.
#define CG_VERSION_TEXT(x) CG_STRINGIFY(x)

const char *cg_turbojpeg_version(void)
{
	return CG_VERSION_TEXT(LIBJPEG_TURBO_VERSION);
}

bool cg_write_encoded(uint8_t *(*encode)(const struct cg *, size_t *), const struct cg *cg, FILE *out)
{
	size_t size = 0;
	uint8_t *data = encode(cg, &size);
	if (!data)
		return false;
	if (fwrite(data, 1, size, out) != size)
		ERROR("fwrite failed: %s", strerror(errno));
	free(data);
	return true;
}
