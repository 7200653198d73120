// The disassembler's cursor, output buffer, jump targets and name caches,
// shared by the code listing and the instruction macros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// A switch target: the default of switch `sw` (case -1) or its case `c`.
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
// the listing visits addresses in increasing order.
struct jump_table {
	std::vector<uint64_t> any;
	std::vector<uint64_t> labels;
	std::vector<jump_target> switch_targets;
	size_t next_switch_target;
};

// Printed forms of one table of names, made on first use and kept in the
// listing's arena (len is DASM_NOT_READY until made).
struct dasm_names {
	std::vector<uint64_t> off;
	std::vector<uint32_t> len;
	// "#N" suffix numbers, for the tables that have them (made at once for
	// the whole table on first use).
	std::vector<int32_t> suffix;
};

enum : uint32_t { DASM_NOT_READY = UINT32_MAX };

struct dasm_state {
	struct ain *ain;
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
	char *buf;
	size_t buf_len;
	uint8_t name_len[NR_OPCODES];

	// Every cached printed name, back to back.
	std::string arena;

	dasm_names functions;
	dasm_names globals;
	dasm_names structures;
	dasm_names delegates;
	dasm_names files;
	dasm_names libraries;
	dasm_names strings;
	dasm_names messages;
	std::vector<dasm_names> locals;   // by function
	std::vector<dasm_names> members;  // by structure
	std::vector<dasm_names> hll_functions;  // by library
};

enum { DASM_BUFFER_SIZE = 1 << 16 };

// ---- Cursor ----

void dasm_init(struct dasm_state *dasm, FILE *out, struct ain *ain, uint32_t flags);
void dasm_fini(struct dasm_state *dasm);
void dasm_reset(struct dasm_state *dasm);
void dasm_next(struct dasm_state *dasm);

static inline bool dasm_eof(const struct dasm_state *dasm)
{
	return dasm->addr >= dasm->ain->code_size;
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
int32_t dasm_arg(const struct dasm_state *dasm, int n);
static inline bool dasm_is_jump_target(const struct dasm_state *dasm)
{
	size_t a = dasm->addr;
	return a / 64 < dasm->targets.any.size() && (dasm->targets.any[a / 64] >> (a % 64) & 1);
}

// ---- Output ----

void dasm_flush(struct dasm_state *dasm);
void dasm_write(struct dasm_state *dasm, const char *text, size_t len);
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

// Fatal error after writing out what the listing holds so far.
#define DASM_ERROR(dasm, fmt, ...) do { \
	dasm_flush(dasm); \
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
// The cached forms of the model's names (numbers must be valid).
void dasm_print_global(struct dasm_state *dasm, int n);
void dasm_print_struct(struct dasm_state *dasm, int n);
void dasm_print_member(struct dasm_state *dasm, int struc, int n);
void dasm_print_string_number(struct dasm_state *dasm, int n);
// True when the UTF-8 form of member n of structure `struc` is `utf8`.
bool dasm_member_name_is(struct dasm_state *dasm, int struc, int n, const char *utf8);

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
