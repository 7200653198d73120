// The named AIN fixtures: one builder function per name, listed in `aib_fixtures`.
//
// To add a fixture (for example byte code for the disassembler): write a
// function returning the plain section stream, usually by filling an
// aib_program and calling aib_program_write, and add one row to the table
// `aib_fixtures` at the end of this file. tessel-ainfixture and the reader's
// tests pick it up from there (the tests open every fixture in the table).
#include "fixtures.h"

#include <cstring>
#include <string>

#include "tessel/ain.h"
#include "tessel/instructions.h"

namespace {

// Copies the IEEE 754 bit pattern, because F_PUSH arguments and the numeric field of an initial
// value are 32-bit integers. For example 1.5f becomes 0x3FC00000; a plain cast would give 1. Going
// through memcpy avoids the undefined behaviour of reading a float through an int pointer.
int32_t float_bits(float f)
{
	int32_t bits;
	memcpy(&bits, &f, 4);
	return bits;
}

// Takes the variable by value and hands back the changed copy, so that a call can sit directly
// inside a braced list of members, globals or locals.
aib_variable with_name2(aib_variable v, const std::string &name2)
{
	v.name2 = name2;
	return v;
}

// The group is an index into the program's global_groups, so with {"system", "game"} group 1 is
// "game". Order matters to the callers: code and initial values refer to a global by its position
// in p.globals, not by its name.
aib_variable global(const std::string &name, aib_type type, int32_t group)
{
	aib_variable g = aib_var(name, std::move(type));
	g.group_index = group;
	return g;
}

// CALLHLL takes a third argument from version 11.
void emit_callhll(aib_program &p, int32_t lib, int32_t fn)
{
	// This writes to p.code, while the function bodies that call it otherwise write through their
	// parameter c. Both have to be the same stream, or the call would land out of order within the
	// body.
	if (p.version >= 11)
		p.code.op(CALLHLL, {lib, fn, 0});
	else
		p.code.op(CALLHLL, {lib, fn});
}

// Appends without looking for an equal string, so a repeated text gets a second number. The
// returned number stays right only while the table is not reassigned or reordered, which is why
// callers fill p.strings first and add to it afterwards.
int32_t add_string(aib_program &p, const std::string &s)
{
	p.strings.push_back(s);
	return static_cast<int32_t>(p.strings.size() - 1);
}

// An enum's conversion function pushes an empty string, then the symbols.
std::string enum_function_name(int version, const std::string &name)
{
	// Version 13 gives "Color@String" and version 14 "Color::ToString". The fixtures that spell
	// such names out by hand have to agree with this rule for their version.
	return name + (version >= 14 ? "::ToString" : "@String");
}

// Writes the body of function n, which the callers have already placed in p.functions. The order
// of the symbols is the order of the pushes. With strings "", "Hello", "world", "none" and symbols
// RED, GREEN, BLUE, the symbols get numbers 4 to 6 and the body becomes S_PUSH 0, S_PUSH 4, S_PUSH
// 5, S_PUSH 6, RETURN.
void emit_enum_function(aib_program &p, int32_t n, const std::vector<std::string> &symbols)
{
	std::vector<int32_t> numbers;
	int32_t empty = -1;
	// Reuses the first empty string; the loop condition ends the search as soon as one is found.
	for (size_t i = 0; i < p.strings.size() && empty < 0; i++)
		if (p.strings[i].empty())
			empty = static_cast<int32_t>(i);
	if (empty < 0)
		empty = add_string(p, "");
	// Symbols are appended even when the table already holds the same text. An empty list adds
	// nothing, and the body is then just the push of the empty string and RETURN.
	for (const std::string &s : symbols)
		numbers.push_back(add_string(p, s));
	// The string numbers are settled before this point, so the body only has to write them out.
	aib_emit_function(p, n, [&](aib_code &c) {
		c.op(S_PUSH, {empty});
		for (int32_t k : numbers)
			c.op(S_PUSH, {k});
		c.op(RETURN);
	});
}

} // namespace

// Builds one and the same small program for each version, with parts added or left out according
// to v. The tables come first, since the code names strings, functions, libraries and switches by
// position. Functions 0 to 6 keep their numbers in every version; the lambda and the enum function
// are appended after them, so new functions should go at the end too.
aib_program aib_versioned_program(int v)
{
	aib_program p(v);
	// Key code and game version depend on v, so files of different versions carry different
	// numbers: version 8 gets 0x123C and 108.
	p.keycode = 0x1234 + v;
	p.game_version = 100 + v;
	p.msg1_uk = v >= 7 ? 7 : 0;

	// Structures: Point; from version 11 an interface it implements.
	aib_struct point;
	point.name = "Point";
	point.members = {aib_var("x", aib_simple(AIN_INT)), aib_var("y", aib_simple(AIN_INT)),
		aib_var("label", aib_simple(AIN_STRING))};
	// Only x gets a second name; the other members leave theirs unset, so both cases occur in one
	// structure.
	if (v >= 12)
		point.members[0].name2 = "px";
	p.structures.push_back(point);
	if (v >= 11) {
		aib_struct shape;
		shape.name = "IShape";
		// The interface is named by structure number: 1 is IShape, which the next line appends.
		// The change goes to p.structures[0] because point was already copied into the vector, and
		// altering the local variable would have no effect.
		p.structures[0].interfaces = {{1, 0}};
		p.structures.push_back(shape);
	}

	// Globals, with their initial values in GSET before version 12.
	p.globals = {
		global("g_count", aib_simple(AIN_INT), 0),
		global("g_title", aib_simple(AIN_STRING), 0),
		global("g_rate", aib_simple(AIN_FLOAT), 1),
		global("g_origin", aib_simple(AIN_STRUCT, 0), 1),
		global("g_table", v >= 11 ? aib_container(AIN_ARRAY, {aib_simple(AIN_INT)}) : aib_simple(AIN_ARRAY_INT, -1, 1), 0),
		global("g_flag", aib_simple(AIN_BOOL), 0),
	};
	// As with the members, just some of the globals get a second name.
	if (v >= 12) {
		p.globals[0].name2 = "count";
		p.globals[1].name2 = "title";
	}
	// Each entry starts with the number of its global, so 0, 1 and 2 are g_count, g_title and
	// g_rate, and reordering the globals means renumbering here. A string value uses the text
	// field; int and float share the numeric one, the float as its bits (1.5f is 0x3FC00000).
	p.initvals = {{0, AIN_INT, "", 5}, {1, AIN_STRING, "untitled", 0}, {2, AIN_FLOAT, "", float_bits(1.5f)}};

	// Strings and messages.
	p.strings = {""};
	// The table already holds the empty string as number 0, so these three become 1, 2 and 3. The
	// emitter bodies below use the variables instead of the literal numbers.
	int32_t s_hello = add_string(p, "Hello");
	int32_t s_world = add_string(p, "world");
	int32_t s_none = add_string(p, "none");
	p.messages = {"Good morning.", "The end."};
	p.filenames = {"main.jaf", "point.jaf"};
	p.global_groups = {"system", "game"};

	// Libraries: before version 14 their types are bare codes.
	aib_hll_function sqrt_fn{"Sqrt", aib_simple(AIN_FLOAT), -1, {{"x", aib_simple(AIN_FLOAT)}}};
	aib_hll_function max_fn{"Max", aib_simple(AIN_INT), -1, {{"a", aib_simple(AIN_INT)}, {"b", aib_simple(AIN_INT)}}};
	aib_hll_function len_fn{"Len", aib_simple(AIN_INT), -1, {{"s", aib_simple(AIN_STRING)}}};
	// Calls name a library and a function by position: main's call 0, 0 is Math and Sqrt.
	p.libraries = {{"Math", {sqrt_fn, max_fn}}, {"Str", {len_fn}}};
	// Sum takes a reference to an array of int and a structure by number. A bare type code has no
	// place for the element type or the structure number, so this function has to wait for version
	// 14.
	if (v >= 14) {
		p.libraries[1].functions.push_back({"Sum", aib_simple(AIN_INT), -1,
			{{"values", aib_container(AIN_REF_ARRAY, {aib_simple(AIN_INT)})}, {"p", aib_simple(AIN_STRUCT, 0)}}});
	}

	p.function_types = {{"callback", aib_simple(AIN_VOID), 1, {aib_var("x", aib_simple(AIN_INT))}}};
	// The number after the return type counts the arguments and matches the length of the list
	// that follows, here 2.
	p.delegates = {{"on_event", aib_simple(AIN_VOID), 2,
		{aib_var("id", aib_simple(AIN_INT)), aib_var("name", aib_simple(AIN_STRING))}}};
	if (v >= 12) {
		p.delegates[0].variables[0].name2 = "id";
	}

	// Functions. Locals carry initial values from version 8; a reference
	// to int takes a second, void slot.
	aib_variable r = aib_var("r", aib_simple(AIN_REF_INT));
	// The flag is set but no value goes with it. Together with the void slot after it, r takes
	// slots 3 and 4, which puts pt in slot 5.
	r.has_initval = 1;
	std::vector<aib_variable> main_vars = {
		aib_var_int("i", aib_simple(AIN_INT), 0),
		aib_var_string("s", "abc"),
		aib_var_float("f", 2.5f),
		r,
		aib_var("<void>", aib_simple(AIN_VOID)),
		aib_var("pt", aib_simple(AIN_STRUCT, 0)),
	};
	if (v >= 12)
		main_vars[0].name2 = "index";
	// Positions here are the function numbers used further down: 1 main, 2 helper, 3 the
	// constructor Point@0, 4 Point@length, 5 the function named "0", 6 scene_start. The third
	// argument of aib_make_function counts the arguments, which come first in the variable list;
	// helper has 2, so a and b are arguments and tmp is a local.
	p.functions = {
		aib_null_function(),
		aib_make_function("main", aib_simple(AIN_INT), 0, main_vars),
		aib_make_function("helper", aib_simple(AIN_STRING), 2,
			{aib_var("a", aib_simple(AIN_INT)), aib_var("b", aib_simple(AIN_STRING)),
			 aib_var("tmp", aib_simple(AIN_ARRAY_INT, -1, 2))}),
		aib_make_function("Point@0", aib_simple(AIN_VOID), 0, {}),
		aib_make_function("Point@length", aib_simple(AIN_FLOAT), 0, {}),
		aib_make_function("0", aib_simple(AIN_VOID), 0, {}),
		aib_make_function("scene_start", aib_simple(AIN_VOID), 0, {}),
	};
	// Gives functions 0 to 6 the distinct values 0x1000 to 0x1006. It runs before the lambda and
	// the enum function are appended, so neither of them gets a value from this loop.
	for (size_t i = 0; i < p.functions.size(); i++)
		p.functions[i].crc = static_cast<int32_t>(0x1000 + i);
	// Function 6 is scene_start, the only one marked as a label.
	if (v <= 6)
		p.functions[6].is_label = 1;
	p.structures[0].constructor = 3;
	p.main = 1;
	p.msgf = -1;
	// A value of -1 means that this version has no such function; the emitting code at the end
	// tests for it before writing a body.
	int32_t lambda = -1, to_string = -1;
	if (v >= 11) {
		// A return type of its own rank and nested type.
		aib_function l = aib_make_function("main<lambda : 1>",
			aib_container(AIN_ARRAY, {aib_simple(AIN_INT)}), 1, {aib_var("x", aib_simple(AIN_INT))});
		l.is_lambda = 1;
		l.crc = 0x2000;
		// The number is the size of the table before the push, so it has to be read first: the
		// lambda becomes 7, and the enum function below becomes 8.
		lambda = static_cast<int32_t>(p.functions.size());
		p.functions.push_back(l);
	}
	if (v >= 12) {
		p.enums = {"Color"};
		to_string = static_cast<int32_t>(p.functions.size());
		p.functions.push_back(aib_make_function(enum_function_name(v, "Color"), aib_simple(AIN_STRING), 1,
			{aib_var("value", aib_simple(AIN_INT))}));
	}

	// main: a branch, a message, a call, a switch, a library call.
	size_t ifz = 0, sw_case1 = 0, sw_case2 = 0, sw_default = 0, jump1 = 0, jump2 = 0;
	// Jump targets lie ahead and are not known when the jump is written, so each jump is emitted
	// with 0 and patched later. op returns the address of the instruction it wrote, and size is
	// the address the next one will get. The four switch addresses are kept outside the body
	// because the switch table needs them afterwards.
	aib_emit_function(p, 1, [&](aib_code &c) {
		c.op(SH_LOCALASSIGN, {0, 5});
		c.op(SH_LOCALREF, {0});
		c.op(PUSH, {3});
		c.op(LT);
		// Skips the output of "Hello" when the comparison gives 0. Here i was just set to 5, and 5
		// < 3 does not hold, so the branch is taken.
		ifz = c.op(IFZ, {0});
		c.op(S_PUSH, {s_hello});
		c.op(CALLSYS, {SYS_OUTPUT});
		c.op(S_POP);
		// The next instruction is the MSG, so this is where the skipped part ends.
		c.patch_arg(ifz, 0, static_cast<int32_t>(c.size()));
		c.op(MSG, {0});
		// helper takes an int and a string, so 7 and "world" are pushed in that order. The S_POP
		// after the call drops its string result.
		c.op(PUSH, {7});
		c.op(S_PUSH, {s_world});
		c.op(CALLFUNC, {2});
		c.op(S_POP);
		c.op(SH_LOCALREF, {0});
		c.op(SWITCH, {0});
		// Each case body is a push and a pop, followed by a jump to the common end. The default
		// body comes last and simply runs on into it, so it needs no jump.
		sw_case1 = c.op(PUSH, {1});
		c.op(POP);
		jump1 = c.op(JUMP, {0});
		sw_case2 = c.op(PUSH, {2});
		c.op(POP);
		jump2 = c.op(JUMP, {0});
		sw_default = c.op(PUSH, {3});
		c.op(POP);
		// Both case jumps go to the F_PUSH that follows, the first instruction after the switch.
		c.patch_arg(jump1, 0, static_cast<int32_t>(c.size()));
		c.patch_arg(jump2, 0, static_cast<int32_t>(c.size()));
		c.op(F_PUSH, {float_bits(4.0f)});
		emit_callhll(p, 0, 0);
		c.op(POP);
		if (v >= 11) {
			// Version 11 and later give NEW a structure and a second value.
			c.op(NEW, {0, -1});
			c.op(POP);
		}
		c.op(SH_LOCALREF, {0});
		c.op(RETURN);
	});
	// This table can only be filled once main has been emitted, because it holds the addresses of
	// the case bodies. Its position 0 is the argument of the SWITCH instruction in main.
	p.switches = {{AIN_SWITCH_INT, static_cast<int32_t>(sw_default),
		{{1, static_cast<int32_t>(sw_case1)}, {2, static_cast<int32_t>(sw_case2)}}}};
	aib_emit_function(p, 2, [&](aib_code &c) {
		c.op(SH_LOCALREF, {0});
		c.op(PUSH, {0});
		c.op(GT);
		// helper returns b when a is greater than 0 and "none" otherwise. The call from main
		// passes 7 and so gets "world" back.
		size_t at = c.op(IFZ, {0});
		c.op(SH_LOCAL_S_REF, {1});
		c.op(RETURN);
		c.patch_arg(at, 0, static_cast<int32_t>(c.size()));
		c.op(S_PUSH, {s_none});
		c.op(RETURN);
	});
	aib_emit_function(p, 3, [](aib_code &c) { c.op(RETURN); });
	aib_emit_function(p, 4, [&](aib_code &c) {
		c.op(F_PUSH, {float_bits(0.0f)});
		c.op(RETURN);
	});
	aib_emit_function(p, 5, [](aib_code &c) { c.op(RETURN); });
	aib_emit_function(p, 6, [](aib_code &c) {
		c.op(MSG, {1});
		c.op(RETURN);
	});
	// Bodies are emitted in the order of their function numbers; 7 and 8 follow here when the
	// version has them.
	if (lambda >= 0) {
		aib_emit_function(p, lambda, [](aib_code &c) {
			c.op(SH_LOCALREF, {0});
			c.op(RETURN);
		});
	}
	// Appends three strings to the table, after "none", so numbers 0 to 3 stay as they were.
	if (to_string >= 0)
		emit_enum_function(p, to_string, {"RED", "GREEN", "BLUE"});
	// The argument is a file number, here 0. One mark at the end puts all functions into that
	// file.
	p.code.op(_EOF, {0});
	return p;
}

// Text outside ASCII goes through aib_cp932 before it is stored, and ASCII parts such as "@0" are
// appended as they are. In this encoding a character can take two bytes, and the second may have
// the value of an ASCII character.
aib_program aib_cp932_program()
{
	const int v = 12;
	aib_program p(v);
	// Used for the structure and as the prefix of its methods' names, so the two stay equal byte
	// for byte.
	std::string hero = aib_cp932("主人公");
	aib_struct s;
	s.name = hero;
	s.members = {with_name2(aib_var(aib_cp932("名前"), aib_simple(AIN_STRING)), aib_cp932("なまえ")),
		aib_var(aib_cp932("体力"), aib_simple(AIN_INT))};
	// Function 2 in the list below, the one named after the structure with "@0".
	s.constructor = 2;
	p.structures = {s};
	p.globals = {global(aib_cp932("所持金"), aib_simple(AIN_INT), 0),
		with_name2(global(aib_cp932("表示名"), aib_simple(AIN_STRING), 1), aib_cp932("ソフト"))};
	p.global_groups = {aib_cp932("システム"), aib_cp932("ゲーム")};
	// Several of these characters have 0x5C, the backslash, as their second byte: ソ is 83 5C, 表 is
	// 95 5C and 能 is 94 5C. Code that escapes or splits text byte by byte would cut them in half,
	// so replacing them with other characters loses that case.
	p.strings = {"", aib_cp932("こんにちは"), aib_cp932("ソフト表示"), aib_cp932("能力値：１００")};
	// 予 (97 5C) and 表 bring the backslash byte into messages too, and the first message also holds
	// a real newline.
	p.messages = {aib_cp932("「おはよう」\n"), aib_cp932("予定表を見る"), aib_cp932("ゲーム終了")};
	p.libraries = {{aib_cp932("画面"), {{aib_cp932("表示"), aib_simple(AIN_VOID), -1,
		{{aib_cp932("文字"), aib_simple(AIN_STRING)}}}}}};
	p.delegates = {{aib_cp932("通知"), aib_simple(AIN_VOID), 1, {aib_var(aib_cp932("値"), aib_simple(AIN_INT))}}};
	p.functions = {
		aib_null_function(),
		aib_make_function("main", aib_simple(AIN_INT), 0,
			{aib_var_string(aib_cp932("挨拶"), aib_cp932("ようこそ")), aib_var_int(aib_cp932("回数"), aib_simple(AIN_INT), 3)}),
		aib_make_function(hero + "@0", aib_simple(AIN_VOID), 0, {}),
		aib_make_function(hero + aib_cp932("@表示"), aib_simple(AIN_VOID), 1,
			{aib_var(aib_cp932("文"), aib_simple(AIN_STRING))}),
		aib_make_function(aib_cp932("色") + "@String", aib_simple(AIN_STRING), 1, {aib_var("v", aib_simple(AIN_INT))}),
	};
	p.main = 1;
	// The name before "@String" in function 4 has to equal this entry, as enum_function_name would
	// form it for version 12.
	p.enums = {aib_cp932("色")};
	aib_emit_function(p, 1, [&](aib_code &c) {
		c.op(S_PUSH, {1});
		c.op(CALLSYS, {SYS_OUTPUT});
		c.op(S_POP);
		c.op(MSG, {0});
		c.op(MSG, {1});
		c.op(S_PUSH, {2});
		emit_callhll(p, 0, 0);
		c.op(CALLFUNC, {3});
		c.op(MSG, {2});
		c.op(PUSH, {0});
		c.op(RETURN);
	});
	aib_emit_function(p, 2, [](aib_code &c) { c.op(RETURN); });
	aib_emit_function(p, 3, [](aib_code &c) {
		c.op(SH_LOCAL_S_REF, {0});
		c.op(CALLSYS, {SYS_OUTPUT});
		c.op(S_POP);
		c.op(RETURN);
	});
	// The table holds four strings by now, so the three symbols become numbers 4, 5 and 6.
	emit_enum_function(p, 4, {aib_cp932("赤"), aib_cp932("緑"), aib_cp932("青")});
	p.code.op(_EOF, {0});
	return p;
}

// Repeats a name in nearly every table, so that only the position tells two entries apart. Some
// pairs are identical throughout, others differ in type or arguments: the three functions called
// update are numbers 2, 3 and 4, and only number 3 takes an argument and returns an int.
aib_program aib_dupnames_program()
{
	const int v = 8;
	aib_program p(v);
	aib_struct point;
	point.name = "Point";
	point.members = {aib_var("x", aib_simple(AIN_INT)), aib_var("x", aib_simple(AIN_INT))};
	p.structures = {point};
	p.globals = {global("flag", aib_simple(AIN_INT), 0), global("flag", aib_simple(AIN_INT), 0),
		global("name", aib_simple(AIN_STRING), 1)};
	// The value 9 belongs to global 1, the second "flag"; the first one has none. A lookup by name
	// would attach it to the wrong global.
	p.initvals = {{1, AIN_INT, "", 9}};
	p.global_groups = {"group", "group"};
	// Numbers 1 and 2 hold the same text, but the code pushes only number 1.
	p.strings = {"", "dup", "dup", "other"};
	p.messages = {"same", "same"};
	p.filenames = {"a.jaf", "a.jaf"};
	// Two kinds of repetition: the library name occurs twice, and the first library has two
	// functions called Print, which differ in their argument type.
	p.libraries = {{"Sys", {{"Print", aib_simple(AIN_VOID), -1, {{"s", aib_simple(AIN_STRING)}}},
		{"Print", aib_simple(AIN_VOID), -1, {{"n", aib_simple(AIN_INT)}}}}},
		{"Sys", {{"Wait", aib_simple(AIN_VOID), -1, {}}}}};
	p.delegates = {{"handler", aib_simple(AIN_VOID), 0, {}}, {"handler", aib_simple(AIN_INT), 0, {}}};
	p.functions = {
		aib_null_function(),
		aib_make_function("main", aib_simple(AIN_VOID), 0,
			{aib_var_int("i", aib_simple(AIN_INT), 1), aib_var_int("i", aib_simple(AIN_INT), 2),
			 aib_var("tmp", aib_simple(AIN_INT)), aib_var_int("i", aib_simple(AIN_INT), 3)}),
		aib_make_function("update", aib_simple(AIN_VOID), 0, {}),
		aib_make_function("update", aib_simple(AIN_INT), 1, {aib_var("n", aib_simple(AIN_INT))}),
		aib_make_function("update", aib_simple(AIN_VOID), 0, {}),
		aib_make_function("Point@draw", aib_simple(AIN_VOID), 0, {}),
		aib_make_function("Point@draw", aib_simple(AIN_VOID), 1, {aib_var("scale", aib_simple(AIN_FLOAT))}),
		aib_make_function("0", aib_simple(AIN_VOID), 0, {}),
		aib_make_function("0", aib_simple(AIN_VOID), 0, {}),
	};
	p.main = 1;
	// Refers to the repeated names by number. The locals called i are slots 0, 1 and 3 with
	// initial values 1, 2 and 3, while slot 2 is tmp, so the sum that is dropped comes to 6.
	aib_emit_function(p, 1, [&](aib_code &c) {
		c.op(SH_LOCALREF, {0});
		c.op(SH_LOCALREF, {1});
		c.op(SH_LOCALREF, {3});
		c.op(ADD);
		c.op(ADD);
		c.op(POP);
		c.op(CALLFUNC, {2});
		// Only this update takes an argument and leaves a result, hence the push before the call
		// and the POP after it. The calls of functions 2 and 4 have neither.
		c.op(PUSH, {1});
		c.op(CALLFUNC, {3});
		c.op(POP);
		c.op(CALLFUNC, {4});
		c.op(S_PUSH, {1});
		emit_callhll(p, 0, 0);
		c.op(PUSH, {2});
		// Function 1 of library 0 is the Print that takes an int; the call before it, with
		// function 0, passes a string. The next call goes to Wait in the second library called
		// Sys.
		emit_callhll(p, 0, 1);
		emit_callhll(p, 1, 0);
		c.op(SH_GLOBALREF, {0});
		c.op(SH_GLOBALREF, {1});
		c.op(POP);
		c.op(POP);
		c.op(RETURN);
	});
	// The table ends at number 8, so this gives every function after main an empty body. The bound
	// has to grow with the table.
	for (int32_t n = 2; n <= 8; n++)
		aib_emit_function(p, n, [](aib_code &c) { c.op(RETURN); });
	// File 1 is the second of the two entries called "a.jaf".
	p.code.op(_EOF, {1});
	return p;
}

aib_program aib_containers_program()
{
	const int v = 12;
	aib_program p(v);
	aib_type int_t = aib_simple(AIN_INT);
	// An array of arrays of int. Each level is a type of its own with the element type nested in
	// it, unlike the older array codes, which give the element in the code and the depth as a
	// rank.
	aib_type grid = aib_container(AIN_ARRAY, {aib_container(AIN_ARRAY, {int_t})});
	// Structure 0 has to be Item, so the order in which p.structures is filled below matters.
	aib_type items = aib_container(AIN_ARRAY, {aib_simple(AIN_STRUCT, 0)});
	aib_type item_grid = aib_container(AIN_ARRAY, {items});
	aib_type ref_strings = aib_container(AIN_REF_ARRAY, {aib_simple(AIN_STRING)});
	aib_type iter = aib_container(AIN_ITERATOR, {int_t});

	aib_struct item;
	item.name = "Item";
	item.members = {aib_var("name", aib_simple(AIN_STRING)), aib_var("count", int_t)};
	aib_struct bag;
	bag.name = "Bag";
	// The last member uses the older form with rank 2, next to nested containers, so both ways of
	// writing an array occur in one structure.
	bag.members = {aib_var("slots", item_grid), aib_var("sizes", grid),
		aib_var("old_style", aib_simple(AIN_ARRAY_INT, -1, 2))};
	p.structures = {item, bag};
	p.globals = {global("g_grid", grid, 0), global("g_items", items, 0), global("g_refs", ref_strings, 0),
		global("g_iter", iter, 0), global("g_matrix", aib_simple(AIN_ARRAY_FLOAT, -1, 3), 0)};
	p.global_groups = {"data"};
	p.strings = {""};
	p.messages = {""};
	// The argument wraps grid in one more container, a reference to an array of grids, and is the
	// deepest type in this program.
	p.delegates = {{"visit", aib_simple(AIN_VOID), 1, {aib_var("cells", aib_container(AIN_REF_ARRAY, {grid}))}}};
	aib_variable ref_grid = aib_var("out", aib_container(AIN_REF_ARRAY, {aib_container(AIN_ARRAY, {int_t})}));
	ref_grid.has_initval = 1; // a reference: no value follows
	// make_grid returns a container and has two arguments, w and the reference out; row is a
	// local.
	p.functions = {
		aib_null_function(),
		aib_make_function("main", aib_simple(AIN_VOID), 0, {aib_var("local_grid", grid), aib_var("it", iter)}),
		aib_make_function("make_grid", grid, 2, {aib_var("w", int_t), ref_grid, aib_var("row", aib_container(AIN_ARRAY, {int_t}))}),
	};
	p.main = 1;
	aib_emit_function(p, 1, [](aib_code &c) {
		c.op(SH_LOCALREF, {0});
		c.op(POP);
		c.op(RETURN);
	});
	aib_emit_function(p, 2, [](aib_code &c) {
		c.op(SH_LOCALREF, {0});
		c.op(RETURN);
	});
	p.code.op(_EOF, {0});
	return p;
}

// Covers the enum types in members, globals, locals, arguments and return values. The second
// argument of aib_simple is the enum's number, so 0 is Color and 1 is Size. Functions 2, 4 and 5
// are the conversion functions; Color@Parse shares the prefix but is not one.
aib_program aib_enums_program()
{
	const int v = 12;
	aib_program p(v);
	p.strings = {""};
	p.messages = {""};
	p.enums = {"Color", "Size", "Empty"};
	aib_struct s;
	s.name = "Paint";
	aib_type enum86;
	enum86.data = AIN_ENUM1;
	enum86.rank = 1;
	// The enum is not named by a number in the outer type; it carries a single nested type, which
	// goes with the rank of 1.
	enum86.nested = {aib_simple(AIN_INT, 0)};
	s.members = {aib_var("color", aib_simple(AIN_ENUM2, 0)), aib_var("size", aib_simple(AIN_ENUM3, 1)),
		aib_var("ref_color", aib_simple(AIN_REF_ENUM, 0)), aib_var("boxed", enum86)};
	p.structures = {s};
	p.globals = {global("g_color", aib_simple(AIN_ENUM2, 0), 0)};
	p.global_groups = {"enums"};
	p.functions = {
		aib_null_function(),
		aib_make_function("main", aib_simple(AIN_VOID), 0, {aib_var("c", aib_simple(AIN_ENUM2, 0))}),
		aib_make_function("Color@String", aib_simple(AIN_STRING), 1, {aib_var("value", aib_simple(AIN_ENUM2, 0))}),
		aib_make_function("Color@Parse", aib_simple(AIN_ENUM2, 0), 1, {aib_var("text", aib_simple(AIN_STRING))}),
		aib_make_function("Size@String", aib_simple(AIN_STRING), 1, {aib_var("value", aib_simple(AIN_ENUM3, 1))}),
		aib_make_function("Empty@String", aib_simple(AIN_STRING), 1, {aib_var("value", aib_simple(AIN_INT))}),
	};
	p.main = 1;
	aib_emit_function(p, 1, [](aib_code &c) {
		c.op(PUSH, {1});
		c.op(CALLFUNC, {2});
		c.op(S_POP);
		c.op(RETURN);
	});
	// With only the empty string in the table so far, RED, GREEN and BLUE become 1 to 3, and the
	// next call gives SMALL and LARGE 4 and 5.
	emit_enum_function(p, 2, {"RED", "GREEN", "BLUE"});
	aib_emit_function(p, 3, [](aib_code &c) {
		c.op(PUSH, {0});
		c.op(RETURN);
	});
	emit_enum_function(p, 4, {"SMALL", "LARGE"});
	// Only the empty string: an enum with no symbols.
	emit_enum_function(p, 5, {});
	p.code.op(_EOF, {0});
	return p;
}

// The fixture builders return the plain section stream, and this adds the outer layer that fits
// the version. The limit lies between 5 and 6: version 5 is encrypted, version 6 compressed.
std::vector<uint8_t> aib_default_wrap(const std::vector<uint8_t> &plain, int version)
{
	return version <= 5 ? aib_encrypt(plain) : aib_compress(plain);
}

namespace {

// The version is a template argument because the table stores pointers to functions without
// parameters. Each build_versioned<V> is a separate function that fits there.
template <int V> std::vector<uint8_t> build_versioned()
{
	return aib_program_write(aib_versioned_program(V)).out;
}

// This and the next three turn a program into bytes for the table. The program functions
// themselves lie outside the unnamed namespace, so other files can also get the aib_program before
// it is written.
std::vector<uint8_t> build_cp932()
{
	return aib_program_write(aib_cp932_program()).out;
}

std::vector<uint8_t> build_dupnames()
{
	return aib_program_write(aib_dupnames_program()).out;
}

std::vector<uint8_t> build_containers()
{
	return aib_program_write(aib_containers_program()).out;
}

std::vector<uint8_t> build_enums()
{
	return aib_program_write(aib_enums_program()).out;
}

// Enums whose symbols cannot be derived: a conversion function missing,
// one defined twice, and one pushing a string number past the table.
std::vector<uint8_t> build_enums_bad()
{
	// Built by hand, since emit_enum_function only produces well-formed bodies. Missing appears in
	// no function name, Twice belongs to functions 1 and 2, and BadString to function 3.
	aib_program p(12);
	p.strings = {"", "ONE"};
	p.messages = {""};
	p.enums = {"Missing", "Twice", "BadString"};
	p.functions = {
		aib_null_function(),
		aib_make_function("Twice@String", aib_simple(AIN_STRING), 0, {}),
		aib_make_function("Twice@String", aib_simple(AIN_STRING), 0, {}),
		aib_make_function("BadString@String", aib_simple(AIN_STRING), 0, {}),
	};
	aib_emit_function(p, 1, [](aib_code &c) { c.op(RETURN); });
	aib_emit_function(p, 2, [](aib_code &c) { c.op(RETURN); });
	// The table holds strings 0 and 1, so 99 is past its end. The push before it is valid, which
	// means the bad number turns up only after a first symbol has been seen, and the empty string
	// comes last instead of first.
	aib_emit_function(p, 3, [](aib_code &c) {
		c.op(S_PUSH, {1});
		c.op(S_PUSH, {99});
		c.op(S_PUSH, {0});
		c.op(RETURN);
	});
	return aib_program_write(p).out;
}

// What a new version 12 file holds: the "NULL" function, one empty message
// and one empty string, no code.
std::vector<uint8_t> build_empty()
{
	// Not even an _EOF mark is written, so the code stays empty.
	aib_program p(12);
	p.functions = {aib_null_function()};
	p.strings = {""};
	p.messages = {""};
	return aib_program_write(p).out;
}

// Four bytes that are no known tag after the last section.
std::vector<uint8_t> build_unknown_tag()
{
	std::vector<uint8_t> out = aib_program_write(aib_versioned_program(8)).out;
	const char junk[] = "JUNK\x01\x02\x03\x04";
	// Eight bytes are added: the tag and four more after it. The array itself has nine, as the
	// literal ends in a zero byte, so using its size here would add one too many.
	out.insert(out.end(), junk, junk + 8);
	return out;
}


// ---- Byte code for the disassembler's cases ----

// Jumps: two to one address, one into the middle of an instruction, one to
// a FUNC, one past the code; every argument kind the listing names, and
// the raw listing's plain numbers (PUSH -1).
std::vector<uint8_t> build_dasm_basic()
{
	aib_program p(8);
	// The second string holds quotes, a backslash and a newline, each of which a quoted listing
	// has to escape.
	p.strings = {"", "say \"hi\"\\\nbye"};
	p.messages = {"Hello.\n"};
	p.filenames = {"main.jaf"};
	p.globals = {global("g", aib_simple(AIN_INT), 0)};
	p.libraries = {{"Lib", {{"Print", aib_simple(AIN_VOID), -1, {{"s", aib_simple(AIN_STRING)}}},
		{"Print", aib_simple(AIN_VOID), -1, {{"n", aib_simple(AIN_INT)}}}}}};
	p.functions = {
		aib_null_function(),
		aib_make_function("main", aib_simple(AIN_VOID), 0, {aib_var("i", aib_simple(AIN_INT))}),
		aib_make_function("helper", aib_simple(AIN_INT), 1, {aib_var("n", aib_simple(AIN_INT))}),
	};
	p.main = 1;
	// The addresses live outside the bodies because the jumps are patched only after function 2
	// has been written.
	size_t ifz = 0, jump_a = 0, jump_mid = 0, jump_func = 0, push_b = 0, label_a = 0;
	aib_emit_function(p, 1, [&](aib_code &c) {
		c.op(PUSH, {-1});
		ifz = c.op(IFZ, {0});
		jump_a = c.op(JUMP, {0});
		jump_mid = c.op(JUMP, {0});
		label_a = c.op(PUSH, {7});
		push_b = c.op(PUSH, {8});
		c.op(SH_LOCALREF, {0});
		c.op(SH_GLOBALREF, {0});
		c.op(S_PUSH, {1});
		c.op(F_PUSH, {float_bits(1.5f)});
		c.op(MSG, {0});
		emit_callhll(p, 0, 1);
		c.op(CALLSYS, {SYS_EXIT});
		c.op(CALLFUNC, {2});
		jump_func = c.op(JUMP, {0});
		// The largest 32-bit signed value, far past the end of this code, so this jump needs no
		// patching.
		c.op(JUMP, {0x7fffffff});
	});
	// Has to be read between the two bodies: at this moment the size of the code is the address
	// where function 2 will begin, and so the target of jump_func.
	int32_t func2 = static_cast<int32_t>(p.code.size());
	aib_emit_function(p, 2, [](aib_code &c) {
		c.op(SH_LOCALREF, {0});
		c.op(RETURN);
	});
	p.code.op(_EOF, {0});
	// The IFZ and the first JUMP share the address of PUSH 7, so one label has two sources.
	p.code.patch_arg(ifz, 0, static_cast<int32_t>(label_a));
	p.code.patch_arg(jump_a, 0, static_cast<int32_t>(label_a));
	// Two bytes into PUSH 8, where no instruction starts, so a label cannot be put in front of an
	// instruction there.
	p.code.patch_arg(jump_mid, 0, static_cast<int32_t>(push_b + 2));
	p.code.patch_arg(jump_func, 0, func2);
	return aib_program_write(p).out;
}

// Switch targets: a case at a labelled address, two switches sharing
// addresses (switch order, default before cases), a switch without
// default, a string switch, a case inside an instruction and a case type
// that is neither integer nor string.
std::vector<uint8_t> build_dasm_switch()
{
	// Four switches go into the table but the code uses only the first two, through SWITCH 0 and
	// STRSWITCH 1. The other two are reachable through the table alone.
	aib_program p(8);
	p.strings = {"", "abc"};
	p.messages = {""};
	p.functions = {aib_null_function(),
		aib_make_function("main", aib_simple(AIN_VOID), 0, {aib_var("x", aib_simple(AIN_INT))})};
	p.main = 1;
	size_t jump = 0, at_p = 0, at_d = 0, at_default = 0, at_inside = 0, at_return = 0;
	aib_emit_function(p, 1, [&](aib_code &c) {
		c.op(SH_LOCALREF, {0});
		c.op(SWITCH, {0});
		c.op(SH_LOCALREF, {0});
		c.op(STRSWITCH, {1});
		jump = c.op(JUMP, {0});
		at_p = c.op(PUSH, {1});
		at_d = c.op(PUSH, {2});
		at_default = c.op(PUSH, {3});
		at_inside = c.op(PUSH, {4});
		at_return = c.op(RETURN);
	});
	p.code.op(_EOF, {0});
	// PUSH 2 is then the target of this jump, of case -5 in the first switch and of the case in
	// the string switch.
	p.code.patch_arg(jump, 0, static_cast<int32_t>(at_d));
	auto a = [](size_t at) { return static_cast<int32_t>(at); };
	// Filled after the code, as the targets are addresses. PUSH 1 serves as case 10 of switch 0
	// and as both default and case 99 of switch 2. A default of -1 means that there is none, and
	// the string switch names its case value by string number, so 1 is "abc".
	p.switches = {
		{AIN_SWITCH_INT, a(at_default), {{10, a(at_p)}, {-5, a(at_d)}, {7, a(at_inside + 2)}}},
		{AIN_SWITCH_STRING, -1, {{1, a(at_d)}}},
		{AIN_SWITCH_INT, a(at_p), {{99, a(at_p)}}},
		{3, -1, {{5, a(at_return)}}},
	};
	return aib_program_write(p).out;
}

// Every instruction macro, and the sequences that must not become one: a
// jump target inside, a failed check, a shorter macro reached by
// rewinding, structure macros outside a method, a sequence cut by the end
// of the code. NEW takes its two arguments only from version 11, and
// CALLMETHOD names a function only before it.
aib_program dasm_macros_program(int v)
{
	// The order of the members, locals and globals is fixed by the code below, which uses their
	// numbers: member 0 is "<vtable>", 1 is m and 2 is x; locals 0 to 4 are a, b, c, obj and s.
	// NEW names structure 1, which is T.
	aib_program p(v);
	aib_struct s;
	s.name = "S";
	s.members = {aib_var("<vtable>", aib_simple(AIN_ARRAY_INT, -1, 1)), aib_var("m", aib_simple(AIN_INT)),
		aib_var("x", aib_simple(AIN_FLOAT))};
	aib_struct t;
	t.name = "T";
	p.structures = {s, t};
	p.globals = {global("g", aib_simple(AIN_INT), 0), global("gf", aib_simple(AIN_FLOAT), 0)};
	p.strings = {"", "hello"};
	p.messages = {""};
	p.libraries = {{"Lib", {{"Fn", aib_simple(AIN_VOID), -1, {}}}}};
	p.functions = {
		aib_null_function(),
		aib_make_function("main", aib_simple(AIN_VOID), 0,
			{aib_var("a", aib_simple(AIN_INT)), aib_var("b", aib_simple(AIN_INT)), aib_var("c", aib_simple(AIN_INT)),
			 aib_var("obj", aib_simple(AIN_STRUCT, 1)), aib_var("s", aib_simple(AIN_STRING))}),
		aib_make_function("S@method", aib_simple(AIN_VOID), 0, {aib_var("t", aib_simple(AIN_INT))}),
		aib_make_function("plain", aib_simple(AIN_VOID), 0, {aib_var("a", aib_simple(AIN_INT))}),
	};
	p.main = 1;
	// Writes the two instructions that open a sequence on a local variable. What follows decides
	// the macro: REF reads the slot, INC raises it, and a push with ASSIGN stores into it. The
	// next two lambdas do the same for globals and for structure members.
	auto local = [](aib_code &c, int32_t n) {
		c.op(PUSHLOCALPAGE);
		c.op(PUSH, {n});
	};
	auto global_page = [](aib_code &c, int32_t n) {
		c.op(PUSHGLOBALPAGE);
		c.op(PUSH, {n});
	};
	auto struct_page = [](aib_code &c, int32_t n) {
		c.op(PUSHSTRUCTPAGE);
		c.op(PUSH, {n});
	};
	size_t jump_inside = 0, jump_before = 0;
	aib_emit_function(p, 1, [&](aib_code &c) {
		local(c, 0); c.op(REF);
		local(c, 0); c.op(REFREF);
		local(c, 1); c.op(INC);
		// The longer form of the increment above: it keeps a copy of the old value under the page
		// and slot, and the last POP drops that copy.
		local(c, 1); c.op(DUP2); c.op(REF); c.op(DUP_X2); c.op(POP); c.op(INC); c.op(POP);
		local(c, 2); c.op(DEC);
		local(c, 2); c.op(DUP2); c.op(REF); c.op(DUP_X2); c.op(POP); c.op(DEC); c.op(POP);
		local(c, 0); c.op(PUSH, {5}); c.op(PLUSA); c.op(POP);
		local(c, 0); c.op(PUSH, {-3}); c.op(MINUSA); c.op(POP);
		local(c, 1); c.op(PUSH, {42}); c.op(ASSIGN); c.op(POP);
		// Stores a value that is already on the stack. From v the stack goes to v, page; then
		// page, v; then page, v, 2; and with the second SWAP page, 2, v, the order that ASSIGN
		// takes.
		c.op(PUSHLOCALPAGE); c.op(SWAP); c.op(PUSH, {2}); c.op(SWAP); c.op(ASSIGN);
		// The stack store again, but with the old content of the same slot read and deleted first.
		// Both slot numbers have to be 3 for the pieces to belong together.
		local(c, 3); c.op(REF); c.op(DELETE); c.op(PUSHLOCALPAGE); c.op(SWAP); c.op(PUSH, {3}); c.op(SWAP); c.op(ASSIGN);
		local(c, 0); c.op(F_PUSH, {float_bits(2.5f)}); c.op(F_ASSIGN); c.op(POP);
		local(c, 4); c.op(REF); c.op(S_PUSH, {1}); c.op(S_ASSIGN); c.op(DELETE);
		// Deletes the old object in slot 3 and stores a new one. The second DUP2 leaves an extra
		// page and slot on the stack, which is why three POPs follow the assignment instead of
		// one.
		local(c, 3); c.op(DUP2); c.op(REF); c.op(DELETE); c.op(DUP2);
		if (v >= 11)
			c.op(NEW, {1, -1});
		else
			c.op(NEW);
		c.op(ASSIGN); c.op(POP); c.op(POP); c.op(POP);
		// Deletes the object and marks the slot as empty with -1; the same sequence with 0 appears
		// further down among the failing checks.
		local(c, 3); c.op(DUP2); c.op(REF); c.op(DELETE); c.op(PUSH, {-1}); c.op(ASSIGN); c.op(POP);
		global_page(c, 0); c.op(REF);
		global_page(c, 0); c.op(REFREF);
		global_page(c, 0); c.op(INC);
		global_page(c, 0); c.op(DEC);
		global_page(c, 0); c.op(PUSH, {9}); c.op(ASSIGN); c.op(POP);
		global_page(c, 1); c.op(F_PUSH, {float_bits(0.5f)}); c.op(F_ASSIGN); c.op(POP);
		// Rewound to .LOCALREF: DELETE is not followed by PUSHLOCALPAGE.
		local(c, 2); c.op(REF); c.op(DELETE); c.op(POP);
		// .STACK_LOCALASSIGN with two different locals.
		local(c, 0); c.op(REF); c.op(DELETE); c.op(PUSHLOCALPAGE); c.op(SWAP); c.op(PUSH, {1}); c.op(SWAP); c.op(ASSIGN);
		// A jump to the REF, and one to the PUSHLOCALPAGE.
		jump_inside = c.op(JUMP, {0});
		local(c, 0);
		// The call of op writes the REF and gives its address, which at once becomes the jump's
		// target. The label therefore falls between the parts of the sequence.
		p.code.patch_arg(jump_inside, 0, static_cast<int32_t>(c.op(REF)));
		jump_before = c.op(JUMP, {0});
		// Here the target is the first instruction of the sequence, so the label stands in front
		// of it and does not split it.
		p.code.patch_arg(jump_before, 0, static_cast<int32_t>(c.size()));
		local(c, 1); c.op(REF);
		// Checks that fail: no such local or global, .LOCALDELETE of 0.
		local(c, 99); c.op(REF);
		// The program has only globals 0 and 1.
		global_page(c, 5); c.op(INC);
		local(c, 3); c.op(DUP2); c.op(REF); c.op(DELETE); c.op(PUSH, {0}); c.op(ASSIGN); c.op(POP);
		// A structure page outside a method.
		struct_page(c, 1); c.op(REF);
		c.op(CALLMETHOD, {2});
		emit_callhll(p, 0, 0);
	});
	// Function 2 is named S@method, so structure pages refer to S here, while the same REF
	// sequence in main has no structure to go by.
	aib_emit_function(p, 2, [&](aib_code &c) {
		struct_page(c, 1); c.op(REF);
		struct_page(c, 1); c.op(REFREF);
		struct_page(c, 1); c.op(INC);
		struct_page(c, 1); c.op(DEC);
		struct_page(c, 1); c.op(PUSH, {3}); c.op(ASSIGN); c.op(POP);
		struct_page(c, 2); c.op(F_PUSH, {float_bits(-1.25f)}); c.op(F_ASSIGN); c.op(POP);
		// The PUSH after DUP_U2 chooses the member, and 0 is "<vtable>". The sequence is otherwise
		// the same as the one that follows it with 1.
		struct_page(c, 0); c.op(DUP_U2); c.op(PUSH, {0}); c.op(REF); c.op(SWAP); c.op(PUSH, {2}); c.op(ADD); c.op(REF);
		// Not the virtual table: member 1 is "m".
		struct_page(c, 0); c.op(DUP_U2); c.op(PUSH, {1}); c.op(REF); c.op(SWAP); c.op(PUSH, {2}); c.op(ADD); c.op(REF);
		// No such member.
		struct_page(c, 3); c.op(REF);
	});
	// The last function runs into the end of the code inside a sequence.
	p.functions[3].address = p.code.begin_function(3);
	// Writes only PUSHLOCALPAGE and PUSH 0, with nothing after them. The function has no closing
	// RETURN or _EOF, and anything appended to p.code after this would end the case.
	local(p.code, 0);
	return p;
}

// Versions 10 and 11 lie on either side of the change in NEW and CALLHLL, so the two builds run
// the same program with different argument counts.
std::vector<uint8_t> build_dasm_macros_v10()
{
	return aib_program_write(dasm_macros_program(10)).out;
}

std::vector<uint8_t> build_dasm_macros_v11()
{
	return aib_program_write(dasm_macros_program(11)).out;
}

// .S_LOCALASSIGN whose string number is past the table.
std::vector<uint8_t> build_dasm_badstring()
{
	// The table has only string 0, while the body pushes number 7. All other parts match the valid
	// string assignment in dasm_macros_program, so the number alone makes the difference.
	aib_program p(8);
	p.strings = {""};
	p.messages = {""};
	p.functions = {aib_null_function(),
		aib_make_function("main", aib_simple(AIN_VOID), 0, {aib_var("s", aib_simple(AIN_STRING))})};
	aib_emit_function(p, 1, [](aib_code &c) {
		c.op(PUSHLOCALPAGE);
		c.op(PUSH, {0});
		c.op(REF);
		c.op(S_PUSH, {7});
		c.op(S_ASSIGN);
		c.op(DELETE);
	});
	return aib_program_write(p).out;
}

// Code that ends one byte short of its last instruction's argument.
std::vector<uint8_t> build_dasm_truncated()
{
	aib_program p(8);
	p.strings = {""};
	p.messages = {""};
	p.functions = {aib_null_function(), aib_make_function("main", aib_simple(AIN_VOID), 0, {})};
	aib_emit_function(p, 1, [](aib_code &c) { c.op(PUSH, {1}); });
	// Written outside the function body so that it is the very last instruction.
	p.code.op(PUSH, {0x01020304});
	// Leaves three of the four argument bytes. Any code added after this line would fill the gap
	// and complete the instruction.
	p.code.bytes.pop_back();
	return aib_program_write(p).out;
}


// ---- Fixtures of scrutor's JSON export, text dump and file-name guessing ----

// Version 14 declarations that the JSON export must carry whole (container
// types nested three levels, library types that are containers, interfaces,
// a constructor and destructor, initial values of each kind, raw CP932 and
// control bytes), and code whose strings and messages the text dump lists:
// a message before the first FUNC, a function without entries followed by
// one with, empty strings and messages, quotes, backslashes, newlines, and
// CP932 characters whose second byte is a backslash.
std::vector<uint8_t> build_exports()
{
	const int v = 14;
	aib_program p(v);
	aib_type int_t = aib_simple(AIN_INT);
	// Three levels of array around string, used for a global, a member, a local and a library
	// return type.
	aib_type deep = aib_container(AIN_ARRAY,
		{aib_container(AIN_ARRAY, {aib_container(AIN_ARRAY, {aib_simple(AIN_STRING)})})});
	aib_type ints = aib_container(AIN_ARRAY, {int_t});

	aib_struct point;
	point.name = "Point";
	// Structure 1 is IShape, and the second number is nonzero, unlike the 0 in the versioned
	// program.
	point.interfaces = {{1, 7}};
	point.constructor = 3;
	point.destructor = 4;
	// Only x has a second name here, and tags goes without.
	point.members = {with_name2(aib_var("x", int_t), "px"), aib_var("tags", deep)};
	aib_struct shape;
	shape.name = "IShape";
	p.structures = {point, shape};

	p.globals = {global("g_count", int_t, 0), global("g_grid", deep, 0),
		with_name2(global(aib_cp932("所持金"), int_t, 1), "money")};
	p.global_groups = {"system", "game"};

	// Holds the cases that escaping has to handle: quotes, a backslash, a newline, and 表, whose
	// bytes are 95 5C. The code below refers to these by number, and the enum symbols are appended
	// after them as 5 and 6.
	p.strings = {"", "A", "say \"hi\" C:\\dir", aib_cp932("表示"), "two\nlines"};
	p.messages = {"Intro\ttab", "", aib_cp932("「ソ」"), "Hi\n"};

	p.libraries = {{"Util", {
		{"Sum", int_t, -1, {{"values", aib_container(AIN_REF_ARRAY, {int_t})}, {"p", aib_simple(AIN_STRUCT, 0)}}},
		{"Grid", deep, -1, {}},
		{"Count", int_t, -1, {{"s", aib_simple(AIN_STRING)}}},
	}}};
	// The second name is set to an empty string on purpose of the call, so the delegate's argument
	// carries a name2 with no text.
	p.delegates = {{"on_done", aib_simple(AIN_VOID), 1, {with_name2(aib_var("id", int_t), "")}}};
	p.enums = {"Color"};

	aib_variable r = aib_var("r", aib_simple(AIN_REF_INT));
	r.has_initval = 1;
	aib_function lambda = aib_make_function("main<lambda : 1>", ints, 1, {aib_var("n", int_t)});
	lambda.is_lambda = 1;
	p.functions = {
		aib_null_function(),
		aib_make_function("main", int_t, 0, {
			aib_var_float("f", 0.1f),
			aib_var_string("s", "a\tb\"c\\d\x01"),
			r,
			aib_var("<void>", aib_simple(AIN_VOID)),
			aib_var("grid", deep),
			with_name2(aib_var(aib_cp932("表示"), int_t), aib_cp932("ソ")),
		}),
		aib_make_function("greet", aib_simple(AIN_VOID), 0, {}),
		aib_make_function("Point@0", aib_simple(AIN_VOID), 0, {}),
		aib_make_function("Point@1", aib_simple(AIN_VOID), 0, {}),
		lambda,
		aib_make_function("Color::ToString", aib_simple(AIN_STRING), 1, {aib_var("value", int_t)}),
		aib_make_function("show", aib_simple(AIN_VOID), 0, {}),
	};
	// Gives function i the value 0x100 * i + 1, so function 0 gets 1 and function 7 gets 0x701.
	for (size_t i = 0; i < p.functions.size(); i++)
		p.functions[i].crc = static_cast<int32_t>(0x100 * i + 1);
	p.main = 1;
	p.msgf = 2;

	// Has to come before the first aib_emit_function, since it is meant to lie outside any
	// function.
	p.code.op(MSG, {0});
	aib_emit_function(p, 1, [](aib_code &c) {
		c.op(PUSH, {0});
		c.op(RETURN);
	});
	// Kept for the switch table at the end; the code itself has no switch instruction.
	size_t case1 = 0, case2 = 0, dflt = 0;
	// Mixes pushes and messages, with empty ones among them. String 1 is pushed twice, so the case
	// and the default have equal text but different addresses.
	aib_emit_function(p, 2, [&](aib_code &c) {
		case1 = c.op(S_PUSH, {1});
		c.op(S_PUSH, {0});
		case2 = c.op(MSG, {3});
		c.op(S_PUSH, {2});
		c.op(MSG, {1});
		// Strings in other instructions are not part of the dump.
		c.op(SH_S_ASSIGN_STR0, {4});
		dflt = c.op(S_PUSH, {1});
		c.op(RETURN);
	});
	aib_emit_function(p, 3, [](aib_code &c) {
		c.op(S_PUSH, {3});
		c.op(MSG, {2});
		c.op(RETURN);
	});
	aib_emit_function(p, 4, [](aib_code &c) { c.op(RETURN); });
	aib_emit_function(p, 5, [](aib_code &c) { c.op(RETURN); });
	emit_enum_function(p, 6, {"RED", "GREEN"});
	aib_emit_function(p, 7, [](aib_code &c) {
		c.op(S_PUSH, {4});
		c.op(RETURN);
	});
	p.code.op(_EOF, {0});
	// Both switches have a case at the same MSG instruction. The first maps 1 and -5 and has a
	// default; the second gives its case value as string number 2 and has none.
	p.switches = {
		{AIN_SWITCH_INT, static_cast<int32_t>(dflt), {{1, static_cast<int32_t>(case1)}, {-5, static_cast<int32_t>(case2)}}},
		{AIN_SWITCH_STRING, -1, {{2, static_cast<int32_t>(case2)}}},
	};
	return aib_program_write(p).out;
}

// Version 12 code without FNAM whose EOF marks give file names to guess:
// one function; methods of one structure; names sharing nothing; number 3
// never ended; "::" parts; bytes a path cannot hold; CP932 names; a prefix
// that ends inside a name part; a file ended twice (the second time after
// a lambda alone).
std::vector<uint8_t> build_guess()
{
	aib_program p(12);
	p.strings = {""};
	p.messages = {""};
	// The structures the methods belong to.
	for (const std::string &name : {std::string("Point"), aib_cp932("画面"), std::string("Menu")}) {
		aib_struct s;
		s.name = name;
		p.structures.push_back(s);
	}
	// Each pair is a function name and the file that ends after it, with -1 while the file goes
	// on. So alpha and beta together form file 2. The numbers need not rise: 8 comes before 7, and
	// 7 occurs twice. Menu@open and Menu@options share "Menu@op", which stops in the middle of a
	// word.
	std::vector<std::pair<std::string, int32_t>> layout = {
		{"main", 0},
		{"Point@draw", -1}, {"Point@move", -1}, {"<lambda : 4>", 1},
		{"alpha", -1}, {"beta", 2},
		{"Color::ToString", -1}, {"Color::Parse", 4},
		{"scene|one?", 5},
		{aib_cp932("画面@表示"), -1}, {aib_cp932("画面@消去"), 6},
		{"Menu@open", -1}, {"Menu@options", 8},
		{"once", 7},
		{"<lambda : 14>", 7},
	};
	p.functions = {aib_null_function()};
	for (const auto &entry : layout)
		p.functions.push_back(aib_make_function(entry.first, aib_simple(AIN_VOID), 0, {}));
	p.main = 1;
	// Entry i is function i + 1, because number 0 is the null function. The mark is written
	// straight after the body, so for main the code is its RETURN followed by _EOF 0.
	for (size_t i = 0; i < layout.size(); i++) {
		aib_emit_function(p, static_cast<int32_t>(i + 1), [](aib_code &c) { c.op(RETURN); });
		if (layout[i].second >= 0)
			p.code.op(_EOF, {layout[i].second});
	}
	return aib_program_write(p).out;
}

} // namespace

// Each row holds a name, a description and a pointer to the builder, so nothing is built until the
// pointer is called. Names have to be unique, because the lookup stops at the first match.
const aib_fixture aib_fixtures[] = {
	{"v4", "version 4: functions with is_label and crc, globals without group_index, enciphered", build_versioned<4>},
	{"v5", "version 5: globals gain group_index; OBJG appears", build_versioned<5>},
	{"v6", "version 6: last version with is_label; MSG0, OJMP, FNCT", build_versioned<6>},
	{"v7", "version 7: no is_label; MSG1 scrambled messages and DELG", build_versioned<7>},
	{"v8", "version 8: variables carry has_initval and initial values", build_versioned<8>},
	{"v10", "version 10: last version with two-field return types", build_versioned<10>},
	{"v11", "version 11: full return types, is_lambda, interfaces, 3-argument CALLHLL, NEW", build_versioned<11>},
	{"v12", "version 12: name2 on variables and globals, ENUM, no KEYC/GSET/FNAM", build_versioned<12>},
	{"v13", "version 13: library types still bare codes, enum function \"Color@String\"", build_versioned<13>},
	{"v14", "version 14: full library types, enum function \"Color::ToString\"", build_versioned<14>},
	{"cp932", "version 12 with CP932 names, strings, messages, library and enum", build_cp932},
	{"dupnames", "version 8 with functions, locals, globals, libraries and strings sharing names", build_dupnames},
	{"containers", "version 12 with container types nested two levels in globals, members, functions", build_containers},
	{"enums", "version 12 with enums Color, Size and Empty, their @String functions and enum types", build_enums},
	{"enums-bad", "version 12 with enums whose conversion function is missing, doubled or bad", build_enums_bad},
	{"empty", "version 12 as a new file: NULL function, empty string and message, no code", build_empty},
	{"unknown-tag", "version 8 followed by the unknown tag JUNK after the last section", build_unknown_tag},
	{"exports", "version 14 for the JSON export and text dump: deep containers, library containers, escapes", build_exports},
	{"guess", "version 12 without FNAM whose EOF marks give file names to guess", build_guess},
	{"dasm-basic", "version 8 code: shared and mid-instruction jump targets, a jump to FUNC, every named argument kind", build_dasm_basic},
	{"dasm-switch", "version 8 code: switch cases and defaults sharing addresses with labels and each other", build_dasm_switch},
	{"dasm-macros10", "version 10 code: every instruction macro and its near misses (NEW without arguments)", build_dasm_macros_v10},
	{"dasm-macros11", "version 11 code: the same sequences with NEW's arguments, integer CALLMETHOD, 3-argument CALLHLL", build_dasm_macros_v11},
	{"dasm-badstring", "version 8 code: a string assignment sequence whose string number is past the table", build_dasm_badstring},
	{"dasm-truncated", "version 8 code ending one byte short of its last argument", build_dasm_truncated},
};

// Computed from the table, so a new row is counted without further changes.
const size_t aib_nr_fixtures = sizeof aib_fixtures / sizeof aib_fixtures[0];

// Compares whole names with case respected and gives nullptr for an unknown one, so callers have
// to check the result. The pointer leads into the static table and must not be freed; name must
// not be null, as strcmp reads it.
const aib_fixture *aib_find_fixture(const char *name)
{
	for (const aib_fixture &f : aib_fixtures)
		if (!strcmp(f.name, name))
			return &f;
	return nullptr;
}
