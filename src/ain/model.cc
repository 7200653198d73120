// The AIN model: creation and release, name lookups, appends, member resolution and type texts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tessel/ain.h"
#include "tessel/hashtable.h"
#include "tessel/instructions.h"
#include "tessel/pages.h"
#include "tessel/pool.h"
#include "tessel/string.h"
#include "tessel/system.h"

#include "reader_parts.h"

// Buckets of each name index.
static constexpr size_t AIN_HT_BUCKETS = 1024;

// For these types the rank counts the entries of array_type, each a full type of its own. For the
// others, AIN_ARRAY_INT among them, the rank is a plain number and the reader leaves array_type
// null.
bool ain_is_array_data_type(int32_t data)
{
	switch (data) {
	case AIN_ARRAY:
	case AIN_REF_ARRAY:
	case AIN_ITERATOR:
	case AIN_ENUM1:
	case AIN_UNKNOWN_TYPE_87:
		return true;
	default:
		return false;
	}
}

bool ain_data_type_is_named(int32_t data)
{
	switch (data) {
	case AIN_VOID: case AIN_INT: case AIN_FLOAT: case AIN_STRING: case AIN_STRUCT:
	case AIN_ARRAY_INT: case AIN_ARRAY_FLOAT: case AIN_ARRAY_STRING: case AIN_ARRAY_STRUCT:
	case AIN_REF_INT: case AIN_REF_FLOAT: case AIN_REF_STRING: case AIN_REF_STRUCT:
	case AIN_REF_ARRAY_INT: case AIN_REF_ARRAY_FLOAT: case AIN_REF_ARRAY_STRING:
	case AIN_REF_ARRAY_STRUCT: case AIN_IMAIN_SYSTEM: case AIN_FUNC_TYPE: case AIN_ARRAY_FUNC_TYPE:
	case AIN_REF_FUNC_TYPE: case AIN_REF_ARRAY_FUNC_TYPE: case AIN_BOOL: case AIN_ARRAY_BOOL:
	case AIN_REF_BOOL: case AIN_REF_ARRAY_BOOL: case AIN_LONG_INT: case AIN_ARRAY_LONG_INT:
	case AIN_REF_LONG_INT: case AIN_REF_ARRAY_LONG_INT: case AIN_DELEGATE: case AIN_ARRAY_DELEGATE:
	case AIN_UNKNOWN_TYPE_67: case AIN_REF_ARRAY_DELEGATE: case AIN_UNKNOWN_TYPE_74:
	case AIN_UNKNOWN_TYPE_75: case AIN_ARRAY: case AIN_REF_ARRAY: case AIN_ITERATOR: case AIN_ENUM1:
	case AIN_UNKNOWN_TYPE_87: case AIN_IFACE: case AIN_ENUM2: case AIN_ENUM3: case AIN_REF_ENUM:
	case AIN_UNKNOWN_TYPE_95: case AIN_UNKNOWN_TYPE_100:
		return true;
	default:
		return false;
	}
}

bool ain_type_has_nested_types(const struct ain_type *type)
{
	return type->array_type && ain_is_array_data_type(type->data);
}

// The reader asks this to learn whether a value follows a variable's has_initval flag. A wrong
// answer for one type would shift the reading of everything after it. Types not listed, unknown
// ones included, count as having a value.
bool ain_data_type_stores_initval(int32_t data)
{
	switch (data) {
	case AIN_REF_INT:
	case AIN_REF_FLOAT:
	case AIN_REF_STRING:
	case AIN_REF_STRUCT:
	case AIN_REF_ARRAY_INT:
	case AIN_REF_ARRAY_FLOAT:
	case AIN_REF_ARRAY_STRING:
	case AIN_REF_ARRAY_STRUCT:
	case AIN_REF_FUNC_TYPE:
	case AIN_REF_ARRAY_FUNC_TYPE:
	case AIN_REF_BOOL:
	case AIN_REF_ARRAY_BOOL:
	case AIN_REF_LONG_INT:
	case AIN_REF_ARRAY_LONG_INT:
	case AIN_DELEGATE:
	case AIN_REF_ARRAY_DELEGATE:
	case AIN_REF_ARRAY:
		return false;
	default:
		return true;
	}
}

// ---- Name indexes ----

// Numbers are stored as number + 1 so that number 0 is not a null value.
static void *ain_number_value(int32_t n)
{
	return reinterpret_cast<void *>(static_cast<intptr_t>(n) + 1);
}

// The inverse of ain_number_value: a stored 1 gives number 0, and null gives -1. A missing key and
// a slot just made therefore read the same.
static int32_t ain_value_number(void *value)
{
	return value ? static_cast<int32_t>(reinterpret_cast<intptr_t>(value) - 1) : -1;
}

// Several functions may share a name, so each key holds a list of numbers. New numbers go at the
// end, which fixes the meaning of N in "name#N".
static void ain_func_ht_add(struct ain *ain, const char *name, int32_t no)
{
	if (!ain->_func_ht)
		ain->_func_ht = ht_create(AIN_HT_BUCKETS);
	struct ht_slot *slot = ht_put(ain->_func_ht, name ? name : "");
	struct func_list *list = static_cast<struct func_list *>(slot->value);
	int32_t n = list ? list->nr_slots : 0;
	list = static_cast<struct func_list *>(
		xrealloc(list, sizeof(struct func_list) + sizeof(int32_t) * (static_cast<size_t>(n) + 1)));
	list->nr_slots = n + 1;
	list->slots[n] = no;
	// Growing the list may have moved it, so the slot must be given the new address even when it
	// already had a list.
	slot->value = list;
}

static void ain_free_func_ht(struct ain *ain)
{
	if (!ain->_func_ht)
		return;
	// The lists are reachable only through the table, so they are released before the table
	// itself.
	ht_foreach_value(ain->_func_ht, free);
	ht_free(ain->_func_ht);
	ain->_func_ht = nullptr;
}

static void ain_struct_ht_add(struct ain *ain, const char *name, int32_t no)
{
	if (!ain->_struct_ht)
		ain->_struct_ht = ht_create(AIN_HT_BUCKETS);
	struct ht_slot *slot = ht_put(ain->_struct_ht, name ? name : "");
	// A fresh slot is null, and number 0 is stored as 1, so a clash with structure 0 is noticed
	// too. Structures without a name share the key "", so a second one is also a duplicate.
	if (slot->value)
		ERROR("Duplicate structure names: '%s'", name ? name : "");
	slot->value = ain_number_value(no);
}

// The numbers are grouped by name first and each name is put once: putting
// the functions one by one would compare every name with the keys already
// in its bucket, which dominates for files of many functions. The table is
// the one that putting them one by one gives.
void ain_index_functions(struct ain *ain)
{
	// Dropping the old index first lets this be called again after the function array has changed.
	ain_free_func_ht(ain);
	ain->_func_ht = ht_create(AIN_HT_BUCKETS);
	// The keys are views into the functions' own names, which must not change or be freed while
	// this runs.
	std::unordered_map<std::string_view, size_t> by_name;
	std::vector<std::vector<int32_t>> numbers;
	std::vector<const char *> names;
	// A negative count would turn into a huge size here, so it is taken as 0.
	by_name.reserve(static_cast<size_t>(ain->nr_functions > 0 ? ain->nr_functions : 0));
	for (int32_t i = 0; i < ain->nr_functions; i++) {
		const char *name = ain->functions[i].name ? ain->functions[i].name : "";
		// The value offered is the position the name will get if it is new; for a known name the
		// stored position stays. Functions named a, b, a give the names a, b and the number lists
		// {0, 2} and {1}.
		auto [it, fresh] = by_name.try_emplace(name, names.size());
		if (fresh) {
			names.push_back(name);
			numbers.emplace_back();
		}
		numbers[it->second].push_back(i);
	}
	for (size_t k = 0; k < names.size(); k++) {
		const std::vector<int32_t> &nos = numbers[k];
		struct func_list *list = static_cast<struct func_list *>(
			xmalloc(sizeof(struct func_list) + sizeof(int32_t) * nos.size()));
		list->nr_slots = static_cast<int32_t>(nos.size());
		memcpy(list->slots, nos.data(), sizeof(int32_t) * nos.size());
		// Each name appears once in the list, so no key is put twice.
		ht_put_new(ain->_func_ht, names[k])->value = list;
	}
}

void ain_index_structures(struct ain *ain)
{
	// The values are encoded numbers rather than allocations, so freeing the table is enough.
	if (ain->_struct_ht)
		ht_free(ain->_struct_ht);
	ain->_struct_ht = ht_create(AIN_HT_BUCKETS);
	for (int32_t i = 0; i < ain->nr_structures; i++)
		ain_struct_ht_add(ain, ain->structures[i].name, i);
}

// A string object holding a NUL byte can never equal a NUL-terminated
// text, so it is left out of the index.
static bool ain_string_indexable(const struct string *s)
{
	// For the four bytes "ab", NUL, "c", strlen gives 2 and the size is 4, so the string is left
	// out.
	return s && strlen(s->text) == static_cast<size_t>(s->size);
}

void ain_index_strings(struct ain *ain)
{
	if (ain->_string_ht)
		ht_free(ain->_string_ht);
	ain->_string_ht = ht_create(AIN_HT_BUCKETS);
	for (int32_t i = 0; i < ain->nr_strings; i++) {
		if (!ain_string_indexable(ain->strings[i]))
			continue;
		struct ht_slot *slot = ht_put(ain->_string_ht, ain->strings[i]->text);
		// The first string with a given text keeps the slot, so ain_add_string answers with the
		// lowest number when the table holds duplicates.
		if (slot->value) {
			WARNING("Duplicate string in string table");
			continue;
		}
		slot->value = ain_number_value(i);
	}
}

// ---- Creation ----

struct ain *ain_new(int version)
{
	// The zeroed block matters: the appends and the release functions below rely on counts of 0
	// and null arrays.
	struct ain *ain = static_cast<struct ain *>(xcalloc(1, sizeof(struct ain)));
	ain->version = version;

	ain->VERS.present = true;
	ain->CODE.present = true;
	ain->FUNC.present = true;
	ain->GLOB.present = true;
	ain->STRT.present = true;
	ain->MAIN.present = true;
	ain->MSGF.present = true;
	ain->HLL0.present = true;
	ain->SWI0.present = true;
	ain->GVER.present = true;
	ain->STR0.present = true;
	// The versions swap some sections for others: a version 6 model has MSG0, OJMP and FNCT, and a
	// version 7 model has MSG1 and DELG in their place. KEYC, GSET and FNAM go at version 12,
	// where ENUM comes in.
	ain->KEYC.present = version < 12;
	ain->GSET.present = version < 12;
	ain->FNAM.present = version < 12;
	ain->MSG0.present = version < 7;
	ain->OJMP.present = version < 7;
	ain->FNCT.present = version < 7;
	ain->MSG1.present = version >= 7;
	ain->DELG.present = version >= 7;
	ain->OBJG.present = version > 4;
	ain->ENUM.present = version > 11;

	// A new model of version 11 or later uses the newer argument layouts,
	// as a file of that version does when read.
	if (version > 10)
		instructions_set_version(version);

	// Zero is a valid function number, so "none" has to be written as -1 explicitly.
	ain->main = -1;
	ain->msgf = -1;
	ain->ojmp = -1;
	ain->alloc = -1;
	ain->game_version = 100;

	// Function 0 is a placeholder, so functions added later are numbered from 1. The reference is
	// good only until the next push, which may move the array.
	struct ain_function &f = array_push(ain->functions, ain->nr_functions);
	f.name = xstrdup("NULL");
	f.return_type.data = AIN_VOID;
	f.return_type.struc = -1;
	f.struct_type = -1;
	f.enum_type = -1;

	// Entry 0 of both tables is taken here, so the first message added later gets number 1.
	array_push(ain->messages, ain->nr_messages) = make_string("", 0);
	array_push(ain->strings, ain->nr_strings) = make_string("", 0);

	// The string index is not built here; ain_add_string makes it on first use.
	ain_index_functions(ain);
	ain_index_structures(ain);
	return ain;
}

// ---- Release ----

void ain_free_text(struct ain *ain, char *text)
{
	if (!pool_holds(ain->_pool, text))
		free(text);
}

void ain_free_type(struct ain_type *type)
{
	// The nested array decides, not the rank: a type such as AIN_ARRAY_INT can have a rank above 0
	// with nothing nested to walk.
	if (!type || !type->array_type)
		return;
	for (int32_t i = 0; i < type->rank; i++)
		ain_free_type(&type->array_type[i]);
	free(type->array_type);
	// Cleared so that freeing the same type a second time does nothing.
	type->array_type = nullptr;
}

// The initial value is a text owned by the variable.
static bool ain_variable_has_text(const struct ain_variable *v)
{
	// The value's storage is shared between number, float and text, so the pointer may be read
	// only when the type says string. Without the type test, an int's value would be taken for an
	// address.
	return v->has_initval && v->type.data == AIN_STRING && v->initval.s;
}

static bool ain_initval_has_text(const struct ain_initval *iv)
{
	return iv->data_type == AIN_STRING && iv->value.s;
}

static void ain_free_variable_except_initval(struct ain *ain, struct ain_variable *v)
{
	ain_free_text(ain, v->name);
	ain_free_text(ain, v->name2);
	ain_free_type(&v->type);
	v->name = nullptr;
	v->name2 = nullptr;
}

void ain_free_variable(struct ain *ain, struct ain_variable *v)
{
	if (ain_variable_has_text(v)) {
		ain_free_text(ain, v->initval.s);
		v->initval.s = nullptr;
	}
	ain_free_variable_except_initval(ain, v);
}

static void ain_free_variables(struct ain *ain, struct ain_variable *vars, int32_t nr_vars)
{
	for (struct ain_variable &v : array_span(vars, nr_vars))
		ain_free_variable(ain, &v);
	free(vars);
}

void ain_free_functions(struct ain *ain)
{
	for (struct ain_function &f : array_span(ain->functions, ain->nr_functions)) {
		ain_free_text(ain, f.name);
		ain_free_type(&f.return_type);
		ain_free_variables(ain, f.vars, f.nr_vars);
	}
	// A large file's function records are built on worker threads, so their
	// variables went back to those threads' heaps: give that memory back
	// before the caller makes new records on this thread.
	if (ain->nr_functions >= AIN_PARALLEL_MIN_RECORDS)
		pages_trim_heaps();
	free(ain->functions);
	ain->functions = nullptr;
	ain->nr_functions = 0;
}

// The reader lets a global and its GSET record share one text. Whichever
// of the two lists is freed first leaves the shared texts to the other, so
// that the survivor never holds a freed text.
void ain_free_globals(struct ain *ain)
{
	std::unordered_set<const char *> shared;
	for (struct ain_initval &iv : array_span(ain->global_initvals, ain->nr_initvals)) {
		if (ain_initval_has_text(&iv))
			shared.insert(iv.value.s);
	}
	for (struct ain_variable &v : array_span(ain->globals, ain->nr_globals)) {
		if (ain_variable_has_text(&v) && !shared.count(v.initval.s))
			ain_free_text(ain, v.initval.s);
		ain_free_variable_except_initval(ain, &v);
	}
	free(ain->globals);
	ain->globals = nullptr;
	ain->nr_globals = 0;
}

void ain_free_initvals(struct ain *ain)
{
	std::unordered_set<const char *> shared;
	for (struct ain_variable &v : array_span(ain->globals, ain->nr_globals)) {
		if (ain_variable_has_text(&v))
			shared.insert(v.initval.s);
	}
	for (struct ain_initval &iv : array_span(ain->global_initvals, ain->nr_initvals)) {
		if (ain_initval_has_text(&iv) && !shared.count(iv.value.s))
			ain_free_text(ain, iv.value.s);
	}
	free(ain->global_initvals);
	ain->global_initvals = nullptr;
	ain->nr_initvals = 0;
}

void ain_free_structures(struct ain *ain)
{
	for (struct ain_struct &s : array_span(ain->structures, ain->nr_structures)) {
		ain_free_text(ain, s.name);
		free(s.interfaces);
		ain_free_variables(ain, s.members, s.nr_members);
	}
	free(ain->structures);
	ain->structures = nullptr;
	ain->nr_structures = 0;
}

// Both parameters are references, so the model's own pointer and count are reset and a new section
// can be read into the same fields.
static void ain_free_string_array(struct string **&strings, int32_t &count)
{
	for (struct string *s : array_span(strings, count)) {
		// A slot may be null and is skipped.
		if (s)
			free_string(s);
	}
	free(strings);
	strings = nullptr;
	count = 0;
}

static void ain_free_text_array(struct ain *ain, char **&texts, int32_t &count)
{
	for (char *t : array_span(texts, count))
		ain_free_text(ain, t);
	free(texts);
	texts = nullptr;
	count = 0;
}

void ain_free_messages(struct ain *ain)
{
	ain_free_string_array(ain->messages, ain->nr_messages);
}

void ain_free_libraries(struct ain *ain)
{
	for (struct ain_library &lib : array_span(ain->libraries, ain->nr_libraries)) {
		for (struct ain_hll_function &f : array_span(lib.functions, lib.nr_functions)) {
			ain_free_text(ain, f.name);
			ain_free_type(&f.return_type);
			for (struct ain_hll_argument &a : array_span(f.arguments, f.nr_arguments)) {
				ain_free_text(ain, a.name);
				ain_free_type(&a.type);
			}
			free(f.arguments);
		}
		ain_free_text(ain, lib.name);
		free(lib.functions);
	}
	free(ain->libraries);
	ain->libraries = nullptr;
	ain->nr_libraries = 0;
}

void ain_free_switches(struct ain *ain)
{
	// The parent pointer in each case refers back to its switch and owns nothing, so the case
	// array is freed as it is.
	for (struct ain_switch &sw : array_span(ain->switches, ain->nr_switches))
		free(sw.cases);
	free(ain->switches);
	ain->switches = nullptr;
	ain->nr_switches = 0;
}

// The symbols of the enums point into these strings and must not be read after this call.
// ain_free_enums can still run later, since it frees only the symbol array.
void ain_free_strings(struct ain *ain)
{
	ain_free_string_array(ain->strings, ain->nr_strings);
}

void ain_free_filenames(struct ain *ain)
{
	ain_free_text_array(ain, ain->filenames, ain->nr_filenames);
}

static void ain_free_function_type_array(struct ain *ain, struct ain_function_type *&types, int32_t &count)
{
	for (struct ain_function_type &t : array_span(types, count)) {
		ain_free_text(ain, t.name);
		ain_free_type(&t.return_type);
		ain_free_variables(ain, t.variables, t.nr_variables);
	}
	free(types);
	types = nullptr;
	count = 0;
}

void ain_free_function_types(struct ain *ain)
{
	ain_free_function_type_array(ain, ain->function_types, ain->nr_function_types);
}

void ain_free_delegates(struct ain *ain)
{
	ain_free_function_type_array(ain, ain->delegates, ain->nr_delegates);
}

void ain_free_global_groups(struct ain *ain)
{
	ain_free_text_array(ain, ain->global_group_names, ain->nr_global_groups);
}

void ain_free_enums(struct ain *ain)
{
	// The symbols belong to the string table.
	for (struct ain_enum &e : array_span(ain->enums, ain->nr_enums)) {
		ain_free_text(ain, e.name);
		free(e.symbols);
	}
	free(ain->enums);
	ain->enums = nullptr;
	ain->nr_enums = 0;
}

void ain_free(struct ain *ain)
{
	// Null is accepted: the reader's guard passes it once a finished model has been handed to the
	// caller. A half-read model is fine too, as its unread fields are still zero.
	if (!ain)
		return;
	free(ain->code);
	ain_free_func_ht(ain);
	if (ain->_struct_ht)
		ht_free(ain->_struct_ht);
	if (ain->_string_ht)
		ht_free(ain->_string_ht);
	ain_free_functions(ain);
	// Initial values first: texts they share with globals go with the globals.
	ain_free_initvals(ain);
	ain_free_globals(ain);
	ain_free_structures(ain);
	ain_free_messages(ain);
	ain_free_libraries(ain);
	ain_free_switches(ain);
	ain_free_strings(ain);
	ain_free_filenames(ain);
	ain_free_function_types(ain);
	ain_free_delegates(ain);
	ain_free_global_groups(ain);
	ain_free_enums(ain);
	// Last: every text and string object read from the file lives here.
	pool_destroy(ain->_pool);
	free(ain);
}

// ---- Lookups ----

static struct func_list *ain_function_list(struct ain *ain, const char *name)
{
	// Without an index no name is found, rather than this being an error.
	if (!ain->_func_ht)
		return nullptr;
	return static_cast<struct func_list *>(ht_get(ain->_func_ht, name));
}

struct ain_function *ain_get_function(struct ain *ain, char *name)
{
	// "name#N" selects the N-th function of that name.
	size_t n = 0;
	// The last '#' counts, so "a#b#1" looks for "a#b" with N = 1. The suffix is then cut off in
	// the caller's buffer and not put back: the name must be writable, and passing the same buffer
	// again finds the first function of that name.
	char *hash = strrchr(name, '#');
	if (hash) {
		const char *digits = hash + 1;
		// "foo#" is a fatal error, as is any character after the '#' that is not a digit.
		if (!*digits)
			ERROR("Invalid function name: '%s'", name);
		// N counts from 0, so "foo#2" takes the third function named foo. The multiplication
		// cannot wrap, since ten times SIZE_MAX / 16 plus 9 still fits.
		for (const char *p = digits; *p; p++) {
			if (*p < '0' || *p > '9')
				ERROR("Invalid function name: '%s'", name);
			// Saturate: any huge N is beyond every list.
			if (n < SIZE_MAX / 16)
				n = n * 10 + static_cast<size_t>(*p - '0');
		}
		*hash = '\0';
	}

	struct func_list *list = ain_function_list(ain, name);
	if (!list || n >= static_cast<size_t>(list->nr_slots))
		return nullptr;
	int32_t no = list->slots[n];
	// The index can outlive the function array it was made from, so the number is checked before
	// use.
	if (no < 0 || no >= ain->nr_functions)
		return nullptr;
	return &ain->functions[no];
}

int ain_get_function_no(struct ain *ain, char *name)
{
	struct ain_function *f = ain_get_function(ain, name);
	// The number is the distance from the start of the array. The name is cut at its '#' here as
	// well.
	return f ? static_cast<int>(f - ain->functions) : -1;
}

// Gives the N that selects this function in "name#N". If functions 3 and 7 are both named foo,
// function 7 gives 1. The pointer must lie inside the model's function array; a function missing
// from the index is a fatal error.
int ain_get_function_index(struct ain *ain, struct ain_function *f)
{
	const char *name = f->name ? f->name : "";
	struct func_list *list = ain_function_list(ain, name);
	if (list) {
		ptrdiff_t no = f - ain->functions;
		for (int32_t i = 0; i < list->nr_slots; i++) {
			if (list->slots[i] == no)
				return i;
		}
	}
	ERROR("Invalid function: '%s'", name);
}

int ain_get_struct_no(struct ain *ain, const char *name)
{
	if (!ain->_struct_ht)
		return -1;
	int32_t no = ain_value_number(ht_get(ain->_struct_ht, name));
	// A missing name arrives as -1 and passes through; a number left over from a larger table
	// becomes -1.
	return no < ain->nr_structures ? no : -1;
}

// The pointer is good until the next ain_add_struct, which may move the array.
struct ain_struct *ain_get_struct(struct ain *ain, const char *name)
{
	int no = ain_get_struct_no(ain, name);
	return no < 0 ? nullptr : &ain->structures[no];
}

// Globals have no index, so each call scans them all. Unnamed ones are skipped, and the first of
// several equal names wins.
int ain_get_global_no(struct ain *ain, const char *name)
{
	for (int32_t i = 0; i < ain->nr_globals; i++) {
		if (ain->globals[i].name && !strcmp(ain->globals[i].name, name))
			return i;
	}
	return -1;
}

struct ain_variable *ain_get_global(struct ain *ain, const char *name)
{
	int no = ain_get_global_no(ain, name);
	return no < 0 ? nullptr : &ain->globals[no];
}

// Searches the function types only; delegates are a separate list.
int ain_get_functype(struct ain *ain, const char *name)
{
	for (int32_t i = 0; i < ain->nr_function_types; i++) {
		if (ain->function_types[i].name && !strcmp(ain->function_types[i].name, name))
			return i;
	}
	return -1;
}

// ---- Appends ----

int ain_add_function(struct ain *ain, struct ain_function *f)
{
	int32_t no = ain->nr_functions;
	// The record is copied but what it points to is not: the name, the types and the variable
	// array now belong to the model, which will free them. They must be heap blocks, and the
	// caller must not free them. A repeated name is allowed and gets the next "#N".
	array_push(ain->functions, ain->nr_functions) = *f;
	ain_func_ht_add(ain, f->name, no);
	return no;
}

int ain_add_struct(struct ain *ain, const char *name)
{
	// Checked before the push, so that the array has not grown when a duplicate is reported.
	if (ain_get_struct_no(ain, name) >= 0)
		ERROR("Duplicate structure names: '%s'", name);
	int32_t no = ain->nr_structures;
	struct ain_struct &s = array_push(ain->structures, ain->nr_structures);
	s.name = xstrdup(name);
	// Zero would name function 0, so "no constructor" and "no destructor" are -1.
	s.constructor = -1;
	s.destructor = -1;
	ain_struct_ht_add(ain, name, no);
	return no;
}

// The name is copied, and no check for duplicates is made. The result points into the array, so it
// must be filled in before another global is added.
struct ain_variable *ain_add_global(struct ain *ain, const char *name)
{
	struct ain_variable &g = array_push(ain->globals, ain->nr_globals);
	g.name = xstrdup(name);
	// The reader takes a second name from version 12 on, so a new global of such a model gets one
	// too.
	if (ain->version >= 12)
		g.name2 = xstrdup("");
	g.type.data = AIN_VOID;
	g.type.struc = -1;
	g.var_type = AIN_VAR_GLOBAL;
	return &g;
}

// Adds the record only: the global it refers to does not receive the value, as it does when a file
// is read. A text in the record passes to the model, and may be shared with the global.
int ain_add_initval(struct ain *ain, struct ain_initval *init)
{
	int32_t no = ain->nr_initvals;
	array_push(ain->global_initvals, ain->nr_initvals) = *init;
	return no;
}

int ain_add_functype(struct ain *ain, struct ain_function_type *t)
{
	int32_t no = ain->nr_function_types;
	array_push(ain->function_types, ain->nr_function_types) = *t;
	return no;
}

// Equal texts share one number. With one string in the table, a new text finds a null slot,
// becomes string 1 and is stored as 2; asking again decodes 2 back to 1 and appends nothing.
int ain_add_string(struct ain *ain, const char *text)
{
	if (!ain->_string_ht)
		ain_index_strings(ain);
	struct ht_slot *slot = ht_put(ain->_string_ht, text);
	int32_t no = ain_value_number(slot->value);
	// The upper bound matters when the string table was freed after the index was made: the old
	// number is then ignored and the text is appended again.
	if (no >= 0 && no < ain->nr_strings)
		return no;
	no = ain->nr_strings;
	array_push(ain->strings, ain->nr_strings) = cstr_to_string(text);
	// Without this the slot would stay null and each further call would append another copy.
	slot->value = ain_number_value(no);
	return no;
}

// Unlike strings, messages are not merged: equal texts get separate numbers.
int ain_add_message(struct ain *ain, const char *text)
{
	int32_t no = ain->nr_messages;
	array_push(ain->messages, ain->nr_messages) = cstr_to_string(text);
	return no;
}

int ain_add_file(struct ain *ain, const char *name)
{
	int32_t no = ain->nr_filenames;
	array_push(ain->filenames, ain->nr_filenames) = xstrdup(name);
	return no;
}

// ---- Member functions ----

static std::string ain_converted(char *(*to_ascii)(const char *), const char *text)
{
	// The converter hands over a heap block, which is freed here. If it gives null, the
	// unconverted text is used.
	char *conv = to_ascii(text ? text : "");
	std::string s = conv ? conv : (text ? text : "");
	free(conv);
	return s;
}

// Whether `text` is all ASCII; `*at` is then its first '@' (null: none).
static bool ascii_member_name(const char *text, const char **at)
{
	*at = nullptr;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
		if (*p >= 0x80)
			return false;
		if (*p == '@' && !*at)
			*at = reinterpret_cast<const char *>(p);
	}
	return true;
}

void ain_init_member_functions(struct ain *ain, char *(*to_ascii)(const char *), bool ascii_unchanged)
{
	// Converted names, first occurrence of each.
	std::unordered_map<std::string, int32_t> structs;
	std::unordered_map<std::string, int32_t> enums;
	for (int32_t i = 0; i < ain->nr_structures; i++)
		structs.emplace(ain_converted(to_ascii, ain->structures[i].name), i);
	for (int32_t i = 0; i < ain->nr_enums; i++)
		enums.emplace(ain_converted(to_ascii, ain->enums[i].name), i);

	for (struct ain_function &f : array_span(ain->functions, ain->nr_functions)) {
		f.struct_type = -1;
		f.enum_type = -1;
		// An ASCII name converts to itself where the conversion keeps
		// ASCII: most names are looked at without converting them.
		std::string name;
		size_t at;
		const char *raw = f.name ? f.name : "";
		const char *raw_at;
		if (ascii_unchanged && ascii_member_name(raw, &raw_at)) {
			if (!raw_at)
				continue;
			name = raw;
			at = static_cast<size_t>(raw_at - raw);
		} else {
			name = ain_converted(to_ascii, f.name);
			at = name.find('@');
			if (at == std::string::npos)
				continue;
		}
		std::string owner = name.substr(0, at);
		if (auto s = structs.find(owner); s != structs.end())
			f.struct_type = s->second;
		else if (auto e = enums.find(owner); e != enums.end())
			f.enum_type = e->second;
		else
			WARNING("Failed to find struct type for function \"%s\"", name.c_str());
	}
}

// ---- Type texts ----

static void ain_type_text(struct ain *ain, const struct ain_type *t, std::string &out);

static const char *ain_struct_name(struct ain *ain, int32_t struc)
{
	// Null stands for a missing model, a number out of range or a structure without a name;
	// ain_named then prints its fallback word.
	if (!ain || struc < 0 || struc >= ain->nr_structures || !ain->structures[struc].name)
		return nullptr;
	return ain->structures[struc].name;
}

static const char *ain_enum_name(struct ain *ain, int32_t no)
{
	if (!ain || no < 0 || no >= ain->nr_enums || !ain->enums[no].name)
		return nullptr;
	return ain->enums[no].name;
}

static void ain_rank_suffix(const struct ain_type *t, std::string &out)
{
	// A single dimension is left unmarked: rank 1 gives "array@int" and rank 3 gives
	// "array@int@3".
	if (t->rank > 1)
		out += "@" + std::to_string(t->rank);
}

static void ain_simple(const struct ain_type *t, std::string &out, const char *text, bool ranked)
{
	out += text;
	if (ranked)
		ain_rank_suffix(t, out);
}

// "PREFIX" NAME [R], or "PREFIX" FALLBACK [R] without a known structure.
static void ain_named(struct ain *ain, const struct ain_type *t, std::string &out,
		const char *prefix, const char *fallback, bool ranked_named, bool ranked_fallback)
{
	const char *name = ain_struct_name(ain, t->struc);
	out += prefix;
	out += name ? name : fallback;
	// The two cases have separate flags because they differ for AIN_REF_ARRAY_STRUCT: at rank 2 a
	// known structure Foo gives "ref array@Foo@2", an unknown one "ref array@struct".
	if (name ? ranked_named : ranked_fallback)
		ain_rank_suffix(t, out);
}

static void ain_container(struct ain *ain, const struct ain_type *t, std::string &out,
		const char *container)
{
	out += container;
	out += "<";
	// Only the first nested type is printed, by recursion, so an array of arrays of int reads
	// "array<array<int>>". A type without nested types, such as the one ain_strtype builds, gives
	// "array<?>".
	if (t->rank > 0 && t->array_type)
		ain_type_text(ain, &t->array_type[0], out);
	else
		out += "?";
	out += ">";
}

static void ain_type_text(struct ain *ain, const struct ain_type *t, std::string &out)
{
	if (!t) {
		out += "?";
		return;
	}
	switch (t->data) {
	case AIN_VOID: out += "void"; break;
	case AIN_INT: out += "int"; break;
	case AIN_FLOAT: out += "float"; break;
	case AIN_STRING: out += "string"; break;
	case AIN_STRUCT: ain_named(ain, t, out, "", "struct", false, false); break;
	case AIN_ARRAY_INT: ain_simple(t, out, "array@int", true); break;
	case AIN_ARRAY_FLOAT: ain_simple(t, out, "array@float", true); break;
	case AIN_ARRAY_STRING: ain_simple(t, out, "array@string", true); break;
	case AIN_ARRAY_STRUCT: ain_named(ain, t, out, "array@", "struct", true, true); break;
	case AIN_REF_INT: out += "ref int"; break;
	case AIN_REF_FLOAT: out += "ref float"; break;
	case AIN_REF_STRING: out += "ref string"; break;
	case AIN_REF_STRUCT: ain_named(ain, t, out, "ref ", "struct", false, false); break;
	case AIN_REF_ARRAY_INT: ain_simple(t, out, "ref array@int", true); break;
	case AIN_REF_ARRAY_FLOAT: ain_simple(t, out, "ref array@float", true); break;
	case AIN_REF_ARRAY_STRING: ain_simple(t, out, "ref array@string", true); break;
	case AIN_REF_ARRAY_STRUCT: ain_named(ain, t, out, "ref array@", "struct", true, false); break;
	case AIN_IMAIN_SYSTEM: out += "imain_system"; break;
	case AIN_FUNC_TYPE: out += "functype"; break;
	case AIN_ARRAY_FUNC_TYPE: ain_simple(t, out, "array@functype", true); break;
	case AIN_REF_FUNC_TYPE: out += "ref functype"; break;
	case AIN_REF_ARRAY_FUNC_TYPE: ain_simple(t, out, "ref array@functype", true); break;
	case AIN_BOOL: out += "bool"; break;
	case AIN_ARRAY_BOOL: ain_simple(t, out, "array@bool", true); break;
	case AIN_REF_BOOL: out += "ref bool"; break;
	case AIN_REF_ARRAY_BOOL: ain_simple(t, out, "ref array@bool", true); break;
	case AIN_LONG_INT: out += "lint"; break;
	case AIN_ARRAY_LONG_INT: ain_simple(t, out, "array@lint", true); break;
	case AIN_REF_LONG_INT: out += "ref lint"; break;
	case AIN_REF_ARRAY_LONG_INT: ain_simple(t, out, "ref array@lint", true); break;
	case AIN_DELEGATE: out += "delegate"; break;
	case AIN_ARRAY_DELEGATE: ain_simple(t, out, "array@delegate", true); break;
	case AIN_REF_ARRAY_DELEGATE: ain_simple(t, out, "ref array@delegate", true); break;
	case AIN_UNKNOWN_TYPE_67: out += "type_67"; break;
	case AIN_UNKNOWN_TYPE_74: out += "type_74"; break;
	case AIN_UNKNOWN_TYPE_75: out += "type_75"; break;
	case AIN_UNKNOWN_TYPE_87: out += "type_87"; break;
	case AIN_UNKNOWN_TYPE_95: out += "type_95"; break;
	case AIN_UNKNOWN_TYPE_100: out += "type_100"; break;
	case AIN_ARRAY: ain_container(ain, t, out, "array"); break;
	case AIN_REF_ARRAY: ain_container(ain, t, out, "ref array"); break;
	case AIN_ITERATOR: ain_container(ain, t, out, "iter"); break;
	case AIN_ENUM1: {
		// The enum number sits in the nested type.
		const char *name = (t->rank > 0 && t->array_type)
			? ain_enum_name(ain, t->array_type[0].struc) : nullptr;
		if (name) {
			out += name;
			out += "#86";
		} else {
			out += "enum";
		}
		break;
	}
	case AIN_IFACE: ain_named(ain, t, out, "", "interface", false, false); break;
	// These two keep the enum number in the type itself, and the suffix is the type's own data
	// number.
	case AIN_ENUM2:
	case AIN_ENUM3:
		if (const char *name = ain_enum_name(ain, t->struc)) {
			out += name;
			out += "#" + std::to_string(static_cast<int>(t->data));
		} else {
			out += "enum";
		}
		break;
	case AIN_REF_ENUM:
		if (const char *name = ain_enum_name(ain, t->struc)) {
			out += "ref ";
			out += name;
		} else {
			out += "enum";
		}
		break;
	default:
		// An unknown type still yields a text with its number, so printing a model goes on after
		// the warning.
		WARNING("Unknown type: %d", static_cast<int>(t->data));
		out += "unknown_type_" + std::to_string(static_cast<int>(t->data));
		break;
	}
}

// Longest type text, not counting the NUL.
static constexpr size_t AIN_TYPE_TEXT_MAX = 1023;

// The caller owns the result and releases it with free. Longer texts are cut to the limit, which
// keeps them within the buffer of ain_strtype.
char *ain_strtype_d(struct ain *ain, const struct ain_type *type)
{
	std::string out;
	ain_type_text(ain, type, out);
	if (out.size() > AIN_TYPE_TEXT_MAX)
		out.resize(AIN_TYPE_TEXT_MAX);
	return xstrdup(out.c_str());
}

const char *ain_strtype(struct ain *ain, enum ain_data_type data, int struc)
{
	// One buffer serves all calls: the next call overwrites the text, so two results cannot be
	// used in the same print.
	static char buf[AIN_TYPE_TEXT_MAX + 1];
	// The rank is fixed at 0, so array types come out without a dimension suffix.
	struct ain_type t = { data, struc, 0, nullptr };
	char *text = ain_strtype_d(ain, &t);
	snprintf(buf, sizeof buf, "%s", text);
	free(text);
	return buf;
}

const char *ain_variable_to_string(struct ain *ain, const struct ain_variable *v)
{
	static char buf[2048];
	char *type = ain_strtype_d(ain, &v->type);
	const char *name = v->name ? v->name : "";
	// snprintf returns the length the full text would need, which can exceed the buffer. In that
	// case the text is already cut and there is no room for a value, so the test below returns it
	// as it is.
	int len = snprintf(buf, sizeof buf, "%s %s", type, name);
	free(type);
	if (!v->has_initval || len < 0 || static_cast<size_t>(len) >= sizeof buf)
		return buf;

	// The value is written over the terminating NUL, in the space that is left.
	char *rest = buf + len;
	size_t room = sizeof buf - static_cast<size_t>(len);
	// The type selects which view of the shared value is read: an int holding 5 gives "int x = 5",
	// a float holding 1.5 gives "float x = 1.500000". Types that store no value add nothing, even
	// with the flag set.
	if (v->type.data == AIN_FLOAT)
		snprintf(rest, room, " = %f", static_cast<double>(v->initval.f));
	else if (v->type.data == AIN_STRING)
		snprintf(rest, room, " = \"%s\"", v->initval.s ? v->initval.s : "");
	else if (ain_data_type_stores_initval(v->type.data))
		snprintf(rest, room, " = %d", v->initval.i);
	return buf;
}
