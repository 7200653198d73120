// CP932 texts into UTF-8 by a table made from iconv's own answers.
#include "sjis_table.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <strings.h>

#include "../convert.h"

// Listings and dumps of CP932 files into UTF-8 (the usual case) convert many short
// texts; iconv costs far more per call than per byte. The table holds what
// iconv itself gives for every byte and every two-byte code, asked once;
// a text with anything the table does not know goes through iconv as
// always (which reports it). CP932 keeps no state between characters, so a
// text converts as its characters do one by one. The two-byte codes of a
// lead byte are asked for when a text first holds that lead byte: most runs
// meet only a few of them.
namespace {

struct sjis_table {
	// Per code: length of its UTF-8 form (0: not a character by itself,
	// 0xFF: a lead byte), and the bytes; a lead byte's row of pairs is
	// filled when pair_ready says so.
	uint8_t single_len[256];
	bool pair_ready[256];
	char single[256][4];
	uint8_t pair_len[256][256];
	char pair[256][256][4];
	// Every byte from 0x01 to 0x7F is itself, so runs of them are copied.
	bool ascii_same;
	// The descriptor the rows of pairs are asked from.
	libiconv_t cd;
};

const char *table_input_encoding;
const char *table_output_encoding;
sjis_table *table;
bool table_tried;

bool same_encoding(const char *a, const char *b)
{
	return a && !strcasecmp(a, b);
}

// Converts `len` bytes with a fresh descriptor: the UTF-8 bytes, or false.
bool probe(libiconv_t cd, const char *in, size_t len, char out[4], uint8_t *out_len, bool *incomplete)
{
	char buf[16];
	char *in_p = const_cast<char *>(in), *out_p = buf;
	size_t in_left = len, out_left = sizeof buf;
	iconv(cd, nullptr, nullptr, nullptr, nullptr);
	size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
	*incomplete = r == static_cast<size_t>(-1) && errno == EINVAL;
	size_t n = static_cast<size_t>(out_p - buf);
	if (r == static_cast<size_t>(-1) || in_left || n == 0 || n > 4)
		return false;
	memcpy(out, buf, n);
	*out_len = static_cast<uint8_t>(n);
	return true;
}

void fill_pairs(sjis_table *t, unsigned lead)
{
	for (int c = 1; c < 256; c++) {
		char pair[2] = { static_cast<char>(lead), static_cast<char>(c) };
		bool cut;
		if (!probe(t->cd, pair, 2, t->pair[lead][c], &t->pair_len[lead][c], &cut))
			t->pair_len[lead][c] = 0;
	}
	t->pair_ready[lead] = true;
}

void free_table(sjis_table *t)
{
	if (t)
		iconv_close(t->cd);
	delete t;
}

sjis_table *sjis_table_get()
{
	if (table_tried)
		return table;
	table_tried = true;
	if (!same_encoding(table_input_encoding, "CP932") || !same_encoding(table_output_encoding, "UTF-8"))
		return nullptr;
	libiconv_t cd = iconv_open("UTF-8", "CP932");
	if (cd == reinterpret_cast<libiconv_t>(-1))
		return nullptr;
	std::unique_ptr<sjis_table> t(new sjis_table());
	for (int b = 1; b < 256; b++) {
		char in[2] = { static_cast<char>(b), 0 };
		bool incomplete;
		if (probe(cd, in, 1, t->single[b], &t->single_len[b], &incomplete))
			continue;
		t->single_len[b] = 0;
		if (!incomplete)
			continue;
		t->single_len[b] = 0xFF;
	}
	t->cd = cd;
	t->ascii_same = tessel_iconv_ascii_transparent("UTF-8", "CP932");
	table = t.release();
	return table;
}

} // namespace

void sjis_table_set_encodings(const char *input_encoding, const char *output_encoding)
{
	if (!same_encoding(input_encoding, table_input_encoding ? table_input_encoding : "")
			|| !same_encoding(output_encoding, table_output_encoding ? table_output_encoding : "")) {
		free_table(table);
		table = nullptr;
		table_tried = false;
	}
	table_input_encoding = input_encoding;
	table_output_encoding = output_encoding;
}

bool sjis_table_active()
{
	return sjis_table_get() != nullptr;
}

char *sjis_table_convert_to(const char *text, size_t len, char *out)
{
	sjis_table *t = sjis_table_get();
	if (!t)
		return nullptr;
	// Each code is copied as its whole four-byte slot and the end moved by
	// its length: a code takes at most four bytes per byte it spans.
	char *q = out;
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	const unsigned char *end = p + len;
	while (p < end) {
		if (t->ascii_same && *p < 0x80) {
			// Eight bytes at a time while none has its high bit set.
			while (end - p >= 8) {
				uint64_t w;
				memcpy(&w, p, 8);
				if (w & 0x8080808080808080ull)
					break;
				memcpy(q, p, 8);
				p += 8;
				q += 8;
			}
			while (p < end && *p < 0x80)
				*q++ = static_cast<char>(*p++);
			if (p == end)
				break;
		}
		uint8_t n = t->single_len[*p];
		if (n && n != 0xFF) {
			memcpy(q, t->single[*p], 4);
			q += n;
			p++;
			continue;
		}
		if (!n || end - p < 2)
			return nullptr;
		if (!t->pair_ready[p[0]])
			fill_pairs(t, p[0]);
		uint8_t m = t->pair_len[p[0]][p[1]];
		if (!m)
			return nullptr;
		memcpy(q, t->pair[p[0]][p[1]], 4);
		q += m;
		p += 2;
	}
	return q;
}

bool sjis_table_convert(const char *text, std::string &out)
{
	if (!sjis_table_active())
		return false;
	size_t start = out.size();
	size_t len = strlen(text);
	out.resize(start + 4 * len + 4);
	char *end = sjis_table_convert_to(text, len, out.data() + start);
	if (!end) {
		out.resize(start);
		return false;
	}
	out.resize(static_cast<size_t>(end - out.data()));
	return true;
}
