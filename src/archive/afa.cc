// Indexed AFA archives (versions 1 and 2+): header, compressed file table and entry loading.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>

#include "tessel/archive.h"
#include "tessel/buffer.h"
#include "tessel/deflate.h"
#include "tessel/string.h"
#include "tessel/system.h"

// Opens AFA archives from a path or a memory block and serves their entries through the
// afa_archive_ops table. Both openers zero an afa_archive, give it a source (an image or a stdio
// stream) and pass it to afa_finish_open, which reads the header and then the file table. That
// order matters: the table reader depends on the version, sizes and entry count taken from the
// header. Entry bytes are fetched later, as a pointer into the image or a heap copy from the
// stream, and ar.mmapped records which, so that freeing a descriptor knows whether it owns its
// data.
static constexpr size_t AFA_HEADER_SIZE = 44;

// Reads n bytes at offset off, from the image or the open file. False on a
// short read.
static bool afa_read_at(struct afa_archive *afa, uint64_t off, void *dst, size_t n)
{
	// Compares by subtraction because off + n could wrap. With file_size 100, off 90 and n 20, the
	// test is 20 > 10 and the read is refused.
	if (off > afa->file_size || n > afa->file_size - off)
		return false;
	if (afa->image) {
		memcpy(dst, afa->image + off, n);
		return true;
	}
	if (fseeko(afa->f, static_cast<off_t>(off), SEEK_SET) != 0)
		return false;
	// fread returns 0 for a zero-sized item, so an empty read has to be accepted separately.
	return n == 0 || fread(dst, n, 1, afa->f) == 1;
}

static int afa_read_header(struct afa_archive *afa)
{
	uint8_t h[AFA_HEADER_SIZE];
	if (!afa_read_at(afa, 0, h, sizeof h))
		return ARCHIVE_FILE_ERROR;
	if (memcmp(h, "AFAH", 4) || le_get32(h + 4) != 28 || memcmp(h + 8, "VarnArch", 8) ||
	    memcmp(h + 28, "INFO", 4))
		return ARCHIVE_BAD_ARCHIVE_ERROR;
	afa->version = le_get32(h + 16);
	afa->unknown = le_get32(h + 20);
	afa->data_start = le_get32(h + 24);
	uint32_t info_size = le_get32(h + 32);
	// The stored size also counts the 16 bytes from the INFO tag to the end of the fixed header. A
	// value of 116 means 100 compressed bytes; anything below 16 would wrap the subtraction.
	if (info_size < 16)
		return ARCHIVE_BAD_ARCHIVE_ERROR;
	afa->compressed_size = info_size - 16;
	afa->uncompressed_size = le_get32(h + 36);
	afa->nr_files = static_cast<int32_t>(le_get32(h + 40));

	// The sum is widened to 64 bits so that a large data_start cannot wrap. Equality fails too: at
	// least one byte must follow the 8-byte DATA header.
	if (static_cast<uint64_t>(afa->data_start) + 8 >= afa->file_size)
		return ARCHIVE_FILE_ERROR;
	uint8_t d[8];
	if (!afa_read_at(afa, afa->data_start, d, sizeof d))
		return ARCHIVE_FILE_ERROR;
	afa->data_size = le_get32(d + 4);
	if (memcmp(d, "DATA", 4) ||
	    static_cast<uint64_t>(afa->data_start) + afa->data_size > afa->file_size)
		return ARCHIVE_BAD_ARCHIVE_ERROR;
	return ARCHIVE_SUCCESS;
}

// Lets unique_ptr release xmalloc memory with free instead of delete.
struct afa_free_delete {
	void operator()(void *p) const { free(p); }
};

static int afa_read_file_table(struct afa_archive *afa)
{
	size_t csize = afa->compressed_size;
	if (AFA_HEADER_SIZE + static_cast<uint64_t>(csize) > afa->file_size)
		return ARCHIVE_FILE_ERROR;
	// Deflate cannot expand data more than about 1032 times: a larger
	// claim is not a table, and must not size an allocation.
	uint64_t usize = afa->uncompressed_size;
	// For example, 100 compressed bytes may claim at most 100 * 1032 + 64 = 103264 inflated bytes.
	if (usize > static_cast<uint64_t>(csize) * 1032 + 64)
		return ARCHIVE_BAD_ARCHIVE_ERROR;
	// The smallest entry: name length, stored length, two words, offset, size.
	size_t min_entry = afa->version == 1 ? 28 : 24;
	// Ties the entry count to the table size before files is allocated: a version 2 table of 240
	// bytes can hold at most 10 entries. The sign is tested first, since a negative count would
	// become huge in the cast.
	if (afa->nr_files < 0 || static_cast<uint64_t>(afa->nr_files) * min_entry > usize)
		return ARCHIVE_BAD_ARCHIVE_ERROR;

	uint8_t *packed = static_cast<uint8_t *>(xmalloc(csize));
	if (!afa_read_at(afa, AFA_HEADER_SIZE, packed, csize)) {
		free(packed);
		return ARCHIVE_FILE_ERROR;
	}
	// Guarded: a table that ends early is a fatal error, which unwinds when
	// the exit handler throws (tests, fuzzers).
	std::unique_ptr<uint8_t, afa_free_delete> table(static_cast<uint8_t *>(xmalloc(usize)));
	size_t table_len = 0;
	enum deflate_status rc = deflate_zlib_inflate(packed, csize, table.get(), usize, &table_len);
	free(packed);
	if (rc != DEFLATE_OK)
		return ARCHIVE_BAD_ARCHIVE_ERROR;

	struct buffer r;
	buffer_init(&r, table.get(), table_len);
	// Zeroed memory leaves the names of entries not yet decoded null, which lets afa_free release
	// a half-read table.
	afa->files = static_cast<struct afa_entry *>(xcalloc(afa->nr_files, sizeof(struct afa_entry)));
	for (struct afa_entry &e : array_span(afa->files, afa->nr_files)) {
		int32_t name_len = buffer_read_int32(&r);
		struct string *padded = buffer_read_pascal_string(&r);
		// The real name length is stored apart from the padded string and is clamped to it. A
		// length of 5 with 8 stored bytes keeps the first 5; a negative length gives an empty
		// name.
		size_t len = name_len < 0 ? 0 : static_cast<size_t>(name_len);
		if (len > static_cast<size_t>(padded->size))
			len = static_cast<size_t>(padded->size);
		e.name = make_string(padded->text, len);
		free_string(padded);
		e.unknown0 = static_cast<uint32_t>(buffer_read_int32(&r));
		e.unknown1 = static_cast<uint32_t>(buffer_read_int32(&r));
		if (afa->version == 1)
			e.unknown2 = static_cast<uint32_t>(buffer_read_int32(&r));
		// The offset counts from the DATA tag, not from the start of the file; afa_load_file adds
		// data_start.
		e.off = static_cast<uint32_t>(buffer_read_int32(&r));
		e.size = static_cast<uint32_t>(buffer_read_int32(&r));
	}
	return ARCHIVE_SUCCESS;
}

// Also works on a partly opened archive, since unset fields are null or false. An image from
// afa_open_mem belongs to the caller and is left alone; only a mapping made by afa_open is
// unmapped. Descriptors borrow names, and sometimes data, from the archive, so they must not be
// used after this.
static void afa_free(struct archive *ar)
{
	struct afa_archive *afa = reinterpret_cast<struct afa_archive *>(ar);
	if (afa->files)
		for (struct afa_entry &e : array_span(afa->files, afa->nr_files))
			if (e.name)
				free_string(e.name);
	free(afa->files);
	if (afa->f)
		fclose(afa->f);
	if (afa->image_mapped)
		munmap(const_cast<uint8_t *>(afa->image), afa->file_size);
	free(afa->filename);
	free(afa);
}

// Reads header and table of an archive whose source (file or image) is set.
static struct archive *afa_finish_open(struct afa_archive *afa, int *error)
{
	afa->ar.ops = &afa_archive_ops;
	// True for caller-supplied memory as well as for real mappings: it means that entry data
	// points into the image.
	afa->ar.mmapped = afa->image != nullptr;
	int rc = afa_read_header(afa);
	if (rc != ARCHIVE_SUCCESS) {
		WARNING("afa_read_header failed");
	} else {
		// The archive is released when a fatal error in the table unwinds.
		struct afa_guard {
			struct afa_archive *afa;
			~afa_guard() { if (afa) afa_free(&afa->ar); }
		} guard = { afa };
		rc = afa_read_file_table(afa);
		// Disarms the guard on a normal return. Otherwise it would free an archive about to be
		// returned, or free a failed one a second time below.
		guard.afa = nullptr;
		if (rc != ARCHIVE_SUCCESS)
			WARNING("afa_read_file_table failed");
	}
	if (rc != ARCHIVE_SUCCESS) {
		// A failed open consumes the archive, so the openers can return this function's result
		// directly.
		afa_free(&afa->ar);
		*error = rc;
		return nullptr;
	}
	*error = ARCHIVE_SUCCESS;
	return &afa->ar;
}

struct archive *afa_open(const char *path, int flags, int *error)
{
	FILE *f = file_open_read(path);
	if (!f) {
		WARNING("fopen failed: %s", strerror(errno));
		*error = ARCHIVE_FILE_ERROR;
		return nullptr;
	}
	struct afa_archive *afa = static_cast<struct afa_archive *>(xcalloc(1, sizeof *afa));
	afa->filename = xstrdup(path);
	afa->f = f;
	struct stat st;
	// Anything but a regular file keeps file_size at 0, so the header read then fails with
	// ARCHIVE_FILE_ERROR.
	if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
		afa->file_size = static_cast<size_t>(st.st_size);
	if ((flags & ARCHIVE_MMAP) && afa->file_size >= AFA_HEADER_SIZE) {
		void *map = mmap(nullptr, afa->file_size, PROT_READ, MAP_PRIVATE, fileno(f), 0);
		// When mapping fails, the stream stays open and becomes the source instead.
		if (map != MAP_FAILED) {
			afa->image = static_cast<const uint8_t *>(map);
			afa->image_mapped = true;
			// The mapping outlives the descriptor. Clearing f afterwards keeps afa_free from
			// closing the stream again.
			fclose(f);
			afa->f = nullptr;
		}
	}
	return afa_finish_open(afa, error);
}

// The block is borrowed, not copied: it must stay valid as long as the archive and any entry data
// taken from it.
struct archive *afa_open_mem(const uint8_t *data, size_t size, int *error)
{
	struct afa_archive *afa = static_cast<struct afa_archive *>(xcalloc(1, sizeof *afa));
	afa->filename = xstrdup("<memory>");
	afa->image = data;
	afa->file_size = size;
	return afa_finish_open(afa, error);
}

static bool afa_exists(struct archive *ar, int no)
{
	struct afa_archive *afa = reinterpret_cast<struct afa_archive *>(ar);
	return no >= 0 && no < afa->nr_files;
}

// Borrows the name from the file table and leaves data null until afa_load_file runs. The index is
// not checked here.
static struct archive_data *afa_make_descriptor(struct afa_archive *afa, int no)
{
	struct archive_data *d = static_cast<struct archive_data *>(xcalloc(1, sizeof *d));
	d->size = afa->files[no].size;
	d->name = afa->files[no].name;
	d->no = no;
	d->archive = &afa->ar;
	return d;
}

static bool afa_load_file(struct archive_data *d)
{
	if (d->data)
		return true;
	struct afa_archive *afa = reinterpret_cast<struct afa_archive *>(d->archive);
	const struct afa_entry &e = afa->files[d->no];
	// Added in 64 bits: 0xFFFFFF00 + 0x200 would wrap to 0x100 in 32 bits and pass the bounds test
	// with the wrong position.
	uint64_t off = static_cast<uint64_t>(afa->data_start) + e.off;
	if (off > afa->file_size || e.size > afa->file_size - off) {
		WARNING("Failed to read '%s': %s", afa->filename, "entry extends past end of file");
		return false;
	}
	if (afa->image) {
		// The cast only fits the field's type. Pages mapped by afa_open are read-only, so writing
		// through this pointer would fault.
		d->data = const_cast<uint8_t *>(afa->image + off);
		return true;
	}
	uint8_t *buf = static_cast<uint8_t *>(xmalloc(e.size));
	if (!afa_read_at(afa, off, buf, e.size)) {
		WARNING("Failed to read '%s': %s", afa->filename, strerror(errno));
		free(buf);
		return false;
	}
	d->data = buf;
	return true;
}

static void afa_free_data(struct archive_data *d)
{
	if (!d->archive->mmapped)
		free(d->data);
	free(d);
}

static struct archive_data *afa_get(struct archive *ar, int no)
{
	if (!afa_exists(ar, no))
		return nullptr;
	struct archive_data *d = afa_make_descriptor(reinterpret_cast<struct afa_archive *>(ar), no);
	if (!afa_load_file(d)) {
		afa_free_data(d);
		return nullptr;
	}
	return d;
}

// Scans in table order with an exact, case-sensitive comparison, so the first of several equal
// names wins. If that entry fails to load, the result is null and later duplicates are not tried.
static struct archive_data *afa_get_by_name(struct archive *ar, const char *name)
{
	struct afa_archive *afa = reinterpret_cast<struct afa_archive *>(ar);
	size_t len = strlen(name);
	for (int i = 0; i < afa->nr_files; i++) {
		const struct string *n = afa->files[i].name;
		if (static_cast<size_t>(n->size) == len && memcmp(n->text, name, len) == 0)
			return afa_get(ar, i);
	}
	return nullptr;
}

// The callback gets each descriptor without its data and must load it if needed. The descriptor is
// freed right after the call, so it must not be kept.
static void afa_for_each(struct archive *ar, archive_iter_fn iter, void *user)
{
	struct afa_archive *afa = reinterpret_cast<struct afa_archive *>(ar);
	for (int i = 0; i < afa->nr_files; i++) {
		struct archive_data *d = afa_make_descriptor(afa, i);
		iter(d, user);
		afa_free_data(d);
	}
}

const struct archive_ops afa_archive_ops = {
	.exists = afa_exists,
	.exists_by_name = nullptr,
	.get = afa_get,
	.get_by_name = afa_get_by_name,
	.load_file = afa_load_file,
	.for_each = afa_for_each,
	.free_data = afa_free_data,
	.free = afa_free,
};
