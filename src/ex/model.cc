// The EX model: type names, releasing, and the scramble substitution.
#include "tessel/ex.h"
#include "tessel/pool.h"

#include <cstdio>
#include <cstdlib>

#include "tessel/format_constants.h"
#include "tessel/string.h"

// The reader points r->layout at this variable, so once read_table detects a rows-first table
// here, the setting stays for later tables and later files.
enum table_layout table_layout = TABLE_DEFAULT;

uint8_t ex_decode_table[256];
uint8_t ex_decode_table_inv[256];
bool ex_initialized = false;

// Fills both tables from ex_decode_rule. The inverse is complete only if the rule gives 256
// different bytes. A direct call replaces a table set by ex_set_decode_table.
void ex_init(void)
{
	for (int i = 0; i < 256; i++)
		ex_decode_table[i] = ex_decode_rule(static_cast<uint8_t>(i));
	for (int i = 0; i < 256; i++)
		ex_decode_table_inv[ex_decode_table[i]] = static_cast<uint8_t>(i);
	ex_initialized = true;
}

int ex_set_decode_table(const uint8_t *data, size_t size, char *why, size_t why_size)
{
	if (size != 256) {
		snprintf(why, why_size, "a substitution table is 256 bytes; this one holds %zu", size);
		return -1;
	}
	// Position at which each byte value was first seen, or -1. A signed 16-bit type holds both -1
	// and positions up to 255.
	int16_t where[256];
	for (int i = 0; i < 256; i++)
		where[i] = -1;
	for (int i = 0; i < 256; i++) {
		// With 0x05 at positions 0 and 3, where[5] is 0 when i reaches 3, and the message names
		// 0x00 and 0x03.
		if (where[data[i]] >= 0) {
			snprintf(why, why_size, "not a permutation: byte value 0x%02x stands at 0x%02x and at 0x%02x",
				data[i], where[data[i]], i);
			return -1;
		}
		where[data[i]] = static_cast<int16_t>(i);
	}
	// Copying starts only after the whole table has passed, so a refused table leaves the current
	// one in force.
	for (int i = 0; i < 256; i++) {
		ex_decode_table[i] = data[i];
		ex_decode_table_inv[data[i]] = static_cast<uint8_t>(i);
	}
	// Keeps the lazy ex_init calls in ex_encode and check_header from overwriting this table.
	ex_initialized = true;
	return 0;
}

void ex_encode(uint8_t *buf, size_t size)
{
	if (!ex_initialized)
		ex_init();
	for (size_t i = 0; i < size; i++)
		buf[i] = ex_decode_table_inv[buf[i]];
}

const char *ex_strtype(int type)
{
	switch (type) {
	case EX_INT: return "int";
	case EX_FLOAT: return "float";
	case EX_STRING: return "string";
	case EX_TABLE: return "table";
	case EX_LIST: return "list";
	case EX_TREE: return "tree";
	}
	return "unknown_type";
}

// Every release below accepts records that were only partly filled in (null
// pointers, zeroed values), so that a reader that fails half-way can release
// what it has built.

void ex_value_clear(struct ex_value *value)
{
	// The type picks the release, and a zeroed value matches no case. The ex_value itself stays
	// with the caller, often as an element of an array.
	switch (value->type) {
	case EX_STRING:
		if (value->s)
			free_string(value->s);
		break;
	case EX_TABLE:
		ex_table_free(value->t);
		break;
	case EX_LIST:
		ex_list_free(value->list);
		break;
	case EX_TREE:
		ex_tree_free(value->tree);
		break;
	case EX_INT:
	case EX_FLOAT:
		break;
	}
	value->s = nullptr;
}

void ex_field_clear(struct ex_field *field)
{
	if (field->name)
		free_string(field->name);
	// A value without has_value never holds a pointer, so this is safe.
	ex_value_clear(&field->value);
	for (uint32_t i = 0; field->subfields && i < field->nr_subfields; i++)
		ex_field_clear(&field->subfields[i]);
	free(field->subfields);
	field->name = nullptr;
	field->subfields = nullptr;
	field->nr_subfields = 0;
	field->has_value = 0;
}

void ex_table_free(struct ex_table *table)
{
	if (!table)
		return;
	// A table under a column with subfields has no fields of its own; its columns are described by
	// the parent field, which releases them.
	for (uint32_t i = 0; table->fields && i < table->nr_fields; i++)
		ex_field_clear(&table->fields[i]);
	free(table->fields);
	for (uint32_t r = 0; table->rows && r < table->nr_rows; r++) {
		struct ex_value *row = table->rows[r];
		// A row is null when the table has no columns or reading stopped before it.
		for (uint32_t c = 0; row && c < table->nr_columns; c++)
			ex_value_clear(&row[c]);
		free(row);
	}
	free(table->rows);
	free(table);
}

void ex_list_free(struct ex_list *list)
{
	if (!list)
		return;
	for (uint32_t i = 0; list->items && i < list->nr_items; i++)
		ex_value_clear(&list->items[i].value);
	free(list->items);
	free(list);
}

// Empties a node without freeing it, because children lie inside their parent's array;
// ex_tree_free is for nodes allocated singly.
void ex_tree_clear(struct ex_tree *node)
{
	if (node->name)
		free_string(node->name);
	node->name = nullptr;
	if (node->is_leaf) {
		if (node->leaf.name)
			free_string(node->leaf.name);
		node->leaf.name = nullptr;
		ex_value_clear(&node->leaf.value);
	} else {
		for (uint32_t i = 0; node->children && i < node->nr_children; i++)
			ex_tree_clear(&node->children[i]);
		free(node->children);
		node->children = nullptr;
		node->nr_children = 0;
	}
}

void ex_tree_free(struct ex_tree *node)
{
	if (!node)
		return;
	ex_tree_clear(node);
	free(node);
}

void ex_block_clear(struct ex_block *block)
{
	if (block->name)
		free_string(block->name);
	block->name = nullptr;
	ex_value_clear(&block->val);
}

void ex_free(struct ex *ex)
{
	if (!ex)
		return;
	// The reader sets nr_blocks before reading any block, so after a failure the unread ones are
	// still zeroed and release nothing.
	for (uint32_t i = 0; ex->blocks && i < ex->nr_blocks; i++)
		ex_block_clear(&ex->blocks[i]);
	free(ex->blocks);
	pool_destroy(ex->pool);
	free(ex);
}
