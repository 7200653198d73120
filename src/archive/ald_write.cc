// The ALD writer: disk sets of 256-byte sectors, their pointer tables and the shared map; the mirror of ald.cc.
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tessel/archive.h"
#include "tessel/buffer.h"
#include "tessel/string.h"
#include "tessel/system.h"

static constexpr size_t ALD_SECTOR = 256;
// Sector numbers are 3-byte values.
static constexpr uint64_t ALD_MAX_SECTORS = 1u << 24;
// The reader takes map records as a signed disk byte and a signed 16-bit
// pointer number (both 0-based after subtracting 1).
static constexpr int ALD_MAX_MAP_DISK = 128;
static constexpr size_t ALD_MAX_DISK_FILES = 32768;

static uint32_t get24(const uint8_t *p)
{
	return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}

static void put24(uint8_t *p, uint32_t v)
{
	p[0] = static_cast<uint8_t>(v);
	p[1] = static_cast<uint8_t>(v >> 8);
	p[2] = static_cast<uint8_t>(v >> 16);
}

static size_t sectors_for(size_t bytes)
{
	return (bytes + ALD_SECTOR - 1) / ALD_SECTOR;
}

// One file of a disk, in pointer order.
struct ald_wfile {
	bool valid;              // the reader finds its header and data
	struct string *name;     // when valid
	std::vector<uint8_t> head; // its header as it is written (hdr_size bytes)
	const uint8_t *data;
	size_t size;
	// While untouched: the bytes from its pointer to the next, copied as
	// they are (null when the pointers do not frame the file).
	const uint8_t *span;
	size_t span_size;
};

struct ald_wdisk {
	bool present;
	const uint8_t *src;
	size_t src_size;
	uint32_t p;      // pointer-table sectors as read
	bool has_map;
	std::vector<struct ald_wfile> files;
	const uint8_t *tail; // what follows the last file
	size_t tail_size;
	bool dirty;
};

struct ald_writer {
	struct archive_writer w;
	struct ald_wdisk disks[ALD_MAX_DISKS];
	int nr_disks;
	std::vector<std::array<uint8_t, 3>> map;
	size_t map_sectors;
};

static struct ald_writer *ald_writer_of(struct archive_writer *w)
{
	return reinterpret_cast<struct ald_writer *>(w);
}

// The file a map record names, or null when the reader would not find it.
static struct ald_wfile *aldw_file(struct ald_writer *ald, int no, int *disk_out = nullptr, size_t *ptr_out = nullptr)
{
	if (no < 0 || static_cast<size_t>(no) >= ald->map.size())
		return nullptr;
	const std::array<uint8_t, 3> &r = ald->map[no];
	int disk = r[0] - 1;
	int ptr = static_cast<int>(le_get16(&r[1])) - 1;
	if (disk < 0 || disk >= ALD_MAX_MAP_DISK || disk >= ald->nr_disks || ptr < 0 ||
	    ptr >= static_cast<int>(ALD_MAX_DISK_FILES))
		return nullptr;
	struct ald_wdisk &d = ald->disks[disk];
	if (!d.present || static_cast<size_t>(ptr) >= d.files.size() || !d.files[ptr].valid)
		return nullptr;
	if (disk_out)
		*disk_out = disk;
	if (ptr_out)
		*ptr_out = static_cast<size_t>(ptr);
	return &d.files[ptr];
}

static int aldw_count(struct archive_writer *w)
{
	return static_cast<int>(ald_writer_of(w)->map.size());
}

static const struct string *aldw_name(struct archive_writer *w, int no)
{
	struct ald_wfile *f = aldw_file(ald_writer_of(w), no);
	return f ? f->name : nullptr;
}

static const uint8_t *aldw_data(struct archive_writer *w, int no, size_t *size)
{
	struct ald_wfile *f = aldw_file(ald_writer_of(w), no);
	if (!f)
		return nullptr;
	*size = f->size;
	return f->data;
}

// Every disk with a map changes with it.
static void aldw_map_changed(struct ald_writer *ald)
{
	for (int i = 0; i < ald->nr_disks; i++)
		if (ald->disks[i].present && ald->disks[i].has_map)
			ald->disks[i].dirty = true;
}

// A new entry's header: hdr_size, data size, 8 zero bytes, the name and
// NULs to a multiple of 16.
static std::vector<uint8_t> aldw_new_head(const char *name, size_t size)
{
	size_t len = strlen(name);
	size_t hdr_size = (16 + len + 1 + 15) & ~static_cast<size_t>(15);
	std::vector<uint8_t> h(hdr_size, 0);
	le_put32(h.data(), static_cast<uint32_t>(hdr_size));
	le_put32(h.data() + 4, static_cast<uint32_t>(size));
	memcpy(h.data() + 16, name, len);
	return h;
}

static void aldw_put(struct archive_writer *w, int no, const char *name, const uint8_t *data, size_t size)
{
	struct ald_writer *ald = ald_writer_of(w);
	if (size > UINT32_MAX)
		ERROR("Entry too large for an ALD archive (%zu bytes)", size);
	if (no >= 0) {
		int disk;
		struct ald_wfile *f = aldw_file(ald, no, &disk);
		if (!f)
			ERROR("No file with index %d", no);
		// The header is kept as stored, with the new size.
		le_put32(f->head.data() + 4, static_cast<uint32_t>(size));
		f->data = data;
		f->size = size;
		f->span = nullptr;
		ald->disks[disk].dirty = true;
		return;
	}
	// New entries go on the last disk of the set.
	int disk = ald->nr_disks - 1;
	while (disk >= 0 && !ald->disks[disk].present)
		disk--;
	if (disk < 0)
		ERROR("The ALD set has no disk to add to");
	if (disk >= ALD_MAX_MAP_DISK)
		ERROR("ALD disk %d cannot be named in the map", disk + 1);
	struct ald_wdisk &d = ald->disks[disk];
	if (d.files.size() >= ALD_MAX_DISK_FILES)
		ERROR("Too many files on ALD disk %d", disk + 1);
	// Records that point past this disk's files name nothing; the new file
	// must not give them a meaning.
	for (std::array<uint8_t, 3> &r : ald->map)
		if (r[0] == disk + 1 && le_get16(&r[1]) > d.files.size())
			r = { 0, 0, 0 };
	size_t ptr = d.files.size();
	struct ald_wfile f = {};
	f.valid = true;
	f.name = cstr_to_string(name);
	f.head = aldw_new_head(name, size);
	f.data = data;
	f.size = size;
	d.files.push_back(std::move(f));
	d.dirty = true;
	// After the last record in use.
	size_t n = ald->map.size();
	while (n > 0 && ald->map[n - 1] == std::array<uint8_t, 3>{ 0, 0, 0 })
		n--;
	if (n == ald->map.size())
		ald->map.push_back({});
	std::array<uint8_t, 3> &r = ald->map[n];
	r[0] = static_cast<uint8_t>(disk + 1);
	le_put16(&r[1], static_cast<uint16_t>(ptr + 1));
	aldw_map_changed(ald);
}

// Deleting leaves a hole: the other entries keep their numbers, which is
// how the engine refers to them.
static void aldw_remove(struct archive_writer *w, int no)
{
	struct ald_writer *ald = ald_writer_of(w);
	int disk;
	size_t ptr;
	if (!aldw_file(ald, no, &disk, &ptr))
		ERROR("No file with index %d", no);
	ald->map[no] = { 0, 0, 0 };
	bool shared = false;
	for (const std::array<uint8_t, 3> &r : ald->map)
		shared |= r[0] == disk + 1 && le_get16(&r[1]) == ptr + 1;
	if (!shared) {
		struct ald_wdisk &d = ald->disks[disk];
		free_string(d.files[ptr].name);
		d.files.erase(d.files.begin() + static_cast<ptrdiff_t>(ptr));
		for (std::array<uint8_t, 3> &r : ald->map)
			if (r[0] == disk + 1 && le_get16(&r[1]) > ptr + 1)
				le_put16(&r[1], static_cast<uint16_t>(le_get16(&r[1]) - 1));
		d.dirty = true;
	}
	aldw_map_changed(ald);
}

static void aldw_append(std::vector<uint8_t> &out, const uint8_t *p, size_t n)
{
	if (n)
		out.insert(out.end(), p, p + n);
}

// Lays out one disk: pointer table, map (when it has one), each file from
// a sector boundary, then what followed the last file.
static uint8_t *aldw_layout(const struct ald_writer *ald, const struct ald_wdisk &d, int disk, size_t *size_out)
{
	size_t k = d.files.size();
	size_t p = sectors_for(3 * (k + 2));
	if (p < d.p)
		p = d.p;
	size_t m = p + (d.has_map ? ald->map_sectors : 0);
	std::vector<uint8_t> out(m * ALD_SECTOR, 0);
	std::vector<uint32_t> ptrs;
	if (d.has_map)
		for (size_t n = 0; n < ald->map.size(); n++)
			memcpy(&out[p * ALD_SECTOR + 3 * n], ald->map[n].data(), 3);
	for (const struct ald_wfile &f : d.files) {
		ptrs.push_back(static_cast<uint32_t>(out.size() / ALD_SECTOR));
		if (f.span) {
			aldw_append(out, f.span, f.span_size);
		} else {
			aldw_append(out, f.head.data(), f.head.size());
			aldw_append(out, f.data, f.size);
		}
		out.resize(sectors_for(out.size()) * ALD_SECTOR, 0);
		if (out.size() / ALD_SECTOR >= ALD_MAX_SECTORS)
			ERROR("ALD disk %d too large (sector numbers are 3 bytes)", disk + 1);
	}
	put24(&out[0], static_cast<uint32_t>(p));
	put24(&out[3], static_cast<uint32_t>(m));
	for (size_t i = 0; i < k; i++)
		put24(&out[3 * (i + 1)], ptrs[i]);
	put24(&out[3 * (k + 1)], static_cast<uint32_t>(out.size() / ALD_SECTOR));
	aldw_append(out, d.tail, d.tail_size);
	uint8_t *img = static_cast<uint8_t *>(xmalloc(out.size() ? out.size() : 1));
	memcpy(img, out.data(), out.size());
	*size_out = out.size();
	return img;
}

static void aldw_commit(struct archive_writer *w, struct archive_output *out)
{
	struct ald_writer *ald = ald_writer_of(w);
	size_t need = sectors_for(3 * ald->map.size());
	if (need > ald->map_sectors)
		ald->map_sectors = need;
	out->nr_files = ald->nr_disks;
	out->files = static_cast<struct archive_output_file *>(xcalloc(ald->nr_disks ? ald->nr_disks : 1, sizeof *out->files));
	for (int i = 0; i < ald->nr_disks; i++) {
		const struct ald_wdisk &d = ald->disks[i];
		if (!d.present)
			continue;
		struct archive_output_file &f = out->files[i];
		if (!d.dirty && d.src) {
			f.data = static_cast<uint8_t *>(xmalloc(d.src_size ? d.src_size : 1));
			memcpy(f.data, d.src, d.src_size);
			f.size = d.src_size;
			continue;
		}
		f.data = aldw_layout(ald, d, i, &f.size);
		f.changed = !d.src || d.src_size != f.size || memcmp(d.src, f.data, f.size) != 0;
	}
}

static void aldw_free(struct archive_writer *w)
{
	struct ald_writer *ald = ald_writer_of(w);
	for (struct ald_wdisk &d : ald->disks)
		for (struct ald_wfile &f : d.files)
			if (f.name)
				free_string(f.name);
	delete ald;
}

static const struct archive_writer_ops ald_writer_ops = {
	.count = aldw_count,
	.name = aldw_name,
	.data = aldw_data,
	.put = aldw_put,
	.remove = aldw_remove,
	.commit = aldw_commit,
	.free = aldw_free,
};

static struct ald_writer *aldw_alloc(void)
{
	struct ald_writer *ald = new ald_writer();
	ald->w.ops = &ald_writer_ops;
	return ald;
}

struct archive_writer *ald_writer_new(void)
{
	struct ald_writer *ald = aldw_alloc();
	ald->nr_disks = 1;
	ald->disks[0].present = true;
	ald->disks[0].has_map = true;
	ald->disks[0].dirty = true;
	ald->map_sectors = 1;
	return &ald->w;
}

// Reads a disk's files the way the reader finds them: pointer i and i + 1
// both non-zero, the header and the data inside the disk.
static void aldw_read_files(struct ald_wdisk &d)
{
	size_t e = static_cast<size_t>(d.p) * ALD_SECTOR / 3;
	auto ptr_at = [&d, e](size_t i) -> uint64_t {
		// The last entry of the table is never read: it stays 0.
		if (i + 1 >= e || 3 * (i + 2) > d.src_size)
			return 0;
		return static_cast<uint64_t>(get24(d.src + 3 * (i + 1))) * ALD_SECTOR;
	};
	size_t i = 0;
	for (; ptr_at(i) && ptr_at(i + 1); i++) {
		uint64_t start = ptr_at(i), next = ptr_at(i + 1);
		struct ald_wfile f = {};
		if (start + 16 <= d.src_size) {
			uint32_t hdr_size = le_get32(d.src + start);
			uint32_t size = le_get32(d.src + start + 4);
			uint64_t data_off = start + hdr_size;
			if (hdr_size >= 16 && data_off <= d.src_size && size <= d.src_size - data_off) {
				f.valid = true;
				const char *name = reinterpret_cast<const char *>(d.src + start + 16);
				f.name = make_string(name, strnlen(name, hdr_size - 16));
				f.head.assign(d.src + start, d.src + data_off);
				f.data = d.src + data_off;
				f.size = size;
			}
		}
		uint64_t end = next < d.src_size ? next : d.src_size;
		if (end > start) {
			f.span = d.src + start;
			f.span_size = static_cast<size_t>(end - start);
		}
		// A span that does not hold the whole file is not used.
		if (f.valid && (!f.span || start + f.head.size() + f.size > end)) {
			f.span = nullptr;
		} else if (!f.valid && !f.span) {
			f.span = d.src + (start < d.src_size ? start : d.src_size);
			f.span_size = 0;
		}
		d.files.push_back(std::move(f));
	}
	uint64_t end = i ? ptr_at(i) : static_cast<uint64_t>(get24(d.src + 3)) * ALD_SECTOR;
	if (end < d.src_size) {
		d.tail = d.src + end;
		d.tail_size = static_cast<size_t>(d.src_size - end);
	}
}

struct archive_writer *ald_writer_open(const uint8_t *const *disks, const size_t *sizes, int count, int *error)
{
	// The reader decides what opens.
	struct archive *ar = ald_open_mem(disks, sizes, count, error);
	if (!ar)
		return nullptr;
	archive_free(ar);
	if (count > ALD_MAX_DISKS)
		count = ALD_MAX_DISKS;
	struct ald_writer *ald = aldw_alloc();
	ald->nr_disks = count < 0 ? 0 : count;
	bool have_map = false;
	for (int i = 0; i < ald->nr_disks; i++) {
		if (!disks[i])
			continue;
		struct ald_wdisk &d = ald->disks[i];
		d.present = true;
		d.src = disks[i];
		d.src_size = sizes[i];
		d.p = get24(d.src);
		uint32_t m = get24(d.src + 3);
		d.has_map = m > d.p;
		aldw_read_files(d);
		if (!have_map) {
			// The map of the first disk, as the reader takes it.
			have_map = true;
			ald->map_sectors = m - d.p;
			size_t records = ald->map_sectors * ALD_SECTOR / 3;
			ald->map.resize(records);
			size_t base = static_cast<size_t>(d.p) * ALD_SECTOR;
			for (size_t n = 0; n < records; n++)
				for (size_t b = 0; b < 3; b++) {
					size_t at = base + 3 * n + b;
					ald->map[n][b] = at < d.src_size ? d.src[at] : 0;
				}
		}
	}
	*error = ARCHIVE_SUCCESS;
	return &ald->w;
}
