// CP932 <-> UTF-8 with a built-in table; never fails, undecodable input becomes "?".
#include "tessel/encoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tessel/system.h"

#include "s2u.inc"

static bool sjis_trail_valid(uint8_t c)
{
	return c >= 0x40 && c != 0x7F && c <= 0xFC;
}

char *sjis2utf(const char *src, size_t len)
{
	// The conversion runs to the NUL whatever the length says, so the
	// output is sized from the longer of the two.
	len = std::max(len, strlen(src));
	const uint8_t *s = reinterpret_cast<const uint8_t *>(src);
	char *out = static_cast<char *>(xmalloc(len * 3 + 1));
	uint8_t *d = reinterpret_cast<uint8_t *>(out);
	while (*s) {
		uint32_t cp;
		if (*s < 0x80) {
			*d++ = *s++;
			continue;
		} else if (*s >= 0xA0 && *s <= 0xDF) {
			cp = *s++ + 0xFEC0u;
		} else if (!sjis_trail_valid(s[1])) {
			// Only the lead byte is consumed; the trail byte is read again.
			*d++ = '?';
			s++;
			continue;
		} else {
			cp = s2u[s[0] - 0x80][s[1] - 0x40];
			s += 2;
		}
		if (cp < 0x80) {
			*d++ = static_cast<uint8_t>(cp);
		} else if (cp < 0x800) {
			*d++ = static_cast<uint8_t>(0xC0 | cp >> 6);
			*d++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
		} else {
			*d++ = static_cast<uint8_t>(0xE0 | cp >> 12);
			*d++ = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
			*d++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
		}
	}
	*d = '\0';
	return out;
}

// The lowest CP932 code for a code point, or 0 when there is none.
static uint16_t unicode_to_sjis(uint32_t cp)
{
	for (unsigned lead = 0x81; lead <= 0xFF; lead++) {
		if (lead >= 0xA0 && lead <= 0xDF)
			continue;
		for (unsigned trail = 0x40; trail <= 0xFF; trail++) {
			if (s2u[lead - 0x80][trail - 0x40] == cp)
				return static_cast<uint16_t>(lead << 8 | trail);
		}
	}
	return 0;
}

char *utf2sjis(const char *src, size_t len)
{
	// The conversion runs to the NUL whatever the length says, so the
	// output is sized from the longer of the two.
	len = std::max(len, strlen(src));
	const uint8_t *s = reinterpret_cast<const uint8_t *>(src);
	char *out = static_cast<char *>(xmalloc(len + 1));
	uint8_t *d = reinterpret_cast<uint8_t *>(out);
	while (*s) {
		if (*s < 0x80) {
			*d++ = *s++;
			continue;
		}
		uint32_t cp;
		if (*s >= 0xF0) {
			*d++ = '?';
			s++;
			while (*s >= 0x80 && *s <= 0xBF)
				s++;
			continue;
		} else if (*s >= 0xE0) {
			// The continuation bytes are taken as they come; a NUL ends the text.
			if (!s[1] || !s[2]) {
				*d++ = '?';
				break;
			}
			cp = (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
			s += 3;
		} else {
			if (!s[1]) {
				*d++ = '?';
				break;
			}
			cp = (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
			s += 2;
		}
		if (cp >= 0xFF61 && cp <= 0xFF9F) {
			*d++ = static_cast<uint8_t>(cp - 0xFEC0);
			continue;
		}
		uint16_t code = unicode_to_sjis(cp);
		if (!code) {
			*d++ = '?';
			continue;
		}
		*d++ = static_cast<uint8_t>(code >> 8);
		*d++ = static_cast<uint8_t>(code & 0xFF);
	}
	*d = '\0';
	return out;
}
