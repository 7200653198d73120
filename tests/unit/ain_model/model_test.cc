// Tests of the AIN model operations: new models, lookups, appends, member resolution, type texts, release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fatal.h"
#include "tessel/ain.h"
#include "tessel/instructions.h"
#include "tessel/pool.h"
#include "tessel/string.h"
#include "tessel/system.h"

// Tests the in-memory AIN model through its public functions, without reading a file. The model
// tests start from ain_new for a chosen version, append records through the ain_add functions or
// by pushing straight onto the model's arrays, and then check numbers, lookups, printed texts or
// release. Records pushed directly bypass the name indexes, and several tests use that to see what
// a stale or rebuilt index gives. Names are heap copies because the model takes them over and
// frees them. ain_ptr releases a model through ain_free at the end of a test, while tests about
// release itself hold a raw pointer and call ain_free themselves.
struct ain_deleter {
	void operator()(struct ain *ain) const { ain_free(ain); }
};
using ain_ptr = std::unique_ptr<struct ain, ain_deleter>;

// Creating a model of version 11 or later changes the process-wide instruction table, and creating
// an older one afterwards does not restore it. Resetting both before and after each test keeps the
// result independent of the order in which tests run.
class ain_model_test : public ::testing::Test {
protected:
	void SetUp() override { instructions_reset(); }
	void TearDown() override { instructions_reset(); }
};

// Appends a function with no variables and returns its number.
static int add_function(struct ain *ain, const char *name)
{
	struct ain_function f = {};
	f.name = xstrdup(name);
	// The zeroed record would mean structure 0 and enum 0 in these fields, which are valid
	// numbers, so "none" has to be written as -1.
	f.return_type.struc = -1;
	f.struct_type = -1;
	f.enum_type = -1;
	return ain_add_function(ain, &f);
}

// Pushes straight onto the enum array; the push raises the count, so the new enum's number is the
// count minus one.
static int add_enum(struct ain *ain, const char *name)
{
	struct ain_enum &e = array_push(ain->enums, ain->nr_enums);
	e.name = xstrdup(name);
	return ain->nr_enums - 1;
}

static std::string strtype_d(struct ain *ain, const struct ain_type &t)
{
	// The text is a heap allocation owned by the caller. Copying it into a std::string lets it be
	// freed here and lets the tests compare by value.
	char *text = ain_strtype_d(ain, &t);
	std::string s = text;
	free(text);
	return s;
}

TEST_F(ain_model_test, new_model_sections_by_version)
{
	// KEYC GSET FNAM MSG0 OJMP FNCT MSG1 DELG OBJG ENUM
	struct {
		// The flags are positional and follow the order of the comment above, so adding or moving
		// a column means changing each row. The versions sit on both sides of each switch: OBJG
		// appears at 5, MSG0, OJMP and FNCT give way to MSG1 and DELG at 7, and KEYC, GSET and
		// FNAM give way to ENUM at 12.
		int version;
		bool keyc, gset, fnam, msg0, ojmp, fnct, msg1, delg, objg, enm;
	} cases[] = {
		{ 4, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0 },
		{ 5, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0 },
		{ 6, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0 },
		{ 7, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0 },
		{ 11, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0 },
		{ 12, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1 },
		{ 14, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1 },
	};
	for (const auto &c : cases) {
		// The rows share the same assertions, so the trace is what tells which version failed.
		SCOPED_TRACE(c.version);
		ain_ptr ain(ain_new(c.version));
		EXPECT_EQ(ain->version, c.version);
		// These sections are expected in each tested version, so they have no column in the table.
		for (const ain_section *s : { &ain->VERS, &ain->CODE, &ain->FUNC, &ain->GLOB,
			     &ain->STRT, &ain->MAIN, &ain->MSGF, &ain->HLL0, &ain->SWI0,
			     &ain->GVER, &ain->STR0 })
			EXPECT_TRUE(s->present);
		EXPECT_EQ(ain->KEYC.present, c.keyc);
		EXPECT_EQ(ain->GSET.present, c.gset);
		EXPECT_EQ(ain->FNAM.present, c.fnam);
		EXPECT_EQ(ain->MSG0.present, c.msg0);
		EXPECT_EQ(ain->OJMP.present, c.ojmp);
		EXPECT_EQ(ain->FNCT.present, c.fnct);
		EXPECT_EQ(ain->MSG1.present, c.msg1);
		EXPECT_EQ(ain->DELG.present, c.delg);
		EXPECT_EQ(ain->OBJG.present, c.objg);
		EXPECT_EQ(ain->ENUM.present, c.enm);
	}
}

TEST_F(ain_model_test, new_model_contents)
{
	ain_ptr ain(ain_new(6));
	EXPECT_EQ(ain->main, -1);
	EXPECT_EQ(ain->msgf, -1);
	EXPECT_EQ(ain->ojmp, -1);
	EXPECT_EQ(ain->game_version, 100);
	EXPECT_EQ(ain->code_size, 0u);
	// A new model is not empty: function 0 is "NULL", and message 0 and string 0 are empty texts.
	// Records added later are therefore numbered from 1 in these three lists. The counts use
	// ASSERT because the lines after them index element 0.
	ASSERT_EQ(ain->nr_functions, 1);
	EXPECT_STREQ(ain->functions[0].name, "NULL");
	EXPECT_EQ(ain->functions[0].return_type.data, AIN_VOID);
	EXPECT_EQ(ain->functions[0].return_type.struc, -1);
	EXPECT_EQ(ain->functions[0].nr_vars, 0);
	ASSERT_EQ(ain->nr_messages, 1);
	EXPECT_EQ(ain->messages[0]->size, 0);
	ASSERT_EQ(ain->nr_strings, 1);
	EXPECT_EQ(ain->strings[0]->size, 0);
	EXPECT_EQ(ain->nr_structures, 0);
	// The string index does not exist yet; the first ain_add_string builds it. That is why strings
	// pushed by hand before that call can still be found by it.
	EXPECT_EQ(ain->_string_ht, nullptr);

	// A writable array, not a literal, because function lookup may cut a "#N" suffix off the text
	// it is given.
	char name[] = "NULL";
	EXPECT_EQ(ain_get_function_no(ain.get(), name), 0);
	EXPECT_EQ(ain_get_struct(ain.get(), "NULL"), nullptr);
	// The empty string is number 0, found rather than added again.
	EXPECT_EQ(ain_add_string(ain.get(), ""), 0);
	EXPECT_EQ(ain->nr_strings, 1);
}

TEST_F(ain_model_test, new_model_adjusts_instructions_from_version_11)
{
	ain_ptr old_model(ain_new(10));
	// This must be checked before the version 11 model exists, since both models share one
	// instruction table. From version 11 CALLHLL is four bytes wider, 14 instead of 10.
	EXPECT_EQ(instruction_width(CALLHLL), 10);
	ain_ptr new_model(ain_new(11));
	EXPECT_EQ(instruction_width(CALLHLL), 14);
	EXPECT_EQ(instructions[NEW].nr_args, 2);
	// A later, older model does not undo it.
	ain_ptr older(ain_new(4));
	EXPECT_EQ(instruction_width(CALLHLL), 14);
}

TEST_F(ain_model_test, function_lookup_by_suffix)
{
	ain_ptr ain(ain_new(4));
	// With "NULL" at 0, these become functions 1 to 4. Placing "g" between the functions named "f"
	// shows that a suffix counts only functions of the same name: "f#1" is function 3, not
	// function 2.
	int a = add_function(ain.get(), "f");
	int g = add_function(ain.get(), "g");
	int b = add_function(ain.get(), "f");
	int c = add_function(ain.get(), "f");

	// The suffix is read as a decimal number, so "#002" equals "#2". A well-formed suffix beyond
	// the last match gives -1, even when the number is too large for an int, and so does an
	// unknown name.
	struct {
		const char *name;
		int expected;
	} cases[] = {
		{ "f", a }, { "f#0", a }, { "f#1", b }, { "f#2", c }, { "f#002", c },
		{ "f#3", -1 }, { "f#99999999999999999999", -1 }, { "g#0", g }, { "h", -1 },
		{ "h#0", -1 },
	};
	for (const auto &k : cases) {
		// The copy includes the terminating NUL and gives the lookup a buffer it may write to.
		std::vector<char> buf(k.name, k.name + strlen(k.name) + 1);
		EXPECT_EQ(ain_get_function_no(ain.get(), buf.data()), k.expected) << k.name;
	}

	// The suffix is cut off the caller's text.
	char cut[] = "f#1";
	EXPECT_EQ(ain_get_function(ain.get(), cut), &ain->functions[b]);
	EXPECT_STREQ(cut, "f");

	// A suffix that is not made up of digits alone is a fatal error rather than a failed lookup:
	// nothing, a letter, a sign, trailing text and a leading space are each refused. The message
	// quotes the name with its suffix still attached.
	for (const char *bad : { "f#", "f#x", "f#-1", "f#1a", "f# 1" }) {
		std::vector<char> buf(bad, bad + strlen(bad) + 1);
		EXPECT_FATAL(ain_get_function(ain.get(), buf.data()),
			std::string("Invalid function name: '") + bad + "'");
	}

	// The reverse of the suffix lookup: a function's position among those sharing its name, so a,
	// b and c give 0, 1 and 2 although their numbers are 1, 3 and 4.
	EXPECT_EQ(ain_get_function_index(ain.get(), &ain->functions[a]), 0);
	EXPECT_EQ(ain_get_function_index(ain.get(), &ain->functions[b]), 1);
	EXPECT_EQ(ain_get_function_index(ain.get(), &ain->functions[c]), 2);
	EXPECT_EQ(ain_get_function_index(ain.get(), &ain->functions[0]), 0);

	// A function renamed behind the index's back is not in its name's list.
	free(ain->functions[g].name);
	// The index still lists only a, b and c under "f", so the name is found but this function is
	// not among its entries, which is fatal.
	ain->functions[g].name = xstrdup("f");
	EXPECT_FATAL(ain_get_function_index(ain.get(), &ain->functions[g]), "Invalid function: 'f'");
	// Rebuilding the index brings it back, in array order.
	ain_index_functions(ain.get());
	// In array order the functions named "f" are now a, g, b and c, so g takes position 1 and c
	// moves from 2 to 3.
	EXPECT_EQ(ain_get_function_index(ain.get(), &ain->functions[g]), 1);
	EXPECT_EQ(ain_get_function_index(ain.get(), &ain->functions[c]), 3);
}

TEST_F(ain_model_test, structures_by_name_survive_growth)
{
	ain_ptr ain(ain_new(12));
	// Enough additions to make the array grow repeatedly; numbers and name lookups must still hold
	// afterwards.
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(ain_add_struct(ain.get(), ("S" + std::to_string(i)).c_str()), i);
	EXPECT_EQ(ain_get_struct_no(ain.get(), "S0"), 0);
	EXPECT_EQ(ain_get_struct_no(ain.get(), "S99"), 99);
	EXPECT_EQ(ain_get_struct_no(ain.get(), "S100"), -1);
	struct ain_struct *s = ain_get_struct(ain.get(), "S42");
	ASSERT_EQ(s, &ain->structures[42]);
	EXPECT_STREQ(s->name, "S42");
	EXPECT_EQ(s->constructor, -1);
	EXPECT_EQ(s->destructor, -1);
	EXPECT_EQ(s->nr_members, 0);
	EXPECT_EQ(s->nr_interfaces, 0);

	// Unlike functions and globals, structures must have unique names. The count checked next
	// shows that the refused structure was not appended.
	EXPECT_FATAL(ain_add_struct(ain.get(), "S7"), "Duplicate structure names: 'S7'");
	EXPECT_EQ(ain->nr_structures, 100);

	// Building the index over a list with a repeated name is fatal too.
	free(ain->structures[1].name);
	ain->structures[1].name = xstrdup("S0");
	EXPECT_FATAL(ain_index_structures(ain.get()), "Duplicate structure names: 'S0'");
}

TEST_F(ain_model_test, globals_and_function_types_find_the_first_of_a_name)
{
	ain_ptr v4(ain_new(4));
	// The returned pointer leads into the globals array, so it is examined before the next
	// addition, which may move that array.
	struct ain_variable *g = ain_add_global(v4.get(), "g");
	EXPECT_STREQ(g->name, "g");
	EXPECT_EQ(g->name2, nullptr);
	EXPECT_EQ(g->type.data, AIN_VOID);
	EXPECT_EQ(g->type.struc, -1);
	EXPECT_EQ(g->var_type, AIN_VAR_GLOBAL);
	ain_add_global(v4.get(), "h");
	// A repeated global name is accepted, and lookup keeps returning the first one, number 0.
	ain_add_global(v4.get(), "g");
	EXPECT_EQ(ain_get_global_no(v4.get(), "g"), 0);
	EXPECT_EQ(ain_get_global_no(v4.get(), "h"), 1);
	EXPECT_EQ(ain_get_global(v4.get(), "h"), &v4->globals[1]);
	EXPECT_EQ(ain_get_global_no(v4.get(), "G"), -1);

	ain_ptr v12(ain_new(12));
	// At version 12 a new global gets an empty second name, where version 4 leaves it null.
	EXPECT_STREQ(ain_add_global(v12.get(), "x")->name2, "");

	struct ain_function_type t = {};
	t.name = xstrdup("ft");
	EXPECT_EQ(ain_add_functype(v4.get(), &t), 0);
	// The model has taken over the first name, so the reused record needs a fresh copy before it
	// is added again.
	t.name = xstrdup("ft");
	EXPECT_EQ(ain_add_functype(v4.get(), &t), 1);
	EXPECT_EQ(ain_get_functype(v4.get(), "ft"), 0);
	EXPECT_EQ(ain_get_functype(v4.get(), "other"), -1);
	// Delegates are not function types.
	struct ain_function_type &d = array_push(v4->delegates, v4->nr_delegates);
	d.name = xstrdup("dg");
	EXPECT_EQ(ain_get_functype(v4.get(), "dg"), -1);
}

TEST_F(ain_model_test, strings_are_shared_and_messages_are_not)
{
	ain_ptr ain(ain_new(7));
	// String 0 is the empty string, so these take 1 to 4 and "five" takes 5. They are pushed
	// before any ain_add_string call, so the index built by the first call covers them.
	for (const char *s : { "a", "b", "c", "d" })
		array_push(ain->strings, ain->nr_strings) = cstr_to_string(s);
	array_push(ain->strings, ain->nr_strings) = cstr_to_string("five");
	ASSERT_EQ(ain->nr_strings, 6);

	EXPECT_EQ(ain_add_string(ain.get(), "five"), 5);
	EXPECT_EQ(ain->nr_strings, 6);
	EXPECT_EQ(ain_add_string(ain.get(), "new"), 6);
	EXPECT_EQ(ain_add_string(ain.get(), "new"), 6);
	EXPECT_EQ(ain->nr_strings, 7);
	EXPECT_STREQ(ain->strings[6]->text, "new");
	EXPECT_EQ(ain_add_string(ain.get(), ""), 0);

	// Adding the same message twice gives two numbers, since only strings are shared. Numbering
	// starts at 1 after the empty message 0, whereas file names below start at 0.
	EXPECT_EQ(ain_add_message(ain.get(), "hello"), 1);
	EXPECT_EQ(ain_add_message(ain.get(), "hello"), 2);
	EXPECT_EQ(ain->nr_messages, 3);
	EXPECT_STREQ(ain->messages[2]->text, "hello");

	EXPECT_EQ(ain_add_file(ain.get(), "a.jaf"), 0);
	EXPECT_EQ(ain_add_file(ain.get(), "a.jaf"), 1);
	EXPECT_STREQ(ain->filenames[1], "a.jaf");
}

TEST_F(ain_model_test, string_index_keeps_the_first_of_a_repeated_text)
{
	ain_ptr ain(ain_new(7));
	array_push(ain->strings, ain->nr_strings) = cstr_to_string("x");
	array_push(ain->strings, ain->nr_strings) = cstr_to_string("x");
	// Holds a NUL byte: no NUL-terminated text equals it.
	array_push(ain->strings, ain->nr_strings) = make_string("y\0z", 3);

	// Capturing has to start before the first ain_add_string, because the warning comes while that
	// call builds the index.
	testing::internal::CaptureStderr();
	EXPECT_EQ(ain_add_string(ain.get(), "x"), 1);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Duplicate string in string table"), std::string::npos) << err;

	// Strings 0 to 3 are the empty one, "x", "x" and the one with the embedded NUL. Comparing only
	// up to the NUL would wrongly match "y" with number 3; instead it is appended as number 4.
	EXPECT_EQ(ain_add_string(ain.get(), "y"), 4);
	EXPECT_EQ(ain->nr_strings, 5);
}

// Converts "\xe9" to "C", the rest as it is: a stand-in for a conversion
// that changes non-ASCII text and keeps ASCII.
static char *accent_to_c(const char *text)
{
	std::string out;
	for (const char *p = text; *p; p++)
		out += *p == '\xe9' ? "C" : std::string(1, *p);
	return xstrdup(out.c_str());
}

// With ascii_unchanged the ASCII names skip the conversion: the outcome is
// the same either way.
TEST_F(ain_model_test, member_functions_take_the_text_before_the_first_at_sign)
{
	for (bool ascii_unchanged : {false, true}) {
		SCOPED_TRACE(ascii_unchanged);
		ain_ptr ain(ain_new(12));
		// Structures get 0 to 2 in this order and enums 0 and 1. "C" is both a structure and an
		// enum, so that precedence between the two can be checked.
		ain_add_struct(ain.get(), "A");
		ain_add_struct(ain.get(), "A@B");
		ain_add_struct(ain.get(), "C");
		add_enum(ain.get(), "C");
		add_enum(ain.get(), "E");
		int plain = add_function(ain.get(), "main");
		int two_ats = add_function(ain.get(), "A@B@f");
		int member = add_function(ain.get(), "C@g");
		int helper = add_function(ain.get(), "E@String");
		int orphan = add_function(ain.get(), "Z@h");
		int converted = add_function(ain.get(), "\xe9@k");
		int converted_plain = add_function(ain.get(), "\xe9k");
		// A leftover value that resolution must reset to -1, since "main" has no at sign.
		ain->functions[plain].struct_type = 7;

		testing::internal::CaptureStderr();
		ain_init_member_functions(ain.get(), accent_to_c, ascii_unchanged);
		std::string err = testing::internal::GetCapturedStderr();

		// "A@B@f" resolves to structure A, number 0, although a structure named "A@B" exists.
		// "C@g" picks structure 2 and leaves the enum unset, while "E@String" falls back to enum
		// 1. The byte E9 becomes "C" before the lookup and so also finds structure 2.
		struct {
			int fn, struct_type, enum_type;
		} cases[] = {
			{ 0, -1, -1 }, { plain, -1, -1 }, { two_ats, 0, -1 }, { member, 2, -1 },
			{ helper, -1, 1 }, { orphan, -1, -1 }, { converted, 2, -1 }, { converted_plain, -1, -1 },
		};
		for (const auto &c : cases) {
			EXPECT_EQ(ain->functions[c.fn].struct_type, c.struct_type) << ain->functions[c.fn].name;
			EXPECT_EQ(ain->functions[c.fn].enum_type, c.enum_type) << ain->functions[c.fn].name;
		}
		EXPECT_NE(err.find("Failed to find struct type for function \"Z@h\""), std::string::npos) << err;
		EXPECT_EQ(err.find("A@B@f"), std::string::npos) << err;
	}
}

static char *lower_case(const char *text)
{
	char *s = xstrdup(text);
	// tolower is undefined for negative values other than EOF, hence the cast through unsigned
	// char for bytes above 127.
	for (char *p = s; *p; p++)
		*p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
	return s;
}

TEST_F(ain_model_test, member_functions_compare_converted_names)
{
	ain_ptr ain(ain_new(12));
	ain_add_struct(ain.get(), "Obj");
	int f = add_function(ain.get(), "OBJ@run");
	testing::internal::CaptureStderr();
	// Both the structure name and the function's prefix are converted, so "Obj" and "OBJ" meet as
	// "obj". This conversion changes ASCII text, so ascii_unchanged must not be set here.
	ain_init_member_functions(ain.get(), lower_case);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(ain->functions[f].struct_type, 0);
}

TEST_F(ain_model_test, type_texts)
{
	ain_ptr ain(ain_new(14));
	ain_add_struct(ain.get(), "S");
	ain_add_struct(ain.get(), "T");
	add_enum(ain.get(), "En");

	struct ain_type str_elem = { AIN_STRING, -1, 0, nullptr };
	struct ain_type struct_elem = { AIN_STRUCT, 1, 0, nullptr };
	struct ain_type enum_elem = { AIN_ENUM2, 0, 0, nullptr };
	// Enum 5 does not exist in this model, so an enum type built on this element falls back to the
	// plain text "enum".
	struct ain_type bad_enum_elem = { AIN_ENUM2, 5, 0, nullptr };
	struct ain_type inner_array = { AIN_ARRAY, -1, 1, &str_elem };

	struct {
		// Each initializer gives the type code, structure or enum number, rank and element type.
		// The rank is printed only above 1, and a number outside the model's list gives the
		// unnamed text. Two fallbacks lose more than the name: "ref array@struct" drops its rank,
		// and an unknown AIN_REF_ENUM drops "ref". AIN_ENUM1 takes its name from the element type,
		// not from its own number, so number 0 without an element is just "enum".
		struct ain_type type;
		const char *text;
	} cases[] = {
		{ { AIN_VOID, -1, 0, nullptr }, "void" },
		{ { AIN_INT, -1, 0, nullptr }, "int" },
		{ { AIN_FLOAT, -1, 0, nullptr }, "float" },
		{ { AIN_STRING, -1, 0, nullptr }, "string" },
		{ { AIN_STRUCT, 1, 0, nullptr }, "T" },
		{ { AIN_STRUCT, -1, 0, nullptr }, "struct" },
		{ { AIN_STRUCT, 2, 0, nullptr }, "struct" },
		{ { AIN_STRUCT, -7, 0, nullptr }, "struct" },
		{ { AIN_ARRAY_INT, -1, 1, nullptr }, "array@int" },
		{ { AIN_ARRAY_INT, -1, 2, nullptr }, "array@int@2" },
		{ { AIN_ARRAY_FLOAT, -1, 3, nullptr }, "array@float@3" },
		{ { AIN_ARRAY_STRING, -1, 0, nullptr }, "array@string" },
		{ { AIN_ARRAY_STRUCT, 0, 2, nullptr }, "array@S@2" },
		{ { AIN_ARRAY_STRUCT, -1, 2, nullptr }, "array@struct@2" },
		{ { AIN_REF_INT, -1, 0, nullptr }, "ref int" },
		{ { AIN_REF_FLOAT, -1, 0, nullptr }, "ref float" },
		{ { AIN_REF_STRING, -1, 0, nullptr }, "ref string" },
		{ { AIN_REF_STRUCT, 0, 0, nullptr }, "ref S" },
		{ { AIN_REF_STRUCT, 9, 0, nullptr }, "ref struct" },
		{ { AIN_REF_ARRAY_INT, -1, 2, nullptr }, "ref array@int@2" },
		{ { AIN_REF_ARRAY_FLOAT, -1, 1, nullptr }, "ref array@float" },
		{ { AIN_REF_ARRAY_STRING, -1, 4, nullptr }, "ref array@string@4" },
		{ { AIN_REF_ARRAY_STRUCT, 1, 2, nullptr }, "ref array@T@2" },
		{ { AIN_REF_ARRAY_STRUCT, -1, 2, nullptr }, "ref array@struct" },
		{ { AIN_IMAIN_SYSTEM, -1, 0, nullptr }, "imain_system" },
		{ { AIN_FUNC_TYPE, 0, 0, nullptr }, "functype" },
		{ { AIN_ARRAY_FUNC_TYPE, 0, 2, nullptr }, "array@functype@2" },
		{ { AIN_REF_FUNC_TYPE, 0, 0, nullptr }, "ref functype" },
		{ { AIN_REF_ARRAY_FUNC_TYPE, 0, 1, nullptr }, "ref array@functype" },
		{ { AIN_BOOL, -1, 0, nullptr }, "bool" },
		{ { AIN_ARRAY_BOOL, -1, 2, nullptr }, "array@bool@2" },
		{ { AIN_REF_BOOL, -1, 0, nullptr }, "ref bool" },
		{ { AIN_REF_ARRAY_BOOL, -1, 1, nullptr }, "ref array@bool" },
		{ { AIN_LONG_INT, -1, 0, nullptr }, "lint" },
		{ { AIN_ARRAY_LONG_INT, -1, 2, nullptr }, "array@lint@2" },
		{ { AIN_REF_LONG_INT, -1, 0, nullptr }, "ref lint" },
		{ { AIN_REF_ARRAY_LONG_INT, -1, 3, nullptr }, "ref array@lint@3" },
		{ { AIN_DELEGATE, 0, 0, nullptr }, "delegate" },
		{ { AIN_ARRAY_DELEGATE, 0, 2, nullptr }, "array@delegate@2" },
		{ { AIN_REF_ARRAY_DELEGATE, 0, 1, nullptr }, "ref array@delegate" },
		{ { AIN_UNKNOWN_TYPE_67, -1, 0, nullptr }, "type_67" },
		{ { AIN_UNKNOWN_TYPE_74, -1, 0, nullptr }, "type_74" },
		{ { AIN_UNKNOWN_TYPE_75, -1, 0, nullptr }, "type_75" },
		{ { AIN_UNKNOWN_TYPE_87, -1, 1, &str_elem }, "type_87" },
		{ { AIN_UNKNOWN_TYPE_95, -1, 0, nullptr }, "type_95" },
		{ { AIN_UNKNOWN_TYPE_100, -1, 0, nullptr }, "type_100" },
		{ { AIN_ARRAY, -1, 1, &str_elem }, "array<string>" },
		{ { AIN_ARRAY, -1, 1, &struct_elem }, "array<T>" },
		{ { AIN_ARRAY, -1, 1, &inner_array }, "array<array<string>>" },
		{ { AIN_ARRAY, -1, 0, nullptr }, "array<?>" },
		{ { AIN_REF_ARRAY, -1, 1, &str_elem }, "ref array<string>" },
		{ { AIN_ITERATOR, -1, 1, &struct_elem }, "iter<T>" },
		{ { AIN_ENUM1, -1, 1, &enum_elem }, "En#86" },
		{ { AIN_ENUM1, -1, 1, &bad_enum_elem }, "enum" },
		{ { AIN_ENUM1, 0, 0, nullptr }, "enum" },
		{ { AIN_IFACE, 1, 0, nullptr }, "T" },
		{ { AIN_IFACE, -1, 0, nullptr }, "interface" },
		{ { AIN_ENUM2, 0, 0, nullptr }, "En#91" },
		{ { AIN_ENUM3, 0, 0, nullptr }, "En#92" },
		{ { AIN_ENUM2, 1, 0, nullptr }, "enum" },
		{ { AIN_ENUM3, -1, 0, nullptr }, "enum" },
		{ { AIN_REF_ENUM, 0, 0, nullptr }, "ref En" },
		{ { AIN_REF_ENUM, 3, 0, nullptr }, "enum" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(strtype_d(ain.get(), c.type), c.text) << "code " << c.type.data;

	// Without a model every named form falls back to its unnamed text.
	EXPECT_EQ(strtype_d(nullptr, { AIN_STRUCT, 0, 0, nullptr }), "struct");
	EXPECT_EQ(strtype_d(nullptr, { AIN_ARRAY_STRUCT, 0, 2, nullptr }), "array@struct@2");
	EXPECT_EQ(strtype_d(nullptr, { AIN_ENUM2, 0, 0, nullptr }), "enum");
	EXPECT_EQ(strtype_d(nullptr, { AIN_ARRAY, -1, 1, &str_elem }), "array<string>");

	// Even the "?" given for a null type is a heap allocation that the caller frees.
	char *none = ain_strtype_d(ain.get(), nullptr);
	EXPECT_STREQ(none, "?");
	free(none);

	// Unlike the ain_strtype_d results, these are not freed by the caller. The function takes no
	// rank, so an array prints without one.
	EXPECT_STREQ(ain_strtype(ain.get(), AIN_REF_STRUCT, 1), "ref T");
	EXPECT_STREQ(ain_strtype(nullptr, AIN_ARRAY_INT, -1), "array@int");
	EXPECT_STREQ(ain_strtype(ain.get(), AIN_ENUM2, 0), "En#91");
}

TEST_F(ain_model_test, unknown_type_codes_warn)
{
	// An unrecognised code, negative ones included, is not fatal: it produces a warning and a text
	// that both carry the number.
	for (int code : { 1, 28, 68, 101, -1 }) {
		testing::internal::CaptureStderr();
		std::string text = strtype_d(nullptr, { static_cast<ain_data_type>(code), -1, 0, nullptr });
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(text, "unknown_type_" + std::to_string(code));
		EXPECT_NE(err.find("Unknown type: " + std::to_string(code)), std::string::npos) << err;
	}
}

TEST_F(ain_model_test, type_text_is_cut_at_1023_bytes)
{
	ain_ptr ain(ain_new(12));
	std::string long_name(2000, 'N');
	ain_add_struct(ain.get(), long_name.c_str());
	std::string text = strtype_d(ain.get(), { AIN_REF_STRUCT, 0, 0, nullptr });
	// "ref " takes 4 bytes, which leaves 1019 of the 2000 letters. The cut applies to the whole
	// text, not to the name alone.
	EXPECT_EQ(text.size(), 1023u);
	EXPECT_EQ(text.substr(0, 5), "ref N");
	EXPECT_EQ(strlen(ain_strtype(ain.get(), AIN_STRUCT, 0)), 1023u);
}

TEST_F(ain_model_test, variable_texts)
{
	ain_ptr ain(ain_new(12));
	ain_add_struct(ain.get(), "S");
	char text[] = "hi \"there\"";

	struct ain_variable v = {};
	// A value is printed only when has_initval is set and the type stores one, so the reference
	// and delegate rows ignore their 9. Floats get six decimals, a structure prints its value as
	// an integer, and quotes inside a string are not escaped.
	struct {
		ain_data_type data;
		int32_t struc;
		int32_t has_initval;
		union ain_initval_value value;
		const char *expected;
	} cases[] = {
		{ AIN_INT, -1, 0, { .i = 3 }, "int x" },
		{ AIN_INT, -1, 1, { .i = -3 }, "int x = -3" },
		{ AIN_BOOL, -1, 1, { .i = 1 }, "bool x = 1" },
		{ AIN_FLOAT, -1, 1, { .f = 1.5f }, "float x = 1.500000" },
		{ AIN_STRING, -1, 1, { .s = text }, "string x = \"hi \"there\"\"" },
		{ AIN_REF_INT, -1, 1, { .i = 9 }, "ref int x" },
		{ AIN_DELEGATE, 0, 1, { .i = 9 }, "delegate x" },
		{ AIN_REF_ARRAY, -1, 1, { .i = 9 }, "ref array<?> x" },
		{ AIN_STRUCT, 0, 1, { .i = 0 }, "S x = 0" },
	};
	for (const auto &c : cases) {
		char name[] = "x";
		v.name = name;
		v.type = { c.data, c.struc, 0, nullptr };
		v.has_initval = c.has_initval;
		v.initval = c.value;
		EXPECT_STREQ(ain_variable_to_string(ain.get(), &v), c.expected);
	}
}

TEST(ain_data_types, classifications)
{
	std::vector<int> containers, no_initval;
	// The range runs past both ends of the known codes, and the collected lists are compared
	// whole, so a code wrongly included shows up as well as one left out.
	for (int code = -5; code < 120; code++) {
		if (ain_is_array_data_type(code))
			containers.push_back(code);
		if (!ain_data_type_stores_initval(code))
			no_initval.push_back(code);
	}
	EXPECT_EQ(containers, (std::vector<int>{ 79, 80, 82, 86, 87 }));
	// These are the exceptions: any other code in the range, even an unknown or negative one,
	// counts as storing an initial value.
	EXPECT_EQ(no_initval, (std::vector<int>{ 18, 19, 20, 21, 22, 23, 24, 25, 31, 32, 51, 52,
		59, 60, 63, 69, 80 }));
}

// Builds a model whose globals share initial-value texts with GSET, as
// the reader leaves it, plus one GSET text that no global holds.
static struct ain *model_with_initvals()
{
	struct ain *ain = ain_new(6);
	struct ain_variable *g = ain_add_global(ain, "s");
	g->type.data = AIN_STRING;
	struct ain_initval iv = { 0, AIN_STRING, { .s = xstrdup("shared") } };
	ain_add_initval(ain, &iv);
	// The global is completed before the next ain_add_global, which may move the array g points
	// into. It receives the same pointer as the GSET record, not a copy, and this is the sharing
	// that release has to detect.
	g->has_initval = 1;
	g->initval.s = iv.value.s;

	struct ain_variable *n = ain_add_global(ain, "n");
	n->type.data = AIN_INT;
	struct ain_initval ivn = { 1, AIN_INT, { .i = 5 } };
	ain_add_initval(ain, &ivn);
	n->has_initval = 1;
	n->initval.i = 5;

	// This record names global 1, but that global keeps its integer 5, so the text belongs to GSET
	// alone. The global "t" below is the opposite case, a text without a GSET record.
	struct ain_initval own = { 1, AIN_STRING, { .s = xstrdup("own") } };
	ain_add_initval(ain, &own);

	struct ain_variable *t = ain_add_global(ain, "t");
	t->type.data = AIN_STRING;
	t->has_initval = 1;
	t->initval.s = xstrdup("global only");
	return ain;
}

// Run under the address sanitizer: each shared text must be freed once,
// whichever list goes first.
TEST_F(ain_model_test, shared_initial_value_texts_are_freed_once)
{
	// The two lists are released in three ways: both within ain_free, globals first, and initial
	// values first.
	ain_free(model_with_initvals());

	struct ain *ain = model_with_initvals();
	ain_free_globals(ain);
	EXPECT_EQ(ain->nr_globals, 0);
	EXPECT_EQ(ain->globals, nullptr);
	// The GSET records still hold readable texts.
	EXPECT_STREQ(ain->global_initvals[0].value.s, "shared");
	ain_free(ain);

	ain = model_with_initvals();
	// Freeing the records must spare "shared", which global 0 still points to, while releasing
	// "own", which nothing else holds.
	ain_free_initvals(ain);
	EXPECT_EQ(ain->nr_initvals, 0);
	EXPECT_STREQ(ain->globals[0].initval.s, "shared");
	ain_free(ain);
}

TEST_F(ain_model_test, section_frees_empty_their_lists)
{
	ain_ptr ain(ain_new(12));
	// Gives the function heap data at several depths (names, an element type and an initial
	// string), so that a missed level shows up as a leak under a leak checker.
	struct ain_function f = {};
	f.name = xstrdup("fn");
	f.nr_args = 1;
	f.nr_vars = 2;
	f.vars = static_cast<ain_variable *>(xcalloc(2, sizeof(ain_variable)));
	f.vars[0].name = xstrdup("a");
	f.vars[0].type.data = AIN_ARRAY;
	f.vars[0].type.rank = 1;
	f.vars[0].type.array_type = static_cast<ain_type *>(xcalloc(1, sizeof(ain_type)));
	f.vars[0].type.array_type[0] = { AIN_STRING, -1, 0, nullptr };
	f.vars[1].name = xstrdup("b");
	f.vars[1].type.data = AIN_STRING;
	f.vars[1].has_initval = 1;
	f.vars[1].initval.s = xstrdup("init");
	ain_add_function(ain.get(), &f);
	ain_add_struct(ain.get(), "S");
	ain_add_file(ain.get(), "x.jaf");
	add_enum(ain.get(), "E");
	struct ain_library &lib = array_push(ain->libraries, ain->nr_libraries);
	lib.name = xstrdup("L");
	struct ain_hll_function &hf = array_push(lib.functions, lib.nr_functions);
	hf.name = xstrdup("hf");
	struct ain_hll_argument &arg = array_push(hf.arguments, hf.nr_arguments);
	arg.name = xstrdup("x");
	struct ain_switch &sw = array_push(ain->switches, ain->nr_switches);
	// The case points back at its switch inside the model's array, so another push onto switches
	// could leave this pointer stale.
	array_push(sw.cases, sw.nr_cases).parent = &sw;
	array_push(ain->global_group_names, ain->nr_global_groups) = xstrdup("grp");

	// ain_ptr still runs ain_free on this model at the end of the test, so each of these calls
	// must leave its list in a state that can be freed again.
	ain_free_functions(ain.get());
	ain_free_structures(ain.get());
	ain_free_filenames(ain.get());
	ain_free_enums(ain.get());
	ain_free_libraries(ain.get());
	ain_free_switches(ain.get());
	ain_free_global_groups(ain.get());
	ain_free_messages(ain.get());
	ain_free_strings(ain.get());
	ain_free_function_types(ain.get());
	ain_free_delegates(ain.get());
	EXPECT_EQ(ain->nr_functions, 0);
	EXPECT_EQ(ain->functions, nullptr);
	EXPECT_EQ(ain->nr_structures, 0);
	EXPECT_EQ(ain->nr_filenames, 0);
	EXPECT_EQ(ain->nr_enums, 0);
	EXPECT_EQ(ain->nr_libraries, 0);
	EXPECT_EQ(ain->nr_switches, 0);
	EXPECT_EQ(ain->nr_global_groups, 0);
	EXPECT_EQ(ain->nr_messages, 0);
	EXPECT_EQ(ain->nr_strings, 0);

	// The indexes are left alone; lookups stay in bounds until rebuilt.
	char name[] = "fn";
	// The index still maps "fn" to its old number, but the array is empty, so the result is null
	// rather than a pointer outside it.
	EXPECT_EQ(ain_get_function(ain.get(), name), nullptr);
	EXPECT_EQ(ain_get_struct(ain.get(), "S"), nullptr);
	// The empty string that held number 0 was freed too, so the new text takes its place.
	EXPECT_EQ(ain_add_string(ain.get(), "again"), 0);
}

// Texts of the model's own pool are left to it and every other text is
// freed; under the sanitizers a wrong call either way is a reported fault
// (a free inside a pool block, or a leak).
TEST_F(ain_model_test, released_texts_of_the_models_pool_stay_with_the_pool)
{
	struct ain *ain = ain_new(4);
	ain->_pool = pool_create(0);
	// A second pool shows that pool_holds answers for one particular pool, not for pooled memory
	// in general.
	struct text_pool *other = pool_create(0);
	char *pooled = pool_strndup(ain->_pool, "pooled", 6);
	char *heap = xstrdup("heap");
	array_push(ain->filenames, ain->nr_filenames) = pool_strndup(ain->_pool, "a.jaf", 5);
	array_push(ain->filenames, ain->nr_filenames) = xstrdup("b.jaf");
	// Mixes both kinds of ownership in one variable: the name and initial value lie in the pool,
	// while the second name is on the heap.
	struct ain_variable v = {};
	v.name = pool_strndup(ain->_pool, "v", 1);
	v.name2 = xstrdup("v2");
	v.has_initval = 1;
	v.type.data = AIN_STRING;
	v.initval.s = pool_strndup(ain->_pool, "init", 4);
	EXPECT_TRUE(pool_holds(ain->_pool, pooled));
	EXPECT_FALSE(pool_holds(other, pooled));
	EXPECT_FALSE(pool_holds(ain->_pool, heap));
	// Covers the three inputs: a pooled text is left alone, a heap text is freed, and null is
	// accepted.
	ain_free_text(ain, pooled);
	ain_free_text(ain, heap);
	ain_free_text(ain, nullptr);
	ain_free_variable(ain, &v);
	EXPECT_EQ(v.name, nullptr);
	EXPECT_EQ(v.initval.s, nullptr);
	// Read before ain_free, because the pool behind this text belongs to the model; only the other
	// pool is destroyed by the test itself.
	EXPECT_STREQ(pooled, "pooled");
	ain_free(ain);
	pool_destroy(other);
}
