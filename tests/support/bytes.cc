// tessel-bytes: builds binary test inputs from a small text description.
//
//   "text"   the bytes (escapes \n \t \r \0 \\ \" \xHH)
//   z"text"  the bytes and a NUL        p"text"  int32 length, then the bytes
//   i32:N    i16:N    u8:N    f32:F     (little-endian; N may be 0x.. or negative)
//   x:0a0bff raw hex bytes              fill:N:B  N bytes of value B
//   file:P   the bytes of file P        # comment to the end of the line
//
// Options: -o OUT (default stdout), --ain-compress (wrap as "AI2"),
// --ain-encrypt (apply the AIN keystream), --zlib (compress the whole output).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "tessel/ain.h"

// Turns a text description into bytes in one pass and writes them to a file or stdout. main reads
// the whole description, build walks it item by item and appends to one string, and put_le and
// parse_quoted supply the numbers and quoted text. The optional wrappings run only on the finished
// bytes, so sizes in them cover the complete output. Bad input or a failed read or write ends the
// program through die with status 2, before main reports success.
[[noreturn]] static void die(const std::string &msg)
{
	fprintf(stderr, "tessel-bytes: %s\n", msg.c_str());
	exit(2);
}

static std::string read_all(FILE *f)
{
	std::string s;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		s.append(buf, n);
	return s;
}

// Appends the low n bytes of v, lowest first. Negative arguments arrive converted to unsigned, so
// their two's complement bytes come out: i16:-2 gives FE FF. Higher bits are dropped silently.
static void put_le(std::string &out, unsigned long long v, int n)
{
	for (int i = 0; i < n; i++)
		out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Appends the unescaped text to out and returns the index just past the closing quote, where build
// resumes. An item may therefore follow a string without a space.
static size_t parse_quoted(const std::string &src, size_t i, std::string &out)
{
	// src[i] is the opening quote.
	for (i++; i < src.size() && src[i] != '"'; i++) {
		char c = src[i];
		if (c != '\\') {
			out.push_back(c);
			continue;
		}
		if (++i >= src.size())
			die("unterminated escape");
		switch (src[i]) {
		case 'n': out.push_back('\n'); break;
		case 't': out.push_back('\t'); break;
		case 'r': out.push_back('\r'); break;
		case '0': out.push_back('\0'); break;
		case '\\': out.push_back('\\'); break;
		case '"': out.push_back('"'); break;
		case 'x': {
			if (i + 2 >= src.size())
				die("short \\x escape");
			out.push_back(static_cast<char>(strtoul(src.substr(i + 1, 2).c_str(), nullptr, 16)));
			// Stops on the second hex digit, since the loop's own i++ then steps past it.
			i += 2;
			break;
		}
		default: die(std::string("unknown escape \\") + src[i]);
		}
	}
	if (i >= src.size())
		die("unterminated string");
	return i + 1;
}

// Dispatches on the first character at i; each branch must move i forward or the loop would not
// end. Items are joined with no separator or alignment.
static std::string build(const std::string &src)
{
	std::string out;
	size_t i = 0;
	while (i < src.size()) {
		char c = src[i];
		if (isspace(static_cast<unsigned char>(c))) {
			i++;
		} else if (c == '#') {
			while (i < src.size() && src[i] != '\n')
				i++;
		} else if (c == '"') {
			i = parse_quoted(src, i, out);
		} else if ((c == 'z' || c == 'p') && i + 1 < src.size() && src[i + 1] == '"') {
			std::string s;
			i = parse_quoted(src, i + 1, s);
			// The length counts bytes after unescaping and has to precede them, hence the
			// temporary string: p"a\n" gives 02 00 00 00 61 0A.
			if (c == 'p')
				put_le(out, s.size(), 4);
			out += s;
			if (c == 'z')
				out.push_back('\0');
		} else {
			// A token runs to the next whitespace, so a file path cannot contain spaces, and a #
			// inside a token does not start a comment.
			size_t j = i;
			while (j < src.size() && !isspace(static_cast<unsigned char>(src[j])))
				j++;
			std::string tok = src.substr(i, j - i);
			i = j;
			size_t colon = tok.find(':');
			if (colon == std::string::npos)
				die("unknown token: " + tok);
			std::string kind = tok.substr(0, colon), arg = tok.substr(colon + 1);
			if (kind == "i32") {
				put_le(out, static_cast<unsigned long long>(strtoll(arg.c_str(), nullptr, 0)), 4);
			} else if (kind == "i16") {
				put_le(out, static_cast<unsigned long long>(strtoll(arg.c_str(), nullptr, 0)), 2);
			} else if (kind == "u8") {
				put_le(out, static_cast<unsigned long long>(strtoll(arg.c_str(), nullptr, 0)), 1);
			} else if (kind == "f32") {
				float f = strtof(arg.c_str(), nullptr);
				// Copies the float's bit pattern rather than converting its value: f32:1 becomes
				// 0x3F800000, written 00 00 80 3F.
				uint32_t bits;
				memcpy(&bits, &f, 4);
				put_le(out, bits, 4);
			} else if (kind == "x") {
				if (arg.size() % 2)
					die("odd hex token: " + tok);
				for (size_t k = 0; k < arg.size(); k += 2)
					out.push_back(static_cast<char>(strtoul(arg.substr(k, 2).c_str(), nullptr, 16)));
			} else if (kind == "fill") {
				size_t c2 = arg.find(':');
				if (c2 == std::string::npos)
					die("fill:N:B expected");
				unsigned long n = strtoul(arg.substr(0, c2).c_str(), nullptr, 0);
				out.append(n, static_cast<char>(strtoul(arg.substr(c2 + 1).c_str(), nullptr, 0)));
			} else if (kind == "file") {
				FILE *f = fopen(arg.c_str(), "rb");
				if (!f)
					die("cannot open " + arg);
				out += read_all(f);
				fclose(f);
			} else {
				die("unknown token: " + tok);
			}
		}
	}
	return out;
}

static std::string zlib_compress(const std::string &data)
{
	// compressBound gives the worst-case size, so the buffer suffices for any input; compress2
	// then sets len to the real size, and the string is cut to it.
	uLongf len = compressBound(data.size());
	std::string z(len, '\0');
	if (compress2(reinterpret_cast<Bytef *>(z.data()), &len,
			reinterpret_cast<const Bytef *>(data.data()), data.size(), 9) != Z_OK)
		die("compress2 failed");
	z.resize(len);
	return z;
}

int main(int argc, char *argv[])
{
	const char *out_path = nullptr, *in_path = nullptr;
	bool ain_compress = false, ain_encrypt = false, zlib = false;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "-o") && i + 1 < argc)
			out_path = argv[++i];
		else if (!strcmp(argv[i], "--ain-compress"))
			ain_compress = true;
		else if (!strcmp(argv[i], "--ain-encrypt"))
			ain_encrypt = true;
		else if (!strcmp(argv[i], "--zlib"))
			zlib = true;
		else if (!in_path)
			in_path = argv[i];
		else
			die("usage: tessel-bytes [-o OUT] [--ain-compress|--ain-encrypt|--zlib] [DESCRIPTION]");
	}
	std::string src;
	if (in_path && strcmp(in_path, "-")) {
		FILE *f = fopen(in_path, "rb");
		if (!f)
			die(std::string("cannot open ") + in_path);
		src = read_all(f);
		fclose(f);
	} else {
		src = read_all(stdin);
	}
	std::string data = build(src);
	// Runs before the AIN wrapping. With both --zlib and --ain-compress the data is compressed
	// twice, and the size in the AI2 header is that of the first result. --ain-compress takes
	// precedence over --ain-encrypt.
	if (zlib)
		data = zlib_compress(data);
	if (ain_compress) {
		std::string z = zlib_compress(data);
		// The explicit length keeps the NUL in the magic. A zero word, the unpacked size and the
		// packed size follow, making a 16-byte header.
		std::string wrapped("AI2\0", 4);
		put_le(wrapped, 0, 4);
		put_le(wrapped, data.size(), 4);
		put_le(wrapped, z.size(), 4);
		data = wrapped + z;
	} else if (ain_encrypt) {
		// Uses the decrypting routine to encipher, which relies on the keystream working the same
		// in both directions.
		ain_decrypt(reinterpret_cast<uint8_t *>(data.data()), data.size());
	}
	FILE *out = out_path ? fopen(out_path, "wb") : stdout;
	// fclose is checked too, because buffered bytes may fail to reach the disk only at that point.
	if (!out || fwrite(data.data(), 1, data.size(), out) != data.size() || fclose(out) != 0)
		die("cannot write output");
	return 0;
}
