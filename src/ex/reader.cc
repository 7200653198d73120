// The EX reader: header, descrambling and inflation, then the blocks.
#include "tessel/ex.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tessel/buffer.h"
#include "tessel/deflate.h"
#include "tessel/pages.h"
#include "tessel/string.h"
#include "tessel/system.h"
#include "reader_parts.h"

// Nesting of tables, lists, fields and tree nodes within one another. The
// source language cannot nest deeper than about 5000 levels (its parser
// stack is the limit), so every file the builder writes reads back.
enum { EX_MAX_DEPTH = 6000 };

// zlib cannot expand a stream by more than this factor; a larger declared
// size is refused before anything is allocated.
enum { EX_MAX_INFLATE_RATIO = 1032 };

// Smallest stored sizes, used to refuse counts that could not fit in the
// bytes that are left before allocating room for them.
enum {
	MIN_BLOCK = 16,   // type, size, name length, 4-byte value
	MIN_FIELD = 16,   // type, name length, has_value, is_index
	MIN_ITEM = 12,    // type, size, 4-byte value
	MIN_NODE = 12,    // name length, is_leaf, child count
	MIN_CELL = 8,     // type, 4-byte value
};

enum ex_header_status ex_read_header(const uint8_t *data, size_t size,
		struct ex_header *header, size_t *bad_offset)
{
	struct mark {
		size_t offset;
		const char *tag;
		enum ex_header_status status;
	};
	static const mark marks[] = {
		{ 0, "HEAD", EX_HEADER_NO_HEAD },
		{ 8, "EXTF", EX_HEADER_NO_EXTF },
		{ 20, "DATA", EX_HEADER_NO_DATA },
	};
	for (const mark &m : marks) {
		if (m.offset == 20 && size < 20)
			return EX_HEADER_TRUNCATED; // the block count is missing
		if (size < m.offset + 4 || memcmp(data + m.offset, m.tag, 4) != 0) {
			if (bad_offset)
				*bad_offset = m.offset;
			return m.status;
		}
	}
	if (size < EX_HEADER_SIZE)
		return EX_HEADER_TRUNCATED;
	header->nr_blocks = le_get32(data + 16);
	header->compressed_size = le_get32(data + 24);
	header->uncompressed_size = le_get32(data + 28);
	return EX_HEADER_OK;
}

// Checks the header. Frees `owned` (the raw file, may be null) before any
// failure.
static struct ex_header check_header(const uint8_t *data, size_t size, uint8_t *owned)
{
	if (!ex_initialized)
		ex_init();
	struct ex_header h;
	size_t bad = 0;
	std::string err;
	char msg[160];
	switch (ex_read_header(data, size, &h, &bad)) {
	case EX_HEADER_OK:
		break;
	case EX_HEADER_TRUNCATED:
		err = "Out of bounds buffer read";
		break;
	case EX_HEADER_NO_HEAD:
		snprintf(msg, sizeof msg, "At 0x%08x: Missing HEAD section marker", static_cast<unsigned>(bad));
		err = msg;
		break;
	case EX_HEADER_NO_EXTF:
		snprintf(msg, sizeof msg, "At 0x%08x: Missing EXTF section marker", static_cast<unsigned>(bad));
		err = msg;
		break;
	case EX_HEADER_NO_DATA:
		snprintf(msg, sizeof msg, "At 0x%08x: Missing DATA section marker", static_cast<unsigned>(bad));
		err = msg;
		break;
	}
	if (err.empty() && h.compressed_size > size - EX_HEADER_SIZE) {
		snprintf(msg, sizeof msg, "At 0x%08x: Compressed size extends past end of file: %u / %zu",
			24u, h.compressed_size, size - EX_HEADER_SIZE);
		err = msg;
	}
	if (err.empty() && static_cast<uint64_t>(h.compressed_size) * EX_MAX_INFLATE_RATIO < h.uncompressed_size) {
		snprintf(msg, sizeof msg, "At 0x%08x: Uncompressed size %u cannot come from %u compressed bytes",
			28u, h.uncompressed_size, h.compressed_size);
		err = msg;
	}
	if (!err.empty()) {
		free(owned);
		ERROR("%s", err.c_str());
	}
	return h;
}

// The descrambled stream: in place in the raw file when the reader owns it,
// else in a new buffer (returned through *copy, to be freed).
static uint8_t *descramble(const uint8_t *data, uint8_t *owned, size_t c, uint8_t **copy)
{
	uint8_t *stream = owned ? owned + EX_HEADER_SIZE : (*copy = static_cast<uint8_t *>(xmalloc(c ? c : 1)));
	const uint8_t *src = data + EX_HEADER_SIZE;
	for (size_t i = 0; i < c; i++)
		stream[i] = ex_decode_table[src[i]];
	return stream;
}

// Inflates the whole stream into a new payload of at most the declared
// size (the payload is what the stream holds); frees `owned` and `copy`.
static uint8_t *inflate_payload(const struct ex_header &h, const uint8_t *stream, uint8_t *owned,
		uint8_t *copy, size_t *payload_size)
{
	size_t size = h.uncompressed_size;
	uint8_t *payload = static_cast<uint8_t *>(xmalloc(size ? size : 1));
	// The whole block is written at once: huge pages save most faults.
	pages_advise_huge(payload, size);
	size_t len = 0;
	enum deflate_status rc = deflate_zlib_inflate(stream, h.compressed_size, payload, size, &len);
	free(owned);
	free(copy);
	if (rc != DEFLATE_OK) {
		free(payload);
		switch (rc) {
		case DEFLATE_OK: break;
		case DEFLATE_BUF_ERROR: ERROR("Uncompress failed: Z_BUF_ERROR");
		case DEFLATE_MEM_ERROR: ERROR("Uncompress failed: Z_MEM_ERROR");
		case DEFLATE_DATA_ERROR: ERROR("Uncompress failed: Z_DATA_ERROR");
		}
		ERROR("Uncompress failed: %d", static_cast<int>(rc));
	}
	*payload_size = len;
	return payload;
}

static uint8_t *decode(const uint8_t *data, size_t size, uint8_t *owned,
		size_t *payload_size, uint32_t *nr_blocks)
{
	struct ex_header h = check_header(data, size, owned);
	uint8_t *copy = nullptr;
	const uint8_t *stream = descramble(data, owned, h.compressed_size, &copy);
	*nr_blocks = h.nr_blocks;
	return inflate_payload(h, stream, owned, copy, payload_size);
}

uint8_t *ex_decrypt_mem(const uint8_t *data, size_t size, size_t *payload_size, uint32_t *nr_blocks)
{
	return decode(data, size, nullptr, payload_size, nr_blocks);
}

// Reads a whole file into a buffer one byte longer than the file (a NUL
// follows the data).
static uint8_t *read_file(const char *path, size_t *size)
{
	FILE *f = file_open_read(path);
	if (!f)
		ERROR("fopen failed: %s", strerror(errno));
	long len = -1;
	if (fseek(f, 0, SEEK_END) == 0)
		len = ftell(f);
	if (len < 0 || fseek(f, 0, SEEK_SET) != 0) {
		int e = errno;
		fclose(f);
		ERROR("fread failed: %s", strerror(e));
	}
	uint8_t *raw = static_cast<uint8_t *>(xmalloc(static_cast<size_t>(len) + 1));
	if (len > 0 && fread(raw, static_cast<size_t>(len), 1, f) != 1) {
		int e = ferror(f) ? errno : EIO;
		free(raw);
		fclose(f);
		ERROR("fread failed: %s", strerror(e));
	}
	if (fclose(f) != 0) {
		int e = errno;
		free(raw);
		ERROR("fclose failed: %s", strerror(e));
	}
	raw[len] = 0;
	*size = static_cast<size_t>(len);
	return raw;
}

uint8_t *ex_decrypt(const char *path, size_t *size, uint32_t *nr_blocks)
{
	size_t len;
	uint8_t *raw = read_file(path, &len);
	return decode(raw, len, raw, size, nr_blocks);
}

// ---- Blocks ----

void ex_reader_abort(struct ex_reader *r, const char *text)
{
	ex_free(r->ex);
	r->ex = nullptr;
	free(r->payload);
	r->payload = nullptr;
	sys_error("%s", text);
}

// Releases what the reader holds, then ends with the message. Everything
// the reader has allocated hangs from r->ex with consistent counts, so a
// failure half-way through leaks nothing (fuzzers call the reader millions
// of times).
[[noreturn]] __attribute__((format(printf, 4, 5)))
static void reader_fail(struct ex_reader *r, const char *func, int line, const char *fmt, ...)
{
	char small[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(small, sizeof small, fmt, ap);
	va_end(ap);
	std::string text = std::string("*ERROR*(") + __FILE__ + ":" + func + ":" + std::to_string(line) + "): " + small + "\n";
	ex_reader_abort(r, text.c_str());
}

__attribute__((format(printf, 4, 5)))
static void reader_warn(struct ex_reader *r, const char *func, int line, const char *fmt, ...)
{
	char small[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(small, sizeof small, fmt, ap);
	va_end(ap);
	(void)r;
	sys_warning("*WARNING*(%s:%s:%d): %s\n", __FILE__, func, line, small);
}

#define FAIL(fmt, ...) reader_fail(r, __func__, __LINE__, fmt __VA_OPT__(,) __VA_ARGS__)
#define WARN(fmt, ...) reader_warn(r, __func__, __LINE__, fmt __VA_OPT__(,) __VA_ARGS__)
#define AT (static_cast<unsigned>(pos(r)))

static inline size_t pos(const struct ex_reader *r)
{
	return r->base + r->index;
}

static inline size_t remaining(const struct ex_reader *r)
{
	return r->total - pos(r);
}

static inline void need(struct ex_reader *r, size_t n)
{
	if (r->size - r->index < n)
		FAIL("Out of bounds buffer read");
}

static inline int32_t read_i32(struct ex_reader *r)
{
	need(r, 4);
	int32_t v = static_cast<int32_t>(le_get32(r->data + r->index));
	r->index += 4;
	return v;
}

static inline uint32_t read_u32(struct ex_reader *r)
{
	return static_cast<uint32_t>(read_i32(r));
}

static inline float read_float(struct ex_reader *r)
{
	uint32_t bits = read_u32(r);
	float f;
	memcpy(&f, &bits, sizeof f);
	return f;
}

// A stored string; names are cut at their first NUL (dropping the padding),
// string values keep every stored byte.
static struct string *read_string(struct ex_reader *r, bool name)
{
	uint32_t len = read_u32(r);
	if (len > remaining(r))
		FAIL("At 0x%08x: String length extends past end of data: %u / %zu", AT, len, remaining(r));
	need(r, len);
	const char *p = reinterpret_cast<const char *>(r->data + r->index);
	r->index += len;
	size_t n = name ? strnlen(p, len) : len;
	return make_string(p, n);
}

static void check_count(struct ex_reader *r, uint32_t count, size_t min_size, const char *what)
{
	if (static_cast<uint64_t>(count) * min_size > remaining(r))
		FAIL("At 0x%08x: %s count extends past end of data: %u", AT, what, count);
}

static void enter(struct ex_reader *r)
{
	if (++r->depth > EX_MAX_DEPTH)
		FAIL("At 0x%08x: Values nested too deeply (more than %d levels)", AT, EX_MAX_DEPTH);
}

static void read_fields(struct ex_reader *r, uint32_t *nr_fields, struct ex_field **fields);
static void read_table(struct ex_reader *r, struct ex_table *t, const struct ex_field *fields, uint32_t nr_fields);
static void read_list(struct ex_reader *r, struct ex_value *v);
static void read_tree(struct ex_reader *r, struct ex_tree *node);

// An untyped value of the given type. `fields` describe a table value's
// columns when the column holding it has subfields.
static void read_untyped(struct ex_reader *r, int32_t type, const struct ex_field *fields,
		uint32_t nr_fields, struct ex_value *v)
{
	switch (type) {
	case EX_INT:
		v->type = EX_INT;
		v->i = read_i32(r);
		break;
	case EX_FLOAT:
		v->type = EX_FLOAT;
		v->f = read_float(r);
		break;
	case EX_STRING:
		v->type = EX_STRING;
		v->s = read_string(r, false);
		break;
	case EX_TABLE: {
		enter(r);
		v->type = EX_TABLE;
		struct ex_table *t = v->t = static_cast<struct ex_table *>(xcalloc(1, sizeof *t));
		if (nr_fields) {
			read_table(r, t, fields, nr_fields);
		} else {
			read_fields(r, &t->nr_fields, &t->fields);
			read_table(r, t, t->fields, t->nr_fields);
		}
		r->depth--;
		break;
	}
	case EX_LIST:
		enter(r);
		read_list(r, v);
		r->depth--;
		break;
	default:
		FAIL("At 0x%08x: Unhandled value type: %d", AT, type);
	}
}

static void read_value(struct ex_reader *r, const struct ex_field *fields, uint32_t nr_fields,
		struct ex_value *v)
{
	int32_t type = read_i32(r);
	read_untyped(r, type, fields, nr_fields, v);
}

static void read_field(struct ex_reader *r, struct ex_field *f)
{
	// The engine's files use types 1 to 4; list and tree columns (5, 6)
	// are what the builder also writes, a tree default being one node.
	int32_t type = read_i32(r);
	if (type < EX_INT || type > EX_TREE)
		FAIL("At 0x%08x: Unknown/invalid field type: %d", AT, type);
	f->type = static_cast<enum ex_value_type>(type);
	f->name = read_string(r, true);
	int32_t has_value = read_i32(r);
	int32_t is_index = read_i32(r);
	f->is_index = is_index;
	if (has_value) {
		if (type == EX_TREE) {
			f->value.type = EX_TREE;
			f->value.tree = static_cast<struct ex_tree *>(xcalloc(1, sizeof *f->value.tree));
			f->has_value = has_value;
			read_tree(r, f->value.tree);
		} else {
			read_untyped(r, type, nullptr, 0, &f->value);
			f->has_value = has_value;
		}
	}
	if (has_value != 0 && has_value != 1)
		WARN("At 0x%08x: Non-boolean for field->has_value: %d", AT, has_value);
	if (is_index != 0 && is_index != 1)
		WARN("At 0x%08x: Non-boolean for field->is_index: %d", AT, is_index);
	if (type == EX_TABLE) {
		uint32_t n = read_u32(r);
		if (n >= 256)
			FAIL("At 0x%08x: Too many subfields: %u", AT, n);
		check_count(r, n, MIN_FIELD, "Subfield");
		enter(r);
		f->subfields = static_cast<struct ex_field *>(xcalloc(n, sizeof *f->subfields));
		f->nr_subfields = n;
		for (uint32_t i = 0; i < n; i++)
			read_field(r, &f->subfields[i]);
		r->depth--;
	}
}

static void read_fields(struct ex_reader *r, uint32_t *nr_fields, struct ex_field **fields)
{
	uint32_t n = read_u32(r);
	check_count(r, n, MIN_FIELD, "Field");
	*fields = static_cast<struct ex_field *>(xcalloc(n, sizeof **fields));
	*nr_fields = n;
	for (uint32_t i = 0; i < n; i++)
		read_field(r, &(*fields)[i]);
}

static void read_table(struct ex_reader *r, struct ex_table *t, const struct ex_field *fields, uint32_t nr_fields)
{
	enum table_layout layout = *r->layout;
	uint32_t first = read_u32(r);
	uint32_t second = read_u32(r);
	uint32_t cols, rows;
	if (layout == TABLE_ROWS_FIRST) {
		rows = first;
		cols = second;
	} else {
		cols = first;
		rows = second;
	}
	bool detected = layout == TABLE_DEFAULT && nr_fields != cols && nr_fields == rows;
	if (layout == TABLE_DEFAULT && !detected && first != second)
		r->layout_guessed = true;
	if (detected) {
		std::swap(cols, rows);
		*r->layout = TABLE_ROWS_FIRST;
	} else if (nr_fields != cols) {
		FAIL("At 0x%08x: Number of fields doesn't match number of columns: %u, %u", AT, cols, nr_fields);
	}
	if (static_cast<uint64_t>(rows) * std::max<uint32_t>(cols, 1) * MIN_CELL > remaining(r))
		FAIL("At 0x%08x: Table of %u rows and %u columns extends past end of data", AT, rows, cols);

	t->rows = static_cast<struct ex_value **>(xcalloc(rows, sizeof *t->rows));
	t->nr_rows = rows;
	t->nr_columns = cols;
	for (uint32_t i = 0; i < rows; i++) {
		if (!cols)
			continue;
		struct ex_value *row = t->rows[i] = static_cast<struct ex_value *>(xcalloc(cols, sizeof *row));
		for (uint32_t j = 0; j < cols; j++) {
			const struct ex_field *f = &fields[j];
			read_value(r, f->subfields, f->nr_subfields, &row[j]);
			if (row[j].type != f->type)
				WARN("At 0x%08x: Column type doesn't match field type: expected %s; got %s",
					AT, ex_strtype(f->type), ex_strtype(row[j].type));
		}
	}
}

static void read_list(struct ex_reader *r, struct ex_value *v)
{
	v->type = EX_LIST;
	struct ex_list *list = v->list = static_cast<struct ex_list *>(xcalloc(1, sizeof *list));
	uint32_t n = read_u32(r);
	check_count(r, n, MIN_ITEM, "List item");
	list->items = static_cast<struct ex_list_item *>(xcalloc(n, sizeof *list->items));
	list->nr_items = n;
	for (uint32_t i = 0; i < n; i++) {
		struct ex_list_item *item = &list->items[i];
		int32_t type = read_i32(r);
		item->size = read_u32(r);
		size_t start = pos(r);
		read_untyped(r, type, nullptr, 0, &item->value);
		size_t used = pos(r) - start;
		if (used != item->size)
			FAIL("At 0x%08x: Incorrect size for list item: %u / %zu", AT, item->size, used);
	}
}

static void read_tree(struct ex_reader *r, struct ex_tree *node)
{
	enter(r);
	node->name = read_string(r, true);
	uint32_t is_leaf = read_u32(r);
	if (is_leaf > 1)
		FAIL("At 0x%08x: tree->is_leaf is not a boolean: %u", AT, is_leaf);
	node->is_leaf = is_leaf;
	if (is_leaf) {
		int32_t type = read_i32(r);
		node->leaf.size = read_u32(r);
		size_t start = pos(r);
		node->leaf.name = read_string(r, true);
		read_untyped(r, type, nullptr, 0, &node->leaf.value);
		size_t used = pos(r) - start;
		if (used != node->leaf.size)
			FAIL("At 0x%08x: Incorrect size for leaf node: %u / %zu", AT, node->leaf.size, used);
		uint32_t zero = read_u32(r);
		if (zero != 0)
			FAIL("At 0x%08x: Expected 0 after leaf node: 0x%x at 0x%zx", AT, zero, pos(r));
	} else {
		uint32_t n = read_u32(r);
		check_count(r, n, MIN_NODE, "Child");
		node->children = static_cast<struct ex_tree *>(xcalloc(n, sizeof *node->children));
		node->nr_children = n;
		for (uint32_t i = 0; i < n; i++)
			read_tree(r, &node->children[i]);
	}
	r->depth--;
}

void ex_read_block(struct ex_reader *r, struct ex_block *b)
{
	int32_t type = read_i32(r);
	if (type < EX_INT || type > EX_TREE)
		FAIL("At 0x%08x: Unknown/invalid block type: %d", AT, type);
	b->size = read_u32(r);
	if (b->size > remaining(r))
		FAIL("At 0x%08x: Block size extends past end of file: %u", AT, b->size);
	size_t start = pos(r);
	b->name = read_string(r, true);
	if (type == EX_TREE) {
		b->val.type = EX_TREE;
		b->val.tree = static_cast<struct ex_tree *>(xcalloc(1, sizeof *b->val.tree));
		read_tree(r, b->val.tree);
	} else {
		// A table block is a field list and the body it describes, the same
		// as a table value with no describing fields.
		read_untyped(r, type, nullptr, 0, &b->val);
	}
	size_t used = pos(r) - start;
	if (used != b->size)
		FAIL("At 0x%08x: Incorrect block size: %zu / %u", AT, used, b->size);
}

bool ex_block_extent(const struct ex_reader *r, size_t at, size_t *end)
{
	// The checks ex_read_block makes before the block's name.
	if (r->size - (at - r->base) < 8)
		return false;
	const uint8_t *p = r->data + (at - r->base);
	int32_t type = static_cast<int32_t>(le_get32(p));
	uint32_t size = le_get32(p + 4);
	if (type < EX_INT || type > EX_TREE || size > r->total - at - 8)
		return false;
	*end = at + 8 + size;
	return true;
}

// Reads the blocks on `threads` threads (0: chosen by the payload, 1: in
// turn on this one).
static struct ex *read_blocks(struct ex_reader *r, uint32_t nr_blocks, int threads)
{
	r->ex = static_cast<struct ex *>(xcalloc(1, sizeof *r->ex));
	r->layout = &table_layout;
	check_count(r, nr_blocks, MIN_BLOCK, "Block");
	r->ex->blocks = static_cast<struct ex_block *>(xcalloc(nr_blocks, sizeof *r->ex->blocks));
	r->ex->nr_blocks = nr_blocks;
	if (threads == 1 || !ex_read_blocks_parallel(r, threads)) {
		for (uint32_t i = 0; i < nr_blocks; i++) {
			ex_read_block(r, &r->ex->blocks[i]);
			if (r->payload)
				r->released = pages_release_behind_step(r->payload, r->released, r->index, EX_RELEASE_STEP);
		}
	}
	struct ex *ex = r->ex;
	r->ex = nullptr;
	return ex;
}

struct ex *ex_read_payload_threads(const uint8_t *payload, size_t size, uint32_t nr_blocks, int threads)
{
	ex_reader r{};
	r.data = payload;
	r.size = r.total = size;
	return read_blocks(&r, nr_blocks, threads);
}

struct ex *ex_read_payload(const uint8_t *payload, size_t size, uint32_t nr_blocks)
{
	return ex_read_payload_threads(payload, size, nr_blocks, 0);
}

static struct ex *read_owned_payload(uint8_t *payload, size_t size, uint32_t nr_blocks)
{
	ex_reader r{};
	r.data = payload;
	r.size = r.total = size;
	r.payload = payload;
	struct ex *ex = read_blocks(&r, nr_blocks, 0);
	free(payload);
	return ex;
}

// A file image: header, descrambling, then the blocks.
static struct ex *read_image(const uint8_t *data, size_t size, uint8_t *owned)
{
	struct ex_header h = check_header(data, size, owned);
	uint8_t *copy = nullptr;
	const uint8_t *stream = descramble(data, owned, h.compressed_size, &copy);
	size_t payload_size;
	uint8_t *payload = inflate_payload(h, stream, owned, copy, &payload_size);
	return read_owned_payload(payload, payload_size, h.nr_blocks);
}

struct ex *ex_read_mem(const uint8_t *data, size_t size)
{
	return read_image(data, size, nullptr);
}

struct ex *ex_read(const char *path)
{
	size_t len;
	uint8_t *raw = read_file(path, &len);
	return read_image(raw, len, raw);
}
