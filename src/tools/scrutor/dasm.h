// The disassembler's cursor, output buffer and jump targets, shared by the
// code listing and the instruction macros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "big_vector.h"
#include "code_reader.h"
#include "tessel/ain.h"
#include "tessel/instructions.h"

// A saved cursor position.
struct dasm_save_t {
	size_t addr;
	const struct instruction *instr;
};

enum jump_target_type {
	JMP_LABEL,
	JMP_CASE,
	JMP_DEFAULT,
};

// A switch target: the default of switch `sw` (c is -1) or its case `c`.
struct jump_target {
	uint32_t addr;
	enum jump_target_type type;
	int32_t sw;
	int32_t c;
};

// Every jump target of one listing. Only targets at addresses inside the
// code can ever be printed or tested, so a bit per code byte answers "is
// this a target" in constant time; the switch targets are kept in address
// order (insertion order among equal addresses) and met by a cursor, since
// the listing visits addresses in increasing order. A label is named after
// its address, so it needs no text of its own.
struct jump_table {
	big_vector<uint64_t> any;
	const uint64_t *any_bits;
	big_vector<uint64_t> labels;
	std::vector<jump_target> switch_targets;
	size_t next_switch_target;
};

enum { DASM_BUFFER_SIZE = 1 << 16 };

// A slot of the table that finds repeated names: the name's hash and its
// first entry (-1: empty).
struct dasm_name_slot {
	uint32_t hash;
	int32_t first;
};

// An argument naming a record that the look-ahead fetches early: where its
// instruction is, and what it names: the table (enum dasm_fetch_table) in
// the top three bits and the byte offset of the record's slot below.
struct dasm_fetch_note {
	uint32_t addr;
	uint32_t what;
};

enum dasm_fetch_table {
	DASM_FETCH_STRING,
	DASM_FETCH_MSG,
	DASM_FETCH_GLOBAL,
	DASM_FETCH_FUNC,
	// The note that ends the list.
	DASM_FETCH_END,
	DASM_FETCH_TABLES,
};

enum { DASM_FETCH_SHIFT = 29 };

// What the label pass notes of an opcode's arguments: how many, which,
// and as what (an enum dasm_fetch_table, or DASM_NOTE_LABEL for a jump
// target).
struct dasm_note_plan {
	uint8_t nr;
	uint8_t arg[4];
	uint8_t as[4];
};

enum { DASM_NOTE_LABEL = 7 };

// A type text in dasm_state::type_arena: where it starts and its length
// (0: not made yet).
struct dasm_type_ref {
	uint32_t offset;
	uint32_t len;
};

struct dasm_function_name {
	const char *name;
	int32_t suffix;
};

struct dasm_state {
	struct ain *ain;
	// The model's code, at hand.
	const uint8_t *code;
	size_t code_size;
	uint32_t flags;
	FILE *out;
	size_t addr;
	int func;
	// Enclosing function numbers, innermost last; grows as deep as FUNC
	// instructions nest.
	std::vector<int> func_stack;
	const struct instruction *instr;

	struct jump_table targets;

	// Output collects here and goes to `out` in large writes.
	std::unique_ptr<char[]> buf_owner;
	char *buf;
	size_t buf_len;
	// Instruction names, each in a zero-padded slot, and their lengths.
	char names[NR_OPCODES][40];
	uint8_t name_len[NR_OPCODES];
	// How the listing loop writes each instruction's line (enum line_form
	// in dasm.cc).
	uint8_t form[NR_OPCODES];
	// Each line's start (a tab and the name) in a zero-padded slot copied
	// whole and its length (0: the name does not fit).
	char line_starts[NR_OPCODES][32];
	uint8_t line_start_len[NR_OPCODES];
	// The first three opcodes of every macro, hashed (dasm_macro_start_bit):
	// a page instruction whose sequence is not here starts none.
	uint64_t macro_starts[64];
	// Bytes of each instruction.
	uint8_t width[NR_OPCODES];
	// The widest instruction's bytes.
	size_t max_width;
	// The arguments that name records (noted by the label pass, in
	// address order, ended by a note past every address).
	big_vector<struct dasm_fetch_note> fetch_notes;
	// The label pass's plans, and the number of records of each table
	// that can be noted.
	struct dasm_note_plan note_plans[NR_OPCODES];
	uint32_t note_limits[DASM_FETCH_TABLES];
	// The bytes from one slot of each table to the next.
	uint32_t note_strides[DASM_FETCH_TABLES];

	// 1 when texts of plain ASCII bytes convert to themselves in both
	// conversions, 0 when not, -1 until tried.
	int plain_unchanged;
	// "#N" suffix numbers, made on first use: of every function (with its
	// name), and of the functions of each library.
	big_vector<struct dasm_function_name> function_names;
	big_vector<int32_t> name_suffix;
	std::vector<std::vector<int32_t>> hll_suffix;
	// The names of the last list given suffixes.
	big_vector<const char *> suffix_names;
	// The locals' suffixes of one function (-1 until counted).
	int suffix_function;
	std::vector<int32_t> local_suffix;
	// The first two bytes of each of its locals' names (see name_key).
	std::vector<uint16_t> local_keys;
	// Converted type texts of the function headers: types of rank 0 by
	// code and structure (-1 first), the others by code, structure and
	// rank, types with nested types by their whole tree.
	std::vector<struct dasm_type_ref> struct_types[128];
	// The texts those refer to, one after another, with DASM_TYPE_ROOM
	// bytes behind the last.
	std::string type_arena;
	// How a variable of each type code writes its initial value
	// (enum dasm_init_form in dasm.cc).
	uint8_t init_form[128];
	std::unordered_map<uint64_t, std::string> type_texts;
	std::unordered_map<std::string, std::string> nested_types;
	// Texts of the common nested types, an array of one plain type, by
	// both codes and structures (with 16 bytes of room behind each).
	std::unordered_map<uint64_t, std::string> array_types;
	std::string type_key;
	// Texts being built (type texts, converted names), and the last model
	// text converted for output.
	std::string scratch;
	std::string converted;
	// Room for a text converted by the run's table (grown, never shrunk).
	std::vector<char> table_out;
	// While a function header is written: where it starts in the buffer.
	bool in_header;
	size_t header_start;
};

// ---- Cursor ----

void dasm_init(struct dasm_state *dasm, FILE *out, struct ain *ain, uint32_t flags);
void dasm_fini(struct dasm_state *dasm);

static inline bool dasm_eof(const struct dasm_state *dasm)
{
	return dasm->addr >= dasm->code_size;
}

// Decodes the instruction at the cursor when it is not a well-formed one:
// fatal, or the end sentinel past the code.
void dasm_decode_slow(struct dasm_state *dasm);

// Decodes the instruction at the cursor; past the end of the code the
// instruction is the end sentinel, row 0 (PUSH).
static inline void dasm_decode(struct dasm_state *dasm)
{
	size_t a = dasm->addr;
	size_t size = dasm->code_size;
	if (a < size && size - a >= 2) {
		unsigned op = code_u16(dasm->code + a);
		if (op < NR_OPCODES && size - a >= dasm->width[op]) {
			dasm->instr = &instructions[op];
			return;
		}
	}
	dasm_decode_slow(dasm);
}

static inline void dasm_reset(struct dasm_state *dasm)
{
	dasm->addr = 0;
	dasm_decode(dasm);
}

static inline void dasm_next(struct dasm_state *dasm)
{
	dasm->addr += 2 + 4 * static_cast<size_t>(dasm->instr->nr_args);
	dasm_decode(dasm);
}

static inline struct dasm_save_t dasm_save(const struct dasm_state *dasm)
{
	return { dasm->addr, dasm->instr };
}

static inline void dasm_restore(struct dasm_state *dasm, struct dasm_save_t save)
{
	dasm->addr = save.addr;
	dasm->instr = save.instr;
}

// Argument n of the current instruction, or 0 when it has no such argument.
static inline int32_t dasm_arg(const struct dasm_state *dasm, int n)
{
	if (n < 0 || n >= dasm->instr->nr_args || dasm_eof(dasm))
		return 0;
	return code_arg(dasm->code, dasm->addr, n);
}

// Only for an address inside the code.
static inline bool dasm_is_jump_target(const struct dasm_state *dasm)
{
	size_t a = dasm->addr;
	return dasm->targets.any_bits[a / 64] >> (a % 64) & 1;
}

// ---- Output ----

void dasm_flush(struct dasm_state *dasm);
// dasm_write for a text that does not fit in the buffer's room.
void dasm_write_long(struct dasm_state *dasm, const char *text, size_t len);
static inline void dasm_write(struct dasm_state *dasm, const char *text, size_t len)
{
	if (DASM_BUFFER_SIZE - dasm->buf_len < len) {
		dasm_write_long(dasm, text, len);
		return;
	}
	memcpy(dasm->buf + dasm->buf_len, text, len);
	dasm->buf_len += len;
}
static inline void dasm_write(struct dasm_state *dasm, const std::string &text)
{
	dasm_write(dasm, text.data(), text.size());
}
// Room for at least n more bytes at dasm->buf + dasm->buf_len
// (n at most DASM_BUFFER_SIZE).
static inline char *dasm_reserve(struct dasm_state *dasm, size_t n)
{
	if (DASM_BUFFER_SIZE - dasm->buf_len < n)
		dasm_flush(dasm);
	return dasm->buf + dasm->buf_len;
}
static inline void dasm_putc(struct dasm_state *dasm, char c)
{
	*dasm_reserve(dasm, 1) = c;
	dasm->buf_len++;
}
void dasm_put_int(struct dasm_state *dasm, int32_t value);
void dasm_put_hex(struct dasm_state *dasm, uint32_t value);
// "%f" of the 32 bits read as a float.
void dasm_put_float(struct dasm_state *dasm, uint32_t bits);
// "%f" of a float into p (room for 64 bytes); returns the end.
char *dasm_format_float(char *p, float f);

// Fatal error after writing out what the listing holds so far.
#define DASM_ERROR(dasm, fmt, ...) do { \
	dasm_flush(dasm); \
	ERROR(fmt __VA_OPT__(,) __VA_ARGS__); \
} while (0)

// ---- Names and texts ----

// Quoted and escaped, converted to the output encoding (CP932 into UTF-8
// by table).
void dasm_print_string(struct dasm_state *dasm, const char *text);
// Bare, or quoted when the name would not read back as one argument.
void dasm_print_identifier(struct dasm_state *dasm, const char *name);
// Local variable n of function `function` with its "#N" suffix (n must be
// a valid variable number).
void dasm_print_local_variable(struct dasm_state *dasm, int function, int n);
// The model's names and strings by number (numbers must be valid).
void dasm_print_global(struct dasm_state *dasm, int n);
void dasm_print_struct(struct dasm_state *dasm, int n);
void dasm_print_member(struct dasm_state *dasm, int struc, int n);
void dasm_print_string_number(struct dasm_state *dasm, int n);
// True when the UTF-8 form of member n of structure `struc` is `utf8`.
bool dasm_member_name_is(struct dasm_state *dasm, int struc, int n, const char *utf8);
// Function f's declaration as the function listing writes it: return
// type, name, argument list and local list.
void dasm_print_declaration(struct dasm_state *dasm, int f);

// ---- Listing ----

// Writes the whole listing of the model's code to out and flushes it.
void disassemble_ain(FILE *out, struct ain *ain, uint32_t flags);

// ---- Instruction macros (dasm_macros.cc) ----

// Writes a macro line when a known sequence starts at the cursor (the
// cursor is then on its last instruction) and returns true; otherwise
// writes nothing, leaves the cursor and returns false.
bool dasm_print_macro(struct dasm_state *dasm);
// Sets the bit of the first three opcodes of every macro in a table of 4096
// bits.
void dasm_macro_starts(uint64_t bits[64]);
static inline unsigned dasm_macro_start_bit(unsigned op0, unsigned op1, unsigned op2)
{
	return (op0 * 0x9E3779B1u ^ op1 * 0x85EBCA77u ^ op2 * 0xC2B2AE3Du) >> 20;
}
// Frees the process-wide matching tree (it is built again on next use).
void dasm_macros_reset(void);
