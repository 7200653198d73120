// Fuzz target: JAF source parsed and analysed (types, names, declarations, folding) into a fresh model each input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_jaf_support.h"
#include "jaf.h"
#include "tessel/ain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The compiler reads its sources by path.
	const char *path = fuzz_jaf_source("jaf_analyze", data, size);
	if (!path)
		return 0;

	// Versions before and after the ones that change names and arrays.
	struct ain *ain = ain_new(size && (data[0] & 1) ? 12 : 4);
	const char *files[] = { path };
	struct jaf_block *tree = nullptr;
	try {
		tree = jaf_parse(ain, files, 1);
		jaf_static_analyze(ain, tree);
	} catch (const fuzz_exit &) {
	}
	// After an error in analysis the tree and the model are still whole.
	jaf_discard_block(tree);
	ain_free(ain);
	return 0;
}
