// Usage text shared by the programs.
#include "usage.h"

#include <cstdio>

#include "tessel/deflate.h"
#include "tessel/version.h"

void usage_print_lines(std::span<const struct usage_line> lines)
{
	// Keep opt to 30 characters or fewer: padding fills to 31 but never cuts, so a longer one
	// leaves no gap before its description.
	for (const struct usage_line &l : lines)
		printf("    %-31s%s\n", l.opt, l.desc);
}

void usage_print_version(const char *program, std::span<const struct library_version> others)
{
	printf("%s (tessel) %s\n", program, TESSEL_VERSION);
	printf("zlib %s\n", deflate_zlib_version());
	printf("libdeflate %s\n", deflate_libdeflate_version());
	// An empty span, the default, adds nothing after the libdeflate line.
	for (const struct library_version &l : others)
		printf("%s %s\n", l.name, l.version);
}
