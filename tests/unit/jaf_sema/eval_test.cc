// JAF constant folding: 32-bit integer and float results, casts and character constants, conversions of mixed arithmetic, and the folds that are errors.
#include <cmath>
#include <cstring>

#include "sema_support.h"

namespace {

// `expr` is one expression without its semicolon, and `folded` is the exact text the tree printer
// gives for it. The comparison is textual, so "3" and "3f" also tell an int result from a float
// one.
struct fold_case {
	const char *expr;
	const char *folded;
};

class JafFold : public JafSema {
protected:
	// The folded form of one expression statement; x and y are ints, i an
	// int, fl a float, s a string.
	std::string fold(const std::string &expr)
	{
		// The five declarations fix the slots the cases rely on (x 0, y 1, i 2, fl 3, s 4) and
		// leave the expression as the last statement of f.
		std::string out = body("", "int x; int y; int i; float fl; string s; " + expr + ";");
		const std::string head = "(var x#0) (var y#1) (var i#2) (var fl#3) (var s#4) ";
		// Without the expected head, as when body() returns "<error>", the whole text is returned
		// so that the failed comparison shows it.
		if (out.compare(0, head.size(), head) != 0)
			return out;
		return out.substr(head.size());
	}
	// Gives the node itself, for checks that the printed text is too coarse for. It reads the tree
	// of the latest fold() call, so fold() must come first, and the pointer dies with the next
	// one.
	const struct jaf_expression *folded_expr()
	{
		struct jaf_fundecl *f = fundecl("f");
		return f->body->items[f->body->nr_items - 1]->expr;
	}
};

TEST_F(JafFold, integer_folds)
{
	// Results wrap modulo 2^32: 65536 * 65536 is 2^32, hence 0. Shift counts use their low five
	// bits, so 1 << 33 shifts by 1 and a count of -1 shifts by 31. Division truncates toward zero
	// and a remainder takes the sign of its left operand. The byte 0xe9 is 233, as a signed char
	// 233 - 256 = -23.
	static const fold_case cases[] = {
		{ "-2147483647 - 1", "-2147483648" },
		{ "-(-2147483647 - 1)", "-2147483648" },
		{ "2147483647 + 1", "-2147483648" },
		{ "65536 * 65536", "0" },
		{ "-65536 * 32768", "-2147483648" },
		{ "7 / 2", "3" },
		{ "-7 / 2", "-3" },
		{ "7 / -2", "-3" },
		{ "-7 % 2", "-1" },
		{ "7 % -2", "1" },
		{ "(-2147483647 - 1) % -1", "0" },
		{ "(-2147483647 - 1) / 1", "-2147483648" },
		{ "1 << 33", "2" },
		{ "1 << 31", "-2147483648" },
		{ "-8 >> 1", "-4" },
		{ "-1 >> 40", "-1" },
		{ "0x70000000 >> -1", "0" },
		{ "3 < 4", "1" }, { "4 < 3", "0" }, { "3 > 3", "0" }, { "3 <= 3", "1" }, { "2 >= 3", "0" },
		{ "3 == 3", "1" }, { "3 != 3", "0" },
		{ "12 & 10", "8" }, { "12 ^ 10", "6" }, { "12 | 10", "14" },
		{ "2 && 3", "1" }, { "2 && 0", "0" }, { "0 || 0", "0" }, { "0 || 5", "1" },
		{ "~0", "-1" }, { "!5", "0" }, { "!0", "1" }, { "-(-3)", "3" }, { "+7", "7" },
		{ "(1 + 2) * (3 - 4) / 2", "-1" },
		// Character constants: one byte (signed), or an escaped quote or backslash.
		{ "x = 'A'", "(= x#L0 65)" },
		{ "x = '\\''", "(= x#L0 39)" },
		{ "x = '\\\\'", "(= x#L0 92)" },
		{ "'\xe9' + 0", "-23" },
		{ "'A' + 1", "66" },
	};
	for (const fold_case &c : cases)
		EXPECT_EQ(fold(c.expr), c.folded) << c.expr;
}

TEST_F(JafFold, float_folds)
{
	// Arithmetic with a float operand yields a float, printed with an "f", while comparisons yield
	// a plain int 0 or 1. Float division by zero folds to an infinity instead of being an error as
	// it is for ints.
	static const fold_case cases[] = {
		{ "1 + 2.0", "3f" },
		{ "2.0 * 3", "6f" },
		{ "1 / 4.0", "0.25f" },
		{ "0.1 + 0.2", "0.3f" },
		{ "1.5 - 2", "-0.5f" },
		{ "1 < 2.5", "1" },
		{ "2.0 == 2", "1" },
		{ "2.5 != 2.5", "0" },
		{ "2.5 >= 3", "0" },
		{ "-(0.0)", "-0f" },
		{ "1.0 / 0.0", "inff" },
		{ "-1.0 / 0.0", "-inff" },
		// Integer constants become the nearest float.
		{ "16777217 + 0.0", "1.67772e+07f" },
		{ "(float)3", "3f" },
		{ "(float)\"2.5\"", "2.5f" },
		{ "(float)1.5", "1.5f" },
	};
	for (const fold_case &c : cases)
		EXPECT_EQ(fold(c.expr), c.folded) << c.expr;
	// 0.1f + 0.2f in single precision, not a double rounded afterwards.
	fold("0.1 + 0.2");
	// The printer keeps six significant digits, so "0.3f" would also match neighbouring floats;
	// only the value itself shows the precision used.
	EXPECT_EQ(folded_expr()->f, 0.1f + 0.2f);
	fold("16777217 + 0.0");
	// 16777217 is 2^24 + 1, halfway between two floats, and the tie goes to the even one,
	// 16777216.
	EXPECT_EQ(folded_expr()->f, 16777216.0f);
	// The sign bit alone changes.
	fold("-(0.0)");
	// -0.0 == 0.0 holds, so an equality check would miss a lost sign; computing 0 - 0.0 would give
	// +0.
	EXPECT_TRUE(std::signbit(folded_expr()->f));
	// A NaN is unequal to everything, itself included.
	static const fold_case nan_cases[] = {
		{ "0.0 / 0.0 == 0.0 / 0.0", "0" },
		{ "0.0 / 0.0 != 0.0 / 0.0", "1" },
		{ "0.0 / 0.0 < 1", "0" },
		{ "0.0 / 0.0 >= 1", "0" },
	};
	// NaNs are tested through comparisons, whose int results have one fixed spelling.
	for (const fold_case &c : nan_cases)
		EXPECT_EQ(fold(c.expr), c.folded) << c.expr;
}

TEST_F(JafFold, casts_and_conditionals)
{
	// Float to int drops the fraction, toward zero. 2147483520 is 2^31 - 128, the largest float
	// that still fits an int, and -2^31 fits exactly. Strings are read with C prefixes, so "017"
	// is octal 15. A constant condition leaves just the chosen arm: 1 - 1 is 0, which picks (2 ? y
	// : x), and 2 picks y.
	static const fold_case cases[] = {
		{ "(int)2.9", "2" },
		{ "(int)-2.9", "-2" },
		{ "(int)-2147483648.0", "-2147483648" },
		{ "(int)2147483520.0", "2147483520" },
		{ "(int)7", "7" },
		{ "(int)\"0x10\"", "16" },
		{ "(int)\"-12\"", "-12" },
		{ "(int)\"017\"", "15" },
		{ "(string)7", "\"7\"" },
		{ "(string)-7", "\"-7\"" },
		{ "(string)2.5", "\"2.500000\"" },
		{ "(string)\"a\"", "\"a\"" },
		{ "string(1 + 1)", "\"2\"" },
		// Casts of other values stay for code generation.
		{ "(int)fl", "(cast int fl#L3)" },
		{ "(float)x", "(cast float x#L0)" },
		{ "(void)1", "(cast void 1)" },
		{ "1 ? x : y", "x#L0" },
		{ "0 ? x : y", "y#L1" },
		{ "1 - 1 ? x : (2 ? y : x)", "y#L1" },
		{ "x ? 1 : 2", "(? x#L0 1 2)" },
		{ "x ? 1 + 1 : 2", "(? x#L0 2 2)" },
	};
	for (const fold_case &c : cases)
		EXPECT_EQ(fold(c.expr), c.folded) << c.expr;
	// The string of a float cast back to int is not an integer.
	EXPECT_EQ(failure("void f() { (int)(string)(float)3; }"), "Invalid integer constant: 3.000000");
}

TEST_F(JafFold, non_constants_stay)
{
	// An operator folds only when its operands are constants: y * 0 is not simplified, and x / 0
	// stays in the tree without an error. Constant parts inside still fold, so fl * (1 + 1) first
	// gets 2 and then 2f. Operators on string constants are left alone too.
	static const fold_case cases[] = {
		// Mixed arithmetic converts the int side, constant or not.
		{ "i + 1.5", "(+ (cast float i#L2) 1.5f)" },
		{ "fl < 2", "(< fl#L3 2f)" },
		{ "2 < fl", "(< 2f fl#L3)" },
		{ "fl * (1 + 1)", "(* fl#L3 2f)" },
		{ "x + y * 0", "(+ x#L0 (* y#L1 0))" },
		{ "x = 2 * 3", "(= x#L0 6)" },
		{ "x += 1 << 2", "(+= x#L0 4)" },
		{ "\"a\" + \"b\"", "(+ \"a\" \"b\")" },
		{ "\"a\" == \"a\"", "(== \"a\" \"a\")" },
		{ "+x", "x#L0" },
		{ "-x", "(neg x#L0)" },
		{ "-fl", "(neg fl#L3)" },
		{ "!x", "(! x#L0)" },
		{ "x++", "(post++ x#L0)" },
		{ "(1, x)", "(, 1 x#L0)" },
		{ "(x, 1 + 1)", "(, x#L0 2)" },
		{ "system.Exit(1 + 1)", "(sys#0 2)" },
		{ "s + (string)(1 + 2)", "(+ s#L4 \"3\")" },
		{ "x / 0", "(/ x#L0 0)" },
		{ "x % 0", "(% x#L0 0)" },
	};
	for (const fold_case &c : cases)
		EXPECT_EQ(fold(c.expr), c.folded) << c.expr;
}

TEST_F(JafFold, fold_errors)
{
	// The minus sign is an operator on a literal, so -2147483648 fails on 2147483648 before any
	// negation; other cases write -2147483647 - 1. -2147483904 is -2^31 - 256, the first float
	// below the int range. Assigning 1e10 to x meets the same range check as a written cast.
	static const struct {
		const char *expr;
		const char *message;
	} cases[] = {
		{ "-2147483648", "Invalid integer constant: 2147483648" },
		{ "1 / 0", "Division by zero in constant expression" },
		{ "x = 1 / (1 - 1)", "Division by zero in constant expression" },
		{ "1 % 0", "Remainder by zero in constant expression" },
		{ "(-2147483647 - 1) / -1", "Integer overflow in constant expression: -2147483648 / -1" },
		{ "(int)3e10", "Float constant out of range for int: 3e+10" },
		{ "(int)2147483648.0", "Float constant out of range for int: 2.14748e+09" },
		{ "(int)-2147483904.0", "Float constant out of range for int: -2.14748e+09" },
		{ "(int)(0.0 / 0.0)", "Float constant out of range for int: " },
		{ "(int)(1.0 / 0.0)", "Float constant out of range for int: inf" },
		{ "x = 1e10", "Float constant out of range for int: 1e+10" },
		{ "(int)\"ten\"", "Invalid integer constant: ten" },
		{ "(int)\"\"", "Invalid integer constant: " },
		{ "(float)\"x\"", "Invalid floating point constant" },
		{ "'ab' + 1", "Invalid character constant" },
		{ "'\\n' + 1", "Invalid character constant" },
		{ "x = '\\x41'", "Invalid character constant" },
	};
	for (const auto &c : cases) {
		std::string msg = failure(std::string("void f() { int x; ") + c.expr + "; }");
		// Only the start of the message is compared. The NaN case needs this, as its expected text
		// ends before the printed value, which may be "nan" or "-nan" depending on the C library.
		EXPECT_EQ(msg.substr(0, strlen(c.message)), c.message) << c.expr;
	}
}

} // namespace
