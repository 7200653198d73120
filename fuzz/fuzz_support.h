// Fuzz-target support: fatal errors end the input, not the fuzzing run.
#pragma once

#include <cstdio>
#include <stdexcept>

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
