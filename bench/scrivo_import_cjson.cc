// Baseline of the JSON import benchmark: cJSON parsing a document alone.
//
//   bench_scrivo_import_cjson FILE.json
//
// Reads the file whole, then times cJSON_ParseWithLength of it and prints
// the seconds that took (the tree is not freed: the process ends).
#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tessel/system.h"

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "Usage: bench_scrivo_import_cjson FILE.json\n");
		return 2;
	}
	size_t len = 0;
	char *text = file_read(argv[1], &len);
	if (!text) {
		fprintf(stderr, "bench_scrivo_import_cjson: cannot read %s\n", argv[1]);
		return 1;
	}
	auto start = std::chrono::steady_clock::now();
	cJSON *doc = cJSON_ParseWithLength(text, len);
	auto end = std::chrono::steady_clock::now();
	if (!doc) {
		fprintf(stderr, "bench_scrivo_import_cjson: %s is not JSON\n", argv[1]);
		return 1;
	}
	printf("%.6f\n", std::chrono::duration<double>(end - start).count());
	return 0;
}
