// tessel-exdump: prints an EX file's header and model as text (test helper).
//
//   tessel-exdump [--sizes] [--header] FILE
// --header prints the 32-byte header fields and the file size first.
#include <cstdio>
#include <cstring>
#include <string>

#include "ex_dump.h"
#include "tessel/buffer.h"
#include "tessel/system.h"

int main(int argc, char *argv[])
{
	bool sizes = false, header = false;
	const char *path = nullptr;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "--sizes"))
			sizes = true;
		else if (!strcmp(argv[i], "--header"))
			header = true;
		else
			path = argv[i];
	}
	if (!path) {
		fprintf(stderr, "usage: tessel-exdump [--sizes] [--header] FILE\n");
		return 2;
	}
	if (header) {
		size_t len = 0;
		char *raw = file_read(path, &len);
		if (!raw || len < EX_HEADER_SIZE) {
			fprintf(stderr, "tessel-exdump: cannot read a header from %s\n", path);
			return 2;
		}
		const uint8_t *p = reinterpret_cast<const uint8_t *>(raw);
		printf("file %zu bytes: %.4s %u %.4s %u blocks=%u %.4s C=%u U=%u\n", len,
			raw, le_get32(p + 4), raw + 8, le_get32(p + 12), le_get32(p + 16),
			raw + 20, le_get32(p + 24), le_get32(p + 28));
		free(raw);
	}
	struct ex *ex = ex_read(path);
	fputs(ex_dump(ex, sizes).c_str(), stdout);
	ex_free(ex);
	return 0;
}
