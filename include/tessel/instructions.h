// The engine's instruction set and system calls, shared by every reader and
// writer of byte code.
#pragma once

#include <cstdint>

#include "tessel/ain.h"

enum instruction_argtype {
	T_INT,
	T_FLOAT,
	T_ADDR,
	T_FUNC,
	T_STRING,
	T_MSG,
	T_LOCAL,
	T_GLOBAL,
	T_STRUCT,
	T_SYSCALL,
	T_HLL,
	T_HLLFUNC,
	T_FILE,
	T_DLG,
	T_SWITCH,
};

// One X(enum_name, "NAME", nr_args, arg kinds...) row per opcode, in opcode
// order, lives in instructions.def.
enum opcode {
#define X(sym, ...) sym,
#include "tessel/instructions.def"
#undef X
	NR_OPCODES
};

struct instruction {
	enum opcode opcode;
	const char *name;
	int nr_args;
	int ip_inc;
	bool implemented;
	enum instruction_argtype args[4];
};

// Indexed by opcode (0 to NR_OPCODES - 1). Mutable: argument counts change
// once when a model of version 11 or later is read or created.
extern struct instruction instructions[NR_OPCODES];

static inline int instruction_width(int opcode)
{
	return 2 + 4 * instructions[opcode].nr_args;
}

// Applies the version 11 argument-count changes once for the process when
// `version` is 11 or later; later calls do nothing.
void instructions_set_version(int version);
// Restores the table as it starts (for tests).
void instructions_reset(void);
// The opcode with this mnemonic, or -1.
int instruction_lookup(const char *name);

// One X(enum_name, "system.Name", implemented, return type, nr_args, argument
// types...) row per system call, in call-number order, lives in syscalls.def.
enum syscall_code {
#define X(sym, ...) SYS_##sym,
#include "tessel/syscalls.def"
#undef X
	NR_SYSCALLS
};

struct syscall {
	enum syscall_code code;
	const char *name;
	bool implemented;
	struct ain_type return_type;
	unsigned nr_args;
	enum ain_data_type argtypes[6];
};

extern const struct syscall syscalls[NR_SYSCALLS];
// The system call with this name ("system.Exit"), or -1.
int syscall_lookup(const char *name);
