// Counted, reference-counted string objects.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/fatal.h"
#include "tessel/string.h"

TEST(string, make_string_copies_exactly_the_given_length)
{
	// The length decides, not the source text: zero gives an empty but still terminated string.
	struct string *empty = make_string("ignored", 0);
	EXPECT_EQ(empty->size, 0);
	EXPECT_EQ(empty->text[0], '\0');
	free_string(empty);

	// A NUL inside the source is copied; the text is terminated after it.
	struct string *s = make_string("ab\0cdXYZ", 5);
	EXPECT_EQ(s->size, 5);
	// Six bytes are compared: the five copied ones and the added terminator, which stands where
	// the source had 'X'.
	EXPECT_EQ(memcmp(s->text, "ab\0cd\0", 6), 0);
	EXPECT_EQ(s->ref, 1u);
	EXPECT_EQ(s->cow, 0u);
	free_string(s);
}

TEST(string, references_keep_the_object_until_the_last_release)
{
	struct string *s = cstr_to_string("shared");
	// Taking a reference returns the same object, raises the count to 2 and sets cow.
	EXPECT_EQ(string_ref(s), s);
	EXPECT_EQ(s->ref, 2u);
	EXPECT_EQ(s->cow, 1u);
	free_string(s);
	// Still alive: under the address sanitizer a freed object would trap here.
	EXPECT_STREQ(s->text, "shared");
	EXPECT_EQ(s->ref, 1u);
	free_string(s);
}

TEST(string, dup_is_a_fresh_unshared_copy)
{
	// The object now holds two references, so it needs the two releases at the end. The copy
	// starts again with ref 1 and cow 0.
	struct string *s = string_ref(cstr_to_string("text"));
	struct string *d = string_dup(s);
	EXPECT_NE(d, s);
	EXPECT_STREQ(d->text, "text");
	EXPECT_EQ(d->size, 4);
	EXPECT_EQ(d->ref, 1u);
	EXPECT_EQ(d->cow, 0u);
	free_string(d);
	free_string(s);
	free_string(s);
}

TEST(string, releasing_a_string_with_no_references_is_fatal)
{
	struct string *s = cstr_to_string("x");
	// Clearing the count by hand leaves the memory allocated, so the check reads a live object.
	// Plain free() must then release it, since free_string refuses.
	s->ref = 0;
	EXPECT_FATAL(free_string(s), "Double free of string object");
	free(s);
}

TEST(string, integer_to_string_prints_decimal)
{
	// INT_MIN is included because its magnitude does not fit in an int, so simply negating it
	// would overflow.
	struct case_ {
		int n;
		const char *text;
	} cases[] = { { 0, "0" }, { -1, "-1" }, { 2147483647, "2147483647" }, { INT_MIN, "-2147483648" } };
	for (const case_ &c : cases) {
		struct string *s = integer_to_string(c.n);
		EXPECT_STREQ(s->text, c.text);
		EXPECT_EQ(s->size, static_cast<int32_t>(strlen(c.text)));
		free_string(s);
	}
}
