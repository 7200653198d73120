// Test-side builders of AFA (versions 1, 2 and 3), ALD disk sets and FLAT archives, as bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

inline void arb_put32(std::string &s, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void arb_put24(std::string &s, size_t at, uint32_t v)
{
	for (int i = 0; i < 3; i++)
		s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void arb_pad4(std::string &s, size_t base = 0)
{
	while ((s.size() - base) % 4)
		s.push_back('\0');
}
inline std::string arb_zlib(const std::string &data, int level = 6)
{
	uLongf len = compressBound(static_cast<uLong>(data.size()));
	std::string out(len, '\0');
	compress2(reinterpret_cast<Bytef *>(out.data()), &len,
		reinterpret_cast<const Bytef *>(data.data()), static_cast<uLong>(data.size()), level);
	out.resize(len);
	return out;
}

inline std::string arb_u32(uint32_t v)
{
	std::string s;
	arb_put32(s, v);
	return s;
}

// ---- AFA, indexed ----

struct afa_build_file {
	std::string name; // as stored (CP932)
	std::string data;
};

struct afa_build_options {
	uint32_t version = 2;
	// Stored name length: the name plus this many padding bytes, rounded
	// up to a multiple of 4 (at least one NUL).
	uint32_t name_pad = 1;
	uint32_t unknown = 0;
	// When set, replaces the entry count in the header.
	int64_t nr_files = -1;
};

inline std::string afa_build(const std::vector<afa_build_file> &files, const afa_build_options &opt = {})
{
	std::string table, data;
	for (const afa_build_file &f : files) {
		uint32_t stored = static_cast<uint32_t>(f.name.size() + opt.name_pad + 3) & ~3u;
		arb_put32(table, static_cast<uint32_t>(f.name.size()));
		arb_put32(table, stored);
		table += f.name;
		table.append(stored - f.name.size(), '\0');
		arb_put32(table, 0x11111111);
		arb_put32(table, 0x22222222);
		if (opt.version == 1)
			arb_put32(table, 0x33333333);
		arb_put32(table, static_cast<uint32_t>(8 + data.size()));
		arb_put32(table, static_cast<uint32_t>(f.data.size()));
		data += f.data;
	}
	std::string packed = arb_zlib(table);
	std::string s = "AFAH";
	arb_put32(s, 28);
	s += "VarnArch";
	arb_put32(s, opt.version);
	arb_put32(s, opt.unknown);
	arb_put32(s, static_cast<uint32_t>(44 + packed.size())); // data_start
	s += "INFO";
	arb_put32(s, static_cast<uint32_t>(packed.size() + 16));
	arb_put32(s, static_cast<uint32_t>(table.size()));
	arb_put32(s, static_cast<uint32_t>(opt.nr_files >= 0 ? opt.nr_files : files.size()));
	s += packed;
	s += "DATA";
	arb_put32(s, static_cast<uint32_t>(8 + data.size()));
	s += data;
	return s;
}

// ---- AFA version 3 ----

// Embedded files one after another from offset 16 (data_off 8), with
// `between[i]` inserted before file i when given.
inline std::string afa3_build(const std::vector<std::string> &files, const std::vector<std::string> &between = {})
{
	std::string s = "AFAH";
	arb_put32(s, 8);
	arb_put32(s, 3);
	arb_put32(s, 0);
	for (size_t i = 0; i < files.size(); i++) {
		if (i < between.size())
			s += between[i];
		s += files[i];
	}
	return s;
}

// A QNT file whose planes are `pixel` and `alpha` as given (not decodable
// unless they are real streams); version 1 with a 48-byte header.
inline std::string arb_qnt_shell(const std::string &pixel, const std::string &alpha = "", uint32_t bpp = 24,
	uint32_t w = 1, uint32_t h = 1)
{
	std::string s("QNT\0", 4);
	arb_put32(s, 1);
	arb_put32(s, 48);
	arb_put32(s, 0);
	arb_put32(s, 0);
	arb_put32(s, w);
	arb_put32(s, h);
	arb_put32(s, bpp);
	arb_put32(s, 0);
	arb_put32(s, static_cast<uint32_t>(pixel.size()));
	arb_put32(s, static_cast<uint32_t>(alpha.size()));
	s.append(48 - s.size(), '\0');
	return s + pixel + alpha;
}

// An AJP file with the given JPEG and mask streams placed after a 36-byte
// header (unscrambled: enough for walking, not for decoding).
inline std::string arb_ajp_shell(const std::string &jpeg, const std::string &mask = "")
{
	std::string s("AJP\0", 4);
	arb_put32(s, 0);
	arb_put32(s, 0);
	arb_put32(s, 1);
	arb_put32(s, 1);
	arb_put32(s, 36);
	arb_put32(s, static_cast<uint32_t>(jpeg.size()));
	arb_put32(s, static_cast<uint32_t>(36 + jpeg.size()));
	arb_put32(s, static_cast<uint32_t>(mask.size()));
	return s + jpeg + mask;
}

// A chunk: tag, uint32 size, content.
inline std::string arb_chunk(const char *tag, const std::string &content)
{
	return std::string(tag, 4) + arb_u32(static_cast<uint32_t>(content.size())) + content;
}

// An EX file's plain header in front of `stream` (not a real EX payload).
inline std::string arb_ex_shell(const std::string &stream)
{
	std::string s = "HEAD";
	arb_put32(s, 12);
	s += "EXTF";
	arb_put32(s, 1);
	arb_put32(s, 1);
	s += "DATA";
	arb_put32(s, static_cast<uint32_t>(stream.size()));
	arb_put32(s, 0);
	return s + stream;
}

// ---- ALD ----

struct ald_build_file {
	std::string name; // CP932
	std::string data;
	int disk = 0;     // 0-based
};

// One ALD disk per disk number up to the highest used; every disk carries
// the map of the whole set. Entry n of the archive is files[n].
inline std::vector<std::string> ald_build(const std::vector<ald_build_file> &files, int nr_disks = 0)
{
	for (const ald_build_file &f : files)
		if (f.disk + 1 > nr_disks)
			nr_disks = f.disk + 1;
	std::vector<std::string> disks(nr_disks);
	// The map: disk number and pointer number, both 1-based.
	std::string map;
	std::vector<int> on_disk(nr_disks, 0);
	for (const ald_build_file &f : files) {
		size_t at = map.size();
		map.append(3, '\0');
		map[at] = static_cast<char>(f.disk + 1);
		int ptr = ++on_disk[f.disk];
		map[at + 1] = static_cast<char>(ptr & 0xFF);
		map[at + 2] = static_cast<char>(ptr >> 8);
	}
	size_t map_sectors = (map.size() + 255) / 256;
	if (map_sectors == 0)
		map_sectors = 1;
	map.resize(map_sectors * 256, '\0');
	for (int d = 0; d < nr_disks; d++) {
		// Pointers: P and M, then the start of every file and the end.
		size_t ptr_sectors = (3 * (static_cast<size_t>(on_disk[d]) + 2) + 255) / 256;
		std::string s(ptr_sectors * 256, '\0');
		arb_put24(s, 0, static_cast<uint32_t>(ptr_sectors));
		s += map;
		int k = 0;
		for (const ald_build_file &f : files) {
			if (f.disk != d)
				continue;
			arb_put24(s, 3 * (k + 1), static_cast<uint32_t>(s.size() / 256));
			std::string hdr;
			size_t hdr_size = (16 + f.name.size() + 1 + 15) & ~static_cast<size_t>(15);
			arb_put32(hdr, static_cast<uint32_t>(hdr_size));
			arb_put32(hdr, static_cast<uint32_t>(f.data.size()));
			hdr.append(8, '\x01'); // never part of the name
			hdr += f.name;
			hdr.resize(hdr_size, '\0');
			s += hdr + f.data;
			s.resize((s.size() + 255) & ~static_cast<size_t>(255), '\0');
			k++;
		}
		arb_put24(s, 3 * (k + 1), static_cast<uint32_t>(s.size() / 256));
		disks[d] = s;
	}
	return disks;
}

// ---- FLAT ----

struct flat_build_libl {
	std::string name;
	uint32_t type = 0;
	std::string data;
	bool shift4 = false; // 4 extra bytes in front of an image
};

struct flat_build_talt {
	std::string data; // an AJP file
	std::vector<std::string> meta;
};

struct flat_build_options {
	bool elna = true;
	bool tmnl = false;
	bool talt = false; // write a TALT section even when empty
	std::vector<flat_build_libl> libl;
	std::vector<flat_build_talt> talts;
};

// A FLAT_ZLIB entry's bytes: uncompressed size, then a zlib stream.
inline std::string flat_zlib_data(const std::string &plain)
{
	return arb_u32(static_cast<uint32_t>(plain.size())) + arb_zlib(plain);
}

inline std::string flat_build(const flat_build_options &opt)
{
	std::string s;
	if (opt.elna) {
		s = "ELNA";
		arb_put32(s, 0);
	}
	s += arb_chunk("FLAT", std::string(8, '\0'));
	if (opt.tmnl)
		s += arb_chunk("TMNL", std::string(4, '\x07'));
	s += arb_chunk("MTLC", std::string(4, '\0'));
	std::string libl;
	arb_put32(libl, static_cast<uint32_t>(opt.libl.size()));
	for (const flat_build_libl &e : opt.libl) {
		arb_put32(libl, static_cast<uint32_t>(e.name.size()));
		libl += e.name;
		arb_pad4(libl);
		arb_put32(libl, e.type);
		std::string data = e.shift4 ? std::string("\xAA\xBB\xCC\xDD", 4) + e.data : e.data;
		arb_put32(libl, static_cast<uint32_t>(data.size()));
		libl += data;
		arb_pad4(libl);
	}
	s += arb_chunk("LIBL", libl);
	if (opt.talt || !opt.talts.empty()) {
		std::string talt;
		arb_put32(talt, static_cast<uint32_t>(opt.talts.size()));
		for (const flat_build_talt &t : opt.talts) {
			arb_put32(talt, static_cast<uint32_t>(t.data.size()));
			talt += t.data;
			arb_pad4(talt);
			arb_put32(talt, static_cast<uint32_t>(t.meta.size()));
			for (const std::string &m : t.meta) {
				arb_put32(talt, static_cast<uint32_t>(m.size()));
				talt += m;
				arb_pad4(talt);
				talt.append(16, '\x05');
			}
		}
		s += arb_chunk("TALT", talt);
	}
	return s;
}
