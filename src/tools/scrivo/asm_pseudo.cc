// The pseudo-instructions with the instruction sequences of the macros, and
// the lookup of instruction names.
#include <cstring>
#include <string_view>

#include "asm.h"

// These shorthands fill one asm_macro_step by position: opcode, argument count, then a kind and
// operand number for each argument. The operand number picks which operand of the
// pseudo-instruction supplies the value, so S1(PUSH, MA_INT, 1) pushes its second operand. The
// widths written in the table count 2 bytes per step and 4 per argument: .LOCALREF has three steps
// and one argument, 3 * 2 + 4 = 10. A changed sequence needs its step count and width changed with
// it.
#define S0(op) { op, 0, {} }
#define S1(op, kind, k) { op, 1, { { kind, k } } }
// Only the NEW step of .LOCALCREATE takes two arguments: the structure from operand 1, and the
// constant -1, for which the operand number 0 is just a filler.
#define S2(op, kind1, k1, kind2, k2) { op, 2, { { kind1, k1 }, { kind2, k2 } } }

// The macro sequences are those the disassembler recognises.
const struct asm_pseudo_op asm_pseudo_ops[NR_PSEUDO_OPS - PO_CASE] = {
	{ PO_CASE, ".CASE", 2, 0, 0, {} },
	{ PO_STRCASE, ".STRCASE", 2, 0, 0, {} },
	{ PO_DEFAULT, ".DEFAULT", 1, 0, 0, {} },
	{ PO_SETSTR, ".SETSTR", 2, 0, 0, {} },
	{ PO_SETMSG, ".SETMSG", 2, 0, 0, {} },
	{ PO_MSG, ".MSG", 1, 6, 0, {} },
	{ PO_LOCALREF, ".LOCALREF", 1, 10, 3,
		{ S0(PUSHLOCALPAGE), S1(PUSH, MA_LOCAL, 0), S0(REF) } },
	{ PO_GLOBALREF, ".GLOBALREF", 1, 10, 3,
		{ S0(PUSHGLOBALPAGE), S1(PUSH, MA_GLOBAL, 0), S0(REF) } },
	{ PO_LOCALREFREF, ".LOCALREFREF", 1, 10, 3,
		{ S0(PUSHLOCALPAGE), S1(PUSH, MA_LOCAL, 0), S0(REFREF) } },
	{ PO_GLOBALREFREF, ".GLOBALREFREF", 1, 10, 3,
		{ S0(PUSHGLOBALPAGE), S1(PUSH, MA_GLOBAL, 0), S0(REFREF) } },
	{ PO_LOCALINC, ".LOCALINC", 1, 10, 3,
		{ S0(PUSHLOCALPAGE), S1(PUSH, MA_LOCAL, 0), S0(INC) } },
	{ PO_LOCALINC2, ".LOCALINC2", 1, 20, 8,
		{ S0(PUSHLOCALPAGE), S1(PUSH, MA_LOCAL, 0), S0(DUP2), S0(REF), S0(DUP_X2), S0(POP), S0(INC),
			S0(POP) } },
	{ PO_LOCALDEC, ".LOCALDEC", 1, 10, 3,
		{ S0(PUSHLOCALPAGE), S1(PUSH, MA_LOCAL, 0), S0(DEC) } },
	{ PO_LOCALDEC2, ".LOCALDEC2", 1, 20, 8,
		{ S0(PUSHLOCALPAGE), S1(PUSH, MA_LOCAL, 0), S0(DUP2), S0(REF), S0(DUP_X2), S0(POP), S0(DEC),
			S0(POP) } },
	{ PO_LOCALPLUSA, ".LOCALPLUSA", 2, 18, 5,
		{ S0(PUSHLOCALPAGE), S1(PUSH, MA_LOCAL, 0), S1(PUSH, MA_INT, 1), S0(PLUSA), S0(POP) } },
	{ PO_LOCALMINUSA, ".LOCALMINUSA", 2, 18, 5,
		{ S0(PUSHLOCALPAGE), S1(PUSH, MA_LOCAL, 0), S1(PUSH, MA_INT, 1), S0(MINUSA), S0(POP) } },
	{ PO_LOCALASSIGN, ".LOCALASSIGN", 2, 18, 5,
		{ S0(PUSHLOCALPAGE), S1(PUSH, MA_LOCAL, 0), S1(PUSH, MA_INT, 1), S0(ASSIGN), S0(POP) } },
	{ PO_LOCALASSIGN2, ".LOCALASSIGN2", 1, 14, 5,
		{ S0(PUSHLOCALPAGE), S0(SWAP), S1(PUSH, MA_LOCAL, 0), S0(SWAP), S0(ASSIGN) } },
	{ PO_F_LOCALASSIGN, ".F_LOCALASSIGN", 2, 18, 5,
		{ S0(PUSHLOCALPAGE), S1(PUSH, MA_LOCAL, 0), S1(F_PUSH, MA_FLOAT, 1), S0(F_ASSIGN), S0(POP) } },
	{ PO_STACK_LOCALASSIGN, ".STACK_LOCALASSIGN", 1, 26, 9,
		{ S0(PUSHLOCALPAGE), S1(PUSH, MA_LOCAL, 0), S0(REF), S0(DELETE), S0(PUSHLOCALPAGE), S0(SWAP),
			S1(PUSH, MA_LOCAL, 0), S0(SWAP), S0(ASSIGN) } },
	{ PO_S_LOCALASSIGN, ".S_LOCALASSIGN", 2, 20, 6,
		{ S0(PUSHLOCALPAGE), S1(PUSH, MA_LOCAL, 0), S0(REF), S1(S_PUSH, MA_STRING, 1), S0(S_ASSIGN),
			S0(DELETE) } },
	{ PO_LOCALDELETE, ".LOCALDELETE", 1, 24, 8,
		{ S0(PUSHLOCALPAGE), S1(PUSH, MA_LOCAL, 0), S0(DUP2), S0(REF), S0(DELETE), S1(PUSH, MA_MINUS1, 0),
			S0(ASSIGN), S0(POP) } },
	{ PO_LOCALCREATE, ".LOCALCREATE", 2, 34, 11,
		{ S0(PUSHLOCALPAGE), S1(PUSH, MA_LOCAL, 0), S0(DUP2), S0(REF), S0(DELETE), S0(DUP2),
			S2(NEW, MA_STRUCT, 1, MA_MINUS1, 0), S0(ASSIGN), S0(POP), S0(POP), S0(POP) } },
	{ PO_GLOBALINC, ".GLOBALINC", 1, 10, 3,
		{ S0(PUSHGLOBALPAGE), S1(PUSH, MA_GLOBAL, 0), S0(INC) } },
	{ PO_GLOBALDEC, ".GLOBALDEC", 1, 10, 3,
		{ S0(PUSHGLOBALPAGE), S1(PUSH, MA_GLOBAL, 0), S0(DEC) } },
	{ PO_GLOBALASSIGN, ".GLOBALASSIGN", 2, 18, 5,
		{ S0(PUSHGLOBALPAGE), S1(PUSH, MA_GLOBAL, 0), S1(PUSH, MA_INT, 1), S0(ASSIGN), S0(POP) } },
	{ PO_F_GLOBALASSIGN, ".F_GLOBALASSIGN", 2, 18, 5,
		{ S0(PUSHGLOBALPAGE), S1(PUSH, MA_GLOBAL, 0), S1(F_PUSH, MA_FLOAT, 1), S0(F_ASSIGN), S0(POP) } },
	{ PO_STRUCTREF, ".STRUCTREF", 2, 10, 3,
		{ S0(PUSHSTRUCTPAGE), S1(PUSH, MA_MEMBER, 0), S0(REF) } },
	{ PO_STRUCTREFREF, ".STRUCTREFREF", 2, 10, 3,
		{ S0(PUSHSTRUCTPAGE), S1(PUSH, MA_MEMBER, 0), S0(REFREF) } },
	{ PO_STRUCTINC, ".STRUCTINC", 2, 10, 3,
		{ S0(PUSHSTRUCTPAGE), S1(PUSH, MA_MEMBER, 0), S0(INC) } },
	{ PO_STRUCTDEC, ".STRUCTDEC", 2, 10, 3,
		{ S0(PUSHSTRUCTPAGE), S1(PUSH, MA_MEMBER, 0), S0(DEC) } },
	{ PO_STRUCTASSIGN, ".STRUCTASSIGN", 3, 18, 5,
		{ S0(PUSHSTRUCTPAGE), S1(PUSH, MA_MEMBER, 0), S1(PUSH, MA_INT, 2), S0(ASSIGN), S0(POP) } },
	{ PO_F_STRUCTASSIGN, ".F_STRUCTASSIGN", 3, 18, 5,
		{ S0(PUSHSTRUCTPAGE), S1(PUSH, MA_MEMBER, 0), S1(F_PUSH, MA_FLOAT, 2), S0(F_ASSIGN), S0(POP) } },
	{ PO_PUSHVMETHOD, ".PUSHVMETHOD", 2, 30, 9,
		{ S0(PUSHSTRUCTPAGE), S1(PUSH, MA_INT, 0), S0(DUP_U2), S1(PUSH, MA_VTABLE, 0), S0(REF), S0(SWAP),
			S1(PUSH, MA_INT, 1), S0(ADD), S0(REF) } },
};

#undef S0
#undef S1
#undef S2

// Every name, instruction or pseudo-instruction, in one open-addressing
// table; built on first use (the names never change).
enum { NAME_SLOTS = 1024 };

// A slot of the name table. It keeps the pointer to the name, not a copy, so the text must outlive
// the table; a null name marks a free slot and ends a probe.
struct name_slot {
	const char *name;
	// One byte is enough only while names stay within 255 characters.
	uint8_t len;
	int32_t opcode;
};

// 32-bit FNV-1a over the exact bytes, so letter case changes the result. Going through unsigned
// char keeps bytes of 0x80 and above from being sign-extended, and the multiplication wraps modulo
// 2^32.
static uint32_t name_hash(std::string_view s)
{
	uint32_t h = 2166136261u;
	for (unsigned char c : s)
		h = (h ^ c) * 16777619u;
	return h;
}

static const struct name_slot *name_table(void)
{
	static struct name_slot slots[NAME_SLOTS];
	static bool built;
	if (built)
		return slots;
	// Inserts by linear probing without looking for duplicates. Of two equal names, the one added
	// first lies earlier on the probe path and is the one found.
	auto add = [](const char *name, int opcode) {
		std::string_view s(name);
		// Masking replaces a modulo because NAME_SLOTS is a power of two; a probe from slot 1023
		// continues at slot 0. At least one slot must stay free, or a search for an unknown name
		// would not end.
		uint32_t i = name_hash(s) & (NAME_SLOTS - 1);
		while (slots[i].name)
			i = (i + 1) & (NAME_SLOTS - 1);
		slots[i] = { name, static_cast<uint8_t>(s.size()), static_cast<int32_t>(opcode) };
	};
	// Real instructions go in before the pseudo-instructions, so they would win if a name occurred
	// in both.
	for (int op = 0; op < NR_OPCODES; op++)
		add(instructions[op].name, op);
	for (const struct asm_pseudo_op &p : asm_pseudo_ops)
		add(p.name, p.opcode);
	built = true;
	return slots;
}

// Finds the opcode by probing from the same start slot as the insertion. The comparison is byte
// for byte.
int asm_get_instruction(std::string_view name)
{
	const struct name_slot *slots = name_table();
	uint32_t i = name_hash(name) & (NAME_SLOTS - 1);
	// Entries are never removed, so the first free slot proves that the name is absent.
	for (; slots[i].name; i = (i + 1) & (NAME_SLOTS - 1)) {
		// The view need not end in a NUL, so lengths are compared first; this also keeps .LOCALREF
		// (9 characters) from matching .LOCALREFREF (12).
		if (slots[i].len == name.size() && !memcmp(slots[i].name, name.data(), name.size()))
			return slots[i].opcode;
	}
	return -1;
}

int asm_instruction_width(int opcode)
{
	// Pseudo-opcodes start at PO_CASE, which is also subtracted to get the table row: PO_LOCALREF
	// is 0xF006, row 6, width 10. Rows must therefore stay in enum order. Entries such as .CASE
	// have width 0 and take no room in the code.
	if (opcode >= PO_CASE)
		return asm_pseudo_op(opcode)->width;
	return instruction_width(opcode);
}
