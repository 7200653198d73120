// Usage text shared by the programs.
#include "usage.h"

#include <cstdio>

void usage_print_lines(std::span<const struct usage_line> lines)
{
	for (const struct usage_line &l : lines)
		printf("    %-31s%s\n", l.opt, l.desc);
}
