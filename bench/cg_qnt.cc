// QNT benchmark: generates 1024x768 QNT images with alpha and times decoding, QNT -> PNG,
// libpng encoding the same pixels alone, and QNT encoding them, image by image in the same run.
//
//   bench_cg_qnt --generate DIR [--images N] [--width W] [--height H]
//   bench_cg_qnt --measure DIR [--repeat R]
//
// --measure prints "name value" lines: pixels_bytes, decode_seconds,
// convert_seconds, libpng_seconds, encode_seconds, convert_fast_seconds (each the best of R rounds).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <string>
#include <vector>

#include "support/cg/cg_encoders.h"
#include "tessel/cg.h"
#include "tessel/system.h"

// A picture like the engine's artwork: shaded background, flat-coloured
// shapes with soft edges, fine grain, and an alpha mask with soft borders.
static std::vector<uint8_t> artwork(int w, int h, uint32_t seed)
{
	std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
	// The xorshift steps in rnd map zero to zero, so the state has to start nonzero. generate
	// passes seeds from 1 up, and seed 1 starts at 2654435762.
	uint32_t s = seed * 2654435761u + 1;
	auto rnd = [&] { s ^= s << 13; s ^= s >> 17; s ^= s << 5; return s; };
	struct shape { double cx, cy, rx, ry; uint8_t r, g, b; } shapes[12];
	for (auto &sh : shapes) {
		// Braced initialisers are evaluated left to right, so the seven draws land in the same
		// fields under each compiler. Centres fall inside the picture and radii run from 40 to
		// 289.
		sh = { rnd() % w * 1.0, rnd() % h * 1.0, 40.0 + rnd() % 250, 40.0 + rnd() % 250,
			static_cast<uint8_t>(rnd()), static_cast<uint8_t>(rnd()), static_cast<uint8_t>(rnd()) };
	}
	const double bx = (rnd() % 200) / 100.0, by = (rnd() % 200) / 100.0;
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			// bx and by reach 1.99, so red can climb to about 299 here; the channels stay doubles
			// and are only cut to 0..255 when the pixel is stored.
			double r = 60 + 120.0 * x / w * bx, g = 50 + 100.0 * y / h * by, b = 140 - 60.0 * x / w;
			for (const auto &sh : shapes) {
				double dx = (x - sh.cx) / sh.rx, dy = (y - sh.cy) / sh.ry;
				// Outside the ellipse's bounding box the blend weight would be 0 anyway, so this
				// only saves the square root.
				if (dx > 1 || dx < -1 || dy > 1 || dy < -1)
					continue;
				double d = 1.0 - std::sqrt(dx * dx + dy * dy);
				// d is 1 at the centre, 0 on the outline and negative in the box corners. The
				// weight is full from d = 1/30 inwards, so a radius of 60 gets an edge two pixels
				// wide.
				double k = std::clamp(d * 30.0, 0.0, 1.0); // soft edge
				r += (sh.r - r) * k;
				g += (sh.g - g) * k;
				b += (sh.b - b) * k;
			}
			// Grain: one pixel in four is off by one step.
			uint32_t n = rnd();
			// The two low bits are both clear in one draw of four, and the third bit then picks
			// the sign.
			double grain = (n & 3) ? 0.0 : (n & 4) ? 1.0 : -1.0;
			uint8_t *p = &px[(static_cast<size_t>(y) * w + x) * 4];
			p[0] = static_cast<uint8_t>(std::clamp(r + grain, 0.0, 255.0));
			p[1] = static_cast<uint8_t>(std::clamp(g + grain, 0.0, 255.0));
			p[2] = static_cast<uint8_t>(std::clamp(b + grain, 0.0, 255.0));
			// Distance to the nearest border: alpha is 0 on the outermost pixels, 8 one pixel in,
			// and opaque from 32 pixels in, where 256 is clamped to 255.
			int edge = std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y));
			p[3] = static_cast<uint8_t>(std::clamp(edge * 8, 0, 255));
		}
	}
	return px;
}

// libpng alone, with the settings of the writer: 8-bit RGBA, defaults otherwise.
struct mem_out {
	std::vector<uint8_t> bytes;
};

static void mem_write(png_structp png, png_bytep data, png_size_t n)
{
	auto *m = static_cast<mem_out *>(png_get_io_ptr(png));
	m->bytes.insert(m->bytes.end(), data, data + n);
}

// Given no flush function, libpng falls back to one that treats the io pointer as a FILE, and here
// that pointer is a mem_out.
static void mem_flush(png_structp) {}

// QNT images keep their position in an oFFs chunk, as the writer puts it.
static bool libpng_encode(const uint8_t *rgba, int w, int h, int x, int y, mem_out *out)
{
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	std::vector<png_bytep> rows(h);
	// This y hides the parameter of the same name, which the oFFs call below needs. The cast only
	// satisfies libpng's non-const row type.
	for (int y = 0; y < h; y++)
		rows[y] = const_cast<uint8_t *>(rgba) + static_cast<size_t>(y) * w * 4;
	// Set before setjmp and changed only after the last libpng call, so it is still false when an
	// error jumps back.
	bool ok = false;
	if (!setjmp(png_jmpbuf(png))) {
		png_set_write_fn(png, out, mem_write, mem_flush);
		png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
			PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		// Has to come before png_write_info, which writes the chunks that precede the pixel data.
		png_set_oFFs(png, info, x, y, PNG_OFFSET_PIXEL);
		png_write_info(png, info);
		png_write_image(png, rows.data());
		png_write_end(png, nullptr);
		ok = true;
	}
	png_destroy_write_struct(&png, &info);
	return ok;
}

static double now()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static int generate(const std::string &dir, int n, int w, int h)
{
	for (int i = 0; i < n; i++) {
		// The seed depends on the index alone, so at the same size a larger set begins with the
		// same pictures as a smaller one.
		std::vector<uint8_t> px = artwork(w, h, i + 1);
		std::vector<uint8_t> qnt = cgenc_qnt(px.data(), w, h);
		char name[64];
		snprintf(name, sizeof name, "/%03d.qnt", i);
		if (file_write((dir + name).c_str(), qnt.data(), qnt.size(), FILE_WRITE_REPLACE) != FILE_WRITE_DONE) {
			fprintf(stderr, "cannot write %s%s\n", dir.c_str(), name);
			return 1;
		}
	}
	return 0;
}

static int measure(const std::string &dir, int repeat)
{
	std::vector<std::vector<uint8_t>> files;
	// Files are taken from 000.qnt upwards until one cannot be read, so a gap ends the workload,
	// and higher numbers left by an earlier, larger generate are measured too.
	for (int i = 0;; i++) {
		char name[64];
		snprintf(name, sizeof name, "/%03d.qnt", i);
		size_t len = 0;
		char *data = file_read((dir + name).c_str(), &len);
		if (!data)
			break;
		files.emplace_back(data, data + len);
		free(data);
	}
	if (files.empty()) {
		fprintf(stderr, "no workload in %s\n", dir.c_str());
		return 1;
	}
	double best_decode = 1e30, best_convert = 1e30, best_libpng = 1e30, best_encode = 1e30, best_fast = 1e30;
	double bytes = 0;
	for (int r = 0; r < repeat; r++) {
		double decode = 0, convert = 0, libpng = 0, encode = 0, fast = 0;
		// Reset so that the printed size describes one round and not the sum of them all.
		bytes = 0;
		for (const auto &f : files) {
			double t0 = now();
			struct cg *cg = cg_load_data(f.data(), f.size());
			double t1 = now();
			if (!cg)
				return 1;
			size_t len = 0;
			uint8_t *png = cg_encode_png(cg, &len);
			double t2 = now();
			mem_out base;
			if (!png || !libpng_encode(static_cast<uint8_t *>(cg->pixels), cg->metrics.w, cg->metrics.h,
				    cg->metrics.x, cg->metrics.y, &base))
				return 1;
			double t3 = now();
			// Both writers are expected to give the same bytes, which makes their times
			// comparable; a mismatch ends the run without figures.
			if (base.bytes.size() != len || memcmp(base.bytes.data(), png, len)) {
				fprintf(stderr, "the writer and libpng alone disagree\n");
				return 1;
			}
			size_t qlen = 0;
			uint8_t *qnt = cg_encode_qnt(cg, &qlen);
			double t4 = now();
			struct cg *back = qnt ? cg_load_data(qnt, qlen) : nullptr;
			size_t nbytes = 4 * static_cast<size_t>(cg->metrics.w) * cg->metrics.h;
			// QNT is expected to be lossless here. Decoding back falls between t4 and t5, an
			// interval that no figure includes.
			if (!back || memcmp(back->pixels, cg->pixels, nbytes)) {
				fprintf(stderr, "the QNT encoder's image does not decode to the pixels\n");
				return 1;
			}
			cg_free(back);
			free(qnt);
			// The conversion kistor ships: the fast PNG writer.
			double t5 = now();
			uint8_t *fast_png = cg_encode_png_fast(cg, &qlen);
			double t6 = now();
			if (!fast_png)
				return 1;
			free(fast_png);
			decode += t1 - t0;
			// Counted from t0, so it includes the decoding: 4 ms to decode and 10 ms to write give
			// 14 ms.
			convert += t2 - t0;
			libpng += t3 - t2;
			encode += t4 - t3;
			// The image is already decoded, so its decoding time is added to the fast writer's
			// own, which keeps this comparable with convert.
			fast += (t1 - t0) + (t6 - t5);
			bytes += 4.0 * cg->metrics.w * cg->metrics.h;
			free(png);
			cg_free(cg);
		}
		// Each figure keeps its own minimum, so the printed values may come from different rounds.
		best_decode = std::min(best_decode, decode);
		best_convert = std::min(best_convert, convert);
		best_libpng = std::min(best_libpng, libpng);
		best_encode = std::min(best_encode, encode);
		best_fast = std::min(best_fast, fast);
	}
	printf("images %zu\n", files.size());
	printf("pixels_bytes %.0f\n", bytes);
	printf("decode_seconds %.6f\n", best_decode);
	printf("convert_seconds %.6f\n", best_convert);
	printf("libpng_seconds %.6f\n", best_libpng);
	printf("encode_seconds %.6f\n", best_encode);
	printf("convert_fast_seconds %.6f\n", best_fast);
	return 0;
}

int main(int argc, char **argv)
{
	std::string gen, meas;
	int n = 200, w = 1024, h = 768, repeat = 3;
	// Options are read in pairs: an unknown one is skipped with its value, and a last one without
	// a value is ignored.
	for (int i = 1; i + 1 < argc; i += 2) {
		std::string opt = argv[i];
		if (opt == "--generate")
			gen = argv[i + 1];
		else if (opt == "--measure")
			meas = argv[i + 1];
		else if (opt == "--images")
			n = atoi(argv[i + 1]);
		else if (opt == "--width")
			w = atoi(argv[i + 1]);
		else if (opt == "--height")
			h = atoi(argv[i + 1]);
		else if (opt == "--repeat")
			repeat = atoi(argv[i + 1]);
	}
	// With both modes given, generating wins and nothing is measured.
	if (!gen.empty())
		return generate(gen, n, w, h);
	// At least one round has to run, or the 1e30 starting values would be printed.
	if (!meas.empty())
		return measure(meas, std::max(repeat, 1));
	fprintf(stderr, "usage: bench_cg_qnt --generate DIR [--images N] [--width W] [--height H] | --measure DIR [--repeat R]\n");
	return 2;
}
