// The EX writer: payload serialisation, compression, header and scrambling.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "tabulo.h"
#include "tessel/buffer.h"
#include "tessel/string.h"
#include "tessel/system.h"

bool columns_first = false;

// Text, then NULs up to a multiple of 4 (none when already a multiple).
// An unnamed node (a tree written as a value) is stored with the empty name.
static void write_string(struct buffer *b, const struct string *s)
{
	uint32_t len = s ? static_cast<uint32_t>(s->size) : 0;
	uint32_t padded = (len + 3) & ~3u;
	buffer_write_int32(b, padded);
	if (len)
		buffer_write_bytes(b, s->text, len);
	static const uint8_t zeros[4] = { 0, 0, 0, 0 };
	buffer_write_bytes(b, zeros, padded - len);
}

// Patches the size word at `at` to the bytes written after it.
static uint32_t patch_size(struct buffer *b, size_t at)
{
	size_t n = b->index - (at + 4);
	if (n > UINT32_MAX)
		ERROR("The data is too large for an EX file: %zu bytes", n);
	buffer_write_int32_at(b, at, static_cast<uint32_t>(n));
	return static_cast<uint32_t>(n);
}

static void write_untyped(struct buffer *b, struct ex_value *v, const struct ex_field *desc, uint32_t nr_desc);

static void write_value(struct buffer *b, struct ex_value *v, const struct ex_field *desc, uint32_t nr_desc)
{
	buffer_write_int32(b, v->type);
	write_untyped(b, v, desc, nr_desc);
}

static void write_field(struct buffer *b, struct ex_field *f)
{
	buffer_write_int32(b, f->type);
	write_string(b, f->name);
	buffer_write_int32(b, static_cast<uint32_t>(f->has_value));
	buffer_write_int32(b, static_cast<uint32_t>(f->is_index));
	if (f->has_value)
		write_untyped(b, &f->value, nullptr, 0);
	if (f->type == EX_TABLE) {
		buffer_write_int32(b, f->nr_subfields);
		for (uint32_t i = 0; i < f->nr_subfields; i++)
			write_field(b, &f->subfields[i]);
	}
}

// `desc` are the subfields of the column holding this table, which describe
// the columns of a sub-table (a table without fields of its own).
static void write_rows(struct buffer *b, struct ex_table *t, const struct ex_field *desc, uint32_t nr_desc)
{
	const struct ex_field *fields = t->nr_fields ? t->fields : desc;
	uint32_t nr_fields = t->nr_fields ? t->nr_fields : nr_desc;
	// An empty sub-table ("{}") has no row to count its columns from;
	// readers check the count against the describing subfields, so it is
	// stored with as many columns as they have.
	uint32_t nr_columns = t->nr_columns;
	if (!t->nr_fields && !t->nr_rows && !t->nr_columns)
		nr_columns = nr_desc;
	if (columns_first) {
		buffer_write_int32(b, nr_columns);
		buffer_write_int32(b, t->nr_rows);
	} else {
		buffer_write_int32(b, t->nr_rows);
		buffer_write_int32(b, nr_columns);
	}
	for (uint32_t r = 0; r < t->nr_rows; r++) {
		for (uint32_t c = 0; c < t->nr_columns; c++) {
			const struct ex_field *f = c < nr_fields ? &fields[c] : nullptr;
			write_value(b, &t->rows[r][c], f ? f->subfields : nullptr, f ? f->nr_subfields : 0);
		}
	}
}

// A sub-table (no fields of its own) is stored as its body alone.
static void write_table(struct buffer *b, struct ex_table *t, const struct ex_field *desc, uint32_t nr_desc)
{
	if (t->nr_fields) {
		buffer_write_int32(b, t->nr_fields);
		for (uint32_t i = 0; i < t->nr_fields; i++)
			write_field(b, &t->fields[i]);
	}
	write_rows(b, t, desc, nr_desc);
}

static void write_list(struct buffer *b, struct ex_list *l)
{
	buffer_write_int32(b, l->nr_items);
	for (uint32_t i = 0; i < l->nr_items; i++) {
		struct ex_list_item *item = &l->items[i];
		buffer_write_int32(b, item->value.type);
		size_t at = b->index;
		buffer_write_int32(b, 0);
		write_untyped(b, &item->value, nullptr, 0);
		item->size = patch_size(b, at);
	}
}

static void write_tree(struct buffer *b, struct ex_tree *node)
{
	write_string(b, node->name);
	buffer_write_int32(b, node->is_leaf ? 1 : 0);
	if (node->is_leaf) {
		buffer_write_int32(b, node->leaf.value.type);
		size_t at = b->index;
		buffer_write_int32(b, 0);
		write_string(b, node->leaf.name);
		write_untyped(b, &node->leaf.value, nullptr, 0);
		node->leaf.size = patch_size(b, at);
		buffer_write_int32(b, 0);
	} else {
		buffer_write_int32(b, node->nr_children);
		for (uint32_t i = 0; i < node->nr_children; i++)
			write_tree(b, &node->children[i]);
	}
}

static void write_untyped(struct buffer *b, struct ex_value *v, const struct ex_field *desc, uint32_t nr_desc)
{
	switch (v->type) {
	case EX_INT:
		buffer_write_int32(b, static_cast<uint32_t>(v->i));
		break;
	case EX_FLOAT:
		buffer_write_float(b, v->f);
		break;
	case EX_STRING:
		write_string(b, v->s);
		break;
	case EX_TABLE:
		write_table(b, v->t, desc, nr_desc);
		break;
	case EX_LIST:
		write_list(b, v->list);
		break;
	case EX_TREE:
		write_tree(b, v->tree);
		break;
	}
}

static void write_block(struct buffer *b, struct ex_block *blk)
{
	buffer_write_int32(b, blk->val.type);
	size_t at = b->index;
	buffer_write_int32(b, 0);
	write_string(b, blk->name);
	write_untyped(b, &blk->val, nullptr, 0);
	blk->size = patch_size(b, at);
}

void ex_compress(struct buffer *b, size_t length, size_t *compressed_length)
{
	// Room for what zlib needs in the worst case; pages beyond what the
	// compressed stream fills are never touched.
	uLong room = static_cast<uLong>(static_cast<double>(length) * 1.001) + 12;
	room = std::max(room, compressBound(length));
	uint8_t *out = static_cast<uint8_t *>(xmalloc(room));
	uLongf out_len = room;
	if (compress2(out, &out_len, b->buf + b->index, length, 1) != Z_OK)
		ERROR("compress failed");
	buffer_write_bytes(b, out, out_len);
	free(out);
	*compressed_length = out_len;
}

uint8_t *ex_flatten(struct ex *ex, size_t *size)
{
	struct buffer b;
	buffer_init(&b, xmalloc(128), 128);
	buffer_write_bytes(&b, "HEAD", 4);
	buffer_write_int32(&b, 12);
	buffer_write_bytes(&b, "EXTF", 4);
	buffer_write_int32(&b, 1);
	buffer_write_int32(&b, ex->nr_blocks);
	buffer_write_bytes(&b, "DATA", 4);
	buffer_write_int32(&b, 0); // compressed size
	buffer_write_int32(&b, 0); // uncompressed size
	for (uint32_t i = 0; i < ex->nr_blocks; i++)
		write_block(&b, &ex->blocks[i]);
	size_t payload = b.index - EX_HEADER_SIZE;
	if (payload > UINT32_MAX)
		ERROR("The data is too large for an EX file: %zu bytes", payload);
	buffer_write_int32_at(&b, 28, static_cast<uint32_t>(payload));
	b.index = EX_HEADER_SIZE;
	size_t compressed;
	ex_compress(&b, payload, &compressed);
	buffer_write_int32_at(&b, 24, static_cast<uint32_t>(compressed));
	*size = EX_HEADER_SIZE + compressed;
	return static_cast<uint8_t *>(xrealloc(b.buf, *size));
}

static uint8_t *build_image(struct ex *ex, size_t *size)
{
	uint8_t *image = ex_flatten(ex, size);
	ex_encode(image + EX_HEADER_SIZE, *size - EX_HEADER_SIZE);
	return image;
}

void ex_write(FILE *out, struct ex *ex)
{
	size_t size;
	uint8_t *image = build_image(ex, &size);
	if (fwrite(image, size, 1, out) != 1)
		ERROR("Failed to write ex file: %s", strerror(errno));
	if (fclose(out) != 0)
		ERROR("Failed to close ex file: %s", strerror(errno));
	free(image);
}

void ex_write_file(const char *path, struct ex *ex)
{
	size_t size;
	uint8_t *image = build_image(ex, &size);
	if (file_write_atomic(path, image, size) != 0)
		ERROR("Failed to write ex file: %s", strerror(errno));
	free(image);
}
