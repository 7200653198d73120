// Fuzz target: the disassembler (plain, raw, without macros) on arbitrary AIN bytes.
//
// The first byte chooses: bit 0 set, the rest is a wrapped file unwrapped
// first, else plain section data; bits 1 and 2 are the listing's flags
// (raw, no macros).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz_support.h"
#include "scrutor/dasm.h"
#include "scrutor/listings.h"
#include "scrutor/scrutor.h"
#include "tessel/ain.h"
#include "tessel/instructions.h"

static FILE *null_out;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	if (!null_out) {
		null_out = fopen("/dev/null", "w");
		scrutor_set_converters(tessel_iconv_open("UTF-8", "CP932"), tessel_iconv_open("UTF-8", "CP932"));
		scrutor_set_encodings("CP932", "UTF-8");
		// Unrecognised wrappings print their first bytes on stdout.
		if (!freopen("/dev/null", "w", stdout)) {
			// Keep stdout as it was.
		}
	}
	if (size < 1)
		return 0;
	bool wrapped = data[0] & 1;
	uint32_t flags = (data[0] >> 1) & (DASM_RAW | DASM_NO_MACROS);
	data++;
	size--;
	// Each input starts from the table as a fresh process has it.
	instructions_reset();
	try {
		int error;
		std::unique_ptr<uint8_t, decltype(&free)> plain(nullptr, free);
		size_t plain_size = size;
		if (wrapped) {
			long len;
			plain.reset(ain_unwrap(data, size, &len, &error));
			if (!plain)
				return 0;
			data = plain.get();
			plain_size = static_cast<size_t>(len);
		}
		std::unique_ptr<struct ain, decltype(&ain_free)> ain(ain_open_plain(data, plain_size, &error), ain_free);
		if (!ain)
			return 0;
		ain_init_member_functions(ain.get(), encode_text_utf8);
		disassemble_ain(null_out, ain.get(), flags);
	} catch (const fuzz_exit &) {
	}
	return 0;
}
