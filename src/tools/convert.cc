// A growing-buffer wrapper over an iconv conversion descriptor.
#include "convert.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tessel/system.h"

// Converts text through iconv into a heap buffer that grows on demand. convert_text and
// convert_text_n both end in convert_text_try and make its failure fatal.
libiconv_t tessel_iconv_open(const char *to, const char *from)
{
	libiconv_t cd = iconv_open(to, from);
	if (cd == reinterpret_cast<libiconv_t>(-1))
		ERROR("iconv_open: %s", strerror(errno));
	return cd;
}

char *convert_text_try(libiconv_t cd, const char *text, size_t len, size_t *out_len, int *error)
{
	size_t room = len;
	// The extra byte is never offered to iconv, which leaves space for the final NUL.
	char *out = static_cast<char *>(xmalloc(room + 1));
	char *in_p = const_cast<char *>(text);
	size_t in_left = len;
	char *out_p = out;
	size_t out_left = room;
	while (in_left > 0) {
		if (iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<size_t>(-1))
			continue;
		// E2BIG only means that the output is full: iconv has already advanced both pointers, so
		// the loop resumes there.
		if (errno != E2BIG) {
			*error = errno;
			free(out);
			return nullptr;
		}
		// Kept as an offset because xrealloc may move the buffer.
		size_t used = static_cast<size_t>(out_p - out);
		room = room ? room * 2 : 16;
		out = static_cast<char *>(xrealloc(out, room + 1));
		out_p = out + used;
		out_left = room - used;
	}
	*out_p = '\0';
	if (out_len)
		*out_len = static_cast<size_t>(out_p - out);
	return out;
}

char *convert_text_n(libiconv_t cd, const char *text, size_t len, size_t *out_len)
{
	int error;
	char *out = convert_text_try(cd, text, len, out_len, &error);
	if (!out)
		ERROR("iconv: %s", strerror(error));
	return out;
}

char *convert_text(libiconv_t cd, const char *text)
{
	return convert_text_n(cd, text, strlen(text), nullptr);
}

namespace {

const libiconv_t NO_CONV = reinterpret_cast<libiconv_t>(-1);

// Whether the encoding keeps a state between characters: a character
// converted into it leaves a shift to undo, or is held back to see whether
// a combining mark follows, so that a reset writes bytes. The samples are
// characters of the scripts such encodings exist for (é, あ, 一, Ж, 가,
// the Tamil க, Ê, か). An encoding nothing converts into counts as stateful.
bool encoding_is_stateful(const char *encoding)
{
	static const char *const samples[] = {
		"\xc3\xa9", "\xe3\x81\x82", "\xe4\xb8\x80", "\xd0\x96", "\xea\xb0\x80",
		"\xe0\xae\x95", "\xc3\x8a", "\xe3\x81\x8b",
	};
	libiconv_t cd = iconv_open(encoding, "UTF-8");
	if (cd == NO_CONV)
		return true;
	bool stateful = false;
	for (const char *sample : samples) {
		iconv(cd, nullptr, nullptr, nullptr, nullptr);
		char out[64];
		char *in_p = const_cast<char *>(sample), *out_p = out;
		size_t in_left = strlen(sample), out_left = sizeof out;
		if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1))
			continue;
		char *end = out_p;
		if (iconv(cd, nullptr, nullptr, &out_p, &out_left) == 0 && out_p != end) {
			stateful = true;
			break;
		}
	}
	iconv_close(cd);
	return stateful;
}

// Whether every byte from 0x01 to 0x7F, as one text, converts into the
// same bytes, all of them out before the end of the conversion is flushed
// (a decoder that holds a letter back for a combining mark does not).
bool ascii_converts_to_itself(const char *to, const char *from)
{
	libiconv_t cd = iconv_open(to, from);
	if (cd == NO_CONV)
		return false;
	char in[0x7F];
	for (int i = 0; i < 0x7F; i++)
		in[i] = static_cast<char>(i + 1);
	char out[1024];
	char *in_p = in, *out_p = out;
	size_t in_left = sizeof in, out_left = sizeof out;
	bool same = iconv(cd, &in_p, &in_left, &out_p, &out_left) == 0 && in_left == 0
		&& static_cast<size_t>(out_p - out) == sizeof in && memcmp(in, out, sizeof in) == 0;
	char *end = out_p;
	same = same && iconv(cd, nullptr, nullptr, &out_p, &out_left) == 0 && out_p == end;
	iconv_close(cd);
	return same;
}

} // namespace

bool tessel_iconv_ascii_transparent(const char *to, const char *from)
{
	return ascii_converts_to_itself(to, from) && !encoding_is_stateful(from) && !encoding_is_stateful(to);
}
