// The FLAT writer: the LIBL section rebuilt from its entries, every other section kept byte for byte; the mirror of flat.cc.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "archive_internal.h"
#include "tessel/archive.h"
#include "tessel/buffer.h"
#include "tessel/string.h"
#include "tessel/system.h"

struct flat_wentry {
	std::string name;      // as stored in LIBL
	uint32_t type;
	bool shifted;          // 4 bytes stand before the image
	uint8_t shift[4];
	const uint8_t *data;   // the entry as the reader's get gives it
	size_t size;
	std::vector<uint8_t> owned; // data, when the writer made it
};

struct flat_writer {
	struct archive_writer w;
	const uint8_t *src;
	size_t src_size;
	size_t libl_off, talt_off;
	std::vector<struct flat_wentry> libl;
	const uint8_t *libl_junk; // bytes after the last LIBL entry
	size_t libl_junk_size;
	std::vector<struct flat_entry> talt;
	// Made names ("3.qnt"), rebuilt when entries change.
	std::vector<struct string *> names;
	bool names_stale;
};

static struct flat_writer *flat_writer_of(struct archive_writer *w)
{
	return reinterpret_cast<struct flat_writer *>(w);
}

static void flatw_drop_names(struct flat_writer *fl)
{
	for (struct string *s : fl->names)
		free_string(s);
	fl->names.clear();
	fl->names_stale = true;
}

static int flatw_count(struct archive_writer *w)
{
	struct flat_writer *fl = flat_writer_of(w);
	return static_cast<int>(fl->libl.size() + fl->talt.size());
}

static const struct string *flatw_name(struct archive_writer *w, int no)
{
	struct flat_writer *fl = flat_writer_of(w);
	if (fl->names_stale) {
		int n = 0;
		for (const struct flat_wentry &e : fl->libl) {
			std::string s = std::to_string(n++) + flat_entry_ext(static_cast<int>(e.type), e.data, e.size);
			fl->names.push_back(make_string(s.data(), s.size()));
		}
		for (const struct flat_entry &e : fl->talt) {
			std::string s = std::to_string(n++) + flat_entry_ext(e.type, fl->src + e.off, e.size);
			fl->names.push_back(make_string(s.data(), s.size()));
		}
		fl->names_stale = false;
	}
	return fl->names[no];
}

static const uint8_t *flatw_data(struct archive_writer *w, int no, size_t *size)
{
	struct flat_writer *fl = flat_writer_of(w);
	if (static_cast<size_t>(no) < fl->libl.size()) {
		*size = fl->libl[no].size;
		return fl->libl[no].data;
	}
	const struct flat_entry &e = fl->talt[no - fl->libl.size()];
	*size = e.size;
	return fl->src + e.off;
}

// A compressed entry holds its inflated size and a zlib stream: the reader
// inflates it on load, which gives back `data`.
static std::vector<uint8_t> flatw_deflate(const uint8_t *data, size_t size)
{
	uLongf len = compressBound(static_cast<uLong>(size));
	std::vector<uint8_t> out(4 + len);
	le_put32(out.data(), static_cast<uint32_t>(size));
	if (compress2(out.data() + 4, &len, data, static_cast<uLong>(size), Z_DEFAULT_COMPRESSION) != Z_OK)
		ERROR("Compressing a FLAT entry failed");
	out.resize(4 + len);
	return out;
}

// Sets an entry's bytes in the form its type stores them.
static void flatw_set_data(struct flat_wentry &e, int no, const uint8_t *data, size_t size)
{
	if (e.type == FLAG_CG && !flat_has_image_magic(data, size))
		ERROR("FLAT entry %d holds an image: it takes QNT or AJP data", no);
	if (e.type == FLAT_ZLIB) {
		e.owned = flatw_deflate(data, size);
		e.data = e.owned.data();
		e.size = e.owned.size();
	} else {
		e.owned.clear();
		e.data = data;
		e.size = size;
	}
	if (e.size + (e.shifted ? 4 : 0) > UINT32_MAX)
		ERROR("Entry too large for a FLAT archive (%zu bytes)", size);
}

static void flatw_check_libl(struct flat_writer *fl, int no)
{
	if (no < 0 || static_cast<size_t>(no) >= fl->libl.size() + fl->talt.size())
		ERROR("No file with index %d", no);
	if (static_cast<size_t>(no) >= fl->libl.size())
		ERROR("FLAT entry %d is in the TALT section, which is kept as it is", no);
}

// New entries are images (type 2) when they hold a QNT or AJP image, and
// plain data (type 0) otherwise.
static void flatw_put(struct archive_writer *w, int no, const char *name, const uint8_t *data, size_t size)
{
	struct flat_writer *fl = flat_writer_of(w);
	if (no < 0) {
		struct flat_wentry e = {};
		e.name = name;
		e.type = flat_has_image_magic(data, size) ? FLAG_CG : 0;
		flatw_set_data(e, static_cast<int>(fl->libl.size()), data, size);
		fl->libl.push_back(std::move(e));
	} else {
		flatw_check_libl(fl, no);
		flatw_set_data(fl->libl[no], no, data, size);
	}
	flatw_drop_names(fl);
}

static void flatw_remove(struct archive_writer *w, int no)
{
	struct flat_writer *fl = flat_writer_of(w);
	flatw_check_libl(fl, no);
	fl->libl.erase(fl->libl.begin() + no);
	flatw_drop_names(fl);
}

static void put32(std::vector<uint8_t> &s, uint32_t v)
{
	uint8_t b[4];
	le_put32(b, v);
	s.insert(s.end(), b, b + 4);
}

static void pad4(std::vector<uint8_t> &s)
{
	while (s.size() % 4)
		s.push_back(0);
}

// LIBL in the reader's order: count, then per entry the name length, the
// name padded to 4, type, size, the data padded to 4 (padding counted from
// the section's tag).
static std::vector<uint8_t> flatw_libl(const struct flat_writer *fl)
{
	std::vector<uint8_t> s = { 'L', 'I', 'B', 'L', 0, 0, 0, 0 };
	put32(s, static_cast<uint32_t>(fl->libl.size()));
	for (const struct flat_wentry &e : fl->libl) {
		put32(s, static_cast<uint32_t>(e.name.size()));
		s.insert(s.end(), e.name.begin(), e.name.end());
		pad4(s);
		put32(s, e.type);
		put32(s, static_cast<uint32_t>(e.size + (e.shifted ? 4 : 0)));
		if (e.shifted)
			s.insert(s.end(), e.shift, e.shift + 4);
		if (e.size)
			s.insert(s.end(), e.data, e.data + e.size);
		pad4(s);
	}
	if (fl->libl_junk_size)
		s.insert(s.end(), fl->libl_junk, fl->libl_junk + fl->libl_junk_size);
	if (s.size() - 8 > UINT32_MAX)
		ERROR("LIBL section too large for a FLAT archive");
	le_put32(s.data() + 4, static_cast<uint32_t>(s.size() - 8));
	return s;
}

static void flatw_commit(struct archive_writer *w, struct archive_output *out)
{
	struct flat_writer *fl = flat_writer_of(w);
	std::vector<uint8_t> libl = flatw_libl(fl);
	size_t tail = fl->src_size - fl->talt_off;
	size_t total = fl->libl_off + libl.size() + tail;
	uint8_t *img = static_cast<uint8_t *>(xmalloc(total));
	memcpy(img, fl->src, fl->libl_off);
	memcpy(img + fl->libl_off, libl.data(), libl.size());
	if (tail)
		memcpy(img + fl->libl_off + libl.size(), fl->src + fl->talt_off, tail);
	out->nr_files = 1;
	out->files = static_cast<struct archive_output_file *>(xcalloc(1, sizeof *out->files));
	out->files[0].data = img;
	out->files[0].size = total;
	out->files[0].changed = total != fl->src_size || memcmp(img, fl->src, total) != 0;
}

static void flatw_free(struct archive_writer *w)
{
	struct flat_writer *fl = flat_writer_of(w);
	flatw_drop_names(fl);
	delete fl;
}

static const struct archive_writer_ops flat_writer_ops = {
	.count = flatw_count,
	.name = flatw_name,
	.data = flatw_data,
	.put = flatw_put,
	.remove = flatw_remove,
	.commit = flatw_commit,
	.free = flatw_free,
};

// Reads the LIBL entries with the reader's rules (flat.cc's read_libl),
// keeping what the reader skips: names and the 4 bytes before a shifted image.
static bool flatw_read_libl(struct flat_writer *fl)
{
	const uint8_t *sec = fl->src + fl->libl_off;
	size_t size = fl->talt_off - fl->libl_off, pos = 8;
	auto u32 = [&](uint32_t *v) {
		if (size - pos < 4)
			return false;
		*v = le_get32(sec + pos);
		pos += 4;
		return true;
	};
	auto align = [&] {
		pos = (pos + 3) & ~static_cast<size_t>(3);
		if (pos > size)
			pos = size;
	};
	uint32_t count;
	if (!u32(&count))
		return false;
	for (uint32_t i = 0; i < count; i++) {
		struct flat_wentry e = {};
		uint32_t name_len;
		if (!u32(&name_len) || name_len > size - pos)
			return false;
		e.name.assign(reinterpret_cast<const char *>(sec + pos), name_len);
		pos += name_len;
		align();
		uint32_t dsize;
		if (!u32(&e.type) || !u32(&dsize) || dsize > size - pos)
			return false;
		if (e.type == FLAG_CG && !flat_has_image_magic(sec + pos, dsize) && dsize >= 8 &&
		    flat_has_image_magic(sec + pos + 4, dsize - 4)) {
			e.shifted = true;
			memcpy(e.shift, sec + pos, 4);
			pos += 4;
			dsize -= 4;
		}
		e.data = sec + pos;
		e.size = dsize;
		pos += dsize;
		align();
		fl->libl.push_back(std::move(e));
	}
	fl->libl_junk = sec + pos;
	fl->libl_junk_size = size - pos;
	return true;
}

struct archive_writer *flat_writer_open(const uint8_t *data, size_t size, int *error)
{
	// The reader decides what opens, and where LIBL and TALT are.
	struct archive *ar = flat_open(const_cast<uint8_t *>(data), size, error);
	if (!ar)
		return nullptr;
	const struct flat_archive *src = reinterpret_cast<const struct flat_archive *>(ar);
	struct flat_writer *fl = new flat_writer();
	fl->w.ops = &flat_writer_ops;
	fl->src = data;
	fl->src_size = size;
	fl->libl_off = src->libl_off;
	fl->talt_off = src->talt_off;
	fl->names_stale = true;
	fl->talt.assign(src->talt_files, src->talt_files + src->nr_talt_files);
	archive_free(ar);
	if (!flatw_read_libl(fl)) {
		flatw_free(&fl->w);
		*error = ARCHIVE_BAD_ARCHIVE_ERROR;
		return nullptr;
	}
	*error = ARCHIVE_SUCCESS;
	return &fl->w;
}
