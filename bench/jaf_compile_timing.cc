// In-process timings for the JAF compiler benchmark: parse, analysis and code generation of one source into a new model.
//
//   bench_jaf_compile_timing FILE.jaf [ROUNDS] [VERSION]
//
// Each round compiles FILE.jaf into a new model (version 4 unless given),
// stage by stage as jaf_build does, and prints "round TOTAL_SECONDS PARSE
// ANALYSIS CODEGEN LINES_PER_SECOND" (the total includes releasing the
// tree); after the first round, "memory
// PEAK PARSED ANALYSED CODE_BYTES": the peak resident size during the
// compilation and the resident sizes after parsing and after analysis, each
// above the resident size before it and per source line, and the size of
// the code produced.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_support.h"
#include "jaf.h"
#include "ain_text.h"
#include "tessel/ain.h"
#include "tessel/system.h"

namespace {

long count_lines(const char *path)
{
	size_t len = 0;
	char *text = file_read(path, &len);
	if (!text)
		ERROR("Reading '%s'", path);
	long n = 0;
	for (size_t i = 0; i < len; i++)
		n += text[i] == '\n';
	free(text);
	return n;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2 || argc > 4) {
		fprintf(stderr, "Usage: bench_jaf_compile_timing FILE.jaf [ROUNDS] [VERSION]\n");
		return 1;
	}
	const char *path = argv[1];
	int rounds = argc > 2 ? atoi(argv[2]) : 5;
	int version = argc > 3 ? atoi(argv[3]) : 4;
	scrivo_set_converters("UTF-8", "CP932");
	sys_silent = true;
	long nr_lines = count_lines(path);
	for (int round = 0; round < rounds; round++) {
		struct ain *ain = ain_new(version);
		const char *files[] = { path };
		size_t base = status_bytes("VmRSS");
		reset_peak();
		auto t0 = std::chrono::steady_clock::now();
		// jaf_build's parse: leading constant globals go into the model as
		// they are parsed.
		struct jaf_block *tree = jaf_parse_program(ain, files, 1);
		double parse = seconds_since(t0);
		size_t parsed = status_bytes("VmRSS");
		auto t1 = std::chrono::steady_clock::now();
		jaf_static_analyze(ain, tree);
		double analysis = seconds_since(t1);
		size_t analysed = status_bytes("VmRSS");
		auto t2 = std::chrono::steady_clock::now();
		jaf_compile(ain, tree);
		double codegen = seconds_since(t2);
		jaf_free_block(tree);
		double total = seconds_since(t0);
		printf("round %.4f %.4f %.4f %.4f %.0f\n", total, parse, analysis, codegen,
			static_cast<double>(nr_lines) / total);
		if (round == 0) {
			auto per_line = [&](size_t rss) {
				return static_cast<double>(rss > base ? rss - base : 0) / static_cast<double>(nr_lines);
			};
			printf("memory %.1f %.1f %.1f %zu\n", per_line(status_bytes("VmHWM")), per_line(parsed),
				per_line(analysed), ain->code_size);
		}
		ain_free(ain);
	}
	return 0;
}
