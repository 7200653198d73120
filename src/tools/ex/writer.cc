// The EX writer: payload serialisation, compression, header and scrambling.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>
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

// Large payloads are compressed in pieces on several threads: each piece is
// raw deflate at level 1, primed with the 32 KiB of payload before it and
// ended with a sync flush (the last one finishes), so that the pieces joined
// behind the zlib header and followed by the checksum of the whole payload
// are one ordinary zlib stream. The pieces and their dictionaries depend
// only on the payload, so the output does not depend on the thread count;
// a payload of one piece is exactly what compress2 writes.
enum : size_t {
	EX_PIECE_SIZE = size_t(4) << 20,
	EX_DICT_SIZE = 32768,
	EX_MAX_THREADS = 8,
};

namespace {
struct piece {
	const uint8_t *in;
	size_t len;
	bool last;
	uint8_t *out; // malloc'd; only the pages written are touched
	size_t cap;
	size_t out_len;
	uLong adler;
	bool failed;
};
} // namespace

// Runs on a worker thread: failures are noted for the caller, never
// reported from here.
static void compress_piece(piece &p, const uint8_t *payload)
{
	z_stream z{};
	if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
		p.failed = true;
		return;
	}
	size_t off = static_cast<size_t>(p.in - payload);
	if (off) {
		size_t dict = std::min<size_t>(off, EX_DICT_SIZE);
		deflateSetDictionary(&z, p.in - dict, static_cast<uInt>(dict));
	}
	p.cap = deflateBound(&z, p.len) + 64;
	p.out = static_cast<uint8_t *>(malloc(p.cap));
	z.next_in = const_cast<Bytef *>(p.in);
	z.avail_in = static_cast<uInt>(p.len);
	int flush = p.last ? Z_FINISH : Z_SYNC_FLUSH;
	while (p.out) {
		z.next_out = p.out + z.total_out;
		z.avail_out = static_cast<uInt>(p.cap - z.total_out);
		int rc = deflate(&z, flush);
		if (rc == Z_STREAM_ERROR)
			break;
		if ((p.last && rc == Z_STREAM_END) || (!p.last && z.avail_in == 0 && z.avail_out != 0)) {
			p.out_len = z.total_out;
			p.adler = adler32(1, p.in, static_cast<uInt>(p.len));
			deflateEnd(&z);
			return;
		}
		uint8_t *grown = static_cast<uint8_t *>(realloc(p.out, p.cap * 2));
		if (!grown)
			break;
		p.out = grown;
		p.cap *= 2;
	}
	p.failed = true;
	deflateEnd(&z);
}

// Compresses the payload in pieces and writes the stream at the cursor.
static bool compress_pieces(struct buffer *b, const uint8_t *payload, size_t length, size_t *compressed_length)
{
	std::vector<piece> pieces;
	for (size_t off = 0; off < length; off += EX_PIECE_SIZE) {
		size_t len = std::min<size_t>(EX_PIECE_SIZE, length - off);
		pieces.push_back(piece{ payload + off, len, off + len == length, nullptr, 0, 0, 0, false });
	}
	std::atomic<size_t> next{ 0 };
	auto work = [&]() {
		for (size_t i; (i = next.fetch_add(1)) < pieces.size();)
			compress_piece(pieces[i], payload);
	};
	size_t nr_threads = std::min<size_t>({ std::max(1u, std::thread::hardware_concurrency()),
		pieces.size(), EX_MAX_THREADS });
	std::vector<std::thread> threads;
	try {
		for (size_t t = 1; t < nr_threads; t++)
			threads.emplace_back(work);
	} catch (const std::system_error &) {
		// Fewer threads then; this one works too.
	}
	work();
	for (std::thread &t : threads)
		t.join();

	bool ok = true;
	uLong adler = 1;
	for (const piece &p : pieces) {
		ok = ok && !p.failed;
		adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.len));
	}
	if (ok) {
		// Every piece is done: the stream goes over the payload.
		size_t start = b->index;
		static const uint8_t head[2] = { 0x78, 0x01 }; // deflate, 32 KiB window; level 1
		buffer_write_bytes(b, head, 2);
		for (const piece &p : pieces)
			buffer_write_bytes(b, p.out, p.out_len);
		uint8_t tail[4];
		for (int i = 0; i < 4; i++)
			tail[i] = static_cast<uint8_t>(adler >> (24 - 8 * i));
		buffer_write_bytes(b, tail, 4);
		*compressed_length = b->index - start;
	}
	for (piece &p : pieces)
		free(p.out);
	return ok;
}

void ex_compress(struct buffer *b, size_t length, size_t *compressed_length)
{
	const uint8_t *in = b->buf + b->index;
	if (length > EX_PIECE_SIZE) {
		if (!compress_pieces(b, in, length, compressed_length))
			ERROR("compress failed");
		return;
	}
	// Room for what zlib needs in the worst case.
	uLong room = static_cast<uLong>(static_cast<double>(length) * 1.001) + 12;
	room = std::max(room, compressBound(length));
	uint8_t *out = static_cast<uint8_t *>(xmalloc(room));
	uLongf out_len = room;
	if (compress2(out, &out_len, in, length, 1) != Z_OK)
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
