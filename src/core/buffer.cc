// Byte buffers: checked little-endian reads, growing little-endian writes.
#include "tessel/buffer.h"

#include <cstring>

#include "tessel/string.h"
#include "tessel/system.h"

// One cursor serves both reading and writing: index is the next byte to take or fill, while size
// bounds the reads and is the allocated capacity for the writes. Reads check the bytes left first
// and end through ERROR when there are too few. Writes call buffer_alloc first, which may move the
// array with xrealloc, so a buffer that is to grow must hold null or a heap pointer, and pointers
// into it do not outlive a write.
void buffer_init(struct buffer *b, void *data, size_t size)
{
	b->buf = static_cast<uint8_t *>(data);
	b->size = size;
	b->index = 0;
}

static inline void check_read(const struct buffer *b, size_t n)
{
	// Comparing n with a difference avoids the wrap that index + n could have, and the first test
	// keeps that difference from going below zero. With size 10 and index 8, n = 2 passes and n =
	// 3 fails.
	if (b->index > b->size || b->size - b->index < n)
		ERROR("Out of bounds buffer read");
}

int32_t buffer_read_int32(struct buffer *b)
{
	check_read(b, 4);
	int32_t v = static_cast<int32_t>(le_get32(b->buf + b->index));
	b->index += 4;
	return v;
}

int16_t buffer_read_int16(struct buffer *b)
{
	check_read(b, 2);
	int16_t v = static_cast<int16_t>(le_get16(b->buf + b->index));
	b->index += 2;
	return v;
}

uint8_t buffer_read_u8(struct buffer *b)
{
	check_read(b, 1);
	return b->buf[b->index++];
}

float buffer_read_float(struct buffer *b)
{
	uint32_t bits = static_cast<uint32_t>(buffer_read_int32(b));
	float f;
	memcpy(&f, &bits, sizeof f);
	return f;
}

struct string *buffer_read_pascal_string(struct buffer *b)
{
	int32_t len = buffer_read_int32(b);
	// Tested before the cast to size_t, which would turn -1 into an enormous length.
	if (len < 0)
		ERROR("Invalid string length: %d", len);
	check_read(b, static_cast<size_t>(len));
	struct string *s = make_string(reinterpret_cast<char *>(b->buf + b->index), static_cast<size_t>(len));
	b->index += static_cast<size_t>(len);
	return s;
}

void buffer_read_bytes(struct buffer *b, void *dst, size_t n)
{
	check_read(b, n);
	if (n)
		memcpy(dst, b->buf + b->index, n);
	b->index += n;
}

void buffer_skip(struct buffer *b, size_t n)
{
	// Skipping too far stops at the end without an error; the next read of a byte or more reports
	// it.
	if (b->index > b->size || n > b->size - b->index)
		b->index = b->size;
	else
		b->index += n;
}

size_t buffer_remaining(const struct buffer *b)
{
	return b->index < b->size ? b->size - b->index : 0;
}

char *buffer_strdata(struct buffer *b)
{
	return reinterpret_cast<char *>(b->buf + b->index);
}

// Makes room for n bytes at offset p: capacity 0 becomes 64, then doubles
// until it exceeds p + n, so one spare byte always follows the data.
static void buffer_alloc(struct buffer *b, size_t p, size_t n)
{
	// An exact fit grows too: with size 64, p = 60 and n = 4, the capacity becomes 128.
	if (p + n < b->size)
		return;
	size_t cap = b->size ? b->size : 64;
	while (cap <= p + n)
		cap *= 2;
	b->buf = static_cast<uint8_t *>(xrealloc(b->buf, cap));
	b->size = cap;
}

void buffer_write_int32(struct buffer *b, uint32_t v)
{
	buffer_alloc(b, b->index, 4);
	le_put32(b->buf + b->index, v);
	b->index += 4;
}

void buffer_write_int16(struct buffer *b, uint16_t v)
{
	buffer_alloc(b, b->index, 2);
	le_put16(b->buf + b->index, v);
	b->index += 2;
}

void buffer_write_u8(struct buffer *b, uint8_t v)
{
	buffer_alloc(b, b->index, 1);
	b->buf[b->index++] = v;
}

void buffer_write_float(struct buffer *b, float f)
{
	uint32_t bits;
	memcpy(&bits, &f, sizeof bits);
	buffer_write_int32(b, bits);
}

void buffer_write_bytes(struct buffer *b, const void *bytes, size_t n)
{
	buffer_alloc(b, b->index, n);
	if (n)
		memcpy(b->buf + b->index, bytes, n);
	b->index += n;
}

void buffer_write_string(struct buffer *b, const struct string *s)
{
	// Neither a length nor a NUL is written, so buffer_read_pascal_string needs a length written
	// before this.
	buffer_write_bytes(b, s->text, static_cast<size_t>(s->size));
}

void buffer_write_cstring(struct buffer *b, const char *text)
{
	buffer_write_bytes(b, text, strlen(text));
}

void buffer_write_int32_at(struct buffer *b, size_t offset, uint32_t v)
{
	// index stays where it is, so a size field can be filled in after the data that follows it.
	buffer_alloc(b, offset, 4);
	le_put32(b->buf + offset, v);
}
