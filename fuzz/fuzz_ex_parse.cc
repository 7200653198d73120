// Fuzz target: the EX source parser on arbitrary text.
//
// Includes are served from memory: "a.txt" and "self.txt" (which includes
// itself); every other path fails to open, so no real file is ever read.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz_support.h"
#include "tabulo.h"
#include "tessel/ex.h"

static const char a_txt[] = "int a = 1;\nlist l = { \"x\", 2 };\n";
static const char self_txt[] = "#include \"self.txt\"\n";

static FILE *open_include(const char *path, const char *)
{
	const char *text = nullptr;
	if (!strcmp(path, "a.txt"))
		text = a_txt;
	else if (!strcmp(path, "self.txt"))
		text = self_txt;
	if (!text) {
		errno = ENOENT;
		return nullptr;
	}
	return fmemopen(const_cast<char *>(text), strlen(text), "r");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	static bool ready = false;
	if (!ready) {
		tabulo_open_converter("CP932", "UTF-8");
		ex_include_open = open_include;
		// The lexer copies stray bytes to standard output.
		if (!freopen("/dev/null", "w", stdout)) {
			// Keep stdout as it was.
		}
		ready = true;
	}
	static char empty[1];
	FILE *f = size ? fmemopen(const_cast<uint8_t *>(data), size, "r") : fmemopen(empty, 0, "r");
	if (!f)
		return 0;
	try {
		ex_free(ex_parse(f));
	} catch (const fuzz_exit &) {
	}
	fclose(f);
	return 0;
}
