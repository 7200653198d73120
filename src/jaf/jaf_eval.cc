// JAF constant folding: operations on constants evaluated with 32-bit integer and float semantics, casts of constants, character constants, and the int-to-float conversions of mixed arithmetic.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jaf.h"
#include "jaf_env.h"
#include "tessel/string.h"
#include "tessel/system.h"

// Trees can be thousands of levels deep; the folding of each kind has its
// own frame, so the recursion through jaf_simplify stays small per level.
#define JAF_NOINLINE __attribute__((noinline))

// Releases a node whose children have been taken elsewhere.
static void free_shell(struct jaf_expression *expr)
{
	jaf_release(expr, jaf_expression_size(expr->type));
}

static int32_t wrap(uint32_t v)
{
	return static_cast<int32_t>(v);
}

// ---- Unary operators ----

JAF_NOINLINE static struct jaf_expression *simplify_unary(struct jaf_expression *expr)
{
	struct jaf_expression *operand = expr->expr;
	switch (expr->op) {
	case JAF_UNARY_PLUS:
		free_shell(expr);
		return operand;
	case JAF_UNARY_MINUS:
		if (operand->type == JAF_EXP_INT) {
			// The negation of INT_MIN is itself.
			operand->i = wrap(0u - static_cast<uint32_t>(operand->i));
		} else if (operand->type == JAF_EXP_FLOAT) {
			// Only the sign bit changes (0.0 becomes -0.0).
			uint32_t bits;
			memcpy(&bits, &operand->f, sizeof bits);
			bits ^= 0x80000000u;
			memcpy(&operand->f, &bits, sizeof bits);
		} else {
			return expr;
		}
		free_shell(expr);
		return operand;
	case JAF_BIT_NOT:
		if (operand->type != JAF_EXP_INT)
			return expr;
		operand->i = ~operand->i;
		free_shell(expr);
		return operand;
	case JAF_LOG_NOT:
		if (operand->type != JAF_EXP_INT)
			return expr;
		operand->i = operand->i == 0 ? 1 : 0;
		free_shell(expr);
		return operand;
	case JAF_AMPERSAND:
	case JAF_PRE_INC:
	case JAF_PRE_DEC:
	case JAF_POST_INC:
	case JAF_POST_DEC:
		return expr;
	default:
		ERROR("Invalid unary operator");
	}
}

// ---- Binary operators ----

// An operand of mixed arithmetic made float: an int constant becomes a
// float constant, anything else not already a float value is converted.
static struct jaf_expression *simplify_cast_to_float(struct jaf_expression *expr)
{
	if (strip_ref(expr->valuetype.data) == AIN_FLOAT)
		return expr;
	if (expr->type == JAF_EXP_INT) {
		expr->type = JAF_EXP_FLOAT;
		expr->f = static_cast<float>(expr->i);
		expr->valuetype.data = AIN_FLOAT;
		return expr;
	}
	return jaf_cast_expression(JAF_FLOAT, expr);
}

// A float operand (also through a reference, whose value is a float once
// fetched) makes both operands float.
static void jaf_normalize_for_arithmetic(struct jaf_expression *expr)
{
	if (strip_ref(expr->lhs->valuetype.data) != AIN_FLOAT && strip_ref(expr->rhs->valuetype.data) != AIN_FLOAT)
		return;
	expr->lhs = simplify_cast_to_float(expr->lhs);
	expr->rhs = simplify_cast_to_float(expr->rhs);
}

static bool normalized_operator(enum jaf_operator op)
{
	switch (op) {
	case JAF_MULTIPLY: case JAF_DIVIDE: case JAF_PLUS: case JAF_MINUS:
	case JAF_LT: case JAF_GT: case JAF_LTE: case JAF_GTE: case JAF_EQ: case JAF_NEQ:
		return true;
	default:
		return false;
	}
}

// Folds two integer constants; false when the operator is not folded.
static bool fold_integers(enum jaf_operator op, int32_t a, int32_t b, int32_t *out)
{
	const uint32_t ua = static_cast<uint32_t>(a);
	const uint32_t ub = static_cast<uint32_t>(b);
	switch (op) {
	case JAF_MULTIPLY: *out = wrap(ua * ub); return true;
	case JAF_DIVIDE:
		if (b == 0)
			ERROR("Division by zero in constant expression");
		if (a == INT32_MIN && b == -1)
			ERROR("Integer overflow in constant expression: %" PRId32 " / %" PRId32, a, b);
		*out = a / b;
		return true;
	case JAF_REMAINDER:
		if (b == 0)
			ERROR("Remainder by zero in constant expression");
		// INT_MIN % -1 is 0; the machine division would overflow.
		*out = b == -1 ? 0 : a % b;
		return true;
	case JAF_PLUS: *out = wrap(ua + ub); return true;
	case JAF_MINUS: *out = wrap(ua - ub); return true;
	case JAF_LSHIFT: *out = wrap(ua << (ub & 31)); return true;
	case JAF_RSHIFT: *out = a >> (b & 31); return true;
	case JAF_LT: *out = a < b; return true;
	case JAF_GT: *out = a > b; return true;
	case JAF_LTE: *out = a <= b; return true;
	case JAF_GTE: *out = a >= b; return true;
	case JAF_EQ: *out = a == b; return true;
	case JAF_NEQ: *out = a != b; return true;
	case JAF_BIT_AND: *out = a & b; return true;
	case JAF_BIT_XOR: *out = a ^ b; return true;
	case JAF_BIT_IOR: *out = a | b; return true;
	case JAF_LOG_AND: *out = a && b; return true;
	case JAF_LOG_OR: *out = a || b; return true;
	default: return false;
	}
}

static struct jaf_expression *fold_floats(struct jaf_expression *expr)
{
	struct jaf_expression *l = expr->lhs;
	const float a = l->f;
	const float b = expr->rhs->f;
	int32_t relation;
	switch (expr->op) {
	case JAF_MULTIPLY: l->f = a * b; goto folded;
	case JAF_DIVIDE: l->f = a / b; goto folded;
	case JAF_PLUS: l->f = a + b; goto folded;
	case JAF_MINUS: l->f = a - b; goto folded;
	// A NaN operand makes every relation false but inequality.
	case JAF_LT: relation = a < b; break;
	case JAF_GT: relation = a > b; break;
	case JAF_LTE: relation = a <= b; break;
	case JAF_GTE: relation = a >= b; break;
	case JAF_EQ: relation = a == b; break;
	case JAF_NEQ: relation = a != b; break;
	default: return expr;
	}
	l->type = JAF_EXP_INT;
	l->i = relation;
	l->valuetype.data = AIN_INT;
folded:
	jaf_free_expr(expr->rhs);
	free_shell(expr);
	return l;
}

JAF_NOINLINE static struct jaf_expression *simplify_binary(struct jaf_expression *expr)
{
	if (expr->op < JAF_MULTIPLY || expr->op > JAF_REF_ASSIGN)
		ERROR("Invalid binary operator");
	if (normalized_operator(expr->op))
		jaf_normalize_for_arithmetic(expr);
	struct jaf_expression *l = expr->lhs;
	struct jaf_expression *r = expr->rhs;
	if (l->type == JAF_EXP_INT && r->type == JAF_EXP_INT) {
		int32_t v;
		if (!fold_integers(expr->op, l->i, r->i, &v))
			return expr;
		l->i = v;
		jaf_free_expr(r);
		free_shell(expr);
		return l;
	}
	if (l->type == JAF_EXP_FLOAT && r->type == JAF_EXP_FLOAT)
		return fold_floats(expr);
	return expr;
}

// ---- Casts ----

// A float constant truncated toward zero; only values that fit an int.
static int32_t float_to_int(float f)
{
	if (!(f >= -2147483648.0f && f < 2147483648.0f))
		ERROR("Float constant out of range for int: %g", static_cast<double>(f));
	return static_cast<int32_t>(f);
}

// A string constant's text read as an integer literal (automatic base,
// the whole text) or as a float literal.
static int32_t string_to_int(const struct string *s)
{
	int32_t v;
	if (!jaf_integer_value(s->text, static_cast<size_t>(s->size), &v))
		ERROR("Invalid integer constant: %s", s->text);
	return v;
}

static float string_to_float(const struct string *s)
{
	float f;
	if (!jaf_float_value(s->text, static_cast<size_t>(s->size), &f))
		ERROR("Invalid floating point constant");
	return f;
}

JAF_NOINLINE static struct jaf_expression *jaf_simplify_cast(struct jaf_expression *expr)
{
	struct jaf_expression *operand = expr->cast.expr;
	const enum jaf_expression_type k = operand->type;
	if (k != JAF_EXP_INT && k != JAF_EXP_FLOAT && k != JAF_EXP_STRING)
		return expr;
	struct jaf_expression *result;
	switch (expr->cast.type) {
	case JAF_INT:
		if (k == JAF_EXP_INT) {
			free_shell(expr);
			return operand;
		}
		if (k == JAF_EXP_FLOAT)
			result = jaf_integer(float_to_int(operand->f));
		else
			result = jaf_integer(string_to_int(operand->s));
		break;
	case JAF_FLOAT:
		if (k == JAF_EXP_FLOAT) {
			free_shell(expr);
			return operand;
		}
		if (k == JAF_EXP_INT)
			result = jaf_float(static_cast<float>(operand->i));
		else
			result = jaf_float(string_to_float(operand->s));
		break;
	case JAF_STRING: {
		if (k == JAF_EXP_STRING) {
			free_shell(expr);
			return operand;
		}
		char buf[512];
		int n;
		if (k == JAF_EXP_INT)
			n = snprintf(buf, sizeof buf, "%i", operand->i);
		else
			n = snprintf(buf, sizeof buf, "%f", static_cast<double>(operand->f));
		if (n < 0 || static_cast<size_t>(n) >= sizeof buf)
			ERROR("Constant too long for a string");
		result = jaf_string(jaf_make_string(buf, static_cast<size_t>(n)));
		break;
	}
	default:
		return expr;
	}
	jaf_free_expr(expr);
	return result;
}

// ---- Character constants ----

JAF_NOINLINE static struct jaf_expression *jaf_simplify_char(struct jaf_expression *expr)
{
	const struct string *s = expr->s;
	int32_t v;
	if (s->size == 1)
		v = static_cast<int8_t>(s->text[0]);
	else if (s->size == 2 && s->text[0] == '\\' && s->text[1] == '\'')
		v = '\'';
	else if (s->size == 2 && s->text[0] == '\\' && s->text[1] == '\\')
		v = '\\';
	else
		ERROR("Invalid character constant");
	free_string(expr->s);
	expr->type = JAF_EXP_INT;
	expr->i = v;
	expr->valuetype.data = AIN_INT;
	return expr;
}

// ---- Folding ----

struct jaf_expression *jaf_simplify(struct jaf_expression *expr)
{
	if (!expr)
		return nullptr;
	switch (expr->type) {
	case JAF_EXP_VOID:
	case JAF_EXP_INT:
	case JAF_EXP_FLOAT:
	case JAF_EXP_STRING:
	case JAF_EXP_IDENTIFIER:
		return expr;
	case JAF_EXP_UNARY:
		expr->expr = jaf_simplify(expr->expr);
		return simplify_unary(expr);
	case JAF_EXP_BINARY:
		expr->lhs = jaf_simplify(expr->lhs);
		expr->rhs = jaf_simplify(expr->rhs);
		return simplify_binary(expr);
	case JAF_EXP_TERNARY: {
		expr->condition = jaf_simplify(expr->condition);
		expr->consequent = jaf_simplify(expr->consequent);
		expr->alternative = jaf_simplify(expr->alternative);
		if (expr->condition->type != JAF_EXP_INT)
			return expr;
		const bool taken = expr->condition->i != 0;
		struct jaf_expression *kept = taken ? expr->consequent : expr->alternative;
		jaf_free_expr(expr->condition);
		jaf_free_expr(taken ? expr->alternative : expr->consequent);
		free_shell(expr);
		return kept;
	}
	case JAF_EXP_FUNCALL:
	case JAF_EXP_SYSCALL: {
		if (expr->call.fun)
			expr->call.fun = jaf_simplify(expr->call.fun);
		struct jaf_argument_list *args = expr->call.args;
		for (int32_t i = 0; i < args->nr_items; i++)
			args->items[i] = jaf_simplify(args->items[i]);
		return expr;
	}
	case JAF_EXP_CAST:
		expr->cast.expr = jaf_simplify(expr->cast.expr);
		return jaf_simplify_cast(expr);
	case JAF_EXP_MEMBER:
		expr->member.struc = jaf_simplify(expr->member.struc);
		return expr;
	case JAF_EXP_SEQ:
		expr->seq.head = jaf_simplify(expr->seq.head);
		expr->seq.tail = jaf_simplify(expr->seq.tail);
		return expr;
	case JAF_EXP_SUBSCRIPT:
		expr->subscript.expr = jaf_simplify(expr->subscript.expr);
		expr->subscript.index = jaf_simplify(expr->subscript.index);
		return expr;
	case JAF_EXP_CHAR:
		return jaf_simplify_char(expr);
	}
	ERROR("Invalid expression type");
}
