// tessel-asmfixture: writes the AIN fixtures of the assembler's tests.
//
//   tessel-asmfixture NAME -o OUT
//   tessel-asmfixture --list
//
// The files are wrapped as the engine does for their version (compressed
// from version 6).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ain_builder.h"
#include "fixtures.h"
#include "tessel/ain.h"
#include "tessel/instructions.h"

namespace {

int32_t float_bits(float f)
{
	int32_t bits;
	memcpy(&bits, &f, 4);
	return bits;
}

// Version 8 code whose names must be written quoted or with a "#N" suffix
// to read back as the same declaration: functions, locals and library
// functions sharing names, names with spaces, CP932 names, file names and
// a delegate with spaces, strings with quotes, tabs, carriage returns and
// line feeds, a message with a semicolon, struct macros in a method of a
// structure whose name has a space, and a function entered inside another.
std::vector<uint8_t> build_names()
{
	aib_program p(8);
	aib_struct s;
	s.name = "my struct";
	s.members = {aib_var("<vtable>", aib_simple(AIN_ARRAY_INT, -1, 1)), aib_var("a b", aib_simple(AIN_INT)),
		aib_var("x", aib_simple(AIN_FLOAT))};
	p.structures = {s};
	p.globals = {aib_var("g", aib_simple(AIN_INT)), aib_var("g two", aib_simple(AIN_INT))};
	p.strings = {"", "tab\there", "cr\rhere", "quote \" back \\ nl \n", aib_cp932("こんにちは"), "semi;colon"};
	p.messages = {"msg ; with \"semicolon\""};
	p.filenames = {"main.jaf", "sub file.jaf"};
	p.libraries = {{"Lib", {{"Print", aib_simple(AIN_VOID), -1, {{"s", aib_simple(AIN_STRING)}}},
		{"Print", aib_simple(AIN_VOID), -1, {{"n", aib_simple(AIN_INT)}}}}}};
	p.delegates = {{"dg one", aib_simple(AIN_VOID), 0, {}}};
	aib_type int_t = aib_simple(AIN_INT);
	p.functions = {
		aib_null_function(),
		aib_make_function("main", aib_simple(AIN_VOID), 0,
			{aib_var("i", int_t), aib_var("i", int_t), aib_var("i", int_t), aib_var("a b", int_t),
			 aib_var(aib_cp932("変数"), int_t), aib_var("f", aib_simple(AIN_FLOAT))}),
		aib_make_function("dup", aib_simple(AIN_VOID), 0, {}),
		aib_make_function("dup", aib_simple(AIN_VOID), 0, {}),
		aib_make_function("my func", aib_simple(AIN_VOID), 0, {aib_var("v", int_t)}),
		aib_make_function("my struct@go", aib_simple(AIN_VOID), 0, {}),
		aib_make_function("outer", aib_simple(AIN_VOID), 0, {aib_var("o", int_t)}),
		aib_make_function("inner", aib_simple(AIN_VOID), 0, {aib_var("n", int_t)}),
	};
	p.main = 1;
	size_t dg_call = 0;
	aib_emit_function(p, 1, [&](aib_code &c) {
		for (int32_t v = 0; v < 5; v++)
			c.op(SH_LOCALREF, {v});
		c.op(SH_GLOBALREF, {0});
		c.op(SH_GLOBALREF, {1});
		c.op(CALLFUNC, {2});
		c.op(CALLFUNC, {3});
		c.op(CALLFUNC, {4});
		c.op(CALLHLL, {0, 0});
		c.op(CALLHLL, {0, 1});
		for (int32_t k = 1; k < 6; k++)
			c.op(S_PUSH, {k});
		c.op(MSG, {0});
		dg_call = c.op(DG_CALL, {0, 0});
		c.op(PUSHLOCALPAGE); c.op(PUSH, {3}); c.op(REF);
		c.op(PUSHLOCALPAGE); c.op(PUSH, {2}); c.op(PUSH, {5}); c.op(ASSIGN); c.op(POP);
		c.op(PUSHLOCALPAGE); c.op(PUSH, {5}); c.op(F_PUSH, {float_bits(0.25f)}); c.op(F_ASSIGN); c.op(POP);
		c.op(PUSHGLOBALPAGE); c.op(PUSH, {1}); c.op(PUSH, {-1}); c.op(ASSIGN); c.op(POP);
		c.op(PUSHLOCALPAGE); c.op(PUSH, {4}); c.op(REF); c.op(S_PUSH, {4}); c.op(S_ASSIGN); c.op(DELETE);
	});
	p.code.patch_arg(dg_call, 1, static_cast<int32_t>(p.code.size()));
	p.code.op(_EOF, {1});
	aib_emit_function(p, 5, [&](aib_code &c) {
		c.op(PUSHSTRUCTPAGE); c.op(PUSH, {1}); c.op(REF);
		c.op(PUSHSTRUCTPAGE); c.op(PUSH, {2}); c.op(F_PUSH, {float_bits(1.5f)}); c.op(F_ASSIGN); c.op(POP);
		c.op(PUSHSTRUCTPAGE); c.op(PUSH, {0}); c.op(DUP_U2); c.op(PUSH, {0}); c.op(REF); c.op(SWAP);
		c.op(PUSH, {3}); c.op(ADD); c.op(REF);
	});
	// "inner" is entered and left inside "outer", whose local is named after.
	aib_emit_function(p, 6, [&](aib_code &c) {
		c.op(SH_LOCALREF, {0});
		aib_emit_function(p, 7, [](aib_code &d) { d.op(SH_LOCALREF, {0}); });
		c.op(SH_LOCALREF, {0});
	});
	p.code.op(_EOF, {0});
	return aib_program_write(p).out;
}

// Version 12 code that the raw listing writes in a form the assembler
// reads back in raw mode: no library calls and no argument of 0x80000000
// or above; jumps, switches of both kinds, functions, locals, strings, a
// message, a structure, a delegate and a float.
std::vector<uint8_t> build_raw()
{
	aib_program p(12);
	aib_struct s;
	s.name = "S";
	s.members = {aib_var("m", aib_simple(AIN_INT))};
	p.structures = {s};
	p.globals = {aib_var("g", aib_simple(AIN_INT))};
	p.strings = {"", "one", "two"};
	p.messages = {"Hello."};
	p.delegates = {{"dg", aib_simple(AIN_VOID), 0, {}}};
	p.functions = {aib_null_function(),
		aib_make_function("main", aib_simple(AIN_VOID), 0,
			{aib_var("x", aib_simple(AIN_INT)), aib_var("s", aib_simple(AIN_STRING))}),
		aib_make_function("helper", aib_simple(AIN_INT), 1, {aib_var("n", aib_simple(AIN_INT))})};
	p.main = 1;
	size_t ifz = 0, jump = 0, dg = 0, c1 = 0, c2 = 0, dflt = 0, sc = 0, end = 0;
	aib_emit_function(p, 1, [&](aib_code &c) {
		c.op(SH_LOCALASSIGN, {0, 3});
		c.op(SH_LOCALREF, {0});
		c.op(SWITCH, {0});
		c1 = c.op(PUSH, {1});
		c2 = c.op(PUSH, {2});
		dflt = c.op(SH_LOCAL_S_REF, {1});
		c.op(STRSWITCH, {1});
		sc = c.op(S_PUSH, {1});
		c.op(S_POP);
		c.op(SH_LOCALREF, {0});
		ifz = c.op(IFZ, {0});
		c.op(MSG, {0});
		c.op(CALLFUNC, {2});
		c.op(SH_GLOBALREF, {0});
		c.op(SR_REF, {0});
		c.op(F_PUSH, {float_bits(2.0f)});
		dg = c.op(DG_CALL, {0, 0});
		jump = c.op(JUMP, {0});
		end = c.op(CALLSYS, {SYS_EXIT});
		c.op(RETURN);
	});
	aib_emit_function(p, 2, [](aib_code &c) {
		c.op(SH_LOCALREF, {0});
		c.op(RETURN);
	});
	p.code.op(_EOF, {0});
	auto a = [](size_t at) { return static_cast<int32_t>(at); };
	p.code.patch_arg(ifz, 0, a(end));
	p.code.patch_arg(jump, 0, a(c1));
	p.code.patch_arg(dg, 1, a(end));
	p.switches = {{AIN_SWITCH_INT, a(dflt), {{1, a(c1)}, {2, a(c2)}}}, {AIN_SWITCH_STRING, -1, {{2, a(sc)}}}};
	return aib_program_write(p).out;
}

const aib_fixture fixtures[] = {
	{"asm-names", "version 8 code naming shared, spaced and CP932 names, nested functions, struct macros", build_names},
	{"asm-raw", "version 12 code whose raw listing assembles: jumps, switches, every kind but library calls", build_raw},
};

[[noreturn]] void usage(const char *msg)
{
	if (msg)
		fprintf(stderr, "tessel-asmfixture: %s\n", msg);
	fprintf(stderr, "Usage: tessel-asmfixture NAME -o OUT\n       tessel-asmfixture --list\n");
	exit(2);
}

} // namespace

int main(int argc, char **argv)
{
	const char *name = nullptr, *out = nullptr;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "--list")) {
			for (const aib_fixture &f : fixtures)
				printf("%-12s %s\n", f.name, f.description);
			return 0;
		} else if (!strcmp(argv[i], "-o")) {
			if (++i >= argc)
				usage("-o needs a path");
			out = argv[i];
		} else if (!name) {
			name = argv[i];
		} else {
			usage("more than one fixture name");
		}
	}
	if (!name || !out)
		usage(nullptr);
	for (const aib_fixture &f : fixtures) {
		if (strcmp(f.name, name))
			continue;
		std::vector<uint8_t> plain = f.build();
		int version = plain[4] | plain[5] << 8;
		std::vector<uint8_t> bytes = aib_default_wrap(plain, version);
		FILE *fp = fopen(out, "wb");
		if (!fp || fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size() || fclose(fp) != 0) {
			fprintf(stderr, "tessel-asmfixture: cannot write %s\n", out);
			return 1;
		}
		return 0;
	}
	usage((std::string("unknown fixture ") + name).c_str());
}
