// The JAF compiler's entry point: parse, analyse, generate code, release the tree.
#include "jaf.h"
#include "scrivo.h"

void jaf_build(struct ain *ain, const char **files, unsigned nr_files)
{
	// Nothing to compile leaves the model as it is (no global-initialisation
	// function, no code).
	if (nr_files == 0 || !files)
		return;
	struct jaf_block *toplevel = jaf_parse(ain, files, nr_files);
	toplevel = jaf_static_analyze(ain, toplevel);
	jaf_compile(ain, toplevel);
	jaf_free_block(toplevel);
}
