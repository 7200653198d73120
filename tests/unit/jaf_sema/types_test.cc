// JAF type checking: expression types, names resolved to slots, calls mapped to parameter slots, conversions marked, and every type error.
#include <cstring>

#include "sema_support.h"
#include "tessel/system.h"

namespace {

// Functions: add 1, takes_ref 2, h 3, f 4. Structure P 0, function type
// Cb 0, globals g 0 and gf 1. f's locals: i 0, fl 1, s 2, ri 3 (and its
// second slot), rf 5, p 7, a 8, m 9, cb 10.
const char *const prelude =
	"struct P { int x; float y; string s; };\n"
	"functype int Cb(int v);\n"
	"int g; float gf;\n"
	"int add(int a, float b) { return a; }\n"
	"void takes_ref(ref int a, int b) {}\n"
	"int h(int v) { return v; }\n";
const char *const locals =
	"int i; float fl; string s; ref int ri; ref float rf; P p; array@int a; array@int@2 m; Cb cb = &h;";

struct typed_case {
	const char *stmt;
	const char *tree;
	const char *type;
};

TEST_F(JafSema, expression_types)
{
	static const typed_case cases[] = {
		// Mixed arithmetic is float, the int side converted.
		{ "i + fl;", "(+ (cast float i#L0) fl#L1)", "float" },
		{ "fl + i;", "(+ fl#L1 (cast float i#L0))", "float" },
		{ "fl < i;", "(< fl#L1 (cast float i#L0))", "int" },
		{ "i * 2;", "(* i#L0 2)", "int" },
		{ "ri + 1;", "(+ ri#L3 1)", "int" },
		{ "ri + 1.5;", "(+ (cast float ri#L3) 1.5f)", "float" },
		// A float reached through a reference is a float operand too.
		{ "rf + 1;", "(+ rf#L5 1f)", "float" },
		{ "i % 3 << 1 & 7 | i ^ 2;", "(| (& (<< (% i#L0 3) 1) 7) (^ i#L0 2))", "int" },
		{ "i && fl < 1;", "(&& i#L0 (< fl#L1 1f))", "int" },
		// Strings: concatenation and comparison either way round.
		{ "s + \"!\";", "(+ s#L2 \"!\")", "string" },
		{ "s == \"x\";", "(== s#L2 \"x\")", "int" },
		{ "\"x\" == s;", "(== \"x\" s#L2)", "int" },
		{ "p.s < s;", "(< (. p#L7 s#2) s#L2)", "int" },
		// Unary operators.
		{ "i++;", "(post++ i#L0)", "int" },
		{ "--fl;", "(--pre fl#L1)", "float" },
		{ "-fl;", "(neg fl#L1)", "float" },
		{ "~ri;", "(~ ri#L3)", "int" },
		{ "!i;", "(! i#L0)", "int" },
		{ "+rf;", "rf#L5", "ref float" },
		{ "&h;", "(& h#F3)", "function#3" },
		{ "&(h);", "(& h#F3)", "function#3" },
		// Members, subscripts (a rank at a time), sequences, conditionals.
		{ "p.y;", "(. p#L7 y#1)", "float" },
		{ "a[i];", "([] a#L8 i#L0)", "int" },
		{ "m[0];", "([] m#L9 0)", "array@int" },
		{ "m[0][ri];", "([] ([] m#L9 0) ri#L3)", "int" },
		{ "i, s;", "(, i#L0 s#L2)", "string" },
		{ "i ? s : p.s;", "(? i#L0 s#L2 (. p#L7 s#2))", "string" },
		{ "i < 2 ? i : ri;", "(? (< i#L0 2) i#L0 ri#L3)", "int" },
		// Casts take the target's type; the operand is not checked here.
		{ "(float)s;", "(cast float s#L2)", "float" },
		{ "(string)i;", "(cast string i#L0)", "string" },
		// Assignments: int and float accepted for each other, converted.
		{ "i = 1.5;", "(= i#L0 1)", "int" },
		{ "i = fl;", "(= i#L0 (cast int fl#L1))", "int" },
		{ "fl = i;", "(= fl#L1 (cast float i#L0))", "float" },
		{ "fl = 2;", "(= fl#L1 2f)", "float" },
		{ "i += 2.5;", "(+= i#L0 2)", "int" },
		{ "ri = 3;", "(= ri#L3 3)", "ref int" },
		{ "s = p.s;", "(= s#L2 (. p#L7 s#2))", "string" },
		{ "g = gf;", "(= g#G0 (cast int gf#G1))", "int" },
		{ "p.x = a[0] = 2;", "(= (. p#L7 x#0) (= ([] a#L8 0) 2))", "int" },
		// Calls: arguments converted to their slots; a wide parameter takes two.
		{ "add(i, 2);", "(call#1 add#F1 i#L0/0 2f/1)", "int" },
		{ "add(fl, i);", "(call#1 add#F1 (cast int fl#L1)/0 (cast float i#L0)/1)", "int" },
		{ "takes_ref(i, 1);", "(call#2 takes_ref#F2 i#L0/0 1/2)", "void" },
		{ "takes_ref(ri, 1);", "(call#2 takes_ref#F2 ri#L3/0 1/2)", "void" },
		{ "h(h(1));", "(call#3 h#F3 (call#3 h#F3 1/0)/0)", "int" },
		{ "(&h)(1);", "(call#3 (& h#F3) 1/0)", "int" },
		// A call through a function-type value gets the function type's number.
		{ "cb(2.5);", "(call#0 cb#L10 2/0)", "int" },
		// System calls check against the table.
		{ "system.Exit(1.5);", "(sys#0 1)", "void" },
		{ "system.Output(s);", "(sys#6 s#L2)", "string" },
		{ "system.GetTime();", "(sys#13)", "int" },
		{ "system.ResumeSave(s, s, i);", "(sys#8 s#L2 s#L2 i#L0)", "int" },
	};
	for (const typed_case &c : cases) {
		std::string out = body(prelude, std::string(locals) + c.stmt);
		const std::string head = "(var i#0) (var fl#1) (var s#2) (var ri#3) (var rf#5) (var p#7) (var a#8) (var m#9) "
			"(var cb#10 (& h#F3)) ";
		ASSERT_EQ(out.substr(0, head.size()), head) << c.stmt;
		EXPECT_EQ(out.substr(head.size()), c.tree) << c.stmt;
		EXPECT_EQ(last_type(), c.type) << c.stmt;
	}
}

struct error_case {
	const char *stmt;
	const char *message;
};

TEST_F(JafSema, type_errors)
{
	static const error_case cases[] = {
		{ "i % fl;", "Type error (expected int; got float)" },
		{ "fl << 1;", "Type error (expected int; got float)" },
		{ "i || s;", "Type error (expected int; got string)" },
		{ "\"a\" + 1;", "Type error (expected string; got int)" },
		{ "1 + \"a\";", "Type error (expected int; got string)" },
		{ "s < 1;", "Type error (expected string; got int)" },
		{ "1 == s;", "Type error (expected int; got string)" },
		{ "p * 2;", "Type error (expected int; got struct)" },
		{ "!1.5;", "Type error (expected int; got float)" },
		{ "~fl;", "Type error (expected int; got float)" },
		{ "-s;", "Type error (expected int; got string)" },
		{ "i = \"a\";", "Type error (expected int; got string)" },
		{ "s = 1;", "Type error (expected string; got int)" },
		{ "i = &h;", "Type error (expected int; got function)" },
		// A reference takes exactly its own base type.
		{ "rf = 1;", "Type error (expected ref float; got int)" },
		{ "fl = ri;", "Type error (expected float; got ref int)" },
		{ "1 ? 2 : 3.0;", "Mismatched types in conditional expression" },
		{ "i ? p : s;", "Mismatched types in conditional expression" },
		{ "ri ? 1 : 2;", "Type error (expected int; got ref int)" },
		{ "fl ? 1 : 2;", "Type error (expected int; got float)" },
		{ "i.x;", "Type error (expected struct; got int)" },
		{ "p.x.y;", "Type error (expected struct; got int)" },
		{ "p.q;", "Invalid struct member name: q" },
		{ "i[0];", "Type error (expected array<?>; got int)" },
		{ "a[1.5];", "Type error (expected int; got float)" },
		{ "a[s];", "Type error (expected int; got string)" },
		{ "a[0][0];", "Type error (expected array<?>; got int)" },
		{ "i(1);", "Type error (expected functype; got int)" },
		{ "1 = 2;", "Invalid expression as lvalue" },
		{ "++3;", "Invalid expression as lvalue" },
		{ "(i) = 1; (i + 1) = 2;", "Invalid expression as lvalue" },
		{ "p = p;", "Invalid type as lvalue: 13" },
		{ "a++;", "Invalid type as lvalue: 14" },
		{ "cb = cb;", "Invalid type as lvalue: 27" },
		{ "s++;", "Type error (expected int; got string)" },
		{ "i <- i;", "Unhandled binary operator" },
		{ "&i;", "Non-function in '&' expression" },
		{ "&1;", "Non-identifier in '&' expression" },
		{ "&p.x;", "Non-identifier in '&' expression" },
		{ "missing;", "Undefined variable: missing" },
		{ "missing();", "Undefined variable: missing" },
		{ "takes_ref(i);", "Too few arguments to function" },
		{ "add();", "Too few arguments to function" },
		{ "h(1, 2);", "Too many arguments to function" },
		{ "takes_ref(fl, 1);", "Type error (expected ref int; got float)" },
		{ "add(s, 1);", "Type error (expected int; got string)" },
		{ "cb(s);", "Type error (expected int; got string)" },
		{ "system.Exit();", "Wrong number of arguments to syscall 'system.Exit' (expected 1; got 0)" },
		{ "system.GetTime(1);", "Wrong number of arguments to syscall 'system.GetTime' (expected 0; got 1)" },
		{ "system.Output(1);", "Type error (expected string; got int)" },
		// A function has no value of its own: only calls and '&' take one.
		{ "h;", "Function used as a value: h" },
		{ "h + 1;", "Function used as a value: h" },
		{ "i = 1, h;", "Function used as a value: h" },
		{ "(i ? h : add)(1);", "Function used as a value: h" },
		{ "add(h, 1);", "Function used as a value: h" },
		{ "&h + 1;", "Type error (expected int; got function)" },
		// «array@int@0» has no dimension to index.
		{ "array@int@0 z; z[0];", "Subscript of an array of rank 0" },
	};
	for (const error_case &c : cases) {
		std::string text = std::string(prelude) + "void f() {" + locals + c.stmt + "}";
		std::string err;
		EXPECT_EQ(failure(text, &err), c.message) << c.stmt;
		// No warning comes before the error (types are named without one).
		EXPECT_EQ(err.find("WARNING"), std::string::npos) << c.stmt << ": " << err;
	}
}

TEST_F(JafSema, names_resolve_innermost_first)
{
	// A local hides a parameter and a global of its name; any variable
	// hides a function; an inner block's variable has its own slot.
	EXPECT_EQ(body("int g; int h() { return 0; }",
		"int a; { int b; b = 1; } g = 1; { int g; g = 2; } { int h; h = 3; } h();"),
		"(var a#0) {(var b#1) (= b#L1 1)} (= g#G0 1) {(var g#2) (= g#L2 2)} {(var h#3) (= h#L3 3)} "
		"(call#1 h#F1)");
	analyze("int x; int k(int x) { int y = x; { float x; x = y; } return x; }");
	struct jaf_fundecl *k = fundecl("k");
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(sema_print_item(k->body->items[0]), "(var y#1 x#L0)");
	EXPECT_EQ(sema_print_item(k->body->items[1]), "{(var x#2) (= x#L2 (cast float y#L1))}");
	EXPECT_EQ(sema_print_item(k->body->items[2]), "(return x#L0)");
}

// Declared after f in the source: found all the same.
TEST_F(JafSema, later_definitions_are_visible)
{
	analyze("void f() { later(late); }\nint late;\nvoid later(int v) {}");
	struct jaf_fundecl *f = fundecl("f");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(sema_print_item(f->body->items[0]), "(call#2 later#F2 late#G0/0)");
}

// Types that only a model read from a file has: bool, long int, a
// function with a wide bool parameter.
TEST_F(JafSema, model_types)
{
	prepare = [](struct ain *m) {
		ain_add_global(m, "b")->type.data = AIN_BOOL;
		ain_add_global(m, "l")->type.data = AIN_LONG_INT;
		struct ain_function fn = {};
		fn.name = xstrdup("takes_bool");
		fn.return_type.struc = -1;
		fn.nr_args = 3;
		fn.nr_vars = 3;
		fn.vars = static_cast<struct ain_variable *>(xcalloc(3, sizeof(struct ain_variable)));
		fn.vars[0].name = xstrdup("a");
		fn.vars[0].type.data = AIN_REF_BOOL;
		fn.vars[1].name = xstrdup("<void>");
		fn.vars[2].name = xstrdup("c");
		fn.vars[2].type.data = AIN_INT;
		fn.struct_type = -1;
		fn.enum_type = -1;
		ain_add_function(m, &fn);
	};
	EXPECT_EQ(body("", "l + 1;"), "(+ l#G1 1)");
	EXPECT_EQ(last_type(), "lint");
	EXPECT_EQ(body("", "b == b;"), "(== b#G0 b#G0)");
	EXPECT_EQ(body("", "b = b;"), "(= b#G0 b#G0)");
	EXPECT_EQ(body("", "takes_bool(b, 2);"), "(call#1 takes_bool#F1 b#G0/0 2/2)");
	EXPECT_EQ(failure("void f() { b + 1; }"), "Incompatible types");
	EXPECT_EQ(failure("void f() { b + 1.5; }"), "Incompatible types");
	EXPECT_EQ(failure("void f() { b % 2; }"), "Type error (expected int; got bool)");
	prepare = nullptr;
}

TEST_F(JafSema, typestr_names)
{
	static const char *const names[] = { "void", "int", "float", "string", "struct", "enum", "typedef", "functype" };
	for (int t = 0; t < 8; t++)
		EXPECT_STREQ(jaf_typestr(static_cast<enum jaf_type>(t)), names[t]);
	EXPECT_STREQ(jaf_typestr(static_cast<enum jaf_type>(99)), "unknown");
}

} // namespace
