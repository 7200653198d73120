// Test-side writer of plain AIN section streams and of their two wrappings.
#include "ain_builder.h"

#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <zlib.h>

#include "tessel/ain.h"
#include "tessel/format_constants.h"

// Turns lists of plain records into the bytes of an AIN section stream, and wraps a finished
// stream by compressing or enciphering it. A program object gathers the records; writing it walks
// the canonical tags and has a builder append each section the program names. A section goes out
// as its tag, then its records, which go down through variables and types to a few primitives that
// append to the one buffer `out`. The builder's version decides which fields a record gets.
// Function addresses are copied from the records, so the code has to be emitted before the program
// is written.
aib_type aib_simple(int32_t data, int32_t struc, int32_t rank)
{
	aib_type t;
	t.data = data;
	t.struc = struc;
	t.rank = rank;
	return t;
}

aib_type aib_container(int32_t data, std::vector<aib_type> nested)
{
	aib_type t;
	t.data = data;
	// Taken before the move below, which leaves `nested` empty. Two nested types give rank 2;
	// struc keeps its default of -1.
	t.rank = static_cast<int32_t>(nested.size());
	t.nested = std::move(nested);
	return t;
}

// Decides whether type() goes down into `nested`. A code not listed here has its rank written but
// no types after it.
bool aib_is_container(int32_t data)
{
	return data == 79 || data == 80 || data == 82 || data == 86 || data == 87;
}

// Code 80 is in this list and among the containers: its nested types are written, but no value
// follows its has_initval.
bool aib_stores_no_value(int32_t data)
{
	switch (data) {
	case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 25:
	case 31: case 32: case 51: case 52: case 59: case 60: case 63: case 69: case 80:
		return true;
	default:
		return false;
	}
}

// Leaves has_initval at 0, so from version 8 the variable ends with a zero flag and no value.
aib_variable aib_var(const std::string &name, aib_type type)
{
	aib_variable v;
	v.name = name;
	v.type = std::move(type);
	return v;
}

aib_variable aib_var_int(const std::string &name, aib_type type, int32_t value)
{
	aib_variable v = aib_var(name, std::move(type));
	v.has_initval = 1;
	v.initval_i = value;
	return v;
}

aib_variable aib_var_float(const std::string &name, float value)
{
	aib_variable v = aib_var(name, aib_simple(11));
	v.has_initval = 1;
	// Copies the bits instead of converting the number: 1.0f becomes 0x3F800000, which variable()
	// writes like any other int32.
	memcpy(&v.initval_i, &value, 4);
	return v;
}

aib_variable aib_var_string(const std::string &name, const std::string &value)
{
	aib_variable v = aib_var(name, aib_simple(12));
	v.has_initval = 1;
	v.initval_s = value;
	return v;
}

// Low byte first, whatever the host's byte order: 0x12345678 goes out as 78 56 34 12. The shifts
// are done on the unsigned value, so -1 gives four FF bytes.
static void put32(std::vector<uint8_t> &out, int32_t value)
{
	uint32_t v = static_cast<uint32_t>(value);
	for (int i = 0; i < 4; i++)
		out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Only the low 16 bits of the opcode are kept. An instruction with two arguments takes 2 + 4 * 2 =
// 10 bytes; the offset returned is that of its opcode, as patch_arg expects.
size_t aib_code::op(int opcode, std::initializer_list<int32_t> args)
{
	size_t at = bytes.size();
	bytes.push_back(static_cast<uint8_t>(opcode));
	bytes.push_back(static_cast<uint8_t>(opcode >> 8));
	for (int32_t a : args)
		put32(bytes, a);
	return at;
}

// Argument n starts 2 + 4 * n bytes after the opcode: with `at` 10 and n 1, bytes 16 to 19 change.
// The bounds check covers the whole code, not the one instruction, so n must be an argument the
// instruction has.
void aib_code::patch_arg(size_t at, int n, int32_t value)
{
	uint32_t v = static_cast<uint32_t>(value);
	for (int i = 0; i < 4; i++)
		bytes.at(at + 2 + 4 * n + i) = static_cast<uint8_t>(v >> (8 * i));
}

int32_t aib_code::begin_function(int32_t number)
{
	op(97, {number}); // FUNC
	// FUNC and its number take six bytes, so a function begun in empty code gets address 6.
	return static_cast<int32_t>(bytes.size());
}

void ain_builder::i32(int32_t v)
{
	put32(out, v);
}

void ain_builder::bytes(const void *data, size_t n)
{
	const uint8_t *p = static_cast<const uint8_t *>(data);
	out.insert(out.end(), p, p + n);
}

void ain_builder::cstr(const std::string &text)
{
	bytes(text.data(), text.size());
	out.push_back(0);
}

void ain_builder::tag(const char *name)
{
	// Recorded before the bytes are appended, so the offset is that of the tag itself. The name
	// must have at least four characters.
	sections.emplace_back(std::string(name, 4), out.size());
	bytes(name, 4);
}

// Calls itself for nested types, whose number is not compared with the rank. Container 79 around a
// plain type 10 comes out as 79, -1, 1, 10, -1, 0.
void ain_builder::type(const aib_type &t)
{
	i32(t.data);
	i32(t.struc);
	i32(t.rank);
	if (aib_is_container(t.data)) {
		for (const aib_type &n : t.nested)
			type(n);
	}
}

// Version 11 made return types full variable types; before, data and struc.
void ain_builder::return_type(const aib_type &t)
{
	if (version >= 11) {
		type(t);
	} else {
		i32(t.data);
		i32(t.struc);
	}
}

// Version 14 made library types full variable types; before, the code alone.
void ain_builder::hll_type(const aib_type &t)
{
	if (version >= 14)
		type(t);
	else
		i32(t.data);
}

// The type code picks the form of the value, not the field the caller filled: code 12 takes
// initval_s, and a type that stores no value ends at the flag. An int variable "a" with a value
// takes 2 + 12 + 4 + 4 = 22 bytes in version 8.
void ain_builder::variable(const aib_variable &v)
{
	cstr(v.name);
	if (version >= 12)
		cstr(v.name2);
	type(v.type);
	if (version >= 8) {
		i32(v.has_initval);
		if (v.has_initval) {
			if (v.type.data == 12)
				cstr(v.initval_s);
			else if (!aib_stores_no_value(v.type.data))
				i32(v.initval_i);
		}
	}
}

// Version 0 has neither is_label nor crc, versions 7 to 10 have crc alone, and from version 11
// is_lambda comes just before crc.
void ain_builder::function(const aib_function &f)
{
	i32(f.address);
	cstr(f.name);
	if (version >= 1 && version <= 6)
		i32(f.is_label);
	return_type(f.return_type);
	i32(f.nr_args);
	i32(f.nr_vars >= 0 ? f.nr_vars : static_cast<int32_t>(f.vars.size()));
	if (version >= 11)
		i32(f.is_lambda);
	if (version >= 1)
		i32(f.crc);
	for (const aib_variable &v : f.vars)
		variable(v);
}

// The variable's own has_initval and value are not written here; starting values of globals go out
// as separate records through gset().
void ain_builder::global(const aib_variable &g)
{
	cstr(g.name);
	if (version >= 12)
		cstr(g.name2);
	type(g.type);
	if (version >= 5)
		i32(g.group_index);
}

// data_type alone chooses between text and number; it is not compared with the type of the global
// at global_index.
void ain_builder::initval(const aib_initval &iv)
{
	i32(iv.global_index);
	i32(iv.data_type);
	if (iv.data_type == 12)
		cstr(iv.s);
	else
		i32(iv.i);
}

// Before version 11 any interfaces given are left out. Members are full variable records, so from
// version 8 each carries an initial value flag.
void ain_builder::structure(const aib_struct &s)
{
	cstr(s.name);
	if (version >= 11) {
		i32(static_cast<int32_t>(s.interfaces.size()));
		for (const auto &[struct_type, uk] : s.interfaces) {
			i32(struct_type);
			i32(uk);
		}
	}
	i32(s.constructor);
	i32(s.destructor);
	i32(static_cast<int32_t>(s.members.size()));
	for (const aib_variable &m : s.members)
		variable(m);
}

void ain_builder::hll_function(const aib_hll_function &f)
{
	cstr(f.name);
	hll_type(f.return_type);
	i32(f.nr_arguments >= 0 ? f.nr_arguments : static_cast<int32_t>(f.arguments.size()));
	for (const aib_hll_argument &a : f.arguments) {
		cstr(a.name);
		hll_type(a.type);
	}
}

void ain_builder::library(const aib_library &l)
{
	cstr(l.name);
	i32(static_cast<int32_t>(l.functions.size()));
	for (const aib_hll_function &f : l.functions)
		hll_function(f);
}

void ain_builder::switch_record(const aib_switch &s)
{
	i32(s.case_type);
	i32(s.default_address);
	i32(static_cast<int32_t>(s.cases.size()));
	for (const auto &[value, address] : s.cases) {
		i32(value);
		i32(address);
	}
}

// Unlike in a library function, no value of nr_arguments stands for the size of the list: it is
// written as given, beside the real count of variables.
void ain_builder::function_type(const aib_function_type &t)
{
	cstr(t.name);
	return_type(t.return_type);
	i32(t.nr_arguments);
	i32(static_cast<int32_t>(t.variables.size()));
	for (const aib_variable &v : t.variables)
		variable(v);
}

// Byte i of a message is stored as (plain byte + i + K) modulo 256.
void ain_builder::msg1_message(const std::string &text)
{
	// The length goes out unencoded and no NUL ends the text. Each char is made unsigned before
	// the sum, and the outer cast does the modulo: 0x41 at index 2 is stored as the low byte of
	// 0x43 + K.
	i32(static_cast<int32_t>(text.size()));
	for (size_t i = 0; i < text.size(); i++)
		out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(text[i]) + i + AIN_MSG1_KEY));
}

// Writes v without changing the builder's `version`, so a stream can state one version and have
// the fields of another.
void ain_builder::vers(int32_t v)
{
	tag("VERS");
	i32(v);
}

void ain_builder::keyc(int32_t keycode)
{
	tag("KEYC");
	i32(keycode);
}

void ain_builder::code(const aib_code &c)
{
	code(c.bytes);
}

void ain_builder::code(const std::vector<uint8_t> &code_bytes)
{
	tag("CODE");
	i32(static_cast<int32_t>(code_bytes.size()));
	bytes(code_bytes.data(), code_bytes.size());
}

// The count is the size of the list, so an empty list still writes eight bytes: the tag and a
// zero.
template <class T, class F> static void write_list(ain_builder &b, const char *name, const std::vector<T> &items, F each)
{
	b.tag(name);
	b.i32(static_cast<int32_t>(items.size()));
	for (const T &item : items)
		each(item);
}

void ain_builder::func(const std::vector<aib_function> &functions)
{
	write_list(*this, "FUNC", functions, [this](const aib_function &f) { function(f); });
}

void ain_builder::glob(const std::vector<aib_variable> &globals)
{
	write_list(*this, "GLOB", globals, [this](const aib_variable &g) { global(g); });
}

void ain_builder::gset(const std::vector<aib_initval> &initvals)
{
	write_list(*this, "GSET", initvals, [this](const aib_initval &iv) { initval(iv); });
}

void ain_builder::strt(const std::vector<aib_struct> &structures)
{
	write_list(*this, "STRT", structures, [this](const aib_struct &s) { structure(s); });
}

void ain_builder::msg0(const std::vector<std::string> &messages)
{
	write_list(*this, "MSG0", messages, [this](const std::string &m) { cstr(m); });
}

void ain_builder::msg1(const std::vector<std::string> &messages, int32_t uk)
{
	// Written by hand because `uk` sits between the count and the messages, where write_list has
	// no place for it.
	tag("MSG1");
	i32(static_cast<int32_t>(messages.size()));
	i32(uk);
	for (const std::string &m : messages)
		msg1_message(m);
}

void ain_builder::main(int32_t function)
{
	tag("MAIN");
	i32(function);
}

void ain_builder::msgf(int32_t function)
{
	tag("MSGF");
	i32(function);
}

void ain_builder::hll0(const std::vector<aib_library> &libraries)
{
	write_list(*this, "HLL0", libraries, [this](const aib_library &l) { library(l); });
}

void ain_builder::swi0(const std::vector<aib_switch> &switches)
{
	write_list(*this, "SWI0", switches, [this](const aib_switch &s) { switch_record(s); });
}

void ain_builder::gver(int32_t game_version)
{
	tag("GVER");
	i32(game_version);
}

void ain_builder::str0(const std::vector<std::string> &strings)
{
	write_list(*this, "STR0", strings, [this](const std::string &s) { cstr(s); });
}

void ain_builder::fnam(const std::vector<std::string> &names)
{
	write_list(*this, "FNAM", names, [this](const std::string &s) { cstr(s); });
}

void ain_builder::ojmp(int32_t value)
{
	tag("OJMP");
	i32(value);
}

static void write_function_types(ain_builder &b, const char *name, const std::vector<aib_function_type> &types, int32_t size)
{
	b.tag(name);
	// An offset and not a pointer, because `out` may move in memory as the records are appended.
	size_t size_at = b.size();
	b.i32(size);
	b.i32(static_cast<int32_t>(types.size()));
	for (const aib_function_type &t : types)
		b.function_type(t);
	// The size is known only now, so a negative one, written above as a placeholder, is
	// overwritten. With size_at 104 and the stream ending at 140 it becomes 140 - 104 - 4 = 32:
	// the count and 28 bytes of records. An empty list gives 4.
	if (size < 0) {
		int32_t n = static_cast<int32_t>(b.size() - size_at - 4);
		for (int i = 0; i < 4; i++)
			b.out[size_at + i] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i));
	}
}

void ain_builder::fnct(const std::vector<aib_function_type> &types, int32_t size)
{
	write_function_types(*this, "FNCT", types, size);
}

void ain_builder::delg(const std::vector<aib_function_type> &delegates, int32_t size)
{
	write_function_types(*this, "DELG", delegates, size);
}

void ain_builder::objg(const std::vector<std::string> &names)
{
	write_list(*this, "OBJG", names, [this](const std::string &s) { cstr(s); });
}

void ain_builder::enum_names(const std::vector<std::string> &names)
{
	write_list(*this, "ENUM", names, [this](const std::string &s) { cstr(s); });
}

std::vector<uint8_t> aib_compress(const std::vector<uint8_t> &plain)
{
	uLongf bound = compressBound(static_cast<uLong>(plain.size()));
	std::vector<uint8_t> out(16 + bound);
	// Goes in as the room available and comes back as the length used, which is why the header is
	// filled in after compressing. A stream of 300 bytes gives a file of 316.
	uLongf stream = bound;
	if (compress2(out.data() + 16, &stream, plain.data(), static_cast<uLong>(plain.size()), Z_BEST_SPEED) != Z_OK)
		abort();
	memcpy(out.data(), "AI2\0", 4);
	std::vector<uint8_t> header;
	put32(header, 0);
	put32(header, static_cast<int32_t>(plain.size()));
	put32(header, static_cast<int32_t>(stream));
	memcpy(out.data() + 4, header.data(), 12);
	out.resize(16 + stream);
	return out;
}

// Relies on ain_decrypt being its own inverse: the deciphering pass is run over a copy of the
// plain bytes.
std::vector<uint8_t> aib_encrypt(const std::vector<uint8_t> &plain)
{
	std::vector<uint8_t> out = plain;
	ain_decrypt(out.data(), out.size());
	return out;
}

// The order here is the order of writing, and a tag missing from this table is not written even if
// a program names it.
static const char *const canonical_tags[] = {
	"VERS", "KEYC", "CODE", "FUNC", "GLOB", "GSET", "STRT", "MSG0", "MSG1", "MAIN", "MSGF",
	"HLL0", "SWI0", "GVER", "STR0", "FNAM", "OJMP", "FNCT", "DELG", "OBJG", "ENUM",
};

// Tags the chain below does not name belong to every version. From 6 to 7, MSG0, OJMP and FNCT
// give way to MSG1 and DELG; from 11 to 12, KEYC, GSET and FNAM go and ENUM comes.
std::vector<std::string> aib_default_sections(int v)
{
	std::vector<std::string> tags;
	for (const char *t : canonical_tags) {
		std::string tag = t;
		bool present = true;
		if (tag == "KEYC" || tag == "GSET" || tag == "FNAM")
			present = v < 12;
		else if (tag == "MSG0" || tag == "OJMP" || tag == "FNCT")
			present = v < 7;
		else if (tag == "MSG1" || tag == "DELG")
			present = v >= 7;
		else if (tag == "OBJG")
			present = v > 4;
		else if (tag == "ENUM")
			present = v > 11;
		if (present)
			tags.push_back(tag);
	}
	return tags;
}

// The section list is worked out once; changing `version` afterwards does not update it.
aib_program::aib_program(int v) : version(v), sections(aib_default_sections(v)) {}

bool aib_program::has(const char *tag) const
{
	for (const std::string &s : sections)
		if (s == tag)
			return true;
	return false;
}

void aib_program::add_section(const char *tag)
{
	// Keeps a tag from being listed twice. Adding at the end is enough, since the place in this
	// list does not affect the order of writing.
	if (!has(tag))
		sections.push_back(tag);
}

void aib_program::remove_section(const char *tag)
{
	std::erase(sections, std::string(tag));
}

// `sections` only filters: a filled list whose tag is not named is left out, and a named one that
// is empty is written with count 0. Naming both MSG0 and MSG1 writes the same messages twice, once
// in each form.
ain_builder aib_program_write(const aib_program &p)
{
	ain_builder b(p.version);
	for (const char *t : canonical_tags) {
		if (!p.has(t))
			continue;
		// Made a std::string so that the comparisons below look at the characters and not at the
		// pointers.
		std::string tag = t;
		if (tag == "VERS") b.vers();
		else if (tag == "KEYC") b.keyc(p.keycode);
		else if (tag == "CODE") b.code(p.code);
		else if (tag == "FUNC") b.func(p.functions);
		else if (tag == "GLOB") b.glob(p.globals);
		else if (tag == "GSET") b.gset(p.initvals);
		else if (tag == "STRT") b.strt(p.structures);
		else if (tag == "MSG0") b.msg0(p.messages);
		else if (tag == "MSG1") b.msg1(p.messages, p.msg1_uk);
		else if (tag == "MAIN") b.main(p.main);
		else if (tag == "MSGF") b.msgf(p.msgf);
		else if (tag == "HLL0") b.hll0(p.libraries);
		else if (tag == "SWI0") b.swi0(p.switches);
		else if (tag == "GVER") b.gver(p.game_version);
		else if (tag == "STR0") b.str0(p.strings);
		else if (tag == "FNAM") b.fnam(p.filenames);
		else if (tag == "OJMP") b.ojmp(p.ojmp);
		else if (tag == "FNCT") b.fnct(p.function_types);
		else if (tag == "DELG") b.delg(p.delegates);
		else if (tag == "OBJG") b.objg(p.global_groups);
		else if (tag == "ENUM") b.enum_names(p.enums);
	}
	return b;
}

std::string aib_cp932(const char *utf8)
{
	// iconv_open takes the target encoding first.
	iconv_t cd = iconv_open("CP932", "UTF-8");
	if (cd == reinterpret_cast<iconv_t>(-1))
		abort();
	std::string in = utf8;
	std::string out(in.size() * 2 + 8, '\0');
	char *src = in.data();
	size_t src_left = in.size();
	char *dst = out.data();
	size_t dst_left = out.size();
	if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1))
		abort();
	iconv_close(cd);
	// dst_left is the room not used. One hiragana letter is three bytes of UTF-8, so the buffer
	// starts at 14; two are written, 12 are left and the result has size 2.
	out.resize(out.size() - dst_left);
	return out;
}

// The address stays 0 until aib_emit_function sets it, and nr_vars stays -1, so the count written
// is that of `vars`. nr_args is not checked against them.
aib_function aib_make_function(const std::string &name, aib_type ret, int32_t nr_args, std::vector<aib_variable> vars)
{
	aib_function f;
	f.name = name;
	f.return_type = std::move(ret);
	f.nr_args = nr_args;
	f.vars = std::move(vars);
	return f;
}

aib_function aib_null_function()
{
	return aib_make_function("NULL", aib_simple(AIN_VOID), 0, {});
}
