// The assembler on hand-made models: tokens and grammar, every argument
// kind, pseudo-instructions and macros, raw mode, errors and validation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ain_text.h"
#include "asm.h"
#include "asm_assemble.h"
#include "support/fatal.h"
#include "support/model.h"
#include "tessel/ain.h"
#include "tessel/instructions.h"
#include "tessel/string.h"
#include "tessel/system.h"

namespace {

// Silences ordinary messages before the first test runs. It is registered at namespace scope,
// ahead of main, and gtest takes ownership of the object, so nothing here deletes it.
struct quiet : ::testing::Environment {
	void SetUp() override { sys_silent = true; }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new quiet);

// Expected byte code, instruction by instruction.
struct code_bytes {
	std::vector<uint8_t> bytes;

	// Appends one instruction: the opcode as two bytes, then each argument as four, low byte
	// first. PUSH 1 is thus 6 bytes and RETURN 2, and the addresses expected in the tests below
	// are sums of these widths. Returns the object itself so that calls can be chained.
	code_bytes &op(int opcode, std::initializer_list<int32_t> args = {})
	{
		bytes.push_back(static_cast<uint8_t>(opcode));
		bytes.push_back(static_cast<uint8_t>(opcode >> 8));
		// The cast to unsigned comes before the shift so that negative arguments split into
		// well-defined bytes: -1 gives four times 0xFF.
		for (int32_t a : args)
			for (int i = 0; i < 4; i++)
				bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(a) >> (8 * i)));
		return *this;
	}
};

// The float's bit pattern, which is what F_PUSH stores. Comparing bits also tells -0.0 from 0.0,
// which == would not.
int32_t bits_of(float f)
{
	int32_t b;
	memcpy(&b, &f, 4);
	return b;
}

// Appends an int member. Its index is its place in the order of the calls, and macros such as
// .STRUCTREF write that index. The name is a heap copy because the model releases it with free.
void add_member(struct ain_struct *s, const char *name)
{
	array_push(s->members, s->nr_members) = { xstrdup(name), nullptr, { AIN_INT, -1, 0, nullptr }, 0, {}, 0,
		AIN_VAR_MEMBER };
}

// Function 1 "main" (locals a, b, i, i, "x y"), 2 "f", 3 "f", 4 "S@go" (a
// method of S), 5 "plain"; globals g, g, h; structure S with members
// "<vtable>", m, "n n"; library Lib with Fn, Fn and library Other; a
// delegate; file names.
struct ain *test_model(int version = 8)
{
	// Argument counts depend on the model's version (NEW takes two from version 11, none before),
	// so the global instruction table is reset before each model.
	instructions_reset();
	struct ain *ain = ain_new(version);
	test_add_function(ain, "main", {"a", "b", "i", "i", "x y"});
	test_add_function(ain, "f", {});
	test_add_function(ain, "f", {});
	test_add_function(ain, "S@go", {"t"});
	test_add_function(ain, "plain", {"p"});
	// Function 0 is already taken in a new model, so "main" is 1. Without a valid main function
	// the assembler's validation would end every run in a fatal error.
	ain->main = 1;
	ain_add_global(ain, "g");
	ain_add_global(ain, "g");
	ain_add_global(ain, "h");
	int s = ain_add_struct(ain, "S");
	add_member(&ain->structures[s], "<vtable>");
	add_member(&ain->structures[s], "m");
	add_member(&ain->structures[s], "n n");
	// This reference points into the libraries array. Finish with it before the next library is
	// pushed, as that may move the array.
	struct ain_library &lib = array_push(ain->libraries, ain->nr_libraries);
	lib.name = xstrdup("Lib");
	array_push(lib.functions, lib.nr_functions).name = xstrdup("Fn");
	array_push(lib.functions, lib.nr_functions).name = xstrdup("Fn");
	array_push(ain->libraries, ain->nr_libraries).name = xstrdup("Other");
	array_push(ain->delegates, ain->nr_delegates).name = xstrdup("dg");
	ain_add_file(ain, "a.jaf");
	ain_add_file(ain, "b c.jaf");
	// Has to come after the functions and the structure are added, so that "S@go" can be tied to
	// S; the .PUSHVMETHOD cases need that link.
	ain_init_member_functions(ain, encode_ain_to_utf8);
	return ain;
}

// Owns one test model for the length of a scope. Copying is disabled because two owners would free
// the same ain.
struct model {
	struct ain *ain;
	explicit model(int version = 8) : ain(test_model(version)) {}
	~model() { ain_free(ain); }
	model(const model &) = delete;
	model &operator=(const model &) = delete;
};

// Assembles text into the model and returns a copy of the resulting code. A later call on the same
// model replaces the code but keeps the strings, messages and addresses that earlier calls left
// behind.
std::vector<uint8_t> assemble(struct ain *ain, const std::string &text, uint32_t flags = 0)
{
	// The assembler wants a writable buffer, so the text is copied. Two NUL bytes follow it, and
	// the length passed does not count them.
	std::vector<char> buf(text.begin(), text.end());
	buf.push_back('\0');
	buf.push_back('\0');
	// Turns a fatal error into a thrown fatal_error for the duration of this call; fatal_message
	// catches it.
	fatal_guard guard;
	asm_assemble_text(buf.data(), text.size(), ain, flags);
	return std::vector<uint8_t>(ain->code, ain->code + ain->code_size);
}

// The message of the fatal error that assembling ends in ("" when none).
std::string fatal_message(struct ain *ain, const std::string &text, uint32_t flags = 0)
{
	// Only fatal_error is caught; any other exception fails the test. Because success gives "",
	// comparing the result with "" checks that a text assembles.
	try {
		assemble(ain, text, flags);
	} catch (const fatal_error &e) {
		return e.what();
	}
	return "";
}

// The message without the source-location prefix.
std::string bare(const std::string &message)
{
	std::string m = message;
	// rfind with position 0 is a prefix test. "*ERROR*(file:12): text" is cut after the first "):
	// " and leaves "text"; messages without the prefix pass through whole.
	if (m.rfind("*ERROR*(", 0) == 0)
		m = m.substr(m.find("): ") + 3);
	if (!m.empty() && m.back() == '\n')
		m.pop_back();
	return m;
}

// Builds the string from its stored size, so an embedded NUL would show up in a comparison. An
// unallocated slot gives "<missing>", which differs from an empty string.
std::string string_at(struct ain *ain, int n)
{
	return ain->strings[n] ? std::string(ain->strings[n]->text, ain->strings[n]->size) : "<missing>";
}

// ---- Tokens and grammar ----

TEST(asm_syntax, lines_and_tokens)
{
	struct syntax_case {
		const char *text;
		code_bytes expected;
	};
	// Labels take no space in the code. In the second case JUMP fills bytes 0 to 5, so "NOP:" and
	// both "b:" labels stand at address 6.
	const syntax_case cases[] = {
		// A label before an instruction on the same line, jumped to.
		{ "L1: PUSH 1\nJUMP L1\n", code_bytes().op(PUSH, {1}).op(JUMP, {0}) },
		// A jump further down; labels at one address ("NOP:" is one too).
		{ "JUMP b\nNOP: \nb:\nb:\nRETURN\n", code_bytes().op(JUMP, {6}).op(RETURN) },
		// Names of any case, comments ending lines, separators of every kind.
		{ "push 1 ; one\n\tPuSh\t\t0x10\r\n ;only a comment\n\n", code_bytes().op(PUSH, {1}).op(PUSH, {16}) },
		// A quoted instruction name; arguments quoted or not are the same.
		{ "\"PUSH\" \"2\"\n", code_bytes().op(PUSH, {2}) },
		// A label made of digits and the characters - and _.
		{ "0x1F0:\n-a_1:\nJUMP 0x1F0\nJUMP -a_1\n", code_bytes().op(JUMP, {0}).op(JUMP, {0}) },
		// Only comments and blank lines: no code.
		{ "; nothing\n\n   \n", code_bytes() },
	};
	for (const syntax_case &c : cases) {
		// A fresh model for each case, since assembling adds to the model's tables.
		model m;
		EXPECT_EQ(assemble(m.ain, c.text), c.expected.bytes) << c.text;
	}
}

TEST(asm_syntax, argument_texts)
{
	// Each argument of S_PUSH becomes a string: its text is what was read.
	struct text_case {
		const char *arg;
		std::string text;
	};
	const text_case cases[] = {
		{ "a:b", "a:b" },
		{ ":a", ":a" },
		{ "#@.<>", "#@.<>" },
		{ "\"a\\\"b\"", "a\"b" },
		{ "\"\\q\\\\\"", "q\\" },
		{ "\"\"", "" },
		{ "\"with space; and semicolon:\"", "with space; and semicolon:" },
		{ "\"\\n\\t\\r\\b\\f\"", "\n\t\r\b\f" },
		{ "\"raw\ttab\rcr\"", "raw\ttab\rcr" },
		{ "\"line\\\nfeed\"", "line\nfeed" },
	};
	for (const text_case &c : cases) {
		model m;
		std::string line = std::string("S_PUSH ") + c.arg + "\n";
		int before = m.ain->nr_strings;
		assemble(m.ain, line);
		// New text adds one string at index `before`. The empty argument adds none, because string
		// 0 is already the empty string.
		ASSERT_EQ(m.ain->nr_strings, c.text.empty() ? before : before + 1) << c.arg;
		EXPECT_EQ(string_at(m.ain, c.text.empty() ? 0 : before), c.text) << c.arg;
	}
}

TEST(asm_syntax, literal_of_any_length_and_nul_bytes)
{
	model m;
	std::string big(200000, 'x');
	// The one different character in the middle reveals a lost or repeated stretch that a plain
	// run of x would hide, unless the length changed as well.
	big[100000] = 'y';
	assemble(m.ain, "S_PUSH \"" + big + "\"\n");
	EXPECT_EQ(string_at(m.ain, m.ain->nr_strings - 1), big);

	// A literal and a name right after it are two arguments.
	model two;
	EXPECT_EQ(bare(fatal_message(two.ain, "S_PUSH \"a\"b\n")),
		"ERROR: At line 1: Wrong number of arguments for instruction 'S_PUSH' (expected 1; got 2)");

	// A literal's content ends at its first NUL byte, and so does a name.
	model n;
	// The length is given explicitly, as the text has a NUL inside that would end a C string: 15
	// bytes including quotes and line feed.
	assemble(n.ain, std::string("S_PUSH \"ab\0cd\"\n", 15));
	EXPECT_EQ(string_at(n.ain, n.ain->nr_strings - 1), "ab");
	// Here the NULs sit inside names: "b\0x" is read as "b", which is local 1, and "7\0y" as 7.
	// The sizeof counts the terminating NUL too, hence the - 1.
	static const char names[] = "FUNC 1\nSH_LOCALASSIGN b\0x 7\0y\n";
	EXPECT_EQ(assemble(n.ain, std::string(names, sizeof names - 1)),
		code_bytes().op(FUNC, {1}).op(SH_LOCALASSIGN, {1, 7}).bytes);
}

TEST(asm_syntax, crlf_text_assembles_like_lf_text)
{
	const char *lf = "; header\nFUNC 1\n\tSH_LOCALREF a\n\tS_PUSH \"s\"\n\tJUMP l\nl:\nENDFUNC main\n";
	std::string crlf;
	for (const char *p = lf; *p; p++) {
		if (*p == '\n')
			crlf += '\r';
		crlf += *p;
	}
	model a, b;
	EXPECT_EQ(assemble(a.ain, lf), assemble(b.ain, crlf));
	// Guards the comparison above, which would also hold if both texts gave no code at all.
	EXPECT_FALSE(assemble(b.ain, crlf).empty());
}

TEST(asm_syntax, errors_name_their_line)
{
	struct error_case {
		std::string text;
		const char *message;
	};
	const error_case cases[] = {
		{ "", "ERROR: At line 1: syntax error" },
		{ "PUSH 1", "ERROR: At line 1: syntax error" },
		{ "PUSH 1\n; comment", "ERROR: At line 2: syntax error" },
		{ "PUSH 1\n\nPUSH a.b:\n", "ERROR: At line 3: syntax error" },
		{ "PUSH :\n", "ERROR: At line 1: syntax error" },
		{ "PUSH a:\n", "ERROR: At line 1: syntax error" },
		{ "RETURN\nPUSH \"abc\n", "ERROR: At line 2: Unterminated string literal" },
		{ "RETURN\nS_PUSH \"abc", "ERROR: At line 2: syntax error" },
		{ "RETURN\n\"abc", "ERROR: At line 2: syntax error" },
		// An escaped line feed inside a literal is a line of its own.
		{ "S_PUSH \"a\\\nb\"\n:\n", "ERROR: At line 3: syntax error" },
		{ "RETURN\n\tpushx 1\n", "ERROR: At line 2: Invalid instruction: PUSHX" },
		{ ".nosuch\n", "ERROR: At line 1: Invalid instruction: .NOSUCH" },
		{ "RETURN\nPUSH ; comment\n", "ERROR: At line 2: Wrong number of arguments for instruction 'PUSH' (expected 1; got 0)" },
		{ ".localref a b\n", "ERROR: At line 1: Wrong number of arguments for instruction '.LOCALREF' (expected 1; got 2)" },
		{ "a:\nRETURN\na:\n", "Duplicate label: a" },
	};
	for (const error_case &c : cases) {
		model m;
		EXPECT_EQ(bare(fatal_message(m.ain, c.text)), c.message) << c.text;
	}
}

// Besides the fatal message, the assembler prints the offending line as it understood it: name in
// upper case, quotes removed, single spaces between arguments and no comment.
TEST(asm_syntax, wrong_argument_count_shows_the_line)
{
	model m;
	testing::internal::CaptureStderr();
	std::string msg = fatal_message(m.ain, "RETURN\nCALLHLL Lib \"F n\" 7\n");
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(bare(msg), "ERROR: At line 2: Wrong number of arguments for instruction 'CALLHLL' (expected 2; got 3)");
	// Only the first printed line is compared; what follows it is left open.
	EXPECT_EQ(err.substr(0, err.find('\n') + 1), "In: 'CALLHLL Lib F n 7'\n");

	// The same from a line of plain names.
	testing::internal::CaptureStderr();
	msg = fatal_message(m.ain, "RETURN\n\t\tpush 1 2 ; comment\n");
	err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(bare(msg), "ERROR: At line 2: Wrong number of arguments for instruction 'PUSH' (expected 1; got 2)");
	EXPECT_EQ(err.substr(0, err.find('\n') + 1), "In: 'PUSH 1 2'\n");
}

// From version 11 CALLHLL takes a third argument and NEW takes two. The same NEW line is refused
// at version 10, where the instruction has none.
TEST(asm_syntax, version_11_argument_counts)
{
	model m(11);
	EXPECT_EQ(assemble(m.ain, "CALLHLL Lib Fn#1 3\nNEW S -1\nCALLMETHOD 7\n"),
		code_bytes().op(CALLHLL, {0, 1, 3}).op(NEW, {0, -1}).op(CALLMETHOD, {7}).bytes);
	model old(10);
	EXPECT_EQ(bare(fatal_message(old.ain, "NEW S -1\n")),
		"ERROR: At line 1: Wrong number of arguments for instruction 'NEW' (expected 0; got 2)");
}

// ---- Arguments ----

TEST(asm_args, integer_constants)
{
	struct int_case {
		const char *text;
		bool ok;
		int32_t value;
	};
	// Constants follow C notation: 0x for hexadecimal, a leading 0 for octal, so "017" is 15 and
	// "08" is invalid. The value must fit a signed 32-bit integer and does not wrap: 0x80000000 is
	// refused, while -0X80000000 is INT32_MIN. Trailing characters, leading blanks and empty text
	// are refused too.
	const int_case cases[] = {
		{ "0", true, 0 }, { "-0", true, 0 }, { "+7", true, 7 }, { "2147483647", true, INT32_MAX },
		{ "-2147483648", true, INT32_MIN }, { "0x7fffffff", true, INT32_MAX }, { "-0X80000000", true, INT32_MIN },
		{ "017", true, 15 }, { "0xAbC", true, 0xabc },
		{ "2147483648", false, 0 }, { "0xffffffff", false, 0 }, { "0x80000000", false, 0 }, { "08", false, 0 },
		{ "0x", false, 0 }, { "-", false, 0 }, { "\"\"", false, 0 }, { "1a", false, 0 }, { "\" 1\"", false, 0 },
		{ "99999999999999999999", false, 0 },
	};
	for (const int_case &c : cases) {
		model m;
		std::string line = std::string("PUSH ") + c.text + "\n";
		if (c.ok) {
			EXPECT_EQ(assemble(m.ain, line), code_bytes().op(PUSH, {c.value}).bytes) << c.text;
		} else {
			// The message shows the argument without its quotes, so they are cut from the
			// expectation: the four characters \" 1\" become a space and a 1.
			std::string shown = c.text[0] == '"' ? std::string(c.text + 1, strlen(c.text) - 2) : c.text;
			EXPECT_EQ(bare(fatal_message(m.ain, line)), "Invalid integer constant: '" + shown + "'") << c.text;
		}
	}
}

TEST(asm_args, floats)
{
	const std::pair<const char *, float> cases[] = {
		{ "1.500000", 1.5f }, { "-0.100000", -0.1f }, { "0.000000", 0.0f }, { "16777215.000000", 16777215.0f },
		{ "123456789.000000", 123456789.0f }, { "1e3", 1000.0f }, { ".5", 0.5f }, { "3", 3.0f },
	};
	for (const auto &[text, value] : cases) {
		model m;
		// Compares bit patterns, so each text has to round to exactly the float that the C++
		// literal does.
		EXPECT_EQ(assemble(m.ain, std::string("F_PUSH ") + text + "\n"), code_bytes().op(F_PUSH, {bits_of(value)}).bytes)
			<< text;
	}
	model m;
	// Kept apart from the table because the sign of zero must survive: the bits differ from those
	// of 0.0 although the two values compare equal.
	EXPECT_EQ(assemble(m.ain, "F_PUSH -0.000000\n"), code_bytes().op(F_PUSH, {bits_of(-0.0f)}).bytes);
	for (const char *bad : { "1.5x", "\"\"", "x" }) {
		model n;
		EXPECT_NE(bare(fatal_message(n.ain, std::string("F_PUSH ") + bad + "\n")).find("Invalid float: "),
			std::string::npos) << bad;
	}
}

// The suffix #n picks the nth entry of the same name, counted from 0, and no suffix means the
// first. Locals 2 and 3 are both called "i", so "i" and "i#0" give 2 and "i#1" gives 3; functions
// "f" and libraries' functions work the same way.
TEST(asm_args, names_resolve_with_their_suffixes)
{
	model m;
	const char *text =
		"FUNC 1\n"
		"\tSH_LOCALREF a\n\tSH_LOCALREF i\n\tSH_LOCALREF i#0\n\tSH_LOCALREF i#1\n\tSH_LOCALREF \"x y\"\n"
		"\tCALLFUNC f\n\tCALLFUNC f#1\n\tCALLFUNC f#0\n"
		"\tSH_GLOBALREF g\n\tSH_GLOBALREF h\n"
		"\tSR_REF S\n"
		"\tCALLSYS system.Sleep\n"
		"\tCALLHLL Lib Fn#1\n\tCALLHLL Lib Fn\n"
		"\tDG_CALLBEGIN dg\n"
		"\tEOF \"b c.jaf\"\n"
		"\tS_PUSH \"\"\n"
		"ENDFUNC main\n";
	EXPECT_EQ(assemble(m.ain, text),
		code_bytes().op(FUNC, {1})
			.op(SH_LOCALREF, {0}).op(SH_LOCALREF, {2}).op(SH_LOCALREF, {2}).op(SH_LOCALREF, {3}).op(SH_LOCALREF, {4})
			.op(CALLFUNC, {2}).op(CALLFUNC, {3}).op(CALLFUNC, {2})
			.op(SH_GLOBALREF, {0}).op(SH_GLOBALREF, {2})
			.op(SR_REF, {0})
			.op(CALLSYS, {SYS_SLEEP})
			.op(CALLHLL, {0, 1}).op(CALLHLL, {0, 0})
			.op(DG_CALLBEGIN, {0})
			.op(_EOF, {1})
			.op(S_PUSH, {0})
			.op(ENDFUNC, {1}).bytes);
	// A function's address is that of the code following its FUNC instruction, here 6 bytes in.
	EXPECT_EQ(m.ain->functions[1].address, 6u);
}

TEST(asm_args, unresolved_names_and_bad_suffixes)
{
	struct name_case {
		const char *text;
		const char *message;
	};
	// Two kinds of failure are told apart: a well-formed name with no match ("f#2", as only two
	// functions are called f) and a suffix that is not a number ("f#x", "i#"). Matching is
	// case-sensitive, so "G" does not find the global "g". FUNC takes a number only, never a name.
	const name_case cases[] = {
		{ "JUMP nowhere\n", "Unable to resolve label: 'nowhere'" },
		{ "CALLFUNC g\n", "Unable to resolve function: 'g'" },
		{ "CALLFUNC f#2\n", "Unable to resolve function: 'f#2'" },
		{ "CALLFUNC f#x\n", "Invalid function name: 'f#x'" },
		{ "SH_LOCALREF a\n", "Unable to resolve local variable: 'a'" },
		{ "FUNC 1\nSH_LOCALREF i#2\n", "Unable to resolve local variable: 'i#2'" },
		{ "FUNC 1\nSH_LOCALREF i#\n", "Invalid identifier: 'i#' (bad suffix)" },
		{ "FUNC 1\nSH_LOCALREF i#1x\n", "Invalid identifier: 'i#1x' (bad suffix)" },
		{ "SH_GLOBALREF G\n", "Unable to resolve global variable: 'G'" },
		{ "SR_REF T\n", "Unable to resolve struct: 'T'" },
		{ "CALLSYS system.exit\n", "Unable to resolve system call: 'system.exit'" },
		{ "CALLHLL Nope Fn\n", "Unable to resolve library: 'Nope'" },
		{ "CALLHLL Other Fn\n", "Unable to resolve library function: 'Other.Fn'" },
		{ "CALLHLL Lib Fn#2\n", "Unable to resolve library function: 'Lib.Fn#2'" },
		{ "CALLHLL Lib Fn#\n", "Invalid identifier: 'Fn#' (bad suffix)" },
		{ "EOF c.jaf\n", "Unable to resolve filename: 'c.jaf'" },
		{ "DG_CALLBEGIN dh\n", "Unable to resolve delegate: 'dh'" },
		{ "FUNC 9\n", "Invalid function number: 9" },
		{ "FUNC main\n", "Invalid integer constant: 'main'" },
		{ "MSG -1\n", "Message index out of bounds: '-1'" },
		{ "SWITCH -1\n", "Invalid switch number: -1" },
	};
	for (const name_case &c : cases) {
		model m;
		EXPECT_EQ(bare(fatal_message(m.ain, c.text)), c.message) << c.text;
	}
}

// Functions nest: after the inner ENDFUNC, locals resolve in the outer function again, so "p" is
// local 0 of function 5 and "b" local 1 of function 1.
TEST(asm_args, locals_belong_to_the_current_function)
{
	model m;
	// Function 5 is entered inside function 1 and left again; ENDFUNC names
	// its function after leaving it.
	EXPECT_EQ(assemble(m.ain, "FUNC 1\nFUNC 5\nSH_LOCALREF p\nENDFUNC plain\nSH_LOCALREF b\nENDFUNC main\n"),
		code_bytes().op(FUNC, {1}).op(FUNC, {5}).op(SH_LOCALREF, {0}).op(ENDFUNC, {5}).op(SH_LOCALREF, {1})
			.op(ENDFUNC, {1}).bytes);
	// Two FUNC instructions of 6 bytes each come before the body of function 5.
	EXPECT_EQ(m.ain->functions[5].address, 12u);
	// Outside every function, even after one ENDFUNC too many, no local
	// resolves.
	model n;
	EXPECT_EQ(bare(fatal_message(n.ain, "FUNC 1\nENDFUNC main\nENDFUNC main\nSH_LOCALREF a\n")),
		"Unable to resolve local variable: 'a'");
}

TEST(asm_args, files_by_number_without_file_names)
{
	model m;
	// Takes the file name table out of the model by hand. The pointer and count must be cleared as
	// well, because the model's destructor still runs over this ain.
	free(m.ain->filenames[0]);
	free(m.ain->filenames[1]);
	free(m.ain->filenames);
	m.ain->filenames = nullptr;
	m.ain->nr_filenames = 0;
	// Without a table the argument of EOF is read as a number from its leading digits: "12x" gives
	// 12, and "a.jaf", which has none, gives 0.
	EXPECT_EQ(assemble(m.ain, "EOF 3\nEOF a.jaf\nEOF 12x\n"), code_bytes().op(_EOF, {3}).op(_EOF, {0}).op(_EOF, {12}).bytes);
}

TEST(asm_args, tables_grow_to_hold_the_numbers_named)
{
	model m;
	int32_t messages = m.ain->nr_messages;
	ASSERT_EQ(m.ain->nr_switches, 0);
	testing::internal::CaptureStderr();
	// Naming switch 2 in an empty table creates 0 to 2. Entries passed over on the way get
	// defaults (-1 as default address, empty text for messages), and each number that had to be
	// created is reported on stderr.
	assemble(m.ain, "SWITCH 2\nSTRSWITCH 0\nMSG 3\n");
	std::string err = testing::internal::GetCapturedStderr();
	ASSERT_EQ(m.ain->nr_switches, 3);
	EXPECT_EQ(m.ain->switches[2].case_type, AIN_SWITCH_INT);
	EXPECT_EQ(m.ain->switches[0].case_type, AIN_SWITCH_STRING);
	EXPECT_EQ(m.ain->switches[1].default_address, -1);
	EXPECT_EQ(m.ain->nr_messages, 4);
	for (int32_t i = messages; i < 4; i++)
		EXPECT_EQ(std::string(m.ain->messages[i]->text), "");
	EXPECT_NE(err.find("Switch 0x2 unallocated"), std::string::npos);
	EXPECT_NE(err.find("Message 0x3 unallocated"), std::string::npos);

	// A number far past the end of the table is refused.
	model n;
	// Growth has a limit: a number this large is treated as a mistake and ends in an error, not in
	// a huge allocation.
	EXPECT_EQ(bare(fatal_message(n.ain, "MSG 2000000000\n")), "Message index out of bounds: '2000000000'");
	EXPECT_EQ(bare(fatal_message(n.ain, "SWITCH 2000000000\n")), "Invalid switch number: 2000000000");
}

// A string that the model already has is reused and a new one is added once, at index `before`,
// however often it is pushed.
TEST(asm_args, strings_are_shared_with_equal_ones)
{
	model m;
	int hello = ain_add_string(m.ain, "hello");
	int before = m.ain->nr_strings;
	EXPECT_EQ(assemble(m.ain, "S_PUSH hello\nS_PUSH new\nS_PUSH new\n"),
		code_bytes().op(S_PUSH, {hello}).op(S_PUSH, {before}).op(S_PUSH, {before}).bytes);
	EXPECT_EQ(m.ain->nr_strings, before + 1);
	// The model's own lookup agrees.
	EXPECT_EQ(ain_add_string(m.ain, "new"), before);
}

TEST(asm_args, many_new_strings_and_messages)
{
	// The tables grow ahead of their count; entries named by number past
	// the count land in that room or beyond it.
	model m;
	int n = m.ain->nr_strings;
	int k = m.ain->nr_messages;
	std::string text;
	for (int i = 0; i < 300; i++)
		text += "S_PUSH s" + std::to_string(i) + "\n.MSG m" + std::to_string(i) + "\n";
	// The 300 pushes fill n to n+299. Setting n+305 then creates n+300 to n+304 as empty strings,
	// and the next new one, "after", gets n+306, for 307 in all. Messages go the same way: k+301
	// is set, MSG creates up to k+400, and "last" becomes k+401.
	text += ".SETSTR " + std::to_string(n + 305) + " far\n.SETMSG " + std::to_string(k + 301) + " near\n";
	text += "S_PUSH after\nMSG " + std::to_string(k + 400) + "\n.MSG last\n";
	// Keeps the many "unallocated" warnings out of the test log; their text is checked in other
	// tests.
	testing::internal::CaptureStderr();
	assemble(m.ain, text);
	testing::internal::GetCapturedStderr();
	ASSERT_EQ(m.ain->nr_strings, n + 307);
	EXPECT_EQ(string_at(m.ain, n + 299), "s299");
	EXPECT_EQ(string_at(m.ain, n + 300), "");
	EXPECT_EQ(string_at(m.ain, n + 305), "far");
	EXPECT_EQ(string_at(m.ain, n + 306), "after");
	ASSERT_EQ(m.ain->nr_messages, k + 402);
	EXPECT_EQ(std::string(m.ain->messages[k + 299]->text), "m299");
	EXPECT_EQ(std::string(m.ain->messages[k + 301]->text), "near");
	EXPECT_EQ(std::string(m.ain->messages[k + 400]->text), "");
	EXPECT_EQ(std::string(m.ain->messages[k + 401]->text), "last");
	// The model's own lookup must also know the new count, or this string would overwrite or skip
	// a slot.
	EXPECT_EQ(ain_add_string(m.ain, "later"), n + 307);
}

TEST(asm_args, doubled_strings_are_reported_once_each)
{
	model m;
	// Pushed straight into the table, because ain_add_string would share equal strings. With the
	// empty string at 0, the "a" entries are 1, 3 and 4.
	for (const char *s : { "a", "b", "a", "a" })
		array_push(m.ain->strings, m.ain->nr_strings) = cstr_to_string(s);
	testing::internal::CaptureStderr();
	std::vector<uint8_t> code = assemble(m.ain, "S_PUSH a\n");
	std::string err = testing::internal::GetCapturedStderr();
	// The first of the equal strings wins; the two later copies are what the count of 2 below
	// expects to see reported.
	EXPECT_EQ(code, code_bytes().op(S_PUSH, {1}).bytes);
	size_t n = 0;
	for (size_t at = err.find("Duplicate string in string table"); at != std::string::npos;
			at = err.find("Duplicate string in string table", at + 1))
		n++;
	EXPECT_EQ(n, 2u);
}

// ---- Pseudo-instructions ----

TEST(asm_pseudo, switch_targets)
{
	model m;
	int abc = ain_add_string(m.ain, "abc");
	// Filled in completely before the second switch is pushed, since that push may move the array
	// and leave this reference dangling.
	struct ain_switch &sw = array_push(m.ain->switches, m.ain->nr_switches);
	sw.case_type = AIN_SWITCH_INT;
	sw.default_address = -1;
	sw.nr_cases = 2;
	sw.cases = static_cast<struct ain_switch_case *>(xcalloc(2, sizeof(struct ain_switch_case)));
	struct ain_switch &ss = array_push(m.ain->switches, m.ain->nr_switches);
	ss.case_type = AIN_SWITCH_STRING;
	ss.default_address = -1;
	ss.nr_cases = 1;
	ss.cases = static_cast<struct ain_switch_case *>(xcalloc(1, sizeof(struct ain_switch_case)));
	// Case and default lines emit no code and record the address reached so far. After the first
	// RETURN that is 2, after the second 4, so the last three lines all record 4. Cases may be
	// given in any order, as their index is explicit.
	assemble(m.ain, "RETURN\n.CASE 0:1 -5\nRETURN\n.DEFAULT 0\n.CASE 0:0 0x10\n.STRCASE 1:0 abc\nRETURN\n");
	EXPECT_EQ(m.ain->switches[0].cases[1].value, -5);
	EXPECT_EQ(m.ain->switches[0].cases[1].address, 2);
	EXPECT_EQ(m.ain->switches[0].cases[0].value, 16);
	EXPECT_EQ(m.ain->switches[0].cases[0].address, 4);
	EXPECT_EQ(m.ain->switches[0].default_address, 4);
	// A string case stores the index of its string in the table, not the text.
	EXPECT_EQ(m.ain->switches[1].cases[0].value, abc);
	EXPECT_EQ(m.ain->switches[1].cases[0].address, 4);

	struct error_case {
		const char *text;
		const char *message;
	};
	const error_case errors[] = {
		{ ".CASE 0 1\n", "Invalid switch:case index: '0'" },
		{ ".CASE 2:0 1\n", "Invalid switch index: 2" },
		{ ".CASE 0:2 1\n", "Invalid case index: 2" },
		{ ".CASE 0:-1 1\n", "Invalid case index: -1" },
		{ ".CASE x:0 1\n", "Invalid integer constant: 'x'" },
		{ ".CASE 0:0 y\n", "Invalid integer constant: 'y'" },
		{ ".STRCASE 1:1 abc\n", "Invalid case index: 1" },
		{ ".DEFAULT 5\n", "Invalid switch index: 5" },
	};
	// All errors run on the one model: the refusals do not depend on what the earlier ones left
	// behind.
	for (const error_case &c : errors)
		EXPECT_EQ(bare(fatal_message(m.ain, c.text)), c.message) << c.text;
}

TEST(asm_pseudo, strings_and_messages_by_number)
{
	model m;
	int n = m.ain->nr_strings;
	int k = m.ain->nr_messages;
	testing::internal::CaptureStderr();
	// .SETSTR and .SETMSG only change the tables, so the code holds nothing but the MSG that .MSG
	// writes with the number of the message it added.
	EXPECT_EQ(assemble(m.ain, ".SETSTR " + std::to_string(n + 2) + " \"far\"\n.SETMSG 0 \"first\"\n.MSG \"new one\"\n"),
		code_bytes().op(MSG, {k}).bytes);
	std::string err = testing::internal::GetCapturedStderr();
	ASSERT_EQ(m.ain->nr_strings, n + 3);
	EXPECT_EQ(string_at(m.ain, n), "");
	EXPECT_EQ(string_at(m.ain, n + 2), "far");
	// The warning prints the index in hexadecimal and to_string in decimal; the two agree while
	// the indexes stay below 10, so a model with more strings would need a different expectation.
	EXPECT_NE(err.find("String 0x" + std::to_string(n) + " unallocated"), std::string::npos);
	EXPECT_NE(err.find("String 0x" + std::to_string(n + 1) + " unallocated"), std::string::npos);
	EXPECT_EQ(std::string(m.ain->messages[0]->text), "first");
	EXPECT_EQ(std::string(m.ain->messages[k]->text), "new one");

	model e;
	EXPECT_EQ(bare(fatal_message(e.ain, ".SETSTR -1 x\n")), "Invalid string index: -1");
	EXPECT_EQ(bare(fatal_message(e.ain, ".SETMSG -2 x\n")), "Invalid message index: -2");
	EXPECT_EQ(bare(fatal_message(e.ain, ".SETSTR 2000000000 x\n")), "Invalid string index: 2000000000");
}

TEST(asm_pseudo, replaced_string_is_not_found_by_its_old_text)
{
	model m;
	// The first push finds "old" at this index, .SETSTR then renames that slot, and the second
	// push has to add "old" anew at the end. "changed" resolves to the original slot.
	int old = ain_add_string(m.ain, "old");
	// The model's index exists (ain_add_string built it) and ours is built
	// by the first S_PUSH: after .SETSTR neither answers "old" with it.
	std::string text = "S_PUSH old\n.SETSTR " + std::to_string(old) + " changed\nS_PUSH old\nS_PUSH changed\n";
	std::vector<uint8_t> code = assemble(m.ain, text);
	int added = m.ain->nr_strings - 1;
	EXPECT_EQ(string_at(m.ain, old), "changed");
	EXPECT_EQ(string_at(m.ain, added), "old");
	EXPECT_EQ(code, code_bytes().op(S_PUSH, {old}).op(S_PUSH, {added}).op(S_PUSH, {old}).bytes);
	// The same two answers are asked of the model's own index, which must have forgotten the old
	// text as well.
	EXPECT_EQ(ain_add_string(m.ain, "old"), added);
	EXPECT_EQ(ain_add_string(m.ain, "changed"), old);
}

// Each macro must give the same bytes as the plain instructions beside it. Both are assembled
// after FUNC 4, without which neither the local t nor the method's structure could be resolved.
TEST(asm_pseudo, macros_expand_to_their_sequences)
{
	struct macro_case {
		const char *macro;
		const char *plain;
	};
	// Inside S@go (function 4): local t is 0; member m of S is 1.
	const macro_case cases[] = {
		{ ".LOCALREF t", "PUSHLOCALPAGE\nPUSH 0\nREF" },
		{ ".GLOBALREF h", "PUSHGLOBALPAGE\nPUSH 2\nREF" },
		{ ".LOCALREFREF t", "PUSHLOCALPAGE\nPUSH 0\nREFREF" },
		{ ".GLOBALREFREF g", "PUSHGLOBALPAGE\nPUSH 0\nREFREF" },
		{ ".LOCALINC t", "PUSHLOCALPAGE\nPUSH 0\nINC" },
		{ ".LOCALINC2 t", "PUSHLOCALPAGE\nPUSH 0\nDUP2\nREF\nDUP_X2\nPOP\nINC\nPOP" },
		{ ".LOCALDEC t", "PUSHLOCALPAGE\nPUSH 0\nDEC" },
		{ ".LOCALDEC2 t", "PUSHLOCALPAGE\nPUSH 0\nDUP2\nREF\nDUP_X2\nPOP\nDEC\nPOP" },
		{ ".LOCALPLUSA t 5", "PUSHLOCALPAGE\nPUSH 0\nPUSH 5\nPLUSA\nPOP" },
		{ ".LOCALMINUSA t -3", "PUSHLOCALPAGE\nPUSH 0\nPUSH -3\nMINUSA\nPOP" },
		{ ".LOCALASSIGN t 42", "PUSHLOCALPAGE\nPUSH 0\nPUSH 42\nASSIGN\nPOP" },
		{ ".LOCALASSIGN2 t", "PUSHLOCALPAGE\nSWAP\nPUSH 0\nSWAP\nASSIGN" },
		{ ".F_LOCALASSIGN t 2.5", "PUSHLOCALPAGE\nPUSH 0\nF_PUSH 2.5\nF_ASSIGN\nPOP" },
		{ ".STACK_LOCALASSIGN t", "PUSHLOCALPAGE\nPUSH 0\nREF\nDELETE\nPUSHLOCALPAGE\nSWAP\nPUSH 0\nSWAP\nASSIGN" },
		{ ".S_LOCALASSIGN t \"s\"", "PUSHLOCALPAGE\nPUSH 0\nREF\nS_PUSH s\nS_ASSIGN\nDELETE" },
		{ ".LOCALDELETE t", "PUSHLOCALPAGE\nPUSH 0\nDUP2\nREF\nDELETE\nPUSH -1\nASSIGN\nPOP" },
		{ ".LOCALCREATE t S", "PUSHLOCALPAGE\nPUSH 0\nDUP2\nREF\nDELETE\nDUP2\nNEW S -1\nASSIGN\nPOP\nPOP\nPOP" },
		{ ".GLOBALINC g", "PUSHGLOBALPAGE\nPUSH 0\nINC" },
		{ ".GLOBALDEC g", "PUSHGLOBALPAGE\nPUSH 0\nDEC" },
		{ ".GLOBALASSIGN h 9", "PUSHGLOBALPAGE\nPUSH 2\nPUSH 9\nASSIGN\nPOP" },
		{ ".F_GLOBALASSIGN h 0.5", "PUSHGLOBALPAGE\nPUSH 2\nF_PUSH 0.5\nF_ASSIGN\nPOP" },
		{ ".STRUCTREF S m", "PUSHSTRUCTPAGE\nPUSH 1\nREF" },
		{ ".STRUCTREFREF S \"n n\"", "PUSHSTRUCTPAGE\nPUSH 2\nREFREF" },
		{ ".STRUCTINC S m", "PUSHSTRUCTPAGE\nPUSH 1\nINC" },
		{ ".STRUCTDEC S m", "PUSHSTRUCTPAGE\nPUSH 1\nDEC" },
		{ ".STRUCTASSIGN S m 3", "PUSHSTRUCTPAGE\nPUSH 1\nPUSH 3\nASSIGN\nPOP" },
		{ ".F_STRUCTASSIGN S m -1.25", "PUSHSTRUCTPAGE\nPUSH 1\nF_PUSH -1.25\nF_ASSIGN\nPOP" },
		{ ".PUSHVMETHOD 4 2", "PUSHSTRUCTPAGE\nPUSH 4\nDUP_U2\nPUSH 0\nREF\nSWAP\nPUSH 2\nADD\nREF" },
	};
	// Pins the number of macros covered, so a row lost by accident fails here. Raise it when you
	// add a row.
	ASSERT_EQ(sizeof cases / sizeof cases[0], 28u);
	for (const macro_case &c : cases) {
		// NEW takes its two arguments from version 11; the macro always
		// writes them.
		model a(11), b(11);
		std::vector<uint8_t> got = assemble(a.ain, std::string("FUNC 4\n") + c.macro + "\n");
		std::vector<uint8_t> want = assemble(b.ain, std::string("FUNC 4\n") + c.plain + "\n");
		EXPECT_EQ(got, want) << c.macro;
		// The name is everything before the first blank; the arguments play no part in the lookup.
		std::string name(c.macro, strcspn(c.macro, " "));
		int op = asm_get_instruction(name);
		ASSERT_GE(op, PO_LOCALREF) << name;
		// The width the assembler states for a macro has to match what it writes. The 6 bytes
		// taken off are those of FUNC 4.
		EXPECT_EQ(got.size() - 6, static_cast<size_t>(asm_instruction_width(op))) << c.macro;
	}
	// Before version 11 .LOCALCREATE writes NEW with its arguments too.
	model v8;
	// The 34 bytes are PUSHLOCALPAGE 2, PUSH 6, DUP2, REF, DELETE and DUP2 at 2 each, NEW with two
	// arguments 10, ASSIGN 2 and three POPs 6. The first 6 belong to FUNC.
	EXPECT_EQ(assemble(v8.ain, "FUNC 4\n.LOCALCREATE t S\n").size(), 6u + 34u);
}

TEST(asm_pseudo, macro_errors)
{
	struct error_case {
		const char *text;
		const char *message;
	};
	// .PUSHVMETHOD needs a current function that is a method: function 5 belongs to no structure,
	// and without FUNC there is no current function, so both give the same message.
	const error_case cases[] = {
		{ "FUNC 4\n.STRUCTREF S q\n", "Unable to resolve struct member: S.q" },
		{ "FUNC 4\n.STRUCTREF T m\n", "Unable to resolve struct: 'T'" },
		{ "FUNC 5\n.PUSHVMETHOD 0 0\n", ".PUSHVMETHOD macro in non-member function" },
		{ ".PUSHVMETHOD 0 0\n", ".PUSHVMETHOD macro in non-member function" },
		{ "FUNC 4\n.PUSHVMETHOD x 0\n", "Invalid integer constant: 'x'" },
		{ "FUNC 4\n.LOCALREF q\n", "Unable to resolve local variable: 'q'" },
		{ "FUNC 4\n.LOCALPLUSA t q\n", "Invalid integer constant: 'q'" },
		{ ".GLOBALREF q\n", "Unable to resolve global variable: 'q'" },
	};
	for (const error_case &c : cases) {
		model m;
		EXPECT_EQ(bare(fatal_message(m.ain, c.text)), c.message) << c.text;
	}
	// A structure without a virtual table.
	model m;
	// The virtual table is found by the member name "<vtable>", so renaming that member hides it.
	// The new name must be a heap copy, because the model frees it.
	free(m.ain->structures[0].members[0].name);
	m.ain->structures[0].members[0].name = xstrdup("vt");
	EXPECT_EQ(bare(fatal_message(m.ain, "FUNC 4\n.PUSHVMETHOD 0 0\n")), "Unable to resolve vtable");
}

// ---- Raw mode ----

TEST(asm_raw, integers_names_and_texts)
{
	model m;
	// In raw mode arguments are numbers and go into the code unchecked against the tables: string
	// 7 and message 9 need not exist, and JUMP takes the address itself. The exception is the
	// member in .STRUCTREF, which is still looked up by name within the structure given by number.
	EXPECT_EQ(assemble(m.ain, "FUNC 0x1\n0x00000006:\tSH_LOCALREF 0x4\nJUMP 0x6\nS_PUSH 0x7\nPUSH -1\n"
		"PUSH 0x7fffffff\n.LOCALREF 3\n.STRUCTREF 0 m\nMSG 0x9\n", ASM_RAW),
		code_bytes().op(FUNC, {1}).op(SH_LOCALREF, {4}).op(JUMP, {6}).op(S_PUSH, {7}).op(PUSH, {-1})
			.op(PUSH, {INT32_MAX}).op(PUSHLOCALPAGE).op(PUSH, {3}).op(REF).op(PUSHSTRUCTPAGE).op(PUSH, {1}).op(REF)
			.op(MSG, {9}).bytes);
	model n;
	EXPECT_EQ(bare(fatal_message(n.ain, "PUSH 0xffffffff\n", ASM_RAW)), "Invalid integer constant: '0xffffffff'");
	// Names are not resolved in raw mode, so a library name fails as a bad integer.
	EXPECT_EQ(bare(fatal_message(n.ain, "CALLHLL Lib Fn\n", ASM_RAW)), "Invalid integer constant: 'Lib'");
	// Structure 7 does not exist; the error for the member covers that as well.
	EXPECT_EQ(bare(fatal_message(n.ain, ".STRUCTREF 7 m\n", ASM_RAW)), "Unable to resolve struct member: 7.m");
}

// ---- Validation ----

TEST(asm_validate, main_and_message_functions)
{
	struct validate_case {
		int32_t main, msgf;
		const char *fatal;
		const char *warning;
	};
	// An out-of-range function is fatal, while one with an unexpected name only draws a warning.
	// For the message function -1 means that there is none and is accepted; for main it is an
	// error.
	const validate_case cases[] = {
		{ -1, -1, "Invalid main function: -1", nullptr },
		{ 9, -1, "Invalid main function: 9", nullptr },
		{ 2, -1, nullptr, "Main function is not named 'main': 'f'" },
		{ 1, 9, "Invalid message function: 9", nullptr },
		{ 1, 2, nullptr, "Message function is not named 'message': 'f' (2)" },
		{ 1, -1, nullptr, nullptr },
	};
	for (const validate_case &c : cases) {
		model m;
		m.ain->main = c.main;
		m.ain->msgf = c.msgf;
		testing::internal::CaptureStderr();
		std::string msg = fatal_message(m.ain, "RETURN\n");
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(bare(msg), c.fatal ? c.fatal : "") << c.main << " " << c.msgf;
		if (c.warning) {
			EXPECT_NE(err.find(c.warning), std::string::npos) << err;
		} else if (!c.fatal) {
			// A run without warning or error must print nothing. For the fatal cases the printed
			// text is left unchecked.
			EXPECT_EQ(err, "");
		}
	}
	// A new model has no main function.
	instructions_reset();
	// Built without test_model, which would set a main function.
	struct ain *fresh = ain_new(12);
	EXPECT_EQ(bare(fatal_message(fresh, "RETURN\n")), "Invalid main function: -1");
	ain_free(fresh);
}

TEST(asm_validate, code_replaced_or_removed)
{
	model m;
	assemble(m.ain, "RETURN\n");
	EXPECT_EQ(m.ain->code_size, 2u);
	// Text without instructions must clear the earlier code, pointer and size both, rather than
	// leave the old bytes in place.
	assemble(m.ain, "; nothing\n");
	EXPECT_EQ(m.ain->code, nullptr);
	EXPECT_EQ(m.ain->code_size, 0u);
}

TEST(asm_file, reads_a_path_and_reports_a_missing_one)
{
	model m;
	std::string path = testing::TempDir() + "asm_test.jam";
	FILE *f = fopen(path.c_str(), "wb");
	ASSERT_TRUE(f);
	fputs("PUSH 5\n", f);
	fclose(f);
	{
		// asm_assemble_jam is called directly here, so the guard that assemble() normally sets up
		// is needed.
		fatal_guard guard;
		asm_assemble_jam(path.c_str(), m.ain, 0);
	}
	EXPECT_EQ(std::vector<uint8_t>(m.ain->code, m.ain->code + m.ain->code_size), code_bytes().op(PUSH, {5}).bytes);
	// Deleting the file gives the second half of the test a path that is known to be missing.
	remove(path.c_str());
	EXPECT_FATAL(asm_assemble_jam(path.c_str(), m.ain, 0),
		"Opening input file '" + path + "': No such file or directory");
}

} // namespace
