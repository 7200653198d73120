// Bounds-checked little-endian reading and growing writes over a byte block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct string;

struct buffer {
	uint8_t *buf;
	size_t size;
	size_t index;
};

void buffer_init(struct buffer *b, void *data, size_t size);

// Reading: every fixed-size read is checked ("Out of bounds buffer read").
int32_t buffer_read_int32(struct buffer *b);
int16_t buffer_read_int16(struct buffer *b);
uint8_t buffer_read_u8(struct buffer *b);
float buffer_read_float(struct buffer *b);
// An int32 length and that many bytes; the length must fit what remains.
struct string *buffer_read_pascal_string(struct buffer *b);
// Copies n bytes out; fatal when fewer remain.
void buffer_read_bytes(struct buffer *b, void *dst, size_t n);
void buffer_skip(struct buffer *b, size_t n);
size_t buffer_remaining(const struct buffer *b);
char *buffer_strdata(struct buffer *b);

// Writing: the block grows through the checked allocator, never fails.
void buffer_write_int32(struct buffer *b, uint32_t v);
void buffer_write_int16(struct buffer *b, uint16_t v);
void buffer_write_u8(struct buffer *b, uint8_t v);
void buffer_write_float(struct buffer *b, float f);
void buffer_write_bytes(struct buffer *b, const void *bytes, size_t n);
void buffer_write_string(struct buffer *b, const struct string *s);
void buffer_write_cstring(struct buffer *b, const char *text);
void buffer_write_int32_at(struct buffer *b, size_t offset, uint32_t v);

// Little-endian loads and stores on raw memory, for hot loops that have
// already checked their bounds.
// Each is one load (and a byte swap on big-endian machines).
static inline uint32_t le_get32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	v = __builtin_bswap32(v);
#endif
	return v;
}
static inline uint16_t le_get16(const uint8_t *p)
{
	uint16_t v;
	memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	v = __builtin_bswap16(v);
#endif
	return v;
}
static inline void le_put32(uint8_t *p, uint32_t v)
{
	p[0] = static_cast<uint8_t>(v);
	p[1] = static_cast<uint8_t>(v >> 8);
	p[2] = static_cast<uint8_t>(v >> 16);
	p[3] = static_cast<uint8_t>(v >> 24);
}
static inline void le_put16(uint8_t *p, uint16_t v)
{
	p[0] = static_cast<uint8_t>(v);
	p[1] = static_cast<uint8_t>(v >> 8);
}
