// The disassembler: byte code as assembly text, with labels, switch targets
// and function headers.
#include "dasm.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "code_reader.h"
#include "scrutor.h"
#include "tessel/string.h"
#include "tessel/system.h"

// ---- Output ----

void dasm_flush(struct dasm_state *dasm)
{
	if (dasm->buf_len && fwrite(dasm->buf, dasm->buf_len, 1, dasm->out) != 1) {
		dasm->buf_len = 0;
		ERROR("Failed to write output: %s", strerror(errno));
	}
	dasm->buf_len = 0;
}

void dasm_write(struct dasm_state *dasm, const char *text, size_t len)
{
	if (DASM_BUFFER_SIZE - dasm->buf_len < len) {
		dasm_flush(dasm);
		if (len > DASM_BUFFER_SIZE) {
			if (fwrite(text, len, 1, dasm->out) != 1)
				ERROR("Failed to write output: %s", strerror(errno));
			return;
		}
	}
	memcpy(dasm->buf + dasm->buf_len, text, len);
	dasm->buf_len += len;
}

static inline void dasm_puts(struct dasm_state *dasm, const char *text)
{
	dasm_write(dasm, text, strlen(text));
}

static inline char *format_u32(char *p, uint32_t v)
{
	char tmp[10];
	int n = 0;
	do {
		tmp[n++] = static_cast<char>('0' + v % 10);
		v /= 10;
	} while (v);
	while (n)
		*p++ = tmp[--n];
	return p;
}

static inline char *format_i32(char *p, int32_t v)
{
	if (v < 0) {
		*p++ = '-';
		return format_u32(p, 0u - static_cast<uint32_t>(v));
	}
	return format_u32(p, static_cast<uint32_t>(v));
}

// "0x" and lower-case hexadecimal without leading zeros.
static inline char *format_hex(char *p, uint32_t v)
{
	static const char digits[] = "0123456789abcdef";
	*p++ = '0';
	*p++ = 'x';
	int shift = 28;
	while (shift > 0 && !(v >> shift))
		shift -= 4;
	for (; shift >= 0; shift -= 4)
		*p++ = digits[v >> shift & 0xF];
	return p;
}

void dasm_put_int(struct dasm_state *dasm, int32_t value)
{
	char *p = dasm_reserve(dasm, 11);
	dasm->buf_len = static_cast<size_t>(format_i32(p, value) - dasm->buf);
}

void dasm_put_hex(struct dasm_state *dasm, uint32_t value)
{
	char *p = dasm_reserve(dasm, 10);
	dasm->buf_len = static_cast<size_t>(format_hex(p, value) - dasm->buf);
}

void dasm_put_float(struct dasm_state *dasm, uint32_t bits)
{
	float f;
	memcpy(&f, &bits, sizeof f);
	// The largest float needs 39 digits before the point.
	char *p = dasm_reserve(dasm, 64);
	int n = snprintf(p, 64, "%f", static_cast<double>(f));
	dasm->buf_len += static_cast<size_t>(n);
}

// ---- Names ----

// Escapes into a quoted literal that reads back as the same bytes.
static void quote_text(std::string &out, const char *text)
{
	out.push_back('"');
	for (const char *p = text; *p; p++) {
		switch (*p) {
		case '\\': out += "\\\\"; break;
		case '"': out += "\\\""; break;
		case '\n': out += "\\n"; break;
		default: out.push_back(*p); break;
		}
	}
	out.push_back('"');
}

// A bare name is read back up to the next separator, quote or semicolon,
// and one ending in a colon reads as a label: such names, and empty ones,
// must be quoted to stay one argument.
static bool name_needs_quotes(const char *utf8, bool has_suffix)
{
	size_t len = strlen(utf8);
	if (has_suffix)
		return strpbrk(utf8, " \t\r\n\";") != nullptr;
	return len == 0 || utf8[len - 1] == ':' || strpbrk(utf8, " \t\r\n\";") != nullptr;
}

// The written form of a name with its "#N" suffix (none when N is 0).
static void make_identifier(struct dasm_state *dasm, std::string &out, const char *name, int suffix)
{
	// Conversions can fail fatally: what is listed so far goes out first.
	dasm_flush(dasm);
	char *utf8 = encode_text_utf8(name);
	bool quoted = name_needs_quotes(utf8, suffix > 0);
	free(utf8);
	char *conv = encode_text_output(name);
	std::string text = conv;
	free(conv);
	if (suffix > 0) {
		text.push_back('#');
		text += std::to_string(suffix);
	}
	if (quoted)
		quote_text(out, text.c_str());
	else
		out += text;
}

static void make_string(struct dasm_state *dasm, std::string &out, const char *text)
{
	dasm_flush(dasm);
	char *conv = encode_text_output(text);
	quote_text(out, conv);
	free(conv);
}

void dasm_print_string(struct dasm_state *dasm, const char *text)
{
	std::string s;
	make_string(dasm, s, text);
	dasm_write(dasm, s);
}

void dasm_print_identifier(struct dasm_state *dasm, const char *name)
{
	std::string s;
	make_identifier(dasm, s, name, 0);
	dasm_write(dasm, s);
}

// Writes entry n of a name table, making its printed form on first use.
template <class F>
static inline void print_cached(struct dasm_state *dasm, dasm_names &c, size_t count, size_t n, F make)
{
	if (c.len.empty()) {
		c.len.assign(count, DASM_NOT_READY);
		c.off.assign(count, 0);
	}
	if (c.len[n] == DASM_NOT_READY) {
		std::string s;
		make(s);
		c.off[n] = dasm->arena.size();
		c.len[n] = static_cast<uint32_t>(s.size());
		dasm->arena += s;
	}
	dasm_write(dasm, dasm->arena.data() + c.off[n], c.len[n]);
}

// Suffix numbers of a list of names: how many earlier entries share each
// entry's name.
template <class Name>
static void make_suffixes(std::vector<int32_t> &suffix, int32_t count, Name name)
{
	suffix.assign(static_cast<size_t>(count), 0);
	std::unordered_map<std::string_view, int32_t> seen;
	for (int32_t i = 0; i < count; i++)
		suffix[i] = seen[name(i)]++;
}

static void print_function_name(struct dasm_state *dasm, int n)
{
	struct ain *ain = dasm->ain;
	print_cached(dasm, dasm->functions, ain->nr_functions, n, [&](std::string &s) {
		struct ain_function *f = &ain->functions[n];
		make_identifier(dasm, s, f->name, ain_get_function_index(ain, f));
	});
}

void dasm_print_local_variable(struct dasm_state *dasm, int function, int n)
{
	struct ain_function *f = &dasm->ain->functions[function];
	if (dasm->locals.empty())
		dasm->locals.resize(dasm->ain->nr_functions);
	dasm_names &c = dasm->locals[function];
	if (c.suffix.empty())
		make_suffixes(c.suffix, f->nr_vars, [&](int32_t i) { return std::string_view(f->vars[i].name); });
	print_cached(dasm, c, f->nr_vars, n, [&](std::string &s) {
		make_identifier(dasm, s, f->vars[n].name, c.suffix[n]);
	});
}

void dasm_print_global(struct dasm_state *dasm, int n)
{
	print_cached(dasm, dasm->globals, dasm->ain->nr_globals, n, [&](std::string &s) {
		make_identifier(dasm, s, dasm->ain->globals[n].name, 0);
	});
}

void dasm_print_struct(struct dasm_state *dasm, int n)
{
	print_cached(dasm, dasm->structures, dasm->ain->nr_structures, n, [&](std::string &s) {
		make_identifier(dasm, s, dasm->ain->structures[n].name, 0);
	});
}

void dasm_print_member(struct dasm_state *dasm, int struc, int n)
{
	struct ain_struct *st = &dasm->ain->structures[struc];
	if (dasm->members.empty())
		dasm->members.resize(dasm->ain->nr_structures);
	print_cached(dasm, dasm->members[struc], st->nr_members, n, [&](std::string &s) {
		make_identifier(dasm, s, st->members[n].name, 0);
	});
}

bool dasm_member_name_is(struct dasm_state *dasm, int struc, int n, const char *utf8)
{
	dasm_flush(dasm);
	char *name = encode_text_utf8(dasm->ain->structures[struc].members[n].name);
	bool same = !strcmp(name, utf8);
	free(name);
	return same;
}

void dasm_print_string_number(struct dasm_state *dasm, int n)
{
	print_cached(dasm, dasm->strings, dasm->ain->nr_strings, n, [&](std::string &s) {
		make_string(dasm, s, dasm->ain->strings[n]->text);
	});
}

static void print_message(struct dasm_state *dasm, int n)
{
	print_cached(dasm, dasm->messages, dasm->ain->nr_messages, n, [&](std::string &s) {
		make_string(dasm, s, dasm->ain->messages[n]->text);
	});
}

static void print_delegate(struct dasm_state *dasm, int n)
{
	print_cached(dasm, dasm->delegates, dasm->ain->nr_delegates, n, [&](std::string &s) {
		make_identifier(dasm, s, dasm->ain->delegates[n].name, 0);
	});
}

static void print_file(struct dasm_state *dasm, int n)
{
	print_cached(dasm, dasm->files, dasm->ain->nr_filenames, n, [&](std::string &s) {
		make_identifier(dasm, s, dasm->ain->filenames[n], 0);
	});
}

// Library names are written as stored, unconverted, as the assembler reads
// them; quoted only when they would not read back as one argument.
static void print_library(struct dasm_state *dasm, int lib)
{
	print_cached(dasm, dasm->libraries, dasm->ain->nr_libraries, lib, [&](std::string &s) {
		const char *name = dasm->ain->libraries[lib].name;
		if (name_needs_quotes(name, false))
			quote_text(s, name);
		else
			s += name;
	});
}

static void print_hll_function(struct dasm_state *dasm, int lib, int n)
{
	struct ain_library *l = &dasm->ain->libraries[lib];
	if (dasm->hll_functions.empty())
		dasm->hll_functions.resize(dasm->ain->nr_libraries);
	dasm_names &c = dasm->hll_functions[lib];
	if (c.suffix.empty())
		make_suffixes(c.suffix, l->nr_functions,
			[&](int32_t i) { return std::string_view(l->functions[i].name); });
	print_cached(dasm, c, l->nr_functions, n, [&](std::string &s) {
		make_identifier(dasm, s, l->functions[n].name, c.suffix[n]);
	});
}

// ---- Cursor ----

void dasm_init(struct dasm_state *dasm, FILE *out, struct ain *ain, uint32_t flags)
{
	dasm->ain = ain;
	dasm->flags = flags;
	dasm->out = out;
	dasm->addr = 0;
	dasm->func = -1;
	dasm->func_stack.clear();
	dasm->instr = &instructions[PUSH];
	dasm->buf = static_cast<char *>(xmalloc(DASM_BUFFER_SIZE));
	dasm->buf_len = 0;
	for (int i = 0; i < NR_OPCODES; i++)
		dasm->name_len[i] = static_cast<uint8_t>(strlen(instructions[i].name));
}

void dasm_fini(struct dasm_state *dasm)
{
	free(dasm->buf);
	dasm->buf = nullptr;
}

static void dasm_decode(struct dasm_state *dasm)
{
	if (dasm_eof(dasm)) {
		dasm->instr = &instructions[PUSH];
		return;
	}
	unsigned opcode;
	switch (code_decode(dasm->ain->code, dasm->ain->code_size, dasm->addr, &dasm->instr, &opcode)) {
	case CODE_OK:
		return;
	case CODE_INVALID_OPCODE:
		DASM_ERROR(dasm, "At 0x%zx: Unknown/invalid opcode: %u", dasm->addr, opcode);
	case CODE_TRUNCATED:
		DASM_ERROR(dasm, "At 0x%zx: CODE section truncated?", dasm->addr);
	}
}

void dasm_reset(struct dasm_state *dasm)
{
	dasm->addr = 0;
	dasm_decode(dasm);
}

void dasm_next(struct dasm_state *dasm)
{
	dasm->addr += instruction_width(dasm->instr->opcode);
	dasm_decode(dasm);
}

int32_t dasm_arg(const struct dasm_state *dasm, int n)
{
	if (n < 0 || n >= dasm->instr->nr_args || dasm_eof(dasm))
		return 0;
	return code_arg(dasm->ain->code, dasm->addr, n);
}

// ---- Jump targets ----

static inline void set_bit(std::vector<uint64_t> &bits, uint32_t addr)
{
	bits[addr / 64] |= uint64_t(1) << (addr % 64);
}

static inline bool test_bit(const std::vector<uint64_t> &bits, size_t addr)
{
	return addr / 64 < bits.size() && (bits[addr / 64] >> (addr % 64) & 1);
}

// First pass: every jump argument gets a label (one per address, named
// after it), then every switch default and case is a target.
static void generate_labels(struct dasm_state *dasm)
{
	struct ain *ain = dasm->ain;
	struct jump_table &t = dasm->targets;
	size_t words = (ain->code_size + 63) / 64;
	t.any.assign(words, 0);
	t.labels.assign(words, 0);
	t.switch_targets.clear();
	t.next_switch_target = 0;

	if (!(dasm->flags & DASM_RAW)) {
		// Which arguments of each opcode are code addresses.
		uint8_t addr_args[NR_OPCODES];
		for (int op = 0; op < NR_OPCODES; op++) {
			addr_args[op] = 0;
			for (int i = 0; i < instructions[op].nr_args; i++)
				if (instructions[op].args[i] == T_ADDR)
					addr_args[op] |= static_cast<uint8_t>(1 << i);
		}
		for (dasm_reset(dasm); !dasm_eof(dasm); dasm_next(dasm)) {
			unsigned mask = addr_args[dasm->instr->opcode];
			for (int i = 0; mask; i++, mask >>= 1) {
				if (!(mask & 1))
					continue;
				uint32_t target = static_cast<uint32_t>(dasm_arg(dasm, i));
				// Labels outside the code are never printed as lines.
				if (target < ain->code_size) {
					set_bit(t.labels, target);
					set_bit(t.any, target);
				}
			}
		}
	}

	for (int32_t s = 0; s < ain->nr_switches; s++) {
		struct ain_switch *sw = &ain->switches[s];
		if (sw->default_address != -1) {
			uint32_t a = static_cast<uint32_t>(sw->default_address);
			if (a < ain->code_size) {
				t.switch_targets.push_back({ a, JMP_DEFAULT, s, -1 });
				set_bit(t.any, a);
			}
		}
		for (int32_t c = 0; c < sw->nr_cases; c++) {
			uint32_t a = static_cast<uint32_t>(sw->cases[c].address);
			if (a < ain->code_size) {
				t.switch_targets.push_back({ a, JMP_CASE, s, c });
				set_bit(t.any, a);
			}
		}
	}
	std::stable_sort(t.switch_targets.begin(), t.switch_targets.end(),
		[](const jump_target &a, const jump_target &b) { return a.addr < b.addr; });
}

static void print_switch_case(struct dasm_state *dasm, int32_t s, int32_t c)
{
	struct ain_switch *sw = &dasm->ain->switches[s];
	struct ain_switch_case *sc = &sw->cases[c];
	char *p = dasm_reserve(dasm, 40);
	switch (sw->case_type) {
	case AIN_SWITCH_INT:
		memcpy(p, ".CASE ", 6);
		p = format_u32(p + 6, static_cast<uint32_t>(s));
		*p++ = ':';
		p = format_u32(p, static_cast<uint32_t>(c));
		*p++ = ' ';
		p = format_i32(p, sc->value);
		*p++ = '\n';
		dasm->buf_len = static_cast<size_t>(p - dasm->buf);
		break;
	case AIN_SWITCH_STRING:
		if (sc->value < 0 || sc->value >= dasm->ain->nr_strings)
			DASM_ERROR(dasm, "At 0x%zx: Invalid string number: %d", dasm->addr, sc->value);
		memcpy(p, ".STRCASE ", 9);
		p = format_u32(p + 9, static_cast<uint32_t>(s));
		*p++ = ':';
		p = format_u32(p, static_cast<uint32_t>(c));
		*p++ = ' ';
		dasm->buf_len = static_cast<size_t>(p - dasm->buf);
		dasm_print_string_number(dasm, sc->value);
		dasm_putc(dasm, '\n');
		break;
	default:
		WARNING("Unknown switch case type: %d", sw->case_type);
		dasm_put_hex(dasm, static_cast<uint32_t>(sc->value));
		dasm_putc(dasm, '\n');
		break;
	}
}

// The target lines of the current address: its label, then the switch
// targets in switch order, each default before its cases.
static void print_targets(struct dasm_state *dasm)
{
	struct jump_table &t = dasm->targets;
	if (test_bit(t.labels, dasm->addr)) {
		char *p = format_hex(dasm_reserve(dasm, 12), static_cast<uint32_t>(dasm->addr));
		*p++ = ':';
		*p++ = '\n';
		dasm->buf_len = static_cast<size_t>(p - dasm->buf);
	}
	// Targets left behind lie inside instructions: they are never written.
	while (t.next_switch_target < t.switch_targets.size()
			&& t.switch_targets[t.next_switch_target].addr < dasm->addr)
		t.next_switch_target++;
	while (t.next_switch_target < t.switch_targets.size()
			&& t.switch_targets[t.next_switch_target].addr == dasm->addr) {
		const jump_target &jt = t.switch_targets[t.next_switch_target++];
		if (jt.type == JMP_DEFAULT) {
			char *p = dasm_reserve(dasm, 24);
			memcpy(p, ".DEFAULT ", 9);
			p = format_i32(p + 9, jt.sw);
			*p++ = '\n';
			dasm->buf_len = static_cast<size_t>(p - dasm->buf);
		} else {
			print_switch_case(dasm, jt.sw, jt.c);
		}
	}
}

// ---- Instructions ----

static void enter_function(struct dasm_state *dasm, int32_t n)
{
	struct ain *ain = dasm->ain;
	if (n < 0 || n >= ain->nr_functions)
		DASM_ERROR(dasm, "At 0x%zx: Invalid function number: %d", dasm->addr, n);
	dasm->func_stack.push_back(dasm->func);
	dasm->func = n;
	dasm_write(dasm, "; ", 2);
	dasm_flush(dasm);
	ain_dump_function(dasm->out, ain, &ain->functions[n]);
	dasm_putc(dasm, '\n');
}

static void leave_function(struct dasm_state *dasm)
{
	if (dasm->func_stack.empty()) {
		dasm->func = -1;
		return;
	}
	dasm->func = dasm->func_stack.back();
	dasm->func_stack.pop_back();
}

// One argument by its kind; returns the message number when the argument
// is a message (its text ends the line), else -1.
static int print_argument(struct dasm_state *dasm, int32_t value, enum instruction_argtype kind)
{
	struct ain *ain = dasm->ain;
	if (dasm->flags & DASM_RAW) {
		dasm_put_hex(dasm, static_cast<uint32_t>(value));
		return -1;
	}
	switch (kind) {
	case T_INT:
	case T_SWITCH:
		dasm_put_int(dasm, value);
		break;
	case T_FLOAT:
		dasm_put_float(dasm, static_cast<uint32_t>(value));
		break;
	case T_ADDR:
		// Every jump argument was given a label named after its address.
		dasm_put_hex(dasm, static_cast<uint32_t>(value));
		break;
	case T_FUNC:
		if (value < 0 || value >= ain->nr_functions)
			DASM_ERROR(dasm, "At 0x%zx: Invalid function number: %d", dasm->addr, value);
		print_function_name(dasm, value);
		break;
	case T_STRING:
		if (value < 0 || value >= ain->nr_strings)
			DASM_ERROR(dasm, "At 0x%zx: Invalid string number: %d", dasm->addr, value);
		dasm_print_string_number(dasm, value);
		break;
	case T_MSG:
		if (value < 0 || value >= ain->nr_messages)
			DASM_ERROR(dasm, "At 0x%zx: Invalid message number: %d", dasm->addr, value);
		dasm_put_hex(dasm, static_cast<uint32_t>(value));
		dasm_putc(dasm, ' ');
		return value;
	case T_LOCAL:
		if (dasm->func < 0)
			DASM_ERROR(dasm, "At 0x%zx: Attempt to access local variable outside of function",
				dasm->addr);
		if (value < 0 || value >= ain->functions[dasm->func].nr_vars)
			DASM_ERROR(dasm, "At 0x%zx: Invalid variable number: %d", dasm->addr, value);
		dasm_print_local_variable(dasm, dasm->func, value);
		break;
	case T_GLOBAL:
		if (value < 0 || value >= ain->nr_globals)
			DASM_ERROR(dasm, "At 0x%zx: Invalid global number: %d", dasm->addr, value);
		dasm_print_global(dasm, value);
		break;
	case T_STRUCT:
		if (value < 0 || value >= ain->nr_structures)
			DASM_ERROR(dasm, "At 0x%zx: Invalid struct number: %d", dasm->addr, value);
		dasm_print_struct(dasm, value);
		break;
	case T_SYSCALL:
		if (value < 0 || value >= NR_SYSCALLS || !syscalls[value].name)
			DASM_ERROR(dasm, "At 0x%zx: Invalid/unknown syscall number: %d", dasm->addr, value);
		dasm_puts(dasm, syscalls[value].name);
		break;
	case T_HLL:
		if (value < 0 || value >= ain->nr_libraries)
			DASM_ERROR(dasm, "At 0x%zx: Invalid HLL library number: %d", dasm->addr, value);
		print_library(dasm, value);
		break;
	case T_HLLFUNC:
		dasm_put_hex(dasm, static_cast<uint32_t>(value));
		break;
	case T_FILE:
		if (ain->nr_filenames > 0) {
			if (value < 0 || value >= ain->nr_filenames)
				DASM_ERROR(dasm, "At 0x%zx: Invalid file number: %d", dasm->addr, value);
			print_file(dasm, value);
		} else {
			dasm_put_int(dasm, value);
		}
		break;
	case T_DLG:
		if (value < 0 || value >= ain->nr_delegates)
			DASM_ERROR(dasm, "At 0x%zx: Invalid delegate number: %d", dasm->addr, value);
		print_delegate(dasm, value);
		break;
	default: {
		char text[48];
		int n = snprintf(text, sizeof text, "<UNKNOWN ARG TYPE: %d>", static_cast<int>(kind));
		dasm_write(dasm, text, static_cast<size_t>(n));
		break;
	}
	}
	return -1;
}

// CALLHLL names its library and the library function, with or without
// DASM_RAW.
static void print_callhll(struct dasm_state *dasm)
{
	struct ain *ain = dasm->ain;
	int32_t lib = dasm_arg(dasm, 0);
	int32_t fn = dasm_arg(dasm, 1);
	if (lib < 0 || lib >= ain->nr_libraries)
		DASM_ERROR(dasm, "At 0x%zx: Invalid HLL library number: %d", dasm->addr, lib);
	struct ain_library *l = &ain->libraries[lib];
	if (fn < 0 || fn >= l->nr_functions)
		DASM_ERROR(dasm, "At 0x%zx: Invalid HLL function number: %d (library %d has %d functions)",
			dasm->addr, fn, lib, l->nr_functions);
	dasm_putc(dasm, ' ');
	print_library(dasm, lib);
	dasm_putc(dasm, ' ');
	print_hll_function(dasm, lib, fn);
	if (ain->version >= 11) {
		dasm_putc(dasm, ' ');
		dasm_put_int(dasm, dasm_arg(dasm, 2));
	}
}

static void print_arguments(struct dasm_state *dasm)
{
	const struct instruction *instr = dasm->instr;
	if (instr->opcode == CALLHLL) {
		print_callhll(dasm);
		return;
	}
	if (instr->opcode == FUNC) {
		dasm_putc(dasm, ' ');
		dasm_put_hex(dasm, static_cast<uint32_t>(dasm->func));
		return;
	}
	int msg = -1;
	for (int i = 0; i < instr->nr_args; i++) {
		dasm_putc(dasm, ' ');
		int m = print_argument(dasm, code_arg(dasm->ain->code, dasm->addr, i), instr->args[i]);
		if (m >= 0)
			msg = m;
	}
	if (msg >= 0) {
		dasm_write(dasm, "; ", 2);
		print_message(dasm, msg);
	}
}

static void print_instruction(struct dasm_state *dasm)
{
	if (dasm->flags & DASM_RAW) {
		static const char digits[] = "0123456789ABCDEF";
		char *p = dasm_reserve(dasm, 12);
		uint32_t a = static_cast<uint32_t>(dasm->addr);
		*p++ = '0';
		*p++ = 'x';
		for (int shift = 28; shift >= 0; shift -= 4)
			*p++ = digits[a >> shift & 0xF];
		*p++ = ':';
		*p++ = '\t';
		dasm->buf_len = static_cast<size_t>(p - dasm->buf);
	}
	switch (dasm->instr->opcode) {
	case FUNC:
		enter_function(dasm, dasm_arg(dasm, 0));
		break;
	case _EOF:
		break;
	case ENDFUNC:
		leave_function(dasm);
		break;
	default:
		dasm_putc(dasm, '\t');
		break;
	}
	if (!(dasm->flags & DASM_NO_MACROS) && dasm_print_macro(dasm))
		return;
	dasm_write(dasm, dasm->instr->name, dasm->name_len[dasm->instr->opcode]);
	print_arguments(dasm);
	dasm_putc(dasm, '\n');
}

void disassemble_ain(FILE *out, struct ain *ain, uint32_t flags)
{
	struct dasm_state dasm;
	dasm_init(&dasm, out, ain, flags);
	generate_labels(&dasm);
	for (dasm_reset(&dasm); !dasm_eof(&dasm); dasm_next(&dasm)) {
		if (dasm_is_jump_target(&dasm))
			print_targets(&dasm);
		print_instruction(&dasm);
	}
	dasm_flush(&dasm);
	if (fflush(out) != 0 || ferror(out))
		ERROR("Failed to write output: %s", strerror(errno));
	dasm_fini(&dasm);
}

void dasm_print(FILE *out, struct ain *ain, unsigned flags)
{
	disassemble_ain(out, ain, flags);
}
