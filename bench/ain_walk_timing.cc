// Wall time of the AIN section walk alone, the large sections on the walking thread against worker
// threads, for judging the parallel reader (reader_parallel.cc).
//
//   bench_ain_walk_timing FILE.ain [ROUNDS]
//       unwraps the file once, then walks its plain data ROUNDS times
//       (default 10) each way, alternating, and prints the fastest walk of
//       each way and their ratio. The walk lends the data (nothing is given
//       back behind it), so both ways do the same work.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tessel/ain.h"

static double walk_seconds(const uint8_t *data, size_t size, const struct ain_read_options *options)
{
	auto start = std::chrono::steady_clock::now();
	int error = 0;
	struct ain *ain = ain_open_plain_with(data, size, options, &error);
	auto end = std::chrono::steady_clock::now();
	if (!ain) {
		fprintf(stderr, "cannot walk the file: %s\n", ain_strerror(error));
		exit(1);
	}
	ain_free(ain);
	return std::chrono::duration<double>(end - start).count();
}

int main(int argc, char **argv)
{
	if (argc < 2 || argc > 3) {
		fprintf(stderr, "Usage: bench_ain_walk_timing FILE.ain [ROUNDS]\n");
		return 2;
	}
	int rounds = argc == 3 ? atoi(argv[2]) : 10;
	if (rounds < 1)
		rounds = 1;
	long len = 0;
	int error = 0;
	std::unique_ptr<uint8_t, decltype(&free)> plain(ain_read(argv[1], &len, &error), free);
	if (!plain) {
		fprintf(stderr, "cannot open %s: %s\n", argv[1], ain_strerror(error));
		return 1;
	}
	const struct ain_read_options alone = {0, 0, 0};
	double best_alone = 1e9;
	double best_threads = 1e9;
	for (int i = 0; i < rounds; i++) {
		best_alone = std::min(best_alone, walk_seconds(plain.get(), static_cast<size_t>(len), &alone));
		best_threads = std::min(best_threads, walk_seconds(plain.get(), static_cast<size_t>(len), ain_read_defaults()));
	}
	printf("walk of %.1f MiB: walking thread alone %.4f s, with workers %.4f s (%d threads), %.2fx\n",
		static_cast<double>(len) / (1 << 20), best_alone, best_threads, ain_read_defaults()->threads,
		best_alone / best_threads);
	return 0;
}
