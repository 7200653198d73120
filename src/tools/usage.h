// Usage text shared by the programs: option lines in one aligned column.
#pragma once

#include <span>

struct usage_line {
	const char *opt;
	const char *desc;
};

// Writes each line to stdout as "    OPTION DESCRIPTION", the descriptions
// lined up in one column.
void usage_print_lines(std::span<const struct usage_line> lines);
