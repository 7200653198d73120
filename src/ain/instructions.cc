// The instruction table, its once-per-process version adjustment, and the system-call table.
#include <cstring>

#include "tessel/instructions.h"

// Instructions that set the instruction pointer themselves: the engine does
// not advance past them.
static constexpr bool instruction_sets_ip(enum opcode op)
{
	switch (op) {
	case JUMP:
	case IFZ:
	case IFNZ:
	case RETURN:
	case CALLFUNC:
	case MSG:
	case CALLMETHOD:
	case SWITCH:
	case STRSWITCH:
	case SJUMP:
	case CALLFUNC2:
		return true;
	default:
		return false;
	}
}

// An instruction is a two-byte opcode followed by four bytes per argument, so three arguments give
// 2 + 4 * 3 = 14. Opcodes that set the instruction pointer themselves get 0, whatever their
// argument count.
static constexpr int instruction_ip_inc(enum opcode op, int nr_args)
{
	return instruction_sets_ip(op) ? 0 : 2 + 4 * nr_args;
}

// Opcodes that the engine does not implement (everything from 177 on, plus
// a few older ones).
static constexpr bool instruction_implemented(enum opcode op)
{
	switch (op) {
	case CMP:
	case S_PLUSA:
	case S_REFREF:
	case SF_CREATE:
	case SF_CREATEPIXEL:
	case SF_CREATEALPHA:
	case SR_REFREF:
	case S_LENGTHBYTE2:
	case CHECKUDO:
	case SP_DEC:
	case R_EQUALE:
	case R_NOTE:
	case S_PUSHBACK:
	case S_POPBACK:
	case S_ERASE:
	case SR_REF2:
		return false;
	default:
		// This test leans on the order of the opcode enum: whatever is numbered from SH_SR_ASSIGN
		// on counts as not implemented without being listed above.
		return op < SH_SR_ASSIGN;
	}
}

// The rows are filled by position, and the tables are indexed by opcode, so instructions.def must
// keep its entries in opcode order.
#define X(sym, name, nr_args, ...) \
	{ sym, name, nr_args, instruction_ip_inc(sym, nr_args), \
	  instruction_implemented(sym), { __VA_ARGS__ } },

static const struct instruction initial_instructions[NR_OPCODES] = {
#include "tessel/instructions.def"
};

#undef X

// Set by the first call that asks for version 11 or later, and cleared again by
// instructions_reset.
static bool instructions_adjusted = false;

// This expansion must stay the same as the one above, or a reset would not bring back the starting
// table.
#define X(sym, name, nr_args, ...) \
	{ sym, name, nr_args, instruction_ip_inc(sym, nr_args), \
	  instruction_implemented(sym), { __VA_ARGS__ } },

struct instruction instructions[NR_OPCODES] = {
#include "tessel/instructions.def"
};

#undef X

// Changes the count and the pointer advance together, since the advance is derived from the count:
// S_MOD with one argument advances by 2 + 4 = 6. Argument types are left to the caller.
static void instruction_set_args(enum opcode op, int nr_args)
{
	instructions[op].nr_args = nr_args;
	instructions[op].ip_inc = instruction_ip_inc(op, nr_args);
}

void instructions_set_version(int version)
{
	// An older version returns without setting the flag, so a later call for version 11 still
	// patches the table.
	if (version < 11 || instructions_adjusted)
		return;
	instructions_adjusted = true;

	// Version 11 and later changed these argument counts; the table is
	// patched once for the rest of the process.
	instruction_set_args(CALLHLL, 3);
	instructions[CALLHLL].args[2] = T_INT;
	instruction_set_args(NEW, 2);
	instruction_set_args(S_MOD, 1);
	instructions[S_MOD].args[0] = T_INT;
	instruction_set_args(OBJSWAP, 1);
	instructions[OBJSWAP].args[0] = T_INT;
	instruction_set_args(DG_STR_TO_METHOD, 1);
	// From version 11 CALLMETHOD's argument is a plain number, not a function number.
	instructions[CALLMETHOD].args[0] = T_INT;
}

void instructions_reset(void)
{
	// The flag is cleared along with the copy; if it stayed set, the next call for version 11
	// would return early and leave the old layouts in place.
	memcpy(instructions, initial_instructions, sizeof(instructions));
	instructions_adjusted = false;
}

int instruction_lookup(const char *name)
{
	for (int i = 0; i < NR_OPCODES; i++) {
		if (!strcmp(instructions[i].name, name))
			return i;
	}
	return -1;
}

// One row of syscalls.def: the call's record with its return type as a plain value.
#define X(sym, name, implemented, ret, nr_args, ...) \
	{ SYS_##sym, name, implemented, { ret, -1, 0, nullptr }, nr_args, { __VA_ARGS__ } },

const struct syscall syscalls[NR_SYSCALLS] = {
#include "tessel/syscalls.def"
};

#undef X

// The whole name is compared, prefix included: "system.Exit" gives 0, while "Exit" gives -1.
int syscall_lookup(const char *name)
{
	for (int i = 0; i < NR_SYSCALLS; i++) {
		if (!strcmp(syscalls[i].name, name))
			return i;
	}
	return -1;
}
