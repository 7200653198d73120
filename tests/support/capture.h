// What a writer to a stdio stream writes, collected as a string.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// Runs write(FILE *) on a memory stream and returns what it wrote. Fatal
// errors (thrown under the test handler) propagate, with what was written
// so far in *partial when asked for.
template <class F> std::string capture_stream(F write, std::string *partial = nullptr)
{
	char *text = nullptr;
	size_t len = 0;
	FILE *out = open_memstream(&text, &len);
	try {
		write(out);
	} catch (...) {
		fclose(out);
		if (partial)
			*partial = std::string(text, len);
		free(text);
		throw;
	}
	fclose(out);
	std::string s(text, len);
	free(text);
	return s;
}
