// Fuzz-target support: fatal errors end the input, not the fuzzing run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "tessel/system.h"

struct fuzz_exit : std::exception {};

inline void fuzz_exit_handler(int, const char *)
{
	throw fuzz_exit();
}

// Makes sys_error throw fuzz_exit and silences our own messages once.
inline void fuzz_install_handler()
{
	static bool done = false;
	if (done)
		return;
	done = true;
	sys_set_exit_handler(fuzz_exit_handler);
	sys_silent = true;
	// Our own messages go nowhere; sanitizer and libFuzzer reports still
	// reach file descriptor 2.
	if (FILE *null = fopen("/dev/null", "w"))
		stderr = null;
}

// Writes the input to a file of this process's own ("/tmp/fuzz_NAME_PID.EXT")
// for code that reads by path; returns the path, or null when the file could
// not be written whole.
inline const char *fuzz_write_input(const char *name, const char *ext, const uint8_t *data, size_t size)
{
	static std::string path;
	path = std::string("/tmp/fuzz_") + name + "_" + std::to_string(getpid()) + "." + ext;
	FILE *f = fopen(path.c_str(), "wb");
	if (!f)
		return nullptr;
	bool written = size == 0 || fwrite(data, 1, size, f) == size;
	if (fclose(f) != 0 || !written)
		return nullptr;
	return path.c_str();
}
