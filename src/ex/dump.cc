// The EX model printed as EX source text that builds the same payload again.
#include "tessel/ex.h"

#include "dump_parts.h"

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tessel/string.h"
#include "tessel/system.h"

void ex_source_reserve(struct ex_source_text *t, size_t n)
{
	if (t->cap - t->len >= n)
		return;
	size_t cap = t->cap ? t->cap : 256;
	while (cap - t->len < n)
		cap *= 2;
	t->data = static_cast<char *>(xrealloc(t->data, cap));
	t->cap = cap;
}

void ex_source_append(struct ex_source_text *t, const char *bytes, size_t n)
{
	ex_source_reserve(t, n);
	if (n)
		memcpy(t->data + t->len, bytes, n);
	t->len += n;
}

// ---- The layout the tables were read in ----

// A table whose two counts differ reads in one layout only.
static bool value_tells_layout(const struct ex_value *v);

static bool fields_tell_layout(const struct ex_field *fields, uint32_t n)
{
	for (uint32_t i = 0; i < n; i++) {
		if (fields[i].has_value && value_tells_layout(&fields[i].value))
			return true;
		if (fields_tell_layout(fields[i].subfields, fields[i].nr_subfields))
			return true;
	}
	return false;
}

static bool tree_tells_layout(const struct ex_tree *node)
{
	if (node->is_leaf)
		return value_tells_layout(&node->leaf.value);
	for (uint32_t i = 0; i < node->nr_children; i++) {
		if (tree_tells_layout(&node->children[i]))
			return true;
	}
	return false;
}

static bool value_tells_layout(const struct ex_value *v)
{
	switch (v->type) {
	case EX_TABLE: {
		const struct ex_table *t = v->t;
		if (t->nr_rows != t->nr_columns)
			return true;
		if (fields_tell_layout(t->fields, t->nr_fields))
			return true;
		for (uint32_t r = 0; r < t->nr_rows; r++) {
			for (uint32_t c = 0; c < t->nr_columns; c++) {
				if (value_tells_layout(&t->rows[r][c]))
					return true;
			}
		}
		return false;
	}
	case EX_LIST:
		for (uint32_t i = 0; i < v->list->nr_items; i++) {
			if (value_tells_layout(&v->list->items[i].value))
				return true;
		}
		return false;
	case EX_TREE:
		return tree_tells_layout(v->tree);
	default:
		return false;
	}
}

enum ex_layout ex_layout_read(const struct ex *ex)
{
	if (table_layout == TABLE_ROWS_FIRST)
		return EX_LAYOUT_ROWS_FIRST;
	if (table_layout == TABLE_COLUMNS_FIRST)
		return EX_LAYOUT_COLUMNS_FIRST;
	for (uint32_t i = 0; i < ex->nr_blocks; i++) {
		if (value_tells_layout(&ex->blocks[i].val))
			return EX_LAYOUT_COLUMNS_FIRST;
	}
	return EX_LAYOUT_EITHER;
}

// ---- Printing ----

namespace {

// The parser's stack holds at most 10,000 entries. Each nesting level of
// the printed text holds a few of them while its inner levels are read;
// the dump adds them up as it goes, so that it knows when a text nests
// deeper than tabulo can read back.
enum {
	PARSER_STACK = 10000,
	COST_BLOCK = 8,     // the first state, blocks, keyword, name, "=", the innermost value
	COST_LATER = 2,     // an item after the first: the list before it and ","
	COST_BRACE = 1,     // "{" of a block's list, tree or table rows, or of a row
	COST_LIST = 4,      // "(" "list" ")" "{"
	COST_TABLE = 6,     // "(" "table" ")" "{" header ","
	COST_TABLE_BLOCK = 3, // "{" header ","
	COST_TREE = 4,      // "(" "tree" ")" "{"
	COST_NODE = 3,      // name "=" "{"
	COST_LEAF = 2,      // name "="
	COST_HEADER = 3,    // "table" name "{"
	COST_DEFAULT = 4,   // "indexed" type name "="
	COST_FLOAT_BITS = 3, // "(" "float" ")" before a float's bit pattern
	MAX_INDENT = 32,
};

struct printer {
	const struct ex *ex;
	void *ctx;                  // the converter's
	std::vector<std::string> *warnings;
	const struct ex_source_options *opts;
	struct ex_source_text text; // what is printed
	struct ex_source_text conv;  // one converted text
	uint32_t block;             // the block being printed, for messages
	uint32_t inexact;           // places printed only approximately
	uint32_t unconverted;       // texts that do not convert back
	int cost;                   // parser stack the current nesting needs
	bool too_deep;              // noted for the current block
};

// A fatal error while printing: the message, complete with its prefix. It
// unwinds to ex_dump_blocks, which keeps it for the caller to report.
struct dump_abort {
	std::string message;
};

[[noreturn]] __attribute__((format(printf, 3, 4)))
void dump_fail(const char *func, int line, const char *fmt, ...)
{
	char msg[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(msg, sizeof msg, fmt, ap);
	va_end(ap);
	char text[700];
	snprintf(text, sizeof text, "*ERROR*(%s:%s:%d): %s\n", __FILE__, func, line, msg);
	throw dump_abort{ text };
}

#define FAIL(fmt, ...) dump_fail(__func__, __LINE__, fmt __VA_OPT__(,) __VA_ARGS__)

inline void put(printer *p, const char *s, size_t n)
{
	if (p->text.cap - p->text.len < n || !p->text.data)
		ex_source_reserve(&p->text, n ? n : 1);
	memcpy(p->text.data + p->text.len, s, n);
	p->text.len += n;
}

inline void put(printer *p, const char *s)
{
	put(p, s, strlen(s));
}

inline void put(printer *p, char c)
{
	if (p->text.len == p->text.cap)
		ex_source_reserve(&p->text, 1);
	p->text.data[p->text.len++] = c;
}

void indent(printer *p, int depth)
{
	static const char tabs[MAX_INDENT] = {
		'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
		'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
	};
	put(p, tabs, static_cast<size_t>(depth < MAX_INDENT ? depth : MAX_INDENT));
}

// The current block, for messages: its number and its name as stored.
std::string block_label(printer *p)
{
	const struct string *name = p->ex->blocks[p->block].name;
	return "Block " + std::to_string(p->block) + " ('" + std::string(name->text, static_cast<size_t>(name->size)) + "')";
}

__attribute__((format(printf, 2, 3)))
void note_inexact(printer *p, const char *fmt, ...)
{
	char msg[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(msg, sizeof msg, fmt, ap);
	va_end(ap);
	p->inexact++;
	char text[800];
	snprintf(text, sizeof text, "*WARNING*(%s:%s:%d): %s: %s\n", __FILE__, __func__, __LINE__,
		block_label(p).c_str(), msg);
	p->warnings->push_back(text);
}

struct text_view {
	const char *s;
	size_t n;
};

// The text in the source encoding: itself when no conversion changes it,
// else converted into p->conv.
text_view convert(printer *p, const char *s, size_t n)
{
	bool verbatim = !p->opts->convert;
	if (!verbatim && p->opts->ascii_verbatim) {
		verbatim = true;
		for (size_t i = 0; verbatim && i < n; i++)
			verbatim = static_cast<unsigned char>(s[i]) < 0x80;
	}
	if (verbatim)
		return text_view{ n ? s : "", n };
	p->conv.len = 0;
	int error = 0;
	switch (p->opts->convert(p->ctx, s, n, &p->conv, &error)) {
	case EX_CONVERT_OK:
		break;
	case EX_CONVERT_INEXACT:
		p->unconverted++;
		break;
	case EX_CONVERT_FAILED:
		FAIL("%s: a name or string does not convert from the file's encoding: %s",
			("Block " + std::to_string(p->block)).c_str(), strerror(error));
	}
	return text_view{ p->conv.len ? p->conv.data : "", p->conv.len };
}

// Bytes that a quoted string cannot hold as they are.
const char *escape_of(unsigned char c)
{
	switch (c) {
	case '\\': return "\\\\";
	case '"': return "\\\"";
	case '\n': return "\\n";
	case '\r': return "\\r";
	case '\t': return "\\t";
	case '\b': return "\\b";
	case '\f': return "\\f";
	}
	return nullptr;
}

// A backslash followed by any other byte stands for that byte, so a NUL is
// written as a backslash and the NUL itself.
struct escape_set {
	bool bytes[256];
	constexpr escape_set() : bytes()
	{
		for (unsigned char c : { '\\', '"', '\n', '\r', '\t', '\b', '\f', '\0' })
			bytes[c] = true;
	}
};
constexpr escape_set escapes;

inline bool needs_escape(unsigned char c)
{
	return escapes.bytes[c];
}

void put_quoted(printer *p, const char *s, size_t n)
{
	put(p, '"');
	size_t run = 0;
	for (size_t i = 0; i < n; i++) {
		unsigned char c = static_cast<unsigned char>(s[i]);
		if (!needs_escape(c))
			continue;
		put(p, s + run, i - run);
		run = i + 1;
		if (const char *e = escape_of(c)) {
			put(p, e);
		} else {
			put(p, '\\');
			put(p, '\0');
		}
	}
	put(p, s + run, n - run);
	put(p, '"');
}

bool is_keyword(const char *s, size_t n)
{
	static const char *const words[] = { "int", "float", "string", "table", "list", "tree", "indexed" };
	for (const char *w : words) {
		if (strlen(w) == n && memcmp(w, s, n) == 0)
			return true;
	}
	return false;
}

// A name the lexer reads bare as itself: letters, digits and underscores
// (no digit first), and bytes from 0x80 on (text beyond ASCII); no keyword.
bool is_plain_name(const char *s, size_t n)
{
	if (n == 0 || (s[0] >= '0' && s[0] <= '9'))
		return false;
	for (size_t i = 0; i < n; i++) {
		unsigned char c = static_cast<unsigned char>(s[i]);
		bool ok = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
		if (!ok)
			return false;
	}
	return !is_keyword(s, n);
}

void put_name(printer *p, const struct string *name)
{
	if (!name) {
		put(p, "\"\"");
		return;
	}
	text_view t = convert(p, name->text, static_cast<size_t>(name->size));
	if (is_plain_name(t.s, t.n))
		put(p, t.s, t.n);
	else
		put_quoted(p, t.s, t.n);
}

// A string value keeps the NULs its stored form was padded with; the
// builder pads again, so those are left out (as many as the padding of
// the shorter text restores).
void put_string(printer *p, const struct string *s)
{
	size_t n = static_cast<size_t>(s->size);
	if (n % 4) {
		note_inexact(p, "a string of %zu bytes, not a multiple of 4, is stored padded to %zu", n, (n + 3) & ~size_t(3));
	} else {
		while (n && s->text[n - 1] == '\0' && ((n - 1 + 3) & ~size_t(3)) == static_cast<size_t>(s->size))
			n--;
	}
	text_view t = convert(p, s->text, n);
	put_quoted(p, t.s, t.n);
}

void put_int(printer *p, int32_t v)
{
	char buf[16];
	auto r = std::to_chars(buf, buf + sizeof buf, v);
	put(p, buf, static_cast<size_t>(r.ptr - buf));
}

// The shortest decimal that reads back as the same float, always with a
// point (the lexer has no exponents). Infinities and NaNs have no digits:
// they are written by their bit pattern, (float) 0xHHHHHHHH, sign included.
void put_float(printer *p, float f)
{
	uint32_t bits;
	memcpy(&bits, &f, 4);
	if (!std::isfinite(f)) {
		char buf[24];
		snprintf(buf, sizeof buf, "(float) 0x%08X", bits);
		put(p, buf);
		return;
	}
	if (bits >> 31)
		put(p, '-');
	char buf[64];
	auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::fixed);
	size_t n = static_cast<size_t>(r.ptr - buf);
	put(p, buf, n);
	if (!memchr(buf, '.', n))
		put(p, ".0");
}

void enter(printer *p, int cost)
{
	p->cost += cost;
	if (p->cost > PARSER_STACK && !p->too_deep) {
		p->too_deep = true;
		note_inexact(p, "values nested too deeply for the source language to read back");
	}
}

void leave(printer *p, int cost)
{
	p->cost -= cost;
}

// One nesting level, for the scope of the object.
struct nest {
	printer *p;
	int cost;
	nest(printer *printer, int c) : p(printer), cost(c) { enter(p, cost); }
	~nest() { leave(p, cost); }
	nest(const nest &) = delete;
	nest &operator=(const nest &) = delete;
};

int later(uint32_t i)
{
	return i ? COST_LATER : 0;
}

void put_value(printer *p, const struct ex_value *v, const struct ex_field *desc, uint32_t nr_desc, int depth);
void put_table_body(printer *p, const struct ex_table *t, int depth, bool multiline);
void put_fields(printer *p, const struct ex_field *fields, uint32_t n, int depth);
void put_tree_value(printer *p, const struct ex_tree *node, int depth);
void put_children(printer *p, const struct ex_tree *node, int depth, bool multiline);

// The default of a field written in the old form [has_value, is_index,
// word], which keeps flags that are neither 0 nor 1: the word is the
// default of an int or float column; other columns get an empty default.
// Whether the old form gives the field's default: its word for an int or
// float column, an empty value for the others.
bool old_form_fits(const struct ex_field *f)
{
	if (!f->has_value)
		return true;
	switch (f->type) {
	case EX_INT:
	case EX_FLOAT:
		return true;
	case EX_STRING:
		return f->value.s->size == 0;
	case EX_LIST:
		return f->value.list->nr_items == 0;
	case EX_TREE:
		return !f->value.tree->is_leaf && f->value.tree->nr_children == 0 &&
			(!f->value.tree->name || f->value.tree->name->size == 0);
	case EX_TABLE:
		break;
	}
	return false;
}

void put_old_form(printer *p, const struct ex_field *f)
{
	put(p, " [");
	put_int(p, f->has_value);
	put(p, ", ");
	put_int(p, f->is_index);
	if (f->has_value) {
		int32_t word = 0;
		if (f->type == EX_INT)
			word = f->value.i;
		else if (f->type == EX_FLOAT)
			memcpy(&word, &f->value.f, 4);
		if (!old_form_fits(f))
			note_inexact(p, "the default of the field with flags [%d, %d] is not empty", f->has_value, f->is_index);
		if (word) {
			put(p, ", ");
			put_int(p, word);
		}
	}
	put(p, ']');
}

void put_field(printer *p, const struct ex_field *f, int depth)
{
	bool flags_plain = (f->has_value == 0 || f->has_value == 1) && (f->is_index == 0 || f->is_index == 1);
	// An index column with a default other than an int or a string draws a
	// warning from the builder in the plain form, not in the old one.
	if (f->is_index && f->has_value && f->type != EX_INT && f->type != EX_STRING && f->type != EX_TABLE &&
			old_form_fits(f))
		flags_plain = false;
	if (f->type == EX_TABLE && !flags_plain)
		note_inexact(p, "the table column's flags [%d, %d] are written as 0 or 1", f->has_value, f->is_index);
	if (f->is_index && (flags_plain || f->type == EX_TABLE))
		put(p, "indexed ");
	put(p, ex_strtype(f->type));
	put(p, ' ');
	put_name(p, f->name);
	if (f->type == EX_TABLE) {
		put(p, ' ');
		nest n(p, COST_HEADER);
		put_fields(p, f->subfields, f->nr_subfields, depth);
	} else if (!flags_plain) {
		put_old_form(p, f);
		return;
	}
	if (f->has_value) {
		put(p, " = ");
		nest n(p, COST_DEFAULT);
		put_value(p, &f->value, nullptr, 0, depth);
	}
}

void put_fields(printer *p, const struct ex_field *fields, uint32_t n, int depth)
{
	if (n == 0) {
		put(p, "{}");
		return;
	}
	put(p, "{ ");
	for (uint32_t i = 0; i < n; i++) {
		if (i)
			put(p, ", ");
		nest n(p, later(i));
		put_field(p, &fields[i], depth);
	}
	put(p, " }");
}

// The cells of one row, in braces.
void put_row(printer *p, const struct ex_table *t, uint32_t r, const struct ex_field *fields, uint32_t nr_fields,
		int depth)
{
	put(p, "{ ");
	nest row(p, COST_BRACE);
	for (uint32_t c = 0; c < t->nr_columns; c++) {
		if (c)
			put(p, ", ");
		nest n(p, later(c));
		const struct ex_field *f = c < nr_fields ? &fields[c] : nullptr;
		put_value(p, &t->rows[r][c], f ? f->subfields : nullptr, f ? f->nr_subfields : 0, depth);
	}
	put(p, " }");
}

// A table with its field list: the header, then the rows, one a line when
// `multiline`.
void put_table_body(printer *p, const struct ex_table *t, int depth, bool multiline)
{
	if (t->nr_fields == 0)
		FAIL("%s: a table without fields cannot be written as source text", block_label(p).c_str());
	put(p, '{');
	put(p, multiline ? "\n" : " ");
	if (multiline)
		indent(p, depth + 1);
	put_fields(p, t->fields, t->nr_fields, depth + 1);
	for (uint32_t r = 0; r < t->nr_rows; r++) {
		put(p, ',');
		if (multiline) {
			put(p, '\n');
			indent(p, depth + 1);
		} else {
			put(p, ' ');
		}
		nest n(p, later(r));
		put_row(p, t, r, t->fields, t->nr_fields, depth + 1);
	}
	if (multiline) {
		put(p, ",\n");
		indent(p, depth);
		put(p, '}');
	} else {
		put(p, " }");
	}
}

// A table held by a column with subfields: its rows only.
void put_subtable(printer *p, const struct ex_table *t, const struct ex_field *desc, uint32_t nr_desc, int depth)
{
	if (t->nr_rows == 0) {
		put(p, "{}");
		return;
	}
	put(p, "{ ");
	nest brace(p, COST_BRACE);
	for (uint32_t r = 0; r < t->nr_rows; r++) {
		if (r)
			put(p, ", ");
		nest n(p, later(r));
		put_row(p, t, r, desc, nr_desc, depth);
	}
	put(p, " }");
}

// The closing brace of a list or of a node's children, on its own line
// when the items stand one a line.
void close_brace(printer *p, int depth, bool multiline)
{
	if (multiline)
		indent(p, depth);
	else
		put(p, ' ');
	put(p, '}');
}

// Names compare as stored; an unnamed node (null) is the empty name.
bool same_name(const struct string *a, const struct string *b)
{
	size_t na = a ? static_cast<size_t>(a->size) : 0, nb = b ? static_cast<size_t>(b->size) : 0;
	return na == nb && (na == 0 || memcmp(a->text, b->text, na) == 0);
}

void put_list(printer *p, const struct ex_list *l, int depth, bool multiline)
{
	if (l->nr_items == 0) {
		put(p, "{}");
		return;
	}
	// Long lists break after every 16 items.
	multiline = multiline && l->nr_items > 16;
	put(p, multiline ? "{\n" : "{ ");
	for (uint32_t i = 0; i < l->nr_items; i++) {
		if (multiline && i % 16 == 0)
			indent(p, depth + 1);
		nest n(p, later(i));
		put_value(p, &l->items[i].value, nullptr, 0, depth + 1);
		if (multiline) {
			put(p, i % 16 == 15 || i + 1 == l->nr_items ? ",\n" : ", ");
		} else if (i + 1 < l->nr_items) {
			put(p, ", ");
		}
	}
	close_brace(p, depth, multiline);
}

// One child: "name = value" for a leaf, "name = { ... }" for an inner node.
void put_node(printer *p, const struct ex_tree *node, int depth, bool multiline)
{
	put_name(p, node->name);
	put(p, " = ");
	if (node->is_leaf) {
		if (!same_name(node->name, node->leaf.name))
			note_inexact(p, "a leaf whose two stored names differ takes the node's name");
		nest n(p, COST_LEAF);
		put_value(p, &node->leaf.value, nullptr, 0, depth);
		return;
	}
	nest n(p, COST_NODE);
	put_children(p, node, depth, multiline);
}

void put_children(printer *p, const struct ex_tree *node, int depth, bool multiline)
{
	if (node->nr_children == 0) {
		put(p, "{}");
		return;
	}
	put(p, multiline ? "{\n" : "{ ");
	for (uint32_t i = 0; i < node->nr_children; i++) {
		if (multiline)
			indent(p, depth + 1);
		nest n(p, later(i));
		put_node(p, &node->children[i], depth + 1, multiline);
		if (multiline)
			put(p, ",\n");
		else if (i + 1 < node->nr_children)
			put(p, ", ");
	}
	close_brace(p, depth, multiline);
}

// A tree as a value (a field default): an unnamed inner node.
void put_tree_value(printer *p, const struct ex_tree *node, int depth)
{
	if (node->name && node->name->size)
		note_inexact(p, "a tree value's root name is left out (the source gives it none)");
	put(p, "(tree) ");
	if (node->is_leaf) {
		note_inexact(p, "a tree value that is a single leaf is written inside an inner node");
		put(p, "{ ");
		put_node(p, node, depth, false);
		put(p, " }");
		return;
	}
	put_children(p, node, depth, false);
}

// A value where a typed value stands: a cell, a list item, a leaf, a
// default. `desc` are the subfields describing a table held in a cell.
void put_value(printer *p, const struct ex_value *v, const struct ex_field *desc, uint32_t nr_desc, int depth)
{
	switch (v->type) {
	case EX_INT:
		put_int(p, v->i);
		break;
	case EX_FLOAT: {
		nest n(p, std::isfinite(v->f) ? 0 : COST_FLOAT_BITS);
		put_float(p, v->f);
		break;
	}
	case EX_STRING:
		put_string(p, v->s);
		break;
	case EX_TABLE:
		if (nr_desc && v->t->nr_fields == 0) {
			put_subtable(p, v->t, desc, nr_desc, depth);
		} else {
			nest n(p, COST_TABLE);
			put(p, "(table) ");
			put_table_body(p, v->t, depth, false);
		}
		break;
	case EX_LIST: {
		nest n(p, COST_LIST);
		put(p, "(list) ");
		put_list(p, v->list, depth, false);
		break;
	}
	case EX_TREE: {
		nest n(p, COST_TREE);
		put_tree_value(p, v->tree, depth);
		break;
	}
	}
}

void put_block(printer *p, const struct ex_block *b)
{
	p->cost = COST_BLOCK;
	p->too_deep = false;
	put(p, ex_strtype(b->val.type));
	put(p, ' ');
	put_name(p, b->name);
	put(p, " = ");
	const struct ex_value *v = &b->val;
	switch (v->type) {
	case EX_INT:
	case EX_FLOAT:
	case EX_STRING:
		put_value(p, v, nullptr, 0, 0);
		break;
	case EX_TABLE: {
		nest n(p, COST_TABLE_BLOCK);
		put_table_body(p, v->t, 0, true);
		break;
	}
	case EX_LIST: {
		nest n(p, COST_BRACE);
		put_list(p, v->list, 0, true);
		break;
	}
	case EX_TREE: {
		nest brace(p, COST_BRACE);
		const struct ex_tree *root = v->tree;
		if (!same_name(root->name, b->name))
			note_inexact(p, "the tree's root node has a name of its own; the source gives it the block's");
		if (root->is_leaf) {
			note_inexact(p, "a tree that is a single leaf is written inside an inner node");
			put(p, "{\n\t");
			put_node(p, root, 1, true);
			put(p, ",\n}");
		} else {
			put_children(p, root, 0, true);
		}
		break;
	}
	}
	put(p, ";\n");
}

const char *layout_comment(enum ex_layout layout)
{
	switch (layout) {
	case EX_LAYOUT_COLUMNS_FIRST:
		return "// EX tables read in the columns-first layout: rebuild with tabulo --old\n";
	case EX_LAYOUT_ROWS_FIRST:
		return "// EX tables read in the rows-first layout: rebuild with tabulo\n";
	case EX_LAYOUT_EITHER:
		break;
	}
	return "// EX tables read in either layout (no table tells them apart): rebuild with tabulo\n";
}

} // namespace

void ex_dump_blocks(const struct ex *ex, const struct ex_source_options *opts, void *ctx,
		uint32_t first, uint32_t last, struct ex_dump_part *part)
{
	printer p{};
	p.ex = ex;
	p.opts = opts;
	p.ctx = ctx;
	p.warnings = &part->warnings;
	p.text = part->text;
	try {
		for (uint32_t i = first; i < last; i++) {
			p.block = i;
			put_block(&p, &ex->blocks[i]);
		}
	} catch (const dump_abort &a) {
		part->failure = a.message;
	}
	free(p.conv.data);
	part->text = p.text;
	part->inexact += p.inexact;
	part->unconverted += p.unconverted;
}

uint32_t ex_source_build(struct ex_source_text *text, const struct ex *ex, const struct ex_source_options *opts)
{
	if (ex->nr_blocks == 0)
		ERROR("A file without blocks cannot be written as source text (a source holds at least one)");
	std::vector<ex_dump_part> parts;
	if (!ex_dump_parallel(ex, opts, &parts)) {
		parts.resize(1);
		ex_dump_blocks(ex, opts, opts->ctx, 0, ex->nr_blocks, &parts[0]);
	}
	// The parts in order: the first failure ends the dump; else the texts
	// are joined and the warnings printed as one thread would have.
	size_t total = strlen(layout_comment(opts->layout));
	for (const ex_dump_part &part : parts) {
		if (!part.failure.empty()) {
			std::string failure = part.failure;
			for (ex_dump_part &q : parts)
				free(q.text.data);
			parts.clear();
			sys_error("%s", failure.c_str());
		}
		total += part.text.len;
	}
	ex_source_reserve(text, total);
	ex_source_append(text, layout_comment(opts->layout), strlen(layout_comment(opts->layout)));
	uint32_t inexact = 0, unconverted = 0;
	for (ex_dump_part &part : parts) {
		ex_source_append(text, part.text.data, part.text.len);
		free(part.text.data);
		part.text = ex_source_text{};
		for (const std::string &w : part.warnings)
			sys_warning("%s", w.c_str());
		inexact += part.inexact;
		unconverted += part.unconverted;
	}
	if (unconverted) {
		inexact += unconverted;
		WARNING("%u names or strings do not convert back to the same bytes (a character with several codes): "
			"the rebuilt file differs there", unconverted);
	}
	return inexact;
}

uint32_t ex_print_source(FILE *out, const struct ex *ex, const struct ex_source_options *opts)
{
	struct ex_source_text text{};
	uint32_t inexact = ex_source_build(&text, ex, opts);
	bool ok = !text.len || fwrite(text.data, text.len, 1, out) == 1;
	int e = errno;
	free(text.data);
	if (!ok)
		ERROR("Failed to write the source text: %s", strerror(e));
	return inexact;
}
