// In-process timings for the writer benchmark: ain_write of an opened model against zlib's level-1 compression of its plain stream.
//
//   bench_scrivo_write_timing FILE.ain OUT.ain [ROUNDS]
//
// Opens FILE.ain once, then for each round times ain_write(OUT.ain) (the
// plain stream, compression, the file written and renamed into place) and,
// in the same round, compress2 at level 1 of the same plain stream alone.
// Prints one line per round: "WRITE_SECONDS ZLIB_SECONDS FLATTEN_SECONDS
// PLAIN_BYTES", then "memory MODEL_RSS WRITE_PEAK": the resident size with
// the model open, and the peak resident size while the first ain_write ran
// (the peak is reset once the model is open), in bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "bench_support.h"
#include "tessel/ain_writer.h"
#include "tessel/ain.h"
#include "tessel/system.h"

int main(int argc, char **argv)
{
	if (argc < 3 || argc > 4) {
		fprintf(stderr, "Usage: bench_scrivo_write_timing FILE.ain OUT.ain [ROUNDS]\n");
		return 2;
	}
	int rounds = argc == 4 ? atoi(argv[3]) : 3;
	int error = 0;
	struct ain *ain = ain_open(argv[1], &error);
	if (!ain) {
		fprintf(stderr, "cannot open %s: %s\n", argv[1], ain_strerror(error));
		return 1;
	}
	size_t model_rss = status_bytes("VmRSS");
	size_t write_peak = 0;
	reset_peak();
	for (int r = 0; r < rounds; r++) {
		auto start = std::chrono::steady_clock::now();
		ain_write(argv[2], ain);
		double write_s = seconds_since(start);
		if (r == 0)
			write_peak = status_bytes("VmHWM");

		start = std::chrono::steady_clock::now();
		size_t len = 0;
		uint8_t *plain = ain_flatten(ain, &len);
		double flatten_s = seconds_since(start);

		uLongf bound = compressBound(static_cast<uLong>(len));
		uint8_t *out = static_cast<uint8_t *>(xmalloc(bound));
		start = std::chrono::steady_clock::now();
		if (compress2(out, &bound, plain, static_cast<uLong>(len), 1) != Z_OK) {
			fprintf(stderr, "compress2 failed\n");
			return 1;
		}
		double zlib_s = seconds_since(start);
		free(out);
		free(plain);
		printf("%.6f %.6f %.6f %zu\n", write_s, zlib_s, flatten_s, len);
		fflush(stdout);
	}
	printf("memory %zu %zu\n", model_rss, write_peak);
	ain_free(ain);
	return 0;
}
