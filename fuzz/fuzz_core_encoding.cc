// Fuzz target: the CP932/UTF-8 converters, iconv conversion and Pascal
// strings on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert.h"
#include "fuzz_support.h"
#include "tessel/buffer.h"
#include "tessel/encoding.h"
#include "tessel/string.h"

namespace {

// Well-formed UTF-8 of code points below U+10000, as sjis2utf writes it.
bool valid_bmp_utf8(const uint8_t *p)
{
	while (*p) {
		int n = *p < 0x80 ? 1 : (*p & 0xE0) == 0xC0 ? 2 : (*p & 0xF0) == 0xE0 ? 3 : 0;
		if (!n)
			return false;
		for (int i = 1; i < n; i++) {
			if ((p[i] & 0xC0) != 0x80)
				return false;
		}
		p += n;
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static libiconv_t to_utf8 = [] {
		fuzz_install_handler();
		return tessel_iconv_open("UTF-8", "CP932");
	}();
	std::string text(reinterpret_cast<const char *>(data), size);
	const char *cstr = text.c_str();
	size_t len = strlen(cstr);

	char *utf = sjis2utf(cstr, len);
	if (strlen(utf) > 3 * len || !valid_bmp_utf8(reinterpret_cast<uint8_t *>(utf)))
		abort();
	char *back = utf2sjis(utf, 0);
	free(back);
	free(utf);
	char *sjis = utf2sjis(cstr, len);
	if (strlen(sjis) > len)
		abort();
	free(sjis);

	try {
		char *conv = convert_text(to_utf8, cstr);
		free(conv);
	} catch (const fuzz_exit &) {
		// Invalid CP932 is fatal; start the next input from a clean state.
		iconv(to_utf8, nullptr, nullptr, nullptr, nullptr);
	}

	struct buffer b;
	buffer_init(&b, const_cast<uint8_t *>(data), size);
	try {
		while (buffer_remaining(&b) > 0) {
			size_t before = b.index;
			struct string *s = buffer_read_pascal_string(&b);
			if (b.index != before + 4 + static_cast<size_t>(s->size) || b.index > size)
				abort();
			free_string(s);
		}
	} catch (const fuzz_exit &) {
	}
	return 0;
}
