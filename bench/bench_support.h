// What the in-process benchmark programs share: elapsed time and the resident size from /proc.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A field of /proc/self/status ("VmRSS", "VmHWM") in bytes, or 0.
inline size_t status_bytes(const char *field)
{
	FILE *f = fopen("/proc/self/status", "r");
	if (!f)
		return 0;
	char line[256];
	size_t value = 0;
	size_t n = strlen(field);
	while (fgets(line, sizeof line, f)) {
		if (!strncmp(line, field, n) && line[n] == ':')
			value = strtoull(line + n + 1, nullptr, 10) * 1024;
	}
	fclose(f);
	return value;
}

// Starts the peak resident size over from the current one.
inline void reset_peak()
{
	if (FILE *f = fopen("/proc/self/clear_refs", "w")) {
		fputs("5", f);
		fclose(f);
	}
}
