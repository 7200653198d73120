// FLAT archives: tagged sections, of which LIBL (typed entries) and TALT (AJP images) hold files.
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive_internal.h"
#include "tessel/archive.h"
#include "tessel/buffer.h"
#include "tessel/deflate.h"
#include "tessel/string.h"
#include "tessel/system.h"

// Opens a FLAT archive held in memory and serves its files by number. flat_open walks the sections
// in their fixed order, then read_libl and read_talt record each entry as an offset and size into
// the buffer, without copying. flat_get turns a number into a handle pointing into that buffer,
// flat_load_file swaps in an inflated copy for compressed entries, and flat_free_data releases the
// handle. Entry data that was not inflated is thus valid only as long as the buffer. That buffer
// stays the caller's unless flat_open_file read it, in which case the archive owns it.
bool flat_has_image_magic(const uint8_t *p, size_t avail)
{
	return avail >= 4 && (memcmp(p, "AJP\0", 4) == 0 || memcmp(p, "QNT\0", 4) == 0);
}

// A bounded cursor over one section. Every read is checked; a read past the
// section's end marks the cursor as failed instead of ending the run, so that
// a damaged FLAT inside another archive only costs that FLAT.
struct flat_cursor {
	const uint8_t *p;
	size_t size;
	size_t pos;
	bool failed;
};

static uint32_t cursor_u32(struct flat_cursor *c)
{
	// pos never passes size, so the subtraction cannot wrap, whereas testing pos + 4 against size
	// could overflow.
	if (c->failed || c->size - c->pos < 4) {
		c->failed = true;
		return 0;
	}
	uint32_t v = le_get32(c->p + c->pos);
	c->pos += 4;
	return v;
}

static void cursor_skip(struct flat_cursor *c, uint64_t n)
{
	if (c->failed || n > c->size - c->pos) {
		c->failed = true;
		return;
	}
	c->pos += static_cast<size_t>(n);
}

// Rounds the position up to a multiple of 4; padding may run into the end.
static void cursor_align(struct flat_cursor *c)
{
	size_t aligned = (c->pos + 3) & ~static_cast<size_t>(3);
	c->pos = aligned < c->size ? aligned : c->size;
}

static bool read_libl(struct flat_archive *fl)
{
	// The cursor starts at the section's tag, so alignment counts from there. For a first entry
	// with a 5-byte name, the length ends at 16, the name at 21, padding moves on to 24, and type
	// and size put the data at 32.
	struct flat_cursor c = { fl->data + fl->libl_off, fl->talt_off - fl->libl_off, 0, false };
	cursor_skip(&c, 8);
	uint32_t count = cursor_u32(&c);
	// An entry takes at least its name length, type and size.
	if (c.failed || count > (c.size - c.pos) / 12) {
		WARNING("Truncated LIBL section");
		return false;
	}
	// The check above keeps a damaged count from asking for a huge table: 120 bytes left admit at
	// most 10 entries.
	fl->libl_files = static_cast<struct flat_entry *>(xcalloc(count, sizeof(struct flat_entry)));
	fl->nr_libl_files = static_cast<int32_t>(count);
	for (struct flat_entry &e : array_span(fl->libl_files, fl->nr_libl_files)) {
		cursor_skip(&c, cursor_u32(&c));
		cursor_align(&c);
		e.type = static_cast<int>(cursor_u32(&c));
		uint32_t size = cursor_u32(&c);
		if (c.failed || size > c.size - c.pos) {
			WARNING("Truncated LIBL section");
			return false;
		}
		e.off = fl->libl_off + c.pos;
		e.size = size;
		// An image may stand 4 bytes into its entry. The entry then starts at the magic, and
		// position and size move together so that the skip below still ends at the same byte: 100
		// bytes become 4 passed over and 96 skipped. An entry without a magic in either place is
		// kept, with a warning.
		if (e.type == FLAG_CG && !flat_has_image_magic(c.p + c.pos, size)) {
			if (size >= 8 && flat_has_image_magic(c.p + c.pos + 4, size - 4)) {
				e.off += 4;
				e.size -= 4;
				c.pos += 4;
				size -= 4;
			} else {
				WARNING("Couldn't read CG data in LIBL section");
			}
		}
		cursor_skip(&c, size);
		cursor_align(&c);
	}
	if (c.pos != c.size)
		WARNING("Junk at end of LIBL section");
	return true;
}

static bool read_talt(struct flat_archive *fl, size_t end)
{
	// Without a TALT section the length is 0, which counts as success with no files.
	if (end - fl->talt_off < 16)
		return true;
	struct flat_cursor c = { fl->data + fl->talt_off, end - fl->talt_off, 0, false };
	cursor_skip(&c, 8);
	uint32_t count = cursor_u32(&c);
	// An entry takes at least its size and its metadata count.
	if (count > (c.size - c.pos) / 8) {
		WARNING("Truncated TALT section");
		return false;
	}
	fl->talt_files = static_cast<struct flat_entry *>(xcalloc(count, sizeof(struct flat_entry)));
	fl->nr_talt_files = static_cast<int32_t>(count);
	for (struct flat_entry &e : array_span(fl->talt_files, fl->nr_talt_files)) {
		uint32_t size = cursor_u32(&c);
		if (c.failed || size > c.size - c.pos) {
			WARNING("Truncated TALT section");
			return false;
		}
		e.off = fl->talt_off + c.pos;
		e.size = size;
		e.type = 0;
		// Unlike truncation, which makes this function return false, a wrong magic is fatal. The
		// size test comes first to keep memcmp inside the entry.
		if (size < 4 || memcmp(c.p + c.pos, "AJP\0", 4) != 0)
			ERROR("NOT AN AJP FILE");
		cursor_skip(&c, size);
		cursor_align(&c);
		uint32_t nr_meta = cursor_u32(&c);
		// Each metadata record is a length, that many bytes padded to 4, and 16 more bytes.
		// Testing failed on every round stops a damaged count from looping on after the section
		// has run out.
		for (uint32_t i = 0; i < nr_meta && !c.failed; i++) {
			cursor_skip(&c, cursor_u32(&c));
			cursor_align(&c);
			cursor_skip(&c, 16);
		}
		if (c.failed) {
			WARNING("Truncated TALT section");
			return false;
		}
	}
	if (c.pos != c.size)
		WARNING("Junk at end of TALT section");
	return true;
}

// Steps over the section with `tag` at *pos; false when it is not there or
// does not fit in the file.
static bool skip_section(const uint8_t *data, size_t size, size_t *pos, const char *tag)
{
	// Needs *pos <= size, which holds because *pos moves only once the whole section is known to
	// fit. A section at 0 with length 20 moves it to 28; on failure it stays put.
	if (size - *pos < 8 || memcmp(data + *pos, tag, 4) != 0)
		return false;
	uint32_t len = le_get32(data + *pos + 4);
	if (len > size - *pos - 8)
		return false;
	*pos += 8 + len;
	return true;
}

static void flat_free(struct archive *ar)
{
	struct flat_archive *fl = reinterpret_cast<struct flat_archive *>(ar);
	// Set only by flat_open_file; otherwise the buffer belongs to whoever called flat_open.
	if (fl->allocated)
		free(fl->data);
	free(fl->libl_files);
	free(fl->talt_files);
	free(fl);
}

struct archive *flat_open(uint8_t *data, size_t size, int *error)
{
	size_t pos = 0;
	if (size >= 8 && memcmp(data, "ELNA", 4) == 0)
		pos = 8;
	if (!skip_section(data, size, &pos, "FLAT")) {
		*error = ARCHIVE_BAD_ARCHIVE_ERROR;
		return nullptr;
	}
	// The result is ignored because this section is optional: when it is absent, pos is unchanged
	// and the next tag is tried at the same place.
	skip_section(data, size, &pos, "TMNL");
	if (!skip_section(data, size, &pos, "MTLC")) {
		*error = ARCHIVE_BAD_ARCHIVE_ERROR;
		return nullptr;
	}
	size_t libl_off = pos;
	if (!skip_section(data, size, &pos, "LIBL")) {
		*error = ARCHIVE_BAD_ARCHIVE_ERROR;
		return nullptr;
	}
	size_t talt_off = pos;
	// Kept in 64 bits so that adding a large section length cannot wrap. With no bytes after LIBL
	// it stays at talt_off.
	uint64_t expected_end = talt_off;
	if (talt_off < size) {
		if (size - talt_off < 8 || memcmp(data + talt_off, "TALT", 4) != 0) {
			*error = ARCHIVE_BAD_ARCHIVE_ERROR;
			return nullptr;
		}
		expected_end = talt_off + 8 + static_cast<uint64_t>(le_get32(data + talt_off + 4));
	}
	if (expected_end < size)
		WARNING("Junk at end of FLAT file? %uB/%uB", static_cast<unsigned>(expected_end),
			static_cast<unsigned>(size));
	else if (expected_end > size)
		WARNING("FLAT file truncated? %uB/%uB", static_cast<unsigned>(size),
			static_cast<unsigned>(expected_end));

	struct flat_archive *fl = static_cast<struct flat_archive *>(xcalloc(1, sizeof *fl));
	fl->ar.ops = &flat_archive_ops;
	fl->ar.mmapped = true;
	fl->libl_off = libl_off;
	fl->talt_off = talt_off;
	fl->filesize = size;
	fl->data = data;
	// Clamped to the file: a truncated TALT is read as far as its bytes go, and junk after it is
	// left out.
	size_t talt_end = expected_end < size ? static_cast<size_t>(expected_end) : size;
	// The archive is released when a fatal error in TALT unwinds (tests, fuzzers).
	struct flat_guard {
		struct flat_archive *fl;
		~flat_guard() { if (fl) flat_free(&fl->ar); }
	} guard = { fl };
	bool ok = read_libl(fl) && read_talt(fl, talt_end);
	// Disarmed before the explicit flat_free below, which would otherwise be followed by a second
	// one from the guard.
	guard.fl = nullptr;
	if (!ok) {
		flat_free(&fl->ar);
		*error = ARCHIVE_BAD_ARCHIVE_ERROR;
		return nullptr;
	}
	*error = ARCHIVE_SUCCESS;
	return &fl->ar;
}

struct archive *flat_open_file(const char *path, int, int *error)
{
	size_t size;
	uint8_t *data = reinterpret_cast<uint8_t *>(file_read(path, &size));
	if (!data) {
		*error = ARCHIVE_FILE_ERROR;
		return nullptr;
	}
	struct archive *ar = flat_open(data, size, error);
	if (!ar) {
		// A failed flat_open has released its own structures but not the buffer, so it is freed
		// here.
		free(data);
		return nullptr;
	}
	// Set only after success; set any earlier, flat_free and the failure path above would both
	// free the buffer.
	reinterpret_cast<struct flat_archive *>(ar)->allocated = true;
	return ar;
}

const char *flat_entry_ext(int type, const uint8_t *p, size_t size)
{
	switch (type) {
	case FLAG_CG:
		if (size >= 4 && memcmp(p, "AJP\0", 4) == 0)
			return ".ajp";
		if (size >= 4 && memcmp(p, "QNT\0", 4) == 0)
			return ".qnt";
		return ".img";
	case FLAT_ZLIB:
		return ".z.dat";
	default:
		return ".dat";
	}
}

static struct archive_data *flat_get(struct archive *ar, int no)
{
	struct flat_archive *fl = reinterpret_cast<struct flat_archive *>(ar);
	const struct flat_entry *e;
	if (no < 0)
		return nullptr;
	// LIBL entries are numbered first and TALT entries follow. With 3 LIBL and 2 TALT entries, 3
	// is the first TALT entry and 5 gives null.
	if (no < fl->nr_libl_files)
		e = &fl->libl_files[no];
	else if (no - fl->nr_libl_files < fl->nr_talt_files)
		e = &fl->talt_files[no - fl->nr_libl_files];
	else
		return nullptr;
	struct flat_data *d = static_cast<struct flat_data *>(xcalloc(1, sizeof *d));
	d->entry = *e;
	d->super.data = fl->data + e->off;
	d->super.size = e->size;
	std::string name = std::to_string(no) + flat_entry_ext(e->type, fl->data + e->off, e->size);
	d->super.name = make_string(name.data(), name.size());
	d->super.no = no;
	d->super.priv = d;
	d->super.archive = ar;
	return &d->super;
}

static bool flat_load_file(struct archive_data *data)
{
	struct flat_data *d = reinterpret_cast<struct flat_data *>(data);
	// Loading twice does nothing the second time. An entry whose fifth byte is not 0x78, the usual
	// first byte of a zlib stream, is left as stored and still counts as loaded.
	if (d->allocated || d->entry.type != FLAT_ZLIB || data->size < 5 || data->data[4] != 0x78)
		return true;
	uint32_t usize = le_get32(data->data);
	size_t csize = data->size - 4;
	// Deflate expands at most about 1032 times; a larger size is not real.
	if (usize > static_cast<uint64_t>(csize) * 1032 + 64) {
		WARNING("uncompress failed");
		return false;
	}
	uint8_t *out = static_cast<uint8_t *>(xmalloc(usize));
	size_t out_len = 0;
	if (deflate_zlib_inflate(data->data + 4, csize, out, usize, &out_len) != DEFLATE_OK) {
		WARNING("uncompress failed");
		free(out);
		return false;
	}
	data->data = out;
	// The size is what inflating really produced, which may differ from the one stored in front of
	// the stream.
	data->size = out_len;
	d->allocated = true;
	return true;
}

static void flat_free_data(struct archive_data *data)
{
	struct flat_data *d = reinterpret_cast<struct flat_data *>(data);
	// Only an inflated copy belongs to the handle; other data points into the archive's buffer.
	if (d->allocated)
		free(data->data);
	if (data->name)
		free_string(data->name);
	free(d);
}

static void flat_for_each(struct archive *ar, archive_iter_fn iter, void *user)
{
	struct flat_archive *fl = reinterpret_cast<struct flat_archive *>(ar);
	int total = fl->nr_libl_files + fl->nr_talt_files;
	for (int i = 0; i < total; i++) {
		struct archive_data *d = flat_get(ar, i);
		// The handle is freed right after the callback, so the callback must not keep it.
		iter(d, user);
		flat_free_data(d);
	}
}

const struct archive_ops flat_archive_ops = {
	.exists = nullptr,
	.exists_by_name = nullptr,
	.get = flat_get,
	.get_by_name = nullptr,
	.load_file = flat_load_file,
	.for_each = flat_for_each,
	.free_data = flat_free_data,
	.free = flat_free,
};
