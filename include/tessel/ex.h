// The EX data-table file: its in-memory model, the container and the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct string;

// Value types; the same numbers are stored in files.
enum ex_value_type {
	EX_INT = 1,
	EX_FLOAT = 2,
	EX_STRING = 3,
	EX_TABLE = 4,
	EX_LIST = 5,
	EX_TREE = 6,
};

struct ex_table;
struct ex_list;
struct ex_tree;

// A value owns what it points to.
struct ex_value {
	enum ex_value_type type;
	union {
		int32_t i;
		float f;
		struct string *s;
		struct ex_table *t;
		struct ex_list *list;
		struct ex_tree *tree;
	};
};

// A table column description. `value` is the default, valid when
// `has_value` is non-zero; `subfields` describe the sub-tables held in a
// table-typed column.
struct ex_field {
	enum ex_value_type type;
	struct string *name;
	int32_t has_value;
	struct ex_value value;
	int32_t is_index;
	uint32_t nr_subfields;
	struct ex_field *subfields;
};

// `rows` holds nr_rows pointers, each to nr_columns values. A table whose
// columns are described by its parent column's subfields has no fields.
struct ex_table {
	uint32_t nr_fields;
	struct ex_field *fields;
	uint32_t nr_columns;
	uint32_t nr_rows;
	struct ex_value **rows;
};

// `size` is the stored byte size of the item's value.
struct ex_list_item {
	uint32_t size;
	struct ex_value value;
};

struct ex_list {
	uint32_t nr_items;
	struct ex_list_item *items;
};

// `size` is the stored byte size of the leaf's name and value.
struct ex_leaf {
	uint32_t size;
	struct string *name;
	struct ex_value value;
};

// One tree node: an inner node (children) or a leaf. An inner node that is
// a value rather than a block or a child may have no name (null).
struct ex_tree {
	struct string *name;
	bool is_leaf;
	uint32_t nr_children;
	struct ex_tree *children;
	struct ex_leaf leaf;
};

// `size` is the stored byte size of the block's name and value.
struct ex_block {
	uint32_t size;
	struct string *name;
	struct ex_value val;
};

struct text_pool;

struct ex {
	uint32_t nr_blocks;
	struct ex_block *blocks;
	// The string objects of a model built from source, released with it
	// (null: each string is an allocation of its own).
	struct text_pool *pool;
};

// In which order a table's two counts are stored. TABLE_DEFAULT detects the
// order per table; the first table found stored (rows, columns) moves the
// setting to TABLE_ROWS_FIRST for the rest of the process.
enum table_layout {
	TABLE_DEFAULT = 0,
	TABLE_COLUMNS_FIRST = 1,
	TABLE_ROWS_FIRST = 2,
};
extern enum table_layout table_layout;

// The scramble substitution applied to the compressed stream, and its
// inverse; built on first use by ex_init.
extern uint8_t ex_decode_table[256];
extern uint8_t ex_decode_table_inv[256];
extern bool ex_initialized;
void ex_init(void);
// Puts the 256 bytes of `data` in place of the built-in substitution (the
// engine's own table is not part of this program) and derives the inverse.
// Anything but a permutation of the 256 byte values is refused: -1, with
// the reason in `why`, and the tables are left as they were.
int ex_set_decode_table(const uint8_t *data, size_t size, char *why, size_t why_size);

// The 32-byte plain header in front of the scrambled stream.
enum {
	EX_HEADER_SIZE = 32,
};
struct ex_header {
	uint32_t nr_blocks;
	uint32_t compressed_size;   // C: bytes of stream after the header
	uint32_t uncompressed_size; // U: payload bytes
};
enum ex_header_status {
	EX_HEADER_OK,
	EX_HEADER_TRUNCATED, // fewer than 32 bytes
	EX_HEADER_NO_HEAD,
	EX_HEADER_NO_EXTF,
	EX_HEADER_NO_DATA,
};
// Parses the header at the start of `data` without touching anything else;
// never fatal. The whole file is EX_HEADER_SIZE + compressed_size bytes
// (which may exceed `size` in a damaged or embedded file). On failure
// *bad_offset (when given) is the offset of the marker that was wrong.
enum ex_header_status ex_read_header(const uint8_t *data, size_t size,
		struct ex_header *header, size_t *bad_offset);

// Reads an EX file into a new model (caller frees with ex_free). Every
// failure is fatal.
struct ex *ex_read(const char *path);
// The same on a file image already in memory (the data is not modified).
struct ex *ex_read_mem(const uint8_t *data, size_t size);
// The descrambled, inflated payload of a file in a new buffer (caller
// frees), its size and the header's block count.
uint8_t *ex_decrypt(const char *path, size_t *size, uint32_t *nr_blocks);
uint8_t *ex_decrypt_mem(const uint8_t *data, size_t size, size_t *payload_size, uint32_t *nr_blocks);
// Reads the blocks of an already inflated payload.
struct ex *ex_read_payload(const uint8_t *payload, size_t size, uint32_t nr_blocks);
// The same on `threads` threads: 0 lets the reader choose (several for a
// large payload of several blocks, as every reader above does), 1 reads the
// blocks in turn on the calling thread, more reads them on up to that many
// threads whatever the payload. The model, the warnings and the first
// failure do not depend on the number of threads.
struct ex *ex_read_payload_threads(const uint8_t *payload, size_t size, uint32_t nr_blocks, int threads);

// Scrambles bytes in place (the writer applies it to the compressed stream).
void ex_encode(uint8_t *buf, size_t size);

const char *ex_strtype(int type);

// Releasing: the whole model, or parts of one. The *_clear functions release
// what a record owns but not the record itself (records held by value in a
// parent's array); the others also free the record.
void ex_free(struct ex *ex);
void ex_value_clear(struct ex_value *value);
void ex_field_clear(struct ex_field *field);
void ex_tree_clear(struct ex_tree *node);
void ex_block_clear(struct ex_block *block);
void ex_table_free(struct ex_table *table);
void ex_list_free(struct ex_list *list);
void ex_tree_free(struct ex_tree *node);

// ---- Source text ----
//
// A model printed as EX source text that tabulo builds back into the same
// payload: every block in order, every value exact. Names and strings go
// through the caller's converter from the file's encoding into the
// source's.

// In which layout the tables of a model were read, from table_layout after
// the read and the tables themselves: with detection left on, a model read
// without leaving TABLE_DEFAULT was read columns first, but only a table
// whose two counts differ shows it (EX_LAYOUT_EITHER: none does, and both
// layouts store the same bytes).
enum ex_layout {
	EX_LAYOUT_EITHER,
	EX_LAYOUT_COLUMNS_FIRST,
	EX_LAYOUT_ROWS_FIRST,
};
enum ex_layout ex_layout_read(const struct ex *ex);

// A growing output text, for converters to append to.
struct ex_source_text {
	char *data;
	size_t len;
	size_t cap;
};
void ex_source_append(struct ex_source_text *t, const char *bytes, size_t n);
// Makes room for n more bytes after len.
void ex_source_reserve(struct ex_source_text *t, size_t n);

// What a text converter reports.
enum ex_convert_status {
	EX_CONVERT_OK,
	EX_CONVERT_INEXACT, // converted, but the result does not convert back to the same bytes
	EX_CONVERT_FAILED,  // not text of the file's encoding; *error is the errno
};

struct ex_source_options {
	// Converts a name or string into the source encoding, appending the
	// result to *out (bytes, no NUL). Null: bytes are copied unchanged.
	enum ex_convert_status (*convert)(void *ctx, const char *text, size_t len,
			struct ex_source_text *out, int *error);
	void *ctx;
	// The converter maps every ASCII byte to itself, so ASCII text is
	// copied without calling it.
	bool ascii_verbatim;
	// The layout named in the comment on the first line.
	enum ex_layout layout;
	// Threads that print blocks at once: 0 lets the dump choose (several
	// for a large model), 1 prints on the calling thread. Each further
	// thread converts through a context of its own, made by ctx_clone from
	// ctx and released by ctx_free; without ctx_clone a converting dump
	// runs on one thread.
	int threads;
	void *(*ctx_clone)(void *ctx);
	void (*ctx_free)(void *ctx);
};

// Prints the model as source to the stream (in one write). What the source language cannot
// say exactly (found only in files not made by tabulo) is printed as near as
// it can be, each with a warning; the result is the number of such places
// (0: the text rebuilds the same payload). A text that does not convert, a
// table without fields where a field list is stored and a file without
// blocks are fatal. The output and the warnings do not depend on the
// number of threads.
uint32_t ex_print_source(FILE *out, const struct ex *ex, const struct ex_source_options *opts);
// The same, appended to a text in memory.
uint32_t ex_source_build(struct ex_source_text *text, const struct ex *ex, const struct ex_source_options *opts);
