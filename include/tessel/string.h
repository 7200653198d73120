// Counted, reference-counted byte strings with a terminating NUL.
#pragma once

#include <cstddef>
#include <cstdint>

struct text_pool;

struct string {
	int32_t size;
	uint32_t ref : 24;
	uint32_t cow : 1;
	// Made by make_pool_string: its memory goes with its pool.
	uint32_t pooled : 1;
	char text[];
};

struct string *make_string(const char *bytes, size_t len);
// Bytes a string of `len` bytes takes (header, bytes, NUL); a length no
// string can have ends the run with "String too long".
size_t string_alloc_size(size_t len);
// Builds the string in `mem` (string_alloc_size(len) bytes, aligned for a
// string): one reference, the bytes and a NUL; `pooled` when its memory
// belongs to something else (a pool, a block of the caller's).
struct string *string_place(void *mem, const char *bytes, size_t len, bool pooled);
// The same, allocated from a pool (tessel/pool.h): free_string counts its
// references down as for any string but leaves its memory to the pool.
struct string *make_pool_string(struct text_pool *pool, const char *bytes, size_t len);
struct string *cstr_to_string(const char *text);
struct string *string_dup(const struct string *s);
struct string *string_ref(struct string *s);
void free_string(struct string *s);
struct string *integer_to_string(int n);
