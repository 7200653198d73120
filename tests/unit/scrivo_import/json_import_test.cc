// The JSON import: round trips with the export, records and types, keys, messages, and what it must leave valid.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "import_test_util.h"
#include "json_import.h"
#include "support/fatal.h"
#include "tessel/ain_writer.h"
#include "tessel/instructions.h"

namespace {

// A document holding one function with the given return type.
std::string function_with_type(const std::string &type)
{
	// The type is pasted in as raw JSON, not quoted or checked, so callers can pass malformed
	// shapes as easily as valid ones. The other keys a function must have are present, which
	// leaves the type as the one possible cause of an error.
	return R"({"functions": [{"name": "f", "return-type": )" + type +
		R"(, "arguments": [], "variables": []}]})";
}

struct ain *model_with_one_function(const std::string &type)
{
	// The model is handed to the caller, who has to release it with ain_free().
	struct ain *ain = ain_new(12);
	import_json(ain, function_with_type(type));
	return ain;
}

} // namespace

// Every fixture: the document of a model imported into a new model of the
// same version gives that document again, and imported over the model it
// came from, the same plain file where nothing is lost on the way.
TEST(json_import, export_import_export_gives_the_same_document_for_every_fixture)
{
	for (size_t i = 0; i < aib_nr_fixtures; i++) {
		SCOPED_TRACE(aib_fixtures[i].name);
		// Takes no argument, so it acts on state shared by the whole process. It runs before each
		// fixture is opened, to keep one model's instruction set from carrying over into the next.
		instructions_reset();
		struct ain *ain = import_open_fixture(aib_fixtures[i].name);
		ASSERT_NE(ain, nullptr);
		std::string doc = import_json_of(ain);

		// First direction: an empty model has nothing of its own to fall back on, so a part the
		// import dropped would be missing from the second document.
		struct ain *fresh = ain_new(ain->version);
		import_json(fresh, doc);
		EXPECT_EQ(import_json_of(fresh), doc);
		ain_free(fresh);

		size_t len1 = 0, len2 = 0;
		// Second direction: the bytes are taken before the import over the same model, since that
		// import replaces the declarations they are made from. This also covers data that the JSON
		// document does not show.
		uint8_t *before = ain_flatten(ain, &len1);
		import_json(ain, doc);
		EXPECT_EQ(import_json_of(ain), doc);
		uint8_t *after = ain_flatten(ain, &len2);
		// Version 14 library types lose their structure numbers in the
		// document (only the code is written for them).
		if (ain->version < 14) {
			// The lengths are compared first, so memcmp() does not run past the end of the shorter
			// buffer.
			EXPECT_TRUE(len1 == len2 && !memcmp(before, after, len1)) << "plain file changed";
		}
		// The flattened buffers belong to the caller and are independent of the model, so they are
		// freed separately from it.
		free(before);
		free(after);
		ain_free(ain);
	}
}

// Only "version": the single values the document leaves out become 0,
// every list is kept.
TEST(json_import, missing_sections_are_kept_and_missing_values_become_zero)
{
	struct ain *ain = import_open_fixture("v8");
	ASSERT_NE(ain, nullptr);
	// Set to values other than 0, so that the zeros found after the import can only come from the
	// import itself.
	ain->keycode = 7;
	ain->main = 1;
	ain->msgf = 1;
	ain->ojmp = 3;
	int32_t functions = ain->nr_functions, globals = ain->nr_globals, files = ain->nr_filenames;
	// The address is remembered as well as the count: an equal pointer afterwards shows that the
	// list was left alone, not rebuilt with the same length.
	struct ain_function *fn = ain->functions;
	import_json(ain, R"({"version": 9})");
	EXPECT_EQ(ain->version, 9);
	EXPECT_EQ(ain->keycode, 0);
	EXPECT_EQ(ain->main, 0);
	EXPECT_EQ(ain->msgf, 0);
	EXPECT_EQ(ain->game_version, 0);
	EXPECT_EQ(ain->ojmp, 0);
	EXPECT_EQ(ain->functions, fn);
	EXPECT_EQ(ain->nr_functions, functions);
	EXPECT_EQ(ain->nr_globals, globals);
	EXPECT_EQ(ain->nr_filenames, files);

	// A document that is not an object has none of the keys.
	ain->version = 8;
	import_json(ain, "[1, 2]");
	// The array parses as valid JSON, so there is no error; the lookup of "version" simply finds
	// nothing and the 8 set above turns into 0. The lists stay, just as with an object that lacks
	// their keys.
	EXPECT_EQ(ain->version, 0);
	EXPECT_EQ(ain->nr_functions, functions);
	ain_free(ain);
}

// Function, variable and initial-value fields, with defaults.
TEST(json_import, function_and_variable_fields)
{
	struct ain *ain = ain_new(12);
	import_json(ain, R"({"functions": [
		{"index": 99, "name": "f", "is-label": true, "unknown-bool": true, "return-type": [10, -1, 0],
		 "address": 4294967295, "crc": -5,
		 "arguments": [{"name": "a", "name2": "a2", "type": [11, -1, 0], "initval": 1.5}],
		 "variables": [{"name": "s", "type": [12, -1, 0], "initval": "t\u00e9", "group-index": 3},
		               {"name": "r", "type": [18, -1, 0], "initval": 0}]},
		{"name": "g", "return-type": [0, -1, 0], "arguments": [], "variables": []}]})");
	// Functions are placed by their position in the list. The "index" of 99 has no effect, and f
	// is function 0.
	ASSERT_EQ(ain->nr_functions, 2);
	const struct ain_function &f = ain->functions[0];
	EXPECT_STREQ(f.name, "f");
	EXPECT_TRUE(f.is_label);
	// The key "unknown-bool" fills is_lambda; where it is left out, as for g below, the field is
	// 0.
	EXPECT_EQ(f.is_lambda, 1);
	EXPECT_EQ(f.address, 0xFFFFFFFFu);
	EXPECT_EQ(f.crc, -5);
	EXPECT_EQ(f.return_type.data, AIN_INT);
	EXPECT_EQ(f.struct_type, -1);
	ASSERT_EQ(f.nr_args, 1);
	// Arguments and variables share one array, arguments first: 1 argument and 2 variables give 3
	// entries, with "s" at index 1 and "r" at index 2.
	ASSERT_EQ(f.nr_vars, 3);
	EXPECT_STREQ(f.vars[0].name2, "a2");
	EXPECT_EQ(f.vars[0].has_initval, 1);
	// The variable's type chooses the member of initval to fill: type 11 reads a float, type 12 a
	// string and type 10 an integer. Reading another member would give a meaningless value.
	EXPECT_EQ(f.vars[0].initval.f, 1.5f);
	EXPECT_EQ(f.vars[0].group_index, -1);
	EXPECT_EQ(f.vars[1].name2, nullptr);
	EXPECT_STREQ(f.vars[1].initval.s, "t\xC3\xA9");
	EXPECT_EQ(f.vars[1].group_index, 3);
	// The presence of the key decides, not its value: an "initval" of 0 still counts as an initial
	// value.
	EXPECT_EQ(f.vars[2].has_initval, 1);
	EXPECT_EQ(f.vars[2].var_type, AIN_VAR_LOCAL);

	const struct ain_function &g = ain->functions[1];
	EXPECT_FALSE(g.is_label);
	EXPECT_EQ(g.is_lambda, 0);
	EXPECT_EQ(g.address, 0u);
	// With no arguments and no variables there is no array at all, so code that walks vars has to
	// go by nr_vars.
	EXPECT_EQ(g.vars, nullptr);

	// Imports into the same model. This document has no "functions", so the two functions from
	// above stay while the globals are replaced.
	import_json(ain, R"({"globals": [{"name": "x", "type": [10, -1, 0], "initval": 5}]})");
	ASSERT_EQ(ain->nr_globals, 1);
	EXPECT_EQ(ain->globals[0].has_initval, 1);
	EXPECT_EQ(ain->globals[0].initval.i, 5);
	EXPECT_EQ(ain->globals[0].var_type, AIN_VAR_GLOBAL);
	ain_free(ain);
}

// Types: the chain of nested types, containers without one, bad shapes.
TEST(json_import, types_and_their_nested_chain)
{
	// A type is written as [data, struc, rank], with an optional fourth element that lists the
	// nested types.
	struct ain *ain = model_with_one_function("[79, -1, 1, [[10, -1, 0]]]");
	const struct ain_type *t = &ain->functions[0].return_type;
	EXPECT_EQ(t->data, AIN_ARRAY);
	ASSERT_EQ(t->rank, 1);
	ASSERT_NE(t->array_type, nullptr);
	EXPECT_EQ(t->array_type[0].data, AIN_INT);
	EXPECT_EQ(t->array_type[0].array_type, nullptr);
	ain_free(ain);

	ain = model_with_one_function("[79, -1, 1, []]");
	// An empty list counts as no nested type: the pointer stays null although the rank is 1, so a
	// rank above 0 does not promise an array_type.
	EXPECT_EQ(ain->functions[0].return_type.array_type, nullptr);
	EXPECT_EQ(ain->functions[0].return_type.rank, 1);
	ain_free(ain);

	// Two levels: array of array of string.
	ain = model_with_one_function("[80, -1, 1, [[79, -1, 1], [12, -1, 0]]]");
	// The list is flat, one entry per level: [79, -1, 1] is the element type of the outer array,
	// and [12, -1, 0] is the element type of that one. `t` is fetched again because the model it
	// pointed into has been freed.
	t = &ain->functions[0].return_type;
	ASSERT_NE(t->array_type, nullptr);
	ASSERT_NE(t->array_type[0].array_type, nullptr);
	EXPECT_EQ(t->array_type[0].array_type[0].data, AIN_STRING);
	ain_free(ain);

	// A rank above 1 keeps its count of nested types; those the list
	// does not give are void.
	ain = model_with_one_function("[79, -1, 2, [[10, -1, 0]]]");
	t = &ain->functions[0].return_type;
	// Rank 2 gives two nested entries, and the single listed type fills the first. The second
	// still gets valid values, with struc -1 for "no structure" and not 0, which would name
	// structure 0.
	EXPECT_EQ(t->array_type[0].data, AIN_INT);
	EXPECT_EQ(t->array_type[1].data, AIN_VOID);
	EXPECT_EQ(t->array_type[1].struc, -1);
	ain_free(ain);

	struct bad_type {
		const char *type;
		const char *message;
	};
	// The rank-0 cases differ in where the fault sits. In the first the outer type has rank 0 but
	// a nested type; in the second an inner type has rank 0 although another entry follows it. A
	// rank of 0 is fine for the last entry of a chain.
	const bad_type cases[] = {
		{"[10, -1]", "Invalid type declaration (array size = 2)"},
		{"[10, -1, 0, [], 1]", "Invalid type declaration (array size = 5)"},
		{"[79, -1, 1, 5]", "Non-array in array-type slot"},
		{"[79, -1, 1, [5]]", "Non-array in array-type list"},
		{"[79, -1, 1, [[10, -1]]]", "Invalid type declaration (array size = 2)"},
		{"[79, -1, 1, [[10, \"x\", 0]]]", "Non-number in type declaration"},
		{"[\"79\", -1, 1]", "Non-number in type declaration"},
		{"[79, -1, 0, [[10, -1, 0]]]", "Invalid array rank: 0"},
		{"[79, -1, 1, [[79, -1, 0], [10, -1, 0]]]", "Invalid array rank: 0"},
		{"{}", "Expected an array for 'return-type'"},
	};
	for (const bad_type &c : cases) {
		SCOPED_TRACE(c.type);
		// A new model for each case, so that nothing from a failed import can influence the next
		// one. Freeing it also shows that a half-finished import leaves a model that ain_free()
		// can take.
		struct ain *m = ain_new(12);
		EXPECT_FATAL(import_json(m, function_with_type(c.type)), c.message);
		ain_free(m);
	}
}

// Structures, libraries (a code or a whole type), switches, text lists,
// function types and enums.
TEST(json_import, other_sections)
{
	struct ain *ain = ain_new(14);
	// Structure "B" gives only its name, which is enough for a structure; its other fields fall
	// back to defaults. The library function has a bare code, 12, as its return type and a full
	// type list for its argument, so both spellings are read here.
	import_json(ain, R"({
		"structures": [{"name": "A", "interfaces": [[1, 7]], "constructor": 2, "members": [{"name": "m", "type": [10, -1, 0]}]},
		               {"name": "B"}],
		"libraries": [{"name": "L", "functions": [{"name": "f", "return-type": 12,
			"arguments": [{"name": "a", "type": [79, -1, 1, [[12, -1, 0]]]}]}]}],
		"switches": [{"case-type": 4, "default-address": -1, "cases": [{"value": 3, "address": 40}]}],
		"filenames": ["a.jaf", "b.jaf"],
		"function-types": [{"name": "F", "return-type": [10, -1, 0], "arguments": [{"name": "x", "type": [10, -1, 0]}], "variables": [{"name": "y", "type": [10, -1, 0]}]}],
		"delegates": [{"name": "D", "return-type": [0, -1, 0], "arguments": [], "variables": []}],
		"global-groups": ["G"],
		"enums": [{"name": "E", "values": ["ONE", "TWO", "THREE"]}, {"name": "Empty", "values": []}]
	})");
	ASSERT_EQ(ain->nr_structures, 2);
	const struct ain_struct &a = ain->structures[0];
	ASSERT_EQ(a.nr_interfaces, 1);
	// An interface is a pair: [1, 7] gives structure number 1 and 7 for uk.
	EXPECT_EQ(a.interfaces[0].struct_type, 1);
	EXPECT_EQ(a.interfaces[0].uk, 7);
	EXPECT_EQ(a.constructor, 2);
	// A missing constructor or destructor number becomes -1, since 0 is the number of a real
	// function.
	EXPECT_EQ(a.destructor, -1);
	ASSERT_EQ(a.nr_members, 1);
	EXPECT_EQ(a.members[0].var_type, AIN_VAR_MEMBER);
	EXPECT_EQ(ain->structures[1].nr_members, 0);
	EXPECT_EQ(ain_get_struct_no(ain, "B"), 1);

	ASSERT_EQ(ain->nr_libraries, 1);
	const struct ain_hll_function &hf = ain->libraries[0].functions[0];
	EXPECT_EQ(hf.return_type.data, AIN_STRING);
	// A bare code carries no structure number, so struc has to be set to -1 by the import.
	EXPECT_EQ(hf.return_type.struc, -1);
	ASSERT_EQ(hf.nr_arguments, 1);
	EXPECT_EQ(hf.arguments[0].type.data, AIN_ARRAY);
	ASSERT_NE(hf.arguments[0].type.array_type, nullptr);
	EXPECT_EQ(hf.arguments[0].type.array_type[0].data, AIN_STRING);

	ASSERT_EQ(ain->nr_switches, 1);
	EXPECT_EQ(ain->switches[0].case_type, AIN_SWITCH_STRING);
	ASSERT_EQ(ain->switches[0].nr_cases, 1);
	EXPECT_EQ(ain->switches[0].cases[0].address, 40);
	// Each case points back at its switch inside the model's own array. If that array were moved
	// after the cases were linked, these pointers would dangle.
	EXPECT_EQ(ain->switches[0].cases[0].parent, &ain->switches[0]);

	ASSERT_EQ(ain->nr_filenames, 2);
	EXPECT_STREQ(ain->filenames[1], "b.jaf");
	ASSERT_EQ(ain->nr_function_types, 1);
	EXPECT_EQ(ain->function_types[0].nr_arguments, 1);
	// nr_variables includes the arguments: 1 argument and 1 variable make 2, the same layout as
	// for functions.
	EXPECT_EQ(ain->function_types[0].nr_variables, 2);
	EXPECT_EQ(ain->nr_delegates, 1);
	ASSERT_EQ(ain->nr_global_groups, 1);

	ASSERT_EQ(ain->nr_enums, 2);
	ASSERT_EQ(ain->enums[0].nr_symbols, 3);
	EXPECT_STREQ(ain->enums[0].symbols[0], "ONE");
	EXPECT_STREQ(ain->enums[0].symbols[2], "THREE");
	EXPECT_EQ(ain->enums[1].nr_symbols, 0);
	ain_free(ain);
}

// Keys in any letter case; the first of two equal keys counts, and the
// second is not looked at.
TEST(json_import, keys_in_another_case_and_repeated_keys)
{
	struct ain *ain = ain_new(12);
	// The second "version" is a string and the second "functions" a number. Either one would be a
	// fatal error if it were read, so a normal return already shows that the repeats are skipped.
	import_json(ain, R"({"VERSION": 7, "version": "x", "Functions": [{"Name": "f", "RETURN-TYPE": [10, -1, 0],
		"Arguments": [{"NAME": "a", "Type": [10, -1, 0], "InitVal": 4}], "Variables": []}],
		"functions": 5})");
	EXPECT_EQ(ain->version, 7);
	ASSERT_EQ(ain->nr_functions, 1);
	EXPECT_STREQ(ain->functions[0].name, "f");
	EXPECT_EQ(ain->functions[0].vars[0].initval.i, 4);
	ain_free(ain);
}

// After an import the name indexes and member functions follow the new
// declarations.
TEST(json_import, indexes_and_member_functions_follow_the_import)
{
	struct ain *ain = ain_new(12);
	import_json(ain, R"({"functions": [
		{"name": "NULL", "return-type": [0, -1, 0], "arguments": [], "variables": []},
		{"name": "B@run", "return-type": [0, -1, 0], "arguments": [], "variables": []},
		{"name": "E@String", "return-type": [0, -1, 0], "arguments": [], "variables": []},
		{"name": "B@run", "return-type": [0, -1, 0], "arguments": [], "variables": []}],
		"structures": [{"name": "A"}, {"name": "B"}],
		"enums": [{"name": "E", "values": []}]})");
	// No function here is named "0", so alloc is -1. The later import has two of that name, at 0
	// and 1, and the last one is taken, which gives 1.
	EXPECT_EQ(ain->alloc, -1);
	// The number after '#' picks among functions of the same name, counting from 0. "B@run" stands
	// at indexes 1 and 3, so "#1" means function 3.
	char name[] = "B@run#1";
	EXPECT_EQ(ain_get_function_no(ain, name), 3);
	EXPECT_EQ(ain_get_struct_no(ain, "B"), 1);
	// The part before '@' is looked up among the structures and gives 1 for "B". "E" is no
	// structure but an enum, so the function E@String keeps struct_type -1 and gets enum_type 0.
	// This needs the structures and enums of the same document, although they come after the
	// functions.
	EXPECT_EQ(ain->functions[1].struct_type, 1);
	EXPECT_EQ(ain->functions[2].struct_type, -1);
	EXPECT_EQ(ain->functions[2].enum_type, 0);

	import_json(ain, R"({"functions": [
		{"name": "0", "return-type": [0, -1, 0], "arguments": [], "variables": []},
		{"name": "0", "return-type": [0, -1, 0], "arguments": [], "variables": []},
		{"name": "x", "return-type": [0, -1, 0], "arguments": [], "variables": []}]})");
	EXPECT_EQ(ain->alloc, 1);

	// Structure names serve as keys of the name index, so two equal ones are refused. Functions
	// may share a name, as B@run does above.
	EXPECT_FATAL(import_json(ain, R"({"structures": [{"name": "A"}, {"name": "A"}]})"),
		"Duplicate structure names: 'A'");
	ain_free(ain);
}

// Replacing the globals keeps the GSET records and their texts, which the
// writer still emits.
TEST(json_import, replaced_globals_leave_the_initial_value_records_their_texts)
{
	struct ain *ain = import_open_fixture("v8");
	ASSERT_NE(ain, nullptr);
	// Held as copies, not pointers, so the comparison still works if the import frees or
	// overwrites the original texts.
	std::vector<std::string> texts;
	for (int32_t i = 0; i < ain->nr_initvals; i++) {
		if (ain->global_initvals[i].data_type == AIN_STRING)
			texts.push_back(ain->global_initvals[i].value.s);
	}
	// Without a string record in the fixture, the loop after the import would compare nothing and
	// the test would pass for no reason.
	ASSERT_FALSE(texts.empty());
	size_t len1 = 0, len2 = 0;
	uint8_t *before = ain_flatten(ain, &len1);
	import_json(ain, R"({"globals": [{"name": "other", "type": [12, -1, 0], "initval": "new"}]})");
	// Counts string records alone, in step with how `texts` was filled; the index i also counts
	// the records of other types.
	size_t k = 0;
	for (int32_t i = 0; i < ain->nr_initvals; i++) {
		if (ain->global_initvals[i].data_type == AIN_STRING) {
			EXPECT_EQ(ain->global_initvals[i].value.s, texts[k++]);
		}
	}
	uint8_t *after = ain_flatten(ain, &len2);
	// The GSET section is the same bytes: find it in both.
	auto gset = [](const uint8_t *p, size_t n) {
		// Built with an explicit length because the file holds zero bytes, at which a plain C
		// string would end.
		std::string s(reinterpret_cast<const char *>(p), n);
		// Takes the bytes from the first "GSET" tag up to the first "STRT" tag. The whole files
		// cannot be compared, as the globals themselves have changed.
		size_t at = s.find("GSET"), end = s.find("STRT");
		return s.substr(at, end - at);
	};
	EXPECT_EQ(gset(before, len1), gset(after, len2));
	free(before);
	free(after);
	ain_free(ain);
}

// Each message, by a document that shows it; the table includes the kinds
// of value that each accessor refuses.
TEST(json_import, every_problem_is_fatal_with_its_message)
{
	struct bad_doc {
		const char *doc;
		const char *message;
	};
	// A null is a value of the wrong kind, not a missing key, so "main": null is an error while
	// leaving out "main" gives 0. Which keys may be missing depends on the record: a function
	// needs its argument and variable lists, whereas a structure can do without members.
	const bad_doc cases[] = {
		{"", "Failed to parse JSON file 'test.json'"},
		{"{\"version\": 1,}", "Failed to parse JSON file 'test.json'"},
		{"{\"version\": \"1\"}", "Expected a number for 'version'"},
		{"{\"main\": null}", "Expected a number for 'main'"},
		{"{\"functions\": {}}", "Expected an array for 'functions'"},
		{"{\"functions\": [1]}", "Non-object in function list"},
		{"{\"globals\": [[]]}", "Non-object in global list"},
		{"{\"structures\": [\"S\"]}", "Non-object in structure list"},
		{"{\"libraries\": [2]}", "Non-object in library list"},
		{"{\"switches\": [true]}", "Non-object in switch list"},
		{"{\"filenames\": [1]}", "Non-string in string list"},
		{"{\"global-groups\": [null]}", "Non-string in string list"},
		{"{\"function-types\": [1]}", "Non-object in function type list"},
		{"{\"delegates\": [1]}", "Non-object in function type list"},
		{"{\"enums\": [1]}", "Non-object in enum list"},
		{"{\"enums\": [{\"name\": \"E\", \"values\": [1]}]}", "Non-string in enum symbol list"},
		{"{\"enums\": [{\"name\": \"E\"}]}", "Expected an array for 'values'"},
		{"{\"functions\": [{\"return-type\": [0,-1,0], \"arguments\": [], \"variables\": []}]}", "Expected string for 'name'"},
		{"{\"functions\": [{\"name\": 1, \"return-type\": [0,-1,0], \"arguments\": [], \"variables\": []}]}", "Expected string for 'name'"},
		{"{\"functions\": [{\"name\": \"f\", \"arguments\": [], \"variables\": []}]}", "Expected an array for 'return-type'"},
		{"{\"functions\": [{\"name\": \"f\", \"return-type\": [0,-1,0], \"variables\": []}]}", "Expected an array for 'arguments'"},
		{"{\"functions\": [{\"name\": \"f\", \"return-type\": [0,-1,0], \"arguments\": []}]}", "Expected an array for 'variables'"},
		{"{\"functions\": [{\"name\": \"f\", \"is-label\": 1, \"return-type\": [0,-1,0], \"arguments\": [], \"variables\": []}]}", "Expected a boolean for 'is-label'"},
		{"{\"functions\": [{\"name\": \"f\", \"crc\": \"1\", \"return-type\": [0,-1,0], \"arguments\": [], \"variables\": []}]}", "Expected a number for 'crc'"},
		{"{\"functions\": [{\"name\": \"f\", \"return-type\": [0,-1,0], \"arguments\": [1], \"variables\": []}]}", "Non-object in argument list"},
		{"{\"functions\": [{\"name\": \"f\", \"return-type\": [0,-1,0], \"arguments\": [], \"variables\": [1]}]}", "Non-object in variable list"},
		{"{\"globals\": [{\"name\": \"g\", \"name2\": 2, \"type\": [10,-1,0]}]}", "Expected string for 'name2'"},
		{"{\"globals\": [{\"name\": \"g\", \"type\": [11,-1,0], \"initval\": \"x\"}]}", "Non-number initval for float variable"},
		{"{\"globals\": [{\"name\": \"g\", \"type\": [12,-1,0], \"initval\": 1}]}", "Non-string initval for string variable"},
		{"{\"globals\": [{\"name\": \"g\", \"type\": [10,-1,0], \"initval\": \"1\"}]}", "Non-number initval for variable"},
		{"{\"globals\": [{\"name\": \"g\", \"type\": [10,-1,0], \"group-index\": []}]}", "Expected a number for 'group-index'"},
		{"{\"structures\": [{\"name\": \"S\", \"interfaces\": [1]}]}", "Non-array in interface list"},
		{"{\"structures\": [{\"name\": \"S\", \"interfaces\": [[1]]}]}", "Wrong size array in interface list"},
		{"{\"structures\": [{\"name\": \"S\", \"interfaces\": [[1, \"2\"]]}]}", "Non-number in interface list"},
		{"{\"structures\": [{\"name\": \"S\", \"interfaces\": 1}]}", "Expected an array for 'interfaces'"},
		{"{\"structures\": [{\"name\": \"S\", \"members\": [1]}]}", "Non-object in member list"},
		{"{\"libraries\": [{\"name\": \"L\"}]}", "Expected an array for 'functions'"},
		{"{\"libraries\": [{\"name\": \"L\", \"functions\": [1]}]}", "Non-object in library function list"},
		{"{\"libraries\": [{\"name\": \"L\", \"functions\": [{\"name\": \"f\", \"return-type\": \"int\", \"arguments\": []}]}]}", "Expected a number for 'return-type'"},
		{"{\"libraries\": [{\"name\": \"L\", \"functions\": [{\"name\": \"f\", \"return-type\": 0, \"arguments\": [2]}]}]}", "Non-object in library argument list"},
		{"{\"libraries\": [{\"name\": \"L\", \"functions\": [{\"name\": \"f\", \"return-type\": 0, \"arguments\": [{\"name\": \"a\"}]}]}]}", "Expected a number for 'type'"},
		{"{\"switches\": [{\"default-address\": 0, \"cases\": []}]}", "Expected a number for 'case-type'"},
		{"{\"switches\": [{\"case-type\": 2, \"cases\": []}]}", "Expected a number for 'default-address'"},
		{"{\"switches\": [{\"case-type\": 2, \"default-address\": 0}]}", "Expected an array for 'cases'"},
		{"{\"switches\": [{\"case-type\": 2, \"default-address\": 0, \"cases\": [1]}]}", "Non-object in switch case list"},
		{"{\"switches\": [{\"case-type\": 2, \"default-address\": 0, \"cases\": [{\"value\": 1}]}]}", "Expected a number for 'address'"},
	};
	for (const bad_doc &c : cases) {
		SCOPED_TRACE(c.doc);
		struct ain *ain = ain_new(12);
		// An empty model is enough, since each document carries the fault by itself and needs no
		// earlier declarations.
		EXPECT_FATAL(import_json(ain, c.doc), c.message);
		ain_free(ain);
	}
}

// Which problem is reported: a text that is not JSON, wherever that shows,
// before anything else; otherwise the first problem in the order the
// sections are applied, whatever their order in the text.
TEST(json_import, problems_are_reported_in_the_order_sections_are_applied)
{
	struct order_case {
		const char *doc;
		const char *message;
	};
	// The text is parsed as a whole before a section is applied, so the broken list in the first
	// case wins over the bad version ahead of it. After that "version" comes before the lists,
	// functions before globals, and "ojmp" after globals: in the last case its wrong kind is not
	// reached.
	const order_case cases[] = {
		{"{\"version\": \"x\", \"functions\": [}", "Failed to parse JSON file"},
		{"{\"functions\": [1], \"globals\": [1]}", "Non-object in function list"},
		{"{\"globals\": [1], \"functions\": [1]}", "Non-object in function list"},
		{"{\"enums\": [1], \"version\": true}", "Expected a number for 'version'"},
		{"{\"enums\": [1], \"extra\": [1, }", "Failed to parse JSON file"},
		{"{\"ojmp\": [], \"globals\": [{\"name\": \"g\", \"type\": [10]}], \"x\": 1}", "Invalid type declaration (array size = 1)"},
	};
	for (const order_case &c : cases) {
		SCOPED_TRACE(c.doc);
		struct ain *ain = ain_new(12);
		EXPECT_FATAL(import_json(ain, c.doc), c.message);
		ain_free(ain);
	}

	// Sections out of order import like sections in order.
	struct ain *a = ain_new(12), *b = ain_new(12);
	// The same three sections in two orders, with the enums first in one and last in the other.
	// Both models start at version 12 and are set to 5 by the document.
	import_json(a, R"({"enums": [{"name": "E", "values": ["X"]}], "globals": [], "version": 5})");
	import_json(b, R"({"version": 5, "globals": [], "enums": [{"name": "E", "values": ["X"]}]})");
	EXPECT_EQ(import_json_of(a), import_json_of(b));
	ain_free(a);
	ain_free(b);
}

// Numbers: fractions cut, large values saturate, unsigned addresses kept;
// the bytes after the document are not read.
TEST(json_import, numbers_and_what_follows_the_document)
{
	struct ain *ain = ain_new(12);
	import_json(ain, "{\"version\": 11.9, \"keycode\": 1e12, \"main\": -1e12, \"msgf\": 3000000000} trailing");
	// The fraction is cut, not rounded: 11.9 becomes 11, not 12.
	EXPECT_EQ(ain->version, 11);
	EXPECT_EQ(ain->keycode, INT32_MAX);
	EXPECT_EQ(ain->main, INT32_MIN);
	// 3000000000 is too large for a signed field but fits 32 unsigned bits, so its bits are kept
	// and it reads back as -1294967296. Saturation applies to values such as 1e12 that fit neither
	// form.
	EXPECT_EQ(ain->msgf, static_cast<int32_t>(3000000000u));
	ain_free(ain);
}

// The path reader: the file's own failures.
TEST(json_import, file_that_cannot_be_read)
{
	struct ain *ain = ain_new(12);
	// The two paths fail at different steps. The first file does not exist, so opening it fails; a
	// directory can be opened for reading, and the error shows only at the first read.
	EXPECT_FATAL(read_declarations("/nonexistent/x.json", ain), "Failed to open '/nonexistent/x.json': No such file or directory");
	EXPECT_FATAL(read_declarations("/", ain), "Failed to read '/': Is a directory");
	ain_free(ain);
}
