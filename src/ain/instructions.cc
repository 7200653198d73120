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

// The untouched copy that instructions_reset restores from; the version adjustment does not write
// to it.
static const struct instruction initial_instructions[NR_OPCODES] = {
#include "instructions.def"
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

// The live table, patched in place. It is shared by the whole process, not kept per model.
struct instruction instructions[NR_OPCODES] = {
#include "instructions.def"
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
	// From version 11 CALLMETHOD's argument is no longer a function number.
	instructions[CALLMETHOD].args[0] = T_INT;
}

void instructions_reset(void)
{
	// The flag is cleared along with the copy; if it stayed set, the next call for version 11
	// would return early and leave the old layouts in place.
	memcpy(instructions, initial_instructions, sizeof(instructions));
	instructions_adjusted = false;
}

// Returns the row's position, which is also the opcode, or -1 for an unknown name. The scan is
// linear.
int instruction_lookup(const char *name)
{
	for (int i = 0; i < NR_OPCODES; i++) {
		if (!strcmp(instructions[i].name, name))
			return i;
	}
	return -1;
}

// Fills a type by position: data, no structure, rank 0 and no nested types.
#define SYS_TYPE(t) { t, -1, 0, nullptr }

// The argument count in a row must agree with the types listed after it. Rows must stay in the
// order of their SYS_ numbers for the position found by syscall_lookup to be the call's number.
const struct syscall syscalls[NR_SYSCALLS] = {
	{ SYS_EXIT, "system.Exit", true, SYS_TYPE(AIN_VOID), 1, { AIN_INT } },
	{ SYS_GLOBAL_SAVE, "system.GlobalSave", true, SYS_TYPE(AIN_INT), 2,
	  { AIN_STRING, AIN_STRING } },
	{ SYS_GLOBAL_LOAD, "system.GlobalLoad", true, SYS_TYPE(AIN_INT), 2,
	  { AIN_STRING, AIN_STRING } },
	{ SYS_LOCK_PEEK, "system.LockPeek", true, SYS_TYPE(AIN_INT), 0, {} },
	{ SYS_UNLOCK_PEEK, "system.UnlockPeek", true, SYS_TYPE(AIN_INT), 0, {} },
	{ SYS_RESET, "system.Reset", false, SYS_TYPE(AIN_VOID), 0, {} },
	{ SYS_OUTPUT, "system.Output", true, SYS_TYPE(AIN_STRING), 1, { AIN_STRING } },
	{ SYS_MSGBOX, "system.MsgBox", true, SYS_TYPE(AIN_STRING), 1, { AIN_STRING } },
	{ SYS_RESUME_SAVE, "system.ResumeSave", true, SYS_TYPE(AIN_INT), 3,
	  { AIN_STRING, AIN_STRING, AIN_REF_INT } },
	{ SYS_RESUME_LOAD, "system.ResumeLoad", true, SYS_TYPE(AIN_VOID), 2,
	  { AIN_STRING, AIN_STRING } },
	{ SYS_EXISTS_FILE, "system.ExistsFile", true, SYS_TYPE(AIN_INT), 1, { AIN_STRING } },
	{ SYS_OPEN_WEB, "system.OpenWeb", true, SYS_TYPE(AIN_VOID), 1, { AIN_STRING } },
	{ SYS_GET_SAVE_FOLDER_NAME, "system.GetSaveFolderName", true,
	  SYS_TYPE(AIN_STRING), 0, {} },
	{ SYS_GET_TIME, "system.GetTime", true, SYS_TYPE(AIN_INT), 0, {} },
	{ SYS_GET_GAME_NAME, "system.GetGameName", false, SYS_TYPE(AIN_STRING), 0, {} },
	{ SYS_ERROR, "system.Error", true, SYS_TYPE(AIN_STRING), 1, { AIN_STRING } },
	{ SYS_EXISTS_SAVE_FILE, "system.ExistsSaveFile", true, SYS_TYPE(AIN_INT), 1,
	  { AIN_STRING } },
	{ SYS_IS_DEBUG_MODE, "system.IsDebugMode", true, SYS_TYPE(AIN_INT), 0, {} },
	{ SYS_MSGBOX_OK_CANCEL, "system.MsgBoxOkCancel", true, SYS_TYPE(AIN_INT), 1,
	  { AIN_STRING } },
	{ SYS_GET_FUNC_STACK_NAME, "system.GetFuncStackName", true, SYS_TYPE(AIN_STRING), 1,
	  { AIN_INT } },
	{ SYS_PEEK, "system.Peek", true, SYS_TYPE(AIN_VOID), 0, {} },
	{ SYS_SLEEP, "system.Sleep", true, SYS_TYPE(AIN_VOID), 1, { AIN_INT } },
	{ SYS_RESUME_WRITE_COMMENT, "system.ResumeWriteComment", false, SYS_TYPE(AIN_BOOL), 3,
	  { AIN_STRING, AIN_STRING, AIN_REF_ARRAY_STRING } },
	{ SYS_RESUME_READ_COMMENT, "system.ResumeReadComment", false, SYS_TYPE(AIN_BOOL), 3,
	  { AIN_STRING, AIN_STRING, AIN_REF_ARRAY_STRING } },
	{ SYS_GROUP_SAVE, "system.GroupSave", true, SYS_TYPE(AIN_INT), 4,
	  { AIN_STRING, AIN_STRING, AIN_STRING, AIN_REF_INT } },
	{ SYS_GROUP_LOAD, "system.GroupLoad", true, SYS_TYPE(AIN_INT), 4,
	  { AIN_STRING, AIN_STRING, AIN_STRING, AIN_REF_INT } },
	{ SYS_DELETE_SAVE_FILE, "system.DeleteSaveFile", false, SYS_TYPE(AIN_INT), 1,
	  { AIN_STRING } },
	{ SYS_EXIST_FUNC, "system.ExistFunc", false, SYS_TYPE(AIN_BOOL), 1, { AIN_STRING } },
	{ SYS_COPY_SAVE_FILE, "system.CopySaveFile", false, SYS_TYPE(AIN_INT), 2,
	  { AIN_STRING, AIN_STRING } },
};

#undef SYS_TYPE

// The whole name is compared, prefix included: "system.Exit" gives 0, while "Exit" gives -1.
int syscall_lookup(const char *name)
{
	for (int i = 0; i < NR_SYSCALLS; i++) {
		if (!strcmp(syscalls[i].name, name))
			return i;
	}
	return -1;
}
