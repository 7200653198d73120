// Fuzz target: the assembler on arbitrary text against a fixed model.
//
// The first byte chooses: bit 0 raw mode, bit 1 a version 12 model (the
// newer argument counts) instead of version 8. The rest is the text. A
// model that assembles is then flattened by the writer, as scrivo would
// write it; a failure ends before anything is written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ain_text.h"
#include "asm.h"
#include "asm_assemble.h"
#include "fuzz_support.h"
#include "support/model.h"
#include "tessel/ain.h"
#include "tessel/ain_writer.h"
#include "tessel/instructions.h"
#include "tessel/string.h"
#include "tessel/system.h"

namespace {

// main (locals a, b, i, i), f twice, S@go (a method of S), globals g and
// h, structure S with members <vtable> and m, library Lib with Fn twice, a
// delegate, two file names, an integer switch with two cases and a string
// switch with one, strings and messages.
struct ain *fuzz_model(int version)
{
	instructions_reset();
	struct ain *ain = ain_new(version);
	test_add_function(ain, "main", {"a", "b", "i", "i"});
	test_add_function(ain, "f", {});
	test_add_function(ain, "f", {});
	test_add_function(ain, "S@go", {"t"});
	ain->main = 1;
	ain_add_global(ain, "g");
	ain_add_global(ain, "h");
	int struc = ain_add_struct(ain, "S");
	struct ain_struct &s = ain->structures[struc];
	for (const char *m : { "<vtable>", "m" })
		array_push(s.members, s.nr_members) = { xstrdup(m), nullptr, { AIN_INT, -1, 0, nullptr }, 0, {}, 0,
			AIN_VAR_MEMBER };
	struct ain_library &lib = array_push(ain->libraries, ain->nr_libraries);
	lib.name = xstrdup("Lib");
	array_push(lib.functions, lib.nr_functions).name = xstrdup("Fn");
	array_push(lib.functions, lib.nr_functions).name = xstrdup("Fn");
	array_push(ain->delegates, ain->nr_delegates).name = xstrdup("dg");
	ain_add_file(ain, "a.jaf");
	ain_add_file(ain, "b.jaf");
	for (int n : { 2, 1 }) {
		struct ain_switch &sw = array_push(ain->switches, ain->nr_switches);
		sw.case_type = n == 2 ? AIN_SWITCH_INT : AIN_SWITCH_STRING;
		sw.default_address = -1;
		sw.nr_cases = n;
		sw.cases = static_cast<struct ain_switch_case *>(xcalloc(static_cast<size_t>(n), sizeof(struct ain_switch_case)));
	}
	ain_add_string(ain, "hello");
	ain_add_message(ain, "message");
	ain_init_member_functions(ain, encode_ain_to_utf8);
	return ain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	if (size < 1)
		return 0;
	uint32_t flags = data[0] & 1 ? ASM_RAW : 0;
	int version = data[0] & 2 ? 12 : 8;
	data++;
	size--;
	// The text with the two NUL bytes the scanner wants after it.
	std::vector<char> text(data, data + size);
	text.push_back('\0');
	text.push_back('\0');
	struct ain *ain = fuzz_model(version);
	try {
		asm_assemble_text(text.data(), size, ain, flags);
		size_t len;
		free(ain_flatten(ain, &len));
	} catch (const fuzz_exit &) {
	}
	ain_free(ain);
	return 0;
}
