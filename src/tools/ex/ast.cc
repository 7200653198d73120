// EX source: conversions of the grammar's forms into model records.
#include "ast.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "tessel/string.h"

// Turns the lists and values the grammar collects into records of the model, and holds the first
// error of a parse until it is reported. The ast_make functions take over what they are given: a
// list's array moves into the new record and the list itself is used up. Most records come from
// ast_zalloc, on the heap or in block memory as ast_mem.blocks says, and in block memory the
// ast_free functions other than ast_free_blocks do nothing. Errors share one record, and later
// ones are dropped until it is cleared or reported.
struct ex *ex_data;
void (*ast_on_block)(void *ctx, const struct ex_block *b, void *mark);
void *ast_on_block_ctx;

// ---- Errors ----

namespace {
// A syntax error fills `line`, the place in the source being parsed; any other error fills `file`,
// `func` and `src_line`, the place in this program that raised it.
struct parse_error {
	bool set;
	bool syntax;
	unsigned long line;
	std::string message;
	const char *file;
	const char *func;
	int src_line;
};
} // namespace

// Shared by the whole process, so it serves one parse at a time. Static storage starts it zeroed,
// with `set` false.
static parse_error pending;

// A failed parse frees what it built: whoever takes the finished blocks is
// told first (with null), once, so that it lets go of them.
void ast_release_blocks(void)
{
	if (!ast_on_block)
		return;
	// The hook is cleared before the call, so a further error, even one raised from inside the
	// call, finds nobody left to tell.
	void (*on_block)(void *, const struct ex_block *, void *) = ast_on_block;
	ast_on_block = nullptr;
	on_block(ast_on_block_ctx, nullptr, nullptr);
}

void ex_parse_syntax_error(const char *msg)
{
	ast_release_blocks();
	if (pending.set)
		return;
	pending.set = true;
	pending.syntax = true;
	// Taken now, since the lexer's line may have moved by the time the error is reported.
	pending.line = yex_line;
	pending.message = msg;
}

// Formats the message at once, so the arguments need not outlive the call. `file` and `func` are
// kept as bare pointers and must stay valid until the report; PARSE_FAIL passes strings of static
// lifetime.
void ex_parse_fail_at(const char *file, const char *func, int line, const char *fmt, ...)
{
	ast_release_blocks();
	if (pending.set)
		return;
	char small[1024];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(small, sizeof small, fmt, ap);
	va_end(ap);
	if (n < 0)
		n = 0;
	pending.set = true;
	pending.syntax = false;
	// vsnprintf returns the length the whole message would have had: for 2000 bytes only the 1023
	// that fit are taken.
	pending.message.assign(small, std::min<size_t>(static_cast<size_t>(n), sizeof small - 1));
	pending.file = file;
	pending.func = func;
	pending.src_line = line;
}

bool ex_parse_failed(void)
{
	return pending.set;
}

void ex_parse_clear_error(void)
{
	pending = parse_error{};
}

void ex_parse_report_error(void)
{
	// Copied out and cleared first, because sys_error does not come back here; the next parse then
	// starts without an old error.
	parse_error e = pending;
	pending = parse_error{};
	// A failure that recorded nothing still gets a message, with the lexer's current line.
	if (!e.set)
		sys_error("ERROR: at line %lu: %s\n", yex_line, "syntax error");
	if (e.syntax)
		sys_error("ERROR: at line %lu: %s\n", e.line, e.message.c_str());
	sys_error("*ERROR*(%s:%s:%d): %s\n", e.file, e.func, e.src_line, e.message.c_str());
}

// ---- Releasing working lists ----
//
// The block list is on the heap in every parse, and holds only emptied
// blocks when the parse gives them away. The other lists are released only
// when they are on the heap: block memory goes whole.

void ast_free_blocks(block_list *v)
{
	// ast_mem.blocks is not asked here: this list and its array are on the heap even when the
	// records are in block memory.
	if (!v)
		return;
	for (uint32_t i = 0; i < v->n; i++)
		ex_block_clear(&v->items[i]);
	free(v->items);
	free(v);
}

void ast_free_fields(field_list *v)
{
	if (!v || ast_mem.blocks)
		return;
	for (uint32_t i = 0; i < v->n; i++)
		ex_field_clear(&v->items[i]);
	free(v->items);
	free(v);
}

// Frees the cell array along with its contents, so callers free only what held it. Both callers
// have already returned if the cells are in block memory.
static void free_cells(struct ex_value *cells, uint32_t n)
{
	for (uint32_t i = 0; i < n; i++)
		ex_value_clear(&cells[i]);
	free(cells);
}

void ast_free_cells(value_list *v)
{
	if (!v || ast_mem.blocks)
		return;
	free_cells(v->items, v->n);
	free(v);
}

void ast_free_rows(row_list *v)
{
	if (!v || ast_mem.blocks)
		return;
	// Each row owns a cell array of its own, which goes before the array of rows.
	for (uint32_t i = 0; i < v->n; i++)
		free_cells(v->items[i].cells, v->items[i].nr_cells);
	free(v->items);
	free(v);
}

void ast_free_items(item_list *v)
{
	if (!v || ast_mem.blocks)
		return;
	for (uint32_t i = 0; i < v->n; i++)
		ex_value_clear(&v->items[i].value);
	free(v->items);
	free(v);
}

void ast_free_nodes(node_list *v)
{
	if (!v || ast_mem.blocks)
		return;
	for (uint32_t i = 0; i < v->n; i++)
		ex_tree_clear(&v->items[i]);
	free(v->items);
	free(v);
}

// ---- Values ----

struct ex_value ast_int(int32_t i)
{
	struct ex_value v{};
	v.type = EX_INT;
	v.i = i;
	return v;
}

struct ex_value ast_float(float f)
{
	struct ex_value v{};
	v.type = EX_FLOAT;
	v.f = f;
	return v;
}

// Stores the pointer without adding a reference: the value takes over the caller's. The table,
// list and tree forms below do the same.
struct ex_value ast_string(struct string *s)
{
	struct ex_value v{};
	v.type = EX_STRING;
	v.s = s;
	return v;
}

struct ex_value ast_table(struct ex_table *t)
{
	struct ex_value v{};
	v.type = EX_TABLE;
	v.t = t;
	return v;
}

struct ex_value ast_list(struct ex_list *l)
{
	struct ex_value v{};
	v.type = EX_LIST;
	v.list = l;
	return v;
}

struct ex_value ast_tree(struct ex_tree *t)
{
	struct ex_value v{};
	v.type = EX_TREE;
	v.tree = t;
	return v;
}

// ---- Blocks ----

struct ex *ast_make_ex(block_list *blocks)
{
	// xcalloc rather than ast_zalloc: the model outlives block memory, as does its block array.
	struct ex *ex = static_cast<struct ex *>(xcalloc(1, sizeof *ex));
	// Cuts the array to size: five blocks pushed leave a capacity of 8 (2, 4, 8), trimmed here to
	// 5.
	ex->blocks = ast_vec_take(blocks, &ex->nr_blocks);
	return ex;
}

struct ex_block *ast_make_block(struct string *name, struct ex_value value)
{
	struct ex_block *b = static_cast<struct ex_block *>(ast_zalloc(sizeof *b));
	b->name = name;
	b->val = value;
	return b;
}

struct ex_block *ast_make_tree_block(struct string *name, struct ex_tree *tree)
{
	// The root node takes the block's name (a second reference).
	if (tree->name)
		free_string(tree->name);
	tree->name = string_ref(name);
	return ast_make_block(name, ast_tree(tree));
}

// ---- Tables ----

// Moves the rows into a table of nr_columns columns.
static void take_rows(struct ex_table *t, row_list *rows)
{
	uint32_t n;
	struct ast_row *r = ast_vec_take(rows, &n);
	t->nr_rows = n;
	// At least one slot, so `rows` is not null even for a table without rows.
	t->rows = static_cast<struct ex_value **>(ast_zalloc((n ? n : 1) * sizeof *t->rows));
	for (uint32_t i = 0; i < n; i++)
		t->rows[i] = r[i].cells;
	// Only the array of row headers goes; the cell arrays now belong to the table.
	ast_free(r);
}

struct ex_table *ast_make_table(field_list *fields, row_list *rows)
{
	// Read before ast_vec_take, which may free the list.
	uint32_t nr_columns = fields->n;
	// No rows at all is a valid table; an empty list lets the code below treat it like any other.
	if (!rows)
		rows = ast_vec_new<struct ast_row>();
	// Checked before the table is allocated, so a failure has only the two lists to release. With
	// three fields, a row of two cells fails the parse.
	for (uint32_t i = 0; i < rows->n; i++) {
		if (rows->items[i].nr_cells != nr_columns) {
			ast_free_fields(fields);
			ast_free_rows(rows);
			PARSE_FAIL("Row has wrong number of columns");
			return nullptr;
		}
	}
	struct ex_table *t = static_cast<struct ex_table *>(ast_zalloc(sizeof *t));
	t->fields = ast_vec_take(fields, &t->nr_fields);
	t->nr_columns = nr_columns;
	take_rows(t, rows);
	return t;
}

bool ast_make_subtable(row_list *rows, struct ex_value *out)
{
	struct ex_table *t = static_cast<struct ex_table *>(ast_zalloc(sizeof *t));
	if (rows) {
		// A sub-table has no fields to count, so the first row sets the width: rows of 2, 2 and 3
		// cells fail at the third. `out` is written only on success.
		uint32_t nr_columns = rows->n ? rows->items[0].nr_cells : 0;
		for (uint32_t i = 0; i < rows->n; i++) {
			if (rows->items[i].nr_cells != nr_columns) {
				ast_free(t);
				ast_free_rows(rows);
				PARSE_FAIL("Number of columns in sub-table is not constant");
				return false;
			}
		}
		t->nr_columns = nr_columns;
		take_rows(t, rows);
	}
	*out = ast_table(t);
	return true;
}

// ---- Fields ----

struct ex_field *ast_make_field(int type, struct string *name, const struct ex_value *value,
		bool indexed, field_list *subfields)
{
	struct ex_field *f = static_cast<struct ex_field *>(ast_zalloc(sizeof *f));
	f->type = static_cast<enum ex_value_type>(type);
	f->name = name;
	f->is_index = indexed;
	// A null `value` means no default. Otherwise the struct is copied and the field takes over
	// whatever it points to.
	if (value) {
		f->has_value = 1;
		f->value = *value;
		// A mismatch only warns: the field keeps its declared type and the value keeps its own.
		if (value->type != type)
			WARNING("Field value type doesn't match field type");
		if (indexed && value->type != EX_INT && value->type != EX_STRING)
			WARNING("Unexpected type for indexed field: %d", value->type);
	}
	if (subfields)
		f->subfields = ast_vec_take(subfields, &f->nr_subfields);
	return f;
}

struct ex_field *ast_make_field_old(int type, struct string *name, int32_t has_value,
		int32_t indexed, int32_t word)
{
	struct ex_field *f = static_cast<struct ex_field *>(ast_zalloc(sizeof *f));
	f->type = static_cast<enum ex_value_type>(type);
	f->name = name;
	f->has_value = has_value;
	f->is_index = indexed;
	// Set even without a default, so the value's type agrees with the field's.
	f->value.type = f->type;
	// The third number is the default's 32-bit word. Columns whose values
	// are not a word get an empty default when the flag is set.
	switch (f->type) {
	case EX_INT:
		f->value.i = word;
		break;
	case EX_FLOAT: {
		// The word holds the float's bits, not its number: 1065353216 is 0x3F800000, which becomes
		// 1.0.
		uint32_t bits = static_cast<uint32_t>(word);
		memcpy(&f->value.f, &bits, sizeof bits);
		break;
	}
	case EX_STRING:
		// Without the flag the pointer stays null. The string must come from the same memory as
		// the field.
		if (has_value)
			f->value.s = ast_mem.blocks ? ast_mem_string("", 0) : make_string("", 0);
		break;
	case EX_LIST:
		if (has_value)
			f->value.list = static_cast<struct ex_list *>(ast_zalloc(sizeof(struct ex_list)));
		break;
	case EX_TREE:
		if (has_value)
			f->value.tree = static_cast<struct ex_tree *>(ast_zalloc(sizeof(struct ex_tree)));
		break;
	case EX_TABLE:
		break;
	}
	return f;
}

// ---- Lists and trees ----

struct ex_list *ast_make_list(item_list *values)
{
	struct ex_list *l = static_cast<struct ex_list *>(ast_zalloc(sizeof *l));
	// An empty list has no array: `items` stays null and the count 0.
	if (values)
		l->items = ast_vec_take(values, &l->nr_items);
	return l;
}

// The tree starts without a name; ast_name_tree or ast_make_tree_block gives it one. Null `nodes`
// makes a tree without children.
struct ex_tree *ast_make_tree(node_list *nodes)
{
	struct ex_tree *t = static_cast<struct ex_tree *>(ast_zalloc(sizeof *t));
	if (nodes)
		t->children = ast_vec_take(nodes, &t->nr_children);
	return t;
}

struct ex_tree *ast_make_leaf(struct string *name, struct ex_value value)
{
	struct ex_tree *t = static_cast<struct ex_tree *>(ast_zalloc(sizeof *t));
	t->name = name;
	t->is_leaf = true;
	// The node and its leaf record both hold the name, so the second holder needs a reference of
	// its own.
	t->leaf.name = string_ref(name);
	t->leaf.value = value;
	return t;
}

struct ex_tree *ast_name_tree(struct string *name, struct ex_tree *tree)
{
	if (tree->name)
		free_string(tree->name);
	// Takes over the caller's reference, unlike ast_make_tree_block, which adds one because the
	// block keeps the name too.
	tree->name = name;
	return tree;
}
