// The disassembler: byte code as assembly text. A listing is two passes:
// the first collects every jump target (labels for jump arguments, switch
// cases and defaults); the second writes, for each instruction, the lines
// of the targets at its address and then the instruction's own line, with
// function headers, names, texts and macros.
#include "dasm.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tessel/code_reader.h"
#include "listings.h"
#include "scrutor.h"
#include "sjis_table.h"
#include "tessel/string.h"
#include "tessel/system.h"

// ---- Output ----

void dasm_hand_over(struct dasm_state *dasm)
{
	size_t len = dasm->buf_len;
	dasm->buf_len = 0;
	if (len && fwrite(dasm->buf.get(), 1, len, dasm->out) != len)
		ERROR("Failed to write output: %s", strerror(errno));
}

void dasm_write_long(struct dasm_state *dasm, const char *text, size_t len)
{
	dasm_hand_over(dasm);
	if (len <= DASM_BUFFER_SIZE) {
		memcpy(dasm->buf.get(), text, len);
		dasm->buf_len = len;
	} else if (fwrite(text, 1, len, dasm->out) != len) {
		ERROR("Failed to write output: %s", strerror(errno));
	}
}

char *dasm_format_float(char *p, float f)
{
	return format_float_fixed6(p, f);
}

void dasm_put_float(struct dasm_state *dasm, uint32_t bits)
{
	float f;
	memcpy(&f, &bits, sizeof f);
	dasm_wrote_to(dasm, dasm_format_float(dasm_room(dasm, 64), f));
}

void dasm_flush(struct dasm_state *dasm)
{
	dasm_hand_over(dasm);
	if (fflush(dasm->out) != 0 || ferror(dasm->out))
		ERROR("Failed to write output: %s", strerror(errno));
}

// ---- Cursor ----

void dasm_init(struct dasm_state *dasm, FILE *out, struct ain *ain, uint32_t flags)
{
	dasm->ain = ain;
	dasm->flags = flags;
	dasm->ascii_passes_through = scrutor_ascii_passes_through();
	dasm->out = out;
	dasm->buf = std::make_unique<char[]>(DASM_BUFFER_SIZE);
	dasm->buf_len = 0;
	dasm->addr = 0;
	dasm->func = -1;
	dasm->func_stack.clear();
	dasm->instr = &instructions[PUSH];
	for (int op = 0; op < NR_OPCODES; op++) {
		struct dasm_name &name = dasm->names[op];
		size_t len = strlen(instructions[op].name);
		if (len >= sizeof name.text)
			ERROR("Instruction name too long: %s", instructions[op].name);
		memset(name.text, 0, sizeof name.text);
		memcpy(name.text, instructions[op].name, len);
		name.len = static_cast<uint8_t>(len);
	}
	dasm->targets = {};
	dasm->function_names.clear();
	dasm->hll_suffix.clear();
	dasm->suffix_function = -1;
	dasm->local_suffix.clear();
	dasm->pending = { dasm, [](void *d) { dasm_hand_over(static_cast<struct dasm_state *>(d)); } };
	dasm->declarations = std::make_unique<declaration_printer>(ain, &dasm->pending);
}

void dasm_fini(struct dasm_state *dasm)
{
	dasm->declarations.reset();
	dasm->buf.reset();
}

void dasm_bad_instruction(struct dasm_state *dasm, size_t addr, enum code_decode_status status, unsigned opcode)
{
	if (status == CODE_INVALID_OPCODE)
		DASM_ERROR(dasm, "At 0x%zx: Unknown/invalid opcode: %u", addr, opcode);
	DASM_ERROR(dasm, "At 0x%zx: CODE section truncated?", addr);
}

// ---- Jump targets ----

// First pass: every jump argument gets a label (one per address, named
// after it), then every switch default and case is a target. The raw
// listing writes plain addresses and has no labels.
static void generate_labels(struct dasm_state *dasm)
{
	struct ain *ain = dasm->ain;
	struct jump_table &t = dasm->targets;
	t.labels.assign(ain->code_size / 2 + 1, false);
	t.any.assign(ain->code_size / 2 + 1, false);
	t.switch_targets.clear();
	t.next_switch_target = 0;
	auto mark = [&](std::vector<bool> &bits, uint32_t addr) {
		if (addr < ain->code_size && addr % 2 == 0)
			bits[addr / 2] = true;
	};

	if (!(dasm->flags & DASM_RAW)) {
		// Which arguments of each opcode are jump targets, a bit each.
		uint8_t addr_args[NR_OPCODES] = {};
		for (int op = 0; op < NR_OPCODES; op++)
			for (int i = 0; i < instructions[op].nr_args; i++)
				if (instructions[op].args[i] == T_ADDR)
					addr_args[op] |= static_cast<uint8_t>(1u << i);
		size_t addr = 0;
		unsigned opcode;
		enum code_decode_status status = code_walk(ain->code, ain->code_size, &addr, &opcode,
			[&](size_t a, unsigned op) {
				for (unsigned bits = addr_args[op]; bits; bits &= bits - 1) {
					int i = __builtin_ctz(bits);
					uint32_t target = static_cast<uint32_t>(code_arg(ain->code, a, i));
					mark(t.labels, target);
					mark(t.any, target);
				}
			});
		if (status != CODE_OK)
			dasm_bad_instruction(dasm, addr, status, opcode);
	}

	for (int32_t s = 0; s < ain->nr_switches; s++) {
		struct ain_switch *sw = &ain->switches[s];
		if (sw->default_address != -1) {
			uint32_t a = static_cast<uint32_t>(sw->default_address);
			if (a < ain->code_size)
				t.switch_targets.push_back({ a, JMP_DEFAULT, s, -1 });
			mark(t.any, a);
		}
		for (int32_t c = 0; c < sw->nr_cases; c++) {
			uint32_t a = static_cast<uint32_t>(sw->cases[c].address);
			if (a < ain->code_size)
				t.switch_targets.push_back({ a, JMP_CASE, s, c });
			mark(t.any, a);
		}
	}
	auto by_address = [](const jump_target &a, const jump_target &b) { return a.addr < b.addr; };
	// Switches often list their targets in address order already.
	if (!std::is_sorted(t.switch_targets.begin(), t.switch_targets.end(), by_address))
		std::stable_sort(t.switch_targets.begin(), t.switch_targets.end(), by_address);
}

// "KEYWORD s:c " (switch number s, case number c), written in one go.
static void put_case_start(struct dasm_state *dasm, std::string_view keyword, int32_t s, int32_t c)
{
	char *p = dasm_room(dasm, keyword.size() + 2 * 11 + 2);
	memcpy(p, keyword.data(), keyword.size());
	p = std::to_chars(p + keyword.size(), p + keyword.size() + 11, s).ptr;
	*p++ = ':';
	p = std::to_chars(p, p + 11, c).ptr;
	*p++ = ' ';
	dasm_wrote_to(dasm, p);
}

static void print_switch_case(struct dasm_state *dasm, int32_t s, int32_t c)
{
	struct ain_switch *sw = &dasm->ain->switches[s];
	struct ain_switch_case *sc = &sw->cases[c];
	switch (sw->case_type) {
	case AIN_SWITCH_INT:
		put_case_start(dasm, ".CASE ", s, c);
		dasm_put_int(dasm, sc->value);
		break;
	case AIN_SWITCH_STRING:
		if (sc->value < 0 || sc->value >= dasm->ain->nr_strings)
			DASM_ERROR(dasm, "At 0x%zx: Invalid string number: %d", dasm->addr, sc->value);
		put_case_start(dasm, ".STRCASE ", s, c);
		dasm_print_string_number(dasm, sc->value);
		break;
	default:
		WARNING("Unknown switch case type: %d", sw->case_type);
		dasm_put_hex(dasm, static_cast<uint32_t>(sc->value));
		break;
	}
	dasm_putc(dasm, '\n');
}

// The target lines of the current address: its label, then the switch
// targets in switch order, each default before its cases.
static void print_targets(struct dasm_state *dasm)
{
	struct jump_table &t = dasm->targets;
	if (t.labels[dasm->addr / 2]) {
		char *p = dasm_format_hex(dasm_room(dasm, 12), static_cast<uint32_t>(dasm->addr));
		memcpy(p, ":\n", 2);
		dasm_wrote_to(dasm, p + 2);
	}
	// Targets left behind lie inside instructions: they are never written.
	while (t.next_switch_target < t.switch_targets.size()
			&& t.switch_targets[t.next_switch_target].addr < dasm->addr)
		t.next_switch_target++;
	while (t.next_switch_target < t.switch_targets.size()
			&& t.switch_targets[t.next_switch_target].addr == dasm->addr) {
		const jump_target &jt = t.switch_targets[t.next_switch_target++];
		if (jt.type == JMP_DEFAULT) {
			dasm_puts(dasm, ".DEFAULT ");
			dasm_put_int(dasm, jt.sw);
			dasm_putc(dasm, '\n');
		} else {
			print_switch_case(dasm, jt.sw, jt.c);
		}
	}
}

// ---- Names and texts ----

enum {
	// Not ASCII (0x80 to 0xFF): a text without such bytes is copied as it
	// stands when the run's converters leave ASCII alone
	// (the state's ascii_passes_through).
	CC_HIGH = 1,
	// Ends a bare argument: the name must be quoted.
	CC_BREAK = 2,
	// Escaped inside quotes.
	CC_ESCAPE = 4,
};

struct char_classes {
	uint8_t c[256];
	constexpr char_classes() : c()
	{
		for (int i = 0x80; i < 0x100; i++)
			c[i] = CC_HIGH;
		for (char b : { ' ', '\t', '\r', '\n', '"', ';' })
			c[static_cast<unsigned char>(b)] |= CC_BREAK;
		for (char b : { '\\', '"', '\n' })
			c[static_cast<unsigned char>(b)] |= CC_ESCAPE;
	}
};

static constexpr char_classes char_class;

// The classes of every byte of a text, together.
static uint8_t text_classes(std::string_view text)
{
	uint8_t seen = 0;
	for (char c : text)
		seen |= char_class.c[static_cast<unsigned char>(c)];
	return seen;
}

// A model text in the output encoding (up to its first NUL byte) and the
// classes of its bytes. A text of plain bytes is its own converted form
// when such texts convert unchanged; any other is converted: by the run's
// table when it has one (CP932 into UTF-8, into the state's `converted`),
// else through the run's converter, with what was listed before it handed
// to the stream first.
struct converted_text {
	std::string_view text;
	uint8_t classes = 0;
	// True when `text` is also the text's UTF-8 form.
	bool utf8 = true;
	// Set when the converter made the text.
	char *owned = nullptr;

	converted_text(struct dasm_state *dasm, const char *model_text)
	{
		const char *p = model_text;
		for (; *p; p++)
			classes |= char_class.c[static_cast<unsigned char>(*p)];
		if (!(classes & CC_HIGH) && dasm->ascii_passes_through) {
			text = std::string_view(model_text, static_cast<size_t>(p - model_text));
			return;
		}
		dasm->converted.clear();
		if (sjis_table_convert(model_text, dasm->converted)) {
			text = dasm->converted;
		} else {
			dasm_hand_over(dasm);
			owned = encode_text_output(model_text);
			text = owned;
			utf8 = false;
		}
		classes = text_classes(text);
	}
	~converted_text() { free(owned); }
	converted_text(const converted_text &) = delete;
	converted_text &operator=(const converted_text &) = delete;
};

// Writes the text escaped (backslash, double quote, line feed), without
// the quotes.
static void put_escaped(struct dasm_state *dasm, std::string_view text)
{
	size_t run = 0;
	for (size_t i = 0; i < text.size(); i++) {
		char c = text[i];
		if (!(char_class.c[static_cast<unsigned char>(c)] & CC_ESCAPE))
			continue;
		dasm_write(dasm, text.data() + run, i - run);
		char esc[2] = { '\\', c == '\n' ? 'n' : c };
		dasm_write(dasm, esc, 2);
		run = i + 1;
	}
	dasm_write(dasm, text.data() + run, text.size() - run);
}

// `classes`: the classes of the text's bytes.
static void put_quoted(struct dasm_state *dasm, std::string_view text, uint8_t classes)
{
	dasm_putc(dasm, '"');
	if (classes & CC_ESCAPE)
		put_escaped(dasm, text);
	else
		dasm_write(dasm, text.data(), text.size());
	dasm_putc(dasm, '"');
}

void dasm_print_string(struct dasm_state *dasm, const char *text)
{
	converted_text conv(dasm, text);
	put_quoted(dasm, conv.text, conv.classes);
}

// A bare name is read back up to the next separator, quote or semicolon,
// and one ending in a colon reads as a label: such names, and empty ones,
// must be quoted to stay one argument (a suffix ends the name otherwise).
static bool name_needs_quotes(std::string_view name, uint8_t classes, bool has_suffix)
{
	if (classes & CC_BREAK)
		return true;
	return !has_suffix && (name.empty() || name.back() == ':');
}

static inline const char *text_or_empty(const char *text)
{
	return text ? text : "";
}

// A name with its "#N" suffix (none when N is 0); the suffix stands inside
// the quotes of a quoted name. The quoting is decided on the UTF-8 form.
static void put_identifier(struct dasm_state *dasm, const char *name, int32_t suffix)
{
	name = text_or_empty(name);
	converted_text conv(dasm, name);
	bool quoted;
	if (conv.utf8) {
		quoted = name_needs_quotes(conv.text, conv.classes, suffix > 0);
	} else {
		char *utf8 = encode_text_utf8(name);
		quoted = name_needs_quotes(utf8, text_classes(utf8), suffix > 0);
		free(utf8);
	}
	if (quoted) {
		dasm_putc(dasm, '"');
		put_escaped(dasm, conv.text);
	} else {
		dasm_write(dasm, conv.text.data(), conv.text.size());
	}
	if (suffix > 0) {
		dasm_putc(dasm, '#');
		dasm_put_int(dasm, suffix);
	}
	if (quoted)
		dasm_putc(dasm, '"');
}

void dasm_print_identifier(struct dasm_state *dasm, const char *name)
{
	put_identifier(dasm, name, 0);
}

static inline bool same_text(const char *a, const char *b)
{
	// Most names that differ do so in their first two bytes.
	if (a[0] != b[0] || (a[0] && a[1] != b[1]))
		return false;
	return !strcmp(a, b);
}

// Suffix numbers of a list of names: how many earlier entries share each
// entry's name. Short lists (the locals of most functions) compare
// pairwise; long ones count at each name's first entry, found through a
// table of first entries by hash.
template <class Name>
static void make_suffixes(std::vector<int32_t> &suffix, int32_t count, Name name)
{
	size_t n = static_cast<size_t>(count > 0 ? count : 0);
	suffix.assign(n, 0);
	if (n <= 16) {
		for (size_t i = 0; i < n; i++)
			for (size_t k = 0; k < i; k++)
				suffix[i] += same_text(name(k), name(i));
		return;
	}
	struct slot {
		uint32_t hash;
		int32_t first;
	};
	size_t mask = 31;
	while (mask < 2 * n)
		mask = mask << 1 | 1;
	std::vector<slot> slots(mask + 1, slot{ 0, -1 });
	std::vector<int32_t> seen(n, 0);
	for (size_t i = 0; i < n; i++) {
		const char *text = name(i);
		uint32_t hash = static_cast<uint32_t>(std::hash<std::string_view>()(text));
		size_t k = hash & mask;
		while (slots[k].first >= 0
				&& (slots[k].hash != hash || !same_text(name(static_cast<size_t>(slots[k].first)), text)))
			k = (k + 1) & mask;
		if (slots[k].first < 0)
			slots[k] = { hash, static_cast<int32_t>(i) };
		suffix[i] = seen[static_cast<size_t>(slots[k].first)]++;
	}
}

// A function's suffix is its position among the functions of its name in
// the name index, which lists them in the order they were added: counting
// in function order gives the same numbers. The names and suffixes of all
// functions are made together, side by side, when the listing starts.
static void make_function_names(struct dasm_state *dasm)
{
	struct ain *ain = dasm->ain;
	std::vector<int32_t> suffix;
	make_suffixes(suffix, ain->nr_functions, [&](size_t i) { return text_or_empty(ain->functions[i].name); });
	dasm->function_names.resize(suffix.size());
	for (size_t i = 0; i < suffix.size(); i++)
		dasm->function_names[i] = { text_or_empty(ain->functions[i].name), suffix[i] };
}

static void print_function_name(struct dasm_state *dasm, int n)
{
	const dasm_function_name &fn = dasm->function_names[static_cast<size_t>(n)];
	put_identifier(dasm, fn.name, fn.suffix);
}

// A local's suffix counts the variables before it of the same name; the
// counts of one function are kept until another function's locals are
// written.
void dasm_print_local_variable(struct dasm_state *dasm, int function, int n)
{
	const struct ain_function *f = &dasm->ain->functions[function];
	auto name = [f](int i) { return text_or_empty(f->vars[i].name); };
	std::vector<int32_t> &suffix = dasm->local_suffix;
	if (dasm->suffix_function != function) {
		dasm->suffix_function = function;
		// The locals of most functions are few: each suffix is counted
		// when first needed (-1 until then).
		if (f->nr_vars > 16)
			make_suffixes(suffix, f->nr_vars, name);
		else
			suffix.assign(static_cast<size_t>(std::max(f->nr_vars, 0)), -1);
	}
	if (suffix[n] < 0) {
		suffix[n] = 0;
		for (int i = 0; i < n; i++)
			suffix[n] += same_text(name(i), name(n));
	}
	put_identifier(dasm, f->vars[n].name, suffix[n]);
}

void dasm_print_global(struct dasm_state *dasm, int n)
{
	put_identifier(dasm, dasm->ain->globals[n].name, 0);
}

void dasm_print_struct(struct dasm_state *dasm, int n)
{
	put_identifier(dasm, dasm->ain->structures[n].name, 0);
}

void dasm_print_member(struct dasm_state *dasm, int struc, int n)
{
	put_identifier(dasm, dasm->ain->structures[struc].members[n].name, 0);
}

bool dasm_member_name_is(struct dasm_state *dasm, int struc, int n, const char *utf8)
{
	dasm_hand_over(dasm);
	char *name = encode_text_utf8(text_or_empty(dasm->ain->structures[struc].members[n].name));
	bool same = !strcmp(name, utf8);
	free(name);
	return same;
}

void dasm_print_string_number(struct dasm_state *dasm, int n)
{
	dasm_print_string(dasm, dasm->ain->strings[n]->text);
}

// Library names are written as stored, unconverted, as the assembler reads
// them; quoted only when they would not read back as one argument.
static void print_library(struct dasm_state *dasm, int lib)
{
	std::string_view name = text_or_empty(dasm->ain->libraries[lib].name);
	uint8_t classes = text_classes(name);
	if (name_needs_quotes(name, classes, false))
		put_quoted(dasm, name, classes);
	else
		dasm_write(dasm, name.data(), name.size());
}

static void print_hll_function(struct dasm_state *dasm, int lib, int n)
{
	struct ain_library *l = &dasm->ain->libraries[lib];
	if (dasm->hll_suffix.empty())
		dasm->hll_suffix.resize(static_cast<size_t>(dasm->ain->nr_libraries));
	std::vector<int32_t> &suffix = dasm->hll_suffix[lib];
	if (suffix.empty())
		make_suffixes(suffix, l->nr_functions, [&](size_t i) { return text_or_empty(l->functions[i].name); });
	put_identifier(dasm, l->functions[n].name, suffix[n]);
}

// ---- Function headers ----

// The declaration is made whole before it is written: should one of its
// texts fail to convert, the output ends before it.
void dasm_print_declaration(struct dasm_state *dasm, int function)
{
	const struct ain_function *f = &dasm->ain->functions[function];
	std::string &text = dasm->header;
	text.clear();
	dasm->declarations->function(text, &f->return_type, f->name, f->nr_args, f->nr_vars, f->vars);
	dasm_write(dasm, text.data(), text.size());
}

static void enter_function(struct dasm_state *dasm, int32_t n)
{
	if (n < 0 || n >= dasm->ain->nr_functions)
		DASM_ERROR(dasm, "At 0x%zx: Invalid function number: %d", dasm->addr, n);
	dasm->func_stack.push_back(dasm->func);
	dasm->func = n;
	dasm_puts(dasm, "; ");
	dasm_print_declaration(dasm, n);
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

// ---- Arguments ----

// One argument by its kind, after a space; returns the message number
// when the argument is a message (its text ends the line), else -1.
static int print_argument(struct dasm_state *dasm, int32_t value, enum instruction_argtype kind)
{
	struct ain *ain = dasm->ain;
	if (dasm->flags & DASM_RAW) {
		dasm_put_hex_argument(dasm, static_cast<uint32_t>(value));
		return -1;
	}
	// Numbers are written together with the space before them.
	switch (kind) {
	case T_INT:
	case T_SWITCH:
		dasm_put_int_argument(dasm, value);
		return -1;
	case T_ADDR:
		// Every jump argument was given a label named after its address.
	case T_HLLFUNC:
		dasm_put_hex_argument(dasm, static_cast<uint32_t>(value));
		return -1;
	default:
		break;
	}
	dasm_putc(dasm, ' ');
	switch (kind) {
	case T_FLOAT:
		dasm_put_float(dasm, static_cast<uint32_t>(value));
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
			DASM_ERROR(dasm, "At 0x%zx: Attempt to access local variable outside of function", dasm->addr);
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
	case T_FILE:
		if (ain->nr_filenames > 0) {
			if (value < 0 || value >= ain->nr_filenames)
				DASM_ERROR(dasm, "At 0x%zx: Invalid file number: %d", dasm->addr, value);
			put_identifier(dasm, ain->filenames[value], 0);
		} else {
			dasm_put_int(dasm, value);
		}
		break;
	case T_DLG:
		if (value < 0 || value >= ain->nr_delegates)
			DASM_ERROR(dasm, "At 0x%zx: Invalid delegate number: %d", dasm->addr, value);
		put_identifier(dasm, ain->delegates[value].name, 0);
		break;
	default:
		dasm_puts(dasm, "<UNKNOWN ARG TYPE: ");
		dasm_put_int(dasm, static_cast<int32_t>(kind));
		dasm_putc(dasm, '>');
		break;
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
		int m = print_argument(dasm, code_arg(dasm->ain->code, dasm->addr, i), instr->args[i]);
		if (m >= 0)
			msg = m;
	}
	if (msg >= 0) {
		dasm_puts(dasm, "; ");
		dasm_print_string(dasm, dasm->ain->messages[msg]->text);
	}
}

// ---- Instructions ----

static void print_instruction(struct dasm_state *dasm)
{
	if (dasm->flags & DASM_RAW) {
		// "0x%08X:\t"
		static const char digits[] = "0123456789ABCDEF";
		char *p = dasm_room(dasm, 12);
		uint32_t a = static_cast<uint32_t>(dasm->addr);
		*p++ = '0';
		*p++ = 'x';
		for (int shift = 28; shift >= 0; shift -= 4)
			*p++ = digits[a >> shift & 0xF];
		*p++ = ':';
		*p++ = '\t';
		dasm_wrote_to(dasm, p);
	}
	int opcode = dasm->instr->opcode;
	// Indented, but for the function lines and the end of the code.
	bool tab = true;
	switch (opcode) {
	case FUNC:
		enter_function(dasm, dasm_arg(dasm, 0));
		tab = false;
		break;
	case _EOF:
		tab = false;
		break;
	case ENDFUNC:
		leave_function(dasm);
		tab = false;
		break;
	case PUSHGLOBALPAGE:
	case PUSHLOCALPAGE:
	case PUSHSTRUCTPAGE:
		if (!(dasm->flags & DASM_NO_MACROS)) {
			dasm_putc(dasm, '\t');
			if (dasm_print_macro(dasm))
				return;
			tab = false;
		}
		break;
	default:
		break;
	}
	// The name, copied whole from the padded table.
	const struct dasm_name &name = dasm->names[opcode];
	char *p = dasm_room(dasm, 1 + sizeof name.text);
	*p = '\t';
	p += tab;
	memcpy(p, name.text, sizeof name.text);
	dasm_wrote_to(dasm, p + name.len);
	print_arguments(dasm);
	dasm_putc(dasm, '\n');
}

// ---- The listing ----

void disassemble_ain(FILE *out, struct ain *ain, uint32_t flags)
{
	struct dasm_state dasm;
	dasm_init(&dasm, out, ain, flags);
	make_function_names(&dasm);
	generate_labels(&dasm);
	// A macro line takes in the instructions after its first one: the walk
	// passes over them, up to the one after where the macro left the
	// cursor.
	size_t next = 0;
	size_t addr = 0;
	unsigned opcode;
	enum code_decode_status status = code_walk(ain->code, ain->code_size, &addr, &opcode,
		[&](size_t a, unsigned op) {
			if (a < next)
				return;
			dasm.addr = a;
			dasm.instr = &instructions[op];
			if (dasm_is_jump_target(&dasm))
				print_targets(&dasm);
			print_instruction(&dasm);
			next = dasm.addr + 2 + 4 * static_cast<size_t>(dasm.instr->nr_args);
		});
	if (status != CODE_OK)
		dasm_bad_instruction(&dasm, addr, status, opcode);
	dasm_flush(&dasm);
	dasm_fini(&dasm);
}

void dasm_print(FILE *out, struct ain *ain, unsigned flags)
{
	disassemble_ain(out, ain, flags);
}
