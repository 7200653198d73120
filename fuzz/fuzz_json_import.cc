// Fuzz target: the JSON import of arbitrary text into a fixed model, and its reader against cJSON.
//
// The model carries what an import must leave valid: a string global whose
// text a GSET record shares, enum symbols in the string table, a member
// function. After an import that succeeds, the model is written to memory
// (never to a file) and freed, so that every record the import built is
// walked. For inputs that are not too large, the reader must accept
// exactly what cJSON accepts and read the same values.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/unit/scrivo_import/json_render.h"
#include "fuzz_support.h"
#include "json_import.h"
#include "tessel/ain_writer.h"
#include "tessel/ain.h"
#include "tessel/string.h"
#include "tessel/system.h"

static struct ain *fuzz_model(void)
{
	struct ain *ain = ain_new(11);
	ain_add_string(ain, "RED");
	ain_add_string(ain, "GREEN");
	ain_add_struct(ain, "S");

	struct ain_function f = {};
	f.name = xstrdup("S@f");
	f.return_type.data = AIN_VOID;
	f.return_type.struc = -1;
	ain_add_function(ain, &f);

	struct ain_variable *g = ain_add_global(ain, "g");
	g->type.data = AIN_STRING;
	g->has_initval = 1;
	g->initval.s = xstrdup("init");
	struct ain_initval iv = {};
	iv.global_index = 0;
	iv.data_type = AIN_STRING;
	iv.value.s = g->initval.s;
	ain_add_initval(ain, &iv);

	struct ain_enum &e = array_push(ain->enums, ain->nr_enums);
	e.name = xstrdup("Color");
	e.symbols = static_cast<char **>(xcalloc(2, sizeof(char *)));
	e.symbols[0] = ain->strings[1]->text;
	e.symbols[1] = ain->strings[2]->text;
	e.nr_symbols = 2;
	return ain;
}

static void fuzz_compare_with_cjson(const uint8_t *data, size_t size)
{
	const char *text = reinterpret_cast<const char *>(data);
	std::string ours, theirs;
	bool ok_ours = json_render_ours(text, size, &ours);
	bool ok_theirs = json_render_theirs(text, size, &theirs);
	if (ok_ours != ok_theirs || ours != theirs || jp_check(text, size) != ok_theirs)
		abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	if (size <= 65536)
		fuzz_compare_with_cjson(data, size);

	struct ain *ain = nullptr;
	try {
		ain = fuzz_model();
		read_declarations_memory(reinterpret_cast<const char *>(data), size, "fuzz.json", ain);
		size_t len = 0;
		free(ain_flatten(ain, &len));
	} catch (const fuzz_exit &) {
	}
	ain_free(ain);
	return 0;
}
