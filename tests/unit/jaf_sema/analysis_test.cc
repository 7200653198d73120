// JAF static analysis: structures, globals, initial values, functions and function types entered into the model, variable slots, scopes, and every error.
#include <cstring>
#include <string>

#include "sema_support.h"
#include "tessel/string.h"
#include "tessel/system.h"

namespace {

std::string var_text(const struct ain_variable &v)
{
	std::string s = v.name ? v.name : "<null>";
	return s + ":" + sema_type(v.type);
}

// The variables of a list as "name:type" joined by blanks.
std::string vars_text(const struct ain_variable *vars, int32_t n)
{
	std::string s;
	for (int32_t i = 0; i < n; i++)
		s += (i ? " " : "") + var_text(vars[i]);
	return s;
}

// Gives "index:type value", for example "0:int 3". The data type picks the union member to read;
// reading another one would give meaningless data. Floats print with six decimals, so 1 becomes
// 1.000000.
std::string initval_text(const struct ain_initval &iv)
{
	std::string s = std::to_string(iv.global_index) + ":";
	switch (iv.data_type) {
	case AIN_INT: return s + "int " + std::to_string(iv.value.i);
	case AIN_FLOAT: return s + "float " + std::to_string(iv.value.f);
	case AIN_STRING: return s + "string \"" + iv.value.s + "\"";
	default: return s + "type " + std::to_string(iv.data_type);
	}
}

// Covers the member list of a structure, what its methods leave in the model, and member access
// inside a function.
TEST_F(JafSema, structure_members)
{
	analyze("struct S { int a; float b; string c; array@int@2 d; ref int e;"
		" int get() { return a; } S() {} ~S(); };\n"
		"void f() { S s; s.c = \"x\"; }");
	ASSERT_EQ(ain->nr_structures, 1);
	const struct ain_struct &s = ain->structures[0];
	EXPECT_STREQ(s.name, "S");
	EXPECT_EQ(vars_text(s.members, s.nr_members), "a:int b:float c:string d:array@int@2 e:ref int");
	for (const struct ain_variable &m : array_span(s.members, s.nr_members)) {
		EXPECT_EQ(m.var_type, AIN_VAR_MEMBER);
		EXPECT_EQ(m.name2, nullptr);
	}
	// S declares both a constructor and a destructor, yet neither is linked to the structure.
	EXPECT_EQ(s.constructor, -1);
	EXPECT_EQ(s.destructor, -1);
	// Methods make no functions: only NULL and f.
	EXPECT_EQ(ain->nr_functions, 2);
	char get[] = "get";
	EXPECT_EQ(ain_get_function_no(ain, get), -1);
	// In these trees "s#L0" reads the local in slot 0 and "b#1" is member number 1. The int member
	// a is cast to float before it is stored in b.
	EXPECT_EQ(body("struct S { int a; float b; };", "S s; array@S t; s.b = s.a;"),
		"(var s#0) (var t#1) (= (. s#L0 b#1) (cast float (. s#L0 a#0)))");
	// The call to body above has replaced the model, so function 1 is now the one holding s and t.
	// The number after "struct" is the structure's index.
	EXPECT_EQ(vars_text(ain->functions[1].vars, ain->functions[1].nr_vars), "s:struct#0 t:array@struct");
}

TEST_F(JafSema, globals_and_initial_values)
{
	// Mixes globals with and without initializers, so that the indexes in the list of initial
	// values have gaps.
	analyze("int g = 1 + 2; float h = 1; string s = \"abc\"; int n; float q = 2.5 * 2;\n"
		"int c = 'x'; ref int r; array@int a[3]; string j = \"\xe6\x97\xa5\xe6\x9c\xac\"; int m = -(-3);\n"
		"struct P { int x; }; P p; functype void Cb(); Cb cb;\n");
	EXPECT_EQ(vars_text(ain->globals, ain->nr_globals),
		"g:int h:float s:string n:int q:float c:int r:ref int a:array@int j:string m:int p:struct#0 cb:functype#0");
	for (const struct ain_variable &g : array_span(ain->globals, ain->nr_globals)) {
		EXPECT_EQ(g.var_type, AIN_VAR_GLOBAL);
		// The flag stays 0 even for globals that have an initializer; their values are found only
		// in the separate list checked below.
		EXPECT_EQ(g.has_initval, 0);
	}
	// Each value in its global's type (the float 1 for the float h); text
	// in the model's encoding.
	std::string list;
	for (const struct ain_initval &iv : array_span(ain->global_initvals, ain->nr_initvals))
		list += initval_text(iv) + ", ";
	// Entries name their global by index: n, r and a (3, 6 and 7) have no initializer and are
	// skipped. Expressions are stored already computed, so 2.5 * 2 is 5, 'x' is 120 and -(-3) is
	// 3.
	EXPECT_EQ(list, "0:int 3, 1:float 1.000000, 2:string \"abc\", 4:float 5.000000, 5:int 120, "
		"8:string \"\x93\xfa\x96\x7b\", 9:int 3, ");
}

// A constant for the other numeric type is converted to the global's type
// at compile time: truncated toward zero for an int, the nearest float for
// a float.
TEST_F(JafSema, initial_values_take_the_globals_type)
{
	// The edge values matter here. 16777217 has no exact float and becomes 16777216. 1.5 * 3 is
	// computed as 4.5 and only then cut to 4, and (float)7 / 2 gives 3.5, then 3. 2147483520 is
	// the largest float below the int limit. The smallest int is written as a subtraction, because
	// 2147483648 is not a valid integer constant. A comparison of floats yields an int.
	static const struct {
		const char *source;
		const char *initval;
	} cases[] = {
		{ "float g = 2;", "0:float 2.000000" },
		{ "float g = -7;", "0:float -7.000000" },
		{ "float g = 1 + 2 * 3;", "0:float 7.000000" },
		{ "float g = 'A';", "0:float 65.000000" },
		{ "float g = 16777217;", "0:float 16777216.000000" },
		{ "float g = -2147483647 - 1;", "0:float -2147483648.000000" },
		{ "float g = 2.5;", "0:float 2.500000" },
		{ "int g = 3.5;", "0:int 3" },
		{ "int g = 3.99;", "0:int 3" },
		{ "int g = -3.5;", "0:int -3" },
		{ "int g = -0.5;", "0:int 0" },
		{ "int g = 1.5 * 3;", "0:int 4" },
		{ "int g = (float)7 / 2;", "0:int 3" },
		{ "int g = 2147483520.0;", "0:int 2147483520" },
		{ "int g = -2147483648.0;", "0:int -2147483648" },
		{ "int g = 7;", "0:int 7" },
		{ "int g = 2.5 < 3;", "0:int 1" },
	};
	for (const auto &c : cases) {
		// Each analysis starts from an empty model; otherwise the count would grow with every case
		// instead of staying at 1.
		analyze(c.source);
		ASSERT_EQ(ain->nr_initvals, 1) << c.source;
		EXPECT_EQ(initval_text(ain->global_initvals[0]), c.initval) << c.source;
	}
}

TEST_F(JafSema, function_slots)
{
	// Wide parameters and locals take a second slot.
	analyze("int f(ref int a, float b) { ref float c; int d; return d; }");
	ASSERT_EQ(ain->nr_functions, 2);
	const struct ain_function &f = ain->functions[1];
	EXPECT_STREQ(f.name, "f");
	// Arguments are counted in slots, not in parameters: two for the reference a and one for b
	// make 3. The locals follow in the same list, two slots for c and one for d, which makes 6 in
	// all.
	EXPECT_EQ(f.nr_args, 3);
	EXPECT_EQ(f.nr_vars, 6);
	// The second slot of a reference is an entry of its own, named <void> and of type void. A
	// plain float such as b takes just one slot.
	EXPECT_EQ(vars_text(f.vars, f.nr_vars), "a:ref int <void>:void b:float c:ref float <void>:void d:int");
	for (const struct ain_variable &v : array_span(f.vars, f.nr_vars)) {
		EXPECT_EQ(v.var_type, AIN_VAR_LOCAL);
		EXPECT_EQ(v.name2, nullptr);
	}
	EXPECT_EQ(sema_type(f.return_type), "int");
	EXPECT_EQ(f.address, 0u);
	EXPECT_EQ(f.struct_type, -1);
	EXPECT_EQ(f.enum_type, -1);
	struct jaf_fundecl *d = fundecl("f");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->func_no, 1);
	EXPECT_EQ(sema_type(d->valuetype), "int");
	EXPECT_EQ(d->params->items[0]->var.var_no, 0);
	// The second parameter has slot 2, not 1, because the reference before it fills slots 0 and 1.
	// Code that takes a parameter's position for its slot would read the wrong variable.
	EXPECT_EQ(d->params->items[1]->var.var_no, 2);
	EXPECT_EQ(sema_print_item(d->body->items[0]), "(var c#3)");
	EXPECT_EQ(sema_print_item(d->body->items[2]), "(return d#L5)");
	// The slot noted in the tree must lead to the same variable in the model's list: slot 5 is d,
	// an int.
	EXPECT_EQ(sema_type(f.vars[d->body->items[1]->var.var_no].type), "int");

	// Version 12 and later give every new variable an empty second name.
	analyze("int g; int f(ref int a) { int b; }", 12);
	// The loop also passes over the extra slot of the reference a, which needs the empty second
	// name as much as the declared variables do.
	for (const struct ain_variable &v : array_span(ain->functions[1].vars, ain->functions[1].nr_vars))
		EXPECT_STREQ(v.name2, "") << v.name;
	EXPECT_STREQ(ain->globals[0].name2, "");
	analyze("struct S { int a; };", 12);
	EXPECT_STREQ(ain->structures[0].members[0].name2, "");
}

// Scopes decide where a name can be seen; slots are numbered through the whole function and are
// not given back when a block ends.
TEST_F(JafSema, scopes_and_slots)
{
	// A declaration prints as "(var name#slot value)" and a use as "name#Lslot", so each expected
	// tree shows both which slot was given out and which variable a use was bound to.
	static const struct {
		const char *stmts;
		const char *tree;
	} cases[] = {
		// Sibling blocks never share a slot.
		{ "{ int a; a = 1; } { int a; a = 2; }", "{(var a#0) (= a#L0 1)} {(var a#1) (= a#L1 2)}" },
		{ "for (int i = 0; i < 3; i++) {} for (int i = 0; i < 3; i++) {}",
			"(for {(var i#0 0)} (< i#L0 3) (post++ i#L0) {}) (for {(var i#1 0)} (< i#L1 3) (post++ i#L1) {})" },
		// Depth first, in source order, through every statement.
		{ "if (1) { int a; } else { int b; } while (0) { int c; } do { int d; } while (0);"
			" for (int e = 0; ;) { int g; } { { int h; } int k; }",
			"(if 1 {(var a#0)} {(var b#1)}) (while 0 {(var c#2)}) (do {(var d#3)} 0) "
			"(for {(var e#4 0)} <none> <none> {(var g#5)}) {{(var h#6)} (var k#7)}" },
		// A name is visible at once, in its own initializer and sizes.
		{ "int x = x + 1;", "(var x#0 (+ x#L0 1))" },
		{ "array@int a[3]; array@int@2 b['x'][0x10];", "(var a#0 [3]) (var b#1 [120] [16])" },
		// Tests and values of statements are typed and folded.
		{ "int i; if ('a' + 1) i = 2 * 3; while (i < 1.5) i--; do i++; while (!0);",
			"(var i#0) (if 98 (= i#L0 6)) (while (< (cast float i#L0) 1.5f) (post-- i#L0)) (do (post++ i#L0) 1)" },
		{ "int i; for (i = 1 + 1; i; i += 1) 'x';",
			"(var i#0) (for {(= i#L0 2)} i#L0 (+= i#L0 1) (msg 'x' #-1))" },
		// Local initializers are converted like assignments.
		{ "float x = 1; int y = 2.5; float z = y; int w = z;",
			"(var x#0 1f) (var y#1 2) (var z#2 (cast float y#L1)) (var w#3 (cast int z#L2))" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(body("", c.stmts), c.tree) << c.stmts;
	// The variable of a for loop belongs to the loop's own scope, so it is gone after the body.
	EXPECT_EQ(failure("void f() { for (int i = 0; i < 3; i++) {} i = 1; }"), "Undefined variable: i");
	EXPECT_EQ(failure("void f() { { int a; } a = 1; }"), "Undefined variable: a");
	// A name is visible only from its declaration onwards, even within the same block.
	EXPECT_EQ(failure("void f() { a = 1; int a; }"), "Undefined variable: a");
	// A switch body is a scope of its own (switch itself is rejected later).
	EXPECT_EQ(body("", "int i; switch (i + 0) { int j; case 1: j = i; }"), "(var i#0) (kind 8)");
	// The inner j still counts among the variables of the function, next to i.
	EXPECT_EQ(ain->functions[1].nr_vars, 2);
}

// Function types get a list of their own in the model, with parameters laid out in slots as for
// functions. Calls through a variable of such a type are checked against the type.
TEST_F(JafSema, function_types)
{
	analyze("functype int Cb(int v, ref float w);\nfunctype void F(void);\nfunctype string G(int, float);\n"
		"int h(int v) { return v; }\nvoid f() { Cb cb = &h; F fn; float x; cb(1, x); }");
	ASSERT_EQ(ain->nr_function_types, 3);
	const struct ain_function_type &cb = ain->function_types[0];
	EXPECT_STREQ(cb.name, "Cb");
	EXPECT_EQ(sema_type(cb.return_type), "int");
	// Slots again: v takes one and the reference w takes two. A function type has no locals, so
	// both counts agree.
	EXPECT_EQ(cb.nr_arguments, 3);
	EXPECT_EQ(cb.nr_variables, 3);
	EXPECT_EQ(vars_text(cb.variables, cb.nr_variables), "v:int w:ref float <void>:void");
	EXPECT_EQ(ain->function_types[1].nr_arguments, 0);
	EXPECT_EQ(ain->function_types[1].nr_variables, 0);
	const struct ain_function_type &g = ain->function_types[2];
	// Parameters without a name get an empty name, not a null one, which would print as "<null>".
	EXPECT_EQ(vars_text(g.variables, g.nr_variables), ":int :float");
	EXPECT_EQ(sema_type(g.return_type), "string");
	// Function types add no function.
	EXPECT_EQ(ain->nr_functions, 3);
	// Function 0 is the NULL entry and h is 1, so f is 2. The number after "functype" is the index
	// in the list of function types: Cb is 0 and F is 1.
	EXPECT_EQ(vars_text(ain->functions[2].vars, ain->functions[2].nr_vars), "cb:functype#0 fn:functype#1 x:float");
	// No function was ever assigned to cb; the count comes from its type, which has one parameter
	// against the two values given.
	EXPECT_EQ(failure("functype int Cb(int v);\nvoid f() { Cb cb; float x; cb(1, x); }"),
		"Too many arguments to function");
	// A function type's reference argument takes a variable.
	EXPECT_EQ(failure("functype void R(ref float w);\nvoid f() { R r; r(1); }"),
		"Type error (expected ref float; got int)");
}

TEST_F(JafSema, main_and_message_functions)
{
	analyze("int main() { return 0; }");
	// The first function of the source gets number 1, after the NULL entry. -1 says that no
	// message function was defined.
	EXPECT_EQ(ain->main, 1);
	EXPECT_EQ(ain->msgf, -1);
	analyze("void message(int a, int b, string s) {}\nconst int main() { return 0; }");
	// Numbers follow the order of definition, so message comes before main here. A const on the
	// return type of main is accepted, whereas a const on a parameter of message is refused in the
	// table below.
	EXPECT_EQ(ain->msgf, 1);
	EXPECT_EQ(ain->main, 2);

	// A later definition wins, with a warning.
	::testing::internal::CaptureStderr();
	// Two sources go through one analysis. The first pair of functions keeps numbers 1 and 2 and
	// the second pair is added as 3 and 4, so overriding only moves main and msgf to the later
	// numbers.
	analyze(std::vector<std::string>{ "int main() { return 0; }\nvoid message(int a, int b, string s) {}",
		"int main() { return 1; }\nvoid message(int x, int y, string z) {}" });
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Overriding main function"), std::string::npos) << err;
	EXPECT_NE(err.find("Overriding message function"), std::string::npos) << err;
	EXPECT_EQ(ain->main, 3);
	EXPECT_EQ(ain->msgf, 4);

	// The signatures must match exactly: main returns a plain int and takes nothing, message
	// returns nothing and takes int, int and string. A reference, an array or one parameter more
	// or fewer is enough to be refused.
	static const struct {
		const char *source;
		const char *message;
	} bad[] = {
		{ "void main() {}", "Invalid signature for main function" },
		{ "float main() { return 0; }", "Invalid signature for main function" },
		{ "int main(int a) { return a; }", "Invalid signature for main function" },
		{ "array@int main() { array@int a; return a; }", "Invalid signature for main function" },
		{ "void message(int a, int b) {}", "Invalid signature for message function" },
		{ "void message(int a, int b, string s, int d) {}", "Invalid signature for message function" },
		{ "void message(int a, float b, string s) {}", "Invalid signature for message function" },
		{ "void message(int a, int b, ref string s) {}", "Invalid signature for message function" },
		{ "void message(const int a, int b, string s) {}", "Invalid signature for message function" },
		{ "int message(int a, int b, string s) { return 0; }", "Invalid signature for message function" },
	};
	for (const auto &c : bad)
		EXPECT_EQ(failure(c.source), c.message) << c.source;
}

TEST_F(JafSema, returns_and_messages)
{
	// The number after the text is the function named behind the message, or -1 when none is
	// named.
	EXPECT_EQ(body("int next() { return 1; }", "'Hello'; 'Bye' next;"), "(msg 'Hello' #-1) (msg 'Bye' #1)");
	analyze("float f() { return 1; }\nint g() { return 2.9; }\nstring s() { return \"a\" + \"b\"; }\n"
		"void v() { return; }\nint k(int a) { if (a) return -a; return a * 1.5; }");
	// A constant is converted to the return type during analysis, so no cast is left in the tree:
	// 1 becomes 1f, and 2.9 below is cut to 2.
	EXPECT_EQ(sema_print_item(fundecl("f")->body->items[0]), "(return 1f)");
	EXPECT_EQ(sema_print_item(fundecl("g")->body->items[0]), "(return 2)");
	// Unlike numeric constants, two joined string constants stay an addition in the tree.
	EXPECT_EQ(sema_print_item(fundecl("s")->body->items[0]), "(return (+ \"a\" \"b\"))");
	EXPECT_EQ(sema_print_item(fundecl("v")->body->items[0]), "(return)");
	// With a variable involved nothing can be computed early: a is widened to float for the
	// product, and the result is cast back to int for the return.
	EXPECT_EQ(sema_print_item(fundecl("k")->body->items[1]),
		"(return (cast int (* (cast float a#L0) 1.5f)))");
}

TEST_F(JafSema, analysis_errors)
{
	// Some neighbouring cases differ in the stage that stops them. 1 / 0 fails as an integer
	// division, while 1.0 / 0 gives infinity and fails only on conversion to int. A global set
	// from another global is refused even when that one has a constant value. A function name
	// needs & to be a value at all, and even then it does not fit an int.
	static const struct {
		const char *source;
		const char *message;
	} cases[] = {
		{ "int k() { return 1; }\nint g = k();", "Initval is not constant" },
		{ "int h = 1; int g = h;", "Initval is not constant" },
		{ "int h; int g = h = 1;", "Initval is not constant" },
		{ "int g = \"a\";", "Type error (expected int; got string)" },
		{ "string g = 1;", "Type error (expected string; got int)" },
		{ "int g = 1 / 0;", "Division by zero in constant expression" },
		{ "int g = 2147483648.0;", "Float constant out of range for int: 2.14748e+09" },
		{ "int g = -3e10;", "Float constant out of range for int: -3e+10" },
		{ "int g = 1.0 / 0;", "Float constant out of range for int: inf" },
		{ "void f() { array@int a[2.5]; }", "Invalid expression as array size" },
		// Return types and member types are never resolved.
		{ "struct Point { int x; };\nPoint makePoint() { Point p; return p; }", "Unresolved typedef" },
		{ "struct A { int x; };\nstruct B { A a; };", "Unresolved typedef" },
		{ "void f() { 'Hello' missing; }", "Undefined function: missing" },
		{ "void f() { return 1; }", "Type error (expected void; got int)" },
		{ "int f() { return \"a\"; }", "Type error (expected int; got string)" },
		{ "int f() { return; }", "Return without a value in a function returning int" },
		{ "string f() { if (1) return; return \"\"; }", "Return without a value in a function returning string" },
		{ "int f() { return 3e10; }", "Float constant out of range for int: 3e+10" },
		// Local initializers must fit the variable.
		{ "void f() { int x = \"a\"; }", "Type error (expected int; got string)" },
		{ "void f() { string x = 1.5; }", "Type error (expected string; got float)" },
		{ "int h(int v) { return v; }\nvoid f() { int x = &h; }", "Type error (expected int; got function)" },
		{ "void f() { int x = f; }", "Function used as a value: f" },
		{ "void f() { float x = 1; int y = (int)x + missing; }", "Undefined variable: missing" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(failure(c.source), c.message) << c.source;
}

// The parser bounds expression depth; analysis walks the deepest trees
// it lets through.
TEST_F(JafSema, deep_expressions)
{
	// Each round adds one more level on the left side of the tree. The second chain alternates:
	// even rounds add the float fl, odd rounds the int i, so the last term is i.
	std::string sum = "1";
	std::string mixed = "i";
	for (int k = 0; k < 9000; k++) {
		sum += " + 1";
		mixed += k % 2 ? " + i" : " + fl";
	}
	// The starting 1 and 9000 more are added up during analysis, leaving a single constant.
	EXPECT_EQ(body("", "int i = " + sum + ";"), "(var i#0 9001)");
	analyze("void f() { int i; float fl; fl = " + mixed + "; }");
	// A left-deep chain of float additions, every int operand converted.
	const struct jaf_expression *e = fundecl("f")->body->items[2]->expr->rhs;
	int depth = 0;
	// Walks from the last addition down to the first. Depth 0 holds the term of round 8999, an int
	// i wrapped in a cast; depth 1 holds fl, which needs none, and so on in turn.
	for (; e->type == JAF_EXP_BINARY; e = e->lhs, depth++) {
		ASSERT_EQ(e->valuetype.data, AIN_FLOAT);
		ASSERT_EQ(e->rhs->type, depth % 2 ? JAF_EXP_IDENTIFIER : JAF_EXP_CAST) << depth;
	}
	EXPECT_EQ(depth, 9000);
	// The walk stops at the leftmost operand, the i that started the chain. It is cast as well,
	// because the first addition pairs it with fl.
	EXPECT_EQ(sema_print_expr(e), "(cast float i#L0)");
}

} // namespace
