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

// A library the program is linked with, and its version.
struct library_version {
	const char *name;
	const char *version;
};

// Writes the --version text to stdout: "PROGRAM (tessel) VERSION", then one
// "NAME VERSION" line per library: zlib and libdeflate, which every program
// links, then `others`.
void usage_print_version(const char *program, std::span<const struct library_version> others = {});
