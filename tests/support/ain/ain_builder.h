// Test-side writer of plain AIN section streams, field by field for a chosen version.
//
// The builder writes the on-disk layouts directly and never calls the AIN
// reader, so that tests of the reader compare it against an independent
// description of the format. Every field is written as given: a record that
// is bad on purpose (has_initval 2, a container of rank 0, a count that
// disagrees with the records) comes out exactly as asked for.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tessel/instructions.h"

// A variable type: data, struc, rank, then for the container codes (79, 80,
// 82, 86, 87) the nested types. `nested` is written only for those codes.
struct aib_type {
	int32_t data = 0;
	int32_t struc = -1;
	int32_t rank = 0;
	std::vector<aib_type> nested;
};

aib_type aib_simple(int32_t data, int32_t struc = -1, int32_t rank = 0);
// A container type whose rank is the number of nested types.
aib_type aib_container(int32_t data, std::vector<aib_type> nested);
bool aib_is_container(int32_t data);
// Types whose initial value is never stored (references, delegates...).
bool aib_stores_no_value(int32_t data);

struct aib_variable {
	std::string name;
	std::string name2;
	aib_type type;
	// Written from version 8; the value follows when it is not 0.
	int32_t has_initval = 0;
	std::string initval_s;  // AIN_STRING
	int32_t initval_i = 0;  // everything else (float bits for AIN_FLOAT)
	// Globals only, from version 5.
	int32_t group_index = 0;
};

aib_variable aib_var(const std::string &name, aib_type type);
aib_variable aib_var_int(const std::string &name, aib_type type, int32_t value);
aib_variable aib_var_float(const std::string &name, float value);
aib_variable aib_var_string(const std::string &name, const std::string &value);

struct aib_function {
	int32_t address = 0;
	std::string name;
	int32_t is_label = 0;  // versions 1 to 6
	aib_type return_type;
	int32_t nr_args = 0;
	int32_t nr_vars = -1;  // -1: the number of `vars`
	int32_t is_lambda = 0; // version 11 and later
	int32_t crc = 0;
	std::vector<aib_variable> vars;
};

struct aib_initval {
	int32_t global_index = 0;
	int32_t data_type = 10;
	std::string s; // when data_type is AIN_STRING
	int32_t i = 0;
};

struct aib_struct {
	std::string name;
	std::vector<std::pair<int32_t, int32_t>> interfaces; // (struct_type, uk), version 11+
	int32_t constructor = -1;
	int32_t destructor = -1;
	std::vector<aib_variable> members;
};

struct aib_hll_argument {
	std::string name;
	aib_type type;
};

struct aib_hll_function {
	std::string name;
	aib_type return_type;
	int32_t nr_arguments = -1; // -1: the number of `arguments`
	std::vector<aib_hll_argument> arguments;
};

struct aib_library {
	std::string name;
	std::vector<aib_hll_function> functions;
};

struct aib_switch {
	int32_t case_type = 2;
	int32_t default_address = -1;
	std::vector<std::pair<int32_t, int32_t>> cases; // (value, address)
};

struct aib_function_type {
	std::string name;
	aib_type return_type;
	int32_t nr_arguments = 0;
	std::vector<aib_variable> variables;
};

// Byte code: each instruction a 16-bit opcode followed by its int32
// arguments. The caller gives the arguments; nothing here consults the
// instruction table, so a version 11 CALLHLL is given its three arguments.
struct aib_code {
	std::vector<uint8_t> bytes;

	size_t size() const { return bytes.size(); }
	// Appends one instruction and returns its offset.
	size_t op(int opcode, std::initializer_list<int32_t> args = {});
	// Rewrites argument n of the instruction at `at`.
	void patch_arg(size_t at, int n, int32_t value);
	// FUNC n, and the address a function record should hold (just after it).
	int32_t begin_function(int32_t number);
};

struct ain_builder {
	int version;
	std::vector<uint8_t> out;
	// Every tag written, with its offset, in the order written.
	std::vector<std::pair<std::string, size_t>> sections;

	explicit ain_builder(int version) : version(version) {}

	// Primitives.
	void i32(int32_t v);
	void bytes(const void *data, size_t n);
	void cstr(const std::string &text); // the bytes and a NUL
	void tag(const char *name);         // four bytes, recorded in `sections`
	size_t size() const { return out.size(); }

	// Records, with the fields of this builder's version.
	void type(const aib_type &t);
	void return_type(const aib_type &t);
	void hll_type(const aib_type &t);
	void variable(const aib_variable &v);
	void function(const aib_function &f);
	void global(const aib_variable &g);
	void initval(const aib_initval &iv);
	void structure(const aib_struct &s);
	void hll_function(const aib_hll_function &f);
	void library(const aib_library &l);
	void switch_record(const aib_switch &s);
	void function_type(const aib_function_type &t);
	void msg1_message(const std::string &text);

	// Whole sections: tag and content.
	void vers() { vers(version); }
	void vers(int32_t v);
	void keyc(int32_t keycode);
	void code(const aib_code &c);
	void code(const std::vector<uint8_t> &bytes);
	void func(const std::vector<aib_function> &functions);
	void glob(const std::vector<aib_variable> &globals);
	void gset(const std::vector<aib_initval> &initvals);
	void strt(const std::vector<aib_struct> &structures);
	void msg0(const std::vector<std::string> &messages);
	void msg1(const std::vector<std::string> &messages, int32_t uk = 0);
	void main(int32_t function);
	void msgf(int32_t function);
	void hll0(const std::vector<aib_library> &libraries);
	void swi0(const std::vector<aib_switch> &switches);
	void gver(int32_t game_version);
	void str0(const std::vector<std::string> &strings);
	void fnam(const std::vector<std::string> &names);
	void ojmp(int32_t value);
	// The stored size value is the number of bytes after it unless given.
	void fnct(const std::vector<aib_function_type> &types, int32_t size = -1);
	void delg(const std::vector<aib_function_type> &delegates, int32_t size = -1);
	void objg(const std::vector<std::string> &names);
	void enum_names(const std::vector<std::string> &names);
};

// A whole file as lists, written in the canonical section order (VERS KEYC
// CODE FUNC GLOB GSET STRT MSG0 MSG1 MAIN MSGF HLL0 SWI0 GVER STR0 FNAM OJMP
// FNCT DELG OBJG ENUM). `sections` names the tags to write; by default the
// set a new file of the version carries.
struct aib_program {
	int version;
	std::vector<std::string> sections;
	int32_t keycode = 0;
	aib_code code;
	std::vector<aib_function> functions;
	std::vector<aib_variable> globals;
	std::vector<aib_initval> initvals;
	std::vector<aib_struct> structures;
	std::vector<std::string> messages; // MSG0 or MSG1, whichever is written
	int32_t msg1_uk = 0;
	int32_t main = -1;
	int32_t msgf = -1;
	std::vector<aib_library> libraries;
	std::vector<aib_switch> switches;
	int32_t game_version = 100;
	std::vector<std::string> strings;
	std::vector<std::string> filenames;
	int32_t ojmp = -1;
	std::vector<aib_function_type> function_types;
	std::vector<aib_function_type> delegates;
	std::vector<std::string> global_groups;
	std::vector<std::string> enums;

	explicit aib_program(int version);
	bool has(const char *tag) const;
	void add_section(const char *tag);
	void remove_section(const char *tag);
};

// A function record of the given name, return type, argument count and
// variables (its address is set when its code is emitted).
aib_function aib_make_function(const std::string &name, aib_type ret, int32_t nr_args, std::vector<aib_variable> vars);
// Function 0 of every file: the placeholder "NULL".
aib_function aib_null_function();

// Emits function n's frame (FUNC n, the body, ENDFUNC n) and sets its
// address.
template <class Body> void aib_emit_function(aib_program &p, int32_t n, Body body)
{
	p.functions.at(n).address = p.code.begin_function(n);
	body(p.code);
	p.code.op(ENDFUNC, {n});
}

// The tags a new file of this version carries, in canonical order.
std::vector<std::string> aib_default_sections(int version);
// Writes the program's sections in canonical order.
ain_builder aib_program_write(const aib_program &p);

// Text in CP932 from UTF-8 (through iconv); aborts on text CP932 cannot hold.
std::string aib_cp932(const char *utf8);

// The two wrappings of a plain section stream.
std::vector<uint8_t> aib_compress(const std::vector<uint8_t> &plain);
std::vector<uint8_t> aib_encrypt(const std::vector<uint8_t> &plain);
