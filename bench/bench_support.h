// What the benchmark programs share: a deterministic generator for workloads, elapsed time and the resident size from /proc.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A small deterministic generator, so that workloads are the same run after run.
struct bench_rng {
	uint64_t s;
	explicit bench_rng(uint64_t seed) : s(seed) {}
	uint32_t next()
	{
		s = s * 6364136223846793005ULL + 1442695040888963407ULL;
		return static_cast<uint32_t>(s >> 33);
	}
	uint32_t below(uint32_t n) { return next() % n; }
};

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
