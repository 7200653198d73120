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
