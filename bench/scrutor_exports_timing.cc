// In-process timings for the export benchmark: cJSON printing the declaration document alone, and the text dump's walk.
//
//   bench_scrutor_exports_timing json FILE.ain
//       builds the whole document as one cJSON tree (the tree scrutor -j
//       prints a batch at a time), then times cJSON_Print of it alone;
//   bench_scrutor_exports_timing text FILE.ain
//       times the text dump (the walk over the code, with its conversions
//       and output) into /dev/null, the file already open.
//
// Prints "SECONDS BYTES": the time, and the bytes printed (json) or the
// size of the code walked (text).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json.h"
#include "listings.h"
#include "scrutor.h"
#include "tessel/ain.h"
#include "tessel/system.h"

int main(int argc, char **argv)
{
	if (argc != 3 || (strcmp(argv[1], "json") && strcmp(argv[1], "text"))) {
		fprintf(stderr, "Usage: bench_scrutor_exports_timing json|text FILE.ain\n");
		return 2;
	}
	int error = 0;
	struct ain *ain = ain_open(argv[2], &error);
	if (!ain) {
		fprintf(stderr, "cannot open %s: %s\n", argv[2], ain_strerror(error));
		return 1;
	}
	double seconds;
	size_t bytes;
	if (!strcmp(argv[1], "json")) {
		cJSON *doc = ain_json_document(ain);
		auto start = std::chrono::steady_clock::now();
		char *text = cJSON_Print(doc);
		auto end = std::chrono::steady_clock::now();
		if (!text) {
			fprintf(stderr, "cJSON_Print failed\n");
			return 1;
		}
		seconds = std::chrono::duration<double>(end - start).count();
		bytes = strlen(text);
		cJSON_free(text);
		cJSON_Delete(doc);
	} else {
		// As scrutor sets up its converters by default.
		scrutor_set_converters(tessel_iconv_open("UTF-8", "CP932"), tessel_iconv_open("UTF-8", "CP932"));
		scrutor_set_encodings("CP932", "UTF-8");
		FILE *null_out = fopen("/dev/null", "w");
		auto start = std::chrono::steady_clock::now();
		ain_dump_text(null_out, ain);
		fflush(null_out);
		auto end = std::chrono::steady_clock::now();
		fclose(null_out);
		seconds = std::chrono::duration<double>(end - start).count();
		bytes = ain->code_size;
	}
	printf("%.6f %zu\n", seconds, bytes);
	ain_free(ain);
	return 0;
}
