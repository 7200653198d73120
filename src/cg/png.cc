// The PNG writer: 8-bit RGBA through libpng, built in memory and written in one write.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <png.h>

#include "tessel/cg.h"
#include "tessel/system.h"

#include "cg_internal.h"

// Encodes a cg's pixels as a PNG in memory, which write_png then sends to a stream. libpng hands
// its output to png_mem_write, which appends it to a growing png_mem, while four step functions
// run in a fixed order and the first failure ends the chain. The pixels must be RGBA, 4 bytes each
// in rows of 4 * w, as neither the palette nor bpp is looked at. The caller of cg_encode_png frees
// the buffer it gets.
struct png_mem {
	uint8_t *buf;
	size_t len;
	size_t cap;
};

// Called inside libpng: no fatal errors here, libpng's own error return instead.
static void png_mem_write(png_structp png, png_bytep data, png_size_t n)
{
	struct png_mem *mem = static_cast<struct png_mem *>(png_get_io_ptr(png));
	// len never passes cap, so the subtraction cannot wrap. Capacity doubles from 64 KB: a first
	// write of 100000 bytes allocates 131072.
	if (mem->cap - mem->len < n) {
		size_t cap = mem->cap ? mem->cap : 65536;
		while (cap - mem->len < n)
			cap *= 2;
		// mem->buf keeps the old block until realloc has succeeded, so after an error
		// cg_encode_png can still free it.
		uint8_t *buf = static_cast<uint8_t *>(realloc(mem->buf, cap));
		if (!buf)
			png_error(png, "out of memory");
		mem->buf = buf;
		mem->cap = cap;
	}
	memcpy(mem->buf + mem->len, data, n);
	mem->len += n;
}

// Memory needs no flushing, but libpng would replace a null callback with its default one, which
// treats the io pointer as a FILE.
static void png_mem_flush(png_structp) {}

// Each step runs under its own error return point, so that a libpng error
// ends that step only. Nothing here is changed after setjmp.
static bool png_step_io(png_structp png, struct png_mem *mem)
{
	if (setjmp(png_jmpbuf(png)))
		return false;
	png_set_write_fn(png, mem, png_mem_write, png_mem_flush);
	return true;
}

// A QNT image's position is kept in an oFFs chunk, so that encoding the PNG
// back into QNT puts the image where it was.
static bool png_step_header(png_structp png, png_infop info, const struct cg *cg)
{
	if (setjmp(png_jmpbuf(png)))
		return false;
	png_set_IHDR(png, info, cg->metrics.w, cg->metrics.h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
		PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	if (cg->type == VNCG_QNT)
		png_set_oFFs(png, info, cg->metrics.x, cg->metrics.y, PNG_OFFSET_PIXEL);
	png_write_info(png, info);
	return true;
}

static bool png_step_image(png_structp png, png_bytepp rows)
{
	if (setjmp(png_jmpbuf(png)))
		return false;
	png_write_image(png, rows);
	return true;
}

static bool png_step_end(png_structp png)
{
	if (setjmp(png_jmpbuf(png)))
		return false;
	png_write_end(png, nullptr);
	return true;
}

uint8_t *cg_encode_png(const struct cg *cg, size_t *size_out)
{
	if (!cg->pixels) {
		WARNING("Image has no pixels");
		return nullptr;
	}
	const int32_t w = cg->metrics.w, h = cg->metrics.h;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	if (!png) {
		WARNING("png_create_write_struct failed");
		return nullptr;
	}
	png_infop info = png_create_info_struct(png);
	if (!info) {
		WARNING("png_create_info_struct failed");
		png_destroy_write_struct(&png, nullptr);
		return nullptr;
	}
	struct png_mem mem = { nullptr, 0, 0 };
	const size_t nrows = h > 0 ? h : 0;
	png_bytepp rows = static_cast<png_bytepp>(xcalloc(nrows ? nrows : 1, sizeof(png_bytep)));
	for (size_t y = 0; y < nrows; y++)
		rows[y] = static_cast<png_bytep>(cg->pixels) + y * 4 * static_cast<size_t>(w);

	bool ok = false;
	if (!png_step_io(png, &mem))
		WARNING("png_init_io failed");
	else if (!png_step_header(png, info, cg))
		WARNING("png_write_header failed");
	else if (!png_step_image(png, rows))
		WARNING("png_write_image failed");
	else if (!png_step_end(png))
		WARNING("png_write_end failed");
	else
		ok = true;

	free(rows);
	png_destroy_write_struct(&png, &info);
	if (!ok) {
		free(mem.buf);
		return nullptr;
	}
	*size_out = mem.len;
	return mem.buf;
}

bool write_png(const struct cg *cg, FILE *out)
{
	return cg_write_encoded(cg_encode_png, cg, out);
}
