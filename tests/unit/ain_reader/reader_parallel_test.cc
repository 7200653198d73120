// The large sections (CODE, FUNC, MSG1) built on worker threads against the walking thread's plain
// reading: the same model, name index, pooled texts and messages, on files of several versions and on bad
// records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ain_builder.h"
#include "fixtures.h"
#include "reader_support.h"
#include "tessel/ain.h"
#include "tessel/hashtable.h"
#include "tessel/instructions.h"
#include "tessel/pool.h"
#include "tessel/system.h"

namespace {

const struct ain_read_options plain_reading = {0, 0, 0};
// Runs of a few records each, so that every file is cut into many.
const struct ain_read_options parallel_reading = {3, 2, 96};

// Function `i` of a generated section: shapes by number, a few named "0"
// and a few sharing names, so that alloc and the index lists are tested.
aib_function generated_function(int version, int i)
{
	std::vector<aib_variable> vars;
	for (int k = 0; k < i % 7; k++) {
		std::string name = "v" + std::to_string(i) + "_" + std::to_string(k);
		switch (k % 4) {
		case 0: vars.push_back(aib_var(name, aib_simple(AIN_INT))); break;
		case 1: vars.push_back(version >= 8 ? aib_var_string(name, "text " + std::to_string(i)) : aib_var(name, aib_simple(AIN_STRING))); break;
		case 2: vars.push_back(version >= 8 ? aib_var_int(name, aib_simple(AIN_INT), i * 3) : aib_var(name, aib_simple(AIN_FLOAT))); break;
		case 3:
			vars.push_back(version >= 11
				? aib_var(name, aib_container(AIN_ARRAY, {aib_simple(AIN_ARRAY_INT, -1, 1)}))
				: aib_var(name, aib_simple(AIN_ARRAY_INT, -1, 1)));
			break;
		}
		if (version >= 12 && k % 2)
			vars.back().name2 = "n2_" + name;
	}
	std::string name = i % 50 == 7 ? "0" : i % 11 == 3 ? "Shared@f" : "F" + std::to_string(i);
	aib_function f = aib_make_function(name, aib_simple(AIN_INT), static_cast<int32_t>(vars.size() / 2), vars);
	f.address = i * 16;
	f.crc = i * 7919;
	f.is_label = version <= 6 ? i % 2 : 0;
	f.is_lambda = version >= 11 ? i % 3 == 0 : 0;
	return f;
}

// The program of `version` with `extra` generated functions after its own,
// each with code, and as many messages.
std::vector<uint8_t> program_with_functions(int version, int extra)
{
	aib_program p = aib_versioned_program(version);
	for (int i = 0; i < extra; i++) {
		p.functions.push_back(generated_function(version, i));
		aib_emit_function(p, static_cast<int32_t>(p.functions.size() - 1), [i](aib_code &c) {
			c.op(PUSH, {i});
			c.op(POP);
		});
		p.messages.push_back("message " + std::to_string(i) + std::string(static_cast<size_t>(i % 13), '!'));
	}
	return aib_program_write(p).out;
}

// The function-name index as text: for each function's name, the numbers
// listed under it.
std::string index_fingerprint(const struct ain *ain)
{
	std::string out;
	for (const struct ain_function &f : array_span(ain->functions, ain->nr_functions)) {
		const struct func_list *list = static_cast<const struct func_list *>(ht_get(ain->_func_ht, f.name));
		out += f.name;
		for (int32_t k = 0; list && k < list->nr_slots; k++)
			out += " " + std::to_string(list->slots[k]);
		out += "\n";
	}
	return out;
}

// Every text of the functions is one the model's pool holds, so that
// ain_free_text leaves it to the pool.
void expect_function_texts_pooled(const struct ain *ain)
{
	for (const struct ain_function &f : array_span(ain->functions, ain->nr_functions)) {
		EXPECT_TRUE(pool_holds(ain->_pool, f.name)) << f.name;
		for (const struct ain_variable &v : array_span(f.vars, f.nr_vars)) {
			EXPECT_TRUE(pool_holds(ain->_pool, v.name)) << v.name;
			if (v.name2) {
				EXPECT_TRUE(pool_holds(ain->_pool, v.name2)) << v.name2;
			}
			if (v.has_initval && v.type.data == AIN_STRING) {
				EXPECT_TRUE(pool_holds(ain->_pool, v.initval.s));
			}
		}
	}
}

TEST(ain_reader_parallel, builds_the_model_the_plain_reading_builds)
{
	for (int version : {4, 6, 8, 11, 12, 14}) {
		SCOPED_TRACE(version);
		std::vector<uint8_t> plain = program_with_functions(version, 400);
		open_outcome a = open_plain_with(plain, plain_reading);
		open_outcome b = open_plain_with(plain, parallel_reading);
		ASSERT_TRUE(a.opened);
		expect_same_outcome(a, b);

		int error;
		ain_ptr one(ain_open_plain_with(plain.data(), plain.size(), &plain_reading, &error), ain_free);
		ain_ptr many(ain_open_plain_with(plain.data(), plain.size(), &parallel_reading, &error), ain_free);
		ASSERT_TRUE(one && many);
		EXPECT_EQ(one->alloc, many->alloc);
		EXPECT_NE(many->alloc, -1);
		EXPECT_EQ(index_fingerprint(one.get()), index_fingerprint(many.get()));
		expect_function_texts_pooled(many.get());
	}
}

// A file of several MiB, read from its path: the walk gives back the plain
// data behind it, the runs' data once they are built, and nothing a worker
// still reads.
TEST(ain_reader_parallel, a_large_file_read_from_its_path_builds_the_same_model)
{
	for (int version : {6, 12}) {
		SCOPED_TRACE(version);
		std::vector<uint8_t> plain = program_with_functions(version, 60000);
		ASSERT_GT(plain.size(), size_t(4) << 20);
		std::string path = write_temp(aib_default_wrap(plain, version));
		open_outcome a = open_file_with(path, plain_reading);
		ASSERT_TRUE(a.opened);
		const struct ain_read_options big_runs = {4, 2, size_t(256) << 10};
		expect_same_outcome(a, open_file_with(path, big_runs));
		expect_same_outcome(a, open_file_with(path, parallel_reading));
		remove(path.c_str());
	}
}

TEST(ain_reader_parallel, fewer_functions_than_the_threshold_or_no_threads_read_alike)
{
	std::vector<uint8_t> plain = program_with_functions(12, 40);
	open_outcome reference = open_plain_with(plain, plain_reading);
	for (const struct ain_read_options &o : {ain_read_options{3, 100000, 96}, ain_read_options{1, 2, 1},
		     ain_read_options{2, 2, size_t(1) << 30}, *ain_read_defaults()})
		expect_same_outcome(reference, open_plain_with(plain, o));
}

// A FUNC section of `n` generated functions whose function `bad` is
// changed by `spoil` (or cut off at `cut_at` bytes into it), followed by the
// sections given.
struct bad_case {
	const char *name;
	int version;
	void (*spoil)(aib_function &f);
	// Bytes of the bad function kept; the file ends there (0: whole).
	size_t cut_at;
	// A section after FUNC that is bad instead (the functions are good).
	bool bad_later;
};

const bad_case bad_cases[] = {
	{"has_initval_not_boolean", 12, [](aib_function &f) { f.vars.back().has_initval = 2; }, 0, false},
	{"is_lambda_not_boolean", 11, [](aib_function &f) { f.is_lambda = 5; }, 0, false},
	{"rank_zero", 12, [](aib_function &f) { f.vars.back().type = aib_simple(AIN_ARRAY, -1, 0); }, 0, false},
	{"more_arguments_than_variables", 8, [](aib_function &f) { f.nr_args = 9; }, 0, false},
	{"truncated_function", 12, nullptr, 11, false},
	{"bad_global_after_functions", 12, nullptr, 0, true},
};

// A MSG1 section of `n` messages, the one numbered `bad` cut short (its
// length runs past the end of the data) when `cut`, followed by a MSG0
// that replaces it when `replaced`.
std::vector<uint8_t> message_file(int n, int bad, bool cut, bool replaced)
{
	ain_builder b(12);
	b.vers();
	std::vector<std::string> messages;
	for (int i = 0; i < n; i++)
		messages.push_back("m" + std::to_string(i));
	if (cut) {
		b.tag("MSG1");
		b.i32(n);
		b.i32(0);
		for (int i = 0; i < bad; i++)
			b.msg1_message(messages[static_cast<size_t>(i)]);
		b.i32(1000);
		b.cstr("short");
		return b.out;
	}
	b.msg1(messages);
	if (replaced)
		b.msg0({"kept", "as well"});
	b.str0({"s"});
	return b.out;
}

TEST(ain_reader_parallel, messages_cut_short_or_replaced_read_alike)
{
	for (bool replaced : {false, true})
		expect_same_outcome(open_plain_with(message_file(300, 0, false, replaced), plain_reading),
			open_plain_with(message_file(300, 0, false, replaced), parallel_reading));
	for (int bad : {0, 150, 299}) {
		SCOPED_TRACE(bad);
		std::vector<uint8_t> plain = message_file(300, bad, true, false);
		open_outcome a = open_plain_with(plain, plain_reading);
		EXPECT_EQ(a.error, AIN_INVALID);
		expect_same_outcome(a, open_plain_with(plain, parallel_reading));
	}
}

std::vector<uint8_t> bad_file(const bad_case &c, int n, int bad)
{
	ain_builder b(c.version);
	b.vers();
	b.tag("FUNC");
	b.i32(n);
	for (int i = 0; i < n; i++) {
		aib_function f = generated_function(c.version, i);
		if (i == bad && c.spoil) {
			f.vars.push_back(aib_var("spoilt", aib_simple(AIN_INT)));
			c.spoil(f);
		}
		size_t at = b.out.size();
		b.function(f);
		if (i == bad && c.cut_at) {
			b.out.resize(at + c.cut_at);
			return b.out;
		}
	}
	if (c.bad_later)
		b.glob({aib_var("g", aib_simple(AIN_ARRAY, -1, 0))});
	b.str0({"s"});
	return b.out;
}

TEST(ain_reader_parallel, bad_records_are_reported_as_the_plain_reading_reports_them)
{
	for (const bad_case &c : bad_cases) {
		for (int bad : {0, 150, 299}) {
			SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(bad));
			std::vector<uint8_t> plain = bad_file(c, 300, bad);
			open_outcome a = open_plain_with(plain, plain_reading);
			open_outcome b = open_plain_with(plain, parallel_reading);
			EXPECT_FALSE(a.opened);
			EXPECT_TRUE(!a.fatal.empty() || a.error == AIN_INVALID);
			expect_same_outcome(a, b);
		}
	}
}

// The second half of FUNC is checked from an estimate of its middle, made
// from the first records: when those are far larger than the rest, the
// estimate lies past the section, in the strings after it, where the
// helper finds no records (or false ones) and its work is dropped.
TEST(ain_reader_parallel, a_helper_started_past_the_functions_changes_nothing)
{
	ain_builder b(12);
	b.vers();
	b.tag("FUNC");
	b.i32(300);
	for (int i = 0; i < 300; i++) {
		aib_function f = generated_function(12, i);
		if (i < 8) {
			for (int k = 0; k < 60; k++)
				f.vars.push_back(aib_var_string("big" + std::to_string(k), std::string(40, 'b')));
		}
		b.function(f);
	}
	std::vector<std::string> strings;
	for (int i = 0; i < 60000; i++)
		strings.push_back("string number " + std::to_string(i));
	b.str0(strings);
	open_outcome a = open_plain_with(b.out, plain_reading);
	EXPECT_TRUE(a.opened);
	expect_same_outcome(a, open_plain_with(b.out, parallel_reading));
}

// FUNC before VERS is read by version 0; the VERS that follows must not
// change how the records already checked are built.
TEST(ain_reader_parallel, functions_before_vers_keep_the_version_they_were_checked_by)
{
	ain_builder b(0);
	b.tag("FUNC");
	b.i32(300);
	for (int i = 0; i < 300; i++)
		b.function(generated_function(0, i));
	b.vers(12);
	b.str0({"s"});
	open_outcome a = open_plain_with(b.out, plain_reading);
	EXPECT_TRUE(a.opened);
	expect_same_outcome(a, open_plain_with(b.out, parallel_reading));
}

// In a section large enough for the helper to take its second half, a
// bad record there is reported as the plain reading reports it.
TEST(ain_reader_parallel, bad_records_late_in_a_large_section_are_reported_alike)
{
	for (const bad_case &c : bad_cases) {
		if (c.bad_later)
			continue;
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> plain = bad_file(c, 60000, 45000);
		open_outcome a = open_plain_with(plain, plain_reading);
		EXPECT_FALSE(a.opened);
		expect_same_outcome(a, open_plain_with(plain, parallel_reading));
	}
}

} // namespace
