// The JAF compiler's entry point: parse, analyse, generate code, release the tree.
#include <malloc.h>

#include "jaf.h"
#include "jaf_build.h"

void jaf_build(struct ain *ain, const char **files, unsigned nr_files)
{
	// Nothing to compile leaves the model as it is (no global-initialisation
	// function, no code).
	if (nr_files == 0 || !files)
		return;
#ifdef M_MMAP_THRESHOLD
	// The compiler's large tables grow to megabytes and some go again
	// early (the scanner's name table after the parse). With the C
	// library's adaptive threshold, each such release moves later large
	// arrays (the model's globals, grown one element at a time) onto the
	// heap, where every growth copies and leaves a hole; a fixed threshold
	// keeps every large block mapped on its own.
	mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
	struct jaf_block *toplevel = jaf_parse(ain, files, nr_files);
	toplevel = jaf_static_analyze(ain, toplevel);
	jaf_compile(ain, toplevel);
	jaf_free_block(toplevel);
}
