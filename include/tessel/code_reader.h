// The instruction cursor over a model's byte code: decoding one instruction
// and a callback-driven walk over the whole CODE section.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessel/buffer.h"
#include "tessel/instructions.h"

struct ain;

enum code_decode_status {
	CODE_OK,
	CODE_INVALID_OPCODE,
	CODE_TRUNCATED,
};

// Decodes the instruction at `addr` (which must be below `size`): its row
// goes to *instr and its opcode to *opcode. An opcode above the table or an
// instruction that runs past the end of the code is refused; then *opcode
// still holds what was read (0 when not even the opcode fits).
static inline enum code_decode_status code_decode(const uint8_t *code, size_t size, size_t addr,
		const struct instruction **instr, unsigned *opcode)
{
	if (size - addr < 2) {
		*opcode = 0;
		return CODE_TRUNCATED;
	}
	unsigned op = le_get16(code + addr);
	*opcode = op;
	if (op >= NR_OPCODES)
		return CODE_INVALID_OPCODE;
	const struct instruction *row = &instructions[op];
	if (size - addr < 2 + 4 * static_cast<size_t>(row->nr_args))
		return CODE_TRUNCATED;
	*instr = row;
	return CODE_OK;
}

// Argument n of the instruction at `addr` (little-endian, after the opcode).
static inline int32_t code_arg(const uint8_t *code, size_t addr, int n)
{
	return static_cast<int32_t>(le_get32(code + addr + 2 + 4 * n));
}

// Walks the code from *addr, calling fun(addr, opcode) for every
// instruction; the callback is inlined, for walks that do little per
// instruction. Stops at the end of the code (CODE_OK, *addr at the end), or
// at a bad instruction with *addr at it and *opcode as code_decode gives it.
template <class Fun>
static inline enum code_decode_status code_walk(const uint8_t *code, size_t size, size_t *addr,
		unsigned *opcode, Fun &&fun)
{
	// Each next address waits on the width of the instruction before: a
	// small table keeps that wait short.
	uint8_t width[NR_OPCODES];
	for (int op = 0; op < NR_OPCODES; op++)
		width[op] = static_cast<uint8_t>(2 + 4 * instructions[op].nr_args);
	size_t a = *addr;
	while (a < size) {
		if (size - a < 2)
			break;
		unsigned op = le_get16(code + a);
		if (op >= NR_OPCODES || size - a < width[op])
			break;
		fun(a, op);
		a += width[op];
	}
	*addr = a;
	if (a >= size)
		return CODE_OK;
	const struct instruction *instr;
	return code_decode(code, size, a, &instr, opcode);
}

// The end of a walk that stopped at a bad instruction, as every plain walk
// reports it: fatal "At 0x%zx: Unknown/invalid opcode: %u" or "At 0x%zx:
// CODE section truncated?"; returns when the walk reached the end.
void code_walk_end(enum code_decode_status status, size_t addr, unsigned opcode);

// The walker's cursor: the current instruction's offset and row (the row
// is null between instructions).
struct code_reader {
	struct ain *ain;
	size_t addr;
	const struct instruction *instr;
};

using code_reader_fun = void (*)(struct code_reader *reader, void *data);
using code_reader_err = void (*)(struct code_reader *reader, const char *message);

// Walks the code from offset 0, calling fun for every instruction. On an
// unknown opcode or a truncated instruction, err is called with the message
// and the walk stops; a null err makes the message fatal.
void for_each_instruction(struct ain *ain, code_reader_fun fun, code_reader_err err, void *data);

// Argument n of the current instruction; n outside its argument count is
// fatal.
int32_t code_reader_get_arg(struct code_reader *reader, int n);
