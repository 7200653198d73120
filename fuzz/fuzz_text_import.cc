// Fuzz target: the text import of arbitrary text into a fixed model.
//
// The model has strings (some of them enum symbols, and its string index
// built) and messages; after each import every enum symbol must still be
// the text of a string, the string index must find every string by its
// text, and the model is written to memory (never to a file) and freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "fuzz_text_model.h"
#include "tessel/ain_writer.h"
#include "tessel/ain.h"
#include "tessel/string.h"
#include "tessel/system.h"
#include "text_import.h"

static void fuzz_check_model(struct ain *ain)
{
	const struct ain_enum &e = ain->enums[0];
	for (int k = 0; k < e.nr_symbols; k++) {
		if (e.symbols[k] != ain->strings[k + 1]->text)
			abort();
	}
	// Strings holding a NUL byte are not in the index.
	auto indexable = [](const struct string *s) { return strlen(s->text) == static_cast<size_t>(s->size); };
	int32_t count = ain->nr_strings;
	for (int32_t i = 0; i < count; i++) {
		const struct string *s = ain->strings[i];
		if (!indexable(s))
			continue;
		int32_t first = 0;
		while (!indexable(ain->strings[first]) || strcmp(ain->strings[first]->text, s->text) != 0)
			first++;
		if (ain_add_string(ain, s->text) != first || ain->nr_strings != count)
			abort();
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	struct ain *ain = fuzz_text_model();
	try {
		read_text_memory(reinterpret_cast<const char *>(data), size, ain);
		fuzz_check_model(ain);
		size_t len = 0;
		free(ain_flatten(ain, &len));
	} catch (const fuzz_exit &) {
	}
	ain_free(ain);
	return 0;
}
