// The model the text and PO import targets import into.
#pragma once

#include <string>

#include "tessel/ain.h"
#include "tessel/string.h"
#include "tessel/system.h"

// Strings "" and "s1" to "s9" (the first three of them also the symbols of
// enum "E"), messages "" and "m1" to "m4".
static inline struct ain *fuzz_text_model(void)
{
	struct ain *ain = ain_new(12);
	for (int i = 1; i < 10; i++)
		ain_add_string(ain, ("s" + std::to_string(i)).c_str());
	for (int i = 1; i < 5; i++)
		ain_add_message(ain, ("m" + std::to_string(i)).c_str());
	struct ain_enum &e = array_push(ain->enums, ain->nr_enums);
	e.name = xstrdup("E");
	e.symbols = static_cast<char **>(xcalloc(3, sizeof(char *)));
	for (int k = 0; k < 3; k++)
		e.symbols[k] = ain->strings[k + 1]->text;
	e.nr_symbols = 3;
	return ain;
}
