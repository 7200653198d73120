// tabulo's text conversion from the source encoding to the EX file's.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ast.h"
#include "tabulo.h"
#include "tessel/string.h"

libiconv_t output_conv = reinterpret_cast<libiconv_t>(-1);

// True when the converter maps every ASCII byte to itself (UTF-8 to CP932,
// for one): pure ASCII text then needs no conversion call, which matters
// for sources with millions of names.
static bool ascii_identity;

void tabulo_open_converter(const char *to, const char *from)
{
	libiconv_t cd = tessel_iconv_open(to, from);
	if (output_conv != reinterpret_cast<libiconv_t>(-1))
		iconv_close(output_conv);
	output_conv = cd;
	ascii_identity = tessel_iconv_ascii_transparent(to, from);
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

struct string *encode_string(const char *text, size_t len)
{
	if (ascii_identity && is_ascii(text, len))
		return make_string(text, len);
	size_t out_len;
	int error;
	char *out = convert_text_try(output_conv, text, len, &out_len, &error);
	if (!out) {
		iconv(output_conv, nullptr, nullptr, nullptr, nullptr);
		PARSE_FAIL("iconv: %s", strerror(error));
		return nullptr;
	}
	struct string *s = make_string(out, out_len);
	free(out);
	return s;
}
