// tessel-mkarchive: builds AFA, ALD and FLAT archives for examples and tests.
//
//   tessel-mkarchive FORMAT OUT [OPTION | ENTRY]...
//
// FORMAT is afa1, afa2 (indexed AFA of that version), afa3, ald or flat. OUT
// is the archive's path; for ald it is the name the disks share, and disk N
// is written as OUT, the letter of N and ".ald" (disks without entries are
// not written, so a set can miss a disk).
//
// ENTRY is NAME=SOURCE (afa3 and TALT entries take no name: SOURCE alone).
// NAME is UTF-8 and is stored as CP932; "\xHH" puts the byte HH in it as is.
// SOURCE is one of:
//   @PATH        the bytes of a file
//   text:TEXT    the text itself
//   zlib:SOURCE  (flat) a compressed entry of type 5 holding SOURCE
//   qnt:WxH, ajp:WxH, dcf:WxH, webp:WxH
//                an image of that size with a fixed pattern (and alpha)
//
// Options, each for the entries that follow it:
//   --disk=N     (ald) disk number, 1-based (default 1)
//   --type=N     (flat) LIBL entry type (default 2 for an image, 5 for
//                zlib:, else 0)
//   --shift4     (flat) 4 extra bytes before the next image entry
//   --talt       (flat) the following entries go to the TALT section
//   --no-elna, --tmnl  (flat, anywhere) leave out ELNA, write TMNL
//   --name-pad=N (afa1, afa2) padding stored after each name
//   --junk=N     (afa3) N junk bytes before the next file
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/archive/archive_builders.h"
#include "support/cg/cg_encoders.h"
#include "tessel/encoding.h"

[[noreturn]] static void die(const std::string &msg)
{
	fprintf(stderr, "tessel-mkarchive: %s\n", msg.c_str());
	exit(2);
}

static std::string read_file(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		die("cannot read " + path);
	std::string s;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		s.append(buf, n);
	fclose(f);
	return s;
}

static void write_file(const std::string &path, const std::string &bytes)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
		die("cannot write " + path);
}

static int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// UTF-8 text to CP932, with "\xHH" as raw bytes.
static std::string stored_name(const std::string &name)
{
	std::string out, text;
	auto flush = [&] {
		if (text.empty())
			return;
		char *s = utf2sjis(text.c_str(), text.size());
		out += s;
		free(s);
		text.clear();
	};
	for (size_t i = 0; i < name.size(); i++) {
		if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
		    hex_digit(name[i + 2]) >= 0 && hex_digit(name[i + 3]) >= 0) {
			flush();
			out.push_back(static_cast<char>(hex_digit(name[i + 2]) * 16 + hex_digit(name[i + 3])));
			i += 3;
			continue;
		}
		text.push_back(name[i]);
	}
	flush();
	return out;
}

struct source {
	std::string bytes;
	bool zlib = false;
};

// A fixed pattern of w x h RGBA pixels: gradients, a checker and alpha.
static std::vector<uint8_t> pattern(int32_t w, int32_t h)
{
	std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
	for (int32_t y = 0; y < h; y++) {
		for (int32_t x = 0; x < w; x++) {
			uint8_t *p = &px[(static_cast<size_t>(y) * w + x) * 4];
			p[0] = static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
			p[1] = static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
			p[2] = ((x / 8 + y / 8) % 2) ? 200 : 40;
			p[3] = static_cast<uint8_t>(255 - (x + y) % 128);
		}
	}
	return px;
}

static std::string image_source(const std::string &kind, const std::string &size)
{
	int w = 0, h = 0;
	if (sscanf(size.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 8192 || h > 8192)
		die("bad image size: " + size);
	std::vector<uint8_t> px = pattern(w, h);
	std::vector<uint8_t> b;
	if (kind == "qnt")
		b = cgenc_qnt(px.data(), w, h);
	else if (kind == "ajp")
		b = cgenc_ajp(px.data(), w, h);
	else if (kind == "dcf")
		b = cgenc_dcf(px.data(), w, h);
	else
		b = cgenc_webp(px.data(), w, h);
	return std::string(b.begin(), b.end());
}

static source read_source(const std::string &desc)
{
	for (const char *kind : { "qnt", "ajp", "dcf", "webp" }) {
		std::string prefix = std::string(kind) + ":";
		if (desc.rfind(prefix, 0) == 0)
			return { image_source(kind, desc.substr(prefix.size())) };
	}
	if (desc.rfind("zlib:", 0) == 0) {
		source s = read_source(desc.substr(5));
		s.bytes = flat_zlib_data(s.bytes);
		s.zlib = true;
		return s;
	}
	if (desc.rfind("text:", 0) == 0)
		return { desc.substr(5) };
	if (desc.rfind("@", 0) == 0)
		return { read_file(desc.substr(1)) };
	die("unknown source: " + desc);
}

static bool looks_like_image(const std::string &b)
{
	return b.size() >= 4 && (b.compare(0, 4, std::string("QNT\0", 4)) == 0 ||
		b.compare(0, 4, std::string("AJP\0", 4)) == 0);
}

static long number_option(const std::string &arg, const char *name)
{
	std::string prefix = std::string(name) + "=";
	char *end;
	long v = strtol(arg.c_str() + prefix.size(), &end, 0);
	if (*end || end == arg.c_str() + prefix.size())
		die("bad number in " + arg);
	return v;
}

int main(int argc, char *argv[])
{
	if (argc < 3)
		die("usage: tessel-mkarchive FORMAT OUT [OPTION | ENTRY]...");
	std::string format = argv[1], out = argv[2];
	bool named = format != "afa3";
	std::vector<afa_build_file> afa_files;
	std::vector<std::string> afa3_files, afa3_junk;
	std::vector<ald_build_file> ald_files;
	flat_build_options flat;
	afa_build_options afa;
	int disk = 0;
	long type = -1;
	bool shift4 = false, talt = false;
	size_t junk = 0;

	for (int i = 3; i < argc; i++) {
		std::string arg = argv[i];
		if (arg.rfind("--disk=", 0) == 0) {
			disk = static_cast<int>(number_option(arg, "--disk")) - 1;
			if (disk < 0 || disk > 25)
				die("disk numbers run from 1 to 26");
		} else if (arg.rfind("--type=", 0) == 0) {
			type = number_option(arg, "--type");
		} else if (arg == "--shift4") {
			shift4 = true;
		} else if (arg == "--talt") {
			talt = true;
		} else if (arg == "--no-elna") {
			flat.elna = false;
		} else if (arg == "--tmnl") {
			flat.tmnl = true;
		} else if (arg.rfind("--name-pad=", 0) == 0) {
			afa.name_pad = static_cast<uint32_t>(number_option(arg, "--name-pad"));
		} else if (arg.rfind("--junk=", 0) == 0) {
			junk = static_cast<size_t>(number_option(arg, "--junk"));
		} else if (arg.rfind("--", 0) == 0) {
			die("unknown option " + arg);
		} else if (!named || (format == "flat" && talt)) {
			source s = read_source(arg);
			if (format == "afa3") {
				afa3_junk.push_back(std::string(junk, '\xEE'));
				afa3_files.push_back(s.bytes);
				junk = 0;
			} else {
				flat.talts.push_back({ s.bytes, { "meta" } });
			}
		} else {
			size_t eq = arg.find('=');
			if (eq == std::string::npos)
				die("entry without a name: " + arg);
			std::string name = stored_name(arg.substr(0, eq));
			source s = read_source(arg.substr(eq + 1));
			if (format == "afa1" || format == "afa2") {
				afa_files.push_back({ name, s.bytes });
			} else if (format == "ald") {
				ald_files.push_back({ name, s.bytes, disk });
			} else if (format == "flat") {
				long t = type >= 0 ? type : s.zlib ? 5 : looks_like_image(s.bytes) ? 2 : 0;
				flat.libl.push_back({ name, static_cast<uint32_t>(t), s.bytes, shift4 });
				shift4 = false;
			}
		}
	}

	if (format == "afa1" || format == "afa2") {
		afa.version = format == "afa1" ? 1 : 2;
		write_file(out, afa_build(afa_files, afa));
	} else if (format == "afa3") {
		write_file(out, afa3_build(afa3_files, afa3_junk));
	} else if (format == "ald") {
		std::vector<std::string> disks = ald_build(ald_files);
		for (size_t d = 0; d < disks.size(); d++) {
			bool used = false;
			for (const ald_build_file &f : ald_files)
				used = used || f.disk == static_cast<int>(d);
			if (used)
				write_file(out + static_cast<char>('A' + d) + ".ald", disks[d]);
		}
	} else if (format == "flat") {
		write_file(out, flat_build(flat));
	} else {
		die("unknown format " + format);
	}
	return 0;
}
