// Helpers of the AIN reader tests: opening built bytes and comparing a model with its description.
#include "reader_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "support/fatal.h"
#include "tessel/string.h"

// The code offers two ways to judge a model read from AIN bytes. The expect_ functions walk the
// model beside the description it was built from and report each difference with a context string
// that grows on the way down. The capture path runs one open, turns the model into text, frees it
// and keeps the text with the output and error, so that two readings can be compared after both
// models are gone. Both ways reach the section map through this tag list and section_of, which
// pairs each tag with a member by position.
static const char *const all_tags[] = {
	"VERS", "KEYC", "CODE", "FUNC", "GLOB", "GSET", "STRT", "MSG0", "MSG1", "MAIN", "MSGF",
	"HLL0", "SWI0", "GVER", "STR0", "FNAM", "OJMP", "FNCT", "DELG", "OBJG", "ENUM",
};

// The returned pointer owns the model and releases it through ain_free. The overload without an
// error argument goes through capture_open instead and returns an outcome, not a model.
ain_ptr open_plain(const std::vector<uint8_t> &plain, int *error)
{
	return ain_ptr(ain_open_plain(plain.data(), plain.size(), error), ain_free);
}

// For input that must open. Without a place for warnings, anything printed to stderr fails the
// test; with one, the text is handed over unchecked for the caller to examine. The checks here are
// non-fatal, so after a failed open the caller still receives a null pointer and has to test it
// before use.
ain_ptr open_ok(const std::vector<uint8_t> &plain, std::string *warnings)
{
	int error = -1;
	// GoogleTest allows one stderr capture at a time, so this one has to be ended by
	// GetCapturedStderr before another helper can start its own.
	testing::internal::CaptureStderr();
	ain_ptr a = open_plain(plain, &error);
	std::string err = testing::internal::GetCapturedStderr();
	if (warnings)
		*warnings = err;
	else
		EXPECT_EQ(err, "");
	EXPECT_EQ(error, AIN_SUCCESS);
	EXPECT_NE(a, nullptr);
	return a;
}

// The file stays on disk after the return, and removing it is up to the caller. A failure here
// aborts the whole test program, since it says nothing about the reader.
std::string write_temp(const std::vector<uint8_t> &bytes)
{
	// mkstemp overwrites the six X characters in place, so the template has to be a writable
	// array. The return statement copies the finished path into a std::string before the array
	// goes out of scope.
	char tmpl[] = "/tmp/tessel-ain-reader-XXXXXX";
	int fd = mkstemp(tmpl);
	if (fd < 0)
		abort();
	// A short write counts as a failure too; otherwise a test would read a truncated file and
	// blame the reader.
	if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
		abort();
	close(fd);
	return tmpl;
}

// Looks a section up by its tag text. A tag outside the list aborts, because a reference has to be
// returned and there is no section to refer to.
const struct ain_section &section_of(const struct ain *ain, const std::string &tag)
{
	// The order must be that of all_tags: entry i here is the member for tag i there. A new
	// section needs an entry at the same position in both lists, and the loop bound of 21 raised
	// with them.
	static const struct ain_section ain::*const members[] = {
		&ain::VERS, &ain::KEYC, &ain::CODE, &ain::FUNC, &ain::GLOB, &ain::GSET, &ain::STRT,
		&ain::MSG0, &ain::MSG1, &ain::MAIN, &ain::MSGF, &ain::HLL0, &ain::SWI0, &ain::GVER,
		&ain::STR0, &ain::FNAM, &ain::OJMP, &ain::FNCT, &ain::DELG, &ain::OBJG, &ain::ENUM,
	};
	for (size_t i = 0; i < 21; i++)
		if (tag == all_tags[i])
			return ain->*members[i];
	abort();
}

// Checks the section map against known offsets. The tags have to be listed in file order, because
// a section's size is taken from the offset of the entry after it. Tags that are not listed must
// be marked absent.
void expect_map_matches(const struct ain *ain, const std::vector<std::pair<std::string, size_t>> &tags, size_t end)
{
	for (const char *t : all_tags) {
		auto it = std::find_if(tags.begin(), tags.end(), [&](const auto &e) { return e.first == t; });
		const struct ain_section &s = section_of(ain, t);
		if (it == tags.end()) {
			EXPECT_FALSE(s.present) << t;
			continue;
		}
		// A section runs up to the next tag, and the last one up to the end of the data. With VERS
		// at 0, KEYC at 8 and an end of 16, both sizes are 8; the tag's own bytes count as part of
		// the section.
		size_t next = it + 1 == tags.end() ? end : (it + 1)->second;
		EXPECT_TRUE(s.present) << t;
		EXPECT_EQ(s.addr, it->second) << t;
		EXPECT_EQ(s.size, next - it->second) << t;
	}
}

// Needs no known offsets: it checks that the present sections cover the data from 0 to the end
// with neither gap nor overlap, whatever their order in the file.
void expect_map_contiguous(const struct ain *ain, size_t end)
{
	std::vector<std::pair<uint32_t, uint32_t>> spans;
	for (const char *t : all_tags) {
		const struct ain_section &s = section_of(ain, t);
		if (s.present)
			spans.emplace_back(s.addr, s.size);
	}
	// Pairs sort by address first, which puts the sections in file order; all_tags does not
	// promise that order.
	std::sort(spans.begin(), spans.end());
	// Stops here when no section is present, since front and back below need at least one element.
	ASSERT_FALSE(spans.empty());
	EXPECT_EQ(spans.front().first, 0u);
	for (size_t i = 0; i + 1 < spans.size(); i++) {
		EXPECT_EQ(spans[i].first + spans[i].second, spans[i + 1].first) << "section at " << spans[i].first;
	}
	EXPECT_EQ(spans.back().first + spans.back().second, end);
}

static void expect_text(const char *got, const std::string &want, const std::string &ctx)
{
	// The assertion leaves this helper before a std::string is made from a null pointer. It does
	// not stop the caller, which goes on to its next check.
	ASSERT_NE(got, nullptr) << ctx;
	EXPECT_EQ(std::string(got), want) << ctx;
}

// Compares a type and, for containers, the types nested in it, level by level. An array of arrays
// of int is checked in three calls, and the context of the innermost reads "nested 0 nested 0".
static void expect_type(const struct ain_type &t, const aib_type &e, const std::string &ctx)
{
	EXPECT_EQ(t.data, e.data) << ctx;
	EXPECT_EQ(t.struc, e.struc) << ctx;
	EXPECT_EQ(t.rank, e.rank) << ctx;
	// The expected type decides whether nested types must exist, so a model that attaches them to
	// a plain type is caught as well.
	if (!aib_is_container(e.data)) {
		EXPECT_EQ(t.array_type, nullptr) << ctx;
		return;
	}
	ASSERT_NE(t.array_type, nullptr) << ctx;
	for (size_t i = 0; i < e.nested.size(); i++)
		expect_type(t.array_type[i], e.nested[i], ctx + " nested " + std::to_string(i));
}

// From version 11 a return type is compared in full, nested types included. Before that only the
// data type and structure number are taken from the description, and the rank must read 0 even if
// the description gives another.
static void expect_return_type(int version, const struct ain_type &t, const aib_type &e, const std::string &ctx)
{
	if (version >= 11) {
		expect_type(t, e, ctx);
		return;
	}
	EXPECT_EQ(t.data, e.data) << ctx;
	EXPECT_EQ(t.struc, e.struc) << ctx;
	EXPECT_EQ(t.rank, 0) << ctx;
	EXPECT_EQ(t.array_type, nullptr) << ctx;
}

// Library functions follow a later boundary than other functions: before version 14 only the data
// type is compared with the description, and the structure number must be -1, the rank 0 and the
// nested types null.
static void expect_hll_type(int version, const struct ain_type &t, const aib_type &e, const std::string &ctx)
{
	if (version >= 14) {
		expect_type(t, e, ctx);
		return;
	}
	EXPECT_EQ(t.data, e.data) << ctx;
	EXPECT_EQ(t.struc, -1) << ctx;
	EXPECT_EQ(t.rank, 0) << ctx;
	EXPECT_EQ(t.array_type, nullptr) << ctx;
}

// The value is a union, so the data type chooses the member to read: the text for AIN_STRING, the
// integer for the rest. Nothing is read when there is no value or the type stores none, as the
// union then has no content to compare.
static void expect_initval(int32_t data, int32_t has, const union ain_initval_value &got,
		const std::string &s, int32_t i, const std::string &ctx)
{
	if (!has || aib_stores_no_value(data))
		return;
	if (data == AIN_STRING)
		expect_text(got.s, s, ctx + " initval");
	else
		EXPECT_EQ(got.i, i) << ctx << " initval";
}

// Compares one variable under the rules of its version: name2 has to be null before version 12,
// and has_initval 0 before version 8, even when the description sets them.
static void expect_variable(int version, const struct ain_variable &v, const aib_variable &e,
		enum ain_variable_type var_type, const std::string &ctx)
{
	expect_text(v.name, e.name, ctx + " name");
	if (version >= 12)
		expect_text(v.name2, e.name2, ctx + " name2");
	else
		EXPECT_EQ(v.name2, nullptr) << ctx;
	expect_type(v.type, e.type, ctx + " type");
	EXPECT_EQ(v.var_type, var_type) << ctx;
	// A global gets its initial value from the GSET section, not from its own record, so
	// expect_model_matches checks that value itself.
	if (var_type == AIN_VAR_GLOBAL)
		return;
	int32_t has = version >= 8 ? e.has_initval : 0;
	EXPECT_EQ(v.has_initval, has) << ctx;
	expect_initval(e.type.data, has, v.initval, e.initval_s, e.initval_i, ctx);
}

// The count is asserted first because the loop indexes the description by the model's count; a
// mismatch ends this helper and leaves the variables unchecked.
static void expect_variables(int version, const struct ain_variable *vars, int32_t n,
		const std::vector<aib_variable> &e, enum ain_variable_type var_type, const std::string &ctx)
{
	ASSERT_EQ(n, static_cast<int32_t>(e.size())) << ctx;
	for (int32_t i = 0; i < n; i++)
		expect_variable(version, vars[i], e[i], var_type, ctx + " var " + std::to_string(i));
}

static void expect_strings(struct string **got, int32_t n, const std::vector<std::string> &e, const std::string &ctx)
{
	ASSERT_EQ(n, static_cast<int32_t>(e.size())) << ctx;
	for (int32_t i = 0; i < n; i++) {
		ASSERT_NE(got[i], nullptr) << ctx << " " << i;
		// Building the string from the stored size lets a text with zero bytes inside compare
		// whole. The terminator after the last character is then checked separately, because that
		// comparison cannot see it.
		EXPECT_EQ(std::string(got[i]->text, got[i]->size), e[i]) << ctx << " " << i;
		EXPECT_EQ(got[i]->text[got[i]->size], '\0') << ctx << " " << i;
	}
}

static void expect_texts(char **got, int32_t n, const std::vector<std::string> &e, const std::string &ctx)
{
	ASSERT_EQ(n, static_cast<int32_t>(e.size())) << ctx;
	for (int32_t i = 0; i < n; i++)
		expect_text(got[i], e[i], ctx + " " + std::to_string(i));
}

// Serves both FNCT and DELG, whose records share one layout in the model. Their variables are
// expected to be marked as locals.
static void expect_function_types(int v, const struct ain_function_type *got, int32_t n,
		const std::vector<aib_function_type> &e, const std::string &ctx)
{
	ASSERT_EQ(n, static_cast<int32_t>(e.size())) << ctx;
	for (int32_t i = 0; i < n; i++) {
		std::string c = ctx + " " + std::to_string(i);
		expect_text(got[i].name, e[i].name, c);
		expect_return_type(v, got[i].return_type, e[i].return_type, c);
		EXPECT_EQ(got[i].nr_arguments, e[i].nr_arguments) << c;
		expect_variables(v, got[i].variables, got[i].nr_variables, e[i].variables, AIN_VAR_LOCAL, c);
	}
}

// Checks the whole model against the program it was built from. Counts are asserted before their
// lists are walked, so a wrong count ends this function and the parts after it go unchecked. A
// failed assertion inside a helper ends only that helper.
void expect_model_matches(const struct ain *ain, const aib_program &p)
{
	const int v = p.version;
	ASSERT_NE(ain, nullptr);
	EXPECT_EQ(ain->version, v);
	// Presence is checked in both directions: a section that was not written must not be marked
	// present either.
	for (const char *t : all_tags) {
		EXPECT_EQ(section_of(ain, t).present, p.has(t)) << t;
	}

	if (p.has("KEYC")) {
		EXPECT_EQ(ain->keycode, p.keycode);
	}
	if (p.has("CODE")) {
		// The size has to agree before memcmp, which would otherwise read past the end of the
		// shorter buffer.
		ASSERT_EQ(ain->code_size, p.code.bytes.size());
		EXPECT_EQ(0, memcmp(ain->code, p.code.bytes.data(), ain->code_size));
	}

	// Functions.
	ASSERT_EQ(ain->nr_functions, static_cast<int32_t>(p.functions.size()));
	// Follows the rule for the function named "0": the last one wins, and -1 stays when there is
	// none. With functions 7 and 57 both named "0", alloc must be 57.
	int32_t alloc = -1;
	for (int32_t i = 0; i < ain->nr_functions; i++) {
		const struct ain_function &f = ain->functions[i];
		const aib_function &e = p.functions[i];
		std::string c = "function " + std::to_string(i);
		EXPECT_EQ(f.address, static_cast<ain_addr_t>(e.address)) << c;
		expect_text(f.name, e.name, c);
		// The label flag counts only in versions 1 to 6. In version 0 and from 7 on it must read
		// 0, whatever the description holds.
		EXPECT_EQ(f.is_label, v >= 1 && v <= 6 && e.is_label != 0) << c;
		expect_return_type(v, f.return_type, e.return_type, c + " return");
		EXPECT_EQ(f.nr_args, e.nr_args) << c;
		EXPECT_EQ(f.is_lambda, v >= 11 ? e.is_lambda : 0) << c;
		EXPECT_EQ(f.crc, e.crc) << c;
		// The reader has to leave both links at -1, even for a function whose name suggests a
		// structure.
		EXPECT_EQ(f.struct_type, -1) << c;
		EXPECT_EQ(f.enum_type, -1) << c;
		expect_variables(v, f.vars, f.nr_vars, e.vars, AIN_VAR_LOCAL, c);
		if (e.name == "0")
			alloc = i;
	}
	EXPECT_EQ(ain->alloc, alloc);

	// Globals, with the GSET values distributed into them.
	ASSERT_EQ(ain->nr_globals, static_cast<int32_t>(p.globals.size()));
	for (int32_t i = 0; i < ain->nr_globals; i++) {
		const struct ain_variable &g = ain->globals[i];
		std::string c = "global " + std::to_string(i);
		expect_variable(v, g, p.globals[i], AIN_VAR_GLOBAL, c);
		EXPECT_EQ(g.group_index, v >= 5 ? p.globals[i].group_index : 0) << c;
		// When several GSET entries name the same global, the last one decides. Entries for global
		// 3 holding 5 and then 9 must leave 9 in it. Without a GSET section no entry is looked at,
		// and the global must have no value.
		const aib_initval *last = nullptr;
		if (p.has("GSET")) {
			for (const aib_initval &iv : p.initvals)
				if (iv.global_index == i)
					last = &iv;
		}
		EXPECT_EQ(g.has_initval, last ? 1 : 0) << c;
		// The entry's data type picks the union member here, not the type of the global.
		if (last)
			expect_initval(last->data_type, 1, g.initval, last->s, last->i, c);
	}
	if (p.has("GSET")) {
		ASSERT_EQ(ain->nr_initvals, static_cast<int32_t>(p.initvals.size()));
		for (int32_t i = 0; i < ain->nr_initvals; i++) {
			const struct ain_initval &iv = ain->global_initvals[i];
			EXPECT_EQ(iv.global_index, p.initvals[i].global_index);
			EXPECT_EQ(iv.data_type, p.initvals[i].data_type);
			expect_initval(iv.data_type, 1, iv.value, p.initvals[i].s, p.initvals[i].i, "initval");
			// A string value is the global's own text.
			if (iv.data_type == AIN_STRING) {
				EXPECT_EQ(iv.value.s, ain->globals[iv.global_index].initval.s);
			}
		}
	} else {
		EXPECT_EQ(ain->nr_initvals, 0);
	}

	// Structures.
	ASSERT_EQ(ain->nr_structures, static_cast<int32_t>(p.structures.size()));
	for (int32_t i = 0; i < ain->nr_structures; i++) {
		const struct ain_struct &s = ain->structures[i];
		const aib_struct &e = p.structures[i];
		std::string c = "struct " + std::to_string(i);
		expect_text(s.name, e.name, c);
		// Interfaces are expected from version 11 on; for earlier versions the list has to be
		// empty even if the description has some.
		size_t nr_if = v >= 11 ? e.interfaces.size() : 0;
		ASSERT_EQ(s.nr_interfaces, static_cast<int32_t>(nr_if)) << c;
		for (size_t k = 0; k < nr_if; k++) {
			EXPECT_EQ(s.interfaces[k].struct_type, e.interfaces[k].first) << c;
			EXPECT_EQ(s.interfaces[k].uk, e.interfaces[k].second) << c;
		}
		EXPECT_EQ(s.constructor, e.constructor) << c;
		EXPECT_EQ(s.destructor, e.destructor) << c;
		expect_variables(v, s.members, s.nr_members, e.members, AIN_VAR_MEMBER, c);
	}

	// Both message sections fill the same list, so one comparison serves whichever is present.
	if (p.has("MSG0") || p.has("MSG1"))
		expect_strings(ain->messages, ain->nr_messages, p.messages, "message");
	if (p.has("MSG1")) {
		EXPECT_EQ(ain->msg1_uk, p.msg1_uk);
	}
	if (p.has("MAIN")) {
		EXPECT_EQ(ain->main, p.main);
	}
	if (p.has("MSGF")) {
		EXPECT_EQ(ain->msgf, p.msgf);
	}

	// Libraries.
	ASSERT_EQ(ain->nr_libraries, static_cast<int32_t>(p.libraries.size()));
	for (int32_t i = 0; i < ain->nr_libraries; i++) {
		const struct ain_library &l = ain->libraries[i];
		const aib_library &e = p.libraries[i];
		std::string c = "library " + std::to_string(i);
		expect_text(l.name, e.name, c);
		ASSERT_EQ(l.nr_functions, static_cast<int32_t>(e.functions.size())) << c;
		for (int32_t j = 0; j < l.nr_functions; j++) {
			const struct ain_hll_function &f = l.functions[j];
			const aib_hll_function &ef = e.functions[j];
			std::string cf = c + " function " + std::to_string(j);
			expect_text(f.name, ef.name, cf);
			expect_hll_type(v, f.return_type, ef.return_type, cf + " return");
			ASSERT_EQ(f.nr_arguments, static_cast<int32_t>(ef.arguments.size())) << cf;
			for (int32_t k = 0; k < f.nr_arguments; k++) {
				expect_text(f.arguments[k].name, ef.arguments[k].name, cf);
				expect_hll_type(v, f.arguments[k].type, ef.arguments[k].type, cf + " argument");
			}
		}
	}

	// Switches.
	ASSERT_EQ(ain->nr_switches, static_cast<int32_t>(p.switches.size()));
	for (int32_t i = 0; i < ain->nr_switches; i++) {
		const struct ain_switch &s = ain->switches[i];
		EXPECT_EQ(s.case_type, p.switches[i].case_type);
		EXPECT_EQ(s.default_address, p.switches[i].default_address);
		ASSERT_EQ(s.nr_cases, static_cast<int32_t>(p.switches[i].cases.size()));
		for (int32_t k = 0; k < s.nr_cases; k++) {
			EXPECT_EQ(s.cases[k].value, p.switches[i].cases[k].first);
			EXPECT_EQ(s.cases[k].address, p.switches[i].cases[k].second);
			// Each case has to point back at its switch inside the model's own array, not at a
			// copy of it.
			EXPECT_EQ(s.cases[k].parent, &ain->switches[i]);
		}
	}

	if (p.has("GVER")) {
		EXPECT_EQ(ain->game_version, p.game_version);
	}
	// For a section that was not written the expected list is empty, so the model's count must be
	// 0 even when the description still holds entries. The lists below are treated the same way.
	expect_strings(ain->strings, ain->nr_strings, p.has("STR0") ? p.strings : std::vector<std::string>{}, "string");
	for (int32_t i = 0; i < ain->nr_strings; i++) {
		EXPECT_TRUE(ain->strings[i]->cow);
	}
	expect_texts(ain->filenames, ain->nr_filenames, p.has("FNAM") ? p.filenames : std::vector<std::string>{}, "file");
	if (p.has("OJMP")) {
		EXPECT_EQ(ain->ojmp, p.ojmp);
	}
	expect_function_types(v, ain->function_types, ain->nr_function_types,
		p.has("FNCT") ? p.function_types : std::vector<aib_function_type>{}, "functype");
	expect_function_types(v, ain->delegates, ain->nr_delegates,
		p.has("DELG") ? p.delegates : std::vector<aib_function_type>{}, "delegate");
	// The builder stores the byte count after the size field.
	if (p.has("FNCT")) {
		// The 8 bytes taken off are the tag and the size field, 4 each: a section of 108 bytes
		// stores 100.
		EXPECT_EQ(static_cast<uint32_t>(ain->fnct_size), ain->FNCT.size - 8);
	}
	if (p.has("DELG")) {
		EXPECT_EQ(static_cast<uint32_t>(ain->delg_size), ain->DELG.size - 8);
	}
	expect_texts(ain->global_group_names, ain->nr_global_groups,
		p.has("OBJG") ? p.global_groups : std::vector<std::string>{}, "group");
	ASSERT_EQ(ain->nr_enums, p.has("ENUM") ? static_cast<int32_t>(p.enums.size()) : 0);
	for (int32_t i = 0; i < ain->nr_enums; i++)
		expect_text(ain->enums[i].name, p.enums[i], "enum");
}

// ---- Fingerprints and outcomes ----

namespace {

// Writes a type as data, structure and rank in parentheses, with nested types inside before the
// closing one. The rank is the number of nested types when there are any; without them it is
// printed only as a number.
void fp_type(std::string &out, const struct ain_type &t)
{
	out += "(" + std::to_string(t.data) + "," + std::to_string(t.struc) + "," + std::to_string(t.rank);
	if (t.array_type)
		for (int32_t i = 0; i < t.rank; i++)
			fp_type(out, t.array_type[i]);
	out += ")";
}

// The quotes keep a null pointer apart from real texts: null gives the bare word, an empty text
// gives two quotes, and the text "null" appears quoted.
void fp_text(std::string &out, const char *t)
{
	out += t ? "\"" + std::string(t) + "\"" : "null";
	out += ' ';
}

void fp_vars(std::string &out, const struct ain_variable *vars, int32_t n)
{
	for (int32_t i = 0; i < n; i++) {
		const struct ain_variable &v = vars[i];
		fp_text(out, v.name);
		fp_text(out, v.name2);
		fp_type(out, v.type);
		out += " " + std::to_string(v.has_initval) + " " + std::to_string(v.group_index) + " " + std::to_string(v.var_type);
		// The value is printed only when has_initval is set. Otherwise the union's content means
		// nothing and could make two equal models differ.
		if (v.has_initval && v.type.data == AIN_STRING)
			fp_text(out, v.initval.s);
		else if (v.has_initval)
			out += " " + std::to_string(v.initval.i);
		out += ";";
	}
	out += "\n";
}

void fp_function_types(std::string &out, const struct ain_function_type *t, int32_t n)
{
	for (int32_t i = 0; i < n; i++) {
		fp_text(out, t[i].name);
		fp_type(out, t[i].return_type);
		out += " " + std::to_string(t[i].nr_arguments) + " " + std::to_string(t[i].nr_variables) + ":";
		fp_vars(out, t[i].variables, t[i].nr_variables);
	}
}

// The size comes before the text, so zero bytes and separator characters inside it stay
// unambiguous. The text "hi" with cow set to 1 becomes "2:hi|1".
void fp_strings(std::string &out, struct string *const *s, int32_t n)
{
	for (int32_t i = 0; i < n; i++)
		out += std::to_string(s[i]->size) + ":" + std::string(s[i]->text, static_cast<size_t>(s[i]->size)) + "|" + std::to_string(s[i]->cow) + "\n";
}

} // namespace

// Flattens a model into text that holds values but no memory addresses, so two separate readings
// of the same bytes can give equal strings. A field missing here goes unnoticed by
// expect_same_outcome, so a new model field that matters has to be added.
std::string model_fingerprint(const struct ain *a)
{
	std::string out;
	out += "version " + std::to_string(a->version) + " keycode " + std::to_string(a->keycode) + "\n";
	// The code is appended by its size, not as a C string, so zero bytes in it do not cut it
	// short.
	out += "code " + (a->code ? std::string(reinterpret_cast<const char *>(a->code), a->code_size) : "") + "\n";
	for (int32_t i = 0; i < a->nr_functions; i++) {
		const struct ain_function &f = a->functions[i];
		out += std::to_string(f.address) + " ";
		fp_text(out, f.name);
		fp_type(out, f.return_type);
		out += " " + std::to_string(f.is_label) + " " + std::to_string(f.nr_args) + " " + std::to_string(f.nr_vars) + " "
			+ std::to_string(f.is_lambda) + " " + std::to_string(f.crc) + ":";
		fp_vars(out, f.vars, f.nr_vars);
	}
	fp_vars(out, a->globals, a->nr_globals);
	for (int32_t i = 0; i < a->nr_initvals; i++) {
		const struct ain_initval &iv = a->global_initvals[i];
		out += std::to_string(iv.global_index) + " " + std::to_string(iv.data_type) + " ";
		if (iv.data_type == AIN_STRING)
			fp_text(out, iv.value.s);
		else
			out += std::to_string(iv.value.i);
		out += "\n";
	}
	for (int32_t i = 0; i < a->nr_structures; i++) {
		const struct ain_struct &s = a->structures[i];
		fp_text(out, s.name);
		for (int32_t k = 0; k < s.nr_interfaces; k++)
			out += std::to_string(s.interfaces[k].struct_type) + "/" + std::to_string(s.interfaces[k].uk) + " ";
		out += std::to_string(s.constructor) + " " + std::to_string(s.destructor) + ":";
		fp_vars(out, s.members, s.nr_members);
	}
	out += "messages " + std::to_string(a->msg1_uk) + "\n";
	fp_strings(out, a->messages, a->nr_messages);
	out += "main " + std::to_string(a->main) + " alloc " + std::to_string(a->alloc) + " msgf " + std::to_string(a->msgf) + "\n";
	for (int32_t i = 0; i < a->nr_libraries; i++) {
		const struct ain_library &l = a->libraries[i];
		fp_text(out, l.name);
		for (int32_t k = 0; k < l.nr_functions; k++) {
			fp_text(out, l.functions[k].name);
			fp_type(out, l.functions[k].return_type);
			for (int32_t j = 0; j < l.functions[k].nr_arguments; j++) {
				fp_text(out, l.functions[k].arguments[j].name);
				fp_type(out, l.functions[k].arguments[j].type);
			}
			out += ";";
		}
		out += "\n";
	}
	for (int32_t i = 0; i < a->nr_switches; i++) {
		const struct ain_switch &sw = a->switches[i];
		out += std::to_string(sw.case_type) + " " + std::to_string(sw.default_address) + ":";
		// The parent pointer differs between two models and cannot be printed. It is reduced to
		// whether it points at this switch: a blank if so, an exclamation mark if not.
		for (int32_t k = 0; k < sw.nr_cases; k++)
			out += std::to_string(sw.cases[k].value) + "/" + std::to_string(sw.cases[k].address) + (sw.cases[k].parent == &sw ? " " : "! ");
		out += "\n";
	}
	out += "game version " + std::to_string(a->game_version) + "\n";
	fp_strings(out, a->strings, a->nr_strings);
	for (int32_t i = 0; i < a->nr_filenames; i++)
		fp_text(out, a->filenames[i]);
	out += "ojmp " + std::to_string(a->ojmp) + " fnct " + std::to_string(a->fnct_size) + " delg " + std::to_string(a->delg_size) + "\n";
	fp_function_types(out, a->function_types, a->nr_function_types);
	fp_function_types(out, a->delegates, a->nr_delegates);
	for (int32_t i = 0; i < a->nr_global_groups; i++)
		fp_text(out, a->global_group_names[i]);
	for (int32_t i = 0; i < a->nr_enums; i++) {
		fp_text(out, a->enums[i].name);
		for (int k = 0; k < a->enums[i].nr_symbols; k++)
			fp_text(out, a->enums[i].symbols[k]);
		out += "\n";
	}
	// The section map comes last, with absent sections included, so a difference in presence,
	// address or size shows even where the contents agree.
	for (const char *t : all_tags) {
		const struct ain_section &s = section_of(a, t);
		out += std::string(t) + " " + std::to_string(s.present) + " " + std::to_string(s.addr) + " " + std::to_string(s.size) + "\n";
	}
	return out;
}

// Runs one open, capturing its output and any fatal stop.
template <class F> open_outcome capture_open(F open)
{
	// Both captures start before the open and end after the inner block, so they are closed on the
	// normal path and after a fatal stop alike.
	open_outcome o;
	testing::internal::CaptureStderr();
	testing::internal::CaptureStdout();
	{
		// With the guard in place a fatal stop arrives below as an exception instead of ending the
		// program. The block also frees the model before the captured output is collected, so
		// anything printed while freeing is part of the outcome.
		fatal_guard guard;
		try {
			ain_ptr a(open(&o.error), ain_free);
			o.opened = a != nullptr;
			if (a)
				o.fingerprint = model_fingerprint(a.get());
		} catch (const fatal_error &e) {
			// The error code means nothing after a fatal stop.
			o.fatal = e.what();
			o.error = -1;
		}
	}
	o.out = testing::internal::GetCapturedStdout();
	o.err = testing::internal::GetCapturedStderr();
	return o;
}

// Returns the outcome alone: the model has been freed by then, and only its fingerprint remains.
// Tests that need the model itself have to open it directly.
open_outcome open_file(const std::string &path)
{
	return capture_open([&](int *error) { return ain_open(path.c_str(), error); });
}

open_outcome open_plain(const std::vector<uint8_t> &plain)
{
	return capture_open([&](int *error) { return ain_open_plain(plain.data(), plain.size(), error); });
}

// The options are passed on by address and belong to the caller; the open runs to its end inside
// this call, while they are still valid.
open_outcome open_file_with(const std::string &path, const struct ain_read_options &options)
{
	return capture_open([&](int *error) { return ain_open_with(path.c_str(), &options, error); });
}

open_outcome open_plain_with(const std::vector<uint8_t> &plain, const struct ain_read_options &options)
{
	return capture_open([&](int *error) { return ain_open_plain_with(plain.data(), plain.size(), &options, error); });
}

// Two outcomes match only if they also printed the same text, so warnings must agree in wording
// and order. Two fatal stops are told apart by their message, because capture_open sets the error
// code to -1 for both.
void expect_same_outcome(const open_outcome &a, const open_outcome &b)
{
	EXPECT_EQ(a.opened, b.opened);
	EXPECT_EQ(a.error, b.error);
	EXPECT_EQ(a.fatal, b.fatal);
	EXPECT_EQ(a.err, b.err);
	EXPECT_EQ(a.out, b.out);
	// Comparing with == keeps a failure to one line; EXPECT_EQ would print both fingerprints,
	// which contain the whole model.
	EXPECT_TRUE(a.fingerprint == b.fingerprint) << "the models differ";
}
