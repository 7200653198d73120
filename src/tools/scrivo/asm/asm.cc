// The assembler: assembly text into the CODE section of a model, resolving
// names against its declarations.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "asm.h"
#include "ain_text.h"
#include "asm_assemble.h"
#include "tessel/ain.h"
#include "tessel/encoding.h"
#include "tessel/hashtable.h"
#include "tessel/instructions.h"
#include "tessel/pages.h"
#include "tessel/string.h"
#include "tessel/system.h"

struct asm_parse *asm_parse_state;

// A table named by number in the text (messages, strings, switches) grows
// to hold the number; a number further than this past the table's end is
// refused rather than filling memory with empty entries.
static constexpr int64_t ASM_TABLE_GROWTH_LIMIT = 1 << 20;

// ---- Parsing ----

void asm_syntax_error(unsigned long line, const char *msg)
{
	sys_error("ERROR: At line %lu: %s\n", line, msg);
}

static inline std::string_view asm_label_text(const struct asm_parse *p, int32_t n)
{
	const asm_parse::label &l = p->labels[static_cast<size_t>(n)];
	return std::string_view(p->label_text.data() + l.off, l.len);
}

// Memory read once, front to back (the input, and the parse as it is
// encoded), is given back behind the reader in large steps: the whole pages
// of [base + *done, base + upto). Nothing reads it again.
static constexpr size_t ASM_RELEASE_STEP = 4 << 20;

static inline void release_behind(char *base, size_t *done, size_t upto)
{
	*done = pages_release_behind_step(base, *done, upto, ASM_RELEASE_STEP);
}

void asm_define_label(const struct asm_token *label)
{
	struct asm_parse *p = asm_parse_state;
	std::string_view name(p->text + label->off, label->len);
	auto key = [p](int32_t i) { return asm_label_text(p, i); };
	int32_t found = p->label_index.find(name, key);
	if (found < 0) {
		int32_t n = static_cast<int32_t>(p->labels.size());
		p->labels.push_back({ static_cast<uint32_t>(p->label_text.size()), label->len, p->instr_ptr });
		p->label_text.append(name);
		p->label_index.insert(name, n, key);
	} else if (p->labels[static_cast<size_t>(found)].addr != p->instr_ptr) {
		// The same label twice at one address is harmless.
		ERROR("Duplicate label: %.*s", static_cast<int>(name.size()), name.data());
	}
}

void asm_begin_arguments(void)
{
	struct asm_parse *p = asm_parse_state;
	p->line_args = p->args.count;
	p->nr_line_args = 0;
}

// An argument's text goes to the parse up to its first NUL byte, as it
// will be read.
void asm_add_argument(const struct asm_token *arg)
{
	struct asm_parse *p = asm_parse_state;
	const char *text = p->text + arg->off;
	char *to = p->args.reserve(static_cast<size_t>(arg->len) + 1);
	size_t len = 0;
	if (arg->len <= 16) {
		while (len < arg->len && text[len]) {
			to[len] = text[len];
			len++;
		}
	} else {
		len = strnlen(text, arg->len);
		memcpy(to, text, len);
	}
	to[len] = '\0';
	p->args.count += len + 1;
	p->nr_line_args++;
}

// Bytes that end a word of a plain line.
static const struct word_ends {
	bool end[256];
	constexpr word_ends() : end()
	{
		for (unsigned char c : { ' ', '\t', '\r', '\n', ';' })
			end[c] = true;
	}
} word_ends;

void asm_plain_line(const char *line_start, const char *line_end)
{
	struct asm_parse *p = asm_parse_state;
	const char *c = line_start;
	while (*c == ' ' || *c == '\t' || *c == '\r')
		c++;
	struct asm_token name;
	name.off = static_cast<uint32_t>(c - p->text);
	while (!word_ends.end[static_cast<unsigned char>(*c)])
		c++;
	name.len = static_cast<uint32_t>(c - p->text) - name.off;
	name.line = static_cast<uint32_t>(asm_line);
	// The arguments are copied as they are found; together they never
	// need more room than the rest of the line.
	p->line_args = p->args.count;
	p->nr_line_args = 0;
	char *to = p->args.reserve(static_cast<size_t>(line_end - c) + 1);
	for (;;) {
		while (*c == ' ' || *c == '\t' || *c == '\r')
			c++;
		if (*c == ';' || *c == '\n')
			break;
		while (!word_ends.end[static_cast<unsigned char>(*c)])
			*to++ = *c++;
		*to++ = '\0';
		p->nr_line_args++;
	}
	p->args.count = static_cast<size_t>(to - p->args.items);
	asm_add_instruction(&name);
}

void asm_add_instruction(const struct asm_token *name)
{
	struct asm_parse *p = asm_parse_state;
	const char *text = p->text + name->off;
	// The text is followed by two bytes more than its length.
	int opcode = asm_get_instruction(std::string_view(text, name->len), p->text_len + 2 - name->off);
	if (opcode < 0) {
		std::string upper(text, name->len);
		for (char &c : upper) {
			if (c >= 'a' && c <= 'z')
				c = static_cast<char>(c - 'a' + 'A');
		}
		sys_error("ERROR: At line %u: Invalid instruction: %s\n", name->line, upper.c_str());
	}

	size_t slot = opcode >= PO_CASE ? static_cast<size_t>(NR_OPCODES + opcode - PO_CASE) : static_cast<size_t>(opcode);
	size_t nr_args = p->nr_args[slot];
	if (p->nr_line_args != nr_args) {
		const char *table_name = opcode >= PO_CASE ? asm_pseudo_op(opcode)->name : instructions[opcode].name;
		fprintf(stderr, "In: '%s", table_name);
		const char *a = p->args.items + p->line_args;
		for (size_t i = 0; i < p->nr_line_args; i++, a += strlen(a) + 1)
			fprintf(stderr, " %s", a);
		fprintf(stderr, "'\n");
		sys_error("ERROR: At line %u: Wrong number of arguments for instruction '%s' (expected %d; got %lu)\n",
			name->line, table_name, static_cast<int>(nr_args), static_cast<unsigned long>(p->nr_line_args));
	}

	p->ops.push(static_cast<uint16_t>(opcode));
	uint32_t next = p->instr_ptr + p->width[slot];
	if (next < p->instr_ptr)
		sys_error("ERROR: At line %u: %s\n", name->line, "Code exceeds 4 GiB");
	p->instr_ptr = next;
	// The scanner is past this line: its tokens live on in the parse.
	release_behind(p->text, &p->released, name->off);
}

// ---- Encoder state ----

struct asm_state {
	struct ain *ain;
	uint32_t flags;
	struct asm_parse *parse;

	uint8_t *buf;
	size_t buf_ptr;
	size_t buf_len;

	int32_t func;
	// Enclosing functions, innermost last.
	std::vector<int32_t> func_stack;
	int32_t lib;
	int32_t last_syscall;

	// Names that had to be converted, by their text.
	std::unordered_map<std::string, std::string> converted;
	std::string scratch;

	// Name indexes built on first use: the first entry of each name, and
	// for functions the next function of the same name.
	bool functions_indexed;
	struct asm_index function_first;
	std::vector<int32_t> function_next;
	// The function names side by side, so that checking a name found in
	// the index reads a small block rather than every function record.
	std::string function_names;
	std::vector<uint32_t> function_name_at;
	bool globals_indexed;
	struct asm_index global_first;
	bool files_indexed;
	struct asm_index file_first;
	bool delegates_indexed;
	struct asm_index delegate_first;
	// The string index; doubled texts are reported once, when it is first
	// built.
	bool strings_indexed;
	bool strings_warned;
	struct asm_index string_first;
	// Entries the string and message tables have room for.
	int32_t strings_room;
	int32_t messages_room;

	// The code buffer is handed to the model when assembly succeeds.
	~asm_state() { free(buf); }
};

// ---- Text conversion ----

// Whether the text is its own form in the AIN file's encoding: ASCII,
// which the conversion leaves alone.
static bool asm_is_plain(const char *text)
{
	if (!encode_text_keeps_ascii())
		return false;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
		if (*p >= 0x80)
			return false;
	}
	return true;
}

// A name in the AIN file's encoding (valid while the state lives).
static const char *asm_name(struct asm_state *st, const char *text)
{
	if (asm_is_plain(text))
		return text;
	auto it = st->converted.find(text);
	if (it == st->converted.end()) {
		char *conv = encode_text(text);
		it = st->converted.emplace(text, conv).first;
		free(conv);
	}
	return it->second.c_str();
}

// A text (string or message) in the AIN file's encoding; the caller frees
// *owned.
static const char *asm_text(const char *text, char **owned)
{
	*owned = nullptr;
	if (asm_is_plain(text))
		return text;
	*owned = encode_text(text);
	return *owned;
}

// ---- Constants ----

static bool parse_int(const char *s, int32_t *out)
{
	const char *p = s;
	bool neg = false;
	if (*p == '+' || *p == '-') {
		neg = *p == '-';
		p++;
	}
	unsigned base = 10;
	if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
		base = 16;
		p += 2;
	} else if (p[0] == '0' && p[1]) {
		base = 8;
		p++;
	}
	if (!*p)
		return false;
	uint64_t v = 0;
	for (; *p; p++) {
		unsigned d;
		if (*p >= '0' && *p <= '9')
			d = static_cast<unsigned>(*p - '0');
		else if (*p >= 'a' && *p <= 'f')
			d = static_cast<unsigned>(*p - 'a' + 10);
		else if (*p >= 'A' && *p <= 'F')
			d = static_cast<unsigned>(*p - 'A' + 10);
		else
			return false;
		if (d >= base)
			return false;
		v = v * base + d;
		if (v > 0x80000000u)
			return false;
	}
	if (!neg && v > 0x7fffffffu)
		return false;
	*out = static_cast<int32_t>(neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
	return true;
}

static int32_t asm_int(const char *text)
{
	int32_t v;
	if (!parse_int(text, &v))
		ERROR("Invalid integer constant: '%s'", text);
	return v;
}

// "%f" writes digits, a point and six digits. When the digits make an
// integer below 2^24 and at most ten follow the point, the integer and the
// power of ten are exact floats, and their correctly rounded quotient is
// what strtof gives; everything else goes to strtof.
static bool parse_float_fast(const char *s, float *out)
{
	static const float pow10[] = { 1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f };
	const char *p = s;
	bool neg = *p == '-';
	if (neg)
		p++;
	uint32_t m = 0;
	int digits = 0, fraction = -1;
	for (; *p; p++) {
		if (*p == '.' && fraction < 0) {
			fraction = 0;
			continue;
		}
		if (*p < '0' || *p > '9')
			return false;
		m = m * 10 + static_cast<uint32_t>(*p - '0');
		if (++digits > 8 || m >= (1u << 24))
			return false;
		if (fraction >= 0 && ++fraction > 10)
			return false;
	}
	if (!digits)
		return false;
	float f = static_cast<float>(m) / pow10[fraction < 0 ? 0 : fraction];
	*out = neg ? -f : f;
	return true;
}

static int32_t asm_float(const char *text)
{
	float f;
	if (!parse_float_fast(text, &f)) {
		char *end;
		f = strtof(text, &end);
		if (!*text || *end || *text == ' ' || *text == '\t' || *text == '\n' || *text == '\r'
				|| *text == '\f' || *text == '\v')
			ERROR("Invalid float: %s", text);
	}
	int32_t bits;
	memcpy(&bits, &f, sizeof bits);
	return bits;
}

// ---- Name lookups ----

static inline const char *or_empty(const char *s)
{
	return s ? s : "";
}

// A model name (none is the empty name) equal to the text.
static inline bool same_name(const char *model, std::string_view text)
{
	if (!model)
		return text.empty();
	size_t i = 0;
	for (; i < text.size(); i++) {
		if (model[i] != text[i])
			return false;
	}
	return model[i] == '\0';
}

// The "#N" suffix of a local or library function name: the text before the
// first "#" goes to *name. False when the suffix is not a decimal number.
static bool split_suffix(const char *text, std::string_view *name, uint64_t *n)
{
	const char *hash = strchr(text, '#');
	*n = 0;
	if (!hash) {
		*name = text;
		return true;
	}
	*name = std::string_view(text, static_cast<size_t>(hash - text));
	const char *d = hash + 1;
	if (!*d)
		return false;
	for (; *d; d++) {
		if (*d < '0' || *d > '9')
			return false;
		if (*n < UINT32_MAX)
			*n = *n * 10 + static_cast<uint64_t>(*d - '0');
	}
	return true;
}

static inline std::string_view function_key(const struct asm_state *st, int32_t i)
{
	uint32_t at = st->function_name_at[static_cast<size_t>(i)];
	return std::string_view(st->function_names.data() + at, st->function_name_at[static_cast<size_t>(i) + 1] - at);
}

static void index_functions(struct asm_state *st)
{
	struct ain *ain = st->ain;
	size_t n = static_cast<size_t>(ain->nr_functions > 0 ? ain->nr_functions : 0);
	st->function_name_at.reserve(n + 1);
	for (size_t i = 0; i < n; i++) {
		st->function_name_at.push_back(static_cast<uint32_t>(st->function_names.size()));
		st->function_names.append(or_empty(ain->functions[i].name));
	}
	st->function_name_at.push_back(static_cast<uint32_t>(st->function_names.size()));
	auto key = [st](int32_t i) { return function_key(st, i); };
	st->functions_indexed = true;
	st->function_first.reserve(n);
	st->function_next.assign(n, -1);
	// The last function of each name so far, by the name's first function.
	std::vector<int32_t> last(n, -1);
	for (int32_t i = 0; i < ain->nr_functions; i++) {
		int32_t first = st->function_first.insert(key(i), i, key);
		int32_t &tail = last[static_cast<size_t>(first)];
		if (tail >= 0)
			st->function_next[static_cast<size_t>(tail)] = i;
		tail = i;
	}
}

// A function by name with an optional "#N": the N-th of that name, in the
// order of the model's function index (function-number order).
static int32_t find_function(struct asm_state *st, const char *name)
{
	struct ain *ain = st->ain;
	const char *hash = strrchr(name, '#');
	uint64_t n = 0;
	std::string_view base(name);
	if (hash) {
		bool ok = hash[1] != '\0';
		for (const char *d = hash + 1; *d && ok; d++) {
			ok = *d >= '0' && *d <= '9';
			if (ok && n < UINT32_MAX)
				n = n * 10 + static_cast<uint64_t>(*d - '0');
		}
		if (!ok) {
			// The model's lookup reports a bad suffix.
			st->scratch.assign(name);
			ain_get_function(ain, st->scratch.data());
			return -1;
		}
		base = std::string_view(name, static_cast<size_t>(hash - name));
	}
	if (!st->functions_indexed)
		index_functions(st);
	int32_t f = st->function_first.find(base, [st](int32_t i) { return function_key(st, i); });
	for (; f >= 0 && n > 0; n--)
		f = st->function_next[static_cast<size_t>(f)];
	return f;
}

// An index of the first entry of each name.
template <class Name> static void index_first(struct asm_index &index, int32_t count, Name name)
{
	auto key = [&](int32_t i) { return std::string_view(or_empty(name(i))); };
	index.reserve(static_cast<size_t>(count > 0 ? count : 0));
	for (int32_t i = 0; i < count; i++)
		index.insert(key(i), i, key);
}

template <class Name> static int32_t find_first(const struct asm_index &index, const char *text, Name name)
{
	return index.find(text, [&](int32_t i) { return std::string_view(or_empty(name(i))); });
}

// Texts the model's string lookup would index (no NUL inside).
static bool string_indexable(const struct string *s)
{
	return s && strlen(s->text) == static_cast<size_t>(s->size);
}

static inline std::string_view string_key(const struct ain *ain, int32_t i)
{
	const struct string *s = ain->strings[i];
	return std::string_view(s->text, static_cast<size_t>(s->size));
}

// The string index mirrors the model's: the first number of every text,
// built on first use, warning about a doubled text when the model's own
// index would be built (and warn) at this point.
static void index_strings(struct asm_state *st)
{
	struct ain *ain = st->ain;
	auto key = [ain](int32_t i) { return string_key(ain, i); };
	bool warn = !ain->_string_ht && !st->strings_warned;
	st->strings_indexed = true;
	st->strings_warned = true;
	st->string_first.clear();
	st->string_first.reserve(static_cast<size_t>(ain->nr_strings > 0 ? ain->nr_strings : 0));
	// One warning per doubled text, as the model's index gives them, but
	// written many at a time: a large table can hold very many.
	char line[256];
	int line_len = snprintf(line, sizeof line, "*WARNING*(%s:%s:%d): Duplicate string in string table\n",
		__FILE__, __func__, __LINE__);
	std::string warnings;
	// The table can be large: the hashes are made first, in order, so that
	// the slots can be fetched ahead of the insertions.
	size_t n = static_cast<size_t>(ain->nr_strings > 0 ? ain->nr_strings : 0);
	std::vector<uint32_t> hashes(n);
	std::vector<bool> indexable(n);
	for (size_t i = 0; i < n; i++) {
		if (i + 8 < n)
			__builtin_prefetch(ain->strings[i + 8]);
		indexable[i] = string_indexable(ain->strings[i]);
		if (indexable[i])
			hashes[i] = asm_index::hash(key(static_cast<int32_t>(i)));
	}
	for (size_t i = 0; i < n; i++) {
		if (i + 16 < n)
			st->string_first.prefetch(hashes[i + 16]);
		if (!indexable[i])
			continue;
		int32_t k = static_cast<int32_t>(i);
		if (st->string_first.insert_hashed(key(k), hashes[i], k, key) != k && warn) {
			warnings.append(line, static_cast<size_t>(line_len));
			if (warnings.size() >= 65536) {
				sys_warning("%s", warnings.c_str());
				warnings.clear();
			}
		}
	}
	if (!warnings.empty())
		sys_warning("%s", warnings.c_str());
}

// Appends to the string or message table. The table grows by half its size
// at a time (`room` is what this assembly has made room for; a table grown
// elsewhere starts from its count): a text can add a great many strings,
// and growing by one each time could copy the whole table each time.
static void append_text(struct string **&items, int32_t &count, int32_t &room, struct string *s)
{
	if (room <= count) {
		int32_t more = count / 2 > 16 ? count / 2 : 16;
		items = static_cast<struct string **>(xrealloc_array(items, static_cast<size_t>(count),
			static_cast<size_t>(count) + static_cast<size_t>(more), sizeof *items));
		room = count + more;
	}
	items[count++] = s;
}

static void *string_ht_value(int32_t n)
{
	return reinterpret_cast<void *>(static_cast<intptr_t>(n) + 1);
}

static int32_t string_ht_number(void *value)
{
	return value ? static_cast<int32_t>(reinterpret_cast<intptr_t>(value) - 1) : -1;
}

// The number of a string with this text, added when there is none (as
// ain_add_string does; the model's index, when it has one, is kept current).
static int32_t add_string(struct asm_state *st, const char *text)
{
	struct ain *ain = st->ain;
	auto key = [ain](int32_t i) { return string_key(ain, i); };
	if (!st->strings_indexed)
		index_strings(st);
	int32_t found = st->string_first.find(text, key);
	if (found >= 0)
		return found;
	int32_t no = ain->nr_strings;
	append_text(ain->strings, ain->nr_strings, st->strings_room, cstr_to_string(text));
	st->string_first.insert(text, no, key);
	if (ain->_string_ht) {
		struct ht_slot *slot = ht_put(ain->_string_ht, text);
		int32_t old = string_ht_number(slot->value);
		if (old < 0 || old >= no)
			slot->value = string_ht_value(no);
	}
	return no;
}

// Entry n of the string table now holds `text`. The indexes follow, so that
// a later lookup of the old text never answers with n: ours is built again
// on next use; the model's, when it has one, is corrected in place.
static void replace_string(struct asm_state *st, int32_t n, const char *text)
{
	struct ain *ain = st->ain;
	struct string *old = ain->strings[n];
	if (ain->_string_ht && old && string_indexable(old)) {
		struct ht_slot *slot = ht_put(ain->_string_ht, old->text);
		if (string_ht_number(slot->value) == n) {
			slot->value = nullptr;
			for (int32_t i = 0; i < ain->nr_strings; i++) {
				if (i != n && string_indexable(ain->strings[i]) && !strcmp(ain->strings[i]->text, old->text)) {
					slot->value = string_ht_value(i);
					break;
				}
			}
		}
	}
	ain->strings[n] = cstr_to_string(text);
	if (old)
		free_string(old);
	if (ain->_string_ht) {
		struct ht_slot *slot = ht_put(ain->_string_ht, text);
		int32_t prev = string_ht_number(slot->value);
		if (prev < 0 || prev > n)
			slot->value = string_ht_value(n);
	}
	st->strings_indexed = false;
	st->string_first.clear();
}

// ---- Resolving arguments ----

static int32_t resolve_local(struct asm_state *st, const char *text)
{
	std::string_view name;
	uint64_t n;
	const char *conv = asm_name(st, text);
	if (!split_suffix(conv, &name, &n))
		ERROR("Invalid identifier: '%s' (bad suffix)", text);
	if (st->func >= 0) {
		const struct ain_function *f = &st->ain->functions[st->func];
		for (int32_t i = 0; i < f->nr_vars; i++) {
			if (same_name(f->vars[i].name, name) && n-- == 0)
				return i;
		}
	}
	ERROR("Unable to resolve local variable: '%s'", text);
}

static int32_t resolve_global(struct asm_state *st, const char *text)
{
	struct ain *ain = st->ain;
	if (!st->globals_indexed) {
		st->globals_indexed = true;
		index_first(st->global_first, ain->nr_globals, [ain](int32_t i) { return ain->globals[i].name; });
	}
	int32_t g = find_first(st->global_first, asm_name(st, text), [ain](int32_t i) { return ain->globals[i].name; });
	if (g < 0)
		ERROR("Unable to resolve global variable: '%s'", text);
	return g;
}

static int32_t resolve_struct(struct asm_state *st, const char *text)
{
	int s = ain_get_struct_no(st->ain, asm_name(st, text));
	if (s < 0)
		ERROR("Unable to resolve struct: '%s'", text);
	return s;
}

static int32_t resolve_string(struct asm_state *st, const char *text)
{
	char *owned;
	int32_t n = add_string(st, asm_text(text, &owned));
	free(owned);
	return n;
}

static int32_t resolve_hll_function(struct asm_state *st, const char *text)
{
	struct ain *ain = st->ain;
	if (st->lib < 0)
		ERROR("Tried to resolve library function without active library?");
	const struct ain_library *lib = &ain->libraries[st->lib];
	st->lib = -1;
	std::string_view name;
	uint64_t n;
	if (!split_suffix(asm_name(st, text), &name, &n))
		ERROR("Invalid identifier: '%s' (bad suffix)", text);
	for (int32_t i = 0; i < lib->nr_functions; i++) {
		if (same_name(lib->functions[i].name, name) && n-- == 0)
			return i;
	}
	ERROR("Unable to resolve library function: '%s.%s'", or_empty(lib->name), text);
}

// A number grown into a table of `count` entries: at least 0 and not too
// far past its end.
static bool table_number_ok(int32_t n, int32_t count)
{
	return n >= 0 && static_cast<int64_t>(n) - count < ASM_TABLE_GROWTH_LIMIT;
}

// Grows a table with empty entries until it holds entry n. `room`, when
// given, is the room the table has (see append_text).
template <class T> static void grow_table(T *&items, int32_t &count, int32_t n, int32_t *room = nullptr)
{
	if (n < count)
		return;
	if (room && *room > n) {
		memset(static_cast<void *>(items + count), 0, static_cast<size_t>(n + 1 - count) * sizeof(T));
		count = n + 1;
		return;
	}
	items = static_cast<T *>(xrealloc_array(items, static_cast<size_t>(count), static_cast<size_t>(n) + 1, sizeof(T)));
	count = n + 1;
	if (room)
		*room = count;
}

static int32_t resolve_arg(struct asm_state *st, int opcode, enum instruction_argtype kind, const char *text)
{
	struct ain *ain = st->ain;
	if (st->flags & ASM_RAW)
		kind = T_INT;
	switch (kind) {
	case T_INT:
		return asm_int(text);
	case T_FLOAT:
		return asm_float(text);
	case T_ADDR: {
		struct asm_parse *p = st->parse;
		int32_t n = p->label_index.find(text, [p](int32_t i) { return asm_label_text(p, i); });
		if (n < 0)
			ERROR("Unable to resolve label: '%s'", text);
		return static_cast<int32_t>(p->labels[static_cast<size_t>(n)].addr);
	}
	case T_FUNC: {
		int32_t f = find_function(st, asm_name(st, text));
		if (f < 0)
			ERROR("Unable to resolve function: '%s'", text);
		return f;
	}
	case T_STRING:
		return resolve_string(st, text);
	case T_MSG: {
		int32_t n = asm_int(text);
		if (!table_number_ok(n, ain->nr_messages))
			ERROR("Message index out of bounds: '%s'", text);
		grow_table(ain->messages, ain->nr_messages, n, &st->messages_room);
		return n;
	}
	case T_LOCAL:
		return resolve_local(st, text);
	case T_GLOBAL:
		return resolve_global(st, text);
	case T_STRUCT:
		return resolve_struct(st, text);
	case T_SYSCALL: {
		// Calls of one system call often come in runs.
		if (st->last_syscall >= 0 && !strcmp(syscalls[st->last_syscall].name, text))
			return st->last_syscall;
		int n = syscall_lookup(text);
		st->last_syscall = n;
		if (n < 0)
			ERROR("Unable to resolve system call: '%s'", text);
		return n;
	}
	case T_HLL:
		for (int32_t i = 0; i < ain->nr_libraries; i++) {
			if (!strcmp(or_empty(ain->libraries[i].name), text)) {
				st->lib = i;
				return i;
			}
		}
		ERROR("Unable to resolve library: '%s'", text);
	case T_HLLFUNC:
		return resolve_hll_function(st, text);
	case T_FILE: {
		if (ain->nr_filenames <= 0) {
			uint32_t v = 0;
			for (const char *p = text; *p >= '0' && *p <= '9'; p++)
				v = v * 10 + static_cast<uint32_t>(*p - '0');
			return static_cast<int32_t>(v);
		}
		if (!st->files_indexed) {
			st->files_indexed = true;
			index_first(st->file_first, ain->nr_filenames, [ain](int32_t i) { return ain->filenames[i]; });
		}
		int32_t f = find_first(st->file_first, asm_name(st, text), [ain](int32_t i) { return ain->filenames[i]; });
		if (f < 0)
			ERROR("Unable to resolve filename: '%s'", text);
		return f;
	}
	case T_DLG: {
		if (!st->delegates_indexed) {
			st->delegates_indexed = true;
			index_first(st->delegate_first, ain->nr_delegates, [ain](int32_t i) { return ain->delegates[i].name; });
		}
		int32_t d = find_first(st->delegate_first, asm_name(st, text), [ain](int32_t i) { return ain->delegates[i].name; });
		if (d < 0)
			ERROR("Unable to resolve delegate: '%s'", text);
		return d;
	}
	case T_SWITCH: {
		int32_t n = asm_int(text);
		if (!table_number_ok(n, ain->nr_switches))
			ERROR("Invalid switch number: %d", n);
		int32_t old_count = ain->nr_switches;
		grow_table(ain->switches, ain->nr_switches, n);
		// A switch made here has no default until one is given.
		for (int32_t i = old_count; i < ain->nr_switches; i++)
			ain->switches[i].default_address = -1;
		if (opcode == SWITCH)
			ain->switches[n].case_type = AIN_SWITCH_INT;
		else if (opcode == STRSWITCH)
			ain->switches[n].case_type = AIN_SWITCH_STRING;
		return n;
	}
	}
	ERROR("Unhandled argument type: %d", static_cast<int>(kind));
}

// ---- Writing code ----

static inline void emit_opcode(struct asm_state *st, int opcode)
{
	if (st->buf_len - st->buf_ptr <= 18) {
		st->buf_len = st->buf_len ? st->buf_len * 2 : 4096;
		st->buf = static_cast<uint8_t *>(xrealloc(st->buf, st->buf_len));
	}
	st->buf[st->buf_ptr++] = static_cast<uint8_t>(opcode);
	st->buf[st->buf_ptr++] = static_cast<uint8_t>(opcode >> 8);
}

static inline void emit_arg(struct asm_state *st, int32_t value)
{
	uint32_t v = static_cast<uint32_t>(value);
	uint8_t *p = st->buf + st->buf_ptr;
	p[0] = static_cast<uint8_t>(v);
	p[1] = static_cast<uint8_t>(v >> 8);
	p[2] = static_cast<uint8_t>(v >> 16);
	p[3] = static_cast<uint8_t>(v >> 24);
	st->buf_ptr += 4;
}

static void enter_function(struct asm_state *st, int32_t n)
{
	if (n < 0 || n >= st->ain->nr_functions)
		ERROR("Invalid function number: %d", n);
	st->func_stack.push_back(st->func);
	st->func = n;
	st->ain->functions[n].address = static_cast<ain_addr_t>(st->buf_ptr + 6);
	emit_opcode(st, FUNC);
	emit_arg(st, n);
}

static void leave_function(struct asm_state *st)
{
	if (st->func_stack.empty()) {
		st->func = -1;
		return;
	}
	st->func = st->func_stack.back();
	st->func_stack.pop_back();
}

// ---- Pseudo-instructions ----

static struct ain_switch *switch_by_index(struct asm_state *st, const char *text)
{
	int32_t s = asm_int(text);
	if (s < 0 || s >= st->ain->nr_switches)
		ERROR("Invalid switch index: %d", s);
	return &st->ain->switches[s];
}

static void pseudo_case(struct asm_state *st, int opcode, char **args)
{
	char *colon = strchr(args[0], ':');
	if (!colon)
		ERROR("Invalid switch:case index: '%s'", args[0]);
	*colon = '\0';
	struct ain_switch *sw = switch_by_index(st, args[0]);
	int32_t c = asm_int(colon + 1);
	*colon = ':';
	if (c < 0 || c >= sw->nr_cases)
		ERROR("Invalid case index: %d", c);
	int32_t value = opcode == PO_CASE ? asm_int(args[1]) : resolve_string(st, args[1]);
	sw->cases[c].value = value;
	sw->cases[c].address = static_cast<int32_t>(st->buf_ptr);
}

static void pseudo_set(struct asm_state *st, int opcode, char **args)
{
	struct ain *ain = st->ain;
	int32_t n = asm_int(args[0]);
	char *owned;
	if (opcode == PO_SETSTR) {
		if (!table_number_ok(n, ain->nr_strings))
			ERROR("Invalid string index: %d", n);
		const char *text = asm_text(args[1], &owned);
		grow_table(ain->strings, ain->nr_strings, n, &st->strings_room);
		replace_string(st, n, text);
	} else {
		if (!table_number_ok(n, ain->nr_messages))
			ERROR("Invalid message index: %d", n);
		const char *text = asm_text(args[1], &owned);
		grow_table(ain->messages, ain->nr_messages, n, &st->messages_room);
		if (ain->messages[n])
			free_string(ain->messages[n]);
		ain->messages[n] = cstr_to_string(text);
	}
	free(owned);
}

// The structure named by a struct macro's first operand (a number in raw
// mode) and the number of its member named by the second.
static int32_t resolve_member(struct asm_state *st, char **args)
{
	struct ain *ain = st->ain;
	int32_t s = st->flags & ASM_RAW ? asm_int(args[0]) : resolve_struct(st, args[0]);
	if (s >= 0 && s < ain->nr_structures) {
		const char *name = asm_name(st, args[1]);
		const struct ain_struct *str = &ain->structures[s];
		for (int32_t i = 0; i < str->nr_members; i++) {
			if (!strcmp(or_empty(str->members[i].name), name))
				return i;
		}
	}
	// Each converted text is kept before the next conversion, which may fail.
	std::string message;
	for (int i = 0; i < 2; i++) {
		char *conv = encode_text_for_print(args[i]);
		message += conv;
		free(conv);
		if (!i)
			message += '.';
	}
	ERROR("Unable to resolve struct member: %s", message.c_str());
}

static int32_t resolve_vtable(struct asm_state *st)
{
	struct ain *ain = st->ain;
	int32_t s = st->func >= 0 ? ain->functions[st->func].struct_type : -1;
	if (s < 0 || s >= ain->nr_structures)
		ERROR(".PUSHVMETHOD macro in non-member function");
	const struct ain_struct *str = &ain->structures[s];
	for (int32_t i = 0; i < str->nr_members; i++) {
		if (!strcmp(or_empty(str->members[i].name), "<vtable>"))
			return i;
	}
	ERROR("Unable to resolve vtable");
}

static int32_t macro_arg(struct asm_state *st, int kind, char *text, char **args)
{
	bool raw = st->flags & ASM_RAW;
	switch (kind) {
	case MA_LOCAL:
		return raw ? asm_int(text) : resolve_local(st, text);
	case MA_GLOBAL:
		return raw ? asm_int(text) : resolve_global(st, text);
	case MA_INT:
		return asm_int(text);
	case MA_FLOAT:
		return asm_float(text);
	case MA_STRING:
		return raw ? asm_int(text) : resolve_string(st, text);
	case MA_STRUCT:
		return raw ? asm_int(text) : resolve_struct(st, text);
	case MA_MEMBER:
		return resolve_member(st, args);
	case MA_VTABLE:
		return resolve_vtable(st);
	case MA_MINUS1:
		return -1;
	}
	ERROR("Unhandled argument type: %d", kind);
}

static void handle_pseudo_op(struct asm_state *st, int opcode, char **args)
{
	struct ain *ain = st->ain;
	switch (opcode) {
	case PO_CASE:
	case PO_STRCASE:
		pseudo_case(st, opcode, args);
		return;
	case PO_DEFAULT:
		switch_by_index(st, args[0])->default_address = static_cast<int32_t>(st->buf_ptr);
		return;
	case PO_SETSTR:
	case PO_SETMSG:
		pseudo_set(st, opcode, args);
		return;
	case PO_MSG: {
		char *owned;
		int32_t n = ain->nr_messages;
		append_text(ain->messages, ain->nr_messages, st->messages_room, cstr_to_string(asm_text(args[0], &owned)));
		free(owned);
		emit_opcode(st, MSG);
		emit_arg(st, n);
		return;
	}
	default:
		break;
	}
	const struct asm_pseudo_op *po = asm_pseudo_op(opcode);
	for (int i = 0; i < po->nr_steps; i++) {
		const struct asm_macro_step &step = po->steps[i];
		int32_t values[2];
		for (int k = 0; k < step.nr_args; k++)
			values[k] = macro_arg(st, step.args[k].kind, args[step.args[k].operand], args);
		emit_opcode(st, step.opcode);
		for (int k = 0; k < step.nr_args; k++)
			emit_arg(st, values[k]);
	}
}

// ---- Validation ----

static void validate_ain(struct asm_state *st)
{
	struct ain *ain = st->ain;
	for (int32_t i = 0; i < ain->nr_strings; i++) {
		if (!ain->strings[i]) {
			WARNING("String 0x%x unallocated", static_cast<unsigned>(i));
			ain->strings[i] = cstr_to_string("");
		}
	}
	for (int32_t i = 0; i < ain->nr_messages; i++) {
		if (!ain->messages[i]) {
			WARNING("Message 0x%x unallocated", static_cast<unsigned>(i));
			ain->messages[i] = cstr_to_string("");
		}
	}
	for (int32_t i = 0; i < ain->nr_switches; i++) {
		if (ain->switches[i].nr_cases <= 0)
			WARNING("Switch 0x%x unallocated", static_cast<unsigned>(i));
	}
	if (ain->main < 0 || ain->main >= ain->nr_functions)
		ERROR("Invalid main function: %d", ain->main);
	const char *main_name = or_empty(ain->functions[ain->main].name);
	if (strcmp(main_name, "main")) {
		char *name = encode_ain_to_utf8(main_name);
		WARNING("Main function is not named 'main': '%s'", name);
		free(name);
	}
	// -1 is a file without a message function, as a new file starts.
	if (ain->MSGF.present && ain->msgf != -1) {
		if (ain->msgf < 0 || ain->msgf >= ain->nr_functions)
			ERROR("Invalid message function: %d", ain->msgf);
		const char *msgf_name = or_empty(ain->functions[ain->msgf].name);
		if (strcmp(msgf_name, "message")) {
			char *name = encode_ain_to_utf8(msgf_name);
			WARNING("Message function is not named 'message': '%s' (%d)", name, ain->msgf);
			free(name);
		}
	}
}

// ---- Assembly ----

static void encode_code(struct asm_state *st)
{
	struct asm_parse *p = st->parse;
	char *a = p->args.items;
	char *args[4];
	size_t args_done = 0, ops_done = 0;
	for (size_t k = 0; k < p->ops.count; k++) {
		int opcode = p->ops.items[k];
		if (!(k & 0xfff)) {
			release_behind(p->args.items, &args_done, static_cast<size_t>(a - p->args.items));
			release_behind(reinterpret_cast<char *>(p->ops.items), &ops_done, k * sizeof *p->ops.items);
		}
		if (opcode >= PO_CASE) {
			const struct asm_pseudo_op *po = asm_pseudo_op(opcode);
			for (int i = 0; i < po->nr_args; i++, a += strlen(a) + 1)
				args[i] = a;
			handle_pseudo_op(st, opcode, args);
			continue;
		}
		const struct instruction *instr = &instructions[opcode];
		int nr_args = instr->nr_args;
		for (int i = 0; i < nr_args; i++, a += strlen(a) + 1)
			args[i] = a;
		if (opcode == FUNC) {
			enter_function(st, asm_int(args[0]));
			continue;
		}
		if (opcode == ENDFUNC)
			leave_function(st);
		int32_t values[4];
		for (int i = 0; i < nr_args; i++)
			values[i] = resolve_arg(st, opcode, instr->args[i], args[i]);
		emit_opcode(st, opcode);
		for (int i = 0; i < nr_args; i++)
			emit_arg(st, values[i]);
	}
}

// The old code is not needed once assembly starts: nothing is written when
// it fails.
static void release_code(struct ain *ain)
{
	free(ain->code);
	ain->code = nullptr;
	ain->code_size = 0;
}

void asm_assemble_text(char *text, size_t len, struct ain *ain, uint32_t flags)
{
	if (len > static_cast<size_t>(INT_MAX) - 2)
		ERROR("Input too large: %zu bytes", len);

	release_code(ain);
	size_t bom = utf8_bom_length(text, len);
	text += bom;
	len -= bom;

	// The parse never outgrows these: an argument takes no more room than
	// its text and what ends it, a line at least two bytes. Pages never
	// written to cost nothing, and growing in steps would leave copies.
	struct asm_parse parse;
	parse.args.prepare(len + 16);
	parse.ops.prepare(len / 2 + 16);
	sys_message("Parsing...\n");
	asm_parse_text(&parse, text, len);

	struct asm_state st = {};
	st.ain = ain;
	st.flags = flags;
	st.parse = &parse;
	st.func = -1;
	st.lib = -1;
	st.last_syscall = -1;
	// The size of the code is known from the parse.
	if (parse.instr_ptr) {
		st.buf_len = static_cast<size_t>(parse.instr_ptr) + 32;
		st.buf = static_cast<uint8_t *>(xmalloc(st.buf_len));
	}
	sys_message("Encoding...\n");
	encode_code(&st);
	asm_parse_state = nullptr;

	if (st.buf_ptr) {
		ain->code = st.buf;
		ain->code_size = st.buf_ptr;
	} else {
		free(st.buf);
		ain->code = nullptr;
		ain->code_size = 0;
	}
	st.buf = nullptr;
	validate_ain(&st);
}

// The whole input, with two NUL bytes after it for the scanner.
static char *read_input(const char *path, size_t *len)
{
	FILE *f = stdin;
	if (path && strcmp(path, "-")) {
		f = file_open_read(path);
		if (!f)
			ERROR("Opening input file '%s': %s", path, strerror(errno));
	}
	// A regular file is read at its size in one go; a pipe grows the buffer.
	size_t cap = 1 << 16, n = 0;
	struct stat sb;
	if (fstat(fileno(f), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size > 0)
		cap = static_cast<size_t>(sb.st_size) + 3;
	char *buf = static_cast<char *>(xmalloc(cap));
	for (;;) {
		if (cap - n < 2 + 1) {
			cap *= 2;
			buf = static_cast<char *>(xrealloc(buf, cap));
		}
		size_t got = fread(buf + n, 1, cap - n - 2, f);
		n += got;
		if (got == 0) {
			if (ferror(f))
				ERROR("Reading input file '%s': %s", path ? path : "-", strerror(errno));
			break;
		}
	}
	if (f != stdin)
		fclose(f);
	buf[n] = '\0';
	buf[n + 1] = '\0';
	*len = n;
	return buf;
}

void asm_assemble_jam(const char *path, struct ain *ain, uint32_t flags)
{
	// The memory of the old code serves the text.
	release_code(ain);
	size_t len;
	char *text = read_input(path, &len);
	asm_assemble_text(text, len, ain, flags);
	free(text);
}
