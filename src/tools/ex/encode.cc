// tabulo's text conversion from the source encoding to the EX file's.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ast.h"
#include "convert_report.h"
#include "tabulo.h"
#include "tessel/pool.h"
#include "tessel/string.h"

libiconv_t output_conv = reinterpret_cast<libiconv_t>(-1);

// The encodings output_conv converts between, for messages.
static std::string from_encoding, to_encoding;
// Texts that did not convert: "FILE:LINE: what failed".
static std::vector<std::string> conversion_failures;

// True when the converter maps every ASCII byte to itself (UTF-8 to CP932,
// for one): pure ASCII text then needs no conversion call, which matters
// for sources with millions of names.
static bool ascii_identity;

static void reopen(libiconv_t *slot, const char *to, const char *from)
{
	libiconv_t cd = tessel_iconv_open(to, from);
	if (*slot != reinterpret_cast<libiconv_t>(-1))
		iconv_close(*slot);
	*slot = cd;
}

void tabulo_open_converter(const char *to, const char *from)
{
	reopen(&output_conv, to, from);
	from_encoding = from;
	to_encoding = to;
	ascii_identity = tessel_iconv_ascii_transparent(to, from);
}

// The dump's converters: from the EX file's encoding into the source's,
// and back again to check the result. One set per thread that prints.
struct source_converter {
	libiconv_t forward;
	libiconv_t back;
	struct ex_source_text scratch;
};
static std::string source_to, source_from;
static source_converter main_source = { reinterpret_cast<libiconv_t>(-1), reinterpret_cast<libiconv_t>(-1), {} };

bool tabulo_open_source_converter(const char *to, const char *from)
{
	reopen(&main_source.forward, to, from);
	reopen(&main_source.back, from, to);
	source_to = to;
	source_from = from;
	return tessel_iconv_ascii_transparent(to, from) && tessel_iconv_ascii_transparent(from, to);
}

void tabulo_source_options(struct ex_source_options *opts, const char *to, const char *from)
{
	opts->ascii_verbatim = tabulo_open_source_converter(to, from);
	opts->convert = tabulo_source_text;
	opts->ctx = &main_source;
	opts->ctx_clone = tabulo_source_clone;
	opts->ctx_free = tabulo_source_free;
}

void *tabulo_source_clone(void *)
{
	source_converter *c = static_cast<source_converter *>(xcalloc(1, sizeof *c));
	c->forward = tessel_iconv_open(source_to.c_str(), source_from.c_str());
	c->back = tessel_iconv_open(source_from.c_str(), source_to.c_str());
	return c;
}

void tabulo_source_free(void *ctx)
{
	source_converter *c = static_cast<source_converter *>(ctx);
	iconv_close(c->forward);
	iconv_close(c->back);
	free(c->scratch.data);
	free(c);
}

// Converts the counted text, appending to *out; false with the iconv error
// in *error when the text does not convert.
static bool convert_append(libiconv_t cd, const char *text, size_t len, struct ex_source_text *out, int *error)
{
	char *in_p = const_cast<char *>(text);
	size_t in_left = len;
	size_t room = len * 2 + 16;
	for (;;) {
		ex_source_reserve(out, room);
		char *out_p = out->data + out->len;
		size_t out_left = out->cap - out->len;
		size_t rc = iconv(cd, &in_p, &in_left, &out_p, &out_left);
		int e = errno;
		out->len = static_cast<size_t>(out_p - out->data);
		if (rc != static_cast<size_t>(-1) && in_left == 0)
			return true;
		if (rc == static_cast<size_t>(-1) && e != E2BIG) {
			iconv(cd, nullptr, nullptr, nullptr, nullptr);
			*error = e;
			return false;
		}
		room *= 2;
	}
}

enum ex_convert_status tabulo_source_text(void *ctx, const char *text, size_t len,
		struct ex_source_text *out, int *error)
{
	source_converter *c = static_cast<source_converter *>(ctx);
	size_t start = out->len;
	if (!convert_append(c->forward, text, len, out, error)) {
		out->len = start;
		return EX_CONVERT_FAILED;
	}
	// The builder converts the text back; the dump is exact only if that
	// gives the same bytes.
	struct ex_source_text *back = &c->scratch;
	back->len = 0;
	int back_error;
	bool same = convert_append(c->back, out->data + start, out->len - start, back, &back_error) &&
		back->len == len && memcmp(back->data, text, len) == 0;
	return same ? EX_CONVERT_OK : EX_CONVERT_INEXACT;
}

char *encode_text(const char *text)
{
	return convert_text(output_conv, text);
}

static bool is_ascii(const char *text, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		if (static_cast<unsigned char>(text[i]) >= 0x80 || text[i] == '\0')
			return false;
	}
	return true;
}

// The string objects of the parse under way (tabulo_text_pool_begin).
static struct text_pool *text_pool;

void tabulo_text_pool_begin(void)
{
	pool_destroy(text_pool);
	text_pool = pool_create(size_t(1) << 20);
}

struct text_pool *tabulo_text_pool_take(void)
{
	struct text_pool *p = text_pool;
	text_pool = nullptr;
	return p;
}

static struct string *new_string(const char *text, size_t len)
{
	if (ast_mem.blocks)
		return ast_mem_string(text, len);
	return text_pool ? make_pool_string(text_pool, text, len) : make_string(text, len);
}

struct string *encode_string(const char *text, size_t len)
{
	if (ascii_identity && is_ascii(text, len))
		return new_string(text, len);
	size_t out_len;
	std::vector<convert_failure> failures;
	char *out = convert_text_report(output_conv, from_encoding.c_str(), text, len, &out_len, &failures);
	if (!out) {
		iconv(output_conv, nullptr, nullptr, nullptr, nullptr);
		const char *file;
		unsigned long line;
		ex_lexer_position(&file, &line);
		conversion_failures.push_back(std::string(file) + ":" + std::to_string(line) + ": "
			+ quoted_excerpt(text, len) + ": "
			+ convert_failures_describe(failures, from_encoding.c_str(), to_encoding.c_str()));
		return new_string(text, len);
	}
	struct string *s = new_string(out, out_len);
	free(out);
	return s;
}

bool tabulo_report_conversions(void)
{
	if (conversion_failures.empty())
		return false;
	for (const std::string &f : conversion_failures)
		sys_warning("ERROR: %s\n", f.c_str());
	conversion_failures.clear();
	return true;
}
