// The JSON reader of the declaration import: cJSON's grammar, read as a stream of values kept as spans of the text.
//
// The declaration documents are large (hundreds of megabytes for a big
// file) and a tree of the whole document would take many times the text's
// size. This reader accepts exactly the texts that cJSON_ParseWithLength
// accepts (the same whitespace, numbers, escapes, nesting limit, and bytes
// after the value left unread), but walks the document a value at a time:
// the caller steps through objects and arrays and has single values built
// into a small node list ("tape") whose strings point back into the text.
// Every step checks what it reads, so a walk over the whole document is a
// complete check of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum jp_kind : uint8_t {
	JP_NULL,
	JP_FALSE,
	JP_TRUE,
	JP_NUMBER,
	JP_STRING,
	JP_ARRAY,
	JP_OBJECT,
};

// One value of a tape. The children of an array or object follow it; an
// object's children are key (a JP_STRING node) and value in turn.
struct jp_node {
	jp_kind kind;
	// Strings: the text holds a backslash escape.
	bool escaped;
	// Arrays: elements; objects: members.
	uint32_t count;
	// Index of the node after this value and all its children.
	uint32_t next;
	union {
		// Strings: the bytes between the quotes.
		struct {
			size_t begin;
			size_t end;
		} str;
		// Numbers: the value, as strtod gives it for the number's text.
		double number;
	};
};

// A position in the text and the number of arrays and objects open there.
struct jp_stream {
	const char *text;
	size_t len;
	size_t pos;
	int depth;
};

// A key or string: where its bytes are, between the quotes.
struct jp_span {
	size_t begin;
	size_t end;
	bool escaped;
};

// Starts at the first value of the text (after a byte-order mark and
// whitespace). False for an empty text.
bool jp_begin(struct jp_stream *s, const char *text, size_t len);
// The byte at the position, or -1 at the end of the text.
int jp_peek(const struct jp_stream *s);
// Enters the array or object at the position (`open` is '[' or '{'), and
// the whitespace after it. True with *empty set when it closes at once
// (the closing bracket is then taken too). False when refused.
bool jp_enter(struct jp_stream *s, char open, bool *empty);
// A member's key, the ':' and the whitespace around them.
bool jp_key(struct jp_stream *s, struct jp_span *key);
// The value at the position and the whitespace after it: built into the
// tape (its nodes replaced; the value is node 0) or, with no tape, only
// checked.
bool jp_value(struct jp_stream *s, std::vector<jp_node> *tape);
// After a value: 1 when a ',' follows (taken with the whitespace after
// it), 0 when the container closes with `close` (taken; the depth drops),
// -1 when neither.
int jp_next(struct jp_stream *s, char close);

// Checks a whole text as cJSON_ParseWithLength would: false when cJSON
// would refuse it.
bool jp_check(const char *text, size_t len);

// The bytes of a string node or span, escapes decoded as cJSON decodes
// them, up to the first NUL byte (texts are C strings). An unescaped text
// is not copied; a decoded one goes to `out`.
const char *jp_string(const char *text, size_t begin, size_t end, bool escaped, std::string *out, size_t *len);

// Whether a key equals `name` ignoring the case of ASCII letters, as
// cJSON_GetObjectItem compares them (up to the key's first NUL byte).
bool jp_key_equals(const char *text, size_t begin, size_t end, bool escaped, const char *name, size_t name_len);
