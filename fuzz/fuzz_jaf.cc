// Fuzz target: the whole JAF compiler (parse, analysis, code generation, the literal report when a text does not convert) on arbitrary source text, into fresh models of versions 4 and 12, by jaf_build's path and by the plain one, which must agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_jaf_support.h"
#include "jaf.h"
#include "tessel/ain.h"
#include "tessel/ain_writer.h"
#include "tessel/instructions.h"

// The flattened model, or "fatal" when the compilation ended in an error.
// `program` parses as jaf_build does (globals entered while parsing).
static std::string compile_into(int version, const char *path, bool program)
{
	struct ain *ain = ain_new(version);
	const char *files[] = { path };
	struct jaf_block *tree = nullptr;
	std::string result = "fatal";
	try {
		// jaf_build's stages, with the tree kept for release after an error.
		jaf_set_literal_sources(files, 1);
		tree = program ? jaf_parse_program(ain, files, 1) : jaf_parse(ain, files, 1);
		jaf_static_analyze(ain, tree);
		jaf_compile(ain, tree);
		// The check of a real run's release ends it here at the latest.
		if (jaf_block_has_switch(tree))
			throw fuzz_exit();
		size_t len = 0;
		uint8_t *bytes = ain_flatten(ain, &len);
		result.assign(reinterpret_cast<const char *>(bytes), len);
		free(bytes);
	} catch (const fuzz_exit &) {
	}
	jaf_discard_block(tree);
	ain_free(ain);
	instructions_reset();
	return result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The compiler reads its sources by path.
	const char *path = fuzz_jaf_source("jaf", data, size);
	if (!path)
		return 0;
	for (int version : { 4, 12 }) {
		if (compile_into(version, path, false) != compile_into(version, path, true))
			abort();
	}
	return 0;
}
