// AJP images: a scrambled JPEG (decoded through TurboJPEG) and an alpha mask (PMS, zlib or none).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <turbojpeg.h>

#include "tessel/buffer.h"
#include "tessel/deflate.h"
#include "tessel/cg.h"
#include "tessel/format_constants.h"
#include "tessel/system.h"

#include "cg_internal.h"

// Decodes an AJP image into RGBA pixels. ajp_extract reads the header, checks that both streams
// lie inside the data, and descrambles a copy of each, leaving the input untouched. The JPEG gives
// the colours and the final size; the mask stream gives the alpha, which is fully opaque wherever
// the mask has nothing to say. ajp_decoded_size repeats the first steps to tell the size without
// decoding pixels.
static constexpr size_t AJP_HEADER_SIZE = 36;

bool ajp_checkfmt(const uint8_t *data, size_t size)
{
	return size >= 4 && !memcmp(data, "AJP\0", 4);
}

void ajp_decrypt(uint8_t *data, size_t size)
{
	// XOR undoes itself, so the same call scrambles and descrambles. Bytes past the key's length
	// are stored plain and stay as they are.
	for (size_t i = 0; i < size && i < sizeof AJP_KEY; i++)
		data[i] ^= AJP_KEY[i];
}

// These are the header's values; ajp_extract replaces the sizes with the JPEG's once the pixels
// are decoded.
static void ajp_init_metrics(const struct ajp_header *ajp, struct cg_metrics *m)
{
	m->w = static_cast<int32_t>(ajp->width);
	m->h = static_cast<int32_t>(ajp->height);
	m->bpp = 24;
	m->has_pixel = ajp->jpeg_size != 0;
	m->has_alpha = false;
	m->pixel_pitch = static_cast<int32_t>(3 * static_cast<uint64_t>(ajp->width));
	m->alpha_pitch = 1;
}

struct tj_delete {
	void operator()(void *tj) const { tjDestroy(tj); }
};

// The caller must have checked that off + len lies within data, and frees the copy.
static uint8_t *ajp_copy_stream(const uint8_t *data, uint32_t off, uint32_t len)
{
	uint8_t *copy = static_cast<uint8_t *>(xmalloc(len));
	if (len)
		memcpy(copy, data + off, len);
	ajp_decrypt(copy, len);
	return copy;
}

// Fills `alpha` (w x h bytes) from the mask stream.
static void ajp_extract_mask(uint8_t *alpha, int w, int h, const uint8_t *mask, size_t mask_size)
{
	const size_t npixels = static_cast<size_t>(w) * h;
	// Opaque is the starting point, so each early return below leaves a usable alpha plane.
	memset(alpha, 255, npixels);
	if (mask_size == 0)
		return;
	if (pms8_checkfmt(mask, mask_size)) {
		int32_t mw = 0, mh = 0;
		std::unique_ptr<uint8_t, cg_free_delete> owned(pms_extract_mask(mask, mask_size, &mw, &mh));
		const uint8_t *plane = owned.get();
		if (!plane)
			return;
		// A mask of another size covers the image as far as it reaches.
		if (mw != w || mh != h)
			WARNING("AJP mask size doesn't match image size (%dx%d vs. %dx%d)", mw, mh, w, h);
		// Only the overlap is copied, with each plane stepping by its own width. For a 100x80
		// image and a 64x100 mask, 80 rows of 64 bytes are copied and columns 64 to 99 stay
		// opaque.
		const int cw = mw < w ? mw : w, ch = mh < h ? mh : h;
		for (int y = 0; y < ch; y++)
			memcpy(alpha + static_cast<size_t>(y) * w, plane + static_cast<size_t>(y) * mw, cw);
	} else if (mask[0] == 0x78) {
		size_t len = 0;
		if (deflate_zlib_inflate(mask, mask_size, alpha, npixels, &len) != DEFLATE_OK) {
			WARNING("uncompress failed");
			// A failed inflate may have written part of the plane, so it is made opaque again.
			memset(alpha, 255, npixels);
			return;
		}
		if (len != npixels) {
			WARNING("Unexpected AJP mask size");
			// A short mask covers the first pixels only: with 90 bytes for 100 pixels, the last 10
			// become opaque.
			memset(alpha + len, 255, npixels - len);
		}
	} else {
		uint8_t b[4] = { 0, 0, 0, 0 };
		// The mask may be shorter than 4 bytes; the warning then shows zeros for the rest.
		memcpy(b, mask, mask_size < 4 ? mask_size : 4);
		WARNING("Unsupported AJP mask format: %02x %02x %02x %02x", b[0], b[1], b[2], b[3]);
	}
}

// The header of data at least AJP_HEADER_SIZE bytes long.
static struct ajp_header ajp_read_header(const uint8_t *data)
{
	struct ajp_header ajp;
	ajp.width = le_get32(data + 12);
	ajp.height = le_get32(data + 16);
	ajp.jpeg_off = le_get32(data + 20);
	ajp.jpeg_size = le_get32(data + 24);
	ajp.mask_off = le_get32(data + 28);
	ajp.mask_size = le_get32(data + 32);
	return ajp;
}

static bool ajp_streams_fit(const struct ajp_header &ajp, size_t size)
{
	// The sums are made in 64 bits: an offset of 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in
	// 32 bits and seem to fit.
	return static_cast<uint64_t>(ajp.jpeg_off) + ajp.jpeg_size <= size &&
	       static_cast<uint64_t>(ajp.mask_off) + ajp.mask_size <= size;
}

// The pixels have the size of the JPEG stream (not the header's): it is
// read from the stream as decoding reads it.
size_t ajp_decoded_size(const uint8_t *data, size_t size)
{
	if (size < AJP_HEADER_SIZE)
		return 0;
	struct ajp_header ajp = ajp_read_header(data);
	if (!ajp_streams_fit(ajp, size))
		return 0;
	// The JPEG header can be read only after descrambling, so the stream is copied here too.
	std::unique_ptr<uint8_t, cg_free_delete> jpeg(ajp_copy_stream(data, ajp.jpeg_off, ajp.jpeg_size));
	std::unique_ptr<void, tj_delete> tj(tjInitDecompress());
	int w = 0, h = 0, subsamp = 0;
	if (!tj || tjDecompressHeader2(tj.get(), jpeg.get(), ajp.jpeg_size, &w, &h, &subsamp))
		return 0;
	return cg_rgba_size(w, h);
}

// Sets cg->pixels only as the last step. An early return after the header is read leaves the type
// and the header's metrics filled in but no pixels, so callers have to look at pixels to know
// whether decoding worked.
void ajp_extract(const uint8_t *data, size_t size, struct cg *cg)
{
	if (size < AJP_HEADER_SIZE) {
		WARNING("AJP header truncated (%zu bytes)", size);
		return;
	}
	struct ajp_header ajp = ajp_read_header(data);
	ajp_init_metrics(&ajp, &cg->metrics);
	cg->type = VNCG_AJP;

	// Bad offsets and sizes are fatal here, while ajp_decoded_size answers 0 for them. Both checks
	// come before the copies, which rely on them.
	if (ajp.jpeg_off > size)
		ERROR("AJP JPEG offset invalid");
	if (static_cast<uint64_t>(ajp.jpeg_off) + ajp.jpeg_size > size)
		ERROR("AJP JPEG size invalid");
	if (ajp.mask_off > size)
		ERROR("AJP mask offset invalid");
	if (static_cast<uint64_t>(ajp.mask_off) + ajp.mask_size > size)
		ERROR("AJP mask size invalid");

	// Fatal errors may unwind (tests and fuzzers make them throw): own
	// everything through guards.
	std::unique_ptr<uint8_t, cg_free_delete> jpeg(ajp_copy_stream(data, ajp.jpeg_off, ajp.jpeg_size));
	std::unique_ptr<uint8_t, cg_free_delete> mask(ajp_copy_stream(data, ajp.mask_off, ajp.mask_size));
	std::unique_ptr<void, tj_delete> tj(tjInitDecompress());
	if (!tj) {
		WARNING("JPEG decompression failed: %s", tjGetErrorStr2(nullptr));
		return;
	}
	int w = 0, h = 0, subsamp = 0;
	if (tjDecompressHeader2(tj.get(), jpeg.get(), ajp.jpeg_size, &w, &h, &subsamp)) {
		WARNING("JPEG decompression failed: %s", tjGetErrorStr2(tj.get()));
		return;
	}
	// A mismatch only warns; from here on the JPEG's size counts.
	if (static_cast<uint32_t>(w) != ajp.width)
		WARNING("AJP width doesn't match JPEG width (%d vs. %u)", static_cast<int>(ajp.width), w);
	if (static_cast<uint32_t>(h) != ajp.height)
		WARNING("AJP height doesn't match JPEG height (%d vs. %u)", static_cast<int>(ajp.height), h);
	// Has to come before npixels is used to size the buffers below.
	if (!cg_check_size("AJP", w, h))
		return;

	const size_t npixels = static_cast<size_t>(w) * h;
	std::unique_ptr<uint8_t, cg_free_delete> rgb(static_cast<uint8_t *>(xmalloc(npixels * 3)));
	// Progressive streams are limited in scans so that a hostile file cannot stall us.
	if (tjDecompress2(tj.get(), jpeg.get(), ajp.jpeg_size, rgb.get(), w, 0, h, TJPF_RGB,
			TJFLAG_FASTDCT | TJFLAG_LIMITSCANS)) {
		WARNING("JPEG decompression failed: %s", tjGetErrorStr2(tj.get()));
		return;
	}
	std::unique_ptr<uint8_t, cg_free_delete> alpha(static_cast<uint8_t *>(xmalloc(npixels)));
	ajp_extract_mask(alpha.get(), w, h, mask.get(), ajp.mask_size);
	// A plain pointer is enough, as nothing after this allocation can fail before cg takes it
	// over.
	uint8_t *out = static_cast<uint8_t *>(xmalloc(npixels * 4));
	const uint8_t *c = rgb.get(), *a = alpha.get();
	// Interleaves colour and alpha: pixel 2 takes rgb bytes 6 to 8 into out bytes 8 to 10, and its
	// alpha into byte 11.
	for (size_t k = 0; k < npixels; k++) {
		out[4 * k] = c[3 * k];
		out[4 * k + 1] = c[3 * k + 1];
		out[4 * k + 2] = c[3 * k + 2];
		out[4 * k + 3] = a[k];
	}
	// The pixels have the JPEG's size, and so do the metrics that describe them.
	cg->metrics.w = w;
	cg->metrics.h = h;
	cg->metrics.pixel_pitch = 3 * w;
	cg->pixels = out;
}
