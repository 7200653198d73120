// JAF type checking: the type of every expression, names resolved to variables and functions, call arguments mapped to slots.
#include <cstdlib>
#include <cstring>
#include <string>

#include "jaf.h"
#include "jaf_env.h"
#include "ain_text.h"
#include "tessel/instructions.h"
#include "tessel/string.h"
#include "tessel/system.h"

// ---- Type classes ----

enum ain_data_type strip_ref(enum ain_data_type type)
{
	// Only the type code changes here; a struct number or rank kept beside it is untouched. A code
	// without a case comes back as it is, so plain types may be passed freely.
	switch (type) {
	case AIN_REF_INT: return AIN_INT;
	case AIN_REF_FLOAT: return AIN_FLOAT;
	case AIN_REF_STRING: return AIN_STRING;
	case AIN_REF_STRUCT: return AIN_STRUCT;
	case AIN_REF_ARRAY_INT: return AIN_ARRAY_INT;
	case AIN_REF_ARRAY_FLOAT: return AIN_ARRAY_FLOAT;
	case AIN_REF_ARRAY_STRING: return AIN_ARRAY_STRING;
	case AIN_REF_ARRAY_STRUCT: return AIN_ARRAY_STRUCT;
	case AIN_REF_FUNC_TYPE: return AIN_FUNC_TYPE;
	case AIN_REF_ARRAY_FUNC_TYPE: return AIN_ARRAY_FUNC_TYPE;
	case AIN_REF_BOOL: return AIN_BOOL;
	case AIN_REF_ARRAY_BOOL: return AIN_ARRAY_BOOL;
	case AIN_REF_LONG_INT: return AIN_LONG_INT;
	case AIN_REF_ARRAY_LONG_INT: return AIN_ARRAY_LONG_INT;
	default: return type;
	}
}

// References to scalars fill two consecutive variable slots, and map_arguments relies on this to
// step over the second one. References to strings, structs and arrays count as one slot.
bool ain_wide_type(enum ain_data_type type)
{
	return type == AIN_REF_INT || type == AIN_REF_FLOAT || type == AIN_REF_BOOL || type == AIN_REF_LONG_INT;
}

// The element type is plain whether the array came by value or by reference: AIN_REF_ARRAY_INT and
// AIN_ARRAY_INT both give AIN_INT. A type that is no array gives AIN_VOID rather than an error, so
// callers check with is_subscriptable first if they need a real element.
enum ain_data_type array_data_type(enum ain_data_type type)
{
	switch (type) {
	case AIN_ARRAY_INT:
	case AIN_REF_ARRAY_INT: return AIN_INT;
	case AIN_ARRAY_FLOAT:
	case AIN_REF_ARRAY_FLOAT: return AIN_FLOAT;
	case AIN_ARRAY_STRING:
	case AIN_REF_ARRAY_STRING: return AIN_STRING;
	case AIN_ARRAY_STRUCT:
	case AIN_REF_ARRAY_STRUCT: return AIN_STRUCT;
	case AIN_ARRAY_FUNC_TYPE:
	case AIN_REF_ARRAY_FUNC_TYPE: return AIN_FUNC_TYPE;
	case AIN_ARRAY_BOOL:
	case AIN_REF_ARRAY_BOOL: return AIN_BOOL;
	case AIN_ARRAY_LONG_INT:
	case AIN_REF_ARRAY_LONG_INT: return AIN_LONG_INT;
	case AIN_ARRAY_DELEGATE:
	case AIN_REF_ARRAY_DELEGATE: return AIN_DELEGATE;
	case AIN_ARRAY:
		ERROR("ain v11+ arrays not supported");
	default: return AIN_VOID;
	}
}

static bool is_subscriptable(enum ain_data_type t)
{
	// The two range tests depend on the order of the enumerators: the int, float, string and
	// struct arrays must stay adjacent, in both the plain and the reference group. The later array
	// kinds lie outside those ranges and are tested one by one.
	return (t >= AIN_ARRAY_INT && t <= AIN_ARRAY_STRUCT) || (t >= AIN_REF_ARRAY_INT && t <= AIN_REF_ARRAY_STRUCT)
		|| t == AIN_ARRAY_FUNC_TYPE || t == AIN_REF_ARRAY_FUNC_TYPE || t == AIN_ARRAY_BOOL
		|| t == AIN_REF_ARRAY_BOOL || t == AIN_ARRAY_LONG_INT || t == AIN_REF_ARRAY_LONG_INT
		|| t == AIN_ARRAY_DELEGATE || t == AIN_REF_ARRAY_DELEGATE;
}

// Bool counts as a number here but not in is_integer, so a bool can be compared or added to
// another bool, while the bitwise, shift and logical operators reject it.
static bool is_numeric(enum ain_data_type t)
{
	switch (t) {
	case AIN_INT: case AIN_FLOAT: case AIN_BOOL: case AIN_LONG_INT:
	case AIN_REF_INT: case AIN_REF_FLOAT: case AIN_REF_BOOL: case AIN_REF_LONG_INT:
		return true;
	default:
		return false;
	}
}

static bool is_integer(enum ain_data_type t)
{
	return t == AIN_INT || t == AIN_LONG_INT || t == AIN_REF_INT || t == AIN_REF_LONG_INT;
}

static bool is_string(enum ain_data_type t)
{
	return t == AIN_STRING || t == AIN_REF_STRING;
}

const char *jaf_typestr(enum jaf_type type)
{
	switch (type) {
	case JAF_VOID: return "void";
	case JAF_INT: return "int";
	case JAF_FLOAT: return "float";
	case JAF_STRING: return "string";
	case JAF_STRUCT: return "struct";
	case JAF_ENUM: return "enum";
	case JAF_TYPEDEF: return "typedef";
	case JAF_FUNCTYPE: return "functype";
	}
	// Reached only for a value that matches no enumerator; the switch has no default.
	return "unknown";
}

// The name of a type in messages. The function-reference code is not a
// model type; it is named here rather than as an unknown code.
static std::string type_name(enum ain_data_type type)
{
	if (type == JAF_FUNCTION_REF)
		return "function";
	return ain_strtype(nullptr, type, -1);
}

[[noreturn]] static void type_error(enum ain_data_type expected, enum ain_data_type got)
{
	ERROR("Type error (expected %s; got %s)", type_name(expected).c_str(), type_name(got).c_str());
}

// ---- Type relations ----

static bool numbered_type(enum ain_data_type t)
{
	// For these kinds the type code alone does not identify the type: struc holds the number of
	// the struct, function type or function. For the rest struc carries no meaning in a comparison
	// and may differ.
	return t == AIN_STRUCT || t == AIN_FUNC_TYPE || t == JAF_FUNCTION_REF;
}

static bool type_equal(enum ain_data_type a, int32_t a_struc, enum ain_data_type b, int32_t b_struc)
{
	// References are dropped on both sides, so a ref int equals an int. Two structs numbered 3 and
	// 4 differ, while two ints with struc -1 and 0 are equal.
	enum ain_data_type da = strip_ref(a);
	if (da != strip_ref(b))
		return false;
	return !numbered_type(da) || a_struc == b_struc;
}

bool jaf_type_equal(const struct ain_type *a, const struct ain_type *b)
{
	return type_equal(a->data, a->struc, b->data, b->struc);
}

bool jaf_type_equal(const struct jaf_valuetype *a, const struct jaf_valuetype *b)
{
	return type_equal(a->data, a->struc, b->data, b->struc);
}

static void check_type(struct jaf_expression *expr, enum ain_data_type data, int32_t struc)
{
	if (type_equal(expr->valuetype.data, expr->valuetype.struc, data, struc))
		return;
	// An int and a float are accepted for each other (not through a
	// reference); jaf_convert_for_slot marks the conversion.
	const enum ain_data_type got = expr->valuetype.data;
	// The unstripped codes are compared on purpose: a float is accepted for an int, but a ref int
	// for a float, or a float for a ref int, falls through to the error. A long int has no such
	// allowance and does not match an int.
	if ((got == AIN_INT && data == AIN_FLOAT) || (got == AIN_FLOAT && data == AIN_INT))
		return;
	type_error(data, got);
}

void jaf_check_type(struct jaf_expression *expr, const struct ain_type *type)
{
	check_type(expr, type->data, type->struc);
}

void jaf_check_type(struct jaf_expression *expr, const struct jaf_valuetype *type)
{
	check_type(expr, type->data, type->struc);
}

struct jaf_expression *jaf_convert_for_slot(struct jaf_arena *arena, struct jaf_expression *expr,
	enum ain_data_type slot)
{
	// The value is stripped but the slot is not: a ref int read into a float slot would be cast,
	// while a slot that is itself a reference gets the expression back unchanged. The result may
	// be a new node wrapping expr, so the caller has to store it in place of the old one.
	// Compatibility is not tested here; jaf_check_type must have passed before.
	const enum ain_data_type value = strip_ref(expr->valuetype.data);
	if (slot == AIN_FLOAT && value == AIN_INT)
		return jaf_cast_expression(arena, JAF_FLOAT, expr);
	if (slot == AIN_INT && value == AIN_FLOAT)
		return jaf_cast_expression(arena, JAF_INT, expr);
	return expr;
}

static enum ain_data_type jaf_type_check_numeric(struct jaf_expression *expr)
{
	if (!is_numeric(expr->valuetype.data))
		type_error(AIN_INT, expr->valuetype.data);
	// The stripped type is returned so that an operator's result is a plain value even when its
	// operand was a reference.
	return strip_ref(expr->valuetype.data);
}

static enum ain_data_type jaf_type_check_int(struct jaf_expression *expr)
{
	if (!is_integer(expr->valuetype.data))
		type_error(AIN_INT, expr->valuetype.data);
	return strip_ref(expr->valuetype.data);
}

static void jaf_check_types_lvalue(struct jaf_expression *expr)
{
	// Two conditions make an lvalue: the expression must name a storage place, and its type must
	// be a scalar or a string. Whole structs and arrays are therefore refused as targets.
	if (expr->type != JAF_EXP_IDENTIFIER && expr->type != JAF_EXP_MEMBER && expr->type != JAF_EXP_SUBSCRIPT)
		ERROR("Invalid expression as lvalue");
	switch (expr->valuetype.data) {
	case AIN_INT: case AIN_FLOAT: case AIN_STRING:
	case AIN_REF_INT: case AIN_REF_FLOAT: case AIN_REF_STRING:
	case AIN_BOOL: case AIN_REF_BOOL: case AIN_LONG_INT: case AIN_REF_LONG_INT:
		return;
	default:
		ERROR("Invalid type as lvalue: %d", static_cast<int>(expr->valuetype.data));
	}
}

// Expects types already stripped of references, as the jaf_type_check_ helpers return them. Int
// with long int gives long int, and float with either gives float. Bool merges only with bool, so
// bool plus int ends in the error.
static enum ain_data_type jaf_merge_types(enum ain_data_type a, enum ain_data_type b)
{
	if (a == b)
		return a;
	if ((a == AIN_INT && b == AIN_LONG_INT) || (a == AIN_LONG_INT && b == AIN_INT))
		return AIN_LONG_INT;
	if ((a == AIN_FLOAT && (b == AIN_INT || b == AIN_LONG_INT)) || (b == AIN_FLOAT && (a == AIN_INT || a == AIN_LONG_INT)))
		return AIN_FLOAT;
	ERROR("Incompatible types");
}

// ---- Derivation ----

// Expression trees can be as deep as the parser allows (thousands of
// levels in «a + b + c ...»): each kind gets its own frame, so that the
// recursion through derive stays small per level.
#define JAF_NOINLINE __attribute__((noinline))

// `callee` is set where a name may stand for a function: as the callee of
// a call and as the operand of '&'. Anywhere else a function has no value.
static void derive(struct jaf_env *env, struct jaf_expression *expr, bool callee);

// The lookup of jaf_env_lookup, also telling where the variable was found.
static struct ain_variable *lookup_variable(struct jaf_env *env, const char *name, int32_t *var_no,
	enum ain_variable_type *kind)
{
	// Scopes are searched from the innermost outwards and globals come last, so an inner variable
	// hides an outer or global one of the same name.
	for (struct jaf_env *scope = env; scope; scope = scope->parent) {
		// The entries of locals must point into the vars array of the scope's own function,
		// because the variable number is found by pointer subtraction: an entry at vars + 5 is
		// variable 5. An entry pointing anywhere else would make that subtraction meaningless.
		for (struct ain_variable *v : array_span(scope->locals, scope->nr_locals)) {
			// Variables can lack a name; those are skipped before strcmp sees them.
			if (v->name && !strcmp(v->name, name)) {
				*var_no = static_cast<int32_t>(v - env->ain->functions[scope->func_no].vars);
				*kind = AIN_VAR_LOCAL;
				return v;
			}
		}
	}
	// When this fails too, the function returns null and leaves both output parameters as the
	// caller set them.
	int no = ain_get_global_no(env->ain, name);
	if (no < 0)
		return nullptr;
	*var_no = no;
	*kind = AIN_VAR_GLOBAL;
	return &env->ain->globals[no];
}

// The number alone does not tell a local from a global, since both count from 0 in their own
// arrays; the kind is dropped here. Test the result for null before using *var_no.
struct ain_variable *jaf_env_lookup(struct jaf_env *env, const char *name, int32_t *var_no)
{
	enum ain_variable_type kind;
	return lookup_variable(env, name, var_no, &kind);
}

// False until jaf_probe_names_verbatim has run; model_name then converts every name, which costs
// an allocation but gives the same kind of result.
bool jaf_names_verbatim;

void jaf_probe_names_verbatim(void)
{
	jaf_names_verbatim = encode_text_keeps_ascii();
}

// A name's text in the model's encoding: the text itself where it needs
// no conversion (*conv none), else a converted copy (in *conv, to free).
static const char *model_name(const struct string *s, char **conv)
{
	if (jaf_names_verbatim) {
		bool plain = true;
		// One byte outside letters, digits and underscore ends the scan and sends the whole name
		// to encode_text. An empty name counts as plain.
		for (int32_t i = 0; i < s->size && plain; i++) {
			const unsigned char c = static_cast<unsigned char>(s->text[i]);
			plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
		}
		if (plain) {
			*conv = nullptr;
			// This pointer still belongs to the string and must not be freed. Callers free *conv
			// instead, which is null here, and free(nullptr) does nothing.
			return s->text;
		}
	}
	*conv = encode_text(s->text);
	return *conv;
}

// Variables are tried before functions, so a variable hides a function of the same name, even in a
// call. For a variable the kind and number are stored in the node; for a function the number goes
// into valuetype.struc.
JAF_NOINLINE static void jaf_check_types_identifier(struct jaf_env *env, struct jaf_expression *expr, bool callee)
{
	char *conv;
	const char *name = model_name(expr->ident.name, &conv);
	int32_t no = -1;
	enum ain_variable_type kind = AIN_VAR_LOCAL;
	struct ain_variable *v = lookup_variable(env, name, &no, &kind);
	if (v) {
		free(conv);
		jaf_set_valuetype(&expr->valuetype, &v->type);
		expr->ident.var_type = kind;
		expr->ident.var_no = no;
		return;
	}
	// The lookup writes only into a name with a '#', which a name used as
	// it is never has.
	int fno = ain_get_function_no(env->ain, const_cast<char *>(name));
	// After this, name may point to freed memory, so the messages below use the text from the
	// expression instead.
	free(conv);
	if (fno < 0)
		ERROR("Undefined variable: %s", expr->ident.name->text);
	if (!callee)
		ERROR("Function used as a value: %s", expr->ident.name->text);
	// Clears the other fields, such as rank, before the function number is put into struc.
	expr->valuetype = {};
	expr->valuetype.data = JAF_FUNCTION_REF;
	expr->valuetype.struc = fno;
}

JAF_NOINLINE static void jaf_check_types_unary(struct jaf_env *env, struct jaf_expression *expr)
{
	struct jaf_expression *operand = expr->expr;
	// The operand is derived first because each case below reads its type. Only '&' passes true,
	// which lets a bare function name through.
	derive(env, operand, expr->op == JAF_AMPERSAND);
	switch (expr->op) {
	case JAF_AMPERSAND:
		// A variable's name passes this test and is caught by the next one, which requires that
		// the name resolved to a function.
		if (operand->type != JAF_EXP_IDENTIFIER)
			ERROR("Non-identifier in '&' expression");
		if (operand->valuetype.data != JAF_FUNCTION_REF)
			ERROR("Non-function in '&' expression");
		expr->valuetype.data = JAF_FUNCTION_REF;
		expr->valuetype.struc = operand->valuetype.struc;
		break;
	case JAF_BIT_NOT:
	case JAF_LOG_NOT:
		// The result keeps the operand's own integer type, so negating a long int gives a long
		// int.
		expr->valuetype.data = jaf_type_check_int(operand);
		break;
	case JAF_PRE_INC:
	case JAF_PRE_DEC:
	case JAF_POST_INC:
	case JAF_POST_DEC:
		// Both checks are needed: the lvalue check lets strings through, and the numeric check
		// then rejects them. A literal is numeric but fails as an lvalue.
		jaf_check_types_lvalue(operand);
		expr->valuetype.data = jaf_type_check_numeric(operand);
		break;
	case JAF_UNARY_PLUS:
	case JAF_UNARY_MINUS:
		expr->valuetype.data = jaf_type_check_numeric(operand);
		break;
	default:
		ERROR("Unhandled unary operator");
	}
}

JAF_NOINLINE static void jaf_check_types_binary(struct jaf_env *env, struct jaf_expression *expr)
{
	derive(env, expr->lhs, false);
	derive(env, expr->rhs, false);
	// Kept with its reference, if it has one; the string tests and the assignment cases below rely
	// on this exact type.
	const enum ain_data_type left = expr->lhs->valuetype.data;
	switch (expr->op) {
	case JAF_REMAINDER:
	case JAF_LSHIFT:
	case JAF_RSHIFT:
	case JAF_BIT_AND:
	case JAF_BIT_XOR:
	case JAF_BIT_IOR:
	case JAF_LOG_AND:
	case JAF_LOG_OR:
		jaf_type_check_int(expr->lhs);
		jaf_type_check_int(expr->rhs);
		expr->valuetype.data = AIN_INT;
		break;
	case JAF_PLUS:
		// The left operand decides whether this is a concatenation. With a number on the left and
		// a string on the right, the numeric check further down reports the error.
		if (is_string(left)) {
			if (!is_string(expr->rhs->valuetype.data))
				type_error(AIN_STRING, expr->rhs->valuetype.data);
			expr->valuetype.data = AIN_STRING;
			break;
		}
		[[fallthrough]];
	case JAF_MULTIPLY:
	case JAF_DIVIDE:
	case JAF_MINUS: {
		enum ain_data_type a = jaf_type_check_numeric(expr->lhs);
		enum ain_data_type b = jaf_type_check_numeric(expr->rhs);
		// For example, ref int plus float: the checks return int and float, and the merge gives
		// float. The operands themselves are not cast here.
		expr->valuetype.data = jaf_merge_types(a, b);
		break;
	}
	case JAF_LT:
	case JAF_GT:
	case JAF_LTE:
	case JAF_GTE:
	case JAF_EQ:
	case JAF_NEQ:
		if (is_string(left)) {
			if (!is_string(expr->rhs->valuetype.data))
				type_error(AIN_STRING, expr->rhs->valuetype.data);
		} else {
			// The types are not merged, so any two numeric kinds may be compared, a bool with an
			// int included.
			jaf_type_check_numeric(expr->lhs);
			jaf_type_check_numeric(expr->rhs);
		}
		// A comparison yields an int, not a bool, which is also the type the condition of a
		// ternary must have.
		expr->valuetype.data = AIN_INT;
		break;
	case JAF_ASSIGN:
	case JAF_MUL_ASSIGN:
	case JAF_DIV_ASSIGN:
	case JAF_MOD_ASSIGN:
	case JAF_ADD_ASSIGN:
	case JAF_SUB_ASSIGN:
	case JAF_LSHIFT_ASSIGN:
	case JAF_RSHIFT_ASSIGN:
	case JAF_AND_ASSIGN:
	case JAF_XOR_ASSIGN:
	case JAF_OR_ASSIGN:
		jaf_check_types_lvalue(expr->lhs);
		// With an int target and a float value this check passes, and the conversion below then
		// wraps the value in a cast to int. In the other order the cast would hide the value's
		// type from the check.
		jaf_check_type(expr->rhs, &expr->lhs->valuetype);
		// The value is converted to the target's type before it is
		// stored (or combined, for the compound forms).
		expr->rhs = jaf_convert_for_slot(env->arena, expr->rhs, left);
		// An assignment has the type of its target, so it can be the value of another one, as in a
		// = b = 1.
		expr->valuetype.data = left;
		break;
	default:
		// Also the reference assignment "<-".
		ERROR("Unhandled binary operator");
	}
}

// Checks the arguments against the callee's parameter slots and records
// the slot each one goes to; a wide parameter takes two slots.
static void map_arguments(struct jaf_arena *arena, struct jaf_argument_list *args, struct ain_variable *vars, int32_t nr_args,
	int32_t nr_vars)
{
	// A model read from a file may claim more arguments than variables.
	const int32_t nr_slots = nr_args < nr_vars ? nr_args : nr_vars;
	// The extra element keeps the size above zero for a call without arguments.
	const size_t var_nos_size = (static_cast<size_t>(args->nr_items) + 1) * sizeof(int32_t);
	args->var_nos = static_cast<int32_t *>(jaf_alloc(arena, var_nos_size));
	// i counts arguments while slot counts variables. With parameters ref int and int, the first
	// argument goes to slot 0 and takes 0 and 1, the second goes to slot 2; var_nos becomes 0, 2
	// and slot ends at 3.
	int32_t slot = 0;
	for (int32_t i = 0; i < args->nr_items; i++) {
		// Must come before vars[slot] is read, as it keeps the index inside the array.
		if (slot >= nr_slots)
			ERROR("Too many arguments to function");
		jaf_check_type(args->items[i], &vars[slot].type);
		args->items[i] = jaf_convert_for_slot(arena, args->items[i], vars[slot].type.data);
		args->var_nos[i] = slot;
		slot += ain_wide_type(vars[slot].type.data) ? 2 : 1;
	}
	// nr_args counts slots, not arguments, so it is compared with slot: in the example above it is
	// 3 for two arguments.
	if (slot != nr_args)
		ERROR("Too few arguments to function");
}

JAF_NOINLINE static void jaf_check_types_funcall(struct jaf_env *env, struct jaf_expression *expr)
{
	struct ain *ain = env->ain;
	struct jaf_expression *fun = expr->call.fun;
	derive(env, fun, true);
	const enum ain_data_type ct = fun->valuetype.data;
	// What this number indexes depends on ct: the functions for a function reference, the function
	// types for a function-type value.
	const int32_t no = fun->valuetype.struc;
	if (ct != JAF_FUNCTION_REF && ct != AIN_FUNC_TYPE)
		type_error(AIN_FUNC_TYPE, ct);
	// map_arguments compares the arguments' types with the parameters, so they have to be derived
	// before it runs.
	for (struct jaf_expression *arg : array_span(expr->call.args->items, expr->call.args->nr_items))
		derive(env, arg, false);
	if (ct == JAF_FUNCTION_REF) {
		struct ain_function *f = &ain->functions[no];
		expr->call.func_no = no;
		jaf_set_valuetype(&expr->valuetype, &f->return_type);
		map_arguments(env->arena, expr->call.args, f->vars, f->nr_args, f->nr_vars);
	} else {
		// A function-type value from a model read from a file may name
		// no function type.
		if (no < 0 || no >= ain->nr_function_types)
			ERROR("Invalid function type: %d", no);
		struct ain_function_type *t = &ain->function_types[no];
		// Here func_no is a function type's number, while in the branch above it is a function's.
		// Only the callee's value type tells the two apart.
		expr->call.func_no = no;
		jaf_set_valuetype(&expr->valuetype, &t->return_type);
		map_arguments(env->arena, expr->call.args, t->variables, t->nr_arguments, t->nr_variables);
	}
}

JAF_NOINLINE static void jaf_check_types_syscall(struct jaf_env *env, struct jaf_expression *expr)
{
	struct jaf_argument_list *args = expr->call.args;
	for (struct jaf_expression *arg : array_span(args->items, args->nr_items))
		derive(env, arg, false);
	// Unlike in an ordinary call, func_no is an input here, set before type checking. It has to be
	// in range before it indexes the table.
	if (expr->call.func_no < 0 || expr->call.func_no >= NR_SYSCALLS)
		ERROR("Invalid system call: %d", expr->call.func_no);
	const struct syscall *sys = &syscalls[expr->call.func_no];
	const int32_t expected = static_cast<int32_t>(sys->nr_args);
	if (args->nr_items != expected) {
		const char *name = sys->name;
		// The message adds "system." itself, so the seven characters of that prefix are skipped
		// where the table's name already has them.
		if (!strncmp(name, "system.", 7))
			name += 7;
		ERROR("Wrong number of arguments to syscall 'system.%s' (expected %d; got %d)", name,
			expected, args->nr_items);
	}
	// Each argument matches the table entry at its own position; there is no slot mapping as in
	// map_arguments, and var_nos is not filled.
	for (int32_t i = 0; i < args->nr_items; i++) {
		// The table holds bare type codes, so a full type is built for jaf_check_type, with -1 as
		// the struct number.
		struct ain_type t = {};
		t.data = sys->argtypes[i];
		t.struc = -1;
		jaf_check_type(args->items[i], &t);
		args->items[i] = jaf_convert_for_slot(env->arena, args->items[i], t.data);
	}
	jaf_set_valuetype(&expr->valuetype, &sys->return_type);
}

JAF_NOINLINE static void jaf_check_types_member(struct jaf_env *env, struct jaf_expression *expr)
{
	struct ain *ain = env->ain;
	struct jaf_expression *obj = expr->member.struc;
	derive(env, obj, false);
	const enum ain_data_type t = obj->valuetype.data;
	if (t != AIN_STRUCT && t != AIN_REF_STRUCT)
		type_error(AIN_STRUCT, t);
	const int32_t sno = obj->valuetype.struc;
	// The struct number comes from the object's type and may name no struct, so it is tested
	// before it is used as an index.
	if (sno < 0 || sno >= ain->nr_structures)
		ERROR("Invalid struct type: %d", sno);
	struct ain_struct *s = &ain->structures[sno];
	// This copy belongs to the function and is freed on both the found and the not-found path.
	char *name = encode_text(expr->member.name->text);
	for (int32_t i = 0; i < s->nr_members; i++) {
		if (s->members[i].name && !strcmp(s->members[i].name, name)) {
			free(name);
			jaf_set_valuetype(&expr->valuetype, &s->members[i].type);
			// The index in the struct's member list is recorded; with duplicate names the first
			// one wins.
			expr->member.member_no = i;
			return;
		}
	}
	// ERROR does not return, so the text is copied to let name be freed before the message is
	// made.
	std::string shown = name;
	free(name);
	ERROR("Invalid struct member name: %s", shown.c_str());
}

JAF_NOINLINE static void jaf_check_types_subscript(struct jaf_env *env, struct jaf_expression *expr)
{
	derive(env, expr->subscript.expr, false);
	derive(env, expr->subscript.index, false);
	const struct jaf_valuetype array = expr->subscript.expr->valuetype;
	// Tested ahead of is_subscriptable, which would otherwise turn this case into a general type
	// error.
	if (array.data == AIN_ARRAY)
		ERROR("ain v11+ arrays not supported");
	if (!is_subscriptable(array.data))
		type_error(AIN_ARRAY, array.data);
	jaf_type_check_int(expr->subscript.index);
	// «array@int@0» declares an array without dimensions: nothing to index.
	if (array.rank < 1)
		ERROR("Subscript of an array of rank 0");
	expr->valuetype = {};
	// The struct number is carried over so that an element of a struct array can still be used in
	// a member expression.
	expr->valuetype.struc = array.struc;
	// Each subscript removes one dimension. For an int array of rank 2, a[1] is still an int
	// array, now of rank 1, and a[1][2] is an int with rank 0.
	if (array.rank > 1) {
		expr->valuetype.data = array.data;
		expr->valuetype.rank = array.rank - 1;
	} else {
		expr->valuetype.data = array_data_type(array.data);
	}
}

JAF_NOINLINE static void jaf_check_types_ternary(struct jaf_env *env, struct jaf_expression *expr)
{
	derive(env, expr->condition, false);
	derive(env, expr->consequent, false);
	derive(env, expr->alternative, false);
	// The code must be exactly AIN_INT; no reference is stripped and no conversion is made.
	// Comparisons and logical operators produce this type.
	if (expr->condition->valuetype.data != AIN_INT)
		type_error(AIN_INT, expr->condition->valuetype.data);
	// An int and a float are not reconciled here as they are for arguments, so a conditional with
	// 1 and 2.0 as its branches is an error.
	if (!jaf_type_equal(&expr->consequent->valuetype, &expr->alternative->valuetype))
		ERROR("Mismatched types in conditional expression");
	expr->valuetype = expr->consequent->valuetype;
}

// Works from the leaves up: the helpers derive the children first, then compute the node's own
// type from theirs. Only the identifier case uses callee.
static void derive(struct jaf_env *env, struct jaf_expression *expr, bool callee)
{
	switch (expr->type) {
	case JAF_EXP_VOID:
		expr->valuetype.data = AIN_VOID;
		break;
	case JAF_EXP_INT:
	case JAF_EXP_CHAR:
		expr->valuetype.data = AIN_INT;
		break;
	case JAF_EXP_FLOAT:
		expr->valuetype.data = AIN_FLOAT;
		break;
	case JAF_EXP_STRING:
		expr->valuetype.data = AIN_STRING;
		break;
	case JAF_EXP_IDENTIFIER:
		jaf_check_types_identifier(env, expr, callee);
		break;
	case JAF_EXP_UNARY:
		jaf_check_types_unary(env, expr);
		break;
	case JAF_EXP_BINARY:
		jaf_check_types_binary(env, expr);
		break;
	case JAF_EXP_TERNARY:
		jaf_check_types_ternary(env, expr);
		break;
	case JAF_EXP_FUNCALL:
		jaf_check_types_funcall(env, expr);
		break;
	case JAF_EXP_SYSCALL:
		jaf_check_types_syscall(env, expr);
		break;
	case JAF_EXP_CAST:
		// The operand's type is not checked here: code generation rejects
		// the conversions it cannot make.
		derive(env, expr->cast.expr, false);
		expr->valuetype.data = jaf_to_ain_data_type(expr->cast.type, 0);
		break;
	case JAF_EXP_MEMBER:
		jaf_check_types_member(env, expr);
		break;
	case JAF_EXP_SEQ:
		// The head's type is not used, but deriving it still resolves its names and checks its
		// calls.
		derive(env, expr->seq.head, false);
		derive(env, expr->seq.tail, false);
		expr->valuetype = expr->seq.tail->valuetype;
		break;
	case JAF_EXP_SUBSCRIPT:
		jaf_check_types_subscript(env, expr);
		break;
	default:
		ERROR("Invalid expression type: %d", static_cast<int>(expr->type));
	}
}

void jaf_derive_types(struct jaf_env *env, struct jaf_expression *expr)
{
	// With callee false, an expression that is nothing but a function's name is rejected. The
	// results are written into the tree itself, where argument and assignment nodes may also gain
	// casts.
	derive(env, expr, false);
}
