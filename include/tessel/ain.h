// The AIN script file: its wrappings and its in-memory model.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Container: the two wrappings around the plain section stream ----

enum ain_error {
	AIN_SUCCESS,
	AIN_FILE_ERROR,
	AIN_UNRECOGNIZED_FORMAT,
	AIN_INVALID,
	AIN_MAX_ERROR,
};

// Reads a file and unwraps it ("AI2" compressed or enciphered). The buffer
// is allocated at least 4 bytes larger than the plain data; the caller owns
// it. Null with *error set on failure.
uint8_t *ain_read(const char *path, long *len, int *error);
// The same on bytes already in memory (the data is not modified); the
// result is a new buffer.
uint8_t *ain_unwrap(const uint8_t *data, size_t size, long *len, int *error);
// True when the buffer (at least 8 bytes) starts with enciphered "VERS".
bool ain_is_encrypted(const uint8_t *buf);
// Applies the keystream in place from keystream byte 0; its own inverse.
void ain_decrypt(uint8_t *buf, size_t len);
const char *ain_strerror(int error);

// ---- The model ----

struct hash_table;
struct string;

using ain_addr_t = uint32_t;

// Fixed to int32_t: codes read from a file may lie outside the named ones.
enum ain_data_type : int32_t {
	AIN_VOID = 0,
	AIN_INT = 10,
	AIN_FLOAT = 11,
	AIN_STRING = 12,
	AIN_STRUCT = 13,
	AIN_ARRAY_INT = 14,
	AIN_ARRAY_FLOAT = 15,
	AIN_ARRAY_STRING = 16,
	AIN_ARRAY_STRUCT = 17,
	AIN_REF_INT = 18,
	AIN_REF_FLOAT = 19,
	AIN_REF_STRING = 20,
	AIN_REF_STRUCT = 21,
	AIN_REF_ARRAY_INT = 22,
	AIN_REF_ARRAY_FLOAT = 23,
	AIN_REF_ARRAY_STRING = 24,
	AIN_REF_ARRAY_STRUCT = 25,
	AIN_IMAIN_SYSTEM = 26,
	AIN_FUNC_TYPE = 27,
	AIN_ARRAY_FUNC_TYPE = 30,
	AIN_REF_FUNC_TYPE = 31,
	AIN_REF_ARRAY_FUNC_TYPE = 32,
	AIN_BOOL = 47,
	AIN_ARRAY_BOOL = 50,
	AIN_REF_BOOL = 51,
	AIN_REF_ARRAY_BOOL = 52,
	AIN_LONG_INT = 55,
	AIN_ARRAY_LONG_INT = 58,
	AIN_REF_LONG_INT = 59,
	AIN_REF_ARRAY_LONG_INT = 60,
	AIN_DELEGATE = 63,
	AIN_ARRAY_DELEGATE = 66,
	AIN_UNKNOWN_TYPE_67 = 67,
	AIN_REF_ARRAY_DELEGATE = 69,
	AIN_UNKNOWN_TYPE_74 = 74,
	AIN_UNKNOWN_TYPE_75 = 75,
	AIN_ARRAY = 79,
	AIN_REF_ARRAY = 80,
	AIN_ITERATOR = 82,
	AIN_ENUM1 = 86,
	AIN_UNKNOWN_TYPE_87 = 87,
	AIN_IFACE = 89,
	AIN_ENUM2 = 91,
	AIN_ENUM3 = 92,
	AIN_REF_ENUM = 93,
	AIN_UNKNOWN_TYPE_95 = 95,
	AIN_UNKNOWN_TYPE_100 = 100,
};

struct ain_type {
	enum ain_data_type data;
	int32_t struc;
	int32_t rank;
	struct ain_type *array_type;
};

enum ain_variable_type {
	AIN_VAR_LOCAL = 0,
	AIN_VAR_MEMBER = 1,
	AIN_VAR_GLOBAL = 2,
};

union ain_initval_value {
	char *s;
	int32_t i;
	float f;
};

struct ain_variable {
	char *name;
	char *name2;
	struct ain_type type;
	int32_t has_initval;
	union ain_initval_value initval;
	int32_t group_index;
	enum ain_variable_type var_type;
};

struct ain_function {
	ain_addr_t address;
	char *name;
	bool is_label;
	struct ain_type return_type;
	int32_t nr_args;
	int32_t nr_vars;
	int32_t is_lambda;
	int32_t crc;
	int32_t struct_type;
	int32_t enum_type;
	struct ain_variable *vars;
};

struct ain_initval {
	int32_t global_index;
	int32_t data_type;
	union ain_initval_value value;
};

struct ain_interface {
	int32_t struct_type;
	int32_t uk;
};

struct ain_struct {
	char *name;
	int32_t nr_interfaces;
	struct ain_interface *interfaces;
	int32_t constructor;
	int32_t destructor;
	int32_t nr_members;
	struct ain_variable *members;
};

struct ain_hll_argument {
	char *name;
	struct ain_type type;
};

struct ain_hll_function {
	char *name;
	struct ain_type return_type;
	int32_t nr_arguments;
	struct ain_hll_argument *arguments;
};

struct ain_library {
	char *name;
	int32_t nr_functions;
	struct ain_hll_function *functions;
};

enum ain_switch_type : int32_t {
	AIN_SWITCH_INT = 2,
	AIN_SWITCH_STRING = 4,
};

struct ain_switch;

struct ain_switch_case {
	int32_t value;
	int32_t address;
	struct ain_switch *parent;
};

struct ain_switch {
	enum ain_switch_type case_type;
	int32_t default_address;
	int32_t nr_cases;
	struct ain_switch_case *cases;
};

// Entries of both FNCT (function types) and DELG (delegates).
struct ain_function_type {
	char *name;
	struct ain_type return_type;
	int32_t nr_arguments;
	int32_t nr_variables;
	struct ain_variable *variables;
};

struct ain_enum {
	char *name;
	int nr_symbols;
	// Not owned: they point at texts of the model's string constants.
	char **symbols;
};

struct ain_section {
	uint32_t addr;
	uint32_t size;
	bool present;
};

// Value of _func_ht: the numbers of every function of one name, in the
// order they were added.
struct func_list {
	int32_t nr_slots;
	int32_t slots[];
};

struct ain {
	int32_t version;
	int32_t keycode;
	uint8_t *code;
	size_t code_size;
	int32_t nr_functions;
	struct ain_function *functions;
	int32_t nr_globals;
	struct ain_variable *globals;
	int32_t nr_initvals;
	struct ain_initval *global_initvals;
	int32_t nr_structures;
	struct ain_struct *structures;
	int32_t nr_messages;
	int32_t msg1_uk;
	struct string **messages;
	int32_t main;
	int32_t alloc;
	int32_t msgf;
	int32_t nr_libraries;
	struct ain_library *libraries;
	int32_t nr_switches;
	struct ain_switch *switches;
	int32_t game_version;
	int32_t nr_strings;
	struct string **strings;
	int32_t nr_filenames;
	char **filenames;
	int32_t ojmp;
	int32_t nr_function_types;
	int32_t fnct_size;
	struct ain_function_type *function_types;
	int32_t nr_delegates;
	int32_t delg_size;
	struct ain_function_type *delegates;
	int32_t nr_global_groups;
	char **global_group_names;
	int32_t nr_enums;
	struct ain_enum *enums;
	struct ain_section VERS;
	struct ain_section KEYC;
	struct ain_section CODE;
	struct ain_section FUNC;
	struct ain_section GLOB;
	struct ain_section GSET;
	struct ain_section STRT;
	struct ain_section MSG0;
	struct ain_section MSG1;
	struct ain_section MAIN;
	struct ain_section MSGF;
	struct ain_section HLL0;
	struct ain_section SWI0;
	struct ain_section GVER;
	struct ain_section STR0;
	struct ain_section FNAM;
	struct ain_section OJMP;
	struct ain_section FNCT;
	struct ain_section DELG;
	struct ain_section OBJG;
	struct ain_section ENUM;
	struct hash_table *_func_ht;
	struct hash_table *_struct_ht;
	struct hash_table *_string_ht;
	// Blocks holding the texts and string objects read from the file
	// (tessel/pool.h), released by ain_free; null for a model built from
	// nothing. Texts added later are ordinary allocations, or texts of this
	// pool (an editing step that adds many may create it for them).
	struct text_pool *_pool;
};

// Container codes: only these carry nested types.
bool ain_is_array_data_type(int32_t data);
// False for the reference and delegate codes whose variables store no
// initial value in the file (18 to 25, 31, 32, 51, 52, 59, 60, 63, 69, 80).
bool ain_data_type_stores_initval(int32_t data);
// True for the codes that have a type text of their own; ain_strtype_d
// warns about any other code at every use.
bool ain_data_type_is_named(int32_t data);
// True when the type's text depends on its nested types (a container code
// that has them).
bool ain_type_has_nested_types(const struct ain_type *type);

// ---- Creation, release, lookups and edits ----

struct ain *ain_new(int version);
void ain_free(struct ain *ain);
void ain_free_functions(struct ain *ain);
void ain_free_globals(struct ain *ain);
void ain_free_initvals(struct ain *ain);
void ain_free_structures(struct ain *ain);
void ain_free_messages(struct ain *ain);
void ain_free_libraries(struct ain *ain);
void ain_free_switches(struct ain *ain);
void ain_free_strings(struct ain *ain);
void ain_free_filenames(struct ain *ain);
void ain_free_function_types(struct ain *ain);
void ain_free_delegates(struct ain *ain);
void ain_free_global_groups(struct ain *ain);
void ain_free_enums(struct ain *ain);
// Releases one text of the model (a name, an initial value, a file or group
// name) that is being replaced or dropped: texts read from the file belong
// to the model's pool (its `_pool` tells) and are left to it, others are
// freed. Null is allowed.
void ain_free_text(struct ain *ain, char *text);
// Frees a type's nested types (not the record itself).
void ain_free_type(struct ain_type *type);
// Frees a variable's texts (as ain_free_text) and nested types.
void ain_free_variable(struct ain *ain, struct ain_variable *v);

// `name` may end in "#N"; the "#" is overwritten with a NUL.
struct ain_function *ain_get_function(struct ain *ain, char *name);
int ain_get_function_no(struct ain *ain, char *name);
int ain_get_function_index(struct ain *ain, struct ain_function *f);
struct ain_struct *ain_get_struct(struct ain *ain, const char *name);
int ain_get_struct_no(struct ain *ain, const char *name);
struct ain_variable *ain_get_global(struct ain *ain, const char *name);
int ain_get_global_no(struct ain *ain, const char *name);
int ain_get_functype(struct ain *ain, const char *name);

// (Re)build the name indexes from the current arrays, replacing any index
// already there. _func_ht maps a name to a struct func_list *; _struct_ht
// and _string_ht map a name to (number + 1) cast to a pointer, so that
// entries stay valid when the arrays grow: use the lookups, not ht_get.
// Two structures of one name are fatal; a text met twice in the string
// table keeps its first number (with a warning).
void ain_index_functions(struct ain *ain);
void ain_index_structures(struct ain *ain);
void ain_index_strings(struct ain *ain);

int ain_add_function(struct ain *ain, struct ain_function *f);
int ain_add_struct(struct ain *ain, const char *name);
struct ain_variable *ain_add_global(struct ain *ain, const char *name);
int ain_add_initval(struct ain *ain, struct ain_initval *init);
int ain_add_functype(struct ain *ain, struct ain_function_type *t);
int ain_add_string(struct ain *ain, const char *text);
int ain_add_message(struct ain *ain, const char *text);
int ain_add_file(struct ain *ain, const char *name);

// Sets struct_type / enum_type of every function from its "Name@member"
// form; `to_ascii` converts a model text into a new text in a common
// encoding (caller frees). With `ascii_unchanged`, `to_ascii` gives every
// ASCII text back as it is, and ASCII names are not passed to it.
void ain_init_member_functions(struct ain *ain, char *(*to_ascii)(const char *), bool ascii_unchanged = false);

// Type texts for listings and messages.
char *ain_strtype_d(struct ain *ain, const struct ain_type *type);
const char *ain_strtype(struct ain *ain, enum ain_data_type data, int struc);
const char *ain_variable_to_string(struct ain *ain, const struct ain_variable *v);

// ---- Reading ----

// Reads, unwraps and walks a file into a new model; null with *error set
// on failure.
struct ain *ain_open(const char *path, int *error);
// The same on plain section data already in memory (the data is copied).
struct ain *ain_open_plain(const uint8_t *data, size_t size, int *error);

// How the walk reads its largest sections: CODE, FUNC and MSG1. A section of
// at least `min_records` records (code counts one per 256 bytes) is built
// on up to `threads` worker threads, in runs of about `run_bytes` bytes of
// plain data, while the walk goes on with the later sections; a smaller
// one, or any with `threads` 0, is read by the walking thread alone. Both
// give the same model and the same messages.
struct ain_read_options {
	int threads;
	int32_t min_records;
	size_t run_bytes;
};
// What ain_open and ain_open_plain use: worker threads for large sections.
const struct ain_read_options *ain_read_defaults(void);
// ain_open and ain_open_plain with the options given.
struct ain *ain_open_with(const char *path, const struct ain_read_options *options, int *error);
struct ain *ain_open_plain_with(const uint8_t *data, size_t size, const struct ain_read_options *options, int *error);
