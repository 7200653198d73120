// Counted string objects: header, bytes and NUL in one allocation.
#include "tessel/string.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tessel/pool.h"
#include "tessel/system.h"

struct string *make_string(const char *bytes, size_t len)
{
	if (len > INT32_MAX)
		ERROR("String too long: %zu bytes", len);
	struct string *s = static_cast<struct string *>(xmalloc(sizeof(struct string) + len + 1));
	s->size = static_cast<int32_t>(len);
	s->ref = 1;
	s->cow = 0;
	s->pooled = 0;
	if (len)
		memcpy(s->text, bytes, len);
	s->text[len] = '\0';
	return s;
}

struct string *make_pool_string(struct text_pool *pool, const char *bytes, size_t len)
{
	if (len > INT32_MAX)
		ERROR("String too long: %zu bytes", len);
	struct string *s = static_cast<struct string *>(
		pool_alloc(pool, sizeof(struct string) + len + 1, alignof(struct string)));
	s->size = static_cast<int32_t>(len);
	s->ref = 1;
	s->cow = 0;
	s->pooled = 1;
	if (len)
		memcpy(s->text, bytes, len);
	s->text[len] = '\0';
	return s;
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
	char buf[16];
	int len = snprintf(buf, sizeof buf, "%d", n);
	return make_string(buf, static_cast<size_t>(len));
}
