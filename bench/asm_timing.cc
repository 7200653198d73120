// In-process timings for the assembler benchmark: asm_assemble_jam of a listing into an opened model.
//
//   bench_asm_timing FILE.ain FILE.jam [ROUNDS]
//
// Opens FILE.ain once as scrivo does (member functions resolved), then for
// each round times asm_assemble_jam(FILE.jam): reading the text, parsing,
// encoding and checking the model. Each round assembles into the model the
// previous one left, which is the same work. Prints one line per round:
// "WALL_SECONDS CPU_SECONDS" (processor time, user and system, of the
// round).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "ain_text.h"
#include "asm_assemble.h"
#include "tessel/ain.h"
#include "tessel/system.h"

namespace {

double cpu_seconds()
{
	struct rusage r;
	getrusage(RUSAGE_SELF, &r);
	return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec)
		+ static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 3 || argc > 4) {
		fprintf(stderr, "Usage: bench_asm_timing FILE.ain FILE.jam [ROUNDS]\n");
		return 2;
	}
	int rounds = argc == 4 ? atoi(argv[3]) : 3;
	sys_silent = true;
	int error = 0;
	struct ain *ain = ain_open(argv[1], &error);
	if (!ain) {
		fprintf(stderr, "cannot open %s: %s\n", argv[1], ain_strerror(error));
		return 1;
	}
	ain_init_member_functions(ain, encode_ain_to_utf8);
	for (int r = 0; r < rounds; r++) {
		double cpu = cpu_seconds();
		auto start = std::chrono::steady_clock::now();
		asm_assemble_jam(argv[2], ain, 0);
		double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		printf("%.6f %.6f\n", wall, cpu_seconds() - cpu);
		fflush(stdout);
	}
	ain_free(ain);
	return 0;
}
