// The JAF compiler's entry point: parse, analyse, generate code, release the tree.
#include "jaf.h"
#include "jaf_build.h"

void jaf_build(struct ain *ain, const char **files, unsigned nr_files)
{
	struct jaf_block *toplevel = jaf_parse(ain, files, nr_files);
	toplevel = jaf_static_analyze(ain, toplevel);
	jaf_check_literals(files, nr_files);
	jaf_compile(ain, toplevel);
	jaf_free_block(toplevel);
}
