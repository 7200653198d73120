// The pseudo-instructions with the instruction sequences of the macros, and
// the lookup of instruction names.
#include <cstring>
#include <string_view>

#include "asm.h"

#define S0(op) { op, 0, {} }
#define S1(op, kind, k) { op, 1, { { kind, k } } }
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
// table built on first use (the names never change). A name is looked at
// as 8-byte words, zero-padded and upper-cased a word at a time.
enum { NAME_SLOTS = 1024, NAME_WORDS = 8, NAME_MAX = 8 * NAME_WORDS - 1 };

struct name_entry {
	uint64_t words[NAME_WORDS];
	uint32_t len;
	int32_t opcode;
};

struct name_table {
	struct name_entry entries[NR_OPCODES + (NR_PSEUDO_OPS - PO_CASE)];
	// Entry number + 1 by hash, 0 for none.
	uint16_t slots[NAME_SLOTS];
};

// The ASCII lower-case letters of eight bytes in upper case; other bytes
// (those of 0x80 and above included) as they are.
static inline uint64_t upper_word(uint64_t w)
{
	const uint64_t ones = 0x0101010101010101ull;
	uint64_t low7 = w & (0x7f * ones);
	uint64_t from_a = low7 + (0x80 - 'a') * ones;
	uint64_t past_z = low7 + (0x80 - 'z' - 1) * ones;
	uint64_t lower = from_a & ~past_z & ~w & (0x80 * ones);
	return w ^ (lower >> 2);
}

// Loads the name upper-cased into words (the last one zero-padded) and
// hashes it. A word is loaded whole where `readable` bytes from the name's
// start allow it; otherwise it is put together from single bytes (not
// copied to memory and read back, which would wait for the small writes).
static inline uint32_t name_words(const char *name, size_t len, size_t readable, uint64_t *words)
{
	uint64_t h = len;
	for (size_t i = 0; 8 * i < len; i++) {
		size_t n = len - 8 * i < 8 ? len - 8 * i : 8;
		uint64_t w = 0;
		if (readable - 8 * i >= 8) {
			memcpy(&w, name + 8 * i, 8);
			if (n < 8)
				w &= (uint64_t(1) << (8 * n)) - 1;
		} else {
			for (size_t k = 0; k < n; k++)
				w |= static_cast<uint64_t>(static_cast<unsigned char>(name[8 * i + k])) << (8 * k);
		}
		words[i] = upper_word(w);
		h = (h ^ words[i]) * 0x9E3779B97F4A7C15ull;
	}
	return static_cast<uint32_t>(h >> 32);
}

static const struct name_table *names(void)
{
	static struct name_table table;
	static bool built;
	if (built)
		return &table;
	size_t n = 0;
	auto add = [&n](const char *name, int opcode) {
		struct name_entry &e = table.entries[n];
		e.len = static_cast<uint32_t>(strlen(name));
		e.opcode = opcode;
		uint32_t i = name_words(name, e.len, e.len, e.words) & (NAME_SLOTS - 1);
		while (table.slots[i])
			i = (i + 1) & (NAME_SLOTS - 1);
		table.slots[i] = static_cast<uint16_t>(++n);
	};
	for (int op = 0; op < NR_OPCODES; op++)
		add(instructions[op].name, op);
	for (const struct asm_pseudo_op &p : asm_pseudo_ops)
		add(p.name, p.opcode);
	built = true;
	return &table;
}

// Names as they were last met, byte for byte (a text writes each name
// the same way each time), up to 16 bytes long.
struct name_seen {
	uint64_t w0, w1;
	uint32_t len;
	int32_t opcode;
};
static struct name_seen seen[256];

int asm_get_instruction(std::string_view name, size_t readable)
{
	if (name.size() > NAME_MAX)
		return -1;
	uint64_t w0 = 0, w1 = 0;
	struct name_seen *recent = nullptr;
	if (name.size() <= 16 && readable >= 16) {
		memcpy(&w0, name.data(), 8);
		memcpy(&w1, name.data() + 8, 8);
		if (name.size() < 8) {
			w0 &= (uint64_t(1) << (8 * name.size())) - 1;
			w1 = 0;
		} else if (name.size() < 16) {
			w1 &= (uint64_t(1) << (8 * (name.size() - 8))) - 1;
		}
		recent = &seen[((w0 ^ (w1 * 31) ^ name.size()) * 0x9E3779B97F4A7C15ull) >> 56];
		if (recent->len == name.size() && recent->w0 == w0 && recent->w1 == w1 && recent->len)
			return recent->opcode;
	}
	const struct name_table *t = names();
	uint64_t words[NAME_WORDS];
	uint32_t i = name_words(name.data(), name.size(), readable, words) & (NAME_SLOTS - 1);
	size_t nr_words = (name.size() + 7) / 8;
	for (; t->slots[i]; i = (i + 1) & (NAME_SLOTS - 1)) {
		const struct name_entry &e = t->entries[t->slots[i] - 1];
		if (e.len != name.size())
			continue;
		size_t k = 0;
		while (k < nr_words && e.words[k] == words[k])
			k++;
		if (k == nr_words) {
			if (recent)
				*recent = { w0, w1, static_cast<uint32_t>(name.size()), e.opcode };
			return e.opcode;
		}
	}
	return -1;
}

int asm_instruction_width(int opcode)
{
	if (opcode >= PO_CASE)
		return asm_pseudo_op(opcode)->width;
	return instruction_width(opcode);
}
