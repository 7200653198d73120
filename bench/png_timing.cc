// In-process timing of the two PNG writers on artwork and on photograph-like pictures.
//
//   bench_png_timing [ROUNDS [W H [artwork|photo]]]
//
// Encodes 16 artwork images and 8 photograph-like pictures of W x H
// (default 1024 x 768) with cg_encode_png (libpng at its defaults) and with
// cg_encode_png_fast, ROUNDS times each (default 3), by processor time.
// Prints one line per kind: "KIND IMAGES REF_SECONDS FAST_SECONDS
// REF_BYTES FAST_BYTES", the seconds being the fastest round of all its
// images.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "bench_images.h"
#include "tessel/cg.h"

static double cpu_seconds()
{
	struct timespec ts;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static void time_kind(const char *kind, std::vector<uint8_t> (*make)(int, int, int), int count, int rounds,
	int w, int h)
{
	std::vector<std::vector<uint8_t>> images;
	for (int v = 0; v < count; v++)
		images.push_back(make(v, w, h));
	uint8_t *(*const encoders[2])(const struct cg *, size_t *) = { cg_encode_png, cg_encode_png_fast };
	double best[2] = { 1e30, 1e30 };
	size_t bytes[2] = { 0, 0 };
	for (int r = 0; r < rounds; r++) {
		for (int e = 0; e < 2; e++) {
			size_t total = 0;
			double start = cpu_seconds();
			for (std::vector<uint8_t> &px : images) {
				struct cg cg = {};
				cg.type = VNCG_QNT;
				cg.metrics.w = w;
				cg.metrics.h = h;
				cg.pixels = px.data();
				size_t size = 0;
				uint8_t *png = encoders[e](&cg, &size);
				if (!png) {
					fprintf(stderr, "encoding failed\n");
					exit(1);
				}
				total += size;
				free(png);
			}
			double took = cpu_seconds() - start;
			if (took < best[e])
				best[e] = took;
			bytes[e] = total;
		}
	}
	printf("%s %d %.6f %.6f %zu %zu\n", kind, count, best[0], best[1], bytes[0], bytes[1]);
	fflush(stdout);
}

int main(int argc, char **argv)
{
	int rounds = argc > 1 ? atoi(argv[1]) : 3;
	int w = argc > 3 ? atoi(argv[2]) : 1024, h = argc > 3 ? atoi(argv[3]) : 768;
	const char *only = argc > 4 ? argv[4] : "";
	if (strcmp(only, "photo"))
		time_kind("artwork", bench_artwork, BENCH_ARTWORK_VARIANTS, rounds, w, h);
	if (strcmp(only, "artwork"))
		time_kind("photo", bench_photo, 8, rounds, w, h);
	return 0;
}
