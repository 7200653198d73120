// EX source: the parser's working lists, the conversions into the model and
// the record of the first error of a parse.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "block_memory.h"

#include "tessel/ex.h"
#include "tessel/system.h"

// A growable array used while parsing: capacity 2, doubling when full. The
// conversions move the elements into the model's own arrays.
template <class T> struct ast_vec {
	uint32_t n;
	uint32_t cap;
	T *items;
};

// The cells of one table row.
struct ast_row {
	uint32_t nr_cells;
	struct ex_value *cells;
};

using block_list = ast_vec<struct ex_block>;
using field_list = ast_vec<struct ex_field>;
using value_list = ast_vec<struct ex_value>;    // the cells of a row
using row_list = ast_vec<struct ast_row>;
using item_list = ast_vec<struct ex_list_item>; // the values of a list
using node_list = ast_vec<struct ex_tree>;

// The block list becomes the model's own array: it is always on the heap.
// Every other list and record comes from the parse's memory (block_memory.h).
template <class T> constexpr bool ast_vec_on_heap = std::is_same_v<T, struct ex_block>;

template <class T> ast_vec<T> *ast_vec_new(void)
{
	if (ast_vec_on_heap<T>)
		return static_cast<ast_vec<T> *>(xcalloc(1, sizeof(ast_vec<T>)));
	return static_cast<ast_vec<T> *>(ast_zalloc(sizeof(ast_vec<T>)));
}

// A list with room for `cap` elements from the start.
template <class T> ast_vec<T> *ast_vec_new(uint32_t cap)
{
	ast_vec<T> *v = ast_vec_new<T>();
	if (cap) {
		v->cap = cap;
		v->items = static_cast<T *>(ast_alloc(static_cast<size_t>(cap) * sizeof(T)));
	}
	return v;
}

template <class T> void ast_vec_push(ast_vec<T> *v, const T &item)
{
	if (v->n == v->cap) {
		if (v->cap >= UINT32_MAX / 2)
			ERROR("Too many elements in one list");
		uint32_t cap = v->cap ? v->cap * 2 : 2;
		size_t size = static_cast<size_t>(cap) * sizeof(T);
		if (ast_vec_on_heap<T>)
			v->items = static_cast<T *>(xrealloc(v->items, size));
		else
			v->items = static_cast<T *>(ast_realloc(v->items, static_cast<size_t>(v->cap) * sizeof(T), size));
		v->cap = cap;
	}
	v->items[v->n++] = item;
}

// Hands the array over and frees the list. On the heap the array is cut
// to its exact size; block memory keeps the spare room (it goes with the
// block).
template <class T> T *ast_vec_take(ast_vec<T> *v, uint32_t *count)
{
	T *items = v->items;
	*count = v->n;
	if (ast_vec_on_heap<T> || !ast_mem.blocks) {
		if (v->n < v->cap)
			items = static_cast<T *>(xrealloc(items, (v->n ? v->n : 1) * sizeof(T)));
		free(v);
	}
	return items;
}

// Releasing working lists with their contents (on a failed parse).
void ast_free_blocks(block_list *v);
void ast_free_fields(field_list *v);
void ast_free_cells(value_list *v);
void ast_free_rows(row_list *v);
void ast_free_items(item_list *v);
void ast_free_nodes(node_list *v);

// The conversions. Each takes over its arguments; the ones that can fail
// release them, record the error and return null (false).
struct ex *ast_make_ex(block_list *blocks);
struct ex_block *ast_make_block(struct string *name, struct ex_value value);
struct ex_block *ast_make_tree_block(struct string *name, struct ex_tree *tree);
struct ex_table *ast_make_table(field_list *fields, row_list *rows);
bool ast_make_subtable(row_list *rows, struct ex_value *out);
struct ex_field *ast_make_field(int type, struct string *name, const struct ex_value *value,
		bool indexed, field_list *subfields);
struct ex_field *ast_make_field_old(int type, struct string *name, int32_t has_value,
		int32_t indexed, int32_t word);
struct ex_list *ast_make_list(item_list *values);
struct ex_tree *ast_make_tree(node_list *nodes);
struct ex_tree *ast_make_leaf(struct string *name, struct ex_value value);
struct ex_tree *ast_name_tree(struct string *name, struct ex_tree *tree);

struct ex_value ast_int(int32_t i);
struct ex_value ast_float(float f);
struct ex_value ast_string(struct string *s);
struct ex_value ast_table(struct ex_table *t);
struct ex_value ast_list(struct ex_list *l);
struct ex_value ast_tree(struct ex_tree *t);

// The first error of a parse, reported by ex_parse once the parser and the
// lexer have released what they held. Syntax-level errors print as
// "ERROR: at line %lu: %s"; the others with the usual fatal prefix.
void ex_parse_syntax_error(const char *msg);
void ex_parse_fail_at(const char *file, const char *func, int line, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
#define PARSE_FAIL(fmt, ...) ex_parse_fail_at(__FILE__, __func__, __LINE__, fmt __VA_OPT__(,) __VA_ARGS__)
bool ex_parse_failed(void);
void ex_parse_clear_error(void);
[[noreturn]] void ex_parse_report_error(void);

// Called with each block once the parser has finished it (the last of
// `blocks`) when the parse gives its blocks away (ex_parse_giving), with
// the mark to give its memory back with; called with null at the parse's
// first error, before anything built is freed, and not again.
extern void (*ast_on_block)(void *ctx, const struct ex_block *b, void *mark);
extern void *ast_on_block_ctx;
// Tells whoever takes the blocks (once) that the parse failed: it lets go
// of them before they are freed.
void ast_release_blocks(void);
// A finished block: given away when the parse gives them, and then
// emptied in the model (no name, the int 0). After an error nobody takes
// it, and its records go with block memory all the same.
inline void ast_block_done(block_list *blocks)
{
	if (!ast_mem.blocks)
		return;
	struct ex_block *b = &blocks->items[blocks->n - 1];
	if (ast_on_block)
		ast_on_block(ast_on_block_ctx, b, ast_mem_mark());
	b->name = nullptr;
	b->val = ex_value{};
	b->val.type = EX_INT;
}

// Lexer state shared with the parser.
extern unsigned long yex_line;
extern struct ex *ex_data;
void ex_lexer_begin(FILE *in);
void ex_lexer_end(void);
