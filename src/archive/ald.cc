// ALD archives: disk sets of 256-byte sectors with pointer tables and a shared entry map.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tessel/archive.h"
#include "tessel/buffer.h"
#include "tessel/string.h"
#include "tessel/system.h"

// Opens a set of ALD disk files and finds entries through two levels of tables. Both openers give
// each disk a stdio stream, with fmemopen serving memory blocks, and ald_finish_open then loads
// the pointer tables and the shared map. An entry number selects a map record, which names a disk
// and a pointer on it; the pointer gives the position of a header, and the data follows that
// header. Descriptors own heap copies of their name and data, so they are freed the same way
// whatever the source was.
static constexpr size_t ALD_SECTOR = 256;

// Assembles a little-endian 3-byte value: bytes 01 02 00 give 513.
static uint32_t le_get24(const uint8_t *p)
{
	return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
		static_cast<uint32_t>(p[2]) << 16;
}

// Reads n bytes at off; false on a short read.
static bool ald_read_at(FILE *fp, uint64_t off, void *dst, size_t n)
{
	if (fseeko(fp, static_cast<off_t>(off), SEEK_SET) != 0)
		return false;
	return n == 0 || fread(dst, n, 1, fp) == 1;
}

// Reads n bytes at off; what lies past the end of the disk reads as zero
// (the last sector of a disk may be short).
static uint8_t *ald_read_sectors(FILE *fp, size_t disk_size, uint64_t off, size_t n)
{
	uint8_t *buf = static_cast<uint8_t *>(xcalloc(1, n));
	if (off < disk_size) {
		// For a disk of 1000 bytes, reading 512 at offset 768 takes 232 from the file and leaves
		// the other 280 as xcalloc zeroed them.
		size_t avail = disk_size - off < n ? static_cast<size_t>(disk_size - off) : n;
		if (!ald_read_at(fp, off, buf, avail)) {
			free(buf);
			return nullptr;
		}
	}
	return buf;
}

// A disk is valid when its pointer table fits in the file and the map's
// sector count lies between 0 and the file's.
static bool ald_file_check(FILE *fp, size_t size, uint32_t *p_out, uint32_t *m_out)
{
	uint8_t h[6];
	if (size < sizeof h || !ald_read_at(fp, 0, h, sizeof h))
		return false;
	// Rounds up so that a short last sector counts: 1000 bytes make 4 sectors.
	uint64_t sectors = (size + ALD_SECTOR - 1) / ALD_SECTOR;
	// p is both the length of the pointer table in sectors and the sector where the map starts; m
	// is the sector just past the map. Testing m < p first keeps m - p from wrapping.
	uint32_t p = le_get24(h), m = le_get24(h + 3);
	if (p > sectors || m < p || m - p > sectors)
		return false;
	*p_out = p;
	*m_out = m;
	return true;
}

static bool ald_get_filemap(struct ald_archive *ald, int disk, uint32_t p, uint32_t m)
{
	size_t len = static_cast<size_t>(m - p) * ALD_SECTOR;
	uint8_t *map = ald_read_sectors(ald->files[disk].fp, ald->disk_size[disk],
		static_cast<uint64_t>(p) * ALD_SECTOR, len);
	if (!map)
		return false;
	// Records are 3 bytes long and may cross sectors; one map sector holds 85, with a byte left
	// over. An empty map gives no entries but still succeeds.
	ald->maxfile = static_cast<int>(len / 3);
	ald->map_disk = static_cast<int8_t *>(xcalloc(ald->maxfile, sizeof(int8_t)));
	ald->map_ptr = static_cast<int16_t *>(xcalloc(ald->maxfile, sizeof(int16_t)));
	for (int n = 0; n < ald->maxfile; n++) {
		const uint8_t *e = map + 3 * n;
		// Stored numbers start at 1, so 02 05 00 becomes disk 1, pointer 4. A zero record becomes
		// -1, and disk bytes above 128 or pointers above 32768 also turn negative; ald_locate
		// refuses them all.
		ald->map_disk[n] = static_cast<int8_t>(e[0] - 1);
		ald->map_ptr[n] = static_cast<int16_t>(le_get16(e + 1) - 1);
	}
	free(map);
	return true;
}

static bool ald_get_ptrmap(struct ald_archive *ald, int disk, uint32_t p)
{
	size_t len = static_cast<size_t>(p) * ALD_SECTOR;
	uint8_t *tab = ald_read_sectors(ald->files[disk].fp, ald->disk_size[disk], 0, len);
	if (!tab)
		return false;
	int32_t e = static_cast<int32_t>(len / 3);
	ald->nr_fileptr[disk] = e;
	ald->fileptr[disk] = static_cast<uint32_t *>(xcalloc(e, sizeof(uint32_t)));
	// Slot 0 of the table holds p itself, so pointer i comes from slot i + 1. One sector has 85
	// slots, which fill fileptr 0 to 83 and leave the last at zero. The largest 3-byte sector
	// number times 256 still fits in 32 bits.
	for (int32_t i = 0; i + 1 < e; i++)
		ald->fileptr[disk][i] = le_get24(tab + 3 * (i + 1)) * static_cast<uint32_t>(ALD_SECTOR);
	free(tab);
	return true;
}

static void ald_free(struct archive *ar)
{
	struct ald_archive *ald = reinterpret_cast<struct ald_archive *>(ar);
	// Visits every possible disk rather than the opened ones, so it also cleans up after an open
	// that failed midway; unused slots are null.
	for (int i = 0; i < ALD_MAX_DISKS; i++) {
		if (ald->files[i].fp)
			fclose(ald->files[i].fp);
		free(ald->files[i].name);
		free(ald->fileptr[i]);
	}
	free(ald->map_disk);
	free(ald->map_ptr);
	free(ald);
}

// Checks every opened disk, reads the map from the first one and every
// disk's pointer table.
static struct archive *ald_finish_open(struct ald_archive *ald, int count, int *error)
{
	bool have_map = false;
	for (int i = 0; i < count; i++) {
		struct ald_disk *disk = &ald->files[i];
		// An absent disk keeps its slot, because map records name disks by position in the set.
		if (!disk->fp)
			continue;
		uint32_t p, m;
		if (!ald_file_check(disk->fp, ald->disk_size[i], &p, &m)) {
			ald_free(&ald->ar);
			*error = ARCHIVE_BAD_ARCHIVE_ERROR;
			return nullptr;
		}
		bool ok = ald_get_ptrmap(ald, i, p);
		// Later disks may carry a map too, but it is not read.
		if (ok && !have_map)
			ok = have_map = ald_get_filemap(ald, i, p, m);
		if (!ok) {
			ald_free(&ald->ar);
			*error = ARCHIVE_FILE_ERROR;
			return nullptr;
		}
	}
	// This counts disk slots, gaps included, and bounds the disk number in ald_locate. Entry
	// numbers are bounded by maxfile.
	ald->nr_files = count;
	*error = ARCHIVE_SUCCESS;
	return &ald->ar;
}

static struct ald_archive *ald_new(int *count)
{
	struct ald_archive *ald = static_cast<struct ald_archive *>(xcalloc(1, sizeof *ald));
	ald->ar.ops = &ald_archive_ops;
	// Entries are read from the disk files, never from a mapped image.
	ald->ar.mmapped = false;
	// Clamps the caller's count in place, since the openers use it to index fixed-size arrays.
	// Disks beyond the maximum are ignored.
	if (*count < 0)
		*count = 0;
	if (*count > ALD_MAX_DISKS)
		*count = ALD_MAX_DISKS;
	return ald;
}

// Returns 0 when the size cannot be found, which makes ald_file_check reject the disk. The
// position is left at the end, but each read seeks first.
static size_t ald_stream_size(FILE *fp)
{
	if (fseeko(fp, 0, SEEK_END) != 0)
		return 0;
	off_t end = ftello(fp);
	return end > 0 ? static_cast<size_t>(end) : 0;
}

struct archive *ald_open(char **paths, int count, int, int *error)
{
	struct ald_archive *ald = ald_new(&count);
	for (int i = 0; i < count; i++) {
		if (!paths[i])
			continue;
		// On standard error: standard output holds only what the command prints.
		sys_warning("OPENING FILE %s\n", paths[i]);
		FILE *fp = file_open_read(paths[i]);
		if (!fp) {
			ald_free(&ald->ar);
			*error = ARCHIVE_FILE_ERROR;
			return nullptr;
		}
		ald->files[i].fp = fp;
		ald->files[i].name = xstrdup(paths[i]);
		ald->disk_size[i] = ald_stream_size(fp);
	}
	return ald_finish_open(ald, count, error);
}

struct archive *ald_open_mem(const uint8_t *const *disks, const size_t *sizes, int count, int *error)
{
	struct ald_archive *ald = ald_new(&count);
	for (int i = 0; i < count; i++) {
		if (!disks[i])
			continue;
		// The stream reads the caller's memory directly, so the block must outlive the archive. An
		// empty disk fails here without relying on how fmemopen treats a zero size.
		FILE *fp = sizes[i] ? fmemopen(const_cast<uint8_t *>(disks[i]), sizes[i], "rb") : nullptr;
		if (!fp) {
			ald_free(&ald->ar);
			*error = ARCHIVE_FILE_ERROR;
			return nullptr;
		}
		ald->files[i].fp = fp;
		ald->files[i].name = xstrdup("<memory>");
		ald->disk_size[i] = sizes[i];
	}
	return ald_finish_open(ald, count, error);
}

// Where entry n starts in its disk; false when the map or the pointer
// tables do not support it.
static bool ald_locate(struct ald_archive *ald, int n, int *disk_out, uint32_t *ptr_out)
{
	if (n < 0 || n >= ald->maxfile)
		return false;
	int disk = ald->map_disk[n];
	int ptr = ald->map_ptr[n];
	// A null pointer table marks a disk that was absent when the set was opened.
	if (disk < 0 || ptr < 0 || disk >= ald->nr_files || !ald->fileptr[disk])
		return false;
	if (ptr + 1 >= ald->nr_fileptr[disk])
		return false;
	uint32_t start = ald->fileptr[disk][ptr];
	// A file counts only if a non-zero pointer follows its own, so the last pointer acts as an end
	// mark. With pointers 4, 7, 9, 0, files 0 and 1 exist and 2 does not.
	if (start == 0 || ald->fileptr[disk][ptr + 1] == 0)
		return false;
	*disk_out = disk;
	*ptr_out = start;
	return true;
}

// Consults only the tables, so an entry reported here can still fail in ald_get if its header or
// data does not fit in the disk.
static bool ald_exists(struct archive *ar, int no)
{
	int disk;
	uint32_t ptr;
	return ald_locate(reinterpret_cast<struct ald_archive *>(ar), no, &disk, &ptr);
}

// The entry with its header read and its data not loaded; null when it does
// not exist or its header does not fit in its disk.
static struct ald_archive_data *ald_get_descriptor(struct ald_archive *ald, int no)
{
	int disk;
	uint32_t dataptr;
	if (!ald_locate(ald, no, &disk, &dataptr))
		return nullptr;
	FILE *fp = ald->files[disk].fp;
	size_t disk_size = ald->disk_size[disk];
	uint8_t h[16];
	if (static_cast<uint64_t>(dataptr) + sizeof h > disk_size || !ald_read_at(fp, dataptr, h, sizeof h))
		return nullptr;
	uint32_t hdr_size = le_get32(h);
	uint32_t size = le_get32(h + 4);
	// The header size includes the 16 fixed bytes, so a smaller value would wrap name_room. The
	// upper bound also limits the name allocation to what the disk can hold.
	if (hdr_size < sizeof h || static_cast<uint64_t>(dataptr) + hdr_size > disk_size)
		return nullptr;
	size_t name_room = hdr_size - sizeof h;
	char *name = static_cast<char *>(xmalloc(name_room + 1));
	if (!ald_read_at(fp, static_cast<uint64_t>(dataptr) + sizeof h, name, name_room)) {
		free(name);
		return nullptr;
	}
	// The name may fill its room without a NUL, hence the extra byte. A 32-byte header leaves 16
	// for the name, and strlen drops any padding.
	name[name_room] = '\0';

	struct ald_archive_data *d = static_cast<struct ald_archive_data *>(xcalloc(1, sizeof *d));
	d->data.size = size;
	d->data.name = make_string(name, strlen(name));
	d->data.no = no;
	d->data.priv = d;
	d->data.archive = &ald->ar;
	d->disk = disk;
	d->dataptr = dataptr;
	d->hdr_size = hdr_size;
	free(name);
	return d;
}

static bool ald_load_file(struct archive_data *data)
{
	if (data->data)
		return true;
	struct ald_archive *ald = reinterpret_cast<struct ald_archive *>(data->archive);
	// The cast back needs data to be the first member of ald_archive_data; ald_free_data relies on
	// the same layout when it frees the whole descriptor through this pointer.
	struct ald_archive_data *d = reinterpret_cast<struct ald_archive_data *>(data);
	uint64_t off = static_cast<uint64_t>(d->dataptr) + d->hdr_size;
	size_t disk_size = ald->disk_size[d->disk];
	// The data size from the header is first checked here, so a descriptor can exist for an entry
	// that will not load.
	if (off > disk_size || data->size > disk_size - off)
		return false;
	uint8_t *buf = static_cast<uint8_t *>(xmalloc(data->size));
	if (!ald_read_at(ald->files[d->disk].fp, off, buf, data->size)) {
		free(buf);
		return false;
	}
	data->data = buf;
	return true;
}

static void ald_free_data(struct archive_data *data)
{
	free(data->data);
	if (data->name)
		free_string(data->name);
	free(data);
}

static struct archive_data *ald_get(struct archive *ar, int no)
{
	struct ald_archive_data *d = ald_get_descriptor(reinterpret_cast<struct ald_archive *>(ar), no);
	if (!d)
		return nullptr;
	if (!ald_load_file(&d->data)) {
		ald_free_data(&d->data);
		return nullptr;
	}
	return &d->data;
}

// Names are not cached: each search reads headers from the disks in map order until one matches
// exactly. The lowest matching entry number wins, and if its data fails to load the search ends
// with null.
static struct archive_data *ald_get_by_name(struct archive *ar, const char *name)
{
	struct ald_archive *ald = reinterpret_cast<struct ald_archive *>(ar);
	size_t len = strlen(name);
	for (int i = 0; i < ald->maxfile; i++) {
		struct ald_archive_data *d = ald_get_descriptor(ald, i);
		if (!d)
			continue;
		const struct string *n = d->data.name;
		bool match = static_cast<size_t>(n->size) == len && memcmp(n->text, name, len) == 0;
		if (!match) {
			ald_free_data(&d->data);
			continue;
		}
		if (!ald_load_file(&d->data)) {
			ald_free_data(&d->data);
			return nullptr;
		}
		return &d->data;
	}
	return nullptr;
}

static void ald_for_each(struct archive *ar, archive_iter_fn iter, void *user)
{
	struct ald_archive *ald = reinterpret_cast<struct ald_archive *>(ar);
	// Numbers without a usable entry are skipped, so the callback may see gaps in no. It receives
	// no data unless it loads it, and both descriptor and data are freed once it returns.
	for (int i = 0; i < ald->maxfile; i++) {
		struct ald_archive_data *d = ald_get_descriptor(ald, i);
		if (!d)
			continue;
		iter(&d->data, user);
		ald_free_data(&d->data);
	}
}

const struct archive_ops ald_archive_ops = {
	.exists = ald_exists,
	.exists_by_name = nullptr,
	.get = ald_get,
	.get_by_name = ald_get_by_name,
	.load_file = ald_load_file,
	.for_each = ald_for_each,
	.free_data = ald_free_data,
	.free = ald_free,
};
