// Fuzz target: scrutor's text dump, PO catalogue, file-name guessing and JSON exports (model bytes and UTF-8) of arbitrary plain AIN data.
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
		if (!ain)
			return 0;
		try {
			ain_dump_text(null_out, ain);
		} catch (const fuzz_exit &) {
		}
		try {
			ain_dump_po(null_out, ain, "fuzz.ain", "CP932");
		} catch (const fuzz_exit &) {
		}
		try {
			ain_dump_json(null_out, ain, "CP932");
		} catch (const fuzz_exit &) {
		}
		if (!ain->FNAM.present) {
			try {
				ain_guess_filenames(ain);
			} catch (const fuzz_exit &) {
			}
		}
		ain_dump_json(null_out, ain);
	} catch (const fuzz_exit &) {
	}
	ain_free(ain);
	return 0;
}
