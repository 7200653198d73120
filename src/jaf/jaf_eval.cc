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

// A node that folding drops (the shell of a folded operation, an operand
// folded into the other) stays in the tree's arena.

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
		return operand;
	case JAF_BIT_NOT:
		if (operand->type != JAF_EXP_INT)
			return expr;
		operand->i = ~operand->i;
		return operand;
	case JAF_LOG_NOT:
		if (operand->type != JAF_EXP_INT)
			return expr;
		operand->i = operand->i == 0 ? 1 : 0;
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
static struct jaf_expression *simplify_cast_to_float(struct jaf_arena *arena, struct jaf_expression *expr)
{
	if (strip_ref(expr->valuetype.data) == AIN_FLOAT)
		return expr;
	if (expr->type == JAF_EXP_INT) {
		expr->type = JAF_EXP_FLOAT;
		expr->f = static_cast<float>(expr->i);
		expr->valuetype.data = AIN_FLOAT;
		return expr;
	}
	return jaf_cast_expression(arena, JAF_FLOAT, expr);
}

// A float operand (also through a reference, whose value is a float once
// fetched) makes both operands float.
static void jaf_normalize_for_arithmetic(struct jaf_arena *arena, struct jaf_expression *expr)
{
	if (strip_ref(expr->lhs->valuetype.data) != AIN_FLOAT && strip_ref(expr->rhs->valuetype.data) != AIN_FLOAT)
		return;
	expr->lhs = simplify_cast_to_float(arena, expr->lhs);
	expr->rhs = simplify_cast_to_float(arena, expr->rhs);
}

bool jaf_is_mixed_arithmetic(enum jaf_operator op)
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
	return l;
}

JAF_NOINLINE static struct jaf_expression *simplify_binary(struct jaf_arena *arena, struct jaf_expression *expr)
{
	if (expr->op < JAF_MULTIPLY || expr->op > JAF_REF_ASSIGN)
		ERROR("Invalid binary operator");
	if (jaf_is_mixed_arithmetic(expr->op))
		jaf_normalize_for_arithmetic(arena, expr);
	struct jaf_expression *l = expr->lhs;
	struct jaf_expression *r = expr->rhs;
	if (l->type == JAF_EXP_INT && r->type == JAF_EXP_INT) {
		int32_t v;
		if (!fold_integers(expr->op, l->i, r->i, &v))
			return expr;
		l->i = v;
		return l;
	}
	if (l->type == JAF_EXP_FLOAT && r->type == JAF_EXP_FLOAT)
		return fold_floats(expr);
	return expr;
}

// ---- Casts ----

bool jaf_float_fits_int(float f)
{
	return f >= -2147483648.0f && f < 2147483648.0f;
}

// A float constant truncated toward zero; only values that fit an int.
static int32_t float_to_int(float f)
{
	if (!jaf_float_fits_int(f))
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

// A constant node turned into a constant of another kind in place (the
// constant kinds take the same room), as a new one would be.
static void set_int(struct jaf_expression *e, int32_t v)
{
	e->type = JAF_EXP_INT;
	e->i = v;
	e->valuetype = { AIN_INT, -1, 0 };
}

static void set_float(struct jaf_expression *e, float f)
{
	e->type = JAF_EXP_FLOAT;
	e->f = f;
	e->valuetype = { AIN_FLOAT, -1, 0 };
}

struct jaf_expression *jaf_fold_conversion(struct jaf_arena *arena, struct jaf_expression *expr,
	enum ain_data_type slot)
{
	if (slot == AIN_FLOAT && expr->type == JAF_EXP_INT) {
		set_float(expr, static_cast<float>(expr->i));
		return expr;
	}
	if (slot == AIN_INT && expr->type == JAF_EXP_FLOAT) {
		set_int(expr, float_to_int(expr->f));
		return expr;
	}
	return jaf_convert_for_slot(arena, expr, slot);
}

JAF_NOINLINE static struct jaf_expression *jaf_simplify_cast(struct jaf_arena *arena, struct jaf_expression *expr)
{
	struct jaf_expression *operand = expr->cast.expr;
	const enum jaf_expression_type k = operand->type;
	if (k != JAF_EXP_INT && k != JAF_EXP_FLOAT && k != JAF_EXP_STRING)
		return expr;
	switch (expr->cast.type) {
	case JAF_INT:
		if (k == JAF_EXP_FLOAT)
			set_int(operand, float_to_int(operand->f));
		else if (k == JAF_EXP_STRING)
			set_int(operand, string_to_int(operand->s));
		return operand;
	case JAF_FLOAT:
		if (k == JAF_EXP_INT)
			set_float(operand, static_cast<float>(operand->i));
		else if (k == JAF_EXP_STRING)
			set_float(operand, string_to_float(operand->s));
		return operand;
	case JAF_STRING: {
		if (k == JAF_EXP_STRING)
			return operand;
		char buf[512];
		int n;
		if (k == JAF_EXP_INT)
			n = snprintf(buf, sizeof buf, "%i", operand->i);
		else
			n = snprintf(buf, sizeof buf, "%f", static_cast<double>(operand->f));
		if (n < 0 || static_cast<size_t>(n) >= sizeof buf)
			ERROR("Constant too long for a string");
		operand->type = JAF_EXP_STRING;
		operand->s = jaf_make_string(arena, buf, static_cast<size_t>(n));
		operand->valuetype = { AIN_STRING, -1, 0 };
		return operand;
	}
	default:
		return expr;
	}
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
	expr->type = JAF_EXP_INT;
	expr->i = v;
	expr->valuetype.data = AIN_INT;
	return expr;
}

// ---- Folding ----

struct jaf_expression *jaf_simplify(struct jaf_arena *arena, struct jaf_expression *expr)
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
		expr->expr = jaf_simplify(arena, expr->expr);
		return simplify_unary(expr);
	case JAF_EXP_BINARY:
		expr->lhs = jaf_simplify(arena, expr->lhs);
		expr->rhs = jaf_simplify(arena, expr->rhs);
		return simplify_binary(arena, expr);
	case JAF_EXP_TERNARY: {
		expr->condition = jaf_simplify(arena, expr->condition);
		expr->consequent = jaf_simplify(arena, expr->consequent);
		expr->alternative = jaf_simplify(arena, expr->alternative);
		if (expr->condition->type != JAF_EXP_INT)
			return expr;
		const bool taken = expr->condition->i != 0;
		struct jaf_expression *kept = taken ? expr->consequent : expr->alternative;
		return kept;
	}
	case JAF_EXP_FUNCALL:
	case JAF_EXP_SYSCALL: {
		if (expr->call.fun)
			expr->call.fun = jaf_simplify(arena, expr->call.fun);
		struct jaf_argument_list *args = expr->call.args;
		for (int32_t i = 0; i < args->nr_items; i++)
			args->items[i] = jaf_simplify(arena, args->items[i]);
		return expr;
	}
	case JAF_EXP_CAST:
		expr->cast.expr = jaf_simplify(arena, expr->cast.expr);
		return jaf_simplify_cast(arena, expr);
	case JAF_EXP_MEMBER:
		expr->member.struc = jaf_simplify(arena, expr->member.struc);
		return expr;
	case JAF_EXP_SEQ:
		expr->seq.head = jaf_simplify(arena, expr->seq.head);
		expr->seq.tail = jaf_simplify(arena, expr->seq.tail);
		return expr;
	case JAF_EXP_SUBSCRIPT:
		expr->subscript.expr = jaf_simplify(arena, expr->subscript.expr);
		expr->subscript.index = jaf_simplify(arena, expr->subscript.index);
		return expr;
	case JAF_EXP_CHAR:
		return jaf_simplify_char(expr);
	}
	ERROR("Invalid expression type");
}
