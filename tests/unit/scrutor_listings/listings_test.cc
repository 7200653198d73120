// The section listings on models built in memory, and the conversion helpers.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/fatal.h"
#include "listings.h"
#include "scrutor.h"
#include "support/capture.h"
#include "tessel/ain.h"
#include "tessel/string.h"
#include "tessel/system.h"

namespace {

// Converters from CP932 to the chosen output encoding, as scrutor opens them.
struct converters {
	// The dumps and print_sjis take no converter argument and work with the pair installed here,
	// so this object has to live as long as the test prints.
	libiconv_t output, utf8;
	explicit converters(const char *output_encoding = "UTF-8")
	{
		output = tessel_iconv_open(output_encoding, "CP932");
		utf8 = tessel_iconv_open("UTF-8", "CP932");
		scrutor_set_converters(output, utf8);
		scrutor_set_encodings("CP932", output_encoding);
	}
	~converters()
	{
		iconv_close(output);
		iconv_close(utf8);
	}
};

std::string capture(const std::function<void(FILE *)> &dump)
{
	return capture_stream(dump);
}

ain_variable var(const char *name, ain_data_type data, int32_t struc = -1)
{
	// Zeroed first, so the variable has no initial value. A struc of -1 names no structure.
	ain_variable v{};
	v.name = xstrdup(name);
	v.name2 = xstrdup("");
	v.type.data = data;
	v.type.struc = struc;
	return v;
}

ain_variable *vars(std::initializer_list<ain_variable> list)
{
	// An empty list still allocates one zeroed element, so the request is never for zero bytes.
	// The elements are copied shallowly: the name pointers made by var pass to the array.
	auto *v = static_cast<ain_variable *>(xcalloc(list.size() ? list.size() : 1, sizeof(ain_variable)));
	size_t i = 0;
	for (const ain_variable &x : list)
		v[i++] = x;
	return v;
}

int add_function(ain *ain, const char *name, ain_data_type ret, int32_t nr_args,
		std::initializer_list<ain_variable> variables)
{
	// The record is a local, but the strings and the variable array in it are on the heap and are
	// not freed here. The result is the function's number in the model.
	ain_function f{};
	f.name = xstrdup(name);
	f.return_type.data = ret;
	f.return_type.struc = -1;
	f.nr_args = nr_args;
	f.nr_vars = static_cast<int32_t>(variables.size());
	f.vars = vars(variables);
	return ain_add_function(ain, &f);
}

struct model {
	ain *m;
	explicit model(int version = 12) : m(ain_new(version)) {}
	~model() { ain_free(m); }
};

} // namespace

TEST(scrutor_listings, function_declarations)
{
	converters c;
	struct {
		// The first nr_args variables are printed inside the parentheses and the rest after them:
		// with 1 of a, s, n the text is "(int a) string s, int n". A void slot counts too, so the
		// last row needs 3 to show two arguments.
		int32_t nr_args;
		std::vector<ain_variable> vars;
		const char *want;
	} cases[] = {
		{ 0, {}, "void f(void)" },
		{ 0, { var("x", AIN_INT) }, "void f(void) int x" },
		{ 1, { var("a", AIN_INT), var("s", AIN_STRING), var("n", AIN_INT) },
			"void f(int a) string s, int n" },
		// The void second slot of a scalar reference is left out of the arguments.
		{ 3, { var("r", AIN_REF_INT), var("<void>", AIN_VOID), var("b", AIN_FLOAT) },
			"void f(ref int r, float b)" },
	};
	for (auto &tc : cases) {
		model am;
		ain_function f{};
		f.name = xstrdup("f");
		f.return_type.data = AIN_VOID;
		f.return_type.struc = -1;
		f.nr_args = tc.nr_args;
		f.nr_vars = static_cast<int32_t>(tc.vars.size());
		// The extra element keeps the request above zero for the row without variables.
		f.vars = static_cast<ain_variable *>(xcalloc(tc.vars.size() + 1, sizeof(ain_variable)));
		for (size_t i = 0; i < tc.vars.size(); i++)
			f.vars[i] = tc.vars[i];
		// The returned number is needed, because a new model already holds the function NULL at 0.
		int no = ain_add_function(am.m, &f);
		EXPECT_EQ(capture([&](FILE *o) { ain_dump_function(o, am.m, &am.m->functions[no]); }), tc.want);
	}
}

TEST(scrutor_listings, functions_convert_names)
{
	converters c;
	model am;
	// "\x82\xa0" is HIRAGANA LETTER A in CP932.
	add_function(am.m, "\x82\xa0", AIN_INT, 1, { var("\x82\xa0", AIN_STRING) });
	// Both the function's name and its argument's name go from two CP932 bytes to three UTF-8
	// bytes. Number 0 is the NULL function of a new model.
	EXPECT_EQ(capture([&](FILE *o) { ain_dump_functions(o, am.m); }),
		"/* 0x00000000 */\tvoid NULL(void);\n"
		"/* 0x00000001 */\tint \xe3\x81\x82(string \xe3\x81\x82);\n");
}

TEST(scrutor_listings, globals_skip_void_but_keep_index)
{
	converters c;
	model am(4);
	ain_add_global(am.m, "v");
	ain_add_global(am.m, "g")->type.data = AIN_INT;
	// The void global prints its index comment but neither a declaration nor a line end, so both
	// comments share one line and g keeps number 1.
	EXPECT_EQ(capture([&](FILE *o) { ain_dump_globals(o, am.m); }),
		"/* 0x00000000 */\t/* 0x00000001 */\tint g;\n");
}

// The listings build declaration strings themselves (keeping each type's
// text); they must read exactly as the model renders them.
TEST(scrutor_listings, declarations_read_as_the_model_renders_them)
{
	converters c;
	model am(12);
	ain_add_struct(am.m, "Point");
	ain_add_struct(am.m, "\x82\xa0");
	// Element type of the single AIN_ARRAY row; structure 0 is Point.
	ain_type *nested = static_cast<ain_type *>(xcalloc(1, sizeof(ain_type)));
	*nested = { AIN_STRUCT, 0, 0, nullptr };
	// Structure numbers 0 and 1 are the two added above, the second with a name that needs
	// converting, and -1 names none. The float rows include negative zero, very small and very
	// large values, an infinity and NaN with either sign, where two ways of formatting would most
	// easily differ.
	struct {
		ain_type type;
		int32_t has_initval;
		ain_initval_value value;
	} cases[] = {
		{ { AIN_INT, -1, 0, nullptr }, 1, { .i = -42 } },
		{ { AIN_INT, -1, 0, nullptr }, 0, { .i = 0 } },
		{ { AIN_FLOAT, -1, 0, nullptr }, 1, { .f = 2.5f } },
		{ { AIN_FLOAT, -1, 0, nullptr }, 1, { .f = -0.0f } },
		{ { AIN_FLOAT, -1, 0, nullptr }, 1, { .f = 0.1f } },
		{ { AIN_FLOAT, -1, 0, nullptr }, 1, { .f = 1.0e-7f } },
		{ { AIN_FLOAT, -1, 0, nullptr }, 1, { .f = 0.0000005f } },
		{ { AIN_FLOAT, -1, 0, nullptr }, 1, { .f = 123456.789f } },
		{ { AIN_FLOAT, -1, 0, nullptr }, 1, { .f = 3.0e38f } },
		{ { AIN_FLOAT, -1, 0, nullptr }, 1, { .f = -INFINITY } },
		{ { AIN_FLOAT, -1, 0, nullptr }, 1, { .f = NAN } },
		{ { AIN_FLOAT, -1, 0, nullptr }, 1, { .f = -NAN } },
		{ { AIN_STRING, -1, 0, nullptr }, 1, { .s = xstrdup("a \"q\"") } },
		{ { AIN_REF_INT, -1, 0, nullptr }, 1, { .i = 7 } },
		{ { AIN_BOOL, -1, 0, nullptr }, 1, { .i = 1 } },
		{ { AIN_STRUCT, 0, 0, nullptr }, 0, { .i = 0 } },
		{ { AIN_REF_STRUCT, 0, 0, nullptr }, 0, { .i = 0 } },
		{ { AIN_STRUCT, 1, 0, nullptr }, 1, { .i = 0 } },
		{ { AIN_STRUCT, -1, 0, nullptr }, 0, { .i = 0 } },
		{ { AIN_ARRAY_INT, -1, 3, nullptr }, 0, { .i = 0 } },
		{ { AIN_ARRAY_INT, -1, 1, nullptr }, 0, { .i = 0 } },
		{ { AIN_ARRAY, -1, 1, nested }, 0, { .i = 0 } },
		{ { AIN_DELEGATE, 0, 0, nullptr }, 1, { .i = 3 } },
	};
	// Counts the rows as they become g0, g1 and so on, and later bounds the loop that builds the
	// expected text.
	int n = 0;
	for (auto &tc : cases) {
		ain_variable *g = ain_add_global(am.m, ("g" + std::to_string(n++)).c_str());
		g->type = tc.type;
		g->has_initval = tc.has_initval;
		// Copies the whole union, so whichever member the row set comes along, the string pointer
		// included.
		g->initval = tc.value;
	}
	// UTF-8 output takes ASCII as it is; UTF-16 converts every declaration.
	for (const char *enc : { "UTF-8", "UTF-16LE" }) {
		SCOPED_TRACE(enc);
		// A handle of its own, so the expected text shares no conversion state with the converters
		// under test.
		libiconv_t ref = tessel_iconv_open(enc, "CP932");
		std::string want;
		for (int i = 0; i < n; i++) {
			char index[32];
			snprintf(index, sizeof index, "/* 0x%08x */\t", i);
			// The index comment and the closing ";\n" are added as plain ASCII bytes even for
			// UTF-16LE; only the declaration between them is converted.
			want += index;
			size_t len;
			const char *text = ain_variable_to_string(am.m, &am.m->globals[i]);
			char *decl = convert_text_n(ref, text, strlen(text), &len);
			// UTF-16 text contains zero bytes, so the length has to come from the conversion and
			// not from strlen.
			want.append(decl, len);
			free(decl);
			want += ";\n";
		}
		iconv_close(ref);
		// Hides the outer c and installs this encoding in its place. It closes only its own two
		// handles at the end of the pass; the outer pair stays open until the test ends.
		converters c(enc);
		EXPECT_EQ(capture([&](FILE *o) { ain_dump_globals(o, am.m); }), want);
	}
}

TEST(scrutor_listings, structures)
{
	converters c;
	model am(12);
	ain_add_struct(am.m, "Empty");
	ain_add_struct(am.m, "IA");
	ain_add_struct(am.m, "IB");
	int no = ain_add_struct(am.m, "S");
	// Taken after the last ain_add_struct, since adding an element may move the array.
	ain_struct &s = am.m->structures[no];
	s.nr_interfaces = 2;
	s.interfaces = static_cast<ain_interface *>(xcalloc(2, sizeof(ain_interface)));
	// The first field is the structure number of the interface: 1 is IA and 2 is IB.
	s.interfaces[0] = { 1, 0 };
	s.interfaces[1] = { 2, 0 };
	s.nr_members = 3;
	// The void slot after the ref int member is left out of the listing, and the member of
	// structure 0 prints with the type name Empty.
	s.members = vars({ var("a", AIN_REF_INT), var("<void>", AIN_VOID), var("e", AIN_STRUCT, 0) });
	EXPECT_EQ(capture([&](FILE *o) { ain_dump_structures(o, am.m); }),
		"// 0\nstruct Empty {\n};\n\n"
		"// 1\nstruct IA {\n};\n\n"
		"// 2\nstruct IB {\n};\n\n"
		"// 3\nstruct S implements IA, IB {\n    ref int a;\n    Empty e;\n};\n\n");
}

TEST(scrutor_listings, enums)
{
	converters c;
	model am(12);
	int red = ain_add_string(am.m, "RED");
	int blue = ain_add_string(am.m, "BLUE");
	for (const char *name : { "None", "Colour" }) {
		ain_enum &e = array_push(am.m->enums, am.m->nr_enums);
		e.name = xstrdup(name);
	}
	// Looked up again once both enums are in place, as a push may move the array. The enum None
	// keeps no symbols and prints an empty body.
	ain_enum &e = am.m->enums[1];
	e.nr_symbols = 2;
	e.symbols = static_cast<char **>(xcalloc(2, sizeof(char *)));
	// The symbols point into the model's own string table and are not copies.
	e.symbols[0] = am.m->strings[red]->text;
	e.symbols[1] = am.m->strings[blue]->text;
	EXPECT_EQ(capture([&](FILE *o) { ain_dump_enums(o, am.m); }),
		"// 0\nenum None {\n};\n\n"
		"// 1\nenum Colour {\n\tRED,\n\tBLUE\n};\n\n");
}

TEST(scrutor_listings, libraries)
{
	converters c;
	model am(12);
	ain_library &lib = array_push(am.m->libraries, am.m->nr_libraries);
	lib.name = xstrdup("Math");
	ain_hll_function &f = array_push(lib.functions, lib.nr_functions);
	f.name = xstrdup("Max");
	f.return_type = { AIN_INT, -1, 0, nullptr };
	// Counts the void second slot of the reference, so three slots print as two arguments.
	f.nr_arguments = 3;
	f.arguments = static_cast<ain_hll_argument *>(xcalloc(3, sizeof(ain_hll_argument)));
	f.arguments[0] = { xstrdup("a"), { AIN_REF_INT, -1, 0, nullptr } };
	f.arguments[1] = { xstrdup("<void>"), { AIN_VOID, -1, 0, nullptr } };
	f.arguments[2] = { xstrdup("b"), { AIN_INT, -1, 0, nullptr } };
	// This push may move the array, so f must be filled in before it and not used after it. With
	// no arguments set, a library function prints "()" where a function or delegate prints
	// "(void)".
	ain_hll_function &g = array_push(lib.functions, lib.nr_functions);
	g.name = xstrdup("Pi");
	g.return_type = { AIN_FLOAT, -1, 0, nullptr };
	EXPECT_EQ(capture([&](FILE *o) { ain_dump_libraries(o, am.m); }),
		"--- Math ---\nint Max(ref int a, int b)\nfloat Pi()\n");
}

TEST(scrutor_listings, function_types_and_delegates)
{
	converters c;
	model am(12);
	ain_function_type t{};
	t.name = xstrdup("cb");
	t.return_type = { AIN_BOOL, -1, 0, nullptr };
	t.nr_arguments = 1;
	// The total includes the argument: x goes inside the parentheses and tmp, the one left over,
	// after them.
	t.nr_variables = 2;
	t.variables = vars({ var("x", AIN_INT), var("tmp", AIN_INT) });
	ain_add_functype(am.m, &t);
	ain_function_type &d = array_push(am.m->delegates, am.m->nr_delegates);
	d.name = xstrdup("dg");
	d.return_type = { AIN_VOID, -1, 0, nullptr };
	// Both listings go to one stream, and each starts its numbers at 0.
	EXPECT_EQ(capture([&](FILE *o) {
		ain_dump_function_types(o, am.m);
		ain_dump_delegates(o, am.m);
	}),
		"/* 0x00000000 */\tfunctype bool cb(int x) int tmp\n"
		"/* 0x00000000 */\tdelegate void dg(void)\n");
}

TEST(scrutor_listings, texts_and_values)
{
	converters c;
	model am(12);
	// The line end has to be part of the message, because the message listing adds none: the empty
	// message 0 runs straight into the next index. The string listing does end each line, so the
	// empty string 0 stands on its own.
	ain_add_message(am.m, "Hello\n");
	ain_add_string(am.m, "str");
	ain_add_file(am.m, "a.jaf");
	// A guessed list can leave entries unset.
	ain_add_file(am.m, "b.jaf");
	free(am.m->filenames[1]);
	am.m->filenames[1] = nullptr;
	array_push(am.m->global_group_names, am.m->nr_global_groups) = xstrdup("grp");
	EXPECT_EQ(capture([&](FILE *o) {
		ain_dump_messages(o, am.m);
		ain_dump_strings(o, am.m);
		ain_dump_filenames(o, am.m);
		ain_dump_global_groups(o, am.m);
		ain_dump_version(o, am.m);
		// Values print as unpadded hexadecimal of 32 bits: the -1 of an unset main gives
		// 0xffffffff, and a game version of 100 gives 0x64.
		ain_dump_value(o, "MAIN", am.m->main);
		ain_dump_value(o, "GAME VERSION", am.m->game_version);
	}),
		"0x00000000:\t0x00000001:\tHello\n"
		"0x00000000:\t\n0x00000001:\tstr\n"
		"0x00000000:\ta.jaf\n0x00000001:\t\n"
		"0x00000000:\tgrp\n"
		"AIN VERSION 12\n"
		"MAIN: 0xffffffff\n"
		"GAME VERSION: 0x64\n");
}

TEST(scrutor_listings, map_lists_present_sections_in_format_order)
{
	converters c;
	// A zeroed record instead of ain_new, so a section counts as present only if it is set below.
	ain *m = static_cast<ain *>(xcalloc(1, sizeof(ain)));
	// The fields are address, size and presence, and the map prints the end as their sum: 0x40 and
	// 0x10 give 00000050. STR0 is set first but listed last, and KEYC is left out despite its
	// address because it is not present.
	m->STR0 = { 0x40, 0x10, true };
	m->VERS = { 0, 8, true };
	m->CODE = { 8, 0x38, true };
	m->KEYC = { 0x99, 4, false };
	EXPECT_EQ(capture([&](FILE *o) { ain_dump_map(o, m); }),
		"VERS: 00000000 -> 00000008\n"
		"CODE: 00000008 -> 00000040\n"
		"STR0: 00000040 -> 00000050\n");
	// Nothing else was allocated for this record, so a plain free is enough.
	free(m);
}

// Pure-ASCII texts may skip iconv; whatever the output encoding, the bytes
// must be those that converting every text in turn would give.
TEST(scrutor_listings, print_matches_iconv_in_every_encoding)
{
	// ASCII and two-byte texts alternate so that a shortcut for ASCII is entered and left again.
	// The "+" is there for UTF-7, where it starts an encoded run.
	const char *texts[] = { "abc", "\x82\xa0\x82\xa2", "x+y\\z~", "\x82\xa0", "", "end" };
	for (const char *enc : { "UTF-8", "EUC-JP", "UTF-16", "UTF-16LE", "ISO-2022-JP", "UTF-7", "SHIFT_JIS" }) {
		SCOPED_TRACE(enc);
		std::string want;
		// One handle converts all the texts in order, because iconv can carry state from one call
		// to the next, such as a byte order mark already written or a shift still in force.
		libiconv_t ref = tessel_iconv_open(enc, "CP932");
		for (const char *t : texts) {
			size_t n;
			char *s = convert_text_n(ref, t, strlen(t), &n);
			want.append(s, n);
			free(s);
		}
		iconv_close(ref);
		converters c(enc);
		EXPECT_EQ(capture([&](FILE *o) {
			for (const char *t : texts)
				print_sjis(o, t);
		}), want);
	}
}

TEST(scrutor_listings, helpers_return_converted_copies)
{
	// An output encoding other than UTF-8 tells the two helpers apart: the same character is A4 A2
	// from one and E3 81 82 from the other.
	converters c("EUC-JP");
	char *out = encode_text_output("\x82\xa0-a");
	char *utf8 = encode_text_utf8("\x82\xa0-a");
	char *ascii = encode_text_utf8("plain");
	EXPECT_STREQ(out, "\xa4\xa2-a");
	EXPECT_STREQ(utf8, "\xe3\x81\x82-a");
	EXPECT_STREQ(ascii, "plain");
	// Each result is the caller's to free, the pure ASCII one included.
	free(out);
	free(utf8);
	free(ascii);
}

TEST(scrutor_listings, unconvertible_text_is_fatal)
{
	converters c;
	char *buf = nullptr;
	size_t len = 0;
	FILE *f = open_memstream(&buf, &len);
	// A lead byte with nothing after it.
	EXPECT_FATAL(print_sjis(f, "ab\x82"), "iconv: ");
	// The stream must be closed before its buffer is freed, since closing flushes into that buffer
	// and sets buf.
	fclose(f);
	free(buf);
}
