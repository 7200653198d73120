// Fuzz target: the JAF scanner and parser on arbitrary source text, each input into a fresh model.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "fuzz_support.h"
#include "jaf.h"
#include "scrivo.h"
#include "tessel/ain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	static char path[64];
	if (!path[0]) {
		scrivo_set_converters("UTF-8", "CP932");
		snprintf(path, sizeof path, "/tmp/fuzz_jaf_parse_%d.jaf", static_cast<int>(getpid()));
	}
	// The parser reads files by path.
	FILE *f = fopen(path, "wb");
	if (!f)
		return 0;
	if (size && fwrite(data, 1, size, f) != size) {
		fclose(f);
		return 0;
	}
	fclose(f);

	struct ain *ain = ain_new(4);
	const char *files[] = { path };
	try {
		// The tree is released without the switch check (a fatal error
		// that this target does not exercise).
		jaf_discard_block(jaf_parse(ain, files, 1));
	} catch (const fuzz_exit &) {
	}
	ain_free(ain);
	return 0;
}
