// JAF code generation: sources compiled into new models, the code of each construct, the program layout and the errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "ain_text.h"
#include "jaf.h"
#include "jaf_build.h"
#include "support/fatal.h"
#include "tessel/ain.h"
#include "tessel/ain_writer.h"
#include "tessel/buffer.h"
#include "tessel/instructions.h"
#include "tessel/string.h"

namespace {

// Code from `start` up to `end` as "NAME arg arg; NAME ...", each address
// argument written as "#n", the index of the instruction it points at
// (the index one past the last instruction for `end` itself).
std::string code_text(const struct ain *ain, size_t start, size_t end)
{
	// Instructions are collected before any text is written because an address argument may point
	// forward: a jump's target index is only known once the whole range has been decoded.
	struct insn {
		size_t addr;
		int op;
		std::vector<int32_t> args;
	};
	std::vector<insn> list;
	// The step has no increment: each turn advances by the width of the instruction it read, so
	// the walk stays on instruction boundaries only if start is one.
	for (size_t a = start; a < end;) {
		int op = le_get16(ain->code + a);
		// The opcode is checked first, since a number outside the table must reach neither
		// instruction_width nor instructions[]. The second half rejects an instruction that would
		// run past end. Either way the test is marked as failed and the instructions read so far
		// are still rendered.
		if (op >= NR_OPCODES || a + static_cast<size_t>(instruction_width(op)) > end) {
			ADD_FAILURE() << "bad instruction at " << a;
			break;
		}
		insn i{a, op, {}};
		// An opcode takes two bytes and each argument four, all little-endian, so argument k
		// starts at a + 2 + 4 * k: the first at a + 2, the second at a + 6.
		for (int k = 0; k < instructions[op].nr_args; k++)
			i.args.push_back(static_cast<int32_t>(le_get32(ain->code + a + 2 + 4 * k)));
		list.push_back(i);
		a += static_cast<size_t>(instruction_width(op));
	}
	std::string out;
	for (const insn &i : list) {
		if (!out.empty())
			out += "; ";
		out += i.op == _EOF ? "_EOF" : instructions[i.op].name;
		for (int k = 0; k < static_cast<int>(i.args.size()); k++) {
			out += ' ';
			// Only T_ADDR arguments become indexes. Function, string, message and slot numbers are
			// printed as they are, so CALLFUNC 1 names function 1 and not an instruction.
			if (instructions[i.op].args[k] != T_ADDR) {
				out += std::to_string(i.args[k]);
				continue;
			}
			size_t target = static_cast<uint32_t>(i.args[k]);
			size_t n = 0;
			// Finds the first instruction that starts at or after the target. In the log_and case
			// below, IFZ #10 leads to the eleventh instruction, the PUSH 0 that yields the false
			// result.
			while (n < list.size() && list[n].addr < target)
				n++;
			// A target equal to end has no instruction of its own and gets the index list.size().
			// One inside an instruction or outside the range is shown as "?" with its raw address,
			// which makes a misplaced jump visible in the comparison.
			bool exact = n < list.size() ? list[n].addr == target : target == end;
			out += exact ? "#" + std::to_string(n) : "?" + std::to_string(target);
		}
	}
	return out;
}

// The code of a function's body: from its address up to its ENDFUNC.
std::string function_text(struct ain *ain, const char *name)
{
	// The lookup is handed a writable char pointer, so it gets a local copy of the name instead of
	// the caller's constant text.
	std::string n = name;
	int no = ain_get_function_no(ain, n.data());
	// A negative number means the model has no such function. The failure recorded here says why
	// the caller is about to compare against an empty string.
	if (no < 0) {
		ADD_FAILURE() << "no function " << name;
		return "";
	}
	// A function's address lies just past its FUNC instruction, so neither FUNC nor ENDFUNC
	// appears in the expected bodies.
	size_t start = ain->functions[no].address;
	size_t end = start;
	// The two bytes of the next opcode must lie inside the code before they are read.
	while (end + 2 <= ain->code_size) {
		int op = le_get16(ain->code + end);
		// An unknown opcode stops the scan as ENDFUNC does, because it has no known width by which
		// to step over it.
		if (op == ENDFUNC || op >= NR_OPCODES)
			break;
		end += static_cast<size_t>(instruction_width(op));
	}
	return code_text(ain, start, end);
}

// Gives each test its own temporary directory and at most one current model. Tests go through
// build(), which writes the sources, creates the model when there is none and compiles into it,
// and then inspect ain directly or through code_text and function_text.
class JafCodegen : public ::testing::Test {
protected:
	// Sources are read as UTF-8 and the model's texts are kept in CP932. The setting outlives a
	// single test, so a test that changes it has to put it back.
	static void SetUpTestSuite() { scrivo_set_converters("UTF-8", "CP932"); }

	void SetUp() override
	{
		// mkdtemp writes the generated name over the X characters, so the template has to be a
		// writable array and not a pointer to a literal.
		char tmpl[] = "/tmp/jaf_codegen_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}

	void TearDown() override
	{
		// The pointer is null when a test built no model of its own in the fixture, or released it
		// and cleared the pointer.
		if (ain)
			ain_free(ain);
		// rmdir removes only an empty directory, so the files have to go first. A path listed
		// twice does no harm: the second unlink fails and its result is ignored.
		for (const std::string &p : written)
			unlink(p.c_str());
		rmdir(dir.c_str());
		// The instruction table is shared by the whole process while tests compile for different
		// model versions, so its state is reset between them.
		instructions_reset();
	}

	// Writes the text in binary mode, so that the bytes of non-ASCII sources and line feeds reach
	// the parser unchanged. Reusing a name truncates and replaces the earlier file, which
	// expect_same relies on when it writes f0.jaf for one program after another.
	std::string source(const std::string &name, const std::string &text)
	{
		std::string path = dir + "/" + name;
		FILE *f = fopen(path.c_str(), "wb");
		EXPECT_NE(f, nullptr);
		fwrite(text.data(), 1, text.size(), f);
		fclose(f);
		written.push_back(path);
		return path;
	}

	// Compiles the files (name, text) into the model, a new one of
	// `version` unless one exists.
	void build(const std::vector<std::pair<std::string, std::string>> &files, int version = 4)
	{
		// An existing model is kept and version is then ignored. This is how a test compiles a
		// second time into the same model, or prepares a model by hand before building.
		if (!ain)
			ain = ain_new(version);
		// All paths are stored before any pointer is taken in the next loop: a growing vector
		// moves its strings, which would leave earlier c_str() pointers dangling. The vector also
		// has to live until jaf_build returns.
		std::vector<std::string> paths;
		for (const auto &[name, text] : files)
			paths.push_back(source(name, text));
		std::vector<const char *> argv;
		for (const std::string &p : paths)
			argv.push_back(p.c_str());
		jaf_build(ain, argv.data(), static_cast<unsigned>(argv.size()));
	}

	// The body of function t of a one-file program, or the fatal message.
	std::string compile_t(const char *text, int version)
	{
		// While the guard is in scope, a fatal error of the compiler arrives as a fatal_error
		// exception, which is caught here and turned into text.
		fatal_guard guard;
		try {
			build({ { "t.jaf", text } }, version);
		} catch (const fatal_error &e) {
			// The prefix tells an error from generated code, so an unexpected error shows its
			// message in a body comparison. The model stays in ain, since build() stores it before
			// compiling, and TearDown releases it.
			return std::string("fatal: ") + e.what();
		}
		return function_text(ain, "t");
	}

	// Path of the temporary directory, without a trailing slash.
	std::string dir;
	// Full paths of the files written so far, for removal in TearDown.
	std::vector<std::string> written;
	// The current model, owned by the fixture. A test that frees it must set it back to null, or
	// TearDown would free it again.
	struct ain *ain = nullptr;
};

// One program and the exact code expected for its function t. Other functions and types may come
// before t; they take the lower numbers that the expected code refers to.
struct body_case {
	const char *name;
	int version;
	const char *source;
	const char *code;     // the body of t
};

// F_PUSH arguments: 1.5f and 1.0f.
#define F1_5 "1069547520"
// code_text prints a float operand as the decimal value of its 32 bits: 1.0f is 0x3F800000, which
// is 1065353216. In the same way the 1073741824 in compound_assign_float is 0x40000000, or 2.0f.
#define F1_0 "1065353216"

// A variable is addressed by its page and slot, parameters first, then locals: in assign_local, x
// is the third parameter and gives PUSH 2. A reference to an int or float fills two slots, so in
// mixed_arithmetic_ref_float i sits in slot 2, while a reference to a string or structure fills
// one. Function 0 and string 0 exist beforehand, so the first function of a source is CALLFUNC 1
// and its first literal S_PUSH 1. The last RETURN of each body is the default one, added even
// after an explicit return.
const body_case body_cases[] = {
	// Values, assignments and their discards.
	{ "assign_local", 4, "void t(int a, int b, int x) { x = 5; }",
	  "PUSHLOCALPAGE; PUSH 2; PUSH 5; ASSIGN; POP; RETURN" },
	{ "assign_global_float", 4, "float g; void t() { g = 1.5; }",
	  "PUSHGLOBALPAGE; PUSH 0; F_PUSH " F1_5 "; F_ASSIGN; POP; RETURN" },
	{ "string_concat", 4, "void t(string s) { s = s + \"!\"; }",
	  "PUSHLOCALPAGE; PUSH 0; REF; PUSHLOCALPAGE; PUSH 0; S_REF; S_PUSH 1; S_ADD; S_ASSIGN; S_POP; RETURN" },
	{ "string_v11", 11, "void t(string s) { s = s + \"!\"; }",
	  "PUSHLOCALPAGE; PUSH 0; REF; PUSHLOCALPAGE; PUSH 0; A_REF; S_PUSH 1; S_ADD; S_ASSIGN; DELETE; RETURN" },
	{ "equal_literals_share_a_string", 4, "void t(string s) { s = \"abc\"; s = \"abc\"; }",
	  "PUSHLOCALPAGE; PUSH 0; REF; S_PUSH 1; S_ASSIGN; S_POP; PUSHLOCALPAGE; PUSH 0; REF; S_PUSH 1; S_ASSIGN; S_POP; RETURN" },
	{ "sequence", 4, "void t(int a, string s) { a, s; }",
	  "PUSHLOCALPAGE; PUSH 0; REF; POP; PUSHLOCALPAGE; PUSH 1; S_REF; S_POP; RETURN" },
	{ "member", 4, "struct P { int x; int y; }; void t(P p, int i) { i = p.y; p.x = 2; }",
	  "PUSHLOCALPAGE; PUSH 1; PUSHLOCALPAGE; PUSH 0; REF; PUSH 1; REF; ASSIGN; POP; "
	  "PUSHLOCALPAGE; PUSH 0; REF; PUSH 0; PUSH 2; ASSIGN; POP; RETURN" },
	{ "subscript", 4, "void t(array@int a, int i) { i = a[i]; a[1] = i; }",
	  "PUSHLOCALPAGE; PUSH 1; PUSHLOCALPAGE; PUSH 0; REF; PUSHLOCALPAGE; PUSH 1; REF; REF; ASSIGN; POP; "
	  "PUSHLOCALPAGE; PUSH 0; REF; PUSH 1; PUSHLOCALPAGE; PUSH 1; REF; ASSIGN; POP; RETURN" },
	{ "ref_variable", 4, "void t(ref int r) { r = r + 1; }",
	  "PUSHLOCALPAGE; PUSH 0; REFREF; PUSHLOCALPAGE; PUSH 0; REFREF; REF; PUSH 1; ADD; ASSIGN; POP; RETURN" },
	{ "compound_assign_float", 4, "void t(float f) { f *= 2.0; }",
	  "PUSHLOCALPAGE; PUSH 0; F_PUSH 1073741824; F_MULA; POP; RETURN" },

	// Logical operators leave one value on every path.
	{ "log_and", 4, "void t(int a, int b) { a && b; }",
	  "PUSHLOCALPAGE; PUSH 0; REF; IFZ #10; PUSHLOCALPAGE; PUSH 1; REF; IFZ #10; PUSH 1; JUMP #11; PUSH 0; POP; RETURN" },
	{ "log_or", 4, "void t(int a, int b) { a || b; }",
	  "PUSHLOCALPAGE; PUSH 0; REF; IFNZ #10; PUSHLOCALPAGE; PUSH 1; REF; IFNZ #10; PUSH 0; JUMP #11; PUSH 1; POP; RETURN" },

	// Unary operators, increments (the new value of ++x / --x stays).
	{ "neg_float", 4, "void t(float f) { -f; }", "PUSHLOCALPAGE; PUSH 0; REF; F_INV; POP; RETURN" },
	{ "neg_int", 4, "void t(int i) { -i; }", "PUSHLOCALPAGE; PUSH 0; REF; INV; POP; RETURN" },
	{ "not_compl", 4, "void t(int i) { !i; ~i; }",
	  "PUSHLOCALPAGE; PUSH 0; REF; NOT; POP; PUSHLOCALPAGE; PUSH 0; REF; COMPL; POP; RETURN" },
	{ "post_inc", 4, "void t(int i) { i++; }",
	  "PUSHLOCALPAGE; PUSH 0; DUP2; REF; DUP_X2; POP; INC; POP; RETURN" },
	{ "post_dec", 4, "void t(int i) { i--; }",
	  "PUSHLOCALPAGE; PUSH 0; DUP2; REF; DUP_X2; POP; DEC; POP; RETURN" },
	{ "pre_inc", 4, "void t(int i) { ++i; }", "PUSHLOCALPAGE; PUSH 0; DUP2; INC; REF; POP; RETURN" },
	{ "pre_dec_as_value", 4, "void t(int x, int i) { x = --i; }",
	  "PUSHLOCALPAGE; PUSH 0; PUSHLOCALPAGE; PUSH 1; DUP2; DEC; REF; ASSIGN; POP; RETURN" },
	{ "pre_inc_float", 4, "void t(float f) { ++f; }",
	  "PUSHLOCALPAGE; PUSH 0; F_PUSH " F1_0 "; F_PLUSA; POP; RETURN" },
	{ "post_dec_float", 4, "void t(float f) { f--; }",
	  "PUSHLOCALPAGE; PUSH 0; DUP2; REF; DUP_X2; POP; F_PUSH " F1_0 "; F_MINUSA; POP; POP; RETURN" },
	{ "inc_through_ref", 4, "void t(ref int r) { r++; }",
	  "PUSHLOCALPAGE; PUSH 0; REFREF; DUP2; REF; DUP_X2; POP; INC; POP; RETURN" },

	// Int and float meet: the value is converted where it is stored.
	{ "int_into_float_local", 4, "void t(int i) { float f = i; }",
	  "PUSHLOCALPAGE; PUSH 1; PUSHLOCALPAGE; PUSH 0; REF; ITOF; F_ASSIGN; POP; RETURN" },
	{ "float_into_int_assign", 4, "void t(int i, float f) { i = f; }",
	  "PUSHLOCALPAGE; PUSH 0; PUSHLOCALPAGE; PUSH 1; REF; FTOI; ASSIGN; POP; RETURN" },
	{ "int_into_float_argument", 4, "void f(float v) {} void t(int i) { f(i); }",
	  "PUSHLOCALPAGE; PUSH 0; REF; ITOF; CALLFUNC 1; RETURN" },
	{ "float_into_int_return", 4, "int t(float f) { return f; }",
	  "PUSHLOCALPAGE; PUSH 0; REF; FTOI; RETURN; PUSH 0; RETURN" },
	{ "mixed_arithmetic", 4, "void t(int i, float f) { f + i; i < f; }",
	  "PUSHLOCALPAGE; PUSH 1; REF; PUSHLOCALPAGE; PUSH 0; REF; ITOF; F_ADD; POP; "
	  "PUSHLOCALPAGE; PUSH 0; REF; ITOF; PUSHLOCALPAGE; PUSH 1; REF; F_LT; POP; RETURN" },
	// Through a reference the operands are converted the same way.
	{ "mixed_arithmetic_ref_float", 4, "void t(ref float r, int i) { r + i; i * r; }",
	  "PUSHLOCALPAGE; PUSH 0; REFREF; REF; PUSHLOCALPAGE; PUSH 2; REF; ITOF; F_ADD; POP; "
	  "PUSHLOCALPAGE; PUSH 2; REF; ITOF; PUSHLOCALPAGE; PUSH 0; REFREF; REF; F_MUL; POP; RETURN" },

	// Casts; a reference operand converts like its base type.
	{ "cast_int_to_string", 4, "void t(int i) { (string)i; }",
	  "PUSHLOCALPAGE; PUSH 0; REF; I_STRING; S_POP; RETURN" },
	{ "casts", 4, "void t(int i, float f, string s) { (float)i; (int)f; (string)f; (int)s; (int)i; }",
	  "PUSHLOCALPAGE; PUSH 0; REF; ITOF; POP; PUSHLOCALPAGE; PUSH 1; REF; FTOI; POP; "
	  "PUSHLOCALPAGE; PUSH 1; REF; FTOS; S_POP; PUSHLOCALPAGE; PUSH 2; S_REF; STOI; POP; "
	  "PUSHLOCALPAGE; PUSH 0; REF; POP; RETURN" },
	{ "cast_of_ref", 4, "void t(ref int r) { (float)r; }",
	  "PUSHLOCALPAGE; PUSH 0; REFREF; REF; ITOF; POP; RETURN" },

	// Calls.
	{ "ref_argument", 4, "void f(ref int a) {} void t(int x) { f(x); }",
	  "PUSHLOCALPAGE; PUSH 0; CALLFUNC 1; RETURN" },
	{ "wide_argument_slots", 4, "int f(ref int a, int b) { return b; } void t(int x) { x = f(x, 2); }",
	  "PUSHLOCALPAGE; PUSH 0; PUSHLOCALPAGE; PUSH 0; PUSH 2; CALLFUNC 1; ASSIGN; POP; RETURN" },
	{ "functype_call", 4,
	  "functype int Callback(int v); int f(int v) { return v; } void t() { Callback cb = &f; cb(2); }",
	  "PUSHLOCALPAGE; PUSH 0; PUSH 1; ASSIGN; POP; PUSHLOCALPAGE; PUSH 0; REF; PUSH 2; SWAP; PUSH 0; CALLFUNC2; POP; RETURN" },
	// A two-word reference goes below the callee value with DUP2_X1, a
	// one-word one (a string) with SWAP.
	{ "functype_ref_arguments", 4,
	  "functype void F(ref int a, ref string s); void t(F cb, int x, string s) { cb(x, s); }",
	  "PUSHLOCALPAGE; PUSH 0; REF; PUSHLOCALPAGE; PUSH 1; DUP2_X1; POP; POP; "
	  "PUSHLOCALPAGE; PUSH 2; REF; SWAP; PUSH 0; CALLFUNC2; RETURN" },
	{ "syscall", 4, "void t() { system.Output(\"hi\"); }", "S_PUSH 1; CALLSYS 6; S_POP; RETURN" },
	{ "syscall_ref_argument", 4, "void t(int n) { system.ResumeSave(\"a\", \"b\", n); }",
	  "S_PUSH 1; S_PUSH 2; PUSHLOCALPAGE; PUSH 0; CALLSYS 8; POP; RETURN" },
	// A scalar reference is returned as its page and slot (like the
	// default value), and fetched after the call.
	{ "wide_ref_return", 4, "ref int t(ref int r) { return r; }",
	  "PUSHLOCALPAGE; PUSH 0; REFREF; RETURN; PUSH -1; PUSH 0; RETURN" },
	{ "wide_ref_result", 4, "ref int g(ref int r) { return r; } void t(int y) { y = g(y); g(y); }",
	  "PUSHLOCALPAGE; PUSH 0; PUSHLOCALPAGE; PUSH 0; CALLFUNC 1; REF; ASSIGN; POP; "
	  "PUSHLOCALPAGE; PUSH 0; CALLFUNC 1; REF; POP; RETURN" },

	// Statements and loops.
	{ "if_else", 4, "void t(int x) { if (x) x = 1; else x = 2; }",
	  "PUSHLOCALPAGE; PUSH 0; REF; IFNZ #5; JUMP #11; PUSHLOCALPAGE; PUSH 0; PUSH 1; ASSIGN; POP; JUMP #16; "
	  "PUSHLOCALPAGE; PUSH 0; PUSH 2; ASSIGN; POP; RETURN" },
	{ "if", 4, "void t(int x) { if (x) return; }",
	  "PUSHLOCALPAGE; PUSH 0; REF; IFNZ #5; JUMP #6; RETURN; RETURN" },
	{ "while_break_continue", 4, "void t(int x, int y) { while (x) { if (y) break; continue; } }",
	  "PUSHLOCALPAGE; PUSH 0; REF; IFZ #12; PUSHLOCALPAGE; PUSH 1; REF; IFNZ #9; JUMP #10; JUMP #12; JUMP #0; JUMP #0; RETURN" },
	{ "do_while", 4, "void t(int x) { do { x--; continue; } while (x); }",
	  "JUMP #5; PUSHLOCALPAGE; PUSH 0; REF; IFZ #15; PUSHLOCALPAGE; PUSH 0; DUP2; REF; DUP_X2; POP; DEC; POP; "
	  "JUMP #1; JUMP #1; RETURN" },
	{ "for_without_test", 4, "void t() { for (;;) { break; } }", "JUMP #2; JUMP #0; JUMP #4; JUMP #1; RETURN" },
	{ "for_counting", 4, "void t(int i) { for (i = 0; i < 3; i++) {} }",
	  "PUSHLOCALPAGE; PUSH 0; PUSH 0; ASSIGN; POP; PUSHLOCALPAGE; PUSH 0; REF; PUSH 3; LT; IFZ #22; JUMP #21; "
	  "PUSHLOCALPAGE; PUSH 0; DUP2; REF; DUP_X2; POP; INC; POP; JUMP #5; JUMP #12; RETURN" },
	{ "for_continue_runs_step", 4, "void t() { for (int i = 0; i < 3; ++i) { continue; } }",
	  "PUSHLOCALPAGE; PUSH 0; PUSH 0; ASSIGN; POP; PUSHLOCALPAGE; PUSH 0; REF; PUSH 3; LT; IFZ #21; JUMP #19; "
	  "PUSHLOCALPAGE; PUSH 0; DUP2; INC; REF; POP; JUMP #5; JUMP #12; JUMP #12; RETURN" },
	{ "nested_loops_break_inner", 4, "void t(int x) { while (x) { while (x) break; break; } }",
	  "PUSHLOCALPAGE; PUSH 0; REF; IFZ #12; PUSHLOCALPAGE; PUSH 0; REF; IFZ #10; JUMP #10; JUMP #4; JUMP #12; JUMP #0; RETURN" },
	{ "empty_statement_and_block", 4, "void t() { ; {} }", "RETURN" },
	{ "message", 4, "void t() { 'Hello.'; }", "MSG 1; RETURN" },
	{ "message_with_function", 4, "void next() {} void t() { 'Hello.' next; }", "MSG 1; CALLFUNC 1; RETURN" },
	{ "message_function_value_dropped", 4, "int next() { return 1; } void t() { 'Hi' next; }",
	  "MSG 1; CALLFUNC 1; POP; RETURN" },
	{ "default_returns", 4, "float t() {}", "F_PUSH 0; RETURN" },
	{ "default_return_string", 4, "string t() {}", "S_PUSH 0; RETURN" },

	// Local declarations by type and version.
	{ "local_int", 4, "void t() { int a; int b = 2; }",
	  "PUSHLOCALPAGE; PUSH 0; PUSH 0; ASSIGN; POP; PUSHLOCALPAGE; PUSH 1; PUSH 2; ASSIGN; POP; RETURN" },
	{ "local_float", 4, "void t() { float f; }", "PUSHLOCALPAGE; PUSH 0; F_PUSH 0; F_ASSIGN; POP; RETURN" },
	{ "local_string_v4", 4, "void t() { string s; }",
	  "PUSHLOCALPAGE; PUSH 0; REF; S_PUSH 0; S_ASSIGN; S_POP; RETURN" },
	{ "local_string_v11", 11, "void t() { string s = \"x\"; }",
	  "PUSHLOCALPAGE; PUSH 0; REF; S_PUSH 1; S_ASSIGN; DELETE; RETURN" },
	{ "local_struct", 4, "struct P { int x; }; void t() { P p; }",
	  "SH_LOCALDELETE 0; SH_LOCALCREATE 0 0; RETURN" },
	{ "local_arrays", 4, "void t() { array@int a[3]; array@float@2 m[2][5]; array@string s; }",
	  "PUSHLOCALPAGE; PUSH 0; PUSH 3; PUSH 1; A_ALLOC; PUSHLOCALPAGE; PUSH 1; PUSH 2; PUSH 5; PUSH 2; A_ALLOC; "
	  "PUSHLOCALPAGE; PUSH 2; A_FREE; RETURN" },
	{ "local_ref_int_v4", 4, "void t(int x) { ref int r = x; }",
	  "CALLSYS 3; POP; PUSHLOCALPAGE; PUSH 1; DUP2; REF; DELETE; PUSHLOCALPAGE; PUSH 0; R_ASSIGN; POP; SP_INC; "
	  "CALLSYS 4; POP; RETURN" },
	{ "local_ref_int_v6", 6, "void t(int x) { ref int r = x; }",
	  "PUSHLOCALPAGE; PUSH 1; DUP2; REF; DELETE; PUSHLOCALPAGE; PUSH 0; R_ASSIGN; POP; SP_INC; RETURN" },
	{ "local_ref_float_none", 6, "void t() { ref float r; }",
	  "PUSHLOCALPAGE; PUSH 0; DUP2; REF; DELETE; PUSH -1; PUSH 0; R_ASSIGN; POP; SP_INC; RETURN" },
	{ "local_ref_string", 6, "void t(string s) { ref string r = s; ref string n; }",
	  "PUSHLOCALPAGE; PUSH 1; DUP2; REF; DELETE; PUSHLOCALPAGE; PUSH 0; REF; ASSIGN; SP_INC; "
	  "PUSHLOCALPAGE; PUSH 2; DUP2; REF; DELETE; PUSH -1; ASSIGN; SP_INC; RETURN" },
	{ "local_ref_struct", 6, "struct P { int x; }; void t(P p) { ref P r = p; ref P n; }",
	  "PUSHLOCALPAGE; PUSH 1; DUP2; REF; DELETE; DUP2; PUSHLOCALPAGE; PUSH 0; REF; ASSIGN; DUP_X2; POP; SP_INC; POP; "
	  "PUSHLOCALPAGE; PUSH 2; DUP2; REF; DELETE; PUSH -1; ASSIGN; POP; RETURN" },
};

class JafCodegenBody : public JafCodegen, public ::testing::WithParamInterface<body_case> {};

TEST_P(JafCodegenBody, compiles_to)
{
	// Each parameter runs in a fresh fixture, so string, message and function numbers start over
	// for every case and do not depend on the order of the table.
	const body_case &c = GetParam();
	EXPECT_EQ(compile_t(c.source, c.version), c.code) << c.source;
}

// The case's name becomes part of the test's name, so googletest needs it to be unique within the
// table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, JafCodegenBody, ::testing::ValuesIn(body_cases),
	[](const ::testing::TestParamInfo<body_case> &info) { return std::string(info.param.name); });

// One program that must end in a fatal error, whether parsing, analysis or code generation raises
// it.
struct error_case {
	const char *name;
	int version;
	const char *source;
	// Searched for as a part of the message, so any text around it does not matter.
	const char *message;
};

// Some constructs are errors only in certain versions: system.Output and a sized local array
// compile for version 4 in the table above and are rejected here for version 11.
const error_case error_cases[] = {
	{ "break_outside_loop", 4, "void t() { break; }", "break outside of loop" },
	{ "continue_outside_loop", 4, "void t() { if (1) continue; }", "continue outside of loop" },
	{ "switch", 4, "void t(int x) { switch (x) {} }", "switch not supported" },
	{ "goto", 4, "void t() { goto a; }", "goto not supported" },
	{ "label", 4, "void t() { a: ; }", "Labels not supported" },
	{ "string_compound_assign", 4, "void t(string s) { s += \"!\"; }", "Invalid string operator" },
	{ "float_remainder_assign", 4, "void t(float f) { f %= 2.0; }", "Invalid floating point operator" },
	{ "cast_string_to_float", 4, "void t(string s) { (float)s; }", "Unsupported cast: string to float" },
	{ "cast_to_void", 4, "void t(int i) { (void)i; }", "Unsupported cast: int to void" },
	{ "cast_of_no_value", 4, "void f() {} void t(int i) { i = (int)f(); }", "Unsupported cast: void to int" },
	{ "ternary", 4, "void t(int x) { x ? 1 : 2; }", "Ternary operator not supported" },
	{ "syscall_v11", 11, "void t() { system.Output(\"hi\"); }", "Syscalls not supported" },
	{ "array_v11", 11, "void t() { array@int a[3]; }", "Arrays not supported on ain v11+" },
	{ "test_without_value", 4, "void f() {} void t() { if (f()) ; }", "Type error (expected int; got void)" },
	{ "test_of_string", 4, "void t(string s) { while (s) ; }", "Type error (expected int; got string)" },
	{ "discard_struct", 4, "struct P { int x; }; void t(P p) { p; }", "Unsupported type" },
	{ "array_return_type", 4, "array@int t() {}", "Unsupported type: array@int" },
	{ "ref_to_a_constant", 4, "void f(ref int a) {} void t() { f(1); }", "Invalid lvalue" },
	{ "message_function_with_arguments", 4, "void n(int a) {} void t() { 'Hi' n; }",
	  "Function called after a message takes arguments: n" },
};

class JafCodegenError : public JafCodegen, public ::testing::WithParamInterface<error_case> {};

TEST_P(JafCodegenError, is_fatal)
{
	const error_case &c = GetParam();
	std::string got = compile_t(c.source, c.version);
	// Without this check a program that compiled would only be reported as lacking the message.
	// Printing got shows the code that was generated instead.
	EXPECT_NE(got.find(std::string("fatal: ")), std::string::npos) << c.source << " gave " << got;
	EXPECT_NE(got.find(c.message), std::string::npos) << c.source << " gave " << got;
}

INSTANTIATE_TEST_SUITE_P(cases, JafCodegenError, ::testing::ValuesIn(error_cases),
	[](const ::testing::TestParamInfo<error_case> &info) { return std::string(info.param.name); });

// ---- Program layout ----

TEST_F(JafCodegen, program_layout_in_a_new_model)
{
	build({ { "m.jaf", "int main() { return 1; }" } });
	// By bytes: FUNC 1 is at 0, main's body at 6, ENDFUNC 1 at 22, FUNC 2 at 28 with its body at
	// 34, FUNC 0 at 42 and _EOF at 48, 54 bytes in all. The second PUSH 0; RETURN is the default
	// return, present although main has already returned.
	EXPECT_EQ(code_text(ain, 0, ain->code_size),
		"FUNC 1; PUSH 1; RETURN; PUSH 0; RETURN; ENDFUNC 1; FUNC 2; RETURN; ENDFUNC 2; FUNC 0; _EOF 0");
	// Fatal on a mismatch, because the lines below index the function table up to entry 2.
	ASSERT_EQ(ain->nr_functions, 3);
	EXPECT_EQ(ain->main, 1);
	EXPECT_EQ(ain->functions[1].address, 6u);
	EXPECT_STREQ(ain->functions[2].name, "0");
	EXPECT_EQ(ain->functions[2].return_type.data, AIN_VOID);
	EXPECT_EQ(ain->functions[2].return_type.struc, -1);
	EXPECT_EQ(ain->functions[2].nr_args, 0);
	EXPECT_EQ(ain->functions[2].nr_vars, 0);
	// 28 bytes for everything belonging to main, from FUNC 1 through ENDFUNC 1, and then the six
	// bytes of FUNC 2.
	EXPECT_EQ(ain->functions[2].address, 28u + 6u);
	// Function 0's body is the final end-of-file instruction.
	EXPECT_EQ(ain->functions[0].address, ain->code_size - 6);
	// alloc holds the number of the generated function named "0", which follows the functions of
	// the source.
	EXPECT_EQ(ain->alloc, 2);
}

TEST_F(JafCodegen, no_files_leave_the_model_unchanged)
{
	// An empty source list compiles nothing: no code, no function "0", no
	// file recorded, in a new model and in one that holds code already.
	for (bool with_code : { false, true }) {
		// Setting the fixture's pointer directly makes the build() below compile into this model
		// instead of creating another.
		ain = ain_new(4);
		if (with_code)
			build({ { "a.jaf", "int main() { return 1; }" } });
		// The state is recorded after the optional build, so the same comparisons serve both the
		// new and the filled model.
		const size_t code_size = ain->code_size;
		const std::string code = code_text(ain, 0, ain->code_size);
		const int32_t nr_functions = ain->nr_functions, nr_files = ain->nr_filenames;
		const int32_t alloc = ain->alloc, main_no = ain->main;
		// An empty list is given in two forms, a null pointer and a real array with a count of
		// zero. Only the count may decide, since the array's single entry is null.
		jaf_build(ain, nullptr, 0);
		const char *none[] = { nullptr };
		jaf_build(ain, none, 0);
		EXPECT_EQ(ain->code_size, code_size) << with_code;
		EXPECT_EQ(code_text(ain, 0, ain->code_size), code) << with_code;
		EXPECT_EQ(ain->nr_functions, nr_functions) << with_code;
		EXPECT_EQ(ain->nr_filenames, nr_files) << with_code;
		EXPECT_EQ(ain->alloc, alloc) << with_code;
		EXPECT_EQ(ain->main, main_no) << with_code;
		ain_free(ain);
		// Cleared so that the next round starts with its own model and TearDown does not free this
		// one a second time.
		ain = nullptr;
	}
}

TEST_F(JafCodegen, two_files_in_order)
{
	build({ { "a.jaf", "void fa() {}" }, { "b.jaf", "void fb() {}" } });
	// Each file's code closes with an _EOF that carries the file's index. The generated function,
	// number 3 here, and FUNC 0 appear once, after the functions of the last file and before its
	// _EOF.
	EXPECT_EQ(code_text(ain, 0, ain->code_size),
		"FUNC 1; RETURN; ENDFUNC 1; _EOF 0; FUNC 2; RETURN; ENDFUNC 2; FUNC 3; RETURN; ENDFUNC 3; FUNC 0; _EOF 1");
	ASSERT_EQ(ain->nr_filenames, 2);
	// The files were passed with their full temporary paths, but the model records only the last
	// component.
	EXPECT_STREQ(ain->filenames[1], "b.jaf");
}

TEST_F(JafCodegen, second_run_appends_and_keeps_one_global_init_function)
{
	build({ { "a.jaf", "void fa() {}" } });
	// Marks the border between the two runs: everything before this offset must stay unchanged,
	// everything after it is new.
	size_t first = ain->code_size;
	build({ { "b.jaf", "void fb() { fa(); }" } });
	// Numbers 0 to 2 were taken by the first run, so fb becomes 3. No second function "0" is
	// generated, which leaves four functions in total.
	EXPECT_EQ(code_text(ain, first, ain->code_size), "FUNC 3; CALLFUNC 1; RETURN; ENDFUNC 3; FUNC 0; _EOF 1");
	EXPECT_EQ(ain->nr_functions, 4);
	EXPECT_EQ(ain->functions[3].address, first + 6);
	// Function 0 moves along to the new final _EOF, although the first run's FUNC 0 and _EOF 0
	// remain in the code where they were.
	EXPECT_EQ(ain->functions[0].address, ain->code_size - 6);
	// The first run's code stays as it was.
	EXPECT_EQ(code_text(ain, 0, first), "FUNC 1; RETURN; ENDFUNC 1; FUNC 2; RETURN; ENDFUNC 2; FUNC 0; _EOF 0");
}

TEST_F(JafCodegen, messages_are_new_and_keep_their_escapes)
{
	// After the C++ escapes the source reads 'It\'s' twice. Equal string literals share one entry,
	// but each message gets its own, and the backslash stays in the stored text.
	build({ { "m.jaf", "void t() { 'It\\'s'; 'It\\'s'; }" } });
	EXPECT_EQ(function_text(ain, "t"), "MSG 1; MSG 2; RETURN");
	// Entry 0 exists in a new model, so two messages make three entries.
	ASSERT_EQ(ain->nr_messages, 3);
	EXPECT_STREQ(ain->messages[1]->text, "It\\'s");
	EXPECT_STREQ(ain->messages[2]->text, "It\\'s");
}

TEST_F(JafCodegen, texts_enter_the_model_encoding)
{
	// "\xe3\x81\x82" is U+3042 in UTF-8; 0x82 0xA0 in CP932.
	build({ { "m.jaf", "void t(string s) { s = \"\xe3\x81\x82\"; '\xe3\x81\x82'; }" } });
	// String 0 is there from the start and the literal becomes string 1. The three UTF-8 bytes of
	// the source turn into two CP932 bytes, for the literal and the message alike.
	ASSERT_EQ(ain->nr_strings, 2);
	EXPECT_STREQ(ain->strings[1]->text, "\x82\xa0");
	EXPECT_STREQ(ain->messages[1]->text, "\x82\xa0");
}

TEST_F(JafCodegen, ascii_texts_are_converted_where_the_encoding_changes_them)
{
	// In EBCDIC 'a' is 0x81 and '.' 0x4B: ASCII texts are not taken as they are.
	scrivo_set_converters("UTF-8", "IBM037");
	build({ { "m.jaf", "void t(string s) { s = \"a\"; 'a.'; }" } });
	// Put back before the assertions: a failing ASSERT_EQ leaves the test at once, and later tests
	// would then run with the wrong encoding.
	scrivo_set_converters("UTF-8", "CP932");
	ASSERT_EQ(ain->nr_strings, 2);
	EXPECT_STREQ(ain->strings[1]->text, "\x81");
	EXPECT_STREQ(ain->messages[1]->text, "\x81\x4b");
}

TEST_F(JafCodegen, large_program_keeps_all_its_code_names_and_messages)
{
	// Over 100 KB of code: the code moves to larger blocks several times,
	// and every earlier function must come through intact, with its name,
	// its locals and its message.
	const int n = 6000;
	// Each function takes 38 bytes from FUNC through ENDFUNC, so 6000 of them make 228000 bytes,
	// well above the 102400 required below.
	std::string src;
	for (int i = 0; i < n; i++)
		src += "void f" + std::to_string(i) + "(int a) { int b; 'm" + std::to_string(i) + "'; }\n";
	build({ { "big.jaf", src } });
	ASSERT_GT(ain->code_size, size_t(100) << 10);
	ASSERT_EQ(ain->nr_messages, n + 1);
	// Checks seven functions spread over the program, from f0 to f5982, instead of decoding all
	// 6000.
	for (int i = 0; i < n; i += 997) {
		const std::string name = "f" + std::to_string(i);
		EXPECT_EQ(function_text(ain, name.c_str()),
			"PUSHLOCALPAGE; PUSH 1; PUSH 0; ASSIGN; POP; MSG " + std::to_string(i + 1) + "; RETURN") << name;
		// Function 0 is reserved and the definitions are numbered in source order, so f0 is entry
		// 1. Messages are numbered the same way, which is why i + 1 serves for both tables.
		const struct ain_function &f = ain->functions[i + 1];
		EXPECT_STREQ(f.name, name.c_str());
		ASSERT_EQ(f.nr_vars, 2);
		EXPECT_STREQ(f.vars[0].name, "a");
		EXPECT_STREQ(f.vars[1].name, "b");
		EXPECT_EQ(std::string(ain->messages[i + 1]->text), "m" + std::to_string(i));
	}
	// The last 12 bytes are exactly two instructions of six bytes each, so decoding can start
	// there without walking the whole program.
	EXPECT_EQ(code_text(ain, ain->code_size - 12, ain->code_size), "FUNC 0; _EOF 0");
}

TEST_F(JafCodegen, default_string_is_the_empty_string_of_a_read_model)
{
	// A model whose string 0 is not empty: the default value is an empty
	// string all the same.
	ain = ain_new(4);
	// The model owns its strings, so the old entry is released before the table takes over the new
	// one.
	free_string(ain->strings[0]);
	ain->strings[0] = cstr_to_string("zero");
	build({ { "m.jaf", "string t() { string s; }" } });
	// With the usual empty string 0 these would be S_PUSH 0, as in local_string_v4 and
	// default_return_string. Here one empty string is added as entry 1, and both the local's
	// initial value and the default return use it.
	EXPECT_EQ(function_text(ain, "t"), "PUSHLOCALPAGE; PUSH 0; REF; S_PUSH 1; S_ASSIGN; S_POP; S_PUSH 1; RETURN");
	EXPECT_STREQ(ain->strings[1]->text, "");
}

TEST_F(JafCodegen, error_leaves_a_model_that_can_be_released)
{
	// Code grows past its first block before the error; the model still
	// owns it (released in TearDown).
	std::string body;
	// Each statement compiles to 30 bytes, so about 60000 bytes have been generated when the break
	// at the end of the body is reached.
	for (int i = 0; i < 2000; i++)
		body += "x = x + 1;\n";
	std::string src = "void t(int x) {\n" + body + "break;\n}\n";
	EXPECT_NE(compile_t(src.c_str(), 4).find("break outside of loop"), std::string::npos);
}

// jaf_build parses with jaf_parse_program, which enters a program's leading
// constant globals into the model while parsing. The plain path (jaf_parse
// keeps every declaration in the tree; analysis enters them) must give the
// same model, or the same fatal error, for every program.
class JafGlobalsWhileParsing : public JafCodegen {
protected:
	// The flattened model of a new model of `version` after compiling the
	// files, or "fatal: " and the message; `program` parses as jaf_build does.
	std::string outcome(const std::vector<std::string> &paths, int version, bool program)
	{
		std::vector<const char *> argv;
		for (const std::string &p : paths)
			argv.push_back(p.c_str());
		// The model is separate from the fixture's ain, since every comparison needs two new
		// models, and it is released below on both the normal and the error path.
		struct ain *model = ain_new(version);
		std::string result;
		// Declared outside the guarded block so that it can still be released after an exception.
		// It stays null when parsing itself fails.
		struct jaf_block *tree = nullptr;
		{
			fatal_guard guard;
			try {
				// jaf_build's stages, with the tree kept for release after
				// an error.
				const unsigned n = static_cast<unsigned>(argv.size());
				// The only difference between the two paths. Everything after it is the same, so a
				// differing result comes from the way the program was parsed.
				tree = program ? jaf_parse_program(model, argv.data(), n) : jaf_parse(model, argv.data(), n);
				jaf_static_analyze(model, tree);
				jaf_compile(model, tree);
				// A switch ends the release before it frees anything.
				jaf_free_block(tree);
				// Cleared only once jaf_free_block has returned, so that the tree is not released
				// twice. If that call ends in a fatal error, the pointer is still set and
				// jaf_discard_block below releases the tree.
				tree = nullptr;
				size_t len = 0;
				uint8_t *bytes = ain_flatten(model, &len);
				// The length is given explicitly because a flattened model is binary and may
				// contain zero bytes. The buffer belongs to the caller and is freed right after
				// the copy.
				result.assign(reinterpret_cast<const char *>(bytes), len);
				free(bytes);
			} catch (const fatal_error &e) {
				result = std::string("fatal: ") + e.what();
			}
		}
		// Releases what an error left behind; after a success, or an error in parsing, the pointer
		// is null here.
		jaf_discard_block(tree);
		ain_free(model);
		instructions_reset();
		return result;
	}

	// Compiles the same files along both paths and demands equal outcomes. No expected result is
	// stated: a program may compile in one version and fail in another, as long as both paths
	// agree, down to the text of the error.
	void expect_same(const std::vector<std::string> &texts, const char *what)
	{
		// The files are written once and read by both paths, so the file names recorded in the two
		// models cannot differ.
		std::vector<std::string> paths;
		for (size_t i = 0; i < texts.size(); i++)
			paths.push_back(source("f" + std::to_string(i) + ".jaf", texts[i]));
		for (int version : { 4, 12 }) {
			const std::string plain = outcome(paths, version, false);
			const std::string program = outcome(paths, version, true);
			// Reported separately because the two lengths are a readable first hint when binary
			// models differ.
			EXPECT_EQ(plain.size(), program.size()) << what << " (v" << version << ")";
			// EXPECT_TRUE on the comparison keeps googletest from printing two whole binary models
			// on a failure. The message shows the error text of a path that failed and just the
			// word "model" for one that compiled.
			EXPECT_TRUE(plain == program) << what << " (v" << version << "): "
				<< (plain.rfind("fatal: ", 0) == 0 ? plain : std::string("model"))
				<< " / " << (program.rfind("fatal: ", 0) == 0 ? program : std::string("model"));
		}
	}
};

TEST_F(JafGlobalsWhileParsing, same_model_or_error_as_the_plain_path)
{
	// Pairs of a description, shown on failure, and the text of a one-file program.
	static const char *const programs[][2] = {
		{ "constant globals of every kind",
			"int a = 1; float b = 2; int c = 3.7; int d = -2.5 * 2; float e = 1 + 2.5 - -3;\n"
			"string s = \"x\" \"y\"; const int k = +5; int u, v = 7 * 6, w;\n"
			"int main() { return a + c + d + k + v; }" },
		{ "structure globals, also one named like a function type",
			"functype void T(void); struct T { int m; }; struct S { string n; }; T t; S s1, s2; int z = 1;\n"
			"int main() { return t.m + z; }" },
		{ "a function-type global ends the globals entered early",
			"functype void F(void); int a = 1; F cb; int b = 2; float c = b; int main() { return a + b; }" },
		{ "globals that analysis must see: names, division, mismatches",
			"int a = 1; int x = y; int y = 2; int q = 7 / 2; int r = 5; int main() { return a + x + q + r; }" },
		{ "a string for an int",
			"int a = 1; string s2 = \"t\"; int bad = \"t\"; int c = 3;" },
		{ "an int for a string",
			"int a = 1; string s = 5;" },
		{ "a float out of an int's range",
			"int a = 1; int big = 3e9 * 2;" },
		{ "a float out of range after a global that is not entered early",
			"int a = 1; int b = a; int big = 3e9 * 2;" },
		{ "arrays and references",
			"int a = 1; array@int arr; ref int r; int after = 4; int main() { return a + after; }" },
		{ "sizes in a declarator",
			"int a = 1; array@int@1 arr[3]; int after = 4;" },
		{ "globals after functions and function types",
			"void f() { g = 2; } functype int Op(int x); int g = 1; float h = g; int main() { f(); return g; }" },
		{ "an error in an earlier function body wins",
			"void f() { nothing = 1; } int g = 1 + 1; int main() { return g; }" },
		{ "an error in an earlier declaration",
			"void main2(int x) {} int main(int x) { return 0; } int g = 2;" },
		{ "no globals", "int main() { return 0; }" },
		{ "texts beyond ASCII", "int a = 1; string s = \"\xe3\x81\x82\"; int \xe5\xa4\x89 = 2; int b = 3;" },
		{ "a text the model's encoding lacks, then a syntax error",
			"int a = 1; string s = \"\xf0\x9f\x98\x80\"; int c = ;" },
		{ "a switch after globals", "int a = 1; void f(int x) { switch (x) { case 1: break; } } int b = 2;" },
		{ "character constants and casts",
			"int a = 1; int c = 'x'; int d = (int)2.5; int e = 4;" },
		{ "a syntax error after globals", "int a = 1; int b = 2; int c = ;" },
		// Errors of a global's value come after every parse error.
		{ "a float out of range, then a syntax error", "int a = 1; int big = 3e9 * 2; int c = ;" },
		{ "a string for an int, then a syntax error", "int a = 1; int bad = \"t\"; int c = ;" },
		{ "a float out of range, then an unknown type", "int big = -3e9 * 2; Unknown u;" },
		{ "an unknown type name after globals", "int a = 1; Unknown u; int b = 2;" },
	};
	for (const auto &p : programs)
		expect_same({ p[1] }, p[0]);
	// Across files: the globals keep their order.
	expect_same({ "int a = 1; float b = 2.5;", "string c = \"c\"; int d = a; int e = 5;",
		"int main() { return a + d + e; }" }, "three files");
	// A large run of globals, past the arena's first blocks (kept to a few
	// thousand: the model's arrays grow one record at a time, which costs a
	// copy per record under the sanitizers' allocator).
	std::string many;
	// Each line adds a computed int and a string: g2 is 2 * 3 - 1 = 5 and g2999 is 8996. The
	// strings repeat after seven texts, t0 to t6, so many globals share equal literals.
	for (int i = 0; i < 3000; i++)
		many += "int g" + std::to_string(i) + " = " + std::to_string(i) + " * 3 - 1; string s" + std::to_string(i)
			+ " = \"t" + std::to_string(i % 7) + "\";\n";
	// main reads the last int global, so its number has to be right after all 6000 globals have
	// been entered.
	expect_same({ many + "int main() { return g2999; }" }, "many globals");
}

} // namespace
