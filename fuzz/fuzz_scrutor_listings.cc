// Fuzz target: every section listing of scrutor on arbitrary plain AIN data.
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"
#include "listings.h"
#include "scrutor.h"
#include "tessel/ain.h"
#include "tessel/instructions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static FILE *null_out = [] {
		fuzz_install_handler();
		scrutor_set_converters(tessel_iconv_open("UTF-8", "CP932"), tessel_iconv_open("UTF-8", "CP932"));
		scrutor_set_encodings("CP932", "UTF-8");
		return fopen("/dev/null", "w");
	}();
	// Every input starts from the table as it is before any file is read.
	instructions_reset();
	struct ain *ain = nullptr;
	try {
		int error = 0;
		ain = ain_open_plain(data, size, &error);
	} catch (const fuzz_exit &) {
	}
	if (!ain)
		return 0;
	// Each listing on its own: text that does not convert ends only that one.
	void (*const listings[])(FILE *, struct ain *) = {
		ain_dump_version, ain_dump_functions, ain_dump_globals, ain_dump_structures,
		ain_dump_messages, ain_dump_strings, ain_dump_libraries, ain_dump_filenames,
		ain_dump_function_types, ain_dump_delegates, ain_dump_global_groups, ain_dump_enums,
		ain_dump_map,
	};
	for (auto listing : listings) {
		try {
			listing(null_out, ain);
		} catch (const fuzz_exit &) {
		}
	}
	ain_free(ain);
	return 0;
}
