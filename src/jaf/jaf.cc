// The JAF compiler's entry point: parse, analyse, generate code, release the tree.
#include "jaf.h"
#include "jaf_build.h"
#include "tessel/pages.h"

void jaf_build(struct ain *ain, const char **files, unsigned nr_files)
{
	// Nothing to compile leaves the model as it is (no global-initialisation
	// function, no code).
	if (nr_files == 0 || !files)
		return;
	// The compiler's large tables grow to megabytes and some go again early
	// (the scanner's name table after the parse): see pages_map_large_blocks.
	pages_map_large_blocks(128 * 1024);
	jaf_set_literal_sources(files, nr_files);
	struct jaf_block *toplevel = jaf_parse_program(ain, files, nr_files);
	toplevel = jaf_static_analyze(ain, toplevel);
	jaf_compile(ain, toplevel);
	jaf_free_block(toplevel);
}
