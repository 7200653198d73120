// The assembler's private interface: pseudo-instructions, the parse list the
// scanner and parser fill, and the encoder's entry points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tessel/instructions.h"
#include "tessel/system.h"

struct ain;

// Pseudo-instructions, numbered after every real opcode.
enum asm_pseudo_opcode {
	PO_CASE = 0xF000,
	PO_STRCASE,
	PO_DEFAULT,
	PO_SETSTR,
	PO_SETMSG,
	PO_MSG,
	PO_LOCALREF,
	PO_GLOBALREF,
	PO_LOCALREFREF,
	PO_GLOBALREFREF,
	PO_LOCALINC,
	PO_LOCALINC2,
	PO_LOCALDEC,
	PO_LOCALDEC2,
	PO_LOCALPLUSA,
	PO_LOCALMINUSA,
	PO_LOCALASSIGN,
	PO_LOCALASSIGN2,
	PO_F_LOCALASSIGN,
	PO_STACK_LOCALASSIGN,
	PO_S_LOCALASSIGN,
	PO_LOCALDELETE,
	PO_LOCALCREATE,
	PO_GLOBALINC,
	PO_GLOBALDEC,
	PO_GLOBALASSIGN,
	PO_F_GLOBALASSIGN,
	PO_STRUCTREF,
	PO_STRUCTREFREF,
	PO_STRUCTINC,
	PO_STRUCTDEC,
	PO_STRUCTASSIGN,
	PO_F_STRUCTASSIGN,
	PO_PUSHVMETHOD,
	NR_PSEUDO_OPS
};

static_assert(PO_PUSHVMETHOD == 61473);

// How a macro's instruction argument is obtained.
enum asm_macro_arg {
	MA_NONE,
	MA_LOCAL,   // operand k resolved as a local variable
	MA_GLOBAL,  // operand k resolved as a global variable
	MA_INT,     // operand k as an integer constant
	MA_FLOAT,   // operand k as a float
	MA_STRING,  // operand k added to the string table
	MA_STRUCT,  // operand k resolved as a structure
	MA_MEMBER,  // member (operand 1) of the structure named by operand 0
	MA_VTABLE,  // the "<vtable>" member of the current function's structure
	MA_MINUS1,  // the constant -1
};

enum { ASM_MACRO_MAX_STEPS = 12 };

struct asm_macro_step {
	int16_t opcode;
	uint8_t nr_args;
	struct {
		uint8_t kind; // enum asm_macro_arg
		uint8_t operand;
	} args[2];
};

// One pseudo-instruction: its name, operand count, the size of the code it
// emits, and for a macro the instruction sequence it stands for.
struct asm_pseudo_op {
	int opcode;
	const char *name;
	int nr_args;
	int width;
	int nr_steps;
	struct asm_macro_step steps[ASM_MACRO_MAX_STEPS];
};

extern const struct asm_pseudo_op asm_pseudo_ops[NR_PSEUDO_OPS - PO_CASE];

static inline const struct asm_pseudo_op *asm_pseudo_op(int opcode)
{
	return &asm_pseudo_ops[opcode - PO_CASE];
}

// The opcode (instruction or pseudo-instruction) of a name, whatever the
// case of its letters, or -1. `readable`: how many bytes may be read from
// the name's start (at least its length).
int asm_get_instruction(std::string_view name, size_t readable);
static inline int asm_get_instruction(std::string_view name)
{
	return asm_get_instruction(name, name.size());
}
// Size in bytes of the code an instruction or pseudo-instruction emits.
int asm_instruction_width(int opcode);

// ---- Name indexes ----

// Open addressing from a text to a number, for names whose texts live
// elsewhere (in the model or the input): a slot holds the text's hash and
// the number + 1 (0 is an empty slot); `key(n)` gives the text of number n.
struct asm_index {
	std::vector<uint64_t> slots;
	size_t count = 0;

	static uint32_t hash(std::string_view text)
	{
		return static_cast<uint32_t>(std::hash<std::string_view>()(text));
	}

	// The number stored for the text, or -1.
	template <class Key> int32_t find(std::string_view text, Key key) const
	{
		if (slots.empty())
			return -1;
		uint32_t h = hash(text);
		size_t mask = slots.size() - 1;
		for (size_t i = h & mask;; i = (i + 1) & mask) {
			uint64_t s = slots[i];
			if (!s)
				return -1;
			int32_t n = static_cast<int32_t>(static_cast<uint32_t>(s)) - 1;
			if (static_cast<uint32_t>(s >> 32) == h && key(n) == text)
				return n;
		}
	}

	// Stores n for the text unless the text is there already; returns the
	// number stored for it.
	template <class Key> int32_t insert(std::string_view text, int32_t n, Key key)
	{
		return insert_hashed(text, hash(text), n, key);
	}

	// The same for a text whose hash is known.
	template <class Key> int32_t insert_hashed(std::string_view text, uint32_t h, int32_t n, Key key)
	{
		if (4 * (count + 1) > 3 * slots.size())
			grow();
		size_t mask = slots.size() - 1;
		for (size_t i = h & mask;; i = (i + 1) & mask) {
			uint64_t s = slots[i];
			if (!s) {
				slots[i] = static_cast<uint64_t>(h) << 32 | static_cast<uint32_t>(n + 1);
				count++;
				return n;
			}
			int32_t m = static_cast<int32_t>(static_cast<uint32_t>(s)) - 1;
			if (static_cast<uint32_t>(s >> 32) == h && key(m) == text)
				return m;
		}
	}

	// Asks for the slot of a hash to be fetched ahead of its use.
	void prefetch(uint32_t h) const
	{
		if (!slots.empty())
			__builtin_prefetch(&slots[h & (slots.size() - 1)]);
	}

	// Room for n entries without growing.
	void reserve(size_t n)
	{
		size_t size = 16;
		while (2 * size < 3 * n)
			size *= 2;
		if (size > slots.size())
			rehash(size);
	}

	void clear()
	{
		slots.clear();
		count = 0;
	}

private:
	void grow() { rehash(slots.empty() ? 16 : slots.size() * 2); }

	void rehash(size_t size)
	{
		std::vector<uint64_t> old;
		old.swap(slots);
		slots.assign(size, 0);
		size_t mask = size - 1;
		for (uint64_t s : old) {
			if (!s)
				continue;
			size_t i = static_cast<size_t>(s >> 32) & mask;
			while (slots[i])
				i = (i + 1) & mask;
			slots[i] = s;
		}
	}
};

// ---- The parse ----

// A token's text: `off` and `len` locate it in the input buffer (a string
// literal's content is unescaped in place, where the literal stood).
struct asm_token {
	uint32_t off;
	uint32_t len;
	uint32_t line;
};

// A growing array of plain values (grown by reallocation, which moves large
// blocks without copying them).
template <class T> struct asm_array {
	T *items = nullptr;
	size_t count = 0;
	size_t capacity = 0;

	asm_array() = default;
	asm_array(const asm_array &) = delete;
	asm_array &operator=(const asm_array &) = delete;
	~asm_array() { free(items); }

	// Room for cap items in all, set aside at once.
	void prepare(size_t cap)
	{
		if (cap > capacity) {
			items = static_cast<T *>(xrealloc(items, cap * sizeof(T)));
			capacity = cap;
		}
	}

	// Room for n more items at items + count.
	T *reserve(size_t n)
	{
		if (capacity - count < n) {
			size_t cap = capacity ? capacity : 4096;
			while (cap - count < n)
				cap *= 2;
			items = static_cast<T *>(xrealloc(items, cap * sizeof(T)));
			capacity = cap;
		}
		return items + count;
	}
	void push(T value) { *reserve(1) = value; count++; }
};

// The whole input as parsed: the opcode of every instruction line in order,
// and their argument texts one after another, each ended by a NUL (the
// number of arguments follows from the opcode). Once a line is parsed its
// input is no longer needed.
struct asm_parse {
	char *text = nullptr;
	size_t text_len = 0;
	asm_array<uint16_t> ops;
	asm_array<char> args;
	// Where the arguments of the line being read start, and how many so far.
	size_t line_args = 0;
	size_t nr_line_args = 0;
	// Every label: its name (in label_text) and address.
	struct label {
		uint32_t off;
		uint32_t len;
		uint32_t addr;
	};
	std::string label_text;
	std::vector<label> labels;
	struct asm_index label_index;
	uint32_t instr_ptr = 0;
	// Argument counts and widths of the instructions (as the table stands
	// for this parse), then of the pseudo-instructions.
	uint8_t nr_args[NR_OPCODES + (NR_PSEUDO_OPS - PO_CASE)];
	uint8_t width[NR_OPCODES + (NR_PSEUDO_OPS - PO_CASE)];
	// Input before this offset was handed back to the system.
	size_t released = 0;
};

extern struct asm_parse *asm_parse_state;
extern unsigned long asm_line;

// Parses `len` bytes at `text` (the buffer must have two writable NUL bytes
// after them) into `parse`; syntax errors are fatal.
void asm_parse_text(struct asm_parse *parse, char *text, size_t len);
// The parser's actions (taken by the scanner for the lines it reads whole):
// a label, the arguments of a line as they come, a complete instruction.
void asm_define_label(const struct asm_token *label);
void asm_begin_arguments(void);
void asm_add_argument(const struct asm_token *arg);
void asm_add_instruction(const struct asm_token *name);
// A whole instruction line whose words hold no colon, quote or NUL byte, as
// the parser would take it (from the start of the line to its line feed).
void asm_plain_line(const char *line_start, const char *line_end);
// "ERROR: At line %lu: %s".
[[noreturn]] void asm_syntax_error(unsigned long line, const char *msg);

// Lexer entry points (asm_lexer.l).
void asm_lexer_begin(char *text, size_t len);
void asm_lexer_end(void);

// Assembles text already in memory (two writable NUL bytes must follow
// it) into the model; the text is changed in place.
void asm_assemble_text(char *text, size_t len, struct ain *ain, uint32_t flags);
