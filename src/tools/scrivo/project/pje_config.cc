// Project and include files: their settings read from the INI entries, with value checks and defaults.
#include <cstdlib>
#include <cstring>
#include <string>

#include "pje.h"
#include "tessel/ini.h"
#include "tessel/string.h"
#include "tessel/system.h"

// The entries of one file, released however the reading ends.
struct pje_entries {
	struct ini_entry *entries = nullptr;
	int n = 0;
	~pje_entries() { ini_free_entries(entries, n); }
};

// Compares the counted length before the bytes, so a prefix does not match: "Source" (6 bytes) is
// not taken for "SourceDir" (9). Case matters.
static bool pje_name_is(const struct ini_entry *e, const char *name)
{
	return static_cast<size_t>(e->name->size) == strlen(name) && !memcmp(e->name->text, name, strlen(name));
}

// A name given twice keeps the last value, the earlier string being released first. The field
// takes a reference of its own because the entries are released when the parse function returns.
static void pje_set_string(struct string **field, const struct ini_entry *e)
{
	if (e->value.type != INI_STRING)
		ERROR("Invalid value for '%s': not a string", e->name->text);
	if (*field)
		free_string(*field);
	*field = string_ref(e->value.s);
}

static void pje_set_integer(int *field, const struct ini_entry *e)
{
	if (e->value.type != INI_INTEGER)
		ERROR("Invalid value for '%s': not an integer", e->name->text);
	*field = e->value.i;
}

// Grows the array by exactly one slot: with n at 2 it is resized from 2 to 3 items, s lands in
// items[2] and n becomes 3. A zeroed list is a valid start.
void pje_list_push(struct string_list *list, struct string *s)
{
	// The count is widened before 1 is added, so the sum is not computed in unsigned.
	list->items = static_cast<struct string **>(
		xrealloc_array(list->items, list->n, static_cast<size_t>(list->n) + 1, sizeof(struct string *)));
	list->items[list->n++] = s;
}

void pje_list_free(struct string_list *list)
{
	for (unsigned i = 0; i < list->n; i++)
		free_string(list->items[i]);
	free(list->items);
	// Back to the zeroed state, so the list can be filled again, as pje_set_list does, or freed a
	// second time.
	list->items = nullptr;
	list->n = 0;
}

static void pje_set_list(struct string_list *field, const struct ini_entry *e)
{
	if (e->value.type != INI_LIST)
		ERROR("Invalid value for '%s': not a list", e->name->text);
	// Every item is checked before the old list is dropped, so a value of the wrong type leaves
	// the field as it was.
	for (const struct ini_value &v : array_span(e->value.list, e->value.list_size)) {
		if (v.type != INI_STRING)
			ERROR("Invalid value in '%s': not a string", e->name->text);
	}
	// A name given again replaces the earlier list.
	pje_list_free(field);
	unsigned n = static_cast<unsigned>(e->value.list_size);
	// An empty list still gets one slot, so the allocation is never of zero items; n stays 0.
	field->items = static_cast<struct string **>(xcalloc(n ? n : 1, sizeof(struct string *)));
	for (unsigned i = 0; i < n; i++)
		field->items[i] = string_ref(e->value.list[i].s);
	// Set last: until the items are filled the list counts as empty.
	field->n = n;
}

static void pje_default(struct string **field, const char *value)
{
	if (!*field)
		*field = cstr_to_string(value);
}

// Entries are dispatched by name, in file order. Names that are recognised but unsupported only
// warn; an unknown one is fatal.
void pje_parse(const char *path, struct pje_config *config)
{
	pje_entries file;
	file.entries = ini_parse(path, &file.n);
	for (const struct ini_entry &e : array_span(file.entries, file.n)) {
		// Tested before the names because it goes by the value's type: a formation is skipped with
		// a warning whatever it is called.
		if (e.value.type == INI_FORMATION)
			WARNING("Formations not supported");
		else if (pje_name_is(&e, "ProjectName"))
			pje_set_string(&config->project_name, &e);
		else if (pje_name_is(&e, "CodeName"))
			pje_set_string(&config->code_name, &e);
		else if (pje_name_is(&e, "GameVersion"))
			pje_set_integer(&config->game_version, &e);
		else if (pje_name_is(&e, "SourceDir"))
			pje_set_string(&config->source_dir, &e);
		else if (pje_name_is(&e, "HLLDir"))
			pje_set_string(&config->hll_dir, &e);
		else if (pje_name_is(&e, "ObjDir"))
			pje_set_string(&config->obj_dir, &e);
		else if (pje_name_is(&e, "OutputDir"))
			pje_set_string(&config->output_dir, &e);
		else if (pje_name_is(&e, "SystemSource"))
			pje_set_list(&config->system_source, &e);
		else if (pje_name_is(&e, "Source"))
			pje_set_list(&config->source, &e);
		else if (pje_name_is(&e, "ModAin"))
			pje_set_string(&config->mod_ain, &e);
		else if (pje_name_is(&e, "ModText"))
			pje_set_string(&config->mod_text, &e);
		else if (pje_name_is(&e, "HLL"))
			WARNING("HLL renaming not supported");
		else if (pje_name_is(&e, "SyncFolder"))
			WARNING("SyncFolder not supported");
		else if (pje_name_is(&e, "SyncLock"))
			WARNING("SyncLock not supported");
		else
			ERROR("Unhandled pje variable: %s", e.name->text);
	}
	// Defaults come after the loop, so they fill only what no entry set. With none of these names
	// given, pje_build on "game/x.pje" writes "game/run/out.ain". mod_ain and mod_text get no
	// default: null tells pje_build to start a new model and to skip the text import.
	pje_default(&config->project_name, "UntitledProject");
	pje_default(&config->code_name, "out.ain");
	pje_default(&config->source_dir, "source");
	pje_default(&config->hll_dir, "hll");
	pje_default(&config->obj_dir, "obj");
	pje_default(&config->output_dir, "run");
}

// Nulling the field makes a repeated release harmless.
static void pje_free_string(struct string **s)
{
	if (*s)
		free_string(*s);
	*s = nullptr;
}

void pje_free_config(struct pje_config *config)
{
	pje_free_string(&config->project_name);
	pje_free_string(&config->code_name);
	pje_free_string(&config->source_dir);
	pje_free_string(&config->hll_dir);
	pje_free_string(&config->obj_dir);
	pje_free_string(&config->output_dir);
	pje_list_free(&config->system_source);
	pje_list_free(&config->source);
	pje_free_string(&config->mod_ain);
	pje_free_string(&config->mod_text);
}

// Each setting here is a list, so any other value type is fatal in pje_set_list, and there are no
// defaults: a list not named stays empty. Project names such as "ModAin" are refused.
void inc_parse(const char *path, struct inc_config *config)
{
	pje_entries file;
	file.entries = ini_parse(path, &file.n);
	for (const struct ini_entry &e : array_span(file.entries, file.n)) {
		if (pje_name_is(&e, "SystemSource"))
			pje_set_list(&config->system_source, &e);
		else if (pje_name_is(&e, "Source"))
			pje_set_list(&config->source, &e);
		else if (pje_name_is(&e, "CopyToRun"))
			pje_set_list(&config->copy_to_run, &e);
		else if (pje_name_is(&e, "CopyToDLL"))
			pje_set_list(&config->copy_to_dll, &e);
		else if (pje_name_is(&e, "CopyToDP"))
			pje_set_list(&config->copy_to_dp, &e);
		else if (pje_name_is(&e, "LoadDLL"))
			pje_set_list(&config->load_dll, &e);
		else
			ERROR("Unhandled variable in file '%s': %s", path, e.name->text);
	}
}

// Lists the file never set are still zeroed, which pje_list_free accepts. A new field in
// inc_config needs its release added here.
void inc_free_config(struct inc_config *config)
{
	pje_list_free(&config->system_source);
	pje_list_free(&config->source);
	pje_list_free(&config->copy_to_run);
	pje_list_free(&config->copy_to_dll);
	pje_list_free(&config->copy_to_dp);
	pje_list_free(&config->load_dll);
}
