// Fuzz target: the INI reader on arbitrary bytes in memory; every result is released.
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"
#include "tessel/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	// Characters outside the language are echoed to standard output.
	static FILE *sink = freopen("/dev/null", "w", stdout);
	(void)sink;
	try {
		int n = 0;
		struct ini_entry *entries = ini_parse_string(reinterpret_cast<const char *>(data), size, &n);
		ini_free_entries(entries, n);
	} catch (const fuzz_exit &) {
	}
	return 0;
}
