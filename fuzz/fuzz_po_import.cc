// Fuzz target: the PO import of arbitrary text into a fixed model.
//
// The model has strings (some of them enum symbols, and its string index
// built) and messages. After each import that succeeds every enum symbol
// must still be the text of a string; after one that fails nothing may
// have changed. The model is written to memory (never to a file) and freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "fuzz_text_model.h"
#include "po_import.h"
#include "tessel/ain_writer.h"
#include "tessel/ain.h"
#include "tessel/string.h"
#include "tessel/system.h"

static std::vector<std::string> fuzz_texts(const struct ain *ain)
{
	std::vector<std::string> out;
	for (int32_t i = 0; i < ain->nr_strings; i++)
		out.emplace_back(ain->strings[i]->text, static_cast<size_t>(ain->strings[i]->size));
	for (int32_t i = 0; i < ain->nr_messages; i++)
		out.emplace_back(ain->messages[i]->text, static_cast<size_t>(ain->messages[i]->size));
	return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	struct ain *ain = fuzz_text_model();
	std::vector<std::string> before = fuzz_texts(ain);
	try {
		read_po_memory(reinterpret_cast<const char *>(data), size, "fuzz.po", ain);
		const struct ain_enum &e = ain->enums[0];
		for (int k = 0; k < e.nr_symbols; k++) {
			if (e.symbols[k] != ain->strings[k + 1]->text)
				abort();
		}
		size_t len = 0;
		free(ain_flatten(ain, &len));
	} catch (const fuzz_exit &) {
		if (fuzz_texts(ain) != before)
			abort();
	}
	ain_free(ain);
	return 0;
}
