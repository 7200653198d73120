// The JAF code generator's shared state and instruction writers (statements in jaf_compile.cc, expressions in jaf_compile_expr.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "jaf.h"
#include "tessel/ain.h"
#include "tessel/buffer.h"
#include "tessel/instructions.h"

// One loop being compiled: where "continue" jumps, and the positions of the
// address arguments of its "break" jumps (patched with the loop's end).
struct loop_state {
	uint32_t loop_addr;
	std::vector<size_t> breaks;
};

struct compiler_state {
	struct ain *ain;
	// The code being built: it starts as the model's code with the write
	// position at its end, so a position is an absolute code address. The
	// model's `code` follows every growth, so that the model can be
	// released at any point.
	struct buffer out;
	int32_t func_no;
	std::vector<struct loop_state> loops;
	// True when the conversion into the model's encoding leaves printable
	// ASCII as it is: such texts then enter the model without a conversion.
	bool ascii_verbatim;
	int32_t empty_string_no;      // -1 until the empty string is needed
};

// ---- Instruction writers ----

// Grows the code block for n more bytes at the write position.
void compiler_grow(struct compiler_state *state, size_t n);

// Makes room for n more bytes at the write position.
static inline void compiler_reserve(struct compiler_state *state, size_t n)
{
	if (state->out.index + n >= state->out.size)
		compiler_grow(state, n);
}

static inline size_t compiler_pos(const struct compiler_state *state)
{
	return state->out.index;
}

static inline void write_instruction0(struct compiler_state *state, enum opcode op)
{
	compiler_reserve(state, 2);
	le_put16(state->out.buf + state->out.index, static_cast<uint16_t>(op));
	state->out.index += 2;
}

static inline void write_instruction1(struct compiler_state *state, enum opcode op, int32_t arg)
{
	compiler_reserve(state, 6);
	uint8_t *p = state->out.buf + state->out.index;
	le_put16(p, static_cast<uint16_t>(op));
	le_put32(p + 2, static_cast<uint32_t>(arg));
	state->out.index += 6;
}

static inline void write_instruction2(struct compiler_state *state, enum opcode op, int32_t a, int32_t b)
{
	compiler_reserve(state, 10);
	uint8_t *p = state->out.buf + state->out.index;
	le_put16(p, static_cast<uint16_t>(op));
	le_put32(p + 2, static_cast<uint32_t>(a));
	le_put32(p + 6, static_cast<uint32_t>(b));
	state->out.index += 10;
}

// Writes a jump (or any one-address instruction) whose target is not known
// yet; returns the position of its address argument for compiler_patch.
static inline size_t write_jump(struct compiler_state *state, enum opcode op)
{
	write_instruction1(state, op, 0);
	return compiler_pos(state) - 4;
}

// Writes the current position into the address argument at `arg_pos`.
static inline void compiler_patch(struct compiler_state *state, size_t arg_pos)
{
	le_put32(state->out.buf + arg_pos, static_cast<uint32_t>(compiler_pos(state)));
}

// ---- Types ----

// Reference types: an argument for such a parameter is passed as a reference.
static inline bool ain_ref_type(enum ain_data_type type)
{
	switch (type) {
	case AIN_REF_INT: case AIN_REF_FLOAT: case AIN_REF_STRING: case AIN_REF_STRUCT:
	case AIN_REF_ARRAY_INT: case AIN_REF_ARRAY_FLOAT: case AIN_REF_ARRAY_STRING:
	case AIN_REF_ARRAY_STRUCT: case AIN_REF_FUNC_TYPE: case AIN_REF_ARRAY_FUNC_TYPE:
	case AIN_REF_BOOL: case AIN_REF_ARRAY_BOOL: case AIN_REF_LONG_INT:
	case AIN_REF_ARRAY_LONG_INT: case AIN_REF_ARRAY_DELEGATE: case AIN_REF_ARRAY:
		return true;
	default:
		return false;
	}
}

// The scalar references: a page and a slot, two stack words.
static inline bool compile_wide_type(enum ain_data_type type)
{
	return type == AIN_REF_INT || type == AIN_REF_FLOAT || type == AIN_REF_BOOL
		|| type == AIN_REF_LONG_INT;
}

// The type of the value a scalar, string or structure reference refers to.
static inline enum ain_data_type compile_strip_ref(enum ain_data_type type)
{
	switch (type) {
	case AIN_REF_INT: return AIN_INT;
	case AIN_REF_FLOAT: return AIN_FLOAT;
	case AIN_REF_STRING: return AIN_STRING;
	case AIN_REF_STRUCT: return AIN_STRUCT;
	case AIN_REF_FUNC_TYPE: return AIN_FUNC_TYPE;
	case AIN_REF_BOOL: return AIN_BOOL;
	case AIN_REF_LONG_INT: return AIN_LONG_INT;
	default: return type;
	}
}

// ---- Expressions (jaf_compile_expr.cc) ----

// Leaves the expression's value on the stack.
void compile_expression(struct compiler_state *state, struct jaf_expression *expr);
// Leaves the expression's value converted for a slot of type `target`
// (ITOF / FTOI where an int meets a float or a float an int).
void compile_expression_as(struct compiler_state *state, struct jaf_expression *expr,
	enum ain_data_type target);
// Leaves the reference an assignment or increment consumes.
void compile_lvalue(struct compiler_state *state, struct jaf_expression *expr);
// After a call of a function returning the given type: a returned scalar
// reference (page and slot) is fetched, so that every call's value takes
// one stack word.
void compile_call_result(struct compiler_state *state, enum ain_data_type return_type);
// Discards a value of the given type.
void compile_pop(struct compiler_state *state, enum ain_data_type type);
// The text in the model's encoding: the text itself when it needs no
// conversion (*copy none), else a converted copy, also in *copy, which the
// caller frees.
const char *compiler_model_text(struct compiler_state *state, const char *text, char **copy);
// The number of the model string equal to the (converted) text.
int32_t get_string_no(struct compiler_state *state, const char *text);
// The bits of a float, as F_PUSH takes them.
static inline int32_t flo2int(float f)
{
	int32_t i;
	memcpy(&i, &f, sizeof i);
	return i;
}
