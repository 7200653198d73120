// Counted string objects: header, bytes and NUL in one allocation.
#include "tessel/string.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tessel/pool.h"
#include "tessel/system.h"

// Builds reference-counted strings whose struct, bytes and closing NUL share one block. The
// constructors get the block's size here, take it from the heap or a pool, and have string_place
// fill it in with one reference. string_ref and free_string then move that count.
size_t string_alloc_size(size_t len)
{
	if (len > INT32_MAX)
		ERROR("String too long: %zu bytes", len);
	return sizeof(struct string) + len + 1;
}

struct string *string_place(void *mem, const char *bytes, size_t len, bool pooled)
{
	struct string *s = static_cast<struct string *>(mem);
	s->size = static_cast<int32_t>(len);
	s->ref = 1;
	s->cow = 0;
	s->pooled = pooled;
	// An empty string skips the copy, so bytes may be null when len is 0.
	if (len)
		memcpy(s->text, bytes, len);
	s->text[len] = '\0';
	return s;
}

struct string *make_string(const char *bytes, size_t len)
{
	return string_place(xmalloc(string_alloc_size(len)), bytes, len, false);
}

struct string *make_pool_string(struct text_pool *pool, const char *bytes, size_t len)
{
	return string_place(pool_alloc(pool, string_alloc_size(len), alignof(struct string)), bytes, len, true);
}

struct string *cstr_to_string(const char *text)
{
	return make_string(text, strlen(text));
}

struct string *string_dup(const struct string *s)
{
	return make_string(s->text, static_cast<size_t>(s->size));
}

struct string *string_ref(struct string *s)
{
	s->ref++;
	// Stays set once the extra reference is dropped: free_string lowers only ref.
	s->cow = 1;
	return s;
}

void free_string(struct string *s)
{
	if (s->ref == 0)
		ERROR("Double free of string object");
	// A string from a pool goes with its pool.
	if (--s->ref == 0 && !s->pooled)
		free(s);
}

struct string *integer_to_string(int n)
{
	// Room for -2147483648: 11 characters and the NUL.
	char buf[16];
	int len = snprintf(buf, sizeof buf, "%d", n);
	return make_string(buf, static_cast<size_t>(len));
}
