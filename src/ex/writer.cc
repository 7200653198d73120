// The EX writer: payload serialisation, compression, header and scrambling.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>
#include <zlib.h>

#include "tessel/buffer.h"
#include "tessel/deflate.h"
#include "tessel/ex.h"
#include "tessel/ex_writer.h"
#include "tessel/string.h"
#include "tessel/system.h"
#include "tessel/workers.h"
#include "writer_parts.h"

bool columns_first = false;

// ---- Sizes ----
//
// Every stored size is worked out before anything is written, so that the
// payload can be written front to back with no size patched in afterwards
// (and large payloads compressed as they are written). The sizes of
// blocks, list items and leaves are recorded in the model.

[[noreturn]] static void too_large(size_t n)
{
	ERROR("The data is too large for an EX file: %zu bytes", n);
}

void ex_image_too_large(size_t n)
{
	too_large(n);
}

// Where the first size that does not fit is noted instead of ending the
// process (ex_image_size_block sets it for its call); null: it is fatal.
static thread_local size_t *size_overflow;

static uint32_t stored(size_t n)
{
	if (n > UINT32_MAX) {
		if (!size_overflow)
			too_large(n);
		if (!*size_overflow)
			*size_overflow = n;
		return 0;
	}
	return static_cast<uint32_t>(n);
}

// A string: length word, text, NULs up to a multiple of 4 (none when the
// length is one already). An unnamed node (a tree written as a value) is
// stored with the empty name.
static size_t string_size(const struct string *s)
{
	size_t len = s ? static_cast<size_t>(s->size) : 0;
	return 4 + ((len + 3) & ~size_t(3));
}

// An empty sub-table ("{}") has no row to count its columns from; readers
// check the count against the describing subfields, so it is stored with as
// many columns as they have.
static uint32_t stored_columns(const struct ex_table *t, uint32_t nr_desc)
{
	if (!t->nr_fields && !t->nr_rows && !t->nr_columns)
		return nr_desc;
	return t->nr_columns;
}

static size_t untyped_size(struct ex_value *v, const struct ex_field *desc, uint32_t nr_desc);

static size_t field_size(struct ex_field *f)
{
	size_t n = 4 + string_size(f->name) + 4 + 4;
	if (f->has_value)
		n += untyped_size(&f->value, nullptr, 0);
	if (f->type == EX_TABLE) {
		n += 4;
		for (uint32_t i = 0; i < f->nr_subfields; i++)
			n += field_size(&f->subfields[i]);
	}
	return n;
}

// `desc` are the subfields of the column holding this table, which describe
// the columns of a sub-table (a table without fields of its own).
static size_t table_size(struct ex_table *t, const struct ex_field *desc, uint32_t nr_desc)
{
	size_t n = 0;
	if (t->nr_fields) {
		n += 4;
		for (uint32_t i = 0; i < t->nr_fields; i++)
			n += field_size(&t->fields[i]);
	}
	const struct ex_field *fields = t->nr_fields ? t->fields : desc;
	uint32_t nr_fields = t->nr_fields ? t->nr_fields : nr_desc;
	n += 8;
	for (uint32_t r = 0; r < t->nr_rows; r++) {
		for (uint32_t c = 0; c < t->nr_columns; c++) {
			const struct ex_field *f = c < nr_fields ? &fields[c] : nullptr;
			n += 4 + untyped_size(&t->rows[r][c], f ? f->subfields : nullptr, f ? f->nr_subfields : 0);
		}
	}
	return n;
}

static size_t list_size(struct ex_list *l)
{
	size_t n = 4;
	for (uint32_t i = 0; i < l->nr_items; i++) {
		struct ex_list_item *item = &l->items[i];
		item->size = stored(untyped_size(&item->value, nullptr, 0));
		n += 8 + item->size;
	}
	return n;
}

static size_t tree_size(struct ex_tree *node)
{
	size_t n = string_size(node->name) + 4;
	if (node->is_leaf) {
		node->leaf.size = stored(string_size(node->leaf.name) + untyped_size(&node->leaf.value, nullptr, 0));
		return n + 8 + node->leaf.size + 4;
	}
	n += 4;
	for (uint32_t i = 0; i < node->nr_children; i++)
		n += tree_size(&node->children[i]);
	return n;
}

static size_t untyped_size(struct ex_value *v, const struct ex_field *desc, uint32_t nr_desc)
{
	switch (v->type) {
	case EX_INT:
	case EX_FLOAT:
		return 4;
	case EX_STRING:
		return string_size(v->s);
	case EX_TABLE:
		return table_size(v->t, desc, nr_desc);
	case EX_LIST:
		return list_size(v->list);
	case EX_TREE:
		return tree_size(v->tree);
	}
	return 0;
}

// The block's stored size (recorded in it, with those of its list items
// and leaves); the block takes 8 bytes more in the payload.
static uint32_t block_size(struct ex_block *b)
{
	b->size = stored(string_size(b->name) + untyped_size(&b->val, nullptr, 0));
	return b->size;
}

bool ex_image_size_block(struct ex_block *b, size_t *too_large_size)
{
	size_t overflow = 0;
	size_overflow = &overflow;
	block_size(b);
	size_overflow = nullptr;
	*too_large_size = overflow;
	return !overflow;
}

// The payload size; records every stored size in the model.
static size_t payload_size(struct ex *ex)
{
	size_t n = 0;
	for (uint32_t i = 0; i < ex->nr_blocks; i++)
		n += 8 + size_t(block_size(&ex->blocks[i]));
	return n;
}

// ---- Compression in pieces ----
//
// Large payloads are compressed in pieces on several threads: each piece is
// raw deflate at level 1, primed with the 32 KiB of payload before it and
// ended with a sync flush (the last one finishes), so that the pieces joined
// behind the zlib header and followed by the checksum of the whole payload
// are one ordinary zlib stream. The pieces and their dictionaries depend
// only on the payload, so the output does not depend on the thread count.
// (zlib, not the deflate module: pieces need a preset dictionary and a
// sync flush, which whole-buffer compression does not offer.)

enum : size_t {
	EX_PIECE_SIZE = size_t(1) << 20,
	EX_DICT_SIZE = 32768,
	EX_MAX_THREADS = 8,
};

namespace {

struct piece {
	const uint8_t *in;
	size_t len;
	const uint8_t *dict; // the payload just before `in` (none for the first)
	size_t dict_len;
	bool last;
	uint8_t *own_in;     // buffers the piece owns (may be null)
	uint8_t *own_dict;
	uint8_t *out;        // malloc'd; only the pages written are touched
	size_t cap;
	size_t out_len;
	uLong adler;
	bool failed;
	struct worker_task task; // its run on a worker thread
};

// Runs on a worker thread: failures are noted for the caller, never
// reported from here.
void compress_piece(piece &p)
{
	z_stream z{};
	if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
		p.failed = true;
		return;
	}
	if (p.dict_len)
		deflateSetDictionary(&z, p.dict, static_cast<uInt>(p.dict_len));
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

// Worker threads compressing pieces, and the stream they make, put together
// in payload order behind the zlib header.
struct compressor {
	struct worker_pool *workers = nullptr;          // null: pieces are compressed here
	std::deque<std::unique_ptr<piece>> pending;  // submitted, in payload order
	size_t max_pending = 2;
	struct buffer *out = nullptr;
	uLong adler = 1;
	bool failed = false;

	~compressor()
	{
		stop_threads();
		for (std::unique_ptr<piece> &p : pending) {
			free(p->out);
			free(p->own_in);
			free(p->own_dict);
		}
	}

	static void run(void *arg)
	{
		compress_piece(*static_cast<piece *>(arg));
	}

	void start(struct buffer *b)
	{
		out = b;
		static const uint8_t head[2] = { 0x78, 0x01 }; // deflate, 32 KiB window; level 1
		buffer_write_bytes(out, head, 2);
		size_t n = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), EX_MAX_THREADS);
		workers = workers_start(n);
		max_pending = 2 * std::max<size_t>(workers ? workers_count(workers) : 0, 1);
	}

	// Appends the oldest piece once it is compressed (here, with no thread
	// to run it) and releases it.
	void collect_one()
	{
		std::unique_ptr<piece> p = std::move(pending.front());
		pending.pop_front();
		if (!workers)
			compress_piece(*p);
		else
			workers_wait(workers, &p->task);
		if (p->failed) {
			failed = true;
		} else {
			buffer_write_bytes(out, p->out, p->out_len);
			adler = adler32_combine(adler, p->adler, static_cast<z_off_t>(p->len));
		}
		free(p->out);
		free(p->own_in);
		free(p->own_dict);
	}

	void submit(std::unique_ptr<piece> p)
	{
		while (pending.size() >= max_pending)
			collect_one();
		piece *raw = p.get();
		pending.push_back(std::move(p));
		if (workers)
			workers_submit(workers, &raw->task, run, raw);
	}

	void stop_threads()
	{
		workers_free(workers);
		workers = nullptr;
	}

	// Waits for every piece, stops the threads and ends the stream with the
	// checksum; false when any piece failed.
	bool finish()
	{
		while (!pending.empty())
			collect_one();
		stop_threads();
		uint8_t tail[4];
		for (int i = 0; i < 4; i++)
			tail[i] = static_cast<uint8_t>(adler >> (24 - 8 * i));
		buffer_write_bytes(out, tail, 4);
		return !failed;
	}
};

} // namespace

void ex_compress(struct buffer *b, size_t length, size_t *compressed_length)
{
	const uint8_t *in = b->buf + b->index;
	if (length > EX_PIECE_SIZE) {
		// The payload stays where it is until every piece is done; the
		// stream is then written over it.
		struct buffer z;
		buffer_init(&z, nullptr, 0);
		bool ok;
		{
			compressor c;
			c.start(&z);
			for (size_t off = 0; off < length; off += EX_PIECE_SIZE) {
				std::unique_ptr<piece> p(new piece{});
				p->in = in + off;
				p->len = std::min<size_t>(EX_PIECE_SIZE, length - off);
				p->dict_len = std::min<size_t>(off, EX_DICT_SIZE);
				p->dict = in + off - p->dict_len;
				p->last = off + p->len == length;
				c.submit(std::move(p));
			}
			ok = c.finish();
		}
		if (!ok)
			ERROR("compress failed");
		buffer_write_bytes(b, z.buf, z.index);
		*compressed_length = z.index;
		free(z.buf);
		return;
	}
	// Room for what the stream needs in the worst case.
	size_t room = static_cast<size_t>(static_cast<double>(length) * 1.001) + 12;
	room = std::max(room, deflate_zlib_bound(length));
	uint8_t *out = static_cast<uint8_t *>(xmalloc(room));
	size_t out_len = deflate_zlib_compress(in, length, 1, out, room);
	if (!out_len)
		ERROR("compress failed");
	buffer_write_bytes(b, out, out_len);
	free(out);
	*compressed_length = out_len;
}

// ---- Serialisation ----

namespace {

// Where the payload goes: a piece of EX_PIECE_SIZE bytes that fills up.
// When the payload outgrows it, the compressor starts and takes each full
// piece once the next byte comes (so that the last piece, the one that
// finishes the stream, is known when it is handed over); a payload of one
// piece or less is compressed whole at the end.
struct sink {
	uint8_t *buf;
	size_t len;
	struct buffer *out; // the header, then the stream the compressor writes
	compressor *zc;     // null until the payload outgrows one piece
	uint8_t *prev;      // the previous piece, kept for the dictionary
	size_t written;     // payload bytes handed over before buf
};

[[noreturn]] void size_mismatch()
{
	ERROR("The payload does not have the size worked out for it");
}

// Hands the filled piece to the compressor and starts the next one.
void hand_over(sink *s, bool last)
{
	if (!s->zc) {
		s->zc = new compressor;
		s->zc->start(s->out);
	}
	std::unique_ptr<piece> p(new piece{});
	p->in = p->own_in = s->buf;
	p->len = s->len;
	p->last = last;
	if (s->prev) {
		// The 32 KiB before this piece: the end of the previous one, which
		// the compressor still holds (it goes only after this is submitted).
		p->own_dict = static_cast<uint8_t *>(xmalloc(EX_DICT_SIZE));
		memcpy(p->own_dict, s->prev + EX_PIECE_SIZE - EX_DICT_SIZE, EX_DICT_SIZE);
		p->dict = p->own_dict;
		p->dict_len = EX_DICT_SIZE;
	}
	s->prev = s->buf;
	s->written += s->len;
	s->zc->submit(std::move(p));
	s->len = 0;
	s->buf = last ? nullptr : static_cast<uint8_t *>(xmalloc(EX_PIECE_SIZE));
}

inline void put(sink *s, const void *bytes, size_t n)
{
	const uint8_t *p = static_cast<const uint8_t *>(bytes);
	while (EX_PIECE_SIZE - s->len < n) {
		size_t room = EX_PIECE_SIZE - s->len;
		if (room)
			memcpy(s->buf + s->len, p, room);
		s->len += room;
		p += room;
		n -= room;
		hand_over(s, false);
	}
	if (n)
		memcpy(s->buf + s->len, p, n);
	s->len += n;
}

inline void put32(sink *s, uint32_t v)
{
	uint8_t w[4];
	le_put32(w, v);
	put(s, w, 4);
}

void write_string(sink *s, const struct string *str)
{
	uint32_t len = str ? static_cast<uint32_t>(str->size) : 0;
	uint32_t padded = (len + 3) & ~3u;
	put32(s, padded);
	if (len)
		put(s, str->text, len);
	static const uint8_t zeros[4] = { 0, 0, 0, 0 };
	put(s, zeros, padded - len);
}

void write_untyped(sink *s, struct ex_value *v, const struct ex_field *desc, uint32_t nr_desc);

void write_field(sink *s, struct ex_field *f)
{
	put32(s, f->type);
	write_string(s, f->name);
	put32(s, static_cast<uint32_t>(f->has_value));
	put32(s, static_cast<uint32_t>(f->is_index));
	if (f->has_value)
		write_untyped(s, &f->value, nullptr, 0);
	if (f->type == EX_TABLE) {
		put32(s, f->nr_subfields);
		for (uint32_t i = 0; i < f->nr_subfields; i++)
			write_field(s, &f->subfields[i]);
	}
}

// A sub-table (no fields of its own) is stored as its body alone.
void write_table(sink *s, struct ex_table *t, const struct ex_field *desc, uint32_t nr_desc)
{
	if (t->nr_fields) {
		put32(s, t->nr_fields);
		for (uint32_t i = 0; i < t->nr_fields; i++)
			write_field(s, &t->fields[i]);
	}
	const struct ex_field *fields = t->nr_fields ? t->fields : desc;
	uint32_t nr_fields = t->nr_fields ? t->nr_fields : nr_desc;
	uint32_t nr_columns = stored_columns(t, nr_desc);
	if (columns_first) {
		put32(s, nr_columns);
		put32(s, t->nr_rows);
	} else {
		put32(s, t->nr_rows);
		put32(s, nr_columns);
	}
	for (uint32_t r = 0; r < t->nr_rows; r++) {
		for (uint32_t c = 0; c < t->nr_columns; c++) {
			struct ex_value *v = &t->rows[r][c];
			const struct ex_field *f = c < nr_fields ? &fields[c] : nullptr;
			put32(s, v->type);
			write_untyped(s, v, f ? f->subfields : nullptr, f ? f->nr_subfields : 0);
		}
	}
}

void write_list(sink *s, struct ex_list *l)
{
	put32(s, l->nr_items);
	for (uint32_t i = 0; i < l->nr_items; i++) {
		struct ex_list_item *item = &l->items[i];
		put32(s, item->value.type);
		put32(s, item->size);
		write_untyped(s, &item->value, nullptr, 0);
	}
}

void write_tree(sink *s, struct ex_tree *node)
{
	write_string(s, node->name);
	put32(s, node->is_leaf ? 1 : 0);
	if (node->is_leaf) {
		put32(s, node->leaf.value.type);
		put32(s, node->leaf.size);
		write_string(s, node->leaf.name);
		write_untyped(s, &node->leaf.value, nullptr, 0);
		put32(s, 0);
	} else {
		put32(s, node->nr_children);
		for (uint32_t i = 0; i < node->nr_children; i++)
			write_tree(s, &node->children[i]);
	}
}

void write_untyped(sink *s, struct ex_value *v, const struct ex_field *desc, uint32_t nr_desc)
{
	switch (v->type) {
	case EX_INT:
		put32(s, static_cast<uint32_t>(v->i));
		break;
	case EX_FLOAT: {
		uint32_t bits;
		memcpy(&bits, &v->f, 4);
		put32(s, bits);
		break;
	}
	case EX_STRING:
		write_string(s, v->s);
		break;
	case EX_TABLE:
		write_table(s, v->t, desc, nr_desc);
		break;
	case EX_LIST:
		write_list(s, v->list);
		break;
	case EX_TREE:
		write_tree(s, v->tree);
		break;
	}
}

void write_block(sink *s, const struct ex_block *b)
{
	put32(s, b->val.type);
	put32(s, b->size);
	write_string(s, b->name);
	write_untyped(s, const_cast<struct ex_value *>(&b->val), nullptr, 0);
}

} // namespace

// ---- The image, block by block ----

struct ex_image_writer {
	struct buffer out;
	sink s;
};

struct ex_image_writer *ex_image_begin(void)
{
	ex_image_writer *w = new ex_image_writer{};
	buffer_init(&w->out, nullptr, 0);
	uint8_t header[EX_HEADER_SIZE] = {};
	buffer_write_bytes(&w->out, header, EX_HEADER_SIZE); // filled in at the end
	w->s.buf = static_cast<uint8_t *>(xmalloc(EX_PIECE_SIZE));
	w->s.out = &w->out;
	return w;
}

void ex_image_put_block(struct ex_image_writer *w, const struct ex_block *b)
{
	write_block(&w->s, b);
}

size_t ex_image_payload_size(const struct ex_image_writer *w)
{
	return w->s.written + w->s.len;
}

uint8_t *ex_image_end(struct ex_image_writer *w, uint32_t nr_blocks, size_t *size)
{
	sink *s = &w->s;
	size_t payload = s->written + s->len;
	if (payload > UINT32_MAX)
		too_large(payload);
	struct buffer &b = w->out;
	size_t compressed;
	if (!s->zc) {
		// One piece or less: compressed whole, over the payload.
		buffer_write_bytes(&b, s->buf, s->len);
		free(s->buf);
		s->buf = nullptr;
		b.index = EX_HEADER_SIZE;
		ex_compress(&b, payload, &compressed);
	} else {
		hand_over(s, true); // the last piece, full or not
		bool ok = s->zc->finish();
		delete s->zc;
		s->zc = nullptr;
		if (!ok) {
			ex_image_free(w);
			return nullptr;
		}
		compressed = b.index - EX_HEADER_SIZE;
	}
	memcpy(b.buf, "HEAD", 4);
	le_put32(b.buf + 4, 12);
	memcpy(b.buf + 8, "EXTF", 4);
	le_put32(b.buf + 12, 1);
	le_put32(b.buf + 16, nr_blocks);
	memcpy(b.buf + 20, "DATA", 4);
	le_put32(b.buf + 24, stored(compressed));
	le_put32(b.buf + 28, static_cast<uint32_t>(payload));
	*size = EX_HEADER_SIZE + compressed;
	uint8_t *image = static_cast<uint8_t *>(xrealloc(b.buf, *size));
	delete w;
	return image;
}

void ex_image_free(struct ex_image_writer *w)
{
	if (!w)
		return;
	delete w->s.zc; // waits for the pieces it runs
	free(w->s.buf);
	free(w->out.buf);
	delete w;
}

uint8_t *ex_flatten(struct ex *ex, size_t *size)
{
	size_t payload = payload_size(ex);
	if (payload > UINT32_MAX)
		too_large(payload);
	ex_image_writer *w = ex_image_begin();
	for (uint32_t i = 0; i < ex->nr_blocks; i++)
		write_block(&w->s, &ex->blocks[i]);
	if (ex_image_payload_size(w) != payload)
		size_mismatch();
	uint8_t *image = ex_image_end(w, ex->nr_blocks, size);
	if (!image)
		ERROR("compress failed");
	return image;
}

void ex_write_image(FILE *out, uint8_t *image, size_t size)
{
	ex_encode(image + EX_HEADER_SIZE, size - EX_HEADER_SIZE);
	if (file_write_stream(out, image, size) != 0)
		ERROR("Failed to write ex file: %s", strerror(errno));
	if (fclose(out) != 0)
		ERROR("Failed to close ex file: %s", strerror(errno));
	free(image);
}

void ex_write_image_file(const char *path, uint8_t *image, size_t size)
{
	ex_encode(image + EX_HEADER_SIZE, size - EX_HEADER_SIZE);
	if (file_write(path, image, size, FILE_WRITE_REPLACE) != FILE_WRITE_DONE)
		ERROR("Failed to write ex file: %s", strerror(errno));
	free(image);
}

void ex_write(FILE *out, struct ex *ex)
{
	size_t size;
	uint8_t *image = ex_flatten(ex, &size);
	ex_write_image(out, image, size);
}
