// The AIN section reader on well-formed files: every field by version, the map, enums, wrappings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ain_builder.h"
#include "fixtures.h"
#include "reader_support.h"
#include "support/fatal.h"
#include "tessel/ain.h"
#include "tessel/hashtable.h"
#include "tessel/instructions.h"
#include "tessel/system.h"
#include "tessel/string.h"

namespace {

// ---- Every fixture ----

TEST(ain_reader, every_fixture_opens_with_a_gapless_map)
{
	// SCOPED_TRACE puts the fixture's name on each failure below, since all the fixtures share
	// this one test body.
	for (size_t i = 0; i < aib_nr_fixtures; i++) {
		SCOPED_TRACE(aib_fixtures[i].name);
		std::vector<uint8_t> plain = aib_fixtures[i].build();
		std::string warnings;
		ain_ptr a = open_ok(plain, &warnings);
		ASSERT_NE(a, nullptr);
		size_t end = plain.size();
		if (!strcmp(aib_fixtures[i].name, "unknown-tag"))
			end -= 8; // the map stops at the unknown tag
		expect_map_contiguous(a.get(), end);
	}
}

// One row of the table below. The name ends up inside a generated test name, so it must be unique
// and hold only letters, digits and underscores. The program is a plain function pointer, called
// once the test runs.
struct program_case {
	const char *name;
	aib_program (*program)();
};

// Turns a version number into a distinct function without parameters, so that
// aib_versioned_program, which takes the version as an argument, fits the pointer in program_case.
template <int V> aib_program versioned()
{
	return aib_versioned_program(V);
}

const program_case program_cases[] = {
	{"v4", versioned<4>}, {"v5", versioned<5>}, {"v6", versioned<6>}, {"v7", versioned<7>},
	{"v8", versioned<8>}, {"v10", versioned<10>}, {"v11", versioned<11>}, {"v12", versioned<12>},
	{"v13", versioned<13>}, {"v14", versioned<14>}, {"cp932", aib_cp932_program},
	{"dupnames", aib_dupnames_program}, {"containers", aib_containers_program}, {"enums", aib_enums_program},
};

// How the built bytes reach the reader. PLAIN passes them to open_ok in memory; the other two go
// through a temporary file and ain_open.
enum wrapping { PLAIN, COMPRESSED, ENCIPHERED };

struct model_case {
	program_case program;
	wrapping wrap;
};

// Carries nothing but the parameter; the program and the expected map are built afresh inside the
// test.
class ain_reader_model : public testing::TestWithParam<model_case> {};

// The model holds exactly what the builder wrote, field by field with the
// version's rules, read from the plain data or from a wrapped file; the map
// gives each section's place in the plain data.
TEST_P(ain_reader_model, matches_what_was_written)
{
	const model_case &c = GetParam();
	aib_program p = c.program.program();
	// The builder is kept after writing because its tag positions and output size are the expected
	// map. They are places in the plain data, so the same values serve the wrapped files too.
	ain_builder b = aib_program_write(p);
	// A unique_ptr whose deleter is a function pointer has no default constructor, so the empty
	// pointer must name ain_free here.
	ain_ptr a(nullptr, ain_free);
	if (c.wrap == PLAIN) {
		a = open_ok(b.out);
	} else {
		std::string path = write_temp(c.wrap == ENCIPHERED ? aib_encrypt(b.out) : aib_compress(b.out));
		int error = -1;
		testing::internal::CaptureStderr();
		a = ain_ptr(ain_open(path.c_str(), &error), ain_free);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
		// The file goes before the ASSERT, which returns from the test at once on failure and
		// would leave it behind.
		remove(path.c_str());
		ASSERT_EQ(error, AIN_SUCCESS);
	}
	expect_model_matches(a.get(), p);
	expect_map_matches(a.get(), b.sections, b.out.size());
	EXPECT_EQ(a->VERS.addr, 0u);
	// The first section is the four-byte tag and the int32 version, with no other content.
	EXPECT_EQ(a->VERS.size, 8u);
}

// The leading underscore joins the suffix to the program's name, so "v4" read from a compressed
// file becomes "v4_compressed".
const char *wrap_suffix(wrapping w)
{
	switch (w) {
	case PLAIN: return "_plain";
	case COMPRESSED: return "_compressed";
	case ENCIPHERED: return "_enciphered";
	}
	return "";
}

// Crosses each program with each wrapping: 14 programs and 3 wrappings give 42 cases. A new row in
// program_cases is picked up here without further changes.
std::vector<model_case> all_model_cases()
{
	std::vector<model_case> cases;
	for (const program_case &p : program_cases)
		for (wrapping w : {PLAIN, COMPRESSED, ENCIPHERED})
			cases.push_back({p, w});
	return cases;
}

INSTANTIATE_TEST_SUITE_P(fixtures, ain_reader_model, testing::ValuesIn(all_model_cases()),
	[](const testing::TestParamInfo<model_case> &info) {
		std::string name = info.param.program.name;
		name += wrap_suffix(info.param.wrap);
		return name;
	});

// ---- Version rules at their thresholds, stated byte by byte ----

// Builds VERS plus one section written by `body` with primitives, and opens it.
template <class F> ain_ptr open_built(int version, F body, std::string *warnings = nullptr)
{
	ain_builder b(version);
	b.vers();
	// The body runs after vers(), so what it writes starts at byte 8. It must follow the layout of
	// the version passed in, because the primitives put down just what they are told.
	body(b);
	return open_ok(b.out, warnings);
}

// Versions 4 and 5 stand on the two sides of the threshold. Two globals are written so that a
// group index wrongly expected or wrongly skipped after "a" would shift the reading of "b".
TEST(ain_reader, globals_carry_group_index_from_version_5)
{
	for (int v : {4, 5}) {
		SCOPED_TRACE(v);
		ain_ptr a = open_built(v, [&](ain_builder &b) {
			b.tag("GLOB");
			b.i32(2);
			b.cstr("a");
			b.type(aib_simple(AIN_INT));
			if (v >= 5)
				b.i32(7);
			b.cstr("b");
			b.type(aib_simple(AIN_STRING));
			if (v >= 5)
				b.i32(8);
		});
		ASSERT_NE(a, nullptr);
		ASSERT_EQ(a->nr_globals, 2);
		EXPECT_STREQ(a->globals[1].name, "b");
		EXPECT_EQ(a->globals[1].type.data, AIN_STRING);
		// A version 4 file has no word for the group index, and the field then reads 0.
		EXPECT_EQ(a->globals[0].group_index, v >= 5 ? 7 : 0);
		EXPECT_EQ(a->globals[1].group_index, v >= 5 ? 8 : 0);
		EXPECT_EQ(a->globals[1].var_type, AIN_VAR_GLOBAL);
	}
}

// The word is written as 5 so that a reader copying it unchanged would fail: the field must become
// exactly true. In version 7 the word is absent and the field must be false, while the crc at the
// end of the record shows that nothing was shifted.
TEST(ain_reader, is_label_through_version_6_and_any_nonzero_value_is_true)
{
	for (int v : {6, 7}) {
		SCOPED_TRACE(v);
		ain_ptr a = open_built(v, [&](ain_builder &b) {
			b.tag("FUNC");
			b.i32(1);
			b.i32(0x40);     // address
			b.cstr("f");
			if (v <= 6)
				b.i32(5); // is_label
			b.i32(AIN_INT);  // return data
			b.i32(-1);       // return struc
			b.i32(0);        // nr_args
			b.i32(0);        // nr_vars
			b.i32(0x77);     // crc
		});
		ASSERT_NE(a, nullptr);
		EXPECT_EQ(a->functions[0].is_label, v <= 6);
		EXPECT_EQ(a->functions[0].crc, 0x77);
		EXPECT_EQ(a->functions[0].address, 0x40u);
	}
}

// The variable after the reference is what makes a mistake visible. If the reader took a value for
// "r", it would swallow the start of the next name, and "n" would no longer come out as 3.
TEST(ain_reader, version_8_reference_local_with_initval_stores_no_value)
{
	aib_variable r = aib_var("r", aib_simple(AIN_REF_INT));
	r.has_initval = 1;
	r.initval_i = 0x12345678; // not written: references carry no value
	aib_program p(8);
	p.sections = {"VERS", "FUNC"};
	p.functions = {{0, "f", 0, aib_simple(AIN_VOID), 0, -1, 0, 0,
		{r, aib_var("<void>", aib_simple(AIN_VOID)), aib_var_int("n", aib_simple(AIN_INT), 3)}}};
	ain_builder b = aib_program_write(p);
	ain_ptr a = open_ok(b.out);
	ASSERT_NE(a, nullptr);
	const struct ain_function &f = a->functions[0];
	ASSERT_EQ(f.nr_vars, 3);
	EXPECT_EQ(f.vars[0].has_initval, 1);
	EXPECT_STREQ(f.vars[1].name, "<void>");
	EXPECT_EQ(f.vars[2].initval.i, 3);
	// name + type + has_initval per variable, and one value for "n".
	size_t vars_bytes = (2 + 12 + 4) + (7 + 12 + 4) + (2 + 12 + 4 + 4);
	// Tag and count take 8 bytes; the function takes 26 for its address, name, two-word return
	// type, two counts and crc. With the 63 bytes of variables the section is 97 bytes long; a
	// stored value for "r" would make it 101.
	EXPECT_EQ(a->FUNC.size, 4 + 4 + (4 + 2 + 8 + 8 + 4) + vars_bytes);
}

TEST(ain_reader, array_of_array_reads_two_nested_levels)
{
	aib_type t = aib_container(AIN_ARRAY, {aib_container(AIN_ARRAY, {aib_simple(AIN_INT)})});
	aib_struct s;
	s.name = "S";
	s.members = {aib_var("grid", t)};
	aib_program p(11);
	p.sections = {"VERS", "STRT"};
	p.structures = {s};
	ain_ptr a = open_ok(aib_program_write(p).out);
	ASSERT_NE(a, nullptr);
	const struct ain_type &m = a->structures[0].members[0].type;
	EXPECT_EQ(m.data, AIN_ARRAY);
	// For AIN_ARRAY the rank goes with the nested types: rank 1 here, with one type under
	// array_type. The inner array repeats the pattern, and the null pointer under the int ends the
	// chain.
	EXPECT_EQ(m.rank, 1);
	ASSERT_NE(m.array_type, nullptr);
	EXPECT_EQ(m.array_type[0].data, AIN_ARRAY);
	EXPECT_EQ(m.array_type[0].rank, 1);
	ASSERT_NE(m.array_type[0].array_type, nullptr);
	EXPECT_EQ(m.array_type[0].array_type[0].data, AIN_INT);
	EXPECT_EQ(m.array_type[0].array_type[0].array_type, nullptr);
}

TEST(ain_reader, old_array_codes_carry_rank_without_nested_types)
{
	ain_ptr a = open_built(12, [](ain_builder &b) {
		b.tag("GLOB");
		b.i32(1);
		b.cstr("m");
		// A version 12 global has a second string after its name, left empty here; the globals
		// written for versions 4 and 5 above have none. Leaving it out would shift the type that
		// follows.
		b.cstr("");
		// The rank is 2, yet no nested types follow it. A reader that took the rank of this code
		// for a count of nested types would run into the group index.
		b.type(aib_simple(AIN_ARRAY_INT, -1, 2));
		b.i32(0);
	});
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->globals[0].type.rank, 2);
	EXPECT_EQ(a->globals[0].type.array_type, nullptr);
}

TEST(ain_reader, library_argument_is_a_code_before_14_and_a_full_type_from_14)
{
	for (int v : {13, 14}) {
		SCOPED_TRACE(v);
		ain_ptr a = open_built(v, [&](ain_builder &b) {
			b.tag("HLL0");
			b.i32(1);
			b.cstr("Lib");
			b.i32(1);
			b.cstr("F");
			// The struct number 4 is passed for both versions, but the version 13 layout has no
			// room for it. There the field must read -1, the value for no struct, and not 0.
			b.hll_type(aib_simple(AIN_INT, 4, 0));
			b.i32(1);
			b.cstr("a");
			b.hll_type(aib_simple(AIN_STRUCT, 2, 0));
		});
		ASSERT_NE(a, nullptr);
		const struct ain_hll_function &f = a->libraries[0].functions[0];
		EXPECT_EQ(f.return_type.data, AIN_INT);
		EXPECT_EQ(f.return_type.struc, v >= 14 ? 4 : -1);
		EXPECT_EQ(f.arguments[0].type.struc, v >= 14 ? 2 : -1);
		// Before 14 each library type is one int32.
		EXPECT_EQ(a->HLL0.size, 4 + 4 + 4 + 4 + 2 + (v >= 14 ? 12 : 4) + 4 + 2 + (v >= 14 ? 12 : 4));
	}
}

TEST(ain_reader, library_function_of_100_arguments_is_accepted)
{
	ain_ptr a = open_built(8, [](ain_builder &b) {
		b.tag("HLL0");
		b.i32(1);
		b.cstr("Lib");
		b.i32(1);
		b.cstr("F");
		b.i32(AIN_VOID);
		b.i32(100);
		// In version 8 an argument is its name and one bare type code, so each takes 6 bytes here.
		for (int i = 0; i < 100; i++) {
			b.cstr("a");
			b.i32(AIN_INT);
		}
	});
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->libraries[0].functions[0].nr_arguments, 100);
}

// The scramble covers every byte value and message lengths past 256.
TEST(ain_reader, msg1_messages_descramble_to_the_bytes_written)
{
	std::string all;
	// Since 7 is odd, i * 7 modulo 256 takes every byte value once in any 256 steps in a row. At
	// 600 characters the text goes through all of them twice and into a third round.
	for (int i = 0; i < 600; i++)
		all.push_back(static_cast<char>(i * 7));
	// The explicit length keeps the zero byte inside "x\0y"; built from the literal alone, the
	// string would end after "x".
	std::vector<std::string> messages = {"", "a", all, std::string("x\0y", 3)};
	ain_ptr a = open_built(7, [&](ain_builder &b) { b.msg1(messages, -5); });
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->msg1_uk, -5);
	ASSERT_EQ(a->nr_messages, 4);
	for (int i = 0; i < 4; i++) {
		// Compared by the stored size and not up to a terminator, or the message with the zero
		// byte inside would pass after its first character.
		EXPECT_EQ(std::string(a->messages[i]->text, a->messages[i]->size), messages[i]);
		EXPECT_TRUE(a->messages[i]->cow);
	}
}

TEST(ain_reader, sections_in_any_order_open_with_a_gapless_map)
{
	aib_program p = aib_versioned_program(8);
	ain_builder b(8);
	b.vers();
	b.str0(p.strings);
	// GSET stands before GLOB, so the values come up in the file before the globals they belong
	// to. The check on globals[0] below shows that they arrive all the same.
	b.gset(p.initvals);
	b.glob(p.globals);
	b.func(p.functions);
	b.code(p.code);
	b.msgf(3);
	ain_ptr a = open_ok(b.out);
	ASSERT_NE(a, nullptr);
	expect_map_matches(a.get(), b.sections, b.out.size());
	expect_map_contiguous(a.get(), b.out.size());
	EXPECT_EQ(a->globals[0].initval.i, 5);
	EXPECT_EQ(a->msgf, 3);
}

// The last of several values for one global wins; the earlier string is
// not leaked or freed twice (checked by the sanitizers).
TEST(ain_reader, later_gset_record_for_a_global_wins)
{
	ain_ptr a = open_built(8, [](ain_builder &b) {
		b.glob({aib_var("s", aib_simple(AIN_STRING))});
		// Both records name global 0. The first string has to be released when the second replaces
		// it, and has_initval stays 1 and does not count the records.
		b.gset({{0, AIN_STRING, "first", 0}, {0, AIN_STRING, "second", 0}});
	});
	ASSERT_NE(a, nullptr);
	EXPECT_STREQ(a->globals[0].initval.s, "second");
	EXPECT_EQ(a->globals[0].has_initval, 1);
}

// ---- The walk ----

TEST(ain_reader, unknown_tag_after_the_last_section_warns_and_ends_the_map_there)
{
	const aib_fixture *f = aib_find_fixture("unknown-tag");
	ASSERT_NE(f, nullptr);
	std::vector<uint8_t> plain = f->build();
	std::string warnings;
	ain_ptr a = open_ok(plain, &warnings);
	ASSERT_NE(a, nullptr);
	EXPECT_NE(warnings.find("Junk at end of AIN file?"), std::string::npos) << warnings;
	// The same program written without the unknown tag supplies the expected tags, so the junk may
	// not move or stretch a section before it.
	ain_builder b = aib_program_write(aib_versioned_program(8));
	expect_map_matches(a.get(), b.sections, plain.size() - 8);
}

TEST(ain_reader, a_version_only_file_opens)
{
	ain_builder b(12);
	b.vers();
	ain_ptr a = open_ok(b.out);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->version, 12);
	EXPECT_EQ(a->nr_functions, 0);
	// No function is named "0" here, so alloc keeps -1, which cannot be mistaken for function 0.
	EXPECT_EQ(a->alloc, -1);
	expect_map_contiguous(a.get(), 8);
}

// ---- Name indexes ----

TEST(ain_reader, function_index_lists_every_function_of_a_name_in_order)
{
	ain_ptr a = open_ok(aib_find_fixture("dupnames")->build());
	ASSERT_NE(a, nullptr);
	char name0[] = "update";
	char name2[] = "update#2";
	char name3[] = "update#3";
	// A bare name gives the first function of that name, here number 2. A suffix picks a later
	// one, so "update#2" gives function 4, and a number the name does not reach gives null.
	EXPECT_EQ(ain_get_function(a.get(), name0), &a->functions[2]);
	EXPECT_EQ(ain_get_function(a.get(), name2), &a->functions[4]);
	EXPECT_EQ(ain_get_function(a.get(), name3), nullptr);
	// This is the place within the list of functions sharing the name, not the place in the
	// functions array: function 6 gives 1.
	EXPECT_EQ(ain_get_function_index(a.get(), &a->functions[6]), 1);
	// The last function named "0" is the allocator.
	EXPECT_EQ(a->alloc, 8);
	EXPECT_EQ(ain_get_struct_no(a.get(), "Point"), 0);
}

// The index the reader builds is the one adding every function in order
// builds: the same keys in the same buckets and order, the same lists.
std::vector<std::pair<std::string, std::vector<int32_t>>> index_contents(const struct ain *a)
{
	// Copies keys and lists out of the hash table, so the result stays valid when the model's
	// index is built again.
	std::vector<std::pair<std::string, std::vector<int32_t>>> out;
	for (size_t b = 0; b < a->_func_ht->nr_buckets; b++) {
		const struct ht_bucket *bucket = a->_func_ht->buckets[b];
		if (!bucket)
			continue;
		for (const struct ht_slot &slot : array_span(bucket->slots, bucket->nr_slots)) {
			const struct func_list *list = static_cast<const struct func_list *>(slot.value);
			// The bucket number is put in front of the key, so two indexes with the same names in
			// different buckets compare as different. The order within a bucket is kept by the
			// order of the vector.
			out.emplace_back(std::to_string(b) + ":" + slot.key,
				std::vector<int32_t>(list->slots, list->slots + list->nr_slots));
		}
	}
	return out;
}

TEST(ain_reader, function_index_equals_the_one_built_function_by_function)
{
	for (const char *name : {"dupnames", "v14", "cp932", "empty"}) {
		SCOPED_TRACE(name);
		ain_ptr a = open_ok(aib_find_fixture(name)->build());
		ASSERT_NE(a, nullptr);
		// Must be taken before ain_index_functions, which builds the index again in the same
		// model.
		auto read = index_contents(a.get());
		ain_index_functions(a.get());
		EXPECT_EQ(read, index_contents(a.get()));
		// There is one key for each distinct name. The functions of "dupnames" share 5 names,
		// while in the other three fixtures no name repeats, so keys and functions are equal in
		// number.
		EXPECT_EQ(read.size(), std::string(name) == "dupnames" ? 5u : static_cast<size_t>(a->nr_functions));
	}
}

// ---- Enums ----

std::vector<std::string> symbols_of(const struct ain_enum &e)
{
	std::vector<std::string> out;
	for (int i = 0; i < e.nr_symbols; i++)
		out.push_back(e.symbols[i]);
	return out;
}

TEST(ain_reader, enum_symbols_are_the_strings_their_function_pushes)
{
	ain_ptr a = open_ok(aib_find_fixture("enums")->build());
	ASSERT_NE(a, nullptr);
	ASSERT_EQ(a->nr_enums, 3);
	EXPECT_EQ(symbols_of(a->enums[0]), (std::vector<std::string>{"RED", "GREEN", "BLUE"}));
	EXPECT_EQ(symbols_of(a->enums[1]), (std::vector<std::string>{"SMALL", "LARGE"}));
	EXPECT_EQ(a->enums[2].nr_symbols, 0);
	// The symbols are the string constants' own texts.
	bool found = false;
	// Compares pointers, not characters. The symbols borrow the text of the string constants, so
	// they must not be freed on their own or used after the strings are gone.
	for (int32_t i = 0; i < a->nr_strings; i++)
		found |= a->strings[i]->text == a->enums[0].symbols[0];
	EXPECT_TRUE(found);
}

TEST(ain_reader, enum_functions_are_named_by_version)
{
	for (int v : {13, 14}) {
		SCOPED_TRACE(v);
		ain_ptr a = open_ok(aib_program_write(aib_versioned_program(v)).out);
		ASSERT_NE(a, nullptr);
		ASSERT_EQ(a->nr_enums, 1);
		EXPECT_EQ(symbols_of(a->enums[0]), (std::vector<std::string>{"RED", "GREEN", "BLUE"}));
	}
	// A version 14 file whose function keeps the older name finds nothing.
	aib_program p = aib_versioned_program(13);
	// Only the version number changes; the function keeps the name given to it for version 13. The
	// lookup by the version 14 name then fails, which costs the enum its symbols but does not stop
	// the file from opening.
	p.version = 14;
	p.libraries.clear();
	std::string warnings;
	ain_ptr a = open_ok(aib_program_write(p).out, &warnings);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->enums[0].nr_symbols, 0);
	EXPECT_NE(warnings.find("Failed to parse enum: Color"), std::string::npos) << warnings;
}

TEST(ain_reader, enums_without_a_single_good_function_warn)
{
	std::string warnings;
	ain_ptr a = open_ok(aib_find_fixture("enums-bad")->build(), &warnings);
	ASSERT_NE(a, nullptr);
	EXPECT_NE(warnings.find("Failed to parse enum: Missing"), std::string::npos) << warnings;
	EXPECT_NE(warnings.find("Failed to parse enum: Twice"), std::string::npos) << warnings;
	EXPECT_NE(warnings.find("Encountered invalid string number when parsing enums"), std::string::npos) << warnings;
	EXPECT_EQ(a->enums[0].nr_symbols, 0);
	EXPECT_EQ(a->enums[1].nr_symbols, 0);
	// Trouble with the other enums does not spread: the third still gets its one symbol.
	EXPECT_EQ(symbols_of(a->enums[2]), (std::vector<std::string>{"ONE"}));
}

// An enum function ending without ENDFUNC stops at the end of the code.
TEST(ain_reader, enum_function_may_run_to_the_end_of_the_code)
{
	aib_code c;
	int32_t addr = c.begin_function(0);
	c.op(S_PUSH, {0});
	ain_ptr a = open_built(12, [&](ain_builder &b) {
		b.code(c);
		// The enum "E" is tied to its function by the name "E@String", and the function to its
		// code by the address. The pushed number 0 then selects "A" from STR0.
		b.func({{addr, "E@String", 0, aib_simple(AIN_STRING), 0, -1, 0, 0, {}}});
		b.str0({"A"});
		b.enum_names({"E"});
	});
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(symbols_of(a->enums[0]), (std::vector<std::string>{"A"}));
}

// ---- The instruction table follows the version ----

TEST(ain_reader, version_11_adjusts_the_instruction_table_for_good)
{
	// The instruction table is shared by the whole process, so an earlier test that opened a
	// version 11 or later file may have widened it already. Without the reset, the first width
	// check would depend on test order.
	instructions_reset();
	ain_builder old(10);
	old.vers();
	ain_ptr a = open_ok(old.out);
	EXPECT_EQ(instruction_width(CALLHLL), 10);
	ain_builder v11(11);
	v11.vers();
	a = open_ok(v11.out);
	// An instruction is a two-byte opcode and four bytes per argument, so CALLHLL grows from two
	// arguments (10 bytes) to three (14).
	EXPECT_EQ(instruction_width(CALLHLL), 14);
	EXPECT_EQ(instruction_width(NEW), 10);
	// Opening a version 10 file again does not narrow the table.
	a = open_ok(old.out);
	EXPECT_EQ(instruction_width(CALLHLL), 14);
	instructions_reset();
}

// Enum derivation steps with the adjusted widths: a three-argument CALLHLL
// before the pushes is skipped whole in a version 12 file.
TEST(ain_reader, enum_derivation_uses_the_adjusted_widths)
{
	// Starting from the unadjusted table means that opening this file must itself widen it, and
	// must do so before the enum's code is walked.
	instructions_reset();
	aib_code c;
	int32_t addr = c.begin_function(0);
	c.op(CALLHLL, {0, 0, 65}); // 65 is S_PUSH's opcode: misread if CALLHLL were 10 bytes
	c.op(S_PUSH, {0});
	c.op(ENDFUNC, {0});
	ain_ptr a = open_built(12, [&](ain_builder &b) {
		b.code(c);
		b.func({{addr, "E@String", 0, aib_simple(AIN_STRING), 0, -1, 0, 0, {}}});
		b.str0({"A"});
		b.enum_names({"E"});
	});
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(symbols_of(a->enums[0]), (std::vector<std::string>{"A"}));
	instructions_reset();
}

// ---- The path reader ----

TEST(ain_reader, open_reports_the_container_errors)
{
	int error = -1;
	EXPECT_EQ(ain_open("/nonexistent/file.ain", &error), nullptr);
	EXPECT_EQ(error, AIN_FILE_ERROR);
	ain_builder b(8);
	b.vers();
	std::string path = write_temp(b.out); // plain, not wrapped
	testing::internal::CaptureStdout();
	EXPECT_EQ(ain_open(path.c_str(), &error), nullptr);
	// A file in neither wrapping is refused, and its first four bytes are printed on standard
	// output.
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "VERS\n");
	EXPECT_EQ(error, AIN_UNRECOGNIZED_FORMAT);
	remove(path.c_str());
}

} // namespace
