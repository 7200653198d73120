// EX workloads: generates large EX sources deterministically, and times the EX reader.
//
//   bench_ex_gen source OUT.txt [MB]   a source of about MB megabytes (default 50):
//                                      large tables, long lists, trees, some Japanese text
//   bench_ex_gen read FILE.ex [THREADS] reads the file with ex_read; prints
//                                      "blocks <n> seconds <s>" (the read alone).
//                                      With THREADS, the payload is inflated
//                                      (ex_decrypt) and its blocks read by
//                                      ex_read_payload_threads on that many
//                                      threads (1: the plain reader, 0: its
//                                      own choice), both inside the time
//   bench_ex_gen dump FILE.ex [ROUNDS] reads the file once, then dumps it as source
//                                      ROUNDS times (default 5) on one thread and on
//                                      the dump's own choice of threads, alternating;
//                                      prints "bytes <n> serial <s> parallel <s>",
//                                      the fastest wall time of each (texts copied
//                                      unconverted)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "tabulo.h"
#include "tessel/ex.h"
#include "tessel/ex_writer.h"
#include "tessel/system.h"

namespace {

// The fixed seed makes the text depend on the requested size alone.
struct rng : bench_rng {
	rng() : bench_rng(0x2545f4914f6cdd1dULL) {}
};

const char *const words[] = {
	"sword", "shield", "potion", "herb", "ring", "amulet", "scroll", "bow", "arrow", "helmet",
	"boots", "cloak", "staff", "gem", "key", "map", "lantern", "rope", "bread", "water",
};
// Text that converts to CP932.
const char *const japanese[] = {
	"薬草", "鉄の剣", "魔法の杖", "古い地図", "勇者の盾", "回復薬", "銀の指輪", "炎の巻物",
};

// Every method appends to out and draws from the one generator r, so an added or removed draw
// changes all the random text after it.
struct generator {
	std::string out;
	rng r;

	// The word follows from the number: 43 gives "herb_43", as 43 % 20 is 3.
	void name(uint32_t i)
	{
		out += words[i % 20];
		out += '_';
		out += std::to_string(i);
	}

	// Two to six words, about one in five Japanese. No word holds a quote or backslash, so nothing
	// needs escaping.
	void description()
	{
		out += '"';
		int n = 2 + static_cast<int>(r.below(5));
		for (int k = 0; k < n; k++) {
			if (k)
				out += ' ';
			out += r.below(5) == 0 ? japanese[r.below(8)] : words[r.below(20)];
		}
		out += '"';
	}

	// The fraction is not padded: draws of 5 and 7 give "5.7".
	void number_float()
	{
		out += std::to_string(r.below(1000));
		out += '.';
		out += std::to_string(r.below(100));
	}

	void table(uint32_t nr, uint32_t rows)
	{
		out += "table items_" + std::to_string(nr) + " = {\n";
		// The rows below fill these columns by position, so a change here needs the same change in
		// the loop. A row gives flags as a single number.
		out += "\t{ indexed int id, string name, int price = 0, float weight = 1.0, string text,"
			" int flags [1, 0, 0], table effects { string stat, int amount } },\n";
		for (uint32_t i = 0; i < rows; i++) {
			out += "\t{ ";
			// The row counter keeps the indexed column unique within a table.
			out += std::to_string(i);
			out += ", ";
			name(r.next());
			out += ", ";
			out += std::to_string(r.below(100000));
			out += ", ";
			number_float();
			out += ", ";
			description();
			out += ", ";
			out += std::to_string(r.below(16));
			out += ", { ";
			// Zero to two nested rows; with zero the effects braces stay empty.
			uint32_t effects = r.below(3);
			for (uint32_t e = 0; e < effects; e++) {
				out += e ? ", { " : "{ ";
				out += words[r.below(20)];
				out += ", ";
				// The cast comes before the subtraction because an unsigned 30 - 100 would wrap;
				// the amounts run from -100 to 99.
				out += std::to_string(static_cast<int>(r.below(200)) - 100);
				out += " }";
			}
			out += " } },\n";
		}
		out += "};\n";
	}

	void list(uint32_t nr, uint32_t items)
	{
		out += "list values_" + std::to_string(nr) + " = {";
		for (uint32_t i = 0; i < items; i++) {
			if (i)
				out += ',';
			// Breaks the line before items 0, 16, 32 and so on.
			out += i % 16 ? " " : "\n\t";
			// Draws 2 and 3 share the default, so half the items are integers and a quarter each
			// floats and names.
			switch (r.below(4)) {
			case 0: number_float(); break;
			case 1: name(r.next()); break;
			default: out += std::to_string(r.below(1000000)); break;
			}
		}
		out += "\n};\n";
	}

	void tree(uint32_t nr)
	{
		out += "tree config_" + std::to_string(nr) + " = {\n";
		for (int s = 0; s < 50; s++) {
			out += "\tsection_" + std::to_string(s) + " = { ";
			// Key names repeat from section to section but are unique within one. The comma after
			// the last key is needed because text follows.
			for (int k = 0; k < 20; k++) {
				out += "key_" + std::to_string(k) + " = ";
				out += std::to_string(r.below(1000));
				out += ", ";
			}
			out += "text = ";
			description();
			out += ", sizes = (list) { 1, 2, 3 } },\n";
		}
		out += "};\n";
	}
};

int make_source(const char *path, double megabytes)
{
	generator g;
	size_t target = static_cast<size_t>(megabytes * 1e6);
	g.out.reserve(target + (1 << 20));
	g.out += "// Generated EX workload.\nint version = 1;\nfloat scale = 1.5;\nstring title = \"ベンチマーク\";\n";
	// Size is checked only between whole sets of table, list and tree, so the result can overshoot
	// the target; a target of 0 leaves just the opening lines. n keeps the block names distinct.
	for (uint32_t n = 0; g.out.size() < target; n++) {
		g.table(n, 20000);
		g.list(n, 100000);
		g.tree(n);
	}
	FILE *f = fopen(path, "wb");
	// fclose is checked too, as buffered data may fail to reach the disk only then.
	if (!f || fwrite(g.out.data(), g.out.size(), 1, f) != 1 || fclose(f) != 0) {
		perror(path);
		return 1;
	}
	printf("%zu\n", g.out.size());
	return 0;
}

int time_read(const char *path, int threads)
{
	auto t0 = std::chrono::steady_clock::now();
	struct ex *ex;
	if (threads < 0) {
		ex = ex_read(path);
	} else {
		size_t size;
		uint32_t nr_blocks;
		uint8_t *payload = ex_decrypt(path, &size, &nr_blocks);
		ex = ex_read_payload_threads(payload, size, nr_blocks, threads);
		free(payload);
	}
	auto t1 = std::chrono::steady_clock::now();
	printf("blocks %u seconds %.6f\n", ex->nr_blocks, std::chrono::duration<double>(t1 - t0).count());
	// The model is left to the process exit, as the programs do.
	return 0;
}

double dump_seconds(const struct ex *ex, int threads, size_t *bytes)
{
	struct ex_source_options o{};
	o.layout = ex_layout_read(ex);
	o.threads = threads;
	struct ex_source_text text{};
	auto t0 = std::chrono::steady_clock::now();
	ex_source_build(&text, ex, &o);
	auto t1 = std::chrono::steady_clock::now();
	*bytes = text.len;
	free(text.data);
	return std::chrono::duration<double>(t1 - t0).count();
}

int time_dump(const char *path, int rounds)
{
	struct ex *ex = ex_read(path);
	double serial = 1e9, parallel = 1e9;
	size_t bytes = 0, bytes2 = 0;
	for (int i = 0; i < rounds; i++) {
		serial = std::min(serial, dump_seconds(ex, 1, &bytes));
		parallel = std::min(parallel, dump_seconds(ex, 0, &bytes2));
	}
	if (bytes != bytes2) {
		fprintf(stderr, "the two dumps differ in size: %zu, %zu\n", bytes, bytes2);
		return 1;
	}
	printf("bytes %zu serial %.6f parallel %.6f\n", bytes, serial, parallel);
	return 0;
}

double since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One build of the source in process: the parse, then the file image, by
// ex_flatten after the parse (plain) or by the writer beside the parse.
std::string build_once(const char *path, bool beside, double *parse, double *image)
{
	FILE *in = fopen(path, "rb");
	if (!in) {
		perror(path);
		exit(1);
	}
	auto t0 = std::chrono::steady_clock::now();
	struct ex_stream *st = beside ? ex_stream_start() : nullptr;
	struct ex *ex = st ? ex_parse_giving(in, ex_parse_to_stream, st) : ex_parse(in);
	*parse = since(t0);
	fclose(in);
	auto t1 = std::chrono::steady_clock::now();
	size_t size;
	uint8_t *bytes = st ? ex_stream_finish(st, ex, &size) : ex_flatten(ex, &size);
	*image = since(t1);
	std::string out(reinterpret_cast<char *>(bytes), size);
	free(bytes);
	ex_free(ex);
	return out;
}

int time_build(const char *path, int rounds)
{
	tabulo_open_converter("CP932", "UTF-8");
	double best[2][2] = { { 1e9, 1e9 }, { 1e9, 1e9 } }; // [beside][parse, parse + image]
	double image_best[2] = { 1e9, 1e9 };
	std::string images[2];
	for (int i = 0; i < rounds; i++) {
		for (int beside = 0; beside < 2; beside++) {
			double parse, image;
			images[beside] = build_once(path, beside, &parse, &image);
			best[beside][0] = std::min(best[beside][0], parse);
			best[beside][1] = std::min(best[beside][1], parse + image);
			image_best[beside] = std::min(image_best[beside], image);
		}
	}
	if (images[0] != images[1]) {
		fprintf(stderr, "the two builds differ\n");
		return 1;
	}
	printf("plain parse %.6f image %.6f whole %.6f beside parse %.6f image %.6f whole %.6f\n", best[0][0],
		image_best[0], best[0][1], best[1][0], image_best[1], best[1][1]);
	return 0;
}

} // namespace

int main(int argc, char *argv[])
{
	if (argc >= 3 && !strcmp(argv[1], "source"))
		return make_source(argv[2], argc >= 4 ? atof(argv[3]) : 50.0);
	if ((argc == 3 || argc == 4) && !strcmp(argv[1], "read"))
		return time_read(argv[2], argc == 4 ? atoi(argv[3]) : -1);
	if ((argc == 3 || argc == 4) && !strcmp(argv[1], "dump"))
		return time_dump(argv[2], argc == 4 ? atoi(argv[3]) : 5);
	if ((argc == 3 || argc == 4) && !strcmp(argv[1], "build"))
		return time_build(argv[2], argc == 4 ? atoi(argv[3]) : 5);
	fprintf(stderr, "usage: bench_ex_gen source OUT.txt [MB] | read FILE.ex [THREADS] | dump FILE.ex [ROUNDS]"
		" | build SOURCE.txt [ROUNDS]\n");
	return 2;
}
