// In-process timing of the code listing, for comparing changes to the disassembler.
//
//   bench_dasm_timing FILE.ain [ROUNDS]
//       opens the file, then lists its code ROUNDS times (default 5) into
//       /dev/null as scrutor -c does, and prints the processor time of the
//       fastest and the median round and the code rate of the fastest.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "dasm.h"
#include "listings.h"
#include "scrutor.h"
#include "tessel/ain.h"

static double thread_seconds()
{
	struct timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int main(int argc, char **argv)
{
	if (argc < 2 || argc > 3) {
		fprintf(stderr, "Usage: bench_dasm_timing FILE.ain [ROUNDS]\n");
		return 2;
	}
	int rounds = argc == 3 ? atoi(argv[2]) : 5;
	if (rounds < 1)
		rounds = 1;
	int error = 0;
	struct ain *ain = ain_open(argv[1], &error);
	if (!ain) {
		fprintf(stderr, "cannot open %s: %s\n", argv[1], ain_strerror(error));
		return 1;
	}
	// As scrutor sets up its converters by default.
	scrutor_set_converters(tessel_iconv_open("UTF-8", "CP932"), tessel_iconv_open("UTF-8", "CP932"));
	scrutor_set_encodings("CP932", "UTF-8");
	FILE *null_out = fopen("/dev/null", "w");
	std::vector<double> times;
	for (int i = 0; i < rounds; i++) {
		double start = thread_seconds();
		disassemble_ain(null_out, ain, 0);
		times.push_back(thread_seconds() - start);
	}
	fclose(null_out);
	std::sort(times.begin(), times.end());
	printf("fastest %.4f s  median %.4f s  %.1f MB/s of code\n", times[0], times[times.size() / 2],
		static_cast<double>(ain->code_size) / times[0] / 1e6);
	ain_free(ain);
	return 0;
}
