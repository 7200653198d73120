// JAF code generation for expressions: values, references, operators, calls, system calls and casts.
#include <cstdlib>
#include <cstring>

#include "jaf_compile.h"
#include "ain_text.h"
#include "tessel/pages.h"
#include "tessel/pool.h"
#include "tessel/string.h"
#include "tessel/system.h"

// From this size on the code moves to a new block instead of being
// resized in place, and the old block's whole pages go back to the system
// before it is freed: a large block freed inside the heap otherwise stays
// resident until something reuses it, and the blocks a doubling buffer
// leaves behind add up to its own size.
constexpr size_t JAF_CODE_MOVE_MIN = size_t(64) << 10;

// Any pointer into the code taken before this call may dangle afterwards, because both branches
// can move the block. Keep positions instead, as write_jump and compiler_patch do.
void compiler_grow(struct compiler_state *state, size_t n)
{
	struct buffer *b = &state->out;
	size_t cap = b->size ? b->size : 4096;
	// The strict bound matches the >= test in compiler_reserve, so a byte stays spare after a
	// reservation. With size 4096, index 4090 and n 6 the sum is exactly 4096, and the block still
	// grows to 8192.
	while (cap <= b->index + n)
		cap *= 2;
	if (b->buf && b->size >= JAF_CODE_MOVE_MIN) {
		auto *buf = static_cast<uint8_t *>(xmalloc(cap));
		// Nothing beyond the write position is carried over: a byte counts as code once the index
		// has moved past it.
		memcpy(buf, b->buf, b->index);
		// The pages have to go back while the block is still owned; after the free, the heap may
		// hand the same memory to another user.
		pages_release(b->buf, b->size);
		free(b->buf);
		b->buf = buf;
	} else {
		b->buf = static_cast<uint8_t *>(xrealloc(b->buf, cap));
	}
	b->size = cap;
	// The model keeps owning the code while it grows (its size is set at
	// the end), so a model released after an error frees the right block.
	state->ain->code = b->buf;
}

static bool is_old_model(const struct compiler_state *state)
{
	// Up to version 10 strings have their own S_POP and S_REF, and CALLSYS is available. From 11
	// on strings go through DELETE and A_REF, and compile_syscall refuses the call.
	return state->ain->version <= 10;
}

// ---- Discarding values ----

void compile_pop(struct compiler_state *state, enum ain_data_type type)
{
	// A scalar reference takes one POP, not two, because the value was already fetched through it
	// by compile_dereference or compile_call_result. Structures, arrays and function types have no
	// way to be discarded here and end in the error.
	switch (type) {
	case AIN_VOID:
		break;
	case AIN_INT: case AIN_FLOAT: case AIN_REF_INT: case AIN_REF_FLOAT:
	case AIN_BOOL: case AIN_REF_BOOL: case AIN_LONG_INT: case AIN_REF_LONG_INT:
		write_instruction0(state, POP);
		break;
	case AIN_STRING: case AIN_REF_STRING:
		write_instruction0(state, is_old_model(state) ? S_POP : DELETE);
		break;
	default:
		ERROR("Unsupported type");
	}
}

// ---- Variables ----

static bool is_printable_ascii(const char *text)
{
	// Bytes 0x20 to 0x7e pass, and so does an empty text. A single tab, newline or non-ASCII byte
	// sends the whole text through the conversion.
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
		if (*p < 0x20 || *p >= 0x7f)
			return false;
	return true;
}

const char *compiler_model_text(struct compiler_state *state, const char *text, char **copy)
{
	if (state->ascii_verbatim && is_printable_ascii(text)) {
		*copy = nullptr;
		return text;
	}
	// The same pointer goes out twice, as the text to use and as the block to free. In the branch
	// above *copy is null, so a caller can free it without asking which case it got.
	return *copy = jaf_encode_literal(text);
}

int32_t get_string_no(struct compiler_state *state, const char *text)
{
	char *copy;
	int32_t no = ain_add_string(state->ain, compiler_model_text(state, text, &copy));
	// The text may live in this copy, so it is freed after ain_add_string has used it. For a text
	// that needed no conversion this frees null, which does nothing.
	free(copy);
	return no;
}

static void check_not_function(struct jaf_expression *expr)
{
	// A function name is compiled only as a direct callee or after '&'.
	if (expr->type == JAF_EXP_IDENTIFIER && expr->valuetype.data == JAF_FUNCTION_REF)
		ERROR("Function name used as a value: %s (call it, or take its address with '&')",
			expr->ident.name ? expr->ident.name->text : "");
}

// The record returned is borrowed from the model's function or global table. The slot number is
// checked against that table first, since it is used directly as an index.
static struct ain_variable *get_identifier_variable(struct compiler_state *state,
	struct jaf_expression *expr)
{
	struct ain *ain = state->ain;
	int32_t no = expr->ident.var_no;
	switch (expr->ident.var_type) {
	case AIN_VAR_LOCAL: {
		if (state->func_no < 0 || state->func_no >= ain->nr_functions)
			ERROR("Local variable outside of a function: %s", expr->ident.name->text);
		struct ain_function *f = &ain->functions[state->func_no];
		if (no < 0 || no >= f->nr_vars)
			ERROR("Invalid variable number: %d", no);
		return &f->vars[no];
	}
	case AIN_VAR_GLOBAL:
		if (no < 0 || no >= ain->nr_globals)
			ERROR("Invalid global number: %d", no);
		return &ain->globals[no];
	default:
		ERROR("Invalid variable type");
	}
}

// Pushes the variable's page and slot; returns its record.
static struct ain_variable *compile_identifier_ref(struct compiler_state *state,
	struct jaf_expression *expr)
{
	// This runs before the variable lookup, so a function name gets its own message and not one
	// about a bad variable number or type.
	check_not_function(expr);
	struct ain_variable *v = get_identifier_variable(state, expr);
	// The page goes below the slot number. The instructions that follow, such as REF, REFREF and
	// INC, take the pair in that order.
	write_instruction0(state, expr->ident.var_type == AIN_VAR_LOCAL ? PUSHLOCALPAGE : PUSHGLOBALPAGE);
	write_instruction1(state, PUSH, expr->ident.var_no);
	return v;
}

// AIN_ARRAY and AIN_REF_ARRAY are not in this list: compile_lvalue_after names them itself, and
// compile_dereference raises its error for them.
static bool is_array_type(enum ain_data_type type)
{
	switch (type) {
	case AIN_ARRAY_INT: case AIN_ARRAY_FLOAT: case AIN_ARRAY_STRING: case AIN_ARRAY_STRUCT:
	case AIN_REF_ARRAY_INT: case AIN_REF_ARRAY_FLOAT: case AIN_REF_ARRAY_STRING:
	case AIN_REF_ARRAY_STRUCT: case AIN_ARRAY_FUNC_TYPE: case AIN_REF_ARRAY_FUNC_TYPE:
	case AIN_ARRAY_BOOL: case AIN_REF_ARRAY_BOOL: case AIN_ARRAY_LONG_INT:
	case AIN_REF_ARRAY_LONG_INT: case AIN_ARRAY_DELEGATE: case AIN_REF_ARRAY_DELEGATE:
		return true;
	default:
		return false;
	}
}

// Fetches the value of the given type from the page and slot on the stack.
static void compile_dereference(struct compiler_state *state, enum ain_data_type data, int32_t struc)
{
	switch (data) {
	case AIN_INT: case AIN_FLOAT: case AIN_FUNC_TYPE: case AIN_BOOL: case AIN_LONG_INT:
		write_instruction0(state, REF);
		break;
	case AIN_REF_INT: case AIN_REF_FLOAT: case AIN_REF_FUNC_TYPE: case AIN_REF_BOOL:
	case AIN_REF_LONG_INT:
		// The slot of a scalar reference holds another page and slot. REFREF replaces the pair on
		// the stack with that one, and REF then reads the value it points to.
		write_instruction0(state, REFREF);
		write_instruction0(state, REF);
		break;
	case AIN_STRING: case AIN_REF_STRING:
		write_instruction0(state, is_old_model(state) ? S_REF : A_REF);
		break;
	case AIN_STRUCT: case AIN_REF_STRUCT:
		// The structure's number is part of the instruction, so callers have to pass the type's
		// struc along with its data type.
		write_instruction1(state, SR_REF, struc);
		break;
	default:
		if (!is_array_type(data))
			ERROR("Unsupported type");
		// REF turns the page and slot into the array's handle, which A_REF then works on.
		write_instruction0(state, REF);
		write_instruction0(state, A_REF);
		break;
	}
}

// Completes the reference of a variable, member or element of the given
// type; returns the number of stack words the reference takes (a handle,
// or a page and a slot).
static int compile_lvalue_after(struct compiler_state *state, enum ain_data_type type)
{
	// The count returned has to match what the instructions leave on the stack:
	// jaf_compile_functype_call picks its stack shuffle by it. A new type added here needs both
	// parts to agree.
	switch (type) {
	case AIN_STRING: case AIN_STRUCT: case AIN_REF_STRING: case AIN_REF_STRUCT:
	case AIN_ARRAY: case AIN_REF_ARRAY:
		write_instruction0(state, REF);
		return 1;
	case AIN_REF_INT: case AIN_REF_FLOAT: case AIN_REF_BOOL: case AIN_REF_LONG_INT:
		write_instruction0(state, REFREF);
		return 2;
	default:
		if (is_array_type(type)) {
			write_instruction0(state, REF);
			return 1;
		}
		// For a plain scalar such as an int, the page and slot already on the stack are the
		// reference, so nothing more is written.
		return 2;
	}
}

static int compile_lvalue_words(struct compiler_state *state, struct jaf_expression *expr)
{
	switch (expr->type) {
	case JAF_EXP_IDENTIFIER: {
		struct ain_variable *v = compile_identifier_ref(state, expr);
		return compile_lvalue_after(state, v->type.data);
	}
	case JAF_EXP_MEMBER:
		// The structure's handle serves as the page and the member number as the slot. For int
		// member 1 of a local structure in slot 3 the code is PUSHLOCALPAGE, PUSH 3, REF, PUSH 1,
		// which leaves two words. A string member gets one more REF and leaves one word.
		compile_lvalue(state, expr->member.struc);
		write_instruction1(state, PUSH, expr->member.member_no);
		return compile_lvalue_after(state, expr->valuetype.data);
	case JAF_EXP_SUBSCRIPT:
		// The array's handle becomes the page and the index value the slot. The array is evaluated
		// before the index, so side effects happen in that order.
		compile_lvalue(state, expr->subscript.expr);
		compile_expression(state, expr->subscript.index);
		return compile_lvalue_after(state, expr->valuetype.data);
	default:
		ERROR("Invalid lvalue");
	}
}

void compile_lvalue(struct compiler_state *state, struct jaf_expression *expr)
{
	compile_lvalue_words(state, expr);
}

// ---- Operators ----

static bool is_float(const struct jaf_expression *expr)
{
	return compile_strip_ref(expr->valuetype.data) == AIN_FLOAT;
}

static bool is_int(const struct jaf_expression *expr)
{
	return compile_strip_ref(expr->valuetype.data) == AIN_INT;
}

static void compile_unary(struct compiler_state *state, struct jaf_expression *expr)
{
	struct jaf_expression *operand = expr->expr;
	switch (expr->op) {
	case JAF_AMPERSAND:
		// The function number travels in the expression's type.
		if (expr->valuetype.data != JAF_FUNCTION_REF)
			ERROR("Non-function in '&' expression");
		// The operand itself is not compiled; as a plain identifier a function name would be
		// refused by check_not_function.
		write_instruction1(state, PUSH, expr->valuetype.struc);
		break;
	case JAF_UNARY_PLUS:
		compile_expression(state, operand);
		break;
	case JAF_UNARY_MINUS:
		compile_expression(state, operand);
		write_instruction0(state, is_float(operand) ? F_INV : INV);
		break;
	case JAF_BIT_NOT:
		compile_expression(state, operand);
		write_instruction0(state, COMPL);
		break;
	case JAF_LOG_NOT:
		compile_expression(state, operand);
		write_instruction0(state, NOT);
		break;
	case JAF_PRE_INC:
	case JAF_PRE_DEC:
		// The new value stays on the stack.
		compile_lvalue(state, operand);
		// F_PLUSA and F_MINUSA consume the reference and the 1.0 and leave the result. INC and DEC
		// leave nothing, so the other branch duplicates the reference first and reads the variable
		// again afterwards.
		if (is_float(operand)) {
			write_instruction1(state, F_PUSH, flo2int(1.0f));
			write_instruction0(state, expr->op == JAF_PRE_INC ? F_PLUSA : F_MINUSA);
		} else {
			write_instruction0(state, DUP2);
			write_instruction0(state, expr->op == JAF_PRE_INC ? INC : DEC);
			write_instruction0(state, REF);
		}
		break;
	case JAF_POST_INC:
	case JAF_POST_DEC:
		// The old value is fetched and tucked below the reference.
		compile_lvalue(state, operand);
		// For a variable holding 5, the stack goes from page, slot to page, slot, page, slot, then
		// page, slot, 5 after REF. DUP_X2 makes it 5, page, slot, 5, and POP leaves 5, page, slot.
		// The increment then uses up the reference, and 5 remains while the variable holds 6.
		write_instruction0(state, DUP2);
		write_instruction0(state, REF);
		write_instruction0(state, DUP_X2);
		write_instruction0(state, POP);
		if (is_float(operand)) {
			write_instruction1(state, F_PUSH, flo2int(1.0f));
			write_instruction0(state, expr->op == JAF_POST_INC ? F_PLUSA : F_MINUSA);
			// The float instruction leaves the new value on top of the old one; dropping it keeps
			// the old value as the result.
			write_instruction0(state, POP);
		} else {
			write_instruction0(state, expr->op == JAF_POST_INC ? INC : DEC);
		}
		break;
	default:
		ERROR("Invalid unary operator");
	}
}

// The type picks the column, and a reference counts as the type it refers to. Types other than
// int, float and string, bool and long int included, have no column and end in the error.
static enum opcode jaf_op_to_opcode(enum jaf_operator op, enum ain_data_type type)
{
	// -1: no such instruction for that column.
	struct row {
		int i, f, s;
	};
	// One row per operator from JAF_MULTIPLY to JAF_OR_ASSIGN.
	static const row rows[] = {
		{ MUL, F_MUL, -1 },
		{ DIV, F_DIV, -1 },
		{ MOD, -1, -1 },
		{ ADD, F_ADD, S_ADD },
		{ SUB, F_SUB, -1 },
		{ LSHIFT, -1, -1 },
		{ RSHIFT, -1, -1 },
		{ LT, F_LT, S_LT },
		{ GT, F_GT, S_GT },
		{ LTE, F_LTE, S_LTE },
		{ GTE, F_GTE, S_GTE },
		{ EQUALE, F_EQUALE, S_EQUALE },
		{ NOTE, F_NOTE, S_NOTE },
		{ AND, -1, -1 },
		{ XOR, -1, -1 },
		{ OR, -1, -1 },
		{ -1, -1, -1 },
		{ -1, -1, -1 },
		{ ASSIGN, F_ASSIGN, S_ASSIGN },
		{ MULA, F_MULA, -1 },
		{ DIVA, F_DIVA, -1 },
		{ MODA, -1, -1 },
		{ PLUSA, F_PLUSA, -1 },
		{ MINUSA, F_MINUSA, -1 },
		{ LSHIFTA, -1, -1 },
		{ RSHIFTA, -1, -1 },
		{ ANDA, -1, -1 },
		{ XORA, -1, -1 },
		{ ORA, -1, -1 },
	};
	// This checks the number of rows, not their order: an operator inserted or moved in the enum
	// needs its row at the same place. The two rows without any instruction keep the later ones
	// aligned.
	static_assert(sizeof rows / sizeof rows[0] == JAF_OR_ASSIGN - JAF_MULTIPLY + 1);
	if (op < JAF_MULTIPLY || op > JAF_OR_ASSIGN)
		ERROR("Invalid binary operator");
	// The operator's distance from JAF_MULTIPLY is the row. Distance 3 gives ADD for int, F_ADD
	// for float and S_ADD for string, while distance 2 has an instruction for int alone.
	const row &r = rows[op - JAF_MULTIPLY];
	switch (type) {
	case AIN_INT: case AIN_REF_INT:
		if (r.i < 0)
			ERROR("Invalid integer operator");
		return static_cast<enum opcode>(r.i);
	case AIN_FLOAT: case AIN_REF_FLOAT:
		if (r.f < 0)
			ERROR("Invalid floating point operator");
		return static_cast<enum opcode>(r.f);
	case AIN_STRING: case AIN_REF_STRING:
		if (r.s < 0)
			ERROR("Invalid string operator");
		return static_cast<enum opcode>(r.s);
	default:
		ERROR("Invalid operator type");
	}
}

static void compile_logical(struct compiler_state *state, struct jaf_expression *expr)
{
	// Both operands jump to the same exit on the deciding value; exactly
	// one of the two results is pushed on every path.
	bool is_and = expr->op == JAF_LOG_AND;
	// For AND with a left value of 0, IFZ jumps straight to the final PUSH 0 and the right operand
	// never runs. With 1 and 2 neither test jumps and PUSH 1 is reached, so the result is 0 or 1
	// and not the operand's own value.
	enum opcode test = is_and ? IFZ : IFNZ;
	compile_expression(state, expr->lhs);
	size_t first = write_jump(state, test);
	compile_expression(state, expr->rhs);
	size_t second = write_jump(state, test);
	write_instruction1(state, PUSH, is_and ? 1 : 0);
	size_t end = write_jump(state, JUMP);
	// compiler_patch writes the current position, so both exits have to be patched here, after the
	// JUMP and before the second PUSH is written.
	compiler_patch(state, first);
	compiler_patch(state, second);
	write_instruction1(state, PUSH, is_and ? 0 : 1);
	compiler_patch(state, end);
}

static void compile_binary(struct compiler_state *state, struct jaf_expression *expr)
{
	enum jaf_operator op = expr->op;
	if (op == JAF_LOG_AND || op == JAF_LOG_OR) {
		compile_logical(state, expr);
	} else if (op >= JAF_MULTIPLY && op <= JAF_BIT_IOR) {
		// Mixed int and float operands (also through references, which
		// folding leaves alone) compute in float.
		enum ain_data_type type = expr->lhs->valuetype.data;
		// At most one of these becomes true. When the right side is the int, the type is already
		// the left side's float type and needs no change.
		bool float_lhs = false, float_rhs = false;
		if (jaf_is_mixed_arithmetic(op)) {
			float_lhs = is_int(expr->lhs) && is_float(expr->rhs);
			float_rhs = is_float(expr->lhs) && is_int(expr->rhs);
			if (float_lhs)
				type = AIN_FLOAT;
		}
		// ITOF converts the top of the stack, so a left operand has to be converted before the
		// right one is pushed. For an int 1 plus a float 2.5 the code is PUSH 1, ITOF, F_PUSH 2.5,
		// F_ADD.
		compile_expression(state, expr->lhs);
		if (float_lhs)
			write_instruction0(state, ITOF);
		compile_expression(state, expr->rhs);
		if (float_rhs)
			write_instruction0(state, ITOF);
		write_instruction0(state, jaf_op_to_opcode(op, type));
	} else if (op >= JAF_ASSIGN && op <= JAF_OR_ASSIGN) {
		// The opcode is looked up before either side is compiled, so an unsupported pair, such as
		// a string with a compound assignment, fails before any operand code is written.
		enum opcode code = jaf_op_to_opcode(op, expr->valuetype.data);
		// The reference goes below the value, so side effects in the left side, such as those of
		// an index expression, happen before the right side is evaluated.
		compile_lvalue(state, expr->lhs);
		// The value is converted to the left side's type, while the opcode follows the type of the
		// whole expression; the two have to agree on int or float.
		compile_expression_as(state, expr->rhs, expr->lhs->valuetype.data);
		write_instruction0(state, code);
	} else {
		ERROR("Invalid binary operator");
	}
}

// ---- Calls ----

void compile_call_result(struct compiler_state *state, enum ain_data_type return_type)
{
	if (compile_wide_type(return_type))
		write_instruction0(state, REF);
}

static int32_t argument_slot(const struct jaf_argument_list *args, int i, int32_t nr_vars)
{
	// An argument's index is not its slot, since a scalar reference parameter takes two slots.
	// With a ref int followed by an int, the second argument belongs to slot 2. A list without
	// slot numbers yields -1 and is rejected.
	int32_t s = args->var_nos ? args->var_nos[i] : -1;
	if (s < 0 || s >= nr_vars)
		ERROR("Invalid argument slot: %d", s);
	return s;
}

static void compile_funcall(struct compiler_state *state, struct jaf_expression *expr)
{
	struct ain *ain = state->ain;
	int32_t no = expr->call.func_no;
	if (no < 0 || no >= ain->nr_functions)
		ERROR("Invalid function number: %d", no);
	struct jaf_argument_list *args = expr->call.args;
	for (int i = 0; i < args->nr_items; i++) {
		// The record is looked up again each time: compiling an argument
		// never adds functions, but keep no pointer across calls anyway.
		struct ain_function *f = &ain->functions[no];
		int32_t s = argument_slot(args, i, f->nr_vars);
		enum ain_data_type type = f->vars[s].type.data;
		if (ain_ref_type(type))
			compile_lvalue(state, args->items[i]);
		else
			compile_expression_as(state, args->items[i], type);
	}
	// The function number is part of the instruction, so the callee expression is not compiled and
	// the stack holds just the arguments, pushed from left to right.
	write_instruction1(state, CALLFUNC, no);
	compile_call_result(state, ain->functions[no].return_type.data);
}

static void jaf_compile_functype_call(struct compiler_state *state, struct jaf_expression *expr)
{
	struct ain *ain = state->ain;
	int32_t no = expr->call.func_no;
	if (no < 0 || no >= ain->nr_function_types)
		ERROR("Invalid function type number: %d", no);
	// The function number first; each argument goes below it.
	compile_expression(state, expr->call.fun);
	struct jaf_argument_list *args = expr->call.args;
	for (int i = 0; i < args->nr_items; i++) {
		struct ain_function_type *ft = &ain->function_types[no];
		int32_t s = argument_slot(args, i, ft->nr_variables);
		enum ain_data_type type = ft->variables[s].type.data;
		if (ain_ref_type(type)) {
			// A two-word reference cannot be moved with SWAP. From function, page, slot, DUP2_X1
			// makes page, slot, function, page, slot, and the two POPs leave page, slot, function.
			if (compile_lvalue_words(state, args->items[i]) == 2) {
				write_instruction0(state, DUP2_X1);
				write_instruction0(state, POP);
				write_instruction0(state, POP);
			} else {
				write_instruction0(state, SWAP);
			}
		} else {
			compile_expression_as(state, args->items[i], type);
			// This keeps the function number on top after every argument. For arguments 1 and 2
			// the stack runs function, 1 to 1, function, then 1, function, 2 to 1, 2, function.
			write_instruction0(state, SWAP);
		}
	}
	// CALLFUNC2 finds the function type's number on top of the stack, with the function number
	// directly below and the arguments under both.
	write_instruction1(state, PUSH, no);
	write_instruction0(state, CALLFUNC2);
	compile_call_result(state, ain->function_types[no].return_type.data);
}

static void compile_call(struct compiler_state *state, struct jaf_expression *expr)
{
	struct jaf_expression *fun = expr->call.fun;
	// A callee held in a variable, directly or through a reference, is called by its value; a
	// function's own name is called by its number. A missing callee falls through to the error.
	if (fun && compile_strip_ref(fun->valuetype.data) == AIN_FUNC_TYPE)
		jaf_compile_functype_call(state, expr);
	else if (fun && fun->valuetype.data == JAF_FUNCTION_REF)
		compile_funcall(state, expr);
	else
		ERROR("Invalid function call");
}

static void compile_syscall(struct compiler_state *state, struct jaf_expression *expr)
{
	int32_t no = expr->call.func_no;
	if (no < 0 || no >= NR_SYSCALLS)
		ERROR("Invalid system call number: %d", no);
	const struct syscall *sys = &syscalls[no];
	struct jaf_argument_list *args = expr->call.args;
	// The count has to match before the loop, which indexes the system call's argument types by
	// argument position. No slot numbers are involved here, unlike in calls of functions.
	if (static_cast<unsigned>(args->nr_items) != sys->nr_args)
		ERROR("Wrong number of arguments to syscall '%s' (expected %u; got %d)",
			sys->name, sys->nr_args, args->nr_items);
	for (int i = 0; i < args->nr_items; i++) {
		if (ain_ref_type(sys->argtypes[i]))
			compile_lvalue(state, args->items[i]);
		else
			compile_expression_as(state, args->items[i], sys->argtypes[i]);
	}
	if (!is_old_model(state))
		ERROR("Syscalls not supported");
	write_instruction1(state, CALLSYS, no);
}

// ---- Casts ----

static void compile_cast(struct compiler_state *state, struct jaf_expression *expr)
{
	struct jaf_expression *operand = expr->cast.expr;
	compile_expression(state, operand);
	// A reference operand was fetched as its value: convert like that.
	enum ain_data_type from = compile_strip_ref(operand->valuetype.data);
	enum ain_data_type to = jaf_to_ain_data_type(expr->cast.type, 0);
	// The operand's value is already on the stack in the right form, as when a reference to an int
	// is cast to int.
	if (from == to)
		return;
	// NR_OPCODES stands for no instruction found. Casts from int, float or string that still hold
	// it below are refused, for example string to float.
	enum opcode code = NR_OPCODES;
	if (from == AIN_INT && to == AIN_FLOAT)
		code = ITOF;
	else if (from == AIN_INT && to == AIN_STRING)
		code = I_STRING;
	else if (from == AIN_FLOAT && to == AIN_INT)
		code = FTOI;
	else if (from == AIN_FLOAT && to == AIN_STRING)
		code = FTOS;
	else if (from == AIN_STRING && to == AIN_INT)
		code = STOI;
	// Nothing turns into or out of no value: the stack would not balance.
	if (code == NR_OPCODES && (from == AIN_INT || from == AIN_FLOAT || from == AIN_STRING
			|| from == AIN_VOID || to == AIN_VOID))
		ERROR("Unsupported cast: %s to %s", ain_strtype(nullptr, operand->valuetype.data, -1),
			jaf_typestr(expr->cast.type));
	// A source type not named above, such as bool cast to int, gets here without an opcode, and
	// its value stays on the stack unchanged.
	if (code != NR_OPCODES)
		write_instruction0(state, code);
}

// ---- Values ----

void compile_expression(struct compiler_state *state, struct jaf_expression *expr)
{
	switch (expr->type) {
	case JAF_EXP_VOID:
		break;
	case JAF_EXP_INT:
		write_instruction1(state, PUSH, expr->i);
		break;
	case JAF_EXP_FLOAT:
		write_instruction1(state, F_PUSH, flo2int(expr->f));
		break;
	case JAF_EXP_STRING:
		write_instruction1(state, S_PUSH, get_string_no(state, expr->s->text));
		break;
	case JAF_EXP_IDENTIFIER: {
		struct ain_variable *v = compile_identifier_ref(state, expr);
		// The variable's declared type is used, reference included, because it decides whether the
		// slot holds the value or has to be followed by REFREF.
		compile_dereference(state, v->type.data, v->type.struc);
		break;
	}
	case JAF_EXP_UNARY:
		compile_unary(state, expr);
		break;
	case JAF_EXP_BINARY:
		compile_binary(state, expr);
		break;
	case JAF_EXP_TERNARY:
		ERROR("Ternary operator not supported");
	case JAF_EXP_FUNCALL:
		compile_call(state, expr);
		break;
	case JAF_EXP_SYSCALL:
		compile_syscall(state, expr);
		break;
	case JAF_EXP_CAST:
		compile_cast(state, expr);
		break;
	case JAF_EXP_MEMBER:
		// The address is built as in compile_lvalue_words, but it ends in a fetch of the value.
		// The member's type comes from the expression, so it has to keep its reference form for
		// compile_dereference.
		compile_lvalue(state, expr->member.struc);
		write_instruction1(state, PUSH, expr->member.member_no);
		compile_dereference(state, expr->valuetype.data, expr->valuetype.struc);
		break;
	case JAF_EXP_SEQ:
		compile_expression(state, expr->seq.head);
		// The head runs for its side effects alone. A head without a value pops nothing, and one
		// whose type compile_pop does not handle, such as a structure, ends in an error.
		compile_pop(state, expr->seq.head->valuetype.data);
		compile_expression(state, expr->seq.tail);
		break;
	case JAF_EXP_SUBSCRIPT:
		compile_lvalue(state, expr->subscript.expr);
		compile_expression(state, expr->subscript.index);
		compile_dereference(state, expr->valuetype.data, expr->valuetype.struc);
		break;
	case JAF_EXP_CHAR:
		ERROR("Unresolved character constant");
	default:
		ERROR("Invalid expression type");
	}
}

void compile_expression_as(struct compiler_state *state, struct jaf_expression *expr,
	enum ain_data_type target)
{
	compile_expression(state, expr);
	// The value on the stack has already been fetched through any reference, so the types are
	// compared without them. An int for a float slot gets ITOF; pairs other than int and float
	// pass unchanged, as does a cast whose type already matches the slot.
	enum ain_data_type from = compile_strip_ref(expr->valuetype.data);
	enum ain_data_type to = compile_strip_ref(target);
	if (from == AIN_INT && to == AIN_FLOAT)
		write_instruction0(state, ITOF);
	else if (from == AIN_FLOAT && to == AIN_INT)
		write_instruction0(state, FTOI);
}
