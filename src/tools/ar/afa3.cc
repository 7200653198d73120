// AFA version 3: finds each embedded file by its magic and its end from the file's own header.
#include "afa3.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "tessel/buffer.h"
#include "tessel/cg.h"
#include "tessel/string.h"
#include "tessel/system.h"

// The walker's view of the file: a skip rule gets the embedded file's
// first byte and returns where it ends (it may claim more than the file
// holds; the walker cuts it at the end).
struct afa3_walk {
	const uint8_t *data;
	size_t size;
};

// Reads the little-endian word at an absolute file position, or returns false when fewer than four
// bytes remain there. The first test keeps the subtraction from wrapping when off lies past the
// end, so callers may pass positions computed from unchecked header fields.
static bool walk_u32(const struct afa3_walk *w, uint64_t off, uint32_t *v)
{
	if (off > w->size || w->size - off < 4)
		return false;
	*v = le_get32(w->data + off);
	return true;
}

static bool walk_tag(const struct afa3_walk *w, uint64_t off, const char *tag)
{
	return off <= w->size && w->size - off >= 4 && memcmp(w->data + off, tag, 4) == 0;
}

// Offsets in an AJP header count from the embedded file's own start. A header cut short claims the
// rest of the archive.
static uint64_t skip_ajp(const struct afa3_walk *w, uint64_t pos)
{
	uint32_t jpeg_off, jpeg_size, mask_off, mask_size;
	if (!walk_u32(w, pos + 20, &jpeg_off) || !walk_u32(w, pos + 24, &jpeg_size) ||
	    !walk_u32(w, pos + 28, &mask_off) || !walk_u32(w, pos + 32, &mask_size))
		return w->size;
	// The entry ends with whichever part is stored last. With jpeg_off 36, jpeg_size 1000,
	// mask_off 1036 and mask_size 200 the end is pos + 1236; with mask_size 0 it is pos + 1036.
	if (mask_size && jpeg_off < mask_off)
		return pos + mask_off + mask_size;
	return pos + jpeg_off + jpeg_size;
}

static uint64_t skip_qnt(const struct afa3_walk *w, uint64_t pos)
{
	struct qnt_header hdr;
	if (!qnt_extract_header(w->data + pos, w->size - pos, &hdr))
		return w->size;
	// Going through uint32_t first keeps a field with its top bit set from being sign-extended,
	// and the sum is made in 64 bits so it cannot wrap.
	return pos + static_cast<uint64_t>(static_cast<uint32_t>(hdr.hdr_size)) +
		static_cast<uint32_t>(hdr.pixel_size) + static_cast<uint32_t>(hdr.alpha_size);
}

// Follows three chunks in a row, each a tag, a length and that many bytes. With pos 100 and a
// first length of 16, "dfdl" is expected at 124. When a later tag is missing, the entry ends where
// that chunk should have begun.
static uint64_t skip_dcf(const struct afa3_walk *w, uint64_t pos)
{
	static const char *const tags[3] = { "dcf ", "dfdl", "dcgd" };
	static const char *const complaints[3] = { nullptr, "DCF magic2 incorrect", "DCF magic3 incorrect" };
	uint64_t p = pos;
	for (int i = 0; i < 3; i++) {
		// The first tag needs no test, since match_magic has already found it at pos.
		if (i > 0 && !walk_tag(w, p, tags[i])) {
			WARNING("%s", complaints[i]);
			return p;
		}
		uint32_t len;
		if (!walk_u32(w, p + 4, &len))
			return w->size;
		p += 8 + static_cast<uint64_t>(len);
	}
	return p;
}

static uint64_t skip_flat(const struct afa3_walk *w, uint64_t pos)
{
	static const char *const tags[] = { "FLAT", "TMNL", "MTLC", "LIBL", "TALT" };
	// The sections start after the 8 bytes of "ELNA" and its word. They may come in any order or
	// number; the first unknown tag ends the entry.
	uint64_t p = pos + 8;
	for (;;) {
		bool known = false;
		for (const char *t : tags)
			known = known || walk_tag(w, p, t);
		if (!known)
			return p;
		uint32_t len;
		if (!walk_u32(w, p + 4, &len))
			return w->size;
		p += 8 + static_cast<uint64_t>(len);
	}
}

// The payload length sits at offset 12 and the payload at 16, so a length of 0x20 at pos 0x100
// ends the entry at 0x130.
static uint64_t skip_zlb(const struct afa3_walk *w, uint64_t pos)
{
	uint32_t len;
	if (!walk_u32(w, pos + 12, &len))
		return w->size;
	return pos + 16 + static_cast<uint64_t>(len);
}

// An EX file's 32-byte header: "HEAD" and a word, "EXTF", two words,
// "DATA", the compressed size C and the payload size; C bytes follow.
static uint64_t skip_ex(const struct afa3_walk *w, uint64_t pos)
{
	// With a marker missing, the entry stops at the place where it was expected, and the walk
	// looks for the next magic from there.
	if (!walk_tag(w, pos + 8, "EXTF")) {
		WARNING("Missing ex file EXTF header at 0x%x", static_cast<unsigned>(pos + 8));
		return pos + 8;
	}
	if (!walk_tag(w, pos + 20, "DATA")) {
		WARNING("Missing ex file DATA header at 0x%x", static_cast<unsigned>(pos + 20));
		return pos + 20;
	}
	uint32_t csize;
	if (!walk_u32(w, pos + 24, &csize))
		return w->size;
	return pos + 32 + static_cast<uint64_t>(csize);
}

struct file_magic {
	const char *ext;
	const char *magic;
	// Given explicitly because some magics contain a NUL, which would stop strlen early.
	size_t magic_len;
	uint64_t (*skip)(const struct afa3_walk *w, uint64_t pos);
};

static const struct file_magic file_magic[] = {
	{ ".ajp", "AJP\0", 4, skip_ajp },
	{ ".qnt", "QNT\0", 4, skip_qnt },
	{ ".dcf", "dcf ", 4, skip_dcf },
	{ ".flat", "ELNA", 4, skip_flat },
	{ ".zlb", "ZLB\0", 4, skip_zlb },
	{ ".ex", "HEAD", 4, skip_ex },
};

// Here size is the end position that pos is measured against, not a length from pos: the walk
// passes the file size, afa3_entry_ext the end of one entry.
static const struct file_magic *match_magic(const uint8_t *data, size_t size, size_t pos)
{
	for (const struct file_magic &m : file_magic)
		if (pos <= size && size - pos >= m.magic_len && memcmp(data + pos, m.magic, m.magic_len) == 0)
			return &m;
	return nullptr;
}

static void afa3_read_files(struct afa3_archive *a)
{
	const struct afa3_walk w = { a->data, a->file_size };
	const size_t size = a->file_size;
	int32_t room = 0;
	// Widened before adding, so a data_off near 4 GiB does not wrap. An offset past the end gives
	// an archive with no entries, not an error.
	uint64_t pos = static_cast<uint64_t>(a->data_off) + 8;
	// At least five bytes remain inside the loop, so the four magic bytes can be read; a tail of
	// four bytes or fewer is dropped.
	while (pos + 4 < size) {
		const struct file_magic *m = match_magic(a->data, size, pos);
		if (!m) {
			const uint8_t *b = a->data + pos;
			WARNING("UNKNOWN FILE TYPE at 0x%x (magic: %02x %02x %02x %02x)",
				static_cast<unsigned>(pos), b[0], b[1], b[2], b[3]);
			uint64_t start = pos;
			// Searches byte by byte for the next known magic. Skipped bytes get no entry, so they
			// do not affect the numbering.
			do {
				pos++;
			} while (pos < size - 4 && !match_magic(a->data, size, pos));
			if (pos >= size - 4)
				break;
			WARNING("Skipped %u bytes", static_cast<unsigned>(pos - start));
			continue;
		}
		// Every entry holds at least its magic, so the walk always moves on,
		// and none reaches past the end of the file.
		uint64_t end = m->skip(&w, pos);
		// An AJP whose offsets and sizes are all zero returns pos itself, for example, and is
		// raised to pos + 4.
		if (end < pos + m->magic_len)
			end = pos + m->magic_len;
		if (end > size)
			end = size;
		if (a->nr_files == room) {
			a->files = static_cast<struct afa3_entry *>(
				xrealloc_array(a->files, room, room + 256, sizeof(struct afa3_entry)));
			room += 256;
		}
		a->files[a->nr_files].off = static_cast<size_t>(pos);
		a->files[a->nr_files].size = static_cast<size_t>(end - pos);
		a->nr_files++;
		pos = end;
	}
}

static void afa3_free(struct archive *ar)
{
	struct afa3_archive *a = reinterpret_cast<struct afa3_archive *>(ar);
	if (a->owned)
		free(a->data);
	free(a->filename);
	free(a->files);
	free(a);
}

// Takes over the archive: on failure it is freed here, and the caller must not touch it again.
static struct archive *afa3_finish_open(struct afa3_archive *a, int *error)
{
	a->ar.ops = &afa3_archive_ops;
	a->ar.mmapped = true;
	if (a->file_size < 12 || memcmp(a->data, "AFAH", 4) != 0 || le_get32(a->data + 8) != 3) {
		WARNING("afa3_read_header failed");
		*error = a->file_size < 12 ? ARCHIVE_FILE_ERROR : ARCHIVE_BAD_ARCHIVE_ERROR;
		afa3_free(&a->ar);
		return nullptr;
	}
	a->data_off = le_get32(a->data + 4);
	// The archive is released when a fatal error in the walk (a QNT of
	// another depth) unwinds (tests, fuzzers).
	struct afa3_guard {
		struct afa3_archive *a;
		~afa3_guard() { if (a) afa3_free(&a->ar); }
	} guard = { a };
	afa3_read_files(a);
	// Disarms the guard, as the archive now passes to the caller.
	guard.a = nullptr;
	*error = ARCHIVE_SUCCESS;
	return &a->ar;
}

struct archive *afa3_open(const char *path, int, int *error)
{
	FILE *f = file_open_read(path);
	if (!f) {
		WARNING("fopen failed: %s", strerror(errno));
		*error = ARCHIVE_FILE_ERROR;
		return nullptr;
	}
	struct stat st;
	size_t size = 0;
	// Anything but a regular file keeps size 0 and is refused by the next check.
	if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
		size = static_cast<size_t>(st.st_size);
	// The header is checked before the whole file is read.
	uint8_t h[12];
	if (size < sizeof h || fread(h, sizeof h, 1, f) != 1) {
		WARNING("afa3_read_header failed");
		fclose(f);
		*error = ARCHIVE_FILE_ERROR;
		return nullptr;
	}
	if (memcmp(h, "AFAH", 4) != 0 || le_get32(h + 8) != 3) {
		WARNING("afa3_read_header failed");
		fclose(f);
		*error = ARCHIVE_BAD_ARCHIVE_ERROR;
		return nullptr;
	}
	uint8_t *data = static_cast<uint8_t *>(xmalloc(size));
	memcpy(data, h, sizeof h);
	// For a file of exactly 12 bytes nothing is left to read and fread returns 0, which the size
	// test keeps from counting as a failure.
	if (fread(data + sizeof h, size - sizeof h, 1, f) != 1 && size > sizeof h) {
		WARNING("fread failed: %s", strerror(errno));
		free(data);
		fclose(f);
		*error = ARCHIVE_FILE_ERROR;
		return nullptr;
	}
	fclose(f);
	struct afa3_archive *a = static_cast<struct afa3_archive *>(xcalloc(1, sizeof *a));
	a->filename = xstrdup(path);
	a->file_size = size;
	a->data = data;
	a->owned = true;
	return afa3_finish_open(a, error);
}

struct archive *afa3_open_mem(const uint8_t *data, size_t size, int *error)
{
	struct afa3_archive *a = static_cast<struct afa3_archive *>(xcalloc(1, sizeof *a));
	a->filename = xstrdup("<memory>");
	a->file_size = size;
	// The cast only fits the shared field; owned stays false from xcalloc, so afa3_free leaves the
	// caller's bytes alone.
	a->data = const_cast<uint8_t *>(data);
	return afa3_finish_open(a, error);
}

static const char *afa3_entry_ext(const struct afa3_archive *a, int no)
{
	const struct afa3_entry &e = a->files[no];
	const struct file_magic *m = match_magic(a->data, e.off + e.size, e.off);
	return m ? m->ext : ".dat";
}

// Names are made from the entry's number and its magic: entry 3 holding a ZLB is "3.zlb".
static std::string afa3_entry_name(const struct afa3_archive *a, int no)
{
	return std::to_string(no) + afa3_entry_ext(a, no);
}

static bool afa3_exists(struct archive *ar, int no)
{
	return no >= 0 && no < reinterpret_cast<struct afa3_archive *>(ar)->nr_files;
}

// Builds each name in turn and compares exactly, so "03.zlb" does not find entry 3.
static int afa3_find(struct afa3_archive *a, const char *name)
{
	for (int i = 0; i < a->nr_files; i++)
		if (afa3_entry_name(a, i) == name)
			return i;
	return -1;
}

static bool afa3_exists_by_name(struct archive *ar, const char *name)
{
	return afa3_find(reinterpret_cast<struct afa3_archive *>(ar), name) >= 0;
}

static struct archive_data *afa3_get(struct archive *ar, int no)
{
	struct afa3_archive *a = reinterpret_cast<struct afa3_archive *>(ar);
	if (!afa3_exists(ar, no))
		return nullptr;
	struct archive_data *d = static_cast<struct archive_data *>(xcalloc(1, sizeof *d));
	d->size = a->files[no].size;
	// Points into the archive's own bytes, so it is valid only until the archive is freed.
	d->data = a->data + a->files[no].off;
	std::string name = afa3_entry_name(a, no);
	d->name = make_string(name.data(), name.size());
	d->no = no;
	d->archive = ar;
	return d;
}

static struct archive_data *afa3_get_by_name(struct archive *ar, const char *name)
{
	int no = afa3_find(reinterpret_cast<struct afa3_archive *>(ar), name);
	return no < 0 ? nullptr : afa3_get(ar, no);
}

// The bytes are in memory from the start.
static bool afa3_load_file(struct archive_data *)
{
	return true;
}

// Leaves d->data alone, as it belongs to the archive.
static void afa3_free_data(struct archive_data *d)
{
	free_string(d->name);
	free(d);
}

static void afa3_for_each(struct archive *ar, archive_iter_fn iter, void *user)
{
	struct afa3_archive *a = reinterpret_cast<struct afa3_archive *>(ar);
	for (int i = 0; i < a->nr_files; i++) {
		struct archive_data *d = afa3_get(ar, i);
		// The descriptor is freed right after the callback, which must neither keep nor free it.
		iter(d, user);
		afa3_free_data(d);
	}
}

// The handlers cast the archive pointer back to afa3_archive, so ar must stay its first member.
const struct archive_ops afa3_archive_ops = {
	.exists = afa3_exists,
	.exists_by_name = afa3_exists_by_name,
	.get = afa3_get,
	.get_by_name = afa3_get_by_name,
	.load_file = afa3_load_file,
	.for_each = afa3_for_each,
	.free_data = afa3_free_data,
	.free = afa3_free,
};
