// The AIN section reader on bad files: refusals, fatal messages, and every prefix and byte change of the fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ain_builder.h"
#include "fixtures.h"
#include "reader_support.h"
#include "support/fatal.h"
#include "tessel/ain.h"
#include "tessel/instructions.h"

namespace {

using build_fn = std::function<void(ain_builder &)>;

std::vector<uint8_t> built(int version, const build_fn &body, bool with_vers = true)
{
	ain_builder b(version);
	if (with_vers)
		b.vers();
	body(b);
	return b.out;
}

// One function record of version `v` with the given counts and no variables.
void function_head(ain_builder &b, int32_t nr_args, int32_t nr_vars)
{
	b.i32(0);
	b.cstr("f");
	if (b.version <= 6)
		b.i32(0);
	b.return_type(aib_simple(AIN_VOID));
	b.i32(nr_args);
	b.i32(nr_vars);
	if (b.version >= 11)
		b.i32(0);
	b.i32(0);
}

struct invalid_case {
	const char *name;
	int version;
	build_fn body;
	bool with_vers = true;
};

// Files refused as AIN_INVALID: content past the end of the plain data,
// records that cannot be, and the checks the format leaves to the reader.
const invalid_case invalid_cases[] = {
	{"no_vers", 8, [](ain_builder &b) { b.keyc(1); }, false},
	{"unknown_tag_before_vers", 8, [](ain_builder &b) { b.bytes("JUNK", 4); b.vers(); }, false},
	{"version_zero", 8, [](ain_builder &b) { b.vers(0); }, false},
	{"keyc_cut_short", 8, [](ain_builder &b) { b.tag("VERS"); b.out.push_back(12); b.out.push_back(0); b.out.push_back(0); b.out.push_back(0); b.tag("KEYC"); b.out.push_back(1); }},
	{"code_size_past_end", 8, [](ain_builder &b) { b.tag("CODE"); b.i32(100); b.i32(0); }},
	{"code_size_negative", 8, [](ain_builder &b) { b.tag("CODE"); b.i32(-1); b.i32(0); }},
	{"function_count_past_end", 8, [](ain_builder &b) { b.tag("FUNC"); b.i32(1000); b.i32(0); }},
	{"function_count_negative", 8, [](ain_builder &b) { b.tag("FUNC"); b.i32(-1); b.i32(0); }},
	{"function_name_without_nul", 8, [](ain_builder &b) { b.tag("FUNC"); b.i32(1); b.i32(0); b.bytes("abcdefghijklmnopqrstuvwxyz", 26); }},
	{"function_cut_in_variables", 8, [](ain_builder &b) { b.tag("FUNC"); b.i32(1); function_head(b, 0, 3); b.variable(aib_var("x", aib_simple(AIN_INT))); }},
	{"more_arguments_than_variables", 8, [](ain_builder &b) { b.tag("FUNC"); b.i32(1); function_head(b, 2, 1); b.variable(aib_var("x", aib_simple(AIN_INT))); }},
	{"string_initval_without_nul", 8, [](ain_builder &b) { b.tag("FUNC"); b.i32(1); function_head(b, 0, 1); b.cstr("s"); b.type(aib_simple(AIN_STRING)); b.i32(1); b.bytes("abcdefghijklmnop", 16); }},
	{"string_without_nul", 8, [](ain_builder &b) { b.tag("STR0"); b.i32(2); b.cstr("ok"); b.bytes("no end", 6); }},
	{"message_length_past_end", 8, [](ain_builder &b) { b.tag("MSG1"); b.i32(1); b.i32(0); b.i32(50); b.bytes("short", 5); }},
	{"message_length_negative", 8, [](ain_builder &b) { b.tag("MSG1"); b.i32(1); b.i32(0); b.i32(-2); b.i32(0); }},
	{"rank_past_end", 12, [](ain_builder &b) { b.tag("GLOB"); b.i32(1); b.cstr("g"); b.cstr(""); b.i32(AIN_ARRAY); b.i32(-1); b.i32(1000000); b.i32(0); }},
	{"types_nested_too_deep", 12, [](ain_builder &b) {
		b.tag("GLOB"); b.i32(1); b.cstr("g"); b.cstr("");
		for (int i = 0; i < 100; i++) { b.i32(AIN_ARRAY); b.i32(-1); b.i32(1); }
		b.type(aib_simple(AIN_INT)); b.i32(0); }},
	{"switch_cases_past_end", 8, [](ain_builder &b) { b.tag("SWI0"); b.i32(1); b.i32(2); b.i32(-1); b.i32(5); b.i32(1); b.i32(2); }},
	{"interfaces_past_end", 11, [](ain_builder &b) { b.tag("STRT"); b.i32(1); b.cstr("S"); b.i32(9); b.i32(0); b.i32(0); }},
	{"function_type_arguments_exceed_variables", 8, [](ain_builder &b) { b.tag("DELG"); b.i32(0); b.i32(1); b.cstr("d"); b.return_type(aib_simple(AIN_VOID)); b.i32(1); b.i32(0); }},
	{"gset_index_negative", 8, [](ain_builder &b) { b.glob({aib_var("g", aib_simple(AIN_INT))}); b.gset({{-1, AIN_INT, "", 1}}); }},
	{"gset_index_past_globals", 8, [](ain_builder &b) { b.glob({aib_var("g", aib_simple(AIN_INT))}); b.gset({{1, AIN_INT, "", 1}}); }},
	{"gset_without_globals", 8, [](ain_builder &b) { b.gset({{0, AIN_INT, "", 1}}); }},
	{"gset_string_for_int_global", 8, [](ain_builder &b) { b.glob({aib_var("g", aib_simple(AIN_INT))}); b.gset({{0, AIN_STRING, "x", 0}}); }},
	{"gset_int_for_string_global", 8, [](ain_builder &b) { b.glob({aib_var("g", aib_simple(AIN_STRING))}); b.gset({{0, AIN_INT, "", 7}}); }},
	{"enum_before_func", 12, [](ain_builder &b) { b.enum_names({"E"}); b.func({}); }},
	{"section_twice", 8, [](ain_builder &b) { b.str0({"a"}); b.str0({"b"}); }},
	{"vers_twice", 8, [](ain_builder &b) { b.vers(8); }},
};

TEST(ain_reader_errors, refused_as_invalid)
{
	for (const invalid_case &c : invalid_cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> plain = built(c.version, c.body, c.with_vers);
		int error = -1;
		testing::internal::CaptureStderr();
		ain_ptr a = open_plain(plain, &error);
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(a, nullptr);
		EXPECT_EQ(error, AIN_INVALID);
	}
}

struct fatal_case {
	const char *name;
	int version;
	build_fn body;
	// The message; "@" stands for the offset of the bad field, as "%p" prints it.
	std::string message;
	size_t (*offset)(const std::vector<uint8_t> &plain);
};

// Offset of the last 4-byte field before `tail` bytes at the end.
template <size_t Tail> size_t field_before(const std::vector<uint8_t> &plain)
{
	return plain.size() - Tail - 4;
}

// The cursor just after a count that ends the data.
size_t end_of(const std::vector<uint8_t> &plain)
{
	return plain.size();
}

// A function with code whose conversion function reaches bad code.
void enum_with_code(ain_builder &b, const std::vector<uint8_t> &code)
{
	b.code(code);
	b.func({{0, "E@String", 0, aib_simple(AIN_STRING), 0, -1, 0, 0, {}}});
	b.str0({"A"});
	b.enum_names({"E"});
}

const fatal_case fatal_cases[] = {
	{"has_initval_2", 8, [](ain_builder &b) {
		b.tag("FUNC"); b.i32(1); function_head(b, 0, 1);
		b.cstr("x"); b.type(aib_simple(AIN_INT)); b.i32(2); b.i32(0); },
		"variable->has_initval is not boolean? 2 (at @)", field_before<4>},
	{"has_initval_negative_in_member", 12, [](ain_builder &b) {
		b.tag("STRT"); b.i32(1); b.cstr("S"); b.i32(0); b.i32(-1); b.i32(-1); b.i32(1);
		b.cstr("m"); b.cstr(""); b.type(aib_simple(AIN_INT)); b.i32(-1); },
		"variable->has_initval is not boolean? -1 (at @)", field_before<0>},
	{"is_lambda_3", 11, [](ain_builder &b) {
		b.tag("FUNC"); b.i32(1); b.i32(0); b.cstr("f"); b.type(aib_simple(AIN_VOID));
		b.i32(0); b.i32(0); b.i32(3); b.i32(0); },
		"function->is_lambda is not a boolean? 3 (at @)", field_before<4>},
	{"rank_zero", 11, [](ain_builder &b) { b.glob({aib_var("g", aib_simple(AIN_ARRAY, -1, 0))}); },
		"Invalid array rank: 0", nullptr},
	{"nested_rank_negative", 11, [](ain_builder &b) {
		b.glob({aib_var("g", aib_container(AIN_REF_ARRAY, {aib_simple(AIN_ITERATOR, -1, -3)}))}); },
		"Invalid array rank: -3", nullptr},
	{"library_101_arguments", 8, [](ain_builder &b) {
		b.tag("HLL0"); b.i32(1); b.cstr("L"); b.i32(1); b.cstr("F"); b.i32(AIN_VOID); b.i32(101); },
		"TOO MANY ARGUMENTS (AT 0x@)", end_of},
	{"library_negative_arguments", 14, [](ain_builder &b) {
		b.tag("HLL0"); b.i32(1); b.cstr("L"); b.i32(1); b.cstr("F"); b.type(aib_simple(AIN_VOID)); b.i32(-1); },
		"TOO MANY ARGUMENTS (AT 0x@)", end_of},
	{"duplicate_structures", 8, [](ain_builder &b) {
		aib_struct s;
		s.name = "Same";
		b.strt({s, s}); },
		"Duplicate structure names: 'Same'", nullptr},
	{"enum_function_bad_opcode", 12, [](ain_builder &b) { enum_with_code(b, {0x11, 0x01, 0, 0}); },
		"Unknown/invalid opcode: 273", nullptr},
	{"enum_function_truncated_argument", 12, [](ain_builder &b) { enum_with_code(b, {65, 0, 0, 0, 0}); },
		"CODE section truncated?", nullptr},
	{"enum_function_truncated_opcode", 12, [](ain_builder &b) { enum_with_code(b, {1, 0, 1}); },
		"CODE section truncated?", nullptr},
};

std::string hex(size_t v, bool with_prefix)
{
	char buf[32];
	snprintf(buf, sizeof buf, with_prefix ? "%#zx" : "%zx", v);
	return buf;
}

TEST(ain_reader_errors, fatal_messages)
{
	for (const fatal_case &c : fatal_cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> plain = built(c.version, c.body);
		std::string message = c.message;
		if (size_t at = message.find('@'); at != std::string::npos) {
			bool bare = message.compare(at - 2, 2, "0x") == 0;
			message.replace(at, 1, hex(c.offset(plain), !bare));
		}
		int error = -1;
		testing::internal::CaptureStderr();
		EXPECT_FATAL(open_plain(plain, &error), message);
		testing::internal::GetCapturedStderr();
	}
}

// ---- Hostile input ----

// Opens bytes that may be anything: the result is a model, a refusal or a
// fatal message, never a crash or a read outside the data (the sanitizers
// watch each call).
int open_any(const std::vector<uint8_t> &plain)
{
	fatal_guard guard;
	int error = -1;
	try {
		ain_ptr a = open_plain(plain, &error);
		if (a)
			EXPECT_EQ(error, AIN_SUCCESS);
		else
			EXPECT_EQ(error, AIN_INVALID);
	} catch (const fatal_error &e) {
		EXPECT_EQ(e.status, 1);
		return -2;
	}
	return error;
}

// The reader gets exactly the bytes of the prefix: a copy per prefix, so
// that the sanitizers see any read past its end.
TEST(ain_reader_errors, every_prefix_of_every_fixture_ends_in_a_result)
{
	testing::internal::CaptureStderr();
	for (size_t i = 0; i < aib_nr_fixtures; i++) {
		SCOPED_TRACE(aib_fixtures[i].name);
		std::vector<uint8_t> plain = aib_fixtures[i].build();
		for (size_t n = 0; n < plain.size(); n++) {
			std::vector<uint8_t> prefix(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(n));
			int result = open_any(prefix);
			// A prefix that cuts VERS has no version.
			if (n < 8) {
				EXPECT_EQ(result, AIN_INVALID) << n;
			}
		}
	}
	testing::internal::GetCapturedStderr();
	instructions_reset();
}

TEST(ain_reader_errors, every_one_byte_change_of_every_fixture_ends_in_a_result)
{
	testing::internal::CaptureStderr();
	testing::internal::CaptureStdout();
	for (size_t i = 0; i < aib_nr_fixtures; i++) {
		SCOPED_TRACE(aib_fixtures[i].name);
		const std::vector<uint8_t> plain = aib_fixtures[i].build();
		for (size_t at = 0; at < plain.size(); at++) {
			for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x80), uint8_t(plain[at] + 1), uint8_t(plain[at] ^ 0x40)}) {
				if (value == plain[at])
					continue;
				std::vector<uint8_t> changed = plain;
				changed[at] = value;
				open_any(changed);
			}
		}
	}
	testing::internal::GetCapturedStdout();
	testing::internal::GetCapturedStderr();
	instructions_reset();
}

// ---- Compressed files against their plain data ----

// Writes the file and opens it; the outcome must be that of walking `plain`.
void expect_file_as_plain(const std::vector<uint8_t> &file, const std::vector<uint8_t> &plain)
{
	std::string path = write_temp(file);
	open_outcome from_file = open_file(path);
	remove(path.c_str());
	expect_same_outcome(from_file, open_plain(plain));
}

// Writes the file and opens it: refused as invalid, with `warning` (or no
// output at all).
void expect_file_refused(const std::vector<uint8_t> &file, const char *warning)
{
	std::string path = write_temp(file);
	open_outcome o = open_file(path);
	remove(path.c_str());
	EXPECT_FALSE(o.opened);
	EXPECT_EQ(o.error, AIN_INVALID);
	EXPECT_EQ(o.fatal, "");
	EXPECT_EQ(o.out, "");
	if (warning)
		EXPECT_NE(o.err.find(warning), std::string::npos) << o.err;
	else
		EXPECT_EQ(o.err, "");
}

TEST(ain_reader_compressed, refusals_and_fatal_errors_are_those_of_the_plain_data)
{
	for (const invalid_case &c : invalid_cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> plain = built(c.version, c.body, c.with_vers);
		expect_file_as_plain(aib_compress(plain), plain);
	}
	for (const fatal_case &c : fatal_cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> plain = built(c.version, c.body);
		expect_file_as_plain(aib_compress(plain), plain);
	}
	instructions_reset();
}

// Every fixture and prefixes of it read compressed as they read plain; a
// damaged stream, a file cut short, and a declared size too small for the
// stream are refused (zlib's buffer error); a declared size larger than the
// stream's holds what the stream gives.
TEST(ain_reader_compressed, fixtures_read_as_plain_and_broken_streams_are_refused)
{
	for (size_t i = 0; i < aib_nr_fixtures; i++) {
		SCOPED_TRACE(aib_fixtures[i].name);
		const std::vector<uint8_t> plain = aib_fixtures[i].build();
		const std::vector<uint8_t> file = aib_compress(plain);
		expect_file_as_plain(file, plain);
		for (size_t n = 0; n < plain.size(); n += 1 + plain.size() / 16) {
			std::vector<uint8_t> prefix(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(n));
			expect_file_as_plain(aib_compress(prefix), prefix);
		}
		for (size_t at = 16; at < file.size(); at += 1 + file.size() / 12) {
			std::vector<uint8_t> changed = file;
			changed[at] ^= 0x55;
			expect_file_refused(changed, "uncompress failed: Z_");
			expect_file_refused(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(at)), nullptr);
		}
		for (int32_t delta : {-100, -1, 1, 100}) {
			SCOPED_TRACE(delta);
			std::vector<uint8_t> resized = file;
			uint32_t declared = static_cast<uint32_t>(static_cast<int64_t>(plain.size()) + delta);
			for (int k = 0; k < 4; k++)
				resized[8 + static_cast<size_t>(k)] = static_cast<uint8_t>(declared >> (8 * k));
			if (delta < 0 && static_cast<int64_t>(plain.size()) + delta < 0)
				continue;
			if (delta < 0)
				expect_file_refused(resized, "uncompress failed: Z_BUF_ERROR");
			else
				expect_file_as_plain(resized, plain);
		}
	}
	instructions_reset();
}

} // namespace
