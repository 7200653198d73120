// JAF front end: sources parsed into trees (their shape), the model definitions made while parsing, and every error message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/fatal.h"
#include "jaf.h"
#include "ain_text.h"
#include "tessel/ain.h"
#include "tessel/string.h"
#include "tree_print.h"

namespace {

// Whether `text` has the shape of `pattern`, where '9' stands for any digit.
bool digits_like(const char *text, const char *pattern)
{
	// The pattern drives the loop. A text that ends early is caught at its terminating zero, which
	// matches neither a digit nor a literal pattern character, so nothing past its end is read.
	for (; *pattern; pattern++, text++) {
		if (*pattern == '9' ? !(*text >= '0' && *text <= '9') : *text != *pattern)
			return false;
	}
	// The pattern is used up here, so leftover text means a mismatch: "12:30:45" fits "99:99:99",
	// but "12:30:456" does not.
	return *text == '\0';
}

// Each test gets its own temporary directory and an empty model. The helpers build on each other:
// source() writes a file, parse() parses and prints it, body() wraps statements in a function for
// parse(), and failure() handles sources that must be rejected. Parsing adds names to `ain`, so
// sources parsed one after another in a test see the names defined earlier.
class JafParse : public ::testing::Test {
protected:
	// Runs once, before the first test of the suite, so the converters are in place for every
	// SetUp and parse.
	static void SetUpTestSuite() { scrivo_set_converters("UTF-8", "CP932"); }

	void SetUp() override
	{
		// mkdtemp replaces the X characters in place, so this has to be a writable array and not a
		// pointer to a literal.
		char tmpl[] = "/tmp/jaf_parse_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		ain = ain_new(4);
	}

	void TearDown() override
	{
		ain_free(ain);
		// rmdir removes only an empty directory, so the files have to go first. A name written
		// several times in one test is listed several times; the later unlink calls then fail and
		// their result is ignored.
		for (const std::string &p : written)
			unlink(p.c_str());
		rmdir(dir.c_str());
	}

	// Writes a source file and returns its path.
	std::string source(const std::string &name, const std::string &text)
	{
		std::string path = dir + "/" + name;
		FILE *f = fopen(path.c_str(), "wb");
		EXPECT_NE(f, nullptr);
		fwrite(text.data(), 1, text.size(), f);
		fclose(f);
		// Remembered so that TearDown can delete the file.
		written.push_back(path);
		return path;
	}

	// Parses the files in the given order into one top-level block, adding definitions to the
	// fixture's model. The caller releases the block. The pointer array borrows from `paths`,
	// which stays alive until this call returns.
	struct jaf_block *parse_files(const std::vector<std::string> &paths)
	{
		std::vector<const char *> files;
		for (const std::string &p : paths)
			files.push_back(p.c_str());
		return jaf_parse(ain, files.data(), static_cast<unsigned>(files.size()));
	}

	// The whole top-level block of one file, printed (without its
	// end-of-file item, which is checked on its own).
	std::string parse(const std::string &text)
	{
		// Declared outside the inner scope because the guard covers just the parse, while the
		// block is checked, printed and released after the guard has gone.
		struct jaf_block *b;
		{
			fatal_guard guard;
			try {
				b = parse_files({ source("t.jaf", text) });
			} catch (const fatal_error &e) {
				// An unexpected fatal error fails the test but does not end it. The caller gets a
				// text that matches no expected tree.
				ADD_FAILURE() << text << ": " << e.what();
				return "<error>";
			}
		}
		EXPECT_GE(b->nr_items, 1);
		EXPECT_EQ(b->items[b->nr_items - 1]->kind, JAF_EOF);
		// Lowering the count hides the end-of-file item from the printer, so expected trees need
		// not mention it.
		--b->nr_items;
		std::string s = jaf_print_block(b);
		// Discarded and not freed: jaf_free_block ends in a fatal error on a tree with a switch,
		// and statement_shapes sends one through here.
		jaf_discard_block(b);
		return s;
	}

	// The statements of a function body, printed.
	std::string body(const std::string &stmts)
	{
		std::string s = parse("void f() {" + stmts + "}");
		const std::string head = "(fun void f <none> {";
		EXPECT_EQ(s.substr(0, head.size()), head) << s;
		return s.substr(head.size(), s.size() - head.size() - 2);
	}

	// Parses a source that must fail: returns the fatal message (without
	// its source-location prefix) and, in `err`, what went to stderr.
	std::string failure(const std::string &text, std::string *err = nullptr,
		const std::string &name = "t.jaf")
	{
		std::string path = source(name, text);
		std::string msg;
		::testing::internal::CaptureStderr();
		{
			fatal_guard guard;
			try {
				const char *files[] = { path.c_str() };
				// Reached past the parse only if the source was accepted. The tree is then
				// released, the test marked as failed, and the returned message stays empty.
				jaf_discard_block(jaf_parse(ain, files, 1));
				ADD_FAILURE() << "no error for: " << text;
			} catch (const fatal_error &e) {
				msg = e.what();
			}
		}
		// What the parser printed, without the fatal message itself.
		std::string captured = ::testing::internal::GetCapturedStderr();
		// The fatal message is written to stderr too. Everything from its marker on is cut, which
		// leaves what was reported before it, such as a "*** syntax error at" line.
		size_t at = captured.find("*ERROR*(");
		if (at != std::string::npos)
			captured.erase(at);
		if (err)
			*err = captured;
		// The prefix runs from "*ERROR*(" to the first "): ", and the text starts three characters
		// after that point. A message without the marker at its start is kept whole.
		size_t p = msg.find("): ");
		if (msg.rfind("*ERROR*(", 0) == 0 && p != std::string::npos)
			msg = msg.substr(p + 3);
		// Trailing newlines are dropped so that expected messages can be written without them.
		while (!msg.empty() && msg.back() == '\n')
			msg.pop_back();
		return msg;
	}

	std::string dir;
	std::vector<std::string> written;
	// Owned by the fixture and freed in TearDown. A test may swap in a new model, as
	// declaration_shapes does, if it frees the old one first.
	struct ain *ain = nullptr;
};

// A source and the exact text its tree must print as. Spacing counts, since the two are compared
// as whole strings.
struct shape_case {
	const char *source;
	const char *tree;
};

// ---- Expressions ----

TEST_F(JafParse, expression_shapes)
{
	// Trees print in prefix form with the operator first, so nesting shows the grouping: "a - b -
	// c" gives "(- (- a b) c)", the left pair first. Several statements in one source print side
	// by side, separated by a space. The names are declared nowhere, because parsing does not look
	// them up.
	static const shape_case cases[] = {
		// Precedence and associativity.
		{ "a = b = c;", "(expr (= a (= b c)))" },
		{ "a - b - c;", "(expr (- (- a b) c))" },
		{ "a + b * c % d;", "(expr (+ a (% (* b c) d)))" },
		{ "a << 1 + 2 < b == c & d ^ e | f && g || h;",
			"(expr (|| (&& (| (^ (& (== (< (<< a (+ 1 2)) b) c) d) e) f) g) h))" },
		{ "a ? b : c ? d : e;", "(expr (? a b (? c d e)))" },
		{ "a ? b, c : d;", "(expr (? a (, b c) d))" },
		{ "a, b, c;", "(expr (, (, a b) c))" },
		{ "x *= y /= 2;", "(expr (*= x (/= y 2)))" },
		{ "x %= 1; x += 1; x -= 1; x <<= 1; x >>= 1; x &= 1; x ^= 1; x |= 1;",
			"(expr (%= x 1)) (expr (+= x 1)) (expr (-= x 1)) (expr (<<= x 1)) (expr (>>= x 1)) "
			"(expr (&= x 1)) (expr (^= x 1)) (expr (|= x 1))" },
		{ "a >= b; a <= b; a > b; a != b; a >> b; a / b;",
			"(expr (>= a b)) (expr (<= a b)) (expr (> a b)) (expr (!= a b)) (expr (>> a b)) (expr (/ a b))" },
		// "<-" is one token: a reference assignment, not a comparison.
		{ "x<-1;", "(expr (<- x 1))" },
		{ "x < -1;", "(expr (< x (neg 1)))" },
		// Unary and postfix operators.
		{ "-x++;", "(expr (neg (post++ x)))" },
		{ "++x; --x; x--; +x; !~x; &f;",
			"(expr (++pre x)) (expr (--pre x)) (expr (post-- x)) (expr (pos x)) (expr (! (~ x))) (expr (& f))" },
		{ "- -x;", "(expr (neg (neg x)))" },
		{ "p.x.y;", "(expr (. (. p x) y))" },
		{ "a[1][i + 1];", "(expr ([] ([] a 1) (+ i 1)))" },
		{ "f(); f(1, g(2))(3);", "(expr (call f)) (expr (call (call f 1 (call g 2)) 3))" },
		{ "(f)(x);", "(expr (call f x))" },
		// Casts: parenthesised and function-style, atomic types only.
		{ "(int)x + 1;", "(expr (+ (cast int x) 1))" },
		{ "(float)(string)x;", "(expr (cast float (cast string x)))" },
		{ "int(x); float(1); string(2); void(x);",
			"(expr (cast int x)) (expr (cast float 1)) (expr (cast string 2)) (expr (cast void x))" },
		{ "(char)x; (long)x; (bool)x;", "(expr (cast int x)) (expr (cast int x)) (expr (cast int x))" },
		// System calls, by their place in the table.
		{ "system.Exit(0);", "(expr (syscall 0 0))" },
		{ "system.GetTime();", "(expr (syscall 13))" },
		{ "system.Output(\"hi\");", "(expr (syscall 6 \"hi\"))" },
		// Parentheses build no node.
		{ "((a));", "(expr a)" },
	};
	for (const shape_case &c : cases)
		EXPECT_EQ(body(c.source), c.tree) << c.source;
}

TEST_F(JafParse, constants)
{
	static const shape_case cases[] = {
		{ "2147483647;", "(expr 2147483647)" },
		{ "017; 0x1F; 0X1f; 0;", "(expr 15) (expr 31) (expr 31) (expr 0)" },
		{ "1e3; 1.5; .5; 1.; 0x1p3; 0x.8p1; 0x1.p0; 2.5e-1;",
			"(expr 1000f) (expr 1.5f) (expr 0.5f) (expr 1f) (expr 8f) (expr 1f) (expr 1f) (expr 0.25f)" },
		{ "'a' + 1;", "(expr (+ 'a' 1))" },
		{ "x = '\\'';", "(expr (= x '\\''))" },
		// Literal pieces on one line join; escapes are replaced.
		{ "\"a\\\"b\" \"c\";", "(expr \"a\"bc\")" },
		{ "\"\";", "(expr \"\")" },
		{ "\"x\\n\\r\\b\\\\\";", "(expr \"x\n\r\b\\\")" },
		{ "\"a\"\t\"b\"  \"c\";", "(expr \"abc\")" },
		// Bytes above 127 stay as they are inside literals.
		{ "\"\xe3\x81\x82\";", "(expr \"\xe3\x81\x82\")" },
		// __LINE__ is a string.
		{ "\n\nx = __LINE__;", "(expr (= x \"3\"))" },
	};
	for (const shape_case &c : cases)
		EXPECT_EQ(body(c.source), c.tree) << c.source;
}

TEST_F(JafParse, file_date_and_time_macros)
{
	// These values change with the directory and the clock, so the nodes are inspected directly
	// instead of being compared with a fixed tree.
	std::string path = source("m.jaf", "void f() { __FILE__; __DATE__; __TIME__; }");
	struct jaf_block *b = parse_files({ path });
	struct jaf_block *stmts = b->items[0]->fun.body;
	// Fatal assertions, because the lines below index three items and read their string member,
	// which is meaningful just for string nodes.
	ASSERT_EQ(stmts->nr_items, 3);
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(stmts->items[i]->expr->type, JAF_EXP_STRING);
	// __FILE__ gives the path as it was passed to the parser, directory included. The model's list
	// of file names holds the last component alone, as files_in_order_with_end_of_file_items
	// shows.
	EXPECT_STREQ(stmts->items[0]->expr->s->text, path.c_str());
	EXPECT_TRUE(digits_like(stmts->items[1]->expr->s->text, "9999/99/99"));
	EXPECT_TRUE(digits_like(stmts->items[2]->expr->s->text, "99:99:99"));
	jaf_free_block(b);
}

TEST_F(JafParse, literal_nodes_carry_their_types)
{
	// The "+ 0" matters: a character literal alone before a semicolon is parsed as a message
	// statement, not as an expression.
	struct jaf_block *b = parse_files({ source("t.jaf", "void f() { 1; 1.5; \"s\"; 'c' + 0; (float)x; }") });
	struct jaf_block *s = b->items[0]->fun.body;
	EXPECT_EQ(s->items[0]->expr->valuetype.data, AIN_INT);
	EXPECT_EQ(s->items[1]->expr->valuetype.data, AIN_FLOAT);
	EXPECT_EQ(s->items[2]->expr->valuetype.data, AIN_STRING);
	// A character literal keeps a node kind of its own, so it can be printed as written, while its
	// value type is plain int.
	EXPECT_EQ(s->items[3]->expr->lhs->type, JAF_EXP_CHAR);
	EXPECT_EQ(s->items[3]->expr->lhs->valuetype.data, AIN_INT);
	EXPECT_EQ(s->items[4]->expr->valuetype.data, AIN_FLOAT);
	EXPECT_EQ(s->items[4]->expr->valuetype.struc, -1);
	jaf_free_block(b);
}

// ---- Declarations ----

TEST_F(JafParse, declaration_shapes)
{
	static const shape_case cases[] = {
		{ "int a, b = 2;", "(var int a) (var int b = 2)" },
		{ "const int c = 1; ref float r;", "(var const int c = 1) (var ref float r)" },
		{ "char c; long l; bool b;", "(var int c) (var int l) (var int b)" },
		{ "array@int x[10];", "(var array@int@1 x [10])" },
		{ "array@int@2 m[3][4];", "(var array@int@2 m [3] [4])" },
		{ "array@float@0x2 m;", "(var array@float@2 m)" },
		{ "ref array@string s;", "(var ref array@string@1 s)" },
		{ "array@int a['x'];", "(var array@int@1 a ['x'])" },
		{ "array@int a[2.5];", "(var array@int@1 a [2.5f])" },
		{ "string s = \"abc\";", "(var string s = \"abc\")" },
		{ "int g = 1 + 2;", "(var int g = (+ 1 2))" },
		{ "int f(int a, ref string b) { return a; }",
			"(fun int f {(var int a) (var ref string b)} {(return a)})" },
		{ "int f(void) { }", "(fun int f <none> {})" },
		{ "void f(void x) { }", "(fun void f <none> {})" },
		{ "functype void F(void);", "(functype void F <none> <none>)" },
		{ "functype int F(int, float);", "(functype int F {(var int ) (var float )} <none>)" },
		{ "functype int F(int v, array@int a);", "(functype int F {(var int v) (var array@int@1 a)} <none>)" },
		{ "struct P { int x; int y; };", "(struct P {(var int x) (var int y)} {})" },
		{ "struct P { int x, y; int get() { return x; } void set(int v); P() {} ~P(); };",
			"(struct P {(var int x) (var int y)} {(fun int get <none> {(return x)}) "
			"(fun void set {(var int v)} <none>) (fun ctor void P <none> {}) (fun dtor void P <none> <none>)})" },
		{ "struct P { int m(int); P(); ~P() { } };",
			"(struct P {} {(fun int m {(var int )} <none>) (fun ctor void P <none> <none>) "
			"(fun dtor void P <none> {})})" },
	};
	for (const shape_case &c : cases) {
		// Each case needs an empty model. Several of them define P or F, and a name the model
		// already holds is a type name, so its second definition would be a syntax error.
		ain_free(ain);
		ain = ain_new(4);
		EXPECT_EQ(parse(c.source), c.tree) << c.source;
	}
}

TEST_F(JafParse, declarators_share_one_type_specifier)
{
	struct jaf_block *b = parse_files({ source("t.jaf", "int a, b, c; void f() { float x, y; }") });
	// Three variables, the function and the end-of-file item.
	ASSERT_EQ(b->nr_items, 5);
	// Pointers are compared, not contents: the declarators of one declaration refer to the same
	// specifier object. Code that changes the type through one variable would change it for the
	// others too.
	EXPECT_EQ(b->items[0]->var.type, b->items[1]->var.type);
	EXPECT_EQ(b->items[1]->var.type, b->items[2]->var.type);
	// Parsing assigns no variable number; -1 marks it as unset.
	EXPECT_EQ(b->items[0]->var.var_no, -1);
	struct jaf_block *body = b->items[3]->fun.body;
	EXPECT_EQ(body->items[0]->var.type, body->items[1]->var.type);
	// The whole tree goes with its arena (ASan reports a leak otherwise).
	jaf_free_block(b);
}

TEST_F(JafParse, declarations_of_one_plain_type_share_its_specifier)
{
	// Equal built-in types share one specifier across declarations; a
	// different qualifier, array rank or type name never does.
	struct jaf_block *b = parse_files({ source("t.jaf",
		"struct P { int m; };\n"
		"int g;\n"
		"int f(int a, ref int r) { int x, y; const int c = 1; array@int v; array@int@2 w; P p; P q; return 0; }\n"
		"void h() { array@int u; ref int s; }\n") });
	// The structure P, the variable g, the functions f and h, and the end-of-file item.
	ASSERT_EQ(b->nr_items, 5);
	const struct jaf_block_item *g = b->items[1];
	const struct jaf_fundecl &f = b->items[2]->fun;
	const struct jaf_block_item *const *p = f.params->items;
	const struct jaf_block_item *const *l = f.body->items;
	const struct jaf_block_item *const *m = b->items[3]->fun.body->items;
	// Seven variables and the return statement. The indexes into `l` below follow this order: x,
	// y, c, v, w, p, q.
	ASSERT_EQ(f.body->nr_items, 8);
	// The reference object for the comparisons below. A structure member, a return type, a
	// parameter and local variables must all point to it.
	const struct jaf_type_specifier *plain_int = g->var.type;
	EXPECT_EQ(b->items[0]->struc.members->items[0]->var.type, plain_int);
	EXPECT_EQ(f.type, plain_int);
	EXPECT_EQ(p[0]->var.type, plain_int);
	EXPECT_EQ(l[0]->var.type, plain_int);
	EXPECT_EQ(l[1]->var.type, plain_int);
	EXPECT_NE(p[1]->var.type, plain_int);
	// Qualified types are shared among themselves: "ref int" in f and in h is one object, though
	// not the one for plain int.
	EXPECT_EQ(p[1]->var.type, m[1]->var.type);
	EXPECT_NE(l[2]->var.type, plain_int);
	EXPECT_EQ(l[2]->var.type->qualifiers, static_cast<unsigned>(JAF_QUAL_CONST));
	// The same holds for arrays of equal element type and rank, here across two functions. The
	// rank 2 array gets another specifier.
	EXPECT_EQ(l[3]->var.type, m[0]->var.type);
	EXPECT_EQ(l[3]->var.type->rank, 1u);
	EXPECT_NE(l[4]->var.type, l[3]->var.type);
	EXPECT_EQ(l[4]->var.type->rank, 2u);
	// Two declarations naming the structure P keep separate specifiers, although they are spelled
	// alike.
	EXPECT_NE(l[5]->var.type, l[6]->var.type);
	jaf_free_block(b);
}

TEST_F(JafParse, structures_enter_the_model_when_their_brace_closes)
{
	// Inside its body the structure's name is still an ordinary name (so
	// the constructor form matches); from the closing brace on it is a
	// type name, already for the declarator after it.
	struct jaf_block *b = parse_files({ source("t.jaf",
		"struct A { int x; A() {} };\n"
		"struct B { A a; array@A@2 as; };\n"
		"A g;\n"
		"void f(A p) { B b; }\n") });
	ASSERT_EQ(ain->nr_structures, 2);
	EXPECT_STREQ(ain->structures[0].name, "A");
	EXPECT_STREQ(ain->structures[1].name, "B");
	// Parsing enters the name alone. A has a member and a constructor in its source, yet the model
	// shows no members and no constructor number.
	EXPECT_EQ(ain->structures[0].nr_members, 0);
	EXPECT_EQ(ain->structures[0].constructor, -1);
	EXPECT_EQ(b->items[0]->struc.struct_no, 0);
	EXPECT_EQ(b->items[1]->struc.struct_no, 1);
	EXPECT_EQ(jaf_print_block(b),
		"(struct A {(var int x)} {(fun ctor void A <none> {})}) "
		"(struct B {(var A a) (var array@A@2 as)} {}) (var A g) "
		"(fun void f {(var A p)} {(var B b)}) (eof 0)");
	// The type of g is still a bare name after parsing: its kind is JAF_TYPEDEF and its structure
	// number is unset, even though A is already in the model.
	EXPECT_EQ(b->items[2]->var.type->type, JAF_TYPEDEF);
	EXPECT_EQ(b->items[2]->var.type->struct_no, -1);
	jaf_free_block(b);
}

TEST_F(JafParse, function_types_enter_the_model_at_their_semicolon)
{
	struct jaf_block *b = parse_files({ source("t.jaf",
		"functype int Callback(int value);\n"
		"Callback cb;\n"
		"void f() { Callback c = &g; c(2); }\n") });
	ASSERT_EQ(ain->nr_function_types, 1);
	EXPECT_STREQ(ain->function_types[0].name, "Callback");
	// As with structures, just the name is recorded at this point. The declared int return type
	// and the parameter are in the tree, while the model entry still says void with no variables.
	EXPECT_EQ(ain->function_types[0].return_type.data, AIN_VOID);
	EXPECT_EQ(ain->function_types[0].nr_variables, 0);
	// Index of the new entry in ain->function_types, stored back into the tree.
	EXPECT_EQ(b->items[0]->fun.func_no, 0);
	EXPECT_EQ(jaf_print_block(b),
		"(functype int Callback {(var int value)} <none>) (var Callback cb) "
		"(fun void f <none> {(var Callback c = (& g)) (expr (call c 2))}) (eof 0)");
	jaf_free_block(b);
}

TEST_F(JafParse, names_of_the_model_are_type_names)
{
	// A structure or function type that the model holds before compiling
	// is a type name: it cannot be defined again (a syntax error).
	ain_add_struct(ain, "Point");
	struct ain_function_type t = {};
	t.name = strdup("Handler");
	ain_add_functype(ain, &t);
	struct jaf_block *b = parse_files({ source("t.jaf", "Point p; Handler h; array@Point q;") });
	EXPECT_EQ(jaf_print_block(b), "(var Point p) (var Handler h) (var array@Point@1 q) (eof 0)");
	jaf_free_block(b);
	std::string err;
	// Point is scanned as a type name here, so the grammar finds no plain name after "struct" and
	// the parse fails before any definition is attempted.
	EXPECT_EQ(failure("struct Point { int x; };", &err), "Failed to parse .jaf file: " + dir + "/t.jaf");
	EXPECT_EQ(err, "*** syntax error at " + dir + "/t.jaf:1\n");
	EXPECT_EQ(failure("functype void Handler();"), "Failed to parse .jaf file: " + dir + "/t.jaf");
}

// ---- Statements ----

TEST_F(JafParse, statement_shapes)
{
	static const shape_case cases[] = {
		{ ";", "(expr)" },
		{ "'Hello';", "(msg 'Hello')" },
		{ "'Hello' next;", "(msg 'Hello' next)" },
		{ "'It\\'s';", "(msg 'It\\'s')" },
		{ "{ int a; { } a = 1; }", "{(var int a) {} (expr (= a 1))}" },
		{ "if (a) x; else y;", "(if a (expr x) (expr y))" },
		// "else" belongs to the nearest "if".
		{ "if (a) if (b) x; else y;", "(if a (if b (expr x) (expr y)))" },
		{ "if (a) { if (b) x; } else y;", "(if a {(if b (expr x))} (expr y))" },
		{ "while (i < 3) i++;", "(while (< i 3) (expr (post++ i)))" },
		{ "do { i--; } while (i);", "(do {(expr (post-- i))} i)" },
		{ "for (;;) { break; }", "(for {(expr)} <none> <none> {(break)})" },
		{ "for (i = 0; i < 3; i++) continue;",
			"(for {(expr (= i 0))} (< i 3) (post++ i) (continue))" },
		{ "for (int i = 0, j; ; ) ;", "(for {(var int i = 0) (var int j)} <none> <none> (expr))" },
		{ "for (int i = 0; i; i--) {}", "(for {(var int i = 0)} i (post-- i) {})" },
		{ "return; return x + 1;", "(return) (return (+ x 1))" },
		{ "goto out; out: x;", "(goto out) (label out (expr x))" },
		{ "switch (x) { case 1: y; default: z; }",
			"(switch x {(case 1 (expr y)) (default (expr z))})" },
	};
	for (const shape_case &c : cases)
		EXPECT_EQ(body(c.source), c.tree) << c.source;
}

TEST_F(JafParse, releasing_a_switch_is_fatal)
{
	// Also inside a structure method, which nothing else looks at.
	struct jaf_block *b = parse_files({ source("t.jaf", "struct S { void m() { switch (x) {} } };") });
	// The refusal leaves the tree in place, so it still has to be released with jaf_discard_block,
	// which accepts a switch.
	EXPECT_FATAL(jaf_free_block(b), "switch not supported");
	jaf_discard_block(b);
}

TEST_F(JafParse, messages_keep_their_text_as_written)
{
	struct jaf_block *b = parse_files({ source("t.jaf", "void f() { 'a\\nb' g; }") });
	struct jaf_block_item *m = b->items[0]->fun.body->items[0];
	ASSERT_EQ(m->kind, JAF_STMT_MESSAGE);
	// The file holds a backslash and the letter n, and both stay in the text. In a string literal
	// the same pair would become one line feed.
	EXPECT_STREQ(m->msg.text->text, "a\\nb");
	EXPECT_STREQ(m->msg.func->text, "g");
	// The function named after the message is kept as text; its number is not looked up while
	// parsing.
	EXPECT_EQ(m->msg.func_no, -1);
	jaf_free_block(b);
}

// ---- Scanning ----

TEST_F(JafParse, comments_blanks_and_stray_bytes)
{
	// Stray bytes vanish without ending the parse. In the "\q" case the opening quote cannot start
	// a valid string, so both quotes and the backslash are dropped and the name q remains.
	static const shape_case cases[] = {
		{ "/* a */ x /* b ** c **/ ; // d\n y;", "(expr x) (expr y)" },
		{ "x;\r\ny;\r\n", "(expr x) (expr y)" },
		// Bytes above 127, a lone quote and other strays outside
		// literals are dropped.
		{ "x\xe3\x81\x82 = 1 $ ` # \\;", "(expr (= x 1))" },
		{ "x = \"\\q\";", "(expr (= x q))" },
		// Keywords win only at their full length.
		{ "int1 = ifx + whiles;", "(expr (= int1 (+ ifx whiles)))" },
		// Prefixes are names of their own.
		{ "x = L \"a\";", "_syntax_" },
		// Digraphs.
		{ "a<:1:> = 2; <% %>", "(expr (= ([] a 1) 2)) {}" },
	};
	for (const shape_case &c : cases) {
		// Marks a source that must be refused. It goes through failure(), as parse() would count
		// the error as a test failure.
		if (!strcmp(c.tree, "_syntax_")) {
			EXPECT_EQ(failure(std::string("void f() {") + c.source + "}"),
				"Failed to parse .jaf file: " + dir + "/t.jaf") << c.source;
			continue;
		}
		EXPECT_EQ(body(c.source), c.tree) << c.source;
	}
}

TEST_F(JafParse, unterminated_comment_is_reported_but_ends_the_input)
{
	::testing::internal::CaptureStderr();
	struct jaf_block *b = parse_files({ source("t.jaf", "int x;\n/* never\nclosed\n") });
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, "*** unterminated comment at " + dir + "/t.jaf:4\n");
	// The open comment is no fatal error. What came before it is kept, and the end-of-file item
	// follows as usual.
	EXPECT_EQ(jaf_print_block(b), "(var int x) (eof 0)");
	jaf_free_block(b);
}

// ---- Several files ----

TEST_F(JafParse, files_in_order_with_end_of_file_items)
{
	// With one name already in the model, the parsed files get numbers 1 and 2, which is what the
	// end-of-file items must carry. The equal name "b.jaf" is not reused: it ends up in the list
	// twice.
	ain_add_file(ain, "b.jaf");
	std::string a = source("a.jaf", "struct S { int v; };\nint x;\n");
	std::string b = source("b.jaf", "S s;\nvoid f() { s.v = x; }\n");
	// The second file uses S and x from the first. S must already be known as a type name there,
	// so the order of the paths matters.
	struct jaf_block *top = parse_files({ a, b });
	EXPECT_EQ(jaf_print_block(top),
		"(struct S {(var int v)} {}) (var int x) (eof 1) "
		"(var S s) (fun void f <none> {(expr (= (. s v) x))}) (eof 2)");
	ASSERT_EQ(ain->nr_filenames, 3);
	EXPECT_STREQ(ain->filenames[1], "a.jaf");
	EXPECT_STREQ(ain->filenames[2], "b.jaf");
	jaf_free_block(top);
}

TEST_F(JafParse, each_file_starts_afresh)
{
	// A comment left open at the end of one file does not swallow the next.
	std::string a = source("a.jaf", "int x; /* open");
	std::string b = source("b.jaf", "int y;");
	::testing::internal::CaptureStderr();
	struct jaf_block *top = parse_files({ a, b });
	::testing::internal::GetCapturedStderr();
	EXPECT_EQ(jaf_print_block(top), "(var int x) (eof 0) (var int y) (eof 1)");
	jaf_free_block(top);
	// A syntax error is located in the file and line where it happened.
	std::string c = source("c.jaf", "int z;\n\nint 1;\n");
	std::string err;
	fatal_guard guard;
	::testing::internal::CaptureStderr();
	try {
		const char *files[] = { a.c_str(), c.c_str() };
		jaf_discard_block(jaf_parse(ain, files, 2));
		ADD_FAILURE();
	} catch (const fatal_error &e) {
		// Searched for and not compared, because the message still has its source-location prefix;
		// failure() is not used here.
		EXPECT_NE(std::string(e.what()).find("Failed to parse .jaf file: " + c), std::string::npos);
	}
	err = ::testing::internal::GetCapturedStderr();
	// The captured text also holds the report about the open comment in the first file, so the
	// expected line is searched for within it.
	EXPECT_NE(err.find("*** syntax error at " + c + ":3\n"), std::string::npos) << err;
}

// ---- Errors ----

struct error_case {
	const char *source;
	// The full fatal message in rejected_forms_and_constants, but the expected line number, as
	// text, in syntax_errors.
	const char *message;
};

TEST_F(JafParse, rejected_forms_and_constants)
{
	// The minus sign is an operator applied to a positive constant, so -2147483648 fails on
	// 2147483648, one above the largest int. An array's dimensions must match its rank when given:
	// "array@int@2 m[3]" has one too few, "array@int a[1][2]" one too many.
	static const error_case cases[] = {
		{ "void f() { x = 2147483648; }", "Invalid integer constant: 2147483648" },
		{ "void f() { x = 0xFFFFFFFF; }", "Invalid integer constant: 0xFFFFFFFF" },
		{ "void f() { x = 10u; }", "Invalid integer constant: 10u" },
		{ "void f() { x = 10L; }", "Invalid integer constant: 10L" },
		{ "void f() { x = -2147483648; }", "Invalid integer constant: 2147483648" },
		{ "void f() { x = 1.5f; }", "Invalid floating point constant" },
		{ "void f() { x = 1e99; }", "Invalid floating point constant" },
		{ "void f() { x = \"a\\tb\"; }", "Unhandled escape sequence in string" },
		{ "void f() { x = \"\\101\"; }", "Unhandled escape sequence in string" },
		{ "void f() { system.exit(0); }", "Invalid system call: system.exit" },
		{ "void f() { system.Nope(); }", "Invalid system call: system.Nope" },
		{ "int x[10];", "Invalid array declaration" },
		{ "array@int@2 m[3];", "Invalid array declaration" },
		{ "array@int a[1][2];", "Invalid array declaration" },
		{ "void f() { int a, b[2]; }", "Invalid array declaration" },
		{ "struct S { int m[2]; };", "Invalid array declaration" },
		{ "functype void F(int a[2]);", "Invalid array declaration" },
		{ "array@int@2u a;", "Invalid integer constant" },
		{ "array@int@99999999999 a;", "Invalid integer constant" },
		{ "enum { A, B = 2 };", "Enums not supported" },
		{ "enum E { A, };", "Enums not supported" },
		{ "void f() { x = __FUNC__; }", "__FUNC__ not supported" },
		{ "struct S<int, float> { int a; };", "Type parameters not supported" },
		{ "int x = { 1, 2 };", "Compound initializers not supported" },
		{ "int x = { [0] = 1, .a = { 2 }, };", "Compound initializers not supported" },
		{ "void f() { for (; 'a'; ) {} }", "Invalid condition in for loop" },
	};
	for (const error_case &c : cases) {
		std::string err;
		EXPECT_EQ(failure(c.source, &err), c.message) << c.source;
		// These errors come as the fatal message alone, with no separate "***" line before it,
		// unlike syntax errors.
		EXPECT_EQ(err, "") << c.source;
	}
}

TEST_F(JafParse, syntax_errors)
{
	static const error_case cases[] = {
		// A translation unit needs a declaration.
		{ "", "1" },
		{ "// only\n/* comments */\n", "3" },
		// Parameters of a definition must be named.
		{ "int f(int, float) { }", "1" },
		// No prototypes at top level.
		{ "int f(int a);", "1" },
		{ "void f() { x = (array@int)y; }", "1" },
		{ "struct P { int x; };\nvoid f() {\n x = (P)y; }", "3" },
		// A structure cannot name its own type inside its body.
		{ "struct S { S next; };", "1" },
		{ "void f() { x = 08; }", "1" },
		{ "void f() {\n x = \"a\"\n \"b\"; }", "3" },
		{ "/* one\ntwo\nthree */ int int;", "3" },
		{ "union U { int a; };", "1" },
		{ "void f(...) { }", "1" },
		{ "void f() { int a = 1 }", "1" },
		{ "void f() { system.Exit; }", "1" },
		// "->" is "-" followed by ">".
		{ "void f() { x = a->b; }", "1" },
		{ "int f() { } }", "1" },
		{ "const ref int x;", "1" },
		{ "void f() { array@int a[n]; }", "1" },
		{ "void f() { array@int a[1 + 2]; }", "1" },
	};
	for (const error_case &c : cases) {
		std::string err;
		EXPECT_EQ(failure(c.source, &err), "Failed to parse .jaf file: " + dir + "/t.jaf") << c.source;
		EXPECT_EQ(err, "*** syntax error at " + dir + "/t.jaf:" + c.message + "\n") << c.source;
	}
}

TEST_F(JafParse, nesting_beyond_the_parser_stack)
{
	// Each open parenthesis waits on the parser stack until its partner arrives, so 20000 of them
	// exceed it. The tree is not the limit here, as parentheses build no node.
	std::string deep = "void f() { x = " + std::string(20000, '(') + "1" + std::string(20000, ')') + "; }";
	std::string err;
	EXPECT_EQ(failure(deep, &err), "Failed to parse .jaf file: " + dir + "/t.jaf");
	EXPECT_EQ(err, "*** memory exhausted at " + dir + "/t.jaf:1\n");
	// Within the stack's reach, nesting is fine.
	EXPECT_EQ(body("x = " + std::string(3000, '(') + "1" + std::string(3000, ')') + ";"), "(expr (= x 1))");
}

TEST_F(JafParse, expression_trees_deeper_than_the_stages_walk)
{
	// Left-nested chains need no parser stack, but build trees as deep as
	// they are long.
	std::string sum = "x";
	// Gives x+1+1 and so on, with each addition the left operand of the next. The 10000 additions
	// under one assignment go past the limit of 10000 levels, while the 5000 further down stay
	// within it.
	for (int i = 0; i < 10000; i++)
		sum += "+1";
	EXPECT_EQ(failure("void f() { y = " + sum + "; }"), "Expression nested too deeply (more than 10000 levels)");
	std::string fine = "x";
	for (int i = 0; i < 5000; i++)
		fine += "+1";
	struct jaf_block *b = parse_files({ source("t.jaf", "void f() { y = " + fine + "; }") });
	jaf_free_block(b);
}

TEST_F(JafParse, standard_input)
{
	std::string path = source("in.jaf", "int x;");
	// Redirects the stdin of the whole test process, and nothing here restores it, so code that
	// runs later in the same process sees this file as well.
	ASSERT_NE(freopen(path.c_str(), "rb", stdin), nullptr);
	const char *files[] = { "-" };
	struct jaf_block *b = jaf_parse(ain, files, 1);
	EXPECT_EQ(jaf_print_block(b), "(var int x) (eof 0)");
	ASSERT_EQ(ain->nr_filenames, 1);
	// Standard input has no path, so the "-" itself is recorded as the file name.
	EXPECT_STREQ(ain->filenames[0], "-");
	jaf_free_block(b);
}

TEST_F(JafParse, missing_input_file)
{
	const char *files[] = { "/nonexistent/x.jaf" };
	EXPECT_FATAL(jaf_parse(ain, files, 1), "Opening input file '/nonexistent/x.jaf': No such file or directory");
}

TEST_F(JafParse, definitions_made_while_parsing)
{
	// Called directly, the definitions check what the grammar rules out.
	struct jaf_arena *a = jaf_arena_create();
	// A null name stands for a structure without one. The item is built by hand, since the check
	// is in the definition function and not in the constructor of the node.
	struct jaf_block_item *anon = jaf_struct(a, nullptr, jaf_block(a, nullptr));
	EXPECT_FATAL(jaf_define_struct(ain, anon), "Anonymous structs not supported");
	ain_add_struct(ain, "S");
	struct jaf_block_item *s = jaf_struct(a, jaf_make_string(a, "S", 1), jaf_block(a, nullptr));
	// From source text this point is not reached for a name the model holds, because the name is
	// then a type name and the parse fails first.
	EXPECT_FATAL(jaf_define_struct(ain, s), "Redefining structs not supported");

	struct jaf_block *f = jaf_functype(a, jaf_type(a, JAF_INT), jaf_function_declarator(a, jaf_make_string(a, "F", 1), nullptr));
	// The first definition succeeds and gets index 0, as the model holds no function types yet.
	// Defining the same item again must fail on its name.
	jaf_define_functype(ain, &f->items[0]->fun);
	EXPECT_EQ(f->items[0]->fun.func_no, 0);
	EXPECT_FATAL(jaf_define_functype(ain, &f->items[0]->fun), "Multiple definitions of function type 'F'");
	// The hand-built nodes all belong to this arena, so it is destroyed after the last use of any
	// of them.
	jaf_arena_destroy(a);
}

} // namespace
