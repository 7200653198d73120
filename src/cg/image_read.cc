// Image files given by the user (PNG through libpng's reader, WebP through libwebp) decoded into RGBA.
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <string>
#include <webp/decode.h>

#include "tessel/cg.h"
#include "tessel/system.h"

// Decodes a whole file held in memory into a new cg with four interleaved bytes a pixel, choosing
// the reader by signature. PNG runs in two guarded libpng steps, header then rows, with the size
// check and the allocation between them; WebP has its size checked before it is decoded. Both end
// in cg_new_rgba, which takes over the pixel block, so the caller releases everything with
// cg_free. Null means failure, and an unrecognised format gives it without a warning.
bool cg_is_png(const uint8_t *data, size_t size)
{
	return size >= 8 && memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0;
}

// Serves as both the read pointer and the error pointer of libpng, so the callbacks share it. The
// data is borrowed.
struct png_source {
	const uint8_t *data;
	size_t size;
	size_t pos;
	std::string error; // libpng's message, reported once the call returns
};

// Called inside libpng: no fatal errors here, libpng's error return instead.
static void png_mem_read(png_structp png, png_bytep out, png_size_t n)
{
	struct png_source *src = static_cast<struct png_source *>(png_get_io_ptr(png));
	// pos never passes size, so this subtraction cannot wrap as pos + n might. png_error does not
	// return, so the copy below is not reached.
	if (src->size - src->pos < n)
		png_error(png, "unexpected end of file");
	memcpy(out, src->data + src->pos, n);
	src->pos += n;
}

static void png_note_error(png_structp png, png_const_charp msg)
{
	struct png_source *src = static_cast<struct png_source *>(png_get_error_ptr(png));
	src->error = msg;
	// libpng requires that an error handler not return; this lands in the setjmp of the step now
	// running.
	png_longjmp(png, 1);
}

// Without a handler libpng would print its warnings to stderr.
static void png_ignore_warning(png_structp, png_const_charp) {}

// Reads the header and sets up conversion to 8-bit RGBA. Nothing here is
// changed after setjmp but through pointers.
static bool png_step_info(png_structp png, png_infop info, uint32_t *w, uint32_t *h, int32_t *x, int32_t *y)
{
	// Each step needs its own return point, since the one set by an earlier step dies when that
	// function returns.
	if (setjmp(png_jmpbuf(png)))
		return false;
	png_read_info(png, info);
	*w = png_get_image_width(png, info);
	*h = png_get_image_height(png, info);
	png_int_32 ox, oy;
	int unit;
	// Offsets in micrometres are ignored, leaving the caller's 0, 0.
	if (png_get_oFFs(png, info, &ox, &oy, &unit) && unit == PNG_OFFSET_PIXEL) {
		*x = ox;
		*y = oy;
	}
	// Palettes, low-depth grey and tRNS transparency become full 8-bit channels; the calls after
	// it reduce 16-bit samples and widen grey to RGB.
	png_set_expand(png);
	png_set_strip_16(png);
	png_set_gray_to_rgb(png);
	// Adds an opaque alpha byte only where the image has no alpha by then.
	png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
	png_set_interlace_handling(png);
	// Must follow the transformations: it makes png_get_rowbytes report the converted row length,
	// which cg_read_png checks.
	png_read_update_info(png, info);
	return true;
}

static bool png_step_image(png_structp png, png_bytepp rows)
{
	if (setjmp(png_jmpbuf(png)))
		return false;
	png_read_image(png, rows);
	// Reads on to the end chunk, so a file cut off after its pixels is refused too.
	png_read_end(png, nullptr);
	return true;
}

static struct cg *cg_new_rgba(enum cg_type type, int32_t w, int32_t h, int32_t x, int32_t y, void *pixels)
{
	struct cg *cg = static_cast<struct cg *>(xcalloc(1, sizeof *cg));
	cg->type = type;
	cg->metrics.x = x;
	cg->metrics.y = y;
	cg->metrics.w = w;
	cg->metrics.h = h;
	cg->metrics.bpp = 32;
	cg->metrics.has_pixel = true;
	cg->metrics.has_alpha = true;
	cg->metrics.pixel_pitch = 4 * w;
	cg->metrics.alpha_pitch = 1;
	cg->pixels = pixels;
	return cg;
}

static struct cg *cg_read_png(const uint8_t *data, size_t size)
{
	struct png_source src = { data, size, 0, {} };
	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, png_note_error, png_ignore_warning);
	png_infop info = png ? png_create_info_struct(png) : nullptr;
	if (!info) {
		WARNING("png_create_read_struct failed");
		png_destroy_read_struct(&png, nullptr, nullptr);
		return nullptr;
	}
	png_set_read_fn(png, &src, png_mem_read);
	// No larger than the decoders take.
	png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
	uint32_t w = 0, h = 0;
	int32_t x = 0, y = 0;
	uint8_t *pixels = nullptr;
	png_bytepp rows = nullptr;
	bool ok = png_step_info(png, info, &w, &h, &x, &y);
	if (ok && !cg_check_size("PNG", w, h)) {
		src.error = "unsupported size";
		ok = false;
	}
	// The row pointers are spaced 4 * w bytes apart, 400 for a width of 100; a longer libpng row
	// would run into the next one and past the block at the last.
	if (ok && png_get_rowbytes(png, info) != 4 * static_cast<size_t>(w)) {
		src.error = "unexpected row layout";
		ok = false;
	}
	if (ok) {
		pixels = static_cast<uint8_t *>(xmalloc(4 * static_cast<size_t>(w) * h));
		rows = static_cast<png_bytepp>(xcalloc(h, sizeof(png_bytep)));
		for (uint32_t r = 0; r < h; r++)
			rows[r] = pixels + 4 * static_cast<size_t>(w) * r;
		ok = png_step_image(png, rows);
	}
	// Still null if an earlier check failed, which free accepts. The pixels are kept until the
	// outcome is known.
	free(rows);
	png_destroy_read_struct(&png, &info, nullptr);
	if (!ok) {
		WARNING("Invalid PNG image: %s", src.error.c_str());
		free(pixels);
		return nullptr;
	}
	return cg_new_rgba(VNCG_PNG, static_cast<int32_t>(w), static_cast<int32_t>(h), x, y, pixels);
}

static struct cg *cg_read_webp(const uint8_t *data, size_t size)
{
	int w, h;
	if (!WebPGetInfo(data, size, &w, &h)) {
		WARNING("Invalid WebP image");
		return nullptr;
	}
	if (!cg_check_size("WebP", w, h))
		return nullptr;
	uint8_t *decoded = WebPDecodeRGBA(data, size, &w, &h);
	if (!decoded) {
		WARNING("Invalid WebP image");
		return nullptr;
	}
	size_t n = 4 * static_cast<size_t>(w) * h;
	// Copied because cg_free uses free, while libwebp's buffer has to go back through WebPFree.
	uint8_t *pixels = static_cast<uint8_t *>(xmalloc(n));
	memcpy(pixels, decoded, n);
	WebPFree(decoded);
	return cg_new_rgba(VNCG_WEBP, w, h, 0, 0, pixels);
}

struct cg *cg_read_image_file(const uint8_t *data, size_t size)
{
	if (cg_is_png(data, size))
		return cg_read_png(data, size);
	if (webp_checkfmt(data, size))
		return cg_read_webp(data, size);
	return nullptr;
}
