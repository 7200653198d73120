// The JSON reader of the declaration import: cJSON's grammar, stepped through a value at a time.
#include "json_import_parser.h"

#include <cstdlib>
#include <cstring>

namespace {

// cJSON refuses arrays and objects nested deeper than this.
constexpr int JP_NESTING_LIMIT = 1000;
// Numbers whose text is longer than this are converted from a copy on the
// heap.
constexpr size_t JP_NUMBER_SHORT = 63;

struct jp_ctx {
	const uint8_t *base;
	const uint8_t *end;
	int depth;
	std::vector<jp_node> *tape;
};

// Every byte up to the space character counts as whitespace.
inline const uint8_t *jp_ws(const uint8_t *p, const uint8_t *end)
{
	while (p < end && *p <= 32)
		p++;
	return p;
}

inline bool jp_digit(uint8_t c)
{
	return static_cast<uint8_t>(c - '0') < 10;
}

// The bytes cJSON copies into its number buffer.
inline bool jp_number_byte(uint8_t c)
{
	return jp_digit(c) || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '.';
}

// The first double quote or backslash at or after p, or end; eight bytes
// at a time while they last.
inline const uint8_t *jp_find_stop(const uint8_t *p, const uint8_t *end)
{
	constexpr uint64_t ones = 0x0101010101010101ull;
	constexpr uint64_t highs = 0x8080808080808080ull;
	while (end - p >= 8) {
		uint64_t x;
		memcpy(&x, p, 8);
		uint64_t q = x ^ (ones * '"');
		uint64_t b = x ^ (ones * '\\');
		// The lowest byte found is exact (little-endian order).
		uint64_t hit = (((q - ones) & ~q) | ((b - ones) & ~b)) & highs;
		if (hit)
			return p + (__builtin_ctzll(hit) >> 3);
		p += 8;
	}
	while (p < end && *p != '"' && *p != '\\')
		p++;
	return p;
}

unsigned jp_hex4(const uint8_t *p)
{
	// An invalid digit makes the whole value 0, as in cJSON.
	unsigned h = 0;
	for (int i = 0; i < 4; i++) {
		uint8_t c = p[i];
		unsigned d;
		if (c >= '0' && c <= '9')
			d = c - '0';
		else if (c >= 'A' && c <= 'F')
			d = 10u + c - 'A';
		else if (c >= 'a' && c <= 'f')
			d = 10u + c - 'a';
		else
			return 0;
		h = (h << 4) | d;
	}
	return h;
}

// A \u escape at `p` (one, or a surrogate pair of two) written as UTF-8;
// the length of the escape, or 0 when it is refused.
template <class Out> size_t jp_utf16(const uint8_t *p, const uint8_t *end, Out &out)
{
	if (end - p < 6)
		return 0;
	unsigned first = jp_hex4(p + 2);
	if (first >= 0xDC00 && first <= 0xDFFF)
		return 0;
	unsigned long cp;
	size_t seq;
	if (first >= 0xD800 && first <= 0xDBFF) {
		const uint8_t *second_at = p + 6;
		if (end - second_at < 6 || second_at[0] != '\\' || second_at[1] != 'u')
			return 0;
		unsigned second = jp_hex4(second_at + 2);
		if (second < 0xDC00 || second > 0xDFFF)
			return 0;
		cp = 0x10000 + (((first & 0x3FF) << 10) | (second & 0x3FF));
		seq = 12;
	} else {
		cp = first;
		seq = 6;
	}
	if (cp < 0x80) {
		out(static_cast<char>(cp));
	} else if (cp < 0x800) {
		out(static_cast<char>(0xC0 | (cp >> 6)));
		out(static_cast<char>(0x80 | (cp & 0x3F)));
	} else if (cp < 0x10000) {
		out(static_cast<char>(0xE0 | (cp >> 12)));
		out(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
		out(static_cast<char>(0x80 | (cp & 0x3F)));
	} else {
		out(static_cast<char>(0xF0 | (cp >> 18)));
		out(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
		out(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
		out(static_cast<char>(0x80 | (cp & 0x3F)));
	}
	return seq;
}

// Decodes the bytes between the quotes (`end` is the closing quote) as
// cJSON does: false for an escape it refuses. The escapes are read from
// the start again here, after the closing quote was found by skipping one
// byte after each backslash; a \u escape can swallow a backslash that the
// first scan paired, so the two readings can differ, as they do in cJSON.
template <class Out> bool jp_decode(const uint8_t *p, const uint8_t *end, Out &out)
{
	while (p < end) {
		if (*p != '\\') {
			out(static_cast<char>(*p));
			p++;
			continue;
		}
		// p + 1 is at most the closing quote.
		uint8_t c = p[1];
		size_t seq = 2;
		switch (c) {
		case 'b': out('\b'); break;
		case 'f': out('\f'); break;
		case 'n': out('\n'); break;
		case 'r': out('\r'); break;
		case 't': out('\t'); break;
		case '"':
		case '\\':
		case '/':
			out(static_cast<char>(c));
			break;
		case 'u':
			seq = jp_utf16(p, end, out);
			if (!seq)
				return false;
			break;
		default:
			return false;
		}
		p += seq;
	}
	return true;
}

struct jp_discard {
	void operator()(char) const {}
};

struct jp_append {
	std::string *out;
	void operator()(char c) const { out->push_back(c); }
};

// A string whose opening quote is at p; the position after its closing
// quote, or null when refused.
const uint8_t *jp_string_at(const jp_ctx &c, const uint8_t *p, struct jp_span *span)
{
	const uint8_t *end = c.end;
	if (p >= end || *p != '"')
		return nullptr;
	const uint8_t *q = p + 1;
	bool escaped = false;
	for (;;) {
		q = jp_find_stop(q, end);
		if (q >= end)
			return nullptr;
		if (*q == '"')
			break;
		if (q + 1 >= end)
			return nullptr;
		escaped = true;
		q += 2;
	}
	if (escaped) {
		jp_discard d;
		if (!jp_decode(p + 1, q, d))
			return nullptr;
	}
	span->begin = static_cast<size_t>(p + 1 - c.base);
	span->end = static_cast<size_t>(q - c.base);
	span->escaped = escaped;
	return q + 1;
}

// A number: the run of number bytes that cJSON copies, of which strtod
// converts the longest prefix it can; null when it converts none.
const uint8_t *jp_number_at(const jp_ctx &c, const uint8_t *q, double *value)
{
	size_t avail = static_cast<size_t>(c.end - q);
	size_t n = 0;
	while (n < avail && jp_number_byte(q[n]))
		n++;

	size_t i = 0;
	bool negative = false;
	if (i < n && (q[i] == '+' || q[i] == '-')) {
		negative = q[i] == '-';
		i++;
	}
	size_t int_start = i;
	while (i < n && jp_digit(q[i]))
		i++;
	size_t int_digits = i - int_start;
	bool plain = true;
	if (i < n && q[i] == '.') {
		size_t j = i + 1;
		while (j < n && jp_digit(q[j]))
			j++;
		if (int_digits + (j - i - 1) == 0)
			return nullptr;
		i = j;
		plain = false;
	} else if (int_digits == 0) {
		return nullptr;
	}
	if (i < n && (q[i] == 'e' || q[i] == 'E')) {
		size_t j = i + 1;
		if (j < n && (q[j] == '+' || q[j] == '-'))
			j++;
		if (j < n && jp_digit(q[j])) {
			while (j < n && jp_digit(q[j]))
				j++;
			i = j;
			plain = false;
		}
	}

	if (value) {
		if (plain && int_digits <= 15) {
			// Exact in a double, as strtod gives it (a minus zero too).
			int64_t v = 0;
			for (size_t k = int_start; k < i; k++)
				v = v * 10 + (q[k] - '0');
			double d = static_cast<double>(v);
			*value = negative ? -d : d;
		} else if (i <= JP_NUMBER_SHORT) {
			char buf[JP_NUMBER_SHORT + 1];
			memcpy(buf, q, i);
			buf[i] = '\0';
			*value = strtod(buf, nullptr);
		} else {
			std::string buf(reinterpret_cast<const char *>(q), i);
			*value = strtod(buf.c_str(), nullptr);
		}
	}
	return q + i;
}

inline uint32_t jp_push(jp_ctx &c, jp_kind kind)
{
	c.tape->emplace_back();
	jp_node &node = c.tape->back();
	node.kind = kind;
	node.escaped = false;
	node.count = 0;
	uint32_t at = static_cast<uint32_t>(c.tape->size() - 1);
	node.next = at + 1;
	return at;
}

inline void jp_push_string(jp_ctx &c, const struct jp_span &span)
{
	uint32_t at = jp_push(c, JP_STRING);
	jp_node &node = (*c.tape)[at];
	node.escaped = span.escaped;
	node.str.begin = span.begin;
	node.str.end = span.end;
}

inline void jp_close(jp_ctx &c, uint32_t at, uint32_t count)
{
	jp_node &node = (*c.tape)[at];
	node.next = static_cast<uint32_t>(c.tape->size());
	node.count = count;
}

template <bool Tape> const uint8_t *jp_value_at(jp_ctx &c, const uint8_t *p);

// An array or an object at `p` (its opening bracket): the elements that
// `element` reads one at a time (returning the position after the element,
// or null), separated by commas, up to the closing `close`.
template <bool Tape, class Element>
const uint8_t *jp_container_at(jp_ctx &c, const uint8_t *p, enum jp_kind kind, char close, Element element)
{
	if (c.depth >= JP_NESTING_LIMIT)
		return nullptr;
	c.depth++;
	uint32_t self = Tape ? jp_push(c, kind) : 0;
	uint32_t count = 0;
	const uint8_t *end = c.end;
	p = jp_ws(p + 1, end);
	if (p < end && *p == close) {
		p++;
	} else {
		for (;;) {
			p = element(p);
			if (!p)
				return nullptr;
			count++;
			p = jp_ws(p, end);
			if (p < end && *p == ',') {
				p = jp_ws(p + 1, end);
				continue;
			}
			break;
		}
		if (p >= end || *p != close)
			return nullptr;
		p++;
	}
	c.depth--;
	if (Tape)
		jp_close(c, self, count);
	return p;
}

template <bool Tape> const uint8_t *jp_array_at(jp_ctx &c, const uint8_t *p)
{
	return jp_container_at<Tape>(c, p, JP_ARRAY, ']', [&c](const uint8_t *q) { return jp_value_at<Tape>(c, q); });
}

template <bool Tape> const uint8_t *jp_object_at(jp_ctx &c, const uint8_t *p)
{
	return jp_container_at<Tape>(c, p, JP_OBJECT, '}', [&c](const uint8_t *q) -> const uint8_t * {
		struct jp_span key;
		q = jp_string_at(c, q, &key);
		if (!q)
			return nullptr;
		if (Tape)
			jp_push_string(c, key);
		q = jp_ws(q, c.end);
		if (q >= c.end || *q != ':')
			return nullptr;
		return jp_value_at<Tape>(c, jp_ws(q + 1, c.end));
	});
}

inline const uint8_t *jp_literal(const jp_ctx &c, const uint8_t *p, const char *word, size_t n)
{
	if (static_cast<size_t>(c.end - p) < n || memcmp(p, word, n) != 0)
		return nullptr;
	return p + n;
}

template <bool Tape> const uint8_t *jp_value_at(jp_ctx &c, const uint8_t *p)
{
	if (p >= c.end)
		return nullptr;
	jp_kind kind;
	switch (*p) {
	case '"': {
		struct jp_span span;
		p = jp_string_at(c, p, &span);
		if (Tape && p)
			jp_push_string(c, span);
		return p;
	}
	case '[':
		return jp_array_at<Tape>(c, p);
	case '{':
		return jp_object_at<Tape>(c, p);
	case 'n':
		p = jp_literal(c, p, "null", 4);
		kind = JP_NULL;
		break;
	case 'f':
		p = jp_literal(c, p, "false", 5);
		kind = JP_FALSE;
		break;
	case 't':
		p = jp_literal(c, p, "true", 4);
		kind = JP_TRUE;
		break;
	default:
		if (*p != '-' && !jp_digit(*p))
			return nullptr;
		if (Tape) {
			double v;
			p = jp_number_at(c, p, &v);
			if (p)
				(*c.tape)[jp_push(c, JP_NUMBER)].number = v;
			return p;
		}
		return jp_number_at(c, p, nullptr);
	}
	if (Tape && p)
		jp_push(c, kind);
	return p;
}

inline jp_ctx jp_context(const struct jp_stream *s, std::vector<jp_node> *tape)
{
	const uint8_t *base = reinterpret_cast<const uint8_t *>(s->text);
	return jp_ctx{base, base + s->len, s->depth, tape};
}

} // namespace

bool jp_begin(struct jp_stream *s, const char *text, size_t len)
{
	s->text = text;
	s->len = len;
	s->pos = 0;
	s->depth = 0;
	if (!text || len == 0)
		return false;
	// A byte-order mark is skipped when more than one byte follows it.
	if (len > 4 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
		s->pos = 3;
	jp_ctx c = jp_context(s, nullptr);
	s->pos = static_cast<size_t>(jp_ws(c.base + s->pos, c.end) - c.base);
	return true;
}

int jp_peek(const struct jp_stream *s)
{
	return s->pos < s->len ? static_cast<uint8_t>(s->text[s->pos]) : -1;
}

bool jp_enter(struct jp_stream *s, char open, bool *empty)
{
	char close = open == '[' ? ']' : '}';
	if (jp_peek(s) != static_cast<uint8_t>(open) || s->depth >= JP_NESTING_LIMIT)
		return false;
	jp_ctx c = jp_context(s, nullptr);
	const uint8_t *p = jp_ws(c.base + s->pos + 1, c.end);
	if (p >= c.end)
		return false;
	*empty = *p == static_cast<uint8_t>(close);
	if (*empty)
		p = jp_ws(p + 1, c.end);
	else
		s->depth++;
	s->pos = static_cast<size_t>(p - c.base);
	return true;
}

bool jp_key(struct jp_stream *s, struct jp_span *key)
{
	jp_ctx c = jp_context(s, nullptr);
	const uint8_t *p = jp_string_at(c, c.base + s->pos, key);
	if (!p)
		return false;
	p = jp_ws(p, c.end);
	if (p >= c.end || *p != ':')
		return false;
	s->pos = static_cast<size_t>(jp_ws(p + 1, c.end) - c.base);
	return true;
}

bool jp_value(struct jp_stream *s, std::vector<jp_node> *tape)
{
	jp_ctx c = jp_context(s, tape);
	const uint8_t *p;
	if (tape) {
		tape->clear();
		p = jp_value_at<true>(c, c.base + s->pos);
	} else {
		p = jp_value_at<false>(c, c.base + s->pos);
	}
	if (!p)
		return false;
	s->pos = static_cast<size_t>(jp_ws(p, c.end) - c.base);
	return true;
}

int jp_next(struct jp_stream *s, char close)
{
	int c = jp_peek(s);
	if (c == ',') {
		jp_ctx x = jp_context(s, nullptr);
		s->pos = static_cast<size_t>(jp_ws(x.base + s->pos + 1, x.end) - x.base);
		return 1;
	}
	if (c == static_cast<uint8_t>(close)) {
		jp_ctx x = jp_context(s, nullptr);
		s->pos = static_cast<size_t>(jp_ws(x.base + s->pos + 1, x.end) - x.base);
		s->depth--;
		return 0;
	}
	return -1;
}

bool jp_check(const char *text, size_t len)
{
	struct jp_stream s;
	// Whatever follows the value is not looked at.
	return jp_begin(&s, text, len) && jp_value(&s, nullptr);
}

const char *jp_string(const char *text, size_t begin, size_t end, bool escaped, std::string *out, size_t *len)
{
	const char *data;
	size_t n;
	if (!escaped) {
		data = text + begin;
		n = end - begin;
	} else {
		out->clear();
		jp_append a{out};
		const uint8_t *base = reinterpret_cast<const uint8_t *>(text);
		jp_decode(base + begin, base + end, a);
		data = out->data();
		n = out->size();
	}
	// Texts end at their first NUL byte.
	if (const void *nul = memchr(data, 0, n))
		n = static_cast<size_t>(static_cast<const char *>(nul) - data);
	*len = n;
	return data;
}

bool jp_key_equals(const char *text, size_t begin, size_t end, bool escaped, const char *name, size_t name_len)
{
	std::string buf;
	const char *key;
	size_t n;
	if (escaped) {
		key = jp_string(text, begin, end, true, &buf, &n);
	} else {
		key = text + begin;
		n = end - begin;
		// A NUL byte in the key ends it.
		if (n > name_len && key[name_len] == '\0')
			n = name_len;
	}
	if (n != name_len)
		return false;
	if (memcmp(key, name, n) == 0)
		return true;
	for (size_t i = 0; i < n; i++) {
		unsigned char a = static_cast<unsigned char>(key[i]);
		unsigned char b = static_cast<unsigned char>(name[i]);
		if (a >= 'A' && a <= 'Z')
			a = static_cast<unsigned char>(a + 32);
		if (b >= 'A' && b <= 'Z')
			b = static_cast<unsigned char>(b + 32);
		if (a != b)
			return false;
	}
	return true;
}
