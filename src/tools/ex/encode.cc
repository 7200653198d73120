// tabulo's text conversion from the source encoding to the EX file's.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "ast.h"
#include "convert_report.h"
#include "tabulo.h"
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

void tabulo_open_converter(const char *to, const char *from)
{
	libiconv_t cd = tessel_iconv_open(to, from);
	if (output_conv != reinterpret_cast<libiconv_t>(-1))
		iconv_close(output_conv);
	output_conv = cd;
	from_encoding = from;
	to_encoding = to;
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
		return make_string(text, len);
	}
	struct string *s = make_string(out, out_len);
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
