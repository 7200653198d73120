// Fuzz target: the whole JAF compiler (parse, analysis, the literal check, code generation) on arbitrary source text, into fresh models of versions 4 and 12.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_jaf_support.h"
#include "jaf.h"
#include "tessel/ain.h"

static void compile_into(int version, const char *path)
{
	struct ain *ain = ain_new(version);
	const char *files[] = { path };
	struct jaf_block *tree = nullptr;
	try {
		tree = jaf_parse(ain, files, 1);
		jaf_static_analyze(ain, tree);
		jaf_check_literals(files, 1);
		jaf_compile(ain, tree);
	} catch (const fuzz_exit &) {
	}
	// Released without the switch check (which ends a real run with
	// "switch not supported" at the latest here).
	jaf_discard_block(tree);
	ain_free(ain);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The compiler reads its sources by path.
	const char *path = fuzz_jaf_source("jaf", data, size);
	if (!path)
		return 0;
	compile_into(4, path);
	compile_into(12, path);
	return 0;
}
