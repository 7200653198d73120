// The start the JAF fuzz targets share: fatal errors caught, the compiler's converters set once, the input written where the compiler reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "ain_text.h"

// The input as a JAF source file of this process's own: its path, or null
// when it could not be written.
inline const char *fuzz_jaf_source(const char *name, const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	static const bool converters = [] {
		scrivo_set_converters("UTF-8", "CP932");
		return true;
	}();
	(void)converters;
	return fuzz_write_input(name, "jaf", data, size);
}
