// File-name guessing on hand-made code: path forms and the refusals.
#include "exports_test_util.h"
#include "support/fatal.h"
#include "tessel/instructions.h"

namespace {

// One file whose functions have these names, ended by EOF 0.
std::string guess_one(const std::vector<std::string> &names)
{
	struct ain *ain = ain_new(12);
	exports_code code;
	for (const std::string &name : names)
		code.op(FUNC, {test_add_function(ain, name.c_str())});
	code.op(_EOF, {0});
	exports_set_code(ain, code.bytes);
	ain_guess_filenames(ain);
	std::string guess = ain->nr_filenames == 1 ? ain->filenames[0] : "?";
	ain_free(ain);
	return guess;
}

} // namespace

TEST(scrutor_guess, names_from_shared_prefixes)
{
	struct row {
		std::vector<std::string> names;
		std::string guess;
	};
	const std::string long_name(600, 'n');
	const row rows[] = {
		{{"main"}, "main"},
		{{}, "0"},
		{{"Point@draw", "Point@dispose"}, "Point/d"},
		{{"a<b>c:d/e\\f|g?h*i\x1f"}, "a_b_c_d_e_f_g_h_i_"},
		{{"A::B", "A:C"}, "A/"},
		{{"x@@y"}, "x//y"},
		// A two-byte character is copied whole, even where the prefix ends
		// between its bytes; a lead byte that ends the name ends the path.
		{{"x\x82\xa0", "x\x82\xa1"}, "x\x82\xa0"},
		{{"ab\x82"}, "ab"},
		{{"\x95\x5c@\x83\x5c"}, "\x95\x5c/\x83\x5c"},
		// At most 510 bytes, or 511 when a two-byte character is the last.
		{{long_name}, std::string(510, 'n')},
		{{std::string(509, 'n') + "\x82\xa0zz"}, std::string(509, 'n') + "\x82\xa0"},
		{{"<lambda : 1>", "solo"}, "solo"},
		{{"<lambda : 1>"}, "0"},
		{{"abc", "xyz"}, "0"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.guess);
		EXPECT_EQ(guess_one(r.names), r.guess);
	}
}

TEST(scrutor_guess, refusals)
{
	struct row {
		const char *name;
		exports_code code;
		const char *message;
	};
	const row rows[] = {
		{"function past the table", exports_code().op(FUNC, {5}), "Invalid function index: 5"},
		{"negative file", exports_code().op(_EOF, {-1}), "Invalid filename index: -1"},
		{"file beyond any the code can end", exports_code().op(_EOF, {2000000000}), "Invalid filename index: 2000000000"},
		{"unknown opcode", exports_code().op(0x7fff), "Unknown/invalid opcode: 32767"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		struct ain *ain = ain_new(12);
		exports_set_code(ain, r.code.bytes);
		EXPECT_FATAL(ain_guess_filenames(ain), r.message);
		ain_free(ain);
	}
}
