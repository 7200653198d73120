// Fuzz target: the JAF scanner and parser on arbitrary source text, each input into a fresh model.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_jaf_support.h"
#include "jaf.h"
#include "tessel/ain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The compiler reads its sources by path.
	const char *path = fuzz_jaf_source("jaf_parse", data, size);
	if (!path)
		return 0;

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
