// The disassembler's cursor, output and jump targets, shared by the code
// listing and the instruction macros.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tessel/code_reader.h"
#include "listings.h"
#include "tessel/ain.h"
#include "tessel/instructions.h"
#include "tessel/system.h"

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

// Every jump target of one listing where an instruction can start (targets
// elsewhere are never written): inside the code, at an even address (every
// instruction is an even number of bytes). A label is named after its
// address, so a bit per instruction start is all it needs (bit a / 2 for
// address a); the switch targets are kept in address order (insertion order
// among equal addresses) and met by a cursor, since the listing visits
// addresses in increasing order.
struct jump_table {
	std::vector<bool> labels;
	// Labels and switch targets.
	std::vector<bool> any;
	std::vector<jump_target> switch_targets;
	size_t next_switch_target;
};

struct dasm_name {
	char text[40];
	uint8_t len;
};

struct dasm_function_name {
	const char *name;
	int32_t suffix;
};

struct dasm_state {
	struct ain *ain;
	uint32_t flags;
	// The run's scrutor_ascii_passes_through().
	bool ascii_passes_through;
	// The listing collects in `buf` and goes to `out` in large writes. It
	// is handed to the stream before every fatal error, including a text
	// that the run's converter cannot convert (fatal where it is
	// converted): the run's exit flushes the stream, so everything listed
	// before an error is kept.
	FILE *out;
	std::unique_ptr<char[]> buf;
	size_t buf_len;
	size_t addr;
	int func;
	// Enclosing function numbers, innermost last; grows as deep as FUNC
	// instructions nest.
	std::vector<int> func_stack;
	const struct instruction *instr;
	// Each instruction's name, padded with NUL bytes.
	struct dasm_name names[NR_OPCODES];

	struct jump_table targets;

	// "#N" suffix numbers: of every function (with its name, made when
	// the listing starts), and made on first use, of the functions of each
	// library and of the locals of one function (-1 until counted).
	std::vector<struct dasm_function_name> function_names;
	std::vector<std::vector<int32_t>> hll_suffix;
	int suffix_function;
	std::vector<int32_t> local_suffix;
	// The last model text converted by table.
	std::string converted;
	// The function headers' declarations, and the text of one (should a
	// text of one fail to convert, the buffer is handed to the stream
	// through `pending`, without the header).
	struct pending_output pending;
	std::unique_ptr<declaration_printer> declarations;
	std::string header;
};

// ---- Cursor ----

void dasm_init(struct dasm_state *dasm, FILE *out, struct ain *ain, uint32_t flags);
void dasm_fini(struct dasm_state *dasm);

static inline bool dasm_eof(const struct dasm_state *dasm)
{
	return dasm->addr >= dasm->ain->code_size;
}

// Fatal: the instruction at `addr` does not decode.
[[noreturn]] void dasm_bad_instruction(struct dasm_state *dasm, size_t addr, enum code_decode_status status,
	unsigned opcode);

// Decodes the instruction at the cursor (fatal when it is not a well-formed
// one); past the end of the code the instruction is the end sentinel, row 0
// (PUSH).
static inline void dasm_decode(struct dasm_state *dasm)
{
	if (dasm_eof(dasm)) {
		dasm->instr = &instructions[PUSH];
		return;
	}
	unsigned opcode;
	enum code_decode_status status = code_decode(dasm->ain->code, dasm->ain->code_size, dasm->addr,
		&dasm->instr, &opcode);
	if (status != CODE_OK)
		dasm_bad_instruction(dasm, dasm->addr, status, opcode);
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
	return code_arg(dasm->ain->code, dasm->addr, n);
}

// Only for the address of an instruction inside the code.
static inline bool dasm_is_jump_target(const struct dasm_state *dasm)
{
	return dasm->targets.any[dasm->addr / 2];
}

// ---- Output ----

enum { DASM_BUFFER_SIZE = 1 << 16 };

// Hands what the buffer holds to the stream.
void dasm_hand_over(struct dasm_state *dasm);
// dasm_write for a text that does not fit in the buffer's room.
void dasm_write_long(struct dasm_state *dasm, const char *text, size_t len);
static inline void dasm_write(struct dasm_state *dasm, const char *text, size_t len)
{
	if (DASM_BUFFER_SIZE - dasm->buf_len < len) {
		dasm_write_long(dasm, text, len);
		return;
	}
	memcpy(dasm->buf.get() + dasm->buf_len, text, len);
	dasm->buf_len += len;
}
// Room for n more bytes (n at most DASM_BUFFER_SIZE) at the end of the
// buffer; the writer then sets buf_len past what it wrote.
static inline char *dasm_room(struct dasm_state *dasm, size_t n)
{
	if (DASM_BUFFER_SIZE - dasm->buf_len < n)
		dasm_hand_over(dasm);
	return dasm->buf.get() + dasm->buf_len;
}
static inline void dasm_wrote_to(struct dasm_state *dasm, const char *end)
{
	dasm->buf_len = static_cast<size_t>(end - dasm->buf.get());
}
static inline void dasm_puts(struct dasm_state *dasm, const char *text)
{
	dasm_write(dasm, text, strlen(text));
}
static inline void dasm_putc(struct dasm_state *dasm, char c)
{
	if (dasm->buf_len == DASM_BUFFER_SIZE)
		dasm_hand_over(dasm);
	dasm->buf[dasm->buf_len++] = c;
}
static inline void dasm_put_int(struct dasm_state *dasm, int32_t value)
{
	char *p = dasm_room(dasm, 16);
	dasm_wrote_to(dasm, std::to_chars(p, p + 16, value).ptr);
}
// "0x" and lower-case hexadecimal into p (room for 10 bytes); returns the
// end.
static inline char *dasm_format_hex(char *p, uint32_t value)
{
	static const char digits[] = "0123456789abcdef";
	p[0] = '0';
	p[1] = 'x';
	int n = value ? (35 - __builtin_clz(value)) / 4 : 1;
	for (int i = n + 1; i >= 2; i--, value >>= 4)
		p[i] = digits[value & 0xF];
	return p + 2 + n;
}
static inline void dasm_put_hex(struct dasm_state *dasm, uint32_t value)
{
	dasm_wrote_to(dasm, dasm_format_hex(dasm_room(dasm, 10), value));
}
// A space and the number, written in one go: a numeric argument.
static inline void dasm_put_int_argument(struct dasm_state *dasm, int32_t value)
{
	char *p = dasm_room(dasm, 17);
	*p = ' ';
	dasm_wrote_to(dasm, std::to_chars(p + 1, p + 17, value).ptr);
}
static inline void dasm_put_hex_argument(struct dasm_state *dasm, uint32_t value)
{
	char *p = dasm_room(dasm, 11);
	*p = ' ';
	dasm_wrote_to(dasm, dasm_format_hex(p + 1, value));
}
// "%f" of the 32 bits read as a float.
void dasm_put_float(struct dasm_state *dasm, uint32_t bits);
// "%f" of a float into p (room for 64 bytes); returns the end.
char *dasm_format_float(char *p, float f);
// Hands what was written to the stream and flushes it.
void dasm_flush(struct dasm_state *dasm);

// A fatal error, after what was listed so far.
#define DASM_ERROR(dasm, fmt, ...) do { \
	dasm_hand_over(dasm); \
	ERROR(fmt __VA_OPT__(,) __VA_ARGS__); \
} while (0)

// ---- Names and texts ----

// Quoted and escaped, converted to the output encoding.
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
// Frees the process-wide matching tree (it is built again on next use).
void dasm_macros_reset(void);
