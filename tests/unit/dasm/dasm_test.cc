// The disassembler on hand-made models: argument checks and their messages,
// deep function nesting, and names that must be quoted to read back.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include <sys/mman.h>
#include <unistd.h>

#include "dasm.h"
#include "dasm_test_util.h"
#include "support/fatal.h"
#include "listings.h"
#include "scrutor.h"
#include "sjis_table.h"
#include "tessel/string.h"

namespace {

struct converters : ::testing::Environment {
	void SetUp() override
	{
		scrutor_set_converters(tessel_iconv_open("UTF-8", "CP932"), tessel_iconv_open("UTF-8", "CP932"));
		scrutor_set_encodings("CP932", "UTF-8");
	}
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new converters);

std::string listing(struct ain *ain, uint32_t flags = 0)
{
	return capture_stream([&](FILE *out) { disassemble_ain(out, ain, flags); });
}

// A version 8 model: function 1 "f" with locals a and b, one global, one
// structure, one library with one function, one delegate, file names.
struct ain *small_model()
{
	instructions_reset();
	struct ain *ain = ain_new(8);
	test_add_function(ain, "f", {"a", "b"});
	ain_add_global(ain, "g")->type.struc = -1;
	ain_add_struct(ain, "S");
	ain_add_file(ain, "main.jaf");
	struct ain_library &lib = array_push(ain->libraries, ain->nr_libraries);
	lib.name = xstrdup("Lib");
	struct ain_hll_function &fn = array_push(lib.functions, lib.nr_functions);
	fn.name = xstrdup("Fn");
	struct ain_function_type &dg = array_push(ain->delegates, ain->nr_delegates);
	dg.name = xstrdup("dg");
	return ain;
}

TEST(dasm, bad_arguments_are_fatal_after_what_was_listed)
{
	struct arg_case {
		std::initializer_list<int32_t> args;
		int opcode;
		bool in_function;
		const char *message;
	};
	// Each case follows "PUSH 1" (inside "f" when in_function).
	const arg_case cases[] = {
		{ {9}, CALLFUNC, false, "Invalid function number: 9" },
		{ {-1}, CALLFUNC, false, "Invalid function number: -1" },
		{ {1}, S_PUSH, false, "Invalid string number: 1" },
		{ {1}, MSG, false, "Invalid message number: 1" },
		{ {0}, SH_LOCALREF, false, "Attempt to access local variable outside of function" },
		{ {2}, SH_LOCALREF, true, "Invalid variable number: 2" },
		{ {1}, SH_GLOBALREF, false, "Invalid global number: 1" },
		{ {1}, SR_REF, false, "Invalid struct number: 1" },
		{ {29}, CALLSYS, false, "Invalid/unknown syscall number: 29" },
		{ {1, 0}, CALLHLL, false, "Invalid HLL library number: 1" },
		{ {0, 1}, CALLHLL, false, "Invalid HLL function number: 1" },
		{ {0, -1}, CALLHLL, false, "Invalid HLL function number: -1" },
		{ {1}, _EOF, false, "Invalid file number: 1" },
		{ {1}, DG_CALLBEGIN, false, "Invalid delegate number: 1" },
		{ {2}, FUNC, false, "Invalid function number: 2" },
	};
	for (const arg_case &ac : cases) {
		struct ain *ain = small_model();
		dasm_test_code c;
		std::string before;
		if (ac.in_function) {
			c.op(FUNC, {1});
			before = "; void f(void) int a, int b\nFUNC 0x1\n";
		}
		size_t at = c.op(PUSH, {1});
		before += "\tPUSH 1\n";
		c.op(ac.opcode, ac.args);
		dasm_test_set_code(ain, c.bytes);
		char expected[128];
		snprintf(expected, sizeof expected, "At 0x%zx: %s", at + 6, ac.message);
		std::string partial;
		EXPECT_FATAL(capture_stream([&](FILE *out) { disassemble_ain(out, ain, 0); }, &partial),
			expected);
		// The opening of the failing line may be there too.
		EXPECT_EQ(partial.substr(0, before.size()), before) << ac.message;
		ain_free(ain);
	}
}

TEST(dasm, valid_arguments_of_every_checked_kind)
{
	struct ain *ain = small_model();
	dasm_test_code c;
	c.op(FUNC, {1});
	c.op(SH_LOCALREF, {1});
	c.op(SH_GLOBALREF, {0});
	c.op(SR_REF, {0});
	c.op(CALLSYS, {28});
	c.op(CALLHLL, {0, 0});
	c.op(DG_CALLBEGIN, {0});
	c.op(F_PUSH, {0x3dcccccd});
	c.op(S_PUSH, {0});
	c.op(MSG, {0});
	c.op(ENDFUNC, {1});
	c.op(_EOF, {0});
	dasm_test_set_code(ain, c.bytes);
	EXPECT_EQ(listing(ain),
		"; void f(void) int a, int b\n"
		"FUNC 0x1\n"
		"\tSH_LOCALREF b\n"
		"\tSH_GLOBALREF g\n"
		"\tSR_REF S\n"
		"\tCALLSYS system.CopySaveFile\n"
		"\tCALLHLL Lib Fn\n"
		"\tDG_CALLBEGIN dg\n"
		"\tF_PUSH 0.100000\n"
		"\tS_PUSH \"\"\n"
		"\tMSG 0x0 ; \"\"\n"
		"ENDFUNC f\n"
		"EOF main.jaf\n");
	ain_free(ain);
}

// FUNC inside FUNC, deeper than any fixed stack: every ENDFUNC returns to
// the enclosing function, whose locals the next instruction names.
TEST(dasm, nested_functions_deeper_than_sixteen)
{
	instructions_reset();
	struct ain *ain = ain_new(8);
	const int depth = 40;
	for (int i = 1; i <= depth; i++) {
		std::string fn = "f" + std::to_string(i), var = "v" + std::to_string(i);
		test_add_function(ain, fn.c_str(), {var.c_str()});
	}
	dasm_test_code c;
	std::string expected;
	for (int i = 1; i <= depth; i++) {
		c.op(FUNC, {i});
		c.op(SH_LOCALREF, {0});
		expected += "; void f" + std::to_string(i) + "(void) int v" + std::to_string(i) + "\n";
		char func_line[32];
		snprintf(func_line, sizeof func_line, "FUNC 0x%x\n", i);
		expected += func_line;
		expected += "\tSH_LOCALREF v" + std::to_string(i) + "\n";
	}
	for (int i = depth; i >= 2; i--) {
		c.op(ENDFUNC, {i});
		c.op(SH_LOCALREF, {0});
		expected += "ENDFUNC f" + std::to_string(i) + "\n";
		expected += "\tSH_LOCALREF v" + std::to_string(i - 1) + "\n";
	}
	c.op(ENDFUNC, {1});
	c.op(SH_LOCALREF, {0});
	dasm_test_set_code(ain, c.bytes);
	std::string partial;
	EXPECT_FATAL(capture_stream([&](FILE *out) { disassemble_ain(out, ain, 0); }, &partial),
		"Attempt to access local variable outside of function");
	EXPECT_EQ(partial.substr(0, expected.size()), expected);
	EXPECT_EQ(partial.substr(expected.size(), 10), "ENDFUNC f1");
	ain_free(ain);
}

// Names that a bare argument could not carry are quoted; the others stay
// bare, whatever else they hold.
TEST(dasm, names_are_quoted_when_they_would_not_read_back)
{
	struct name_case {
		const char *name;
		const char *written;
	};
	// Names on either side of the length copied in one pass.
	const std::string n64(64, 'n'), n65(65, 'm'), q70 = std::string(70, 'q') + " x";
	const std::string q70_written = "\"" + q70 + "\"";
	const name_case cases[] = {
		{ n64.c_str(), n64.c_str() },
		{ n65.c_str(), n65.c_str() },
		{ q70.c_str(), q70_written.c_str() },
		{ "plain", "plain" },
		{ "a:b", "a:b" },
		{ ":x", ":x" },
		{ "back\\slash", "back\\slash" },
		{ "with space", "\"with space\"" },
		{ "tab\there", "\"tab\there\"" },
		{ "cr\rhere", "\"cr\rhere\"" },
		{ "q\"uote", "\"q\\\"uote\"" },
		{ "semi;colon", "\"semi;colon\"" },
		{ "line\nfeed", "\"line\\nfeed\"" },
		{ "colon:", "\"colon:\"" },
		{ "", "\"\"" },
	};
	instructions_reset();
	struct ain *ain = ain_new(8);
	dasm_test_code c;
	std::string expected;
	int n = 1;
	for (const name_case &nc : cases) {
		test_add_function(ain, nc.name);
		c.op(CALLFUNC, {n++});
		expected += std::string("\tCALLFUNC ") + nc.written + "\n";
	}
	// Library names are not converted, but quoted all the same.
	struct ain_library &lib = array_push(ain->libraries, ain->nr_libraries);
	lib.name = xstrdup("my lib");
	array_push(lib.functions, lib.nr_functions).name = xstrdup("f;g");
	c.op(CALLHLL, {0, 0});
	expected += "\tCALLHLL \"my lib\" \"f;g\"\n";
	dasm_test_set_code(ain, c.bytes);
	EXPECT_EQ(listing(ain), expected);
	ain_free(ain);
}

// A name that ends at the last byte before memory that cannot be read is
// listed as any other, whatever its length and however it must be written
// (bare, quoted, converted): nothing past a name's end is read.
TEST(dasm, names_ending_where_readable_memory_ends)
{
	const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	std::vector<std::string> names;
	for (size_t len = 0; len <= 40; len++) {
		std::string plain;
		for (size_t i = 0; i < len; i++)
			plain += static_cast<char>('a' + i % 26);
		names.push_back(plain);
		if (len > 0) {
			names.push_back(plain.substr(1) + " ");
			names.push_back("+" + plain.substr(1));
		}
	}
	instructions_reset();
	struct ain *ain = ain_new(8);
	dasm_test_code c;
	for (size_t i = 0; i < names.size(); i++) {
		int32_t f = test_add_function(ain, names[i].c_str(), {names[i].c_str()});
		c.op(FUNC, {f});
		c.op(SH_LOCALREF, {0});
		c.op(CALLFUNC, {f});
		c.op(ENDFUNC, {f});
	}
	dasm_test_set_code(ain, c.bytes);
	std::string expected = listing(ain);

	// Each name moved to the end of a readable page followed by one that
	// cannot be read.
	size_t size = 2 * page * names.size();
	char *pages = static_cast<char *>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(pages, MAP_FAILED);
	std::vector<std::pair<char *, char *>> kept;
	for (size_t i = 0; i < names.size(); i++) {
		char *end = pages + (2 * i + 1) * page;
		ASSERT_EQ(mprotect(end, page, PROT_NONE), 0);
		char *at = end - names[i].size() - 1;
		memcpy(at, names[i].c_str(), names[i].size() + 1);
		struct ain_function &f = ain->functions[i + 1];
		kept.emplace_back(f.name, f.vars[0].name);
		f.name = f.vars[0].name = at;
	}
	EXPECT_EQ(listing(ain), expected);
	for (size_t i = 0; i < names.size(); i++)
		std::tie(ain->functions[i + 1].name, ain->functions[i + 1].vars[0].name) = kept[i];
	munmap(pages, size);
	ain_free(ain);
}

// The "#N" suffix goes inside the quotes; a suffix makes an empty name or
// one ending in a colon safe to write bare.
TEST(dasm, suffixes_of_duplicate_names)
{
	instructions_reset();
	struct ain *ain = ain_new(8);
	test_add_function(ain, "x y");
	test_add_function(ain, "x y");
	test_add_function(ain, "m", {"", "", "k:", "k:", "i", "j", "i"});
	dasm_test_code c;
	c.op(CALLFUNC, {1});
	c.op(CALLFUNC, {2});
	c.op(FUNC, {3});
	for (int i = 0; i < 7; i++)
		c.op(SH_LOCALREF, {i});
	dasm_test_set_code(ain, c.bytes);
	EXPECT_EQ(listing(ain),
		"\tCALLFUNC \"x y\"\n"
		"\tCALLFUNC \"x y#1\"\n"
		"; void m(void) int , int , int k:, int k:, int i, int j, int i\n"
		"FUNC 0x3\n"
		"\tSH_LOCALREF \"\"\n"
		"\tSH_LOCALREF #1\n"
		"\tSH_LOCALREF \"k:\"\n"
		"\tSH_LOCALREF k:#1\n"
		"\tSH_LOCALREF i\n"
		"\tSH_LOCALREF j\n"
		"\tSH_LOCALREF i#1\n");
	ain_free(ain);
}

// Long lists (many functions, a function of many locals) find repeated
// names by hashing: the suffixes are those of counting pairwise.
TEST(dasm, suffixes_of_duplicate_names_in_long_lists)
{
	instructions_reset();
	struct ain *ain = ain_new(8);
	const char *names[] = { "p", "q", "p q", "q" };
	std::vector<std::string> locals;
	for (int i = 0; i < 70; i++)
		locals.push_back(names[i % 3]);
	std::vector<const char *> local_names;
	for (const std::string &l : locals)
		local_names.push_back(l.c_str());
	for (int f = 1; f <= 40; f++)
		test_add_function(ain, names[f % 4]);
	int m = test_add_function(ain, "m");
	struct ain_function *fm = &ain->functions[m];
	free(fm->vars);
	fm->nr_vars = static_cast<int32_t>(local_names.size());
	fm->vars = static_cast<struct ain_variable *>(xcalloc(local_names.size(), sizeof(struct ain_variable)));
	for (size_t i = 0; i < local_names.size(); i++) {
		fm->vars[i].name = xstrdup(local_names[i]);
		fm->vars[i].type = { AIN_INT, -1, 0, nullptr };
	}
	dasm_test_code c;
	for (int f = 1; f <= 40; f++)
		c.op(CALLFUNC, {f});
	c.op(FUNC, {m});
	for (int i = 0; i < 70; i++)
		c.op(SH_LOCALREF, {i});
	dasm_test_set_code(ain, c.bytes);
	std::string out = listing(ain);
	auto with_suffix = [](const std::string &name, int n) {
		std::string text = n ? name + "#" + std::to_string(n) : name;
		return name.find(' ') != std::string::npos ? "\"" + text + "\"" : text;
	};
	std::string expected;
	std::map<std::string, int> seen;
	// Function 0 of a new model is named "0".
	for (int f = 1; f <= 40; f++)
		expected += "\tCALLFUNC " + with_suffix(names[f % 4], seen[names[f % 4]]++) + "\n";
	seen.clear();
	std::string body;
	for (int i = 0; i < 70; i++)
		body += "\tSH_LOCALREF " + with_suffix(locals[static_cast<size_t>(i)], seen[locals[static_cast<size_t>(i)]]++) + "\n";
	EXPECT_EQ(out.substr(0, expected.size()), expected);
	EXPECT_EQ(out.substr(out.size() - body.size()), body);
	ain_free(ain);
}

// Locals count as the same name only when every byte agrees, not just the
// first ones; each is counted on its first use, in any order.
TEST(dasm, suffixes_of_names_sharing_their_first_bytes)
{
	instructions_reset();
	struct ain *ain = ain_new(8);
	test_add_function(ain, "m", {"ab", "abc", "abd", "ab", "abc", "a", "a", "abcd", "abc"});
	dasm_test_code c;
	c.op(FUNC, {1});
	for (int i : {8, 0, 1, 2, 3, 4, 5, 6, 7, 8})
		c.op(SH_LOCALREF, {i});
	dasm_test_set_code(ain, c.bytes);
	std::string out = listing(ain);
	EXPECT_EQ(out.substr(out.find("FUNC")),
		"FUNC 0x1\n"
		"\tSH_LOCALREF abc#2\n"
		"\tSH_LOCALREF ab\n"
		"\tSH_LOCALREF abc\n"
		"\tSH_LOCALREF abd\n"
		"\tSH_LOCALREF ab#1\n"
		"\tSH_LOCALREF abc#1\n"
		"\tSH_LOCALREF a\n"
		"\tSH_LOCALREF a#1\n"
		"\tSH_LOCALREF abcd\n"
		"\tSH_LOCALREF abc#2\n");
	ain_free(ain);
}

// The macro tree is built on first use and again after a reset.
TEST(dasm, macro_tree_survives_a_reset)
{
	struct ain *ain = small_model();
	dasm_test_code c;
	c.op(FUNC, {1});
	c.op(PUSHLOCALPAGE);
	c.op(PUSH, {1});
	c.op(INC);
	dasm_test_set_code(ain, c.bytes);
	std::string first = listing(ain);
	dasm_macros_reset();
	EXPECT_EQ(listing(ain), first);
	EXPECT_NE(first.find("\t.LOCALINC b\n"), std::string::npos) << first;
	ain_free(ain);
}

} // namespace

// A CP932 listing into UTF-8 converts its texts by a table made from iconv's
// answers: the listing is the one iconv gives text by text, and a text the
// table cannot take (a bad code, a lead byte at the end) ends the listing
// as iconv ends it.
TEST(dasm, cp932_texts_by_table_read_as_through_iconv)
{
	struct run {
		std::string out;
		std::string fatal;
	};
	auto list = [](struct ain *ain, bool table) {
		sjis_table_set_encodings(table ? "CP932" : nullptr, table ? "UTF-8" : nullptr);
		run r;
		fatal_guard guard;
		try {
			r.out = listing(ain);
		} catch (const fatal_error &e) {
			r.fatal = e.what();
		}
		sjis_table_set_encodings(nullptr, nullptr);
		return r;
	};
	const char *const texts[] = {
		"\x82\xa0\x82\xa2",               // two hiragana
		("ab\x83\x5c" "cd"),               // a code whose second byte is a backslash
		"\xb1\xb2 \"q\" \\",               // half-width katakana, quotes, backslash
		"\x81\x40\x87\x40\xfa\x40",        // ideographic space, NEC and IBM extensions
		"line\nfeed\x88\x9f",
	};
	struct ain *ain = small_model();
	dasm_test_code c;
	c.op(FUNC, {1});
	for (const char *t : texts) {
		c.op(S_PUSH, {ain_add_string(ain, t)});
		c.op(MSG, {ain_add_message(ain, t)});
	}
	// CP932 names as references write them: bare, and quoted when the
	// converted name holds a separator.
	c.op(SH_LOCALREF, {0});
	c.op(SH_LOCALREF, {1});
	c.op(CALLFUNC, {1});
	c.op(ENDFUNC, {1});
	free(ain->functions[1].vars[0].name);
	ain->functions[1].vars[0].name = xstrdup("\x95\xcf\x90\x94");
	free(ain->functions[1].vars[1].name);
	ain->functions[1].vars[1].name = xstrdup("\x82\xa0 b");
	free(ain->functions[1].name);
	ain->functions[1].name = xstrdup("\x8a\xd6\x90\x94;x");
	dasm_test_set_code(ain, c.bytes);
	run by_iconv = list(ain, false);
	run by_table = list(ain, true);
	EXPECT_EQ(by_iconv.fatal, "");
	EXPECT_EQ(by_table.out, by_iconv.out);
	EXPECT_NE(by_table.out.find("\xe3\x81\x82\xe3\x81\x84"), std::string::npos);
	EXPECT_NE(by_table.out.find("\tSH_LOCALREF \xe5\xa4\x89\xe6\x95\xb0\n"), std::string::npos) << by_table.out;
	EXPECT_NE(by_table.out.find("\tSH_LOCALREF \"\xe3\x81\x82 b\"\n"), std::string::npos) << by_table.out;
	EXPECT_NE(by_table.out.find("\tCALLFUNC \"\xe9\x96\xa2\xe6\x95\xb0;x\"\n"), std::string::npos) << by_table.out;

	for (const char *bad : { "ok\x82\x20", "end\x82", "\x85\x40" }) {
		SCOPED_TRACE(bad);
		dasm_test_code d;
		d.op(S_PUSH, {0});
		d.op(S_PUSH, {ain_add_string(ain, bad)});
		dasm_test_set_code(ain, d.bytes);
		run a = list(ain, false);
		run b = list(ain, true);
		EXPECT_NE(a.fatal, "");
		EXPECT_EQ(b.fatal, a.fatal);
		EXPECT_EQ(b.out, a.out);
	}
	ain_free(ain);
}

// Long code with many labels: the listing is the same whether the function
// table gives true instruction starts, starts inside an instruction, or
// none, and a bad opcode late in the code is reported where it is.
TEST(dasm, label_pass_over_long_code_whatever_the_function_starts)
{
	const int nr_functions = 16;
	auto build = [&](std::vector<size_t> &starts) {
		instructions_reset();
		struct ain *ain = ain_new(8);
		for (int f = 1; f <= nr_functions; f++)
			test_add_function(ain, ("f" + std::to_string(f)).c_str(), {"i"});
		int msg = ain_add_message(ain, "text");
		dasm_test_code c;
		for (int f = 1; f <= nr_functions; f++) {
			starts.push_back(c.op(FUNC, {f}));
			size_t top = c.bytes.size();
			for (int k = 0; k < 400; k++) {
				c.op(SH_LOCALREF, {0});
				c.op(PUSH, {k});
				// Each jump over the next line, and back to the top.
				size_t jump = c.op(IFZ, {0});
				size_t target = c.op(MSG, {msg}) + 6;
				for (int i = 0; i < 4; i++)
					c.bytes[jump + 2 + i] = static_cast<uint8_t>(target >> (8 * i));
				if (k % 50 == 49)
					c.op(JUMP, {static_cast<int32_t>(top)});
			}
			c.op(ENDFUNC, {f});
		}
		dasm_test_set_code(ain, c.bytes);
		return ain;
	};
	std::vector<size_t> starts;
	struct ain *ain = build(starts);
	ASSERT_GT(ain->code_size, size_t(1) << 17);
	std::string without = listing(ain);
	for (int f = 1; f <= nr_functions; f++)
		ain->functions[f].address = static_cast<int32_t>(starts[static_cast<size_t>(f - 1)] + 6);
	EXPECT_EQ(listing(ain), without);
	// A start two bytes into an instruction.
	for (int f = 1; f <= nr_functions; f++)
		ain->functions[f].address += 2;
	EXPECT_EQ(listing(ain), without);
	size_t labels = 0;
	for (size_t at = without.find(":\n"); at != std::string::npos; at = without.find(":\n", at + 1))
		labels++;
	EXPECT_EQ(labels, size_t(nr_functions) * 401);
	ain_free(ain);

	// A bad opcode in the last function.
	starts.clear();
	ain = build(starts);
	for (int f = 1; f <= nr_functions; f++)
		ain->functions[f].address = static_cast<int32_t>(starts[static_cast<size_t>(f - 1)] + 6);
	std::vector<uint8_t> bytes(ain->code, ain->code + ain->code_size);
	size_t bad = starts.back() + 6;
	bytes[bad] = 0xFF;
	bytes[bad + 1] = 0xFF;
	dasm_test_set_code(ain, bytes);
	char expected[64];
	snprintf(expected, sizeof expected, "At 0x%zx: Unknown/invalid opcode: 65535", bad);
	EXPECT_FATAL(listing(ain), expected);
	ain_free(ain);
}
