// The disassembler: byte code as assembly text, with labels, switch targets
// and function headers.
//
// Everything is formatted by hand into one buffer: a listing writes several
// lines per instruction, and per-argument printf would dominate its time.
#include "dasm.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "code_reader.h"
#include "scrutor.h"
#include "sjis_table.h"
#include "tessel/pool.h"
#include "tessel/string.h"
#include "tessel/system.h"

// ---- Output ----

void dasm_flush(struct dasm_state *dasm)
{
	dasm->header_start = 0;
	if (dasm->buf_len && fwrite(dasm->buf, dasm->buf_len, 1, dasm->out) != 1) {
		dasm->buf_len = 0;
		ERROR("Failed to write output: %s", strerror(errno));
	}
	dasm->buf_len = 0;
}

void dasm_write_long(struct dasm_state *dasm, const char *text, size_t len)
{
	dasm_flush(dasm);
	if (len > DASM_BUFFER_SIZE) {
		if (fwrite(text, len, 1, dasm->out) != 1)
			ERROR("Failed to write output: %s", strerror(errno));
		return;
	}
	memcpy(dasm->buf, text, len);
	dasm->buf_len = len;
}

static inline void dasm_puts(struct dasm_state *dasm, const char *text)
{
	dasm_write(dasm, text, strlen(text));
}

static const char digit_pairs[] =
	"00010203040506070809101112131415161718192021222324252627282930313233343536373839"
	"40414243444546474849505152535455565758596061626364656667686970717273747576777879"
	"8081828384858687888990919293949596979899";

static inline char *format_u64(char *p, uint64_t v)
{
	if (v < 10) {
		*p = static_cast<char>('0' + v);
		return p + 1;
	}
	if (v < 100) {
		memcpy(p, digit_pairs + 2 * v, 2);
		return p + 2;
	}
	// Counted first, then written from the last digit back in place.
	unsigned n = 3;
	for (uint64_t bound = 1000; n < 20 && v >= bound; bound *= 10)
		n++;
	char *end = p + n;
	char *q = end;
	while (v >= 100) {
		unsigned r = static_cast<unsigned>(v % 100);
		v /= 100;
		q -= 2;
		memcpy(q, digit_pairs + 2 * r, 2);
	}
	if (v >= 10) {
		q -= 2;
		memcpy(q, digit_pairs + 2 * v, 2);
	} else {
		*--q = static_cast<char>('0' + v);
	}
	return end;
}

// Writes up to four bytes more than the number's digits.
[[gnu::always_inline]] static inline char *format_u32(char *p, uint32_t v)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	// Most numbers in code are below 10000: four digits are made and the
	// leading zeros shifted out, with no branch on the digit count.
	if (v < 10000) {
		uint16_t hi, lo;
		memcpy(&hi, digit_pairs + 2 * (v / 100), 2);
		memcpy(&lo, digit_pairs + 2 * (v % 100), 2);
		uint32_t digits = hi | static_cast<uint32_t>(lo) << 16;
		unsigned n = 1 + (v >= 10) + (v >= 100) + (v >= 1000);
		digits >>= 8 * (4 - n);
		memcpy(p, &digits, 4);
		return p + n;
	}
#endif
	return format_u64(p, v);
}

[[gnu::always_inline]] static inline char *format_i32(char *p, int32_t v)
{
	if (v < 0) {
		*p++ = '-';
		return format_u32(p, 0u - static_cast<uint32_t>(v));
	}
	return format_u32(p, static_cast<uint32_t>(v));
}

// "0x" and lower-case hexadecimal without leading zeros; writes ten bytes
// whatever the digit count.
[[gnu::always_inline]] static inline char *format_hex(char *p, uint32_t v)
{
	*p++ = '0';
	*p++ = 'x';
	// As many digits as the highest set bit needs (one for zero).
	unsigned n = (35 - static_cast<unsigned>(__builtin_clz(v | 1))) / 4;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	// All eight digits at once, one per byte (byte k: bits 4k to 4k+3),
	// then in reading order with the leading zeros shifted out.
	uint64_t x = v;
	x = (x | x << 16) & 0x0000FFFF0000FFFFull;
	x = (x | x << 8) & 0x00FF00FF00FF00FFull;
	x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;
	uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
	x += 0x3030303030303030ull + letters * ('a' - '0' - 10);
	x = __builtin_bswap64(x) >> (8 * (8 - n));
	memcpy(p, &x, 8);
	return p + n;
#else
	static const char digits[] = "0123456789abcdef";
	memset(p, '0', 8);
	char *end = p + n;
	for (char *q = end; q > p; v >>= 4)
		*--q = digits[v & 0xF];
	return end;
#endif
}

void dasm_put_int(struct dasm_state *dasm, int32_t value)
{
	char *p = dasm_reserve(dasm, 11);
	dasm->buf_len = static_cast<size_t>(format_i32(p, value) - dasm->buf);
}

void dasm_put_hex(struct dasm_state *dasm, uint32_t value)
{
	char *p = dasm_reserve(dasm, 10);
	dasm->buf_len = static_cast<size_t>(format_hex(p, value) - dasm->buf);
}

// "%f": the value rounded to six decimals, ties to even, computed exactly.
// A float is m * 2^e with m below 2^24, so m * 10^6 = m * 15625 * 2^6 fits
// in 64 bits; values too large for that shift, and NaN and infinities, go
// to snprintf.
char *dasm_format_float(char *p, float f)
{
	uint32_t bits;
	memcpy(&bits, &f, 4);
	bool negative = bits >> 31;
	int exp_field = static_cast<int>(bits >> 23 & 0xFF);
	uint64_t m = bits & 0x7FFFFF;
	if (exp_field == 0xFF)
		return p + snprintf(p, 64, "%f", static_cast<double>(f));
	int e;
	if (exp_field == 0) {
		e = -149;
	} else {
		m |= 0x800000;
		e = exp_field - 150;
	}
	// The value times 10^6 is n * 2^shift.
	uint64_t n = m * 15625;
	int shift = e + 6;
	uint64_t scaled;
	if (shift >= 0) {
		if (shift > 24 || (n << shift) >> shift != n)
			return p + snprintf(p, 64, "%f", static_cast<double>(f));
		scaled = n << shift;
	} else if (shift <= -64) {
		scaled = 0;
	} else {
		int down = -shift;
		uint64_t q = n >> down;
		uint64_t r = n & ((uint64_t(1) << down) - 1);
		uint64_t half = uint64_t(1) << (down - 1);
		if (r > half || (r == half && (q & 1)))
			q++;
		scaled = q;
	}
	if (negative)
		*p++ = '-';
	p = format_u64(p, scaled / 1000000);
	*p++ = '.';
	uint32_t frac = static_cast<uint32_t>(scaled % 1000000);
	for (int i = 5; i >= 0; i--) {
		p[i] = static_cast<char>('0' + frac % 10);
		frac /= 10;
	}
	return p + 6;
}

void dasm_put_float(struct dasm_state *dasm, uint32_t bits)
{
	float f;
	memcpy(&f, &bits, sizeof f);
	// The largest float needs 39 digits before the point.
	char *p = dasm_reserve(dasm, 64);
	dasm->buf_len = static_cast<size_t>(dasm_format_float(p, f) - dasm->buf);
}

// ---- Names and texts ----

enum {
	// ASCII that every ASCII-compatible, stateless encoding maps to itself
	// (no shift or escape bytes of the stateful ones).
	CC_PLAIN = 1,
	// Ends a bare argument: the name must be quoted.
	CC_BREAK = 2,
	// Escaped inside quotes.
	CC_ESCAPE = 4,
};

// The ASCII bytes that are not plain (SO, SI, ESC, '+', '~'), and the
// bytes of the other classes.
static constexpr char not_plain_ascii[] = { 0x0E, 0x0F, 0x1B, '+', '~' };
static constexpr char break_bytes[] = { ' ', '\t', '\r', '\n', '"', ';' };
static constexpr char escape_bytes[] = { '\\', '"', '\n' };

struct char_classes {
	uint8_t c[256];
	constexpr char_classes() : c()
	{
		for (int i = 1; i < 0x80; i++)
			c[i] = CC_PLAIN;
		for (char b : not_plain_ascii)
			c[static_cast<unsigned char>(b)] = 0;
		for (char b : break_bytes)
			c[static_cast<unsigned char>(b)] |= CC_BREAK;
		for (char b : escape_bytes)
			c[static_cast<unsigned char>(b)] |= CC_ESCAPE;
	}
};

static constexpr char_classes char_class;

static inline uint8_t cclass(char c)
{
	return char_class.c[static_cast<unsigned char>(c)];
}

// Whether plain texts come out of both conversions unchanged, tried once
// per listing on a text of every plain byte.
static bool plain_texts_unchanged(struct dasm_state *dasm)
{
	if (dasm->plain_unchanged < 0) {
		char probe[128];
		size_t n = 0;
		for (int c = 1; c < 0x80; c++)
			if (cclass(static_cast<char>(c)) & CC_PLAIN)
				probe[n++] = static_cast<char>(c);
		probe[n] = '\0';
		char *out = encode_text_output(probe);
		char *utf8 = encode_text_utf8(probe);
		dasm->plain_unchanged = !strcmp(out, probe) && !strcmp(utf8, probe);
		free(out);
		free(utf8);
	}
	return dasm->plain_unchanged;
}

// Scans a text: its length and the classes of its bytes when it is all
// plain bytes (and so its own converted form); false otherwise.
static inline bool scan_plain(struct dasm_state *dasm, const char *text, size_t *len, uint8_t *classes)
{
	const char *p = text;
	uint8_t seen = 0;
	uint8_t c;
	while ((c = cclass(*p)) & CC_PLAIN) {
		seen |= c;
		p++;
	}
	*len = static_cast<size_t>(p - text);
	*classes = seen;
	return !*p && (dasm->plain_unchanged > 0 || (dasm->plain_unchanged < 0 && plain_texts_unchanged(dasm)));
}

// Names are short: they are copied in the same pass that checks their
// bytes, straight into the output buffer.
enum { DASM_NAME_FAST_MAX = 64 };
static_assert(DASM_NAME_FAST_MAX % 16 == 0, "names are copied in blocks of 16 bytes");

// Type texts are copied in whole blocks of this many bytes: each has at
// least this much room behind it.
enum { DASM_TYPE_ROOM = 32 };

// How a variable writes its initial value: a text in double quotes,
// " = %f", " = %d", or nothing (the codes that store none).
enum dasm_init_form : uint8_t {
	DASM_INIT_NONE,
	DASM_INIT_STRING,
	DASM_INIT_FLOAT,
	DASM_INIT_INT,
};

// Names are scanned sixteen bytes at a time where the processor has the
// instructions for it. The scan reads whole blocks, past a name's end (but
// never into the next page), which address checking would report: in such
// builds the scan is a function of its own that is not checked.
#if defined(__SSE2__)
#define DASM_BLOCK_SCAN 1
#if defined(__SANITIZE_ADDRESS__)
#define DASM_SCAN_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DASM_SCAN_CHECKED 1
#endif
#endif
#endif

#ifdef DASM_SCAN_CHECKED
#define DASM_SCAN_INLINE [[gnu::noinline, gnu::no_sanitize_address]] static
#else
#define DASM_SCAN_INLINE [[gnu::always_inline]] static inline
#endif

#ifdef DASM_BLOCK_SCAN
// The block scan compares with the bytes of the class lists from 0x20 up:
// a byte below 0x20 (the end, and the rare control bytes) stops it and
// leaves the block to the byte-wise scan, and one from 0x80 is never plain.
template <size_t N>
struct block_bytes {
	char b[N];
	size_t n;
};

template <size_t N>
static constexpr block_bytes<N> block_bytes_of(const char (&list)[N])
{
	block_bytes<N> out{};
	for (char c : list)
		if (static_cast<unsigned char>(c) >= 0x20)
			out.b[out.n++] = c;
	return out;
}

static constexpr auto block_not_plain = block_bytes_of(not_plain_ascii);
static constexpr auto block_break = block_bytes_of(break_bytes);
static constexpr auto block_escape = block_bytes_of(escape_bytes);
#endif

// Copies a name of plain bytes to p while scanning it: its length, with the
// classes of its bytes in *seen; SIZE_MAX (p then holds scratch) when the
// name has a byte that is not plain or is longer than `max`. The caller
// has made room for `max` bytes, rounded up to 16.
DASM_SCAN_INLINE size_t copy_plain_name(char *p, const char *name, size_t max, uint8_t *seen)
{
	uint8_t acc = 0;
	size_t i = 0;
#ifdef DASM_BLOCK_SCAN
	// Sixteen bytes at a time, classed by comparisons: the end of a short
	// name is found without a branch per byte. A block is read only
	// where it lies within one page, so reading past the name's end
	// cannot fault; near a page's end, and from a block with a control
	// byte in the name, the bytes are taken one by one.
	for (; i < max; i += 16) {
		const char *s = name + i;
		if ((reinterpret_cast<uintptr_t>(s) & 4095) > 4096 - 16)
			break;
		__m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
		_mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), v);
		// A mask of the bytes in the block equal to any of `bytes`.
		auto any_of = [v](const auto &bytes) {
			__m128i m = _mm_setzero_si128();
#pragma GCC unroll 8
			for (size_t j = 0; j < bytes.n; j++)
				m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(bytes.b[j])));
			return static_cast<unsigned>(_mm_movemask_epi8(m));
		};
		__m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
		unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, control)))
			| any_of(block_not_plain);
		unsigned brk = any_of(block_break);
		unsigned esc = any_of(block_escape);
		// The bytes before the first that stops the scan.
		unsigned k = stop ? static_cast<unsigned>(__builtin_ctz(stop)) : 16;
		unsigned before = (1u << k) - 1;
		uint8_t classes = static_cast<uint8_t>((brk & before ? CC_BREAK : 0) | (esc & before ? CC_ESCAPE : 0));
		if (stop) {
			unsigned char c = static_cast<unsigned char>(s[k]);
			if (c == 0 || c >= 0x20) {
				*seen = static_cast<uint8_t>(acc | classes | (i + k ? CC_PLAIN : 0));
				return c ? SIZE_MAX : i + k;
			}
			break;
		}
		acc |= static_cast<uint8_t>(classes | CC_PLAIN);
	}
	if (i >= max)
		return SIZE_MAX;
#endif
	for (; i < max; i++) {
		char c = name[i];
		uint8_t k = cclass(c);
		if (!(k & CC_PLAIN)) {
			*seen = acc;
			return c ? SIZE_MAX : i;
		}
		acc |= k;
		p[i] = c;
	}
	return SIZE_MAX;
}

// Writes the text escaped (backslash, double quote, line feed), without
// the quotes.
static void put_escaped(struct dasm_state *dasm, const char *text, size_t len)
{
	const char *run = text;
	const char *end = text + len;
	for (const char *p = text; p < end; p++) {
		if (!(cclass(*p) & CC_ESCAPE))
			continue;
		dasm_write(dasm, run, static_cast<size_t>(p - run));
		char esc[2] = { '\\', *p == '\n' ? 'n' : *p };
		dasm_write(dasm, esc, 2);
		run = p + 1;
	}
	dasm_write(dasm, run, static_cast<size_t>(end - run));
}

static void put_quoted(struct dasm_state *dasm, const char *text, size_t len)
{
	if (len > DASM_BUFFER_SIZE / 4) {
		dasm_putc(dasm, '"');
		put_escaped(dasm, text, len);
		dasm_putc(dasm, '"');
		return;
	}
	// At most two bytes for each byte, and the quotes.
	char *p = dasm_reserve(dasm, 2 * len + 2);
	*p++ = '"';
	for (size_t i = 0; i < len; i++) {
		char c = text[i];
		if (cclass(c) & CC_ESCAPE) {
			*p++ = '\\';
			c = c == '\n' ? 'n' : c;
		}
		*p++ = c;
	}
	*p++ = '"';
	dasm->buf_len = static_cast<size_t>(p - dasm->buf);
}

// A text converted by the run's table into dasm->table_out, `plain_len` of
// its bytes already known to be plain: the converted bytes and their
// length, or null when the run has no table or the table cannot.
static const char *convert_by_table(struct dasm_state *dasm, const char *text, size_t plain_len, size_t *len)
{
	if (!sjis_table_active())
		return nullptr;
	size_t n = plain_len + strlen(text + plain_len);
	if (dasm->table_out.size() < 4 * n + 4)
		dasm->table_out.resize(4 * n + 4);
	char *out = dasm->table_out.data();
	memcpy(out, text, plain_len);
	char *end = sjis_table_convert_to(text + plain_len, n - plain_len, out + plain_len);
	if (!end)
		return nullptr;
	*len = static_cast<size_t>(end - out);
	return out;
}

// A model text converted to the output encoding, into dasm->converted; the
// pointer is to its bytes (the text itself when it is plain).
static const char *convert_output(struct dasm_state *dasm, const char *text, size_t *len)
{
	uint8_t classes;
	if (scan_plain(dasm, text, len, &classes))
		return text;
	if (const char *conv = convert_by_table(dasm, text, *len, len))
		return conv;
	char *conv = encode_text_output(text);
	dasm->converted.assign(conv);
	free(conv);
	*len = dasm->converted.size();
	return dasm->converted.data();
}

void dasm_print_string(struct dasm_state *dasm, const char *text)
{
	size_t len;
	uint8_t classes;
	if (scan_plain(dasm, text, &len, &classes) && !(classes & CC_ESCAPE) && len <= DASM_BUFFER_SIZE / 4) {
		// Nothing to escape: the text goes between its quotes as it is.
		char *p = dasm_reserve(dasm, len + 2);
		*p++ = '"';
		memcpy(p, text, len);
		p[len] = '"';
		dasm->buf_len = static_cast<size_t>(p + len + 1 - dasm->buf);
		return;
	}
	const char *conv = convert_output(dasm, text, &len);
	put_quoted(dasm, conv, len);
}

// A bare name is read back up to the next separator, quote or semicolon,
// and one ending in a colon reads as a label: such names, and empty ones,
// must be quoted to stay one argument.
static bool name_needs_quotes(uint8_t classes, const char *name, size_t len, bool has_suffix)
{
	if (classes & CC_BREAK)
		return true;
	return !has_suffix && (len == 0 || name[len - 1] == ':');
}

static uint8_t text_classes_n(const char *text, size_t len)
{
	uint8_t seen = 0;
	for (size_t i = 0; i < len; i++)
		seen |= cclass(text[i]);
	return seen;
}

static uint8_t text_classes(const char *text)
{
	uint8_t seen = 0;
	for (const char *p = text; *p; p++)
		seen |= cclass(*p);
	return seen;
}

// put_identifier for any name.
[[gnu::noinline]] static void put_identifier_slow(struct dasm_state *dasm, const char *name, int32_t suffix)
{
	size_t len;
	uint8_t classes;
	bool quoted;
	char *conv = nullptr;
	const char *text = name;
	if (scan_plain(dasm, name, &len, &classes)) {
		quoted = name_needs_quotes(classes, name, len, suffix > 0);
	} else if (const char *conv_text = convert_by_table(dasm, name, len, &len)) {
		// With a table the output encoding is UTF-8: one conversion
		// serves both the quoting and the output.
		text = conv_text;
		quoted = name_needs_quotes(text_classes_n(text, len), text, len, suffix > 0);
	} else {
		char *utf8 = encode_text_utf8(name);
		size_t utf8_len = strlen(utf8);
		quoted = name_needs_quotes(text_classes(utf8), utf8, utf8_len, suffix > 0);
		free(utf8);
		conv = encode_text_output(name);
		text = conv;
		len = strlen(conv);
	}
	if (quoted) {
		dasm_putc(dasm, '"');
		put_escaped(dasm, text, len);
	} else {
		dasm_write(dasm, text, len);
	}
	free(conv);
	if (suffix > 0) {
		char *p = dasm_reserve(dasm, 12);
		*p++ = '#';
		dasm->buf_len = static_cast<size_t>(format_i32(p, suffix) - dasm->buf);
	}
	if (quoted)
		dasm_putc(dasm, '"');
}

// A short, plain name that needs no quotes, with its "#N" suffix, written
// at p: the end, or null when the name needs put_identifier. Writes at most
// DASM_NAME_FAST_MAX + 12 bytes.
[[gnu::always_inline]] static inline char *put_name_fast(const struct dasm_state *dasm, char *p,
	const char *name, int32_t suffix)
{
	if (!name || dasm->plain_unchanged <= 0)
		return nullptr;
	uint8_t classes;
	size_t len = copy_plain_name(p, name, DASM_NAME_FAST_MAX, &classes);
	if (len == SIZE_MAX || name_needs_quotes(classes, p, len, suffix > 0))
		return nullptr;
	p += len;
	if (suffix > 0) {
		*p++ = '#';
		p = format_i32(p, suffix);
	}
	return p;
}

// A name with its "#N" suffix (none when N is 0); the suffix stands inside
// the quotes of a quoted name. The quoting is decided on the UTF-8 form.
static inline void put_identifier(struct dasm_state *dasm, const char *name, int32_t suffix)
{
	// Most names are short, plain and bare: copied and checked in one pass.
	if (DASM_BUFFER_SIZE - dasm->buf_len >= DASM_NAME_FAST_MAX + 12) {
		if (char *end = put_name_fast(dasm, dasm->buf + dasm->buf_len, name, suffix)) {
			dasm->buf_len = static_cast<size_t>(end - dasm->buf);
			return;
		}
	}
	put_identifier_slow(dasm, name ? name : "", suffix);
}

void dasm_print_identifier(struct dasm_state *dasm, const char *name)
{
	put_identifier(dasm, name, 0);
}

static inline const char *text_or_empty(const char *text)
{
	return text ? text : "";
}

// Suffix numbers of a list of names: how many earlier entries share each
// entry's name. Short lists compare pairwise; long ones hash. `record(i)`
// is the record holding name i, fetched early; the names read are left in
// the state's `suffix_names`.
template <class Suffixes, class Name, class Record>
static void make_suffixes(struct dasm_state *dasm, Suffixes &suffix, int32_t count, Name name, Record record)
{
	big_vector<const char *> &names = dasm->suffix_names;
	size_t n = static_cast<size_t>(count > 0 ? count : 0);
	suffix.assign(n, 0);
	names.resize(n);
	if (n <= 16) {
		for (size_t i = 0; i < n; i++) {
			names[i] = name(i);
			for (size_t k = 0; k < i; k++)
				suffix[i] += !strcmp(names[k], names[i]);
		}
		return;
	}
	size_t cap = 32;
	while (cap < 2 * n)
		cap <<= 1;
	// The names are compared only when their hashes agree. Probed all
	// over: huge pages spare the TLB misses of a large table.
	big_vector<struct dasm_name_slot> slots(cap, dasm_name_slot{ 0, -1 });
	// The names are hashed first, their records and bytes fetched a few
	// ahead; then the slots are probed, each fetched early too. How many
	// entries so far share a name is counted at its first entry.
	enum { AHEAD = 8 };
	big_vector<uint32_t> hashes(n);
	for (size_t i = 0; i < n; i++) {
		if (i + 2 * AHEAD < n)
			__builtin_prefetch(record(i + 2 * AHEAD));
		if (i + AHEAD < n)
			__builtin_prefetch(name(i + AHEAD));
		const char *s = name(i);
		names[i] = s;
		uint64_t h = 0xcbf29ce484222325ull;
		for (const char *p = s; *p; p++)
			h = (h ^ static_cast<unsigned char>(*p)) * 0x100000001b3ull;
		hashes[i] = static_cast<uint32_t>(h ^ (h >> 32));
	}
	auto slot_of = [&](uint32_t h) { return static_cast<size_t>(h * 0x9E3779B1u) & (cap - 1); };
	big_vector<int32_t> seen(n);
	for (size_t i = 0; i < n; i++) {
		if (i + AHEAD < n)
			__builtin_prefetch(&slots[slot_of(hashes[i + AHEAD])]);
		uint32_t h = hashes[i];
		size_t k = slot_of(h);
		while (slots[k].first >= 0
				&& (slots[k].hash != h || strcmp(names[static_cast<size_t>(slots[k].first)], names[i])))
			k = (k + 1) & (cap - 1);
		if (slots[k].first < 0) {
			slots[k].hash = h;
			slots[k].first = static_cast<int32_t>(i);
		}
		suffix[i] = seen[static_cast<size_t>(slots[k].first)]++;
	}
}

// A function's suffix is its position among the functions of its name in
// the name index, which lists them in the order they were added: counting
// in function order gives the same numbers for the whole table at once.
// Names and suffixes sit side by side, so that a call names its function
// from one small record rather than from the function's whole record.
static void make_function_names(struct dasm_state *dasm)
{
	struct ain *ain = dasm->ain;
	big_vector<int32_t> &suffix = dasm->name_suffix;
	big_vector<const char *> &names = dasm->suffix_names;
	make_suffixes(dasm, suffix, ain->nr_functions,
		[&](size_t i) { return text_or_empty(ain->functions[i].name); },
		[&](size_t i) { return &ain->functions[i]; });
	dasm->function_names.resize(suffix.size());
	for (size_t i = 0; i < suffix.size(); i++)
		dasm->function_names[i] = { names[i], suffix[i] };
}

static void print_function_name(struct dasm_state *dasm, int n)
{
	const dasm_function_name &fn = dasm->function_names[n];
	put_identifier(dasm, fn.name, fn.suffix);
}

static inline bool same_text(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	return *a == *b;
}

// The first two bytes of a name (the second only when the first is not
// its end): names of one key are the same name when it ends within them.
static inline uint16_t name_key(const char *name)
{
	unsigned char c0 = static_cast<unsigned char>(name[0]);
	return static_cast<uint16_t>(c0 ? c0 | static_cast<unsigned char>(name[1]) << 8 : 0);
}

// A local's suffix counts the variables before it of the same name; the
// counts of the current function are kept until another function's
// locals are written. Only names of the same first two bytes are
// compared.
[[gnu::noinline]] static int32_t local_suffix_slow(struct dasm_state *dasm, int function, int n)
{
	const struct ain_function *f = &dasm->ain->functions[function];
	if (dasm->suffix_function != function) {
		dasm->suffix_function = function;
		size_t nr_vars = static_cast<size_t>(f->nr_vars);
		if (f->nr_vars > 64) {
			make_suffixes(dasm, dasm->local_suffix, f->nr_vars,
				[&](size_t i) { return text_or_empty(f->vars[i].name); },
				[&](size_t i) { return &f->vars[i]; });
		} else {
			dasm->local_suffix.assign(nr_vars, -1);
			dasm->local_keys.resize(nr_vars);
			for (size_t i = 0; i < nr_vars; i++)
				dasm->local_keys[i] = name_key(text_or_empty(f->vars[i].name));
		}
	}
	int32_t &suffix = dasm->local_suffix[n];
	if (suffix < 0) {
		const char *name = text_or_empty(f->vars[n].name);
		const uint16_t *keys = dasm->local_keys.data();
		uint16_t key = keys[n];
		int32_t count = 0;
		if (key > 0xFF) {
			for (int i = 0; i < n; i++)
				if (keys[i] == key)
					count += same_text(text_or_empty(f->vars[i].name) + 2, name + 2);
		} else {
			for (int i = 0; i < n; i++)
				count += keys[i] == key;
		}
		suffix = count;
	}
	return suffix;
}

// The suffix of local n of `function` (n must be a valid variable number).
static inline int32_t local_suffix(struct dasm_state *dasm, int function, int n)
{
	if (dasm->suffix_function == function) {
		int32_t suffix = dasm->local_suffix[static_cast<size_t>(n)];
		if (suffix >= 0)
			return suffix;
	}
	return local_suffix_slow(dasm, function, n);
}

void dasm_print_local_variable(struct dasm_state *dasm, int function, int n)
{
	const struct ain_function *f = &dasm->ain->functions[function];
	put_identifier(dasm, f->vars[n].name, local_suffix(dasm, function, n));
}

void dasm_print_global(struct dasm_state *dasm, int n)
{
	put_identifier(dasm, dasm->ain->globals[n].name, 0);
}

void dasm_print_struct(struct dasm_state *dasm, int n)
{
	put_identifier(dasm, dasm->ain->structures[n].name, 0);
}

void dasm_print_member(struct dasm_state *dasm, int struc, int n)
{
	put_identifier(dasm, dasm->ain->structures[struc].members[n].name, 0);
}

bool dasm_member_name_is(struct dasm_state *dasm, int struc, int n, const char *utf8)
{
	char *name = encode_text_utf8(text_or_empty(dasm->ain->structures[struc].members[n].name));
	bool same = !strcmp(name, utf8);
	free(name);
	return same;
}

void dasm_print_string_number(struct dasm_state *dasm, int n)
{
	dasm_print_string(dasm, dasm->ain->strings[n]->text);
}

// Library names are written as stored, unconverted, as the assembler reads
// them; quoted only when they would not read back as one argument.
static void print_library(struct dasm_state *dasm, int lib)
{
	const char *name = text_or_empty(dasm->ain->libraries[lib].name);
	size_t len = strlen(name);
	if (name_needs_quotes(text_classes(name), name, len, false))
		put_quoted(dasm, name, len);
	else
		dasm_write(dasm, name, len);
}

static void print_hll_function(struct dasm_state *dasm, int lib, int n)
{
	struct ain_library *l = &dasm->ain->libraries[lib];
	if (dasm->hll_suffix.empty())
		dasm->hll_suffix.resize(static_cast<size_t>(dasm->ain->nr_libraries));
	std::vector<int32_t> &s = dasm->hll_suffix[lib];
	if (s.empty())
		make_suffixes(dasm, s, l->nr_functions, [&](size_t i) { return text_or_empty(l->functions[i].name); },
			[&](size_t i) { return &l->functions[i]; });
	put_identifier(dasm, l->functions[n].name, s[n]);
}

// ---- Function headers ----

// Appends a model text converted to the output encoding.
static void append_converted(struct dasm_state *dasm, std::string &out, const char *text)
{
	size_t len;
	uint8_t classes;
	if (scan_plain(dasm, text, &len, &classes)) {
		out.append(text, len);
		return;
	}
	char *conv = encode_text_output(text);
	out += conv;
	free(conv);
}

// The type codes that have a text of their own; any other is warned about
// by ain_strtype_d at every use, so its text is never kept.
static bool type_code_is_named(int32_t data)
{
	switch (data) {
	case AIN_VOID: case AIN_INT: case AIN_FLOAT: case AIN_STRING: case AIN_STRUCT:
	case AIN_ARRAY_INT: case AIN_ARRAY_FLOAT: case AIN_ARRAY_STRING: case AIN_ARRAY_STRUCT:
	case AIN_REF_INT: case AIN_REF_FLOAT: case AIN_REF_STRING: case AIN_REF_STRUCT:
	case AIN_REF_ARRAY_INT: case AIN_REF_ARRAY_FLOAT: case AIN_REF_ARRAY_STRING:
	case AIN_REF_ARRAY_STRUCT: case AIN_IMAIN_SYSTEM: case AIN_FUNC_TYPE: case AIN_ARRAY_FUNC_TYPE:
	case AIN_REF_FUNC_TYPE: case AIN_REF_ARRAY_FUNC_TYPE: case AIN_BOOL: case AIN_ARRAY_BOOL:
	case AIN_REF_BOOL: case AIN_REF_ARRAY_BOOL: case AIN_LONG_INT: case AIN_ARRAY_LONG_INT:
	case AIN_REF_LONG_INT: case AIN_REF_ARRAY_LONG_INT: case AIN_DELEGATE: case AIN_ARRAY_DELEGATE:
	case AIN_UNKNOWN_TYPE_67: case AIN_REF_ARRAY_DELEGATE: case AIN_UNKNOWN_TYPE_74:
	case AIN_UNKNOWN_TYPE_75: case AIN_ARRAY: case AIN_REF_ARRAY: case AIN_ITERATOR: case AIN_ENUM1:
	case AIN_UNKNOWN_TYPE_87: case AIN_IFACE: case AIN_ENUM2: case AIN_ENUM3: case AIN_REF_ENUM:
	case AIN_UNKNOWN_TYPE_95: case AIN_UNKNOWN_TYPE_100:
		return true;
	default:
		return false;
	}
}

// A key for a type with nested types; false for trees too deep or wide to
// be worth keeping, or holding a code whose text is warned about.
static bool type_key_of(std::string &key, const struct ain_type *t, int depth)
{
	int32_t data = static_cast<int32_t>(t->data);
	if (depth > 8 || key.size() > 256 || !type_code_is_named(data))
		return false;
	int32_t fields[3] = { data, t->struc, t->rank };
	key.append(reinterpret_cast<const char *>(fields), sizeof fields);
	if (t->array_type && ain_is_array_data_type(data))
		for (int32_t i = 0; i < t->rank; i++)
			if (!type_key_of(key, &t->array_type[i], depth + 1))
				return false;
	return true;
}

static void render_type(struct dasm_state *dasm, std::string &out, const struct ain_type *t)
{
	char *text = ain_strtype_d(dasm->ain, t);
	append_converted(dasm, out, text);
	free(text);
}

// Appends a type's text (as ain_strtype_d renders it) converted; the text
// of a type without nested types is made once per listing (no text of a
// named type is empty).
static void append_type(struct dasm_state *dasm, std::string &out, const struct ain_type *t)
{
	int32_t data = static_cast<int32_t>(t->data);
	if (!type_code_is_named(data)) {
		render_type(dasm, out, t);
		return;
	}
	if (t->array_type && ain_is_array_data_type(data)) {
		// Keyed by the whole tree of codes, structures and ranks.
		std::string &key = dasm->type_key;
		key.clear();
		if (!type_key_of(key, t, 0)) {
			render_type(dasm, out, t);
			return;
		}
		auto it = dasm->nested_types.find(key);
		if (it == dasm->nested_types.end()) {
			it = dasm->nested_types.emplace(key, std::string()).first;
			render_type(dasm, it->second, t);
		}
		out += it->second;
		return;
	}
	if (t->rank == 0 && t->struc >= -1 && t->struc < dasm->ain->nr_structures) {
		std::vector<struct dasm_type_ref> &refs = dasm->struct_types[data];
		if (refs.empty())
			refs.assign(static_cast<size_t>(dasm->ain->nr_structures) + 1, dasm_type_ref{ 0, 0 });
		struct dasm_type_ref &ref = refs[static_cast<size_t>(t->struc + 1)];
		std::string &arena = dasm->type_arena;
		if (!ref.len) {
			std::string text;
			render_type(dasm, text, t);
			size_t used = arena.size() - DASM_TYPE_ROOM;
			arena.resize(used);
			arena += text;
			arena.append(DASM_TYPE_ROOM, '\0');
			ref = { static_cast<uint32_t>(used), static_cast<uint32_t>(text.size()) };
		}
		out.append(arena, ref.offset, ref.len);
		return;
	}
	// The key is exact for ranks below 2^25; others are rendered each time.
	if (t->rank < 0 || t->rank >= (1 << 24)) {
		render_type(dasm, out, t);
		return;
	}
	uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(t->struc)) << 32
		^ static_cast<uint64_t>(static_cast<uint32_t>(t->rank)) << 7 ^ static_cast<uint64_t>(data);
	auto it = dasm->type_texts.find(key);
	if (it == dasm->type_texts.end()) {
		it = dasm->type_texts.emplace(key, std::string()).first;
		render_type(dasm, it->second, t);
	}
	out += it->second;
}

// The text of an array of one type without nested types, made once (with
// DASM_TYPE_ROOM bytes of room behind it); null for other types.
static const std::string *array_type_text(struct dasm_state *dasm, const struct ain_type *t)
{
	uint32_t data = static_cast<uint32_t>(t->data);
	if (data >= 128 || t->rank != 1 || !ain_is_array_data_type(t->data) || !type_code_is_named(t->data))
		return nullptr;
	const struct ain_type *e = &t->array_type[0];
	uint32_t e_data = static_cast<uint32_t>(e->data);
	if (e_data >= 128 || !type_code_is_named(e->data) || (e->array_type && ain_is_array_data_type(e->data)))
		return nullptr;
	// Both structures in 25 bits each, both codes in 7.
	if (t->struc < -1 || t->struc >= (1 << 24) || e->struc < -1 || e->struc >= (1 << 24) || e->rank != 0)
		return nullptr;
	uint64_t key = static_cast<uint64_t>(t->struc + 1) << 39 | static_cast<uint64_t>(e->struc + 1) << 14
		| static_cast<uint64_t>(data) << 7 | e_data;
	auto it = dasm->array_types.find(key);
	if (it == dasm->array_types.end()) {
		it = dasm->array_types.emplace(key, std::string()).first;
		append_type(dasm, it->second, t);
		it->second.reserve(it->second.size() + DASM_TYPE_ROOM);
	}
	return &it->second;
}

// The text of a type that is a code of rank 0 with at most a structure
// (most types are), or an array of such a type, once made; null otherwise.
// Such a text has DASM_TYPE_ROOM bytes of room behind it.
static inline std::string_view known_type_text(struct dasm_state *dasm, const struct ain_type *t)
{
	uint32_t data = static_cast<uint32_t>(t->data);
	if (t->array_type) {
		const std::string *text = array_type_text(dasm, t);
		return text ? std::string_view(*text) : std::string_view();
	}
	if (data < 128 && t->rank == 0) {
		const std::vector<struct dasm_type_ref> &refs = dasm->struct_types[data];
		size_t k = static_cast<size_t>(t->struc + 1);
		if (k < refs.size() && refs[k].len)
			return std::string_view(dasm->type_arena.data() + refs[k].offset, refs[k].len);
	}
	return std::string_view();
}

// Copies a known type's text to p in whole blocks (it has the room behind
// it, and so must p): the end of the copy.
static inline char *copy_type_text(char *p, std::string_view type)
{
	memcpy(p, type.data(), DASM_TYPE_ROOM);
	for (size_t i = DASM_TYPE_ROOM; i < type.size(); i += DASM_TYPE_ROOM)
		memcpy(p + i, type.data() + i, DASM_TYPE_ROOM);
	return p + type.size();
}

// Writes a type's text.
static inline void put_type(struct dasm_state *dasm, const struct ain_type *t)
{
	std::string_view known = known_type_text(dasm, t);
	if (known.data()) {
		dasm_write(dasm, known.data(), known.size());
		return;
	}
	std::string &text = dasm->scratch;
	text.clear();
	append_type(dasm, text, t);
	dasm_write(dasm, text);
}

// Writes a model text converted to the output encoding.
static inline void put_converted(struct dasm_state *dasm, const char *text)
{
	size_t len;
	const char *conv = convert_output(dasm, text, &len);
	dasm_write(dasm, conv, len);
}

// A variable's declaration after its two-byte separator (`sep_len` of its
// bytes are written): type, a space, the name, and the initial value when
// there is one (" = %f" for a float, the text in double quotes for a
// string, nothing for the types that store none, else " = %d").
static void put_variable_slow(struct dasm_state *dasm, const char sep[2], size_t sep_len,
	const struct ain_variable *v);

[[gnu::always_inline]] static inline void put_variable(struct dasm_state *dasm, const char sep[2], size_t sep_len,
	const struct ain_variable *v)
{
	// The usual declaration, a known type, a short plain name and a short
	// plain initial text if any, is written in one go: the room for all of
	// it is made once, the type copied in whole blocks from its padded
	// text and the names copied as they are checked.
	std::string_view type = known_type_text(dasm, &v->type);
	uint32_t data = static_cast<uint32_t>(v->type.data);
	if (type.data() && v->name && data < 128 && dasm->plain_unchanged > 0
			&& DASM_BUFFER_SIZE - dasm->buf_len >= 2 + type.size() + DASM_TYPE_ROOM + 1 + 2 * DASM_NAME_FAST_MAX + 3 + 64) {
		char *p = dasm->buf + dasm->buf_len;
		memcpy(p, sep, 2);
		p += sep_len;
		p = copy_type_text(p, type);
		*p++ = ' ';
		uint8_t classes;
		size_t name_len = copy_plain_name(p, v->name, DASM_NAME_FAST_MAX, &classes);
		if (name_len != SIZE_MAX) {
			p += name_len;
			switch (v->has_initval ? dasm->init_form[data] : static_cast<uint8_t>(DASM_INIT_NONE)) {
			case DASM_INIT_STRING: {
				memcpy(p, " = \"", 4);
				p += 4;
				size_t text_len = v->initval.s
					? copy_plain_name(p, v->initval.s, DASM_NAME_FAST_MAX, &classes) : 0;
				if (text_len == SIZE_MAX)
					goto slow;
				p += text_len;
				*p++ = '"';
				break;
			}
			case DASM_INIT_FLOAT:
				memcpy(p, " = ", 3);
				p = dasm_format_float(p + 3, v->initval.f);
				break;
			case DASM_INIT_INT:
				memcpy(p, " = ", 3);
				p = format_i32(p + 3, v->initval.i);
				break;
			default:
				break;
			}
			dasm->buf_len = static_cast<size_t>(p - dasm->buf);
			return;
		}
	}
slow:
	put_variable_slow(dasm, sep, sep_len, v);
}

// put_variable for any declaration.
[[gnu::noinline]] static void put_variable_slow(struct dasm_state *dasm, const char sep[2], size_t sep_len,
	const struct ain_variable *v)
{
	dasm_write(dasm, sep, sep_len);
	put_type(dasm, &v->type);
	dasm_putc(dasm, ' ');
	if (v->name)
		put_converted(dasm, v->name);
	if (!v->has_initval)
		return;
	if (v->type.data == AIN_FLOAT) {
		char *p = dasm_reserve(dasm, 3 + 64);
		memcpy(p, " = ", 3);
		dasm->buf_len = static_cast<size_t>(dasm_format_float(p + 3, v->initval.f) - dasm->buf);
	} else if (v->type.data == AIN_STRING) {
		dasm_write(dasm, " = \"", 4);
		if (v->initval.s)
			put_converted(dasm, v->initval.s);
		dasm_putc(dasm, '"');
	} else if (ain_data_type_stores_initval(v->type.data)) {
		char *p = dasm_reserve(dasm, 3 + 11);
		memcpy(p, " = ", 3);
		dasm->buf_len = static_cast<size_t>(format_i32(p + 3, v->initval.i) - dasm->buf);
	}
}

// Room kept for a function header, so that one is almost never split
// between two writes.
enum { DASM_HEADER_ROOM = 4096 };

void dasm_print_declaration(struct dasm_state *dasm, int function)
{
	const struct ain_function *f = &dasm->ain->functions[function];
	if (DASM_BUFFER_SIZE - dasm->buf_len < DASM_HEADER_ROOM)
		dasm_flush(dasm);
	// Should a text of the header fail to convert, the output ends before it.
	dasm->header_start = dasm->buf_len;
	dasm->in_header = true;
	// The usual start, a known return type and a short plain name, in one
	// go (the header's room is made above).
	std::string_view ret = known_type_text(dasm, &f->return_type);
	char *p = dasm->buf + dasm->buf_len;
	uint8_t classes;
	size_t name_len;
	if (ret.data() && f->name && dasm->plain_unchanged > 0
			&& ret.size() + 1 + DASM_TYPE_ROOM + DASM_NAME_FAST_MAX < DASM_HEADER_ROOM) {
		p = copy_type_text(p, ret);
		*p++ = ' ';
		name_len = copy_plain_name(p, f->name, DASM_NAME_FAST_MAX, &classes);
	} else {
		name_len = SIZE_MAX;
	}
	if (name_len != SIZE_MAX) {
		dasm->buf_len = static_cast<size_t>(p + name_len - dasm->buf);
	} else {
		put_type(dasm, &f->return_type);
		dasm_putc(dasm, ' ');
		put_converted(dasm, text_or_empty(f->name));
	}
	if (f->nr_args <= 0) {
		dasm_write(dasm, "(void)", 6);
	} else {
		dasm_putc(dasm, '(');
		for (int32_t i = 0; i < f->nr_args && i < f->nr_vars; i++) {
			// The second slot of a scalar reference is void and not shown.
			if (f->vars[i].type.data == AIN_VOID)
				continue;
			put_variable(dasm, ", ", i > 0 ? 2 : 0, &f->vars[i]);
		}
		dasm_putc(dasm, ')');
	}
	int32_t first_local = f->nr_args > 0 ? f->nr_args : 0;
	for (int32_t i = first_local; i < f->nr_vars; i++) {
		if (i > first_local)
			put_variable(dasm, ", ", 2, &f->vars[i]);
		else
			put_variable(dasm, "  ", 1, &f->vars[i]);
	}
	dasm->in_header = false;
}

// ---- Cursor ----

// How the listing loop writes the lines of each instruction: the usual
// forms in place, with the output cursor in a register and one room check
// per line; the others through print_instruction.
enum line_form : uint8_t {
	LF_GENERAL,
	// No argument; one number; one label; one local.
	LF_BARE,
	LF_INT,
	// PUSH, the commonest instruction: one number after a constant start.
	LF_PUSH,
	LF_LABEL,
	LF_LOCAL,
	// Any other mix of arguments, each by its kind.
	LF_ARGS,
	// PUSHGLOBALPAGE, PUSHLOCALPAGE, PUSHSTRUCTPAGE: may start a macro.
	LF_PAGE,
};

static uint8_t line_form_of(int op, uint32_t flags, bool name_fits)
{
	const struct instruction &instr = instructions[op];
	if ((flags & DASM_RAW) || !name_fits || instr.nr_args > 4)
		return LF_GENERAL;
	switch (op) {
	case FUNC: case ENDFUNC: case _EOF: case CALLHLL:
		return LF_GENERAL;
	case PUSHGLOBALPAGE: case PUSHLOCALPAGE: case PUSHSTRUCTPAGE:
		if (!(flags & DASM_NO_MACROS))
			return LF_PAGE;
		break;
	}
	if (instr.nr_args == 0)
		return LF_BARE;
	if (instr.nr_args == 1) {
		switch (instr.args[0]) {
		case T_INT: case T_SWITCH:
			return op == PUSH && !strcmp(instr.name, "PUSH") ? LF_PUSH : LF_INT;
		case T_ADDR: return LF_LABEL;
		case T_LOCAL: return LF_LOCAL;
		default: break;
		}
	}
	return LF_ARGS;
}

void dasm_init(struct dasm_state *dasm, FILE *out, struct ain *ain, uint32_t flags)
{
	dasm->ain = ain;
	dasm->code = ain->code;
	dasm->code_size = ain->code_size;
	dasm->flags = flags;
	dasm->out = out;
	dasm->addr = 0;
	dasm->func = -1;
	dasm->func_stack.clear();
	dasm->instr = &instructions[PUSH];
	dasm->buf_owner = std::make_unique<char[]>(DASM_BUFFER_SIZE);
	dasm->buf = dasm->buf_owner.get();
	dasm->buf_len = 0;
	dasm->plain_unchanged = -1;
	dasm->suffix_function = -1;
	dasm->in_header = false;
	dasm->header_start = 0;
	dasm->max_width = 2;
	dasm->type_arena.assign(DASM_TYPE_ROOM, '\0');
	for (int d = 0; d < 128; d++)
		dasm->init_form[d] = d == AIN_STRING ? DASM_INIT_STRING : d == AIN_FLOAT ? DASM_INIT_FLOAT
			: ain_data_type_stores_initval(d) ? DASM_INIT_INT : DASM_INIT_NONE;
	for (int i = 0; i < NR_OPCODES; i++) {
		size_t name_len = strlen(instructions[i].name);
		bool fits = name_len < sizeof dasm->line_starts[i];
		dasm->form[i] = line_form_of(i, flags, fits);
		memset(dasm->line_starts[i], 0, sizeof dasm->line_starts[i]);
		dasm->line_starts[i][0] = '\t';
		if (fits)
			memcpy(dasm->line_starts[i] + 1, instructions[i].name, name_len);
		dasm->line_start_len[i] = static_cast<uint8_t>(fits ? 1 + name_len : 0);
		dasm->width[i] = static_cast<uint8_t>(2 + 4 * instructions[i].nr_args);
		dasm->max_width = std::max<size_t>(dasm->max_width, dasm->width[i]);
		size_t len = strnlen(instructions[i].name, sizeof dasm->names[i]);
		memset(dasm->names[i], 0, sizeof dasm->names[i]);
		memcpy(dasm->names[i], instructions[i].name, len);
		dasm->name_len[i] = static_cast<uint8_t>(len);
	}
}

void dasm_fini(struct dasm_state *dasm)
{
	dasm->buf_owner.reset();
	dasm->buf = nullptr;
}

void dasm_decode_slow(struct dasm_state *dasm)
{
	if (dasm_eof(dasm)) {
		dasm->instr = &instructions[PUSH];
		return;
	}
	const struct instruction *instr;
	unsigned opcode;
	switch (code_decode(dasm->ain->code, dasm->ain->code_size, dasm->addr, &instr, &opcode)) {
	case CODE_OK:
		dasm->instr = instr;
		return;
	case CODE_INVALID_OPCODE:
		DASM_ERROR(dasm, "At 0x%zx: Unknown/invalid opcode: %u", dasm->addr, opcode);
	case CODE_TRUNCATED:
		DASM_ERROR(dasm, "At 0x%zx: CODE section truncated?", dasm->addr);
	}
}

// ---- Jump targets ----

static inline void set_bit(big_vector<uint64_t> &bits, uint32_t addr)
{
	bits[addr / 64] |= uint64_t(1) << (addr % 64);
}

static inline bool test_bit(const big_vector<uint64_t> &bits, size_t addr)
{
	return addr / 64 < bits.size() && (bits[addr / 64] >> (addr % 64) & 1);
}

// Instructions with arguments to note, collected by a walk without a test
// (their address is stored at every instruction, and the count grows only
// for them) and noted in batches.
enum { DASM_NOTE_BATCH = 256 };

struct note_batch {
	big_vector<struct dasm_fetch_note> *notes;
	uint32_t at[DASM_NOTE_BATCH + 1];
};

// Notes the instruction at `a` by its opcode's plan: a jump target inside
// the code sets its bits (labels outside are never printed as lines), a
// record in its table is noted.
static inline void note_instruction(struct dasm_state *dasm, uint32_t a, unsigned op,
	big_vector<struct dasm_fetch_note> &notes)
{
	struct jump_table &t = dasm->targets;
	const struct dasm_note_plan &plan = dasm->note_plans[op];
	for (unsigned k = 0; k < plan.nr; k++) {
		uint32_t v = static_cast<uint32_t>(code_arg(dasm->code, a, plan.arg[k]));
		unsigned as = plan.as[k];
		if (as == DASM_NOTE_LABEL) {
			if (v < dasm->code_size) {
				set_bit(t.labels, v);
				set_bit(t.any, v);
			}
		} else if (v < dasm->note_limits[as]) {
			notes.push_back({ a, static_cast<uint32_t>(as) << DASM_FETCH_SHIFT | v * dasm->note_strides[as] });
		}
	}
}

// Notes the first n instructions of a batch.
[[gnu::noinline]] static void note_batch_flush(struct dasm_state *dasm, const struct note_batch *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		note_instruction(dasm, b->at[i], code_u16(dasm->code + b->at[i]), *b->notes);
}

// The plans of every opcode, and for each table its slots' stride and how
// many of its records a note's offset can reach.
static void make_note_plans(struct dasm_state *dasm)
{
	static_assert(sizeof(dasm_note_plan::arg) == sizeof(instruction::args) / sizeof(instruction::args[0]),
		"a plan holds every argument");
	struct ain *ain = dasm->ain;
	for (int op = 0; op < NR_OPCODES; op++) {
		struct dasm_note_plan &plan = dasm->note_plans[op];
		plan = {};
		for (int i = 0; i < instructions[op].nr_args; i++) {
			int as;
			switch (instructions[op].args[i]) {
			case T_ADDR: as = DASM_NOTE_LABEL; break;
			case T_STRING: as = DASM_FETCH_STRING; break;
			case T_MSG: as = DASM_FETCH_MSG; break;
			case T_GLOBAL: as = DASM_FETCH_GLOBAL; break;
			case T_FUNC: as = op == FUNC || op == ENDFUNC ? -1 : DASM_FETCH_FUNC; break;
			default: as = -1; break;
			}
			if (as < 0)
				continue;
			plan.arg[plan.nr] = static_cast<uint8_t>(i);
			plan.as[plan.nr] = static_cast<uint8_t>(as);
			plan.nr++;
		}
	}
	// A note holds the byte offset of its record's slot: records whose
	// slot lies beyond what it can hold are not fetched early.
	auto note_table = [&](enum dasm_fetch_table table, size_t n, size_t stride) {
		dasm->note_strides[table] = static_cast<uint32_t>(stride);
		dasm->note_limits[table] = static_cast<uint32_t>(std::min<size_t>(n, (size_t(1) << DASM_FETCH_SHIFT) / stride));
	};
	note_table(DASM_FETCH_STRING, static_cast<size_t>(std::max(ain->nr_strings, 0)), sizeof *ain->strings);
	note_table(DASM_FETCH_MSG, static_cast<size_t>(std::max(ain->nr_messages, 0)), sizeof *ain->messages);
	note_table(DASM_FETCH_GLOBAL, static_cast<size_t>(std::max(ain->nr_globals, 0)), sizeof *ain->globals);
	note_table(DASM_FETCH_FUNC, dasm->function_names.size(), sizeof(struct dasm_function_name));
	dasm->note_strides[DASM_FETCH_END] = 0;
	dasm->note_limits[DASM_FETCH_END] = 0;
}

// One instruction of a walk where every instruction fits: the next
// address, or SIZE_MAX at a bad opcode. How many of the batch's entries
// are filled is the caller's `n`, so that it stays in a register.
[[gnu::always_inline]] static inline size_t walk_step(struct dasm_state *dasm, const uint16_t *info, size_t a,
	struct note_batch *b, size_t &n)
{
	unsigned op = code_u16(dasm->code + a);
	if (op >= NR_OPCODES)
		return SIZE_MAX;
	unsigned inf = info[op];
	b->at[n] = static_cast<uint32_t>(a);
	n += inf >> 8;
	if (n == DASM_NOTE_BATCH) {
		note_batch_flush(dasm, b, n);
		n = 0;
	}
	return a + (inf & 0xFF);
}

// Code below this size is split between walks that run side by side.
enum { DASM_LABEL_WALKS = 4, DASM_LABEL_SPLIT_MIN = 1 << 16 };

// The label pass's walk below `whole_end`, where every instruction fits.
// Each address depends on the instruction before, so one walk waits on
// memory for every instruction; the walk is split at function starts into
// walks that run side by side, each from where a function starts to where
// the next walk starts. Should one walk not end exactly where the next
// starts (a function start inside an instruction) or meet a bad opcode,
// nothing of the split walk is kept and false is returned. On success *end
// is where the last walk stopped.
static bool split_walk(struct dasm_state *dasm, const uint16_t *info, size_t whole_end, size_t *end)
{
	static_assert(DASM_LABEL_WALKS == 4, "the walks are written out");
	struct ain *ain = dasm->ain;
	size_t start[DASM_LABEL_WALKS + 1];
	start[0] = 0;
	for (int w = 1; w < DASM_LABEL_WALKS; w++) {
		int32_t f = static_cast<int32_t>(static_cast<int64_t>(ain->nr_functions) * w / DASM_LABEL_WALKS);
		start[w] = static_cast<uint32_t>(ain->functions[f].address);
		if (start[w] <= start[w - 1] || start[w] >= whole_end)
			return false;
	}
	start[DASM_LABEL_WALKS] = whole_end;
	big_vector<struct dasm_fetch_note> notes[DASM_LABEL_WALKS];
	notes[0].swap(dasm->fetch_notes);
	std::unique_ptr<struct note_batch[]> batches(new struct note_batch[DASM_LABEL_WALKS]);
	for (int w = 0; w < DASM_LABEL_WALKS; w++)
		batches[w].notes = &notes[w];
	size_t a0 = start[0], a1 = start[1], a2 = start[2], a3 = start[3];
	size_t n0 = 0, n1 = 0, n2 = 0, n3 = 0;
	while (a0 < start[1] && a1 < start[2] && a2 < start[3] && a3 < whole_end) {
		a0 = walk_step(dasm, info, a0, &batches[0], n0);
		a1 = walk_step(dasm, info, a1, &batches[1], n1);
		a2 = walk_step(dasm, info, a2, &batches[2], n2);
		a3 = walk_step(dasm, info, a3, &batches[3], n3);
	}
	while (a0 < start[1])
		a0 = walk_step(dasm, info, a0, &batches[0], n0);
	while (a1 < start[2])
		a1 = walk_step(dasm, info, a1, &batches[1], n1);
	while (a2 < start[3])
		a2 = walk_step(dasm, info, a2, &batches[2], n2);
	while (a3 < whole_end)
		a3 = walk_step(dasm, info, a3, &batches[3], n3);
	note_batch_flush(dasm, &batches[0], n0);
	note_batch_flush(dasm, &batches[1], n1);
	note_batch_flush(dasm, &batches[2], n2);
	note_batch_flush(dasm, &batches[3], n3);
	bool ok = a0 == start[1] && a1 == start[2] && a2 == start[3] && a3 != SIZE_MAX;
	notes[0].swap(dasm->fetch_notes);
	if (!ok) {
		struct jump_table &t = dasm->targets;
		std::fill(t.any.begin(), t.any.end(), 0);
		std::fill(t.labels.begin(), t.labels.end(), 0);
		dasm->fetch_notes.clear();
		return false;
	}
	for (int w = 1; w < DASM_LABEL_WALKS; w++)
		dasm->fetch_notes.insert(dasm->fetch_notes.end(), notes[w].begin(), notes[w].end());
	*end = a3;
	return true;
}

// First pass: every jump argument gets a label (one per address, named
// after it), then every switch default and case is a target.
static void generate_labels(struct dasm_state *dasm)
{
	struct ain *ain = dasm->ain;
	struct jump_table &t = dasm->targets;
	size_t words = ain->code_size / 64 + 1;
	t.any.assign(words, 0);
	t.any_bits = t.any.data();
	t.labels.assign(words, 0);
	t.switch_targets.clear();
	t.next_switch_target = 0;
	dasm->fetch_notes.clear();
	// Calls are listed from this table, so that the look-ahead can fetch
	// from it.
	make_function_names(dasm);

	// Notes hold 32-bit addresses, below the end note's.
	if (!(dasm->flags & DASM_RAW) && ain->code_size < UINT32_MAX - 1024) {
		make_note_plans(dasm);
		// Each opcode's width, and whether it has arguments to note
		// (bit 8).
		uint16_t info[NR_OPCODES];
		for (int op = 0; op < NR_OPCODES; op++)
			info[op] = static_cast<uint16_t>(dasm->width[op] | (dasm->note_plans[op].nr ? 0x100 : 0));
		const uint8_t *code = ain->code;
		size_t size = ain->code_size;
		// Below this address every instruction fits in the code: the walk
		// there tests only the opcode.
		size_t whole_end = size >= dasm->max_width ? size - dasm->max_width + 1 : 0;
		size_t a = 0;
		if (whole_end < DASM_LABEL_SPLIT_MIN || ain->nr_functions < DASM_LABEL_WALKS
				|| !split_walk(dasm, info, whole_end, &a)) {
			a = 0;
			std::unique_ptr<struct note_batch> batch(new struct note_batch);
			batch->notes = &dasm->fetch_notes;
			size_t n = 0;
			while (a < whole_end) {
				size_t next = walk_step(dasm, info, a, batch.get(), n);
				if (next == SIZE_MAX)
					break;
				a = next;
			}
			note_batch_flush(dasm, batch.get(), n);
		}
		while (a < size) {
			unsigned op = size - a < 2 ? static_cast<unsigned>(NR_OPCODES)
				: code_u16(code + a);
			if (op >= NR_OPCODES || size - a < dasm->width[op]) {
				// Refused here as the listing would refuse it.
				dasm->addr = a;
				dasm_decode_slow(dasm);
			}
			note_instruction(dasm, static_cast<uint32_t>(a), op, dasm->fetch_notes);
			a += dasm->width[op];
		}
	}
	dasm->fetch_notes.push_back({ UINT32_MAX, static_cast<uint32_t>(DASM_FETCH_END) << DASM_FETCH_SHIFT });

	for (int32_t s = 0; s < ain->nr_switches; s++) {
		struct ain_switch *sw = &ain->switches[s];
		if (sw->default_address != -1) {
			uint32_t a = static_cast<uint32_t>(sw->default_address);
			if (a < ain->code_size) {
				t.switch_targets.push_back({ a, JMP_DEFAULT, s, -1 });
				set_bit(t.any, a);
			}
		}
		for (int32_t c = 0; c < sw->nr_cases; c++) {
			uint32_t a = static_cast<uint32_t>(sw->cases[c].address);
			if (a < ain->code_size) {
				t.switch_targets.push_back({ a, JMP_CASE, s, c });
				set_bit(t.any, a);
			}
		}
	}
	// Switches and their cases mostly come in address order already.
	auto by_addr = [](const jump_target &a, const jump_target &b) { return a.addr < b.addr; };
	if (!std::is_sorted(t.switch_targets.begin(), t.switch_targets.end(), by_addr))
		std::stable_sort(t.switch_targets.begin(), t.switch_targets.end(), by_addr);
}

static void print_switch_case(struct dasm_state *dasm, int32_t s, int32_t c)
{
	struct ain_switch *sw = &dasm->ain->switches[s];
	struct ain_switch_case *sc = &sw->cases[c];
	char *p = dasm_reserve(dasm, 40);
	switch (sw->case_type) {
	case AIN_SWITCH_INT:
		memcpy(p, ".CASE ", 6);
		p = format_u32(p + 6, static_cast<uint32_t>(s));
		*p++ = ':';
		p = format_u32(p, static_cast<uint32_t>(c));
		*p++ = ' ';
		p = format_i32(p, sc->value);
		*p++ = '\n';
		dasm->buf_len = static_cast<size_t>(p - dasm->buf);
		break;
	case AIN_SWITCH_STRING:
		if (sc->value < 0 || sc->value >= dasm->ain->nr_strings)
			DASM_ERROR(dasm, "At 0x%zx: Invalid string number: %d", dasm->addr, sc->value);
		memcpy(p, ".STRCASE ", 9);
		p = format_u32(p + 9, static_cast<uint32_t>(s));
		*p++ = ':';
		p = format_u32(p, static_cast<uint32_t>(c));
		*p++ = ' ';
		dasm->buf_len = static_cast<size_t>(p - dasm->buf);
		dasm_print_string_number(dasm, sc->value);
		dasm_putc(dasm, '\n');
		break;
	default:
		WARNING("Unknown switch case type: %d", sw->case_type);
		dasm_put_hex(dasm, static_cast<uint32_t>(sc->value));
		dasm_putc(dasm, '\n');
		break;
	}
}

// The target lines of the current address: its label, then the switch
// targets in switch order, each default before its cases.
static void print_targets(struct dasm_state *dasm)
{
	struct jump_table &t = dasm->targets;
	if (test_bit(t.labels, dasm->addr)) {
		char *p = format_hex(dasm_reserve(dasm, 12), static_cast<uint32_t>(dasm->addr));
		*p++ = ':';
		*p++ = '\n';
		dasm->buf_len = static_cast<size_t>(p - dasm->buf);
	}
	// Targets left behind lie inside instructions: they are never written.
	while (t.next_switch_target < t.switch_targets.size()
			&& t.switch_targets[t.next_switch_target].addr < dasm->addr)
		t.next_switch_target++;
	while (t.next_switch_target < t.switch_targets.size()
			&& t.switch_targets[t.next_switch_target].addr == dasm->addr) {
		const jump_target &jt = t.switch_targets[t.next_switch_target++];
		if (jt.type == JMP_DEFAULT) {
			char *p = dasm_reserve(dasm, 24);
			memcpy(p, ".DEFAULT ", 9);
			p = format_i32(p + 9, jt.sw);
			*p++ = '\n';
			dasm->buf_len = static_cast<size_t>(p - dasm->buf);
		} else {
			print_switch_case(dasm, jt.sw, jt.c);
		}
	}
}

// ---- Looking ahead ----

// Instructions name strings, functions, globals and messages by number, all
// over the model, and each such lookup would wait for memory. The label
// pass notes where such instructions are, and two cursors run over those
// notes ahead of the listing: the far one asks for the table slots, the
// near one (by then the slots are at hand) for the records and texts they
// point to. The cursors move once per block of code, so that the listing's
// lines pay only a comparison, which it shares with the test for a target.
enum { DASM_AHEAD_CHUNK = 256 };

struct dasm_look_ahead {
	const struct dasm_fetch_note *far;
	const struct dasm_fetch_note *near;
	// Each table's first slot; the end note's table is a slot that holds
	// null.
	const char *base[DASM_FETCH_TABLES];
	// The address at which the cursors next move.
	size_t due;
};

static void look_ahead_start(struct dasm_look_ahead *ahead, const struct dasm_state *dasm)
{
	static const char *const no_record = nullptr;
	struct ain *ain = dasm->ain;
	ahead->far = ahead->near = dasm->fetch_notes.data();
	ahead->base[DASM_FETCH_STRING] = reinterpret_cast<const char *>(ain->strings);
	ahead->base[DASM_FETCH_MSG] = reinterpret_cast<const char *>(ain->messages);
	ahead->base[DASM_FETCH_GLOBAL] = reinterpret_cast<const char *>(ain->globals);
	ahead->base[DASM_FETCH_FUNC] = reinterpret_cast<const char *>(dasm->function_names.data());
	ahead->base[DASM_FETCH_END] = reinterpret_cast<const char *>(&no_record);
	ahead->due = 0;
}

// The slot of what a note names: the record's address is its first field
// (a string or message pointer, a global's or a function's name).
static inline const char *look_ahead_slot(const struct dasm_look_ahead *ahead, uint32_t what)
{
	return ahead->base[what >> DASM_FETCH_SHIFT] + (what & ((1u << DASM_FETCH_SHIFT) - 1));
}

// Called at the first instruction of each block of DASM_AHEAD_CHUNK code
// bytes: the slots of the notes two blocks on are asked for, and the
// records and texts of those of the next block (whose slots are at hand
// by then).
[[gnu::noinline]] static void look_ahead(struct dasm_look_ahead *ahead, size_t a)
{
	size_t block = a & ~static_cast<size_t>(DASM_AHEAD_CHUNK - 1);
	ahead->due = block + DASM_AHEAD_CHUNK;
	const struct dasm_fetch_note *n = ahead->near;
	for (; n->addr < block + 2 * DASM_AHEAD_CHUNK; n++) {
		const char *record;
		memcpy(&record, look_ahead_slot(ahead, n->what), sizeof record);
		// A short text may run on into the next line.
		__builtin_prefetch(record);
		__builtin_prefetch(reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(record) + 32));
	}
	ahead->near = n;
	const struct dasm_fetch_note *f = ahead->far;
	for (; f->addr < block + 3 * DASM_AHEAD_CHUNK; f++)
		__builtin_prefetch(look_ahead_slot(ahead, f->what));
	ahead->far = f;
}

// The first look at a function's variables, in its header, would wait for
// memory too. Functions come in order: on entering one, the record three
// ahead is asked for, the variables of the one two ahead and the names and
// initial texts of the variables of the next (of at most the first 64).
enum { DASM_HEADER_FETCH_VARS = 64 };

static void look_ahead_functions(const struct ain *ain, int32_t n)
{
	if (n + 3 < ain->nr_functions)
		__builtin_prefetch(&ain->functions[n + 3]);
	if (n + 2 < ain->nr_functions) {
		const struct ain_function *f = &ain->functions[n + 2];
		__builtin_prefetch(f->name);
		if (f->vars && f->nr_vars > 0) {
			size_t nr_vars = std::min<size_t>(static_cast<size_t>(f->nr_vars), DASM_HEADER_FETCH_VARS);
			// Every cache line the records touch, the last included
			// when they do not start on a line.
			uintptr_t from = reinterpret_cast<uintptr_t>(f->vars) & ~uintptr_t(63);
			uintptr_t to = reinterpret_cast<uintptr_t>(f->vars + nr_vars);
			for (uintptr_t line = from; line < to; line += 64)
				__builtin_prefetch(reinterpret_cast<const void *>(line));
		}
	}
	if (n + 1 < ain->nr_functions) {
		const struct ain_function *f = &ain->functions[n + 1];
		if (f->vars) {
			for (int32_t i = 0; i < f->nr_vars && i < DASM_HEADER_FETCH_VARS; i++) {
				const struct ain_variable *v = &f->vars[i];
				__builtin_prefetch(v->name);
				if (v->has_initval && v->type.data == AIN_STRING)
					__builtin_prefetch(v->initval.s);
			}
		}
	}
}

// ---- Instructions ----

static void enter_function(struct dasm_state *dasm, int32_t n)
{
	struct ain *ain = dasm->ain;
	if (n < 0 || n >= ain->nr_functions)
		DASM_ERROR(dasm, "At 0x%zx: Invalid function number: %d", dasm->addr, n);
	dasm->func_stack.push_back(dasm->func);
	dasm->func = n;
	look_ahead_functions(ain, n);
	dasm_write(dasm, "; ", 2);
	dasm_print_declaration(dasm, n);
	dasm_putc(dasm, '\n');
}

static void leave_function(struct dasm_state *dasm)
{
	if (dasm->func_stack.empty()) {
		dasm->func = -1;
		return;
	}
	dasm->func = dasm->func_stack.back();
	dasm->func_stack.pop_back();
}

// One argument by its kind; returns the message number when the argument
// is a message (its text ends the line), else -1.
static int print_argument(struct dasm_state *dasm, int32_t value, enum instruction_argtype kind)
{
	struct ain *ain = dasm->ain;
	if (dasm->flags & DASM_RAW) {
		dasm_put_hex(dasm, static_cast<uint32_t>(value));
		return -1;
	}
	switch (kind) {
	case T_INT:
	case T_SWITCH:
		dasm_put_int(dasm, value);
		break;
	case T_FLOAT:
		dasm_put_float(dasm, static_cast<uint32_t>(value));
		break;
	case T_ADDR:
		// Every jump argument was given a label named after its address.
		dasm_put_hex(dasm, static_cast<uint32_t>(value));
		break;
	case T_FUNC:
		if (value < 0 || value >= ain->nr_functions)
			DASM_ERROR(dasm, "At 0x%zx: Invalid function number: %d", dasm->addr, value);
		print_function_name(dasm, value);
		break;
	case T_STRING:
		if (value < 0 || value >= ain->nr_strings)
			DASM_ERROR(dasm, "At 0x%zx: Invalid string number: %d", dasm->addr, value);
		dasm_print_string_number(dasm, value);
		break;
	case T_MSG:
		if (value < 0 || value >= ain->nr_messages)
			DASM_ERROR(dasm, "At 0x%zx: Invalid message number: %d", dasm->addr, value);
		dasm_put_hex(dasm, static_cast<uint32_t>(value));
		dasm_putc(dasm, ' ');
		return value;
	case T_LOCAL:
		if (dasm->func < 0)
			DASM_ERROR(dasm, "At 0x%zx: Attempt to access local variable outside of function",
				dasm->addr);
		if (value < 0 || value >= ain->functions[dasm->func].nr_vars)
			DASM_ERROR(dasm, "At 0x%zx: Invalid variable number: %d", dasm->addr, value);
		dasm_print_local_variable(dasm, dasm->func, value);
		break;
	case T_GLOBAL:
		if (value < 0 || value >= ain->nr_globals)
			DASM_ERROR(dasm, "At 0x%zx: Invalid global number: %d", dasm->addr, value);
		dasm_print_global(dasm, value);
		break;
	case T_STRUCT:
		if (value < 0 || value >= ain->nr_structures)
			DASM_ERROR(dasm, "At 0x%zx: Invalid struct number: %d", dasm->addr, value);
		dasm_print_struct(dasm, value);
		break;
	case T_SYSCALL:
		if (value < 0 || value >= NR_SYSCALLS || !syscalls[value].name)
			DASM_ERROR(dasm, "At 0x%zx: Invalid/unknown syscall number: %d", dasm->addr, value);
		dasm_puts(dasm, syscalls[value].name);
		break;
	case T_HLL:
		if (value < 0 || value >= ain->nr_libraries)
			DASM_ERROR(dasm, "At 0x%zx: Invalid HLL library number: %d", dasm->addr, value);
		print_library(dasm, value);
		break;
	case T_HLLFUNC:
		dasm_put_hex(dasm, static_cast<uint32_t>(value));
		break;
	case T_FILE:
		if (ain->nr_filenames > 0) {
			if (value < 0 || value >= ain->nr_filenames)
				DASM_ERROR(dasm, "At 0x%zx: Invalid file number: %d", dasm->addr, value);
			put_identifier(dasm, ain->filenames[value], 0);
		} else {
			dasm_put_int(dasm, value);
		}
		break;
	case T_DLG:
		if (value < 0 || value >= ain->nr_delegates)
			DASM_ERROR(dasm, "At 0x%zx: Invalid delegate number: %d", dasm->addr, value);
		put_identifier(dasm, ain->delegates[value].name, 0);
		break;
	default: {
		char text[48];
		int n = snprintf(text, sizeof text, "<UNKNOWN ARG TYPE: %d>", static_cast<int>(kind));
		dasm_write(dasm, text, static_cast<size_t>(n));
		break;
	}
	}
	return -1;
}

// CALLHLL names its library and the library function, with or without
// DASM_RAW.
static void print_callhll(struct dasm_state *dasm)
{
	struct ain *ain = dasm->ain;
	int32_t lib = dasm_arg(dasm, 0);
	int32_t fn = dasm_arg(dasm, 1);
	if (lib < 0 || lib >= ain->nr_libraries)
		DASM_ERROR(dasm, "At 0x%zx: Invalid HLL library number: %d", dasm->addr, lib);
	struct ain_library *l = &ain->libraries[lib];
	if (fn < 0 || fn >= l->nr_functions)
		DASM_ERROR(dasm, "At 0x%zx: Invalid HLL function number: %d (library %d has %d functions)",
			dasm->addr, fn, lib, l->nr_functions);
	dasm_putc(dasm, ' ');
	print_library(dasm, lib);
	dasm_putc(dasm, ' ');
	print_hll_function(dasm, lib, fn);
	if (ain->version >= 11) {
		dasm_putc(dasm, ' ');
		dasm_put_int(dasm, dasm_arg(dasm, 2));
	}
}

static void print_arguments(struct dasm_state *dasm)
{
	const struct instruction *instr = dasm->instr;
	if (instr->opcode == CALLHLL) {
		print_callhll(dasm);
		return;
	}
	if (instr->opcode == FUNC) {
		dasm_putc(dasm, ' ');
		dasm_put_hex(dasm, static_cast<uint32_t>(dasm->func));
		return;
	}
	int msg = -1;
	for (int i = 0; i < instr->nr_args; i++) {
		dasm_putc(dasm, ' ');
		int m = print_argument(dasm, code_arg(dasm->ain->code, dasm->addr, i), instr->args[i]);
		if (m >= 0)
			msg = m;
	}
	if (msg >= 0) {
		dasm_write(dasm, "; ", 2);
		dasm_print_string(dasm, dasm->ain->messages[msg]->text);
	}
}

static void print_instruction(struct dasm_state *dasm)
{
	if (dasm->flags & DASM_RAW) {
		static const char digits[] = "0123456789ABCDEF";
		char *p = dasm_reserve(dasm, 12);
		uint32_t a = static_cast<uint32_t>(dasm->addr);
		*p++ = '0';
		*p++ = 'x';
		for (int shift = 28; shift >= 0; shift -= 4)
			*p++ = digits[a >> shift & 0xF];
		*p++ = ':';
		*p++ = '\t';
		dasm->buf_len = static_cast<size_t>(p - dasm->buf);
	}
	int opcode = dasm->instr->opcode;
	switch (opcode) {
	case FUNC:
		enter_function(dasm, dasm_arg(dasm, 0));
		break;
	case _EOF:
		break;
	case ENDFUNC:
		leave_function(dasm);
		break;
	case PUSHGLOBALPAGE:
	case PUSHLOCALPAGE:
	case PUSHSTRUCTPAGE:
		dasm_putc(dasm, '\t');
		if (!(dasm->flags & DASM_NO_MACROS) && dasm_print_macro(dasm))
			return;
		break;
	default:
		if (dasm->line_start_len[opcode]) {
			char *p = dasm_reserve(dasm, sizeof dasm->line_starts[0]);
			memcpy(p, dasm->line_starts[opcode], sizeof dasm->line_starts[0]);
			dasm->buf_len += dasm->line_start_len[opcode];
			print_arguments(dasm);
			dasm_putc(dasm, '\n');
			return;
		}
		dasm_putc(dasm, '\t');
		break;
	}
	// Names are copied whole from their padded slots.
	char *p = dasm_reserve(dasm, sizeof dasm->names[0]);
	memcpy(p, dasm->names[opcode], sizeof dasm->names[0]);
	dasm->buf_len += dasm->name_len[opcode];
	print_arguments(dasm);
	dasm_putc(dasm, '\n');
}

// The first set bit at or after `from` in a bit table of `words` words, or
// SIZE_MAX.
static inline size_t next_set_bit(const uint64_t *bits, size_t words, size_t from)
{
	size_t w = from / 64;
	if (w >= words)
		return SIZE_MAX;
	uint64_t word = bits[w] & (~uint64_t(0) << (from % 64));
	while (!word) {
		if (++w >= words)
			return SIZE_MAX;
		word = bits[w];
	}
	return w * 64 + static_cast<size_t>(__builtin_ctzll(word));
}

// The listing being written: a fatal error ends the run through exit(),
// and what the listing holds so far goes to its stream first.
static struct dasm_state *dasm_active;

static void dasm_flush_at_exit(void)
{
	struct dasm_state *dasm = dasm_active;
	dasm_active = nullptr;
	if (!dasm)
		return;
	// A function header cut short by its failure is left out.
	size_t len = dasm->in_header ? dasm->header_start : dasm->buf_len;
	if (len && fwrite(dasm->buf, len, 1, dasm->out) == 1)
		dasm->buf_len = 0;
}

struct dasm_active_guard {
	explicit dasm_active_guard(struct dasm_state *dasm)
	{
		static bool registered = false;
		if (!registered) {
			atexit(dasm_flush_at_exit);
			registered = true;
		}
		dasm_active = dasm;
	}
	~dasm_active_guard() { dasm_active = nullptr; }
};

// A run may list the code several times: the large tables of one listing
// (target bits, switch targets, look-ahead notes, function names, suffixes
// and the names read for them) keep their memory for the next instead of
// being faulted in afresh. (The scratch of counting suffixes by hash is
// not kept: it is done with before the listing starts, and keeping it would
// only add to the peak.)
static struct {
	big_vector<uint64_t> any;
	big_vector<uint64_t> labels;
	big_vector<struct dasm_fetch_note> notes;
	big_vector<struct dasm_function_name> names;
	big_vector<int32_t> suffix;
	big_vector<const char *> suffix_names;
	std::vector<jump_target> switch_targets;
} dasm_spare;

static void dasm_swap_spare(struct dasm_state *dasm)
{
	dasm->targets.any.swap(dasm_spare.any);
	dasm->targets.labels.swap(dasm_spare.labels);
	dasm->fetch_notes.swap(dasm_spare.notes);
	dasm->function_names.swap(dasm_spare.names);
	dasm->name_suffix.swap(dasm_spare.suffix);
	dasm->suffix_names.swap(dasm_spare.suffix_names);
	dasm->targets.switch_targets.swap(dasm_spare.switch_targets);
}

// ---- The listing loop ----

// Room kept for a line written in place: its start, and four arguments of
// at most a short name with its suffix, a float, a short text in quotes or
// a message number with its text.
enum { DASM_LINE_ROOM = 512 };

// A short, plain text with nothing to escape, in quotes at p: the end, or
// null when the text needs dasm_print_string.
[[gnu::always_inline]] static inline char *put_text_fast(const struct dasm_state *dasm, char *p, const char *text)
{
	if (dasm->plain_unchanged <= 0)
		return nullptr;
	uint8_t classes;
	size_t len = copy_plain_name(p + 1, text, DASM_NAME_FAST_MAX, &classes);
	if (len == SIZE_MAX || (classes & CC_ESCAPE))
		return nullptr;
	p[0] = '"';
	p[len + 1] = '"';
	return p + len + 2;
}

// The locals of the function the listing is in.
struct dasm_locals {
	int func;
	const struct ain_variable *vars;
	int32_t nr_vars;
};

static inline void dasm_locals_follow(struct dasm_locals *l, const struct dasm_state *dasm)
{
	if (l->func == dasm->func)
		return;
	l->func = dasm->func;
	if (l->func >= 0) {
		l->vars = dasm->ain->functions[l->func].vars;
		l->nr_vars = dasm->ain->functions[l->func].nr_vars;
	} else {
		l->vars = nullptr;
		l->nr_vars = 0;
	}
}

// One argument written in place when it has a short form; null when it
// needs print_argument (which also reports numbers out of range).
[[gnu::always_inline]] static inline char *put_argument_fast(struct dasm_state *dasm, char *p, int32_t v,
	enum instruction_argtype kind, const struct dasm_locals *l)
{
	struct ain *ain = dasm->ain;
	switch (kind) {
	case T_INT:
	case T_SWITCH:
		return format_i32(p, v);
	case T_ADDR:
	case T_HLLFUNC:
		return format_hex(p, static_cast<uint32_t>(v));
	case T_FLOAT: {
		float f;
		memcpy(&f, &v, sizeof f);
		return dasm_format_float(p, f);
	}
	case T_LOCAL:
		if (v < 0 || v >= l->nr_vars)
			return nullptr;
		return put_name_fast(dasm, p, l->vars[v].name, local_suffix(dasm, l->func, v));
	case T_GLOBAL:
		if (v < 0 || v >= ain->nr_globals)
			return nullptr;
		return put_name_fast(dasm, p, ain->globals[v].name, 0);
	case T_STRUCT:
		if (v < 0 || v >= ain->nr_structures)
			return nullptr;
		return put_name_fast(dasm, p, ain->structures[v].name, 0);
	case T_FUNC: {
		if (v < 0 || static_cast<size_t>(v) >= dasm->function_names.size())
			return nullptr;
		const dasm_function_name &fn = dasm->function_names[static_cast<size_t>(v)];
		return put_name_fast(dasm, p, fn.name, fn.suffix);
	}
	case T_STRING:
		if (v < 0 || v >= ain->nr_strings)
			return nullptr;
		return put_text_fast(dasm, p, ain->strings[v]->text);
	case T_SYSCALL: {
		if (v < 0 || v >= NR_SYSCALLS || !syscalls[v].name)
			return nullptr;
		size_t len = strlen(syscalls[v].name);
		if (len > DASM_NAME_FAST_MAX)
			return nullptr;
		memcpy(p, syscalls[v].name, len);
		return p + len;
	}
	default:
		return nullptr;
	}
}

void disassemble_ain(FILE *out, struct ain *ain, uint32_t flags)
{
	struct dasm_state dasm;
	dasm_init(&dasm, out, ain, flags);
	dasm_swap_spare(&dasm);
	dasm.function_names.clear();
	dasm_active_guard active(&dasm);
	generate_labels(&dasm);
	struct dasm_look_ahead ahead;
	look_ahead_start(&ahead, &dasm);
	dasm_macro_starts(dasm.macro_starts);
	// The loop keeps its cursors in registers: the code address, and the
	// output position, which the state's buffer length follows only
	// around the work done out of line (targets, general lines, long or
	// quoted names and texts, macros, function headers, errors).
	const uint8_t *code = dasm.code;
	size_t size = dasm.code_size;
	char *const buf = dasm.buf;
	char *const guard = buf + DASM_BUFFER_SIZE - DASM_LINE_ROOM;
	char *p = buf;
	struct dasm_locals locals = { -1, nullptr, 0 };
	const uint64_t *any = dasm.targets.any_bits;
	size_t any_words = dasm.targets.any.size();
	// Below this address every instruction fits in the code.
	size_t whole_end = size >= dasm.max_width ? size - dasm.max_width + 1 : 0;
	size_t next_target = next_set_bit(any, any_words, 0);
	size_t next_event = 0;
	for (size_t a = 0; a < size;) {
		unsigned op;
		if (a < whole_end) {
			op = code_u16(code + a);
			if (op >= NR_OPCODES) {
				dasm.buf_len = static_cast<size_t>(p - buf);
				dasm.addr = a;
				dasm_decode_slow(&dasm);
			}
		} else {
			op = size - a < 2 ? static_cast<unsigned>(NR_OPCODES)
				: code_u16(code + a);
			if (op >= NR_OPCODES || size - a < dasm.width[op]) {
				dasm.buf_len = static_cast<size_t>(p - buf);
				dasm.addr = a;
				dasm_decode_slow(&dasm);
			}
		}
		if (p > guard) {
			dasm.buf_len = static_cast<size_t>(p - buf);
			dasm_flush(&dasm);
			p = buf;
		}
		if (a >= next_event) {
			if (a >= ahead.due)
				look_ahead(&ahead, a);
			if (a >= next_target) {
				// Targets inside an instruction are passed over.
				if (a > next_target)
					next_target = next_set_bit(any, any_words, a);
				if (a == next_target) {
					dasm.buf_len = static_cast<size_t>(p - buf);
					dasm.addr = a;
					print_targets(&dasm);
					p = buf + dasm.buf_len;
					if (p > guard) {
						dasm_flush(&dasm);
						p = buf;
					}
					next_target = next_set_bit(any, any_words, a + 1);
				}
			}
			next_event = std::min(next_target, ahead.due);
		}
		// The commonest forms are told apart by plain comparisons, which
		// predict better than the jump table of a switch.
		const uint8_t form = dasm.form[op];
		if (form == LF_PUSH) {
			memcpy(p, "\tPUSH   ", 8);
			p = format_i32(p + 6, code_arg(code, a, 0));
			*p++ = '\n';
			a += 6;
			continue;
		}
		if (form == LF_BARE) {
			memcpy(p, dasm.line_starts[op], sizeof dasm.line_starts[0]);
			p += dasm.line_start_len[op];
			*p++ = '\n';
			a += 2;
			continue;
		}
		if (form == LF_INT) {
			memcpy(p, dasm.line_starts[op], sizeof dasm.line_starts[0]);
			p += dasm.line_start_len[op];
			*p++ = ' ';
			p = format_i32(p, code_arg(code, a, 0));
			*p++ = '\n';
			a += 6;
			continue;
		}
		if (form == LF_LOCAL) {
			int32_t v = code_arg(code, a, 0);
			if (v >= 0 && v < locals.nr_vars) {
				memcpy(p, dasm.line_starts[op], sizeof dasm.line_starts[0]);
				char *q = p + dasm.line_start_len[op];
				*q++ = ' ';
				q = put_name_fast(&dasm, q, locals.vars[v].name, local_suffix(&dasm, locals.func, v));
				if (q) {
					*q++ = '\n';
					p = q;
					a += 6;
					continue;
				}
			}
		}
		switch (form) {
		case LF_LABEL:
			memcpy(p, dasm.line_starts[op], sizeof dasm.line_starts[0]);
			p += dasm.line_start_len[op];
			*p++ = ' ';
			p = format_hex(p, static_cast<uint32_t>(code_arg(code, a, 0)));
			*p++ = '\n';
			a += 6;
			continue;
		case LF_ARGS: {
			const struct instruction *instr = &instructions[op];
			memcpy(p, dasm.line_starts[op], sizeof dasm.line_starts[0]);
			p += dasm.line_start_len[op];
			int msg = -1;
			for (int i = 0; i < instr->nr_args; i++) {
				int32_t v = code_arg(code, a, i);
				enum instruction_argtype kind = instr->args[i];
				*p++ = ' ';
				if (kind == T_MSG && v >= 0 && v < ain->nr_messages) {
					p = format_hex(p, static_cast<uint32_t>(v));
					*p++ = ' ';
					msg = v;
					continue;
				}
				if (char *q = put_argument_fast(&dasm, p, v, kind, &locals)) {
					p = q;
					continue;
				}
				dasm.buf_len = static_cast<size_t>(p - buf);
				dasm.addr = a;
				int m = print_argument(&dasm, v, kind);
				if (m >= 0)
					msg = m;
				p = buf + dasm.buf_len;
				if (p > guard) {
					dasm_flush(&dasm);
					p = buf;
				}
			}
			if (msg >= 0) {
				*p++ = ';';
				*p++ = ' ';
				const char *text = ain->messages[msg]->text;
				if (char *q = put_text_fast(&dasm, p, text)) {
					p = q;
				} else {
					dasm.buf_len = static_cast<size_t>(p - buf);
					dasm_print_string(&dasm, text);
					p = buf + dasm.buf_len;
					if (p > guard) {
						dasm_flush(&dasm);
						p = buf;
					}
				}
			}
			*p++ = '\n';
			a += dasm.width[op];
			continue;
		}
		case LF_PAGE: {
			// Only a sequence whose first three opcodes start a macro
			// goes to the matcher.
			size_t b = a + 2;
			if (b < whole_end) {
				unsigned op1 = code_u16(code + b);
				size_t c = op1 < NR_OPCODES ? b + dasm.width[op1] : whole_end;
				if (c < whole_end) {
					unsigned op2 = code_u16(code + c);
					unsigned bit = dasm_macro_start_bit(op, op1, op2);
					if (!(dasm.macro_starts[bit / 64] >> (bit % 64) & 1)) {
						memcpy(p, dasm.line_starts[op], sizeof dasm.line_starts[0]);
						p += dasm.line_start_len[op];
						*p++ = '\n';
						a += 2;
						continue;
					}
				}
			}
			break;
		}
		default:
			break;
		}
		// Everything else, and the short forms that found a long or
		// quoted name.
		dasm.buf_len = static_cast<size_t>(p - buf);
		dasm.addr = a;
		dasm.instr = &instructions[op];
		print_instruction(&dasm);
		p = buf + dasm.buf_len;
		dasm_locals_follow(&locals, &dasm);
		// A macro leaves the cursor on the last instruction it covers.
		a = dasm.addr + 2 + 4 * static_cast<size_t>(dasm.instr->nr_args);
	}
	dasm.buf_len = static_cast<size_t>(p - buf);
	dasm.addr = size;
	dasm_flush(&dasm);
	if (fflush(out) != 0 || ferror(out))
		ERROR("Failed to write output: %s", strerror(errno));
	dasm_fini(&dasm);
	dasm_swap_spare(&dasm);
}

void dasm_print(FILE *out, struct ain *ain, unsigned flags)
{
	disassemble_ain(out, ain, flags);
}
