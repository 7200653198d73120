// The indexed AFA writer (versions 1 and 2+): the mirror of afa.cc's reader.
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "tessel/archive.h"
#include "tessel/buffer.h"
#include "tessel/pages.h"
#include "tessel/string.h"
#include "tessel/system.h"

// Edits a list of entries and serializes it as one AFA image in memory. The list starts empty in
// afa_writer_new or is filled from an existing archive by afa_writer_open, and put and remove then
// change it in place. Commit builds and compresses the file table first, because the packed length
// decides where the DATA section starts, and then writes header, table and entry bytes into a
// single buffer. Entry bytes are referenced rather than copied until that point, so the caller's
// buffers must stay valid through commit.
static constexpr size_t AFA_HEADER_SIZE = 44;

// The writer owns name and frees it on removal or in afaw_free; data is borrowed and never freed
// here.
struct afa_wentry {
	struct string *name;
	const uint8_t *data;
	size_t size;
	uint32_t unknown0, unknown1, unknown2;
};

// Working state, not a model record: the entry list is a vector.
struct afa_writer {
	// Must stay the first member: afa_writer_of casts a pointer to it back to the whole writer.
	struct archive_writer w;
	uint32_t version;
	uint32_t unknown;
	std::vector<struct afa_wentry> entries;
	const uint8_t *source; // the archive updated, or null
	size_t source_size;
};

static struct afa_writer *afa_writer_of(struct archive_writer *w)
{
	return reinterpret_cast<struct afa_writer *>(w);
}

static int afaw_count(struct archive_writer *w)
{
	return static_cast<int>(afa_writer_of(w)->entries.size());
}

// The index is used unchecked, so it must lie between 0 and count - 1; put and remove test theirs.
static const struct string *afaw_name(struct archive_writer *w, int no)
{
	return afa_writer_of(w)->entries[no].name;
}

static const uint8_t *afaw_data(struct archive_writer *w, int no, size_t *size)
{
	const struct afa_wentry &e = afa_writer_of(w)->entries[no];
	*size = e.size;
	return e.data;
}

// A negative index appends an entry whose stored words are zero. Otherwise only data and size are
// replaced: the name argument is ignored, and the old name and stored words remain.
static void afaw_put(struct archive_writer *w, int no, const char *name, const uint8_t *data, size_t size)
{
	struct afa_writer *afa = afa_writer_of(w);
	if (size > UINT32_MAX)
		ERROR("Entry too large for an AFA archive (%zu bytes)", size);
	if (no < 0) {
		// The reader takes the count as a signed 32-bit value and rejects negative ones.
		if (afa->entries.size() >= INT32_MAX)
			ERROR("Too many entries for an AFA archive");
		afa->entries.push_back({ cstr_to_string(name), data, size, 0, 0, 0 });
		return;
	}
	if (static_cast<size_t>(no) >= afa->entries.size())
		ERROR("No file with index %d", no);
	afa->entries[no].data = data;
	afa->entries[no].size = size;
}

static void afaw_remove(struct archive_writer *w, int no)
{
	struct afa_writer *afa = afa_writer_of(w);
	if (no < 0 || static_cast<size_t>(no) >= afa->entries.size())
		ERROR("No file with index %d", no);
	free_string(afa->entries[no].name);
	// Later entries move down by one, so indexes past the removed one change.
	afa->entries.erase(afa->entries.begin() + no);
}

// The inflated file table, in the reader's order: name length, the name as
// a padded string (at least one NUL, to a multiple of 4), the stored words
// (three in version 1, two otherwise), offset and size.
static std::vector<uint8_t> afaw_table(const struct afa_writer *afa)
{
	std::vector<uint8_t> t;
	auto put32 = [&t](uint32_t v) {
		uint8_t b[4];
		le_put32(b, v);
		t.insert(t.end(), b, b + 4);
	};
	uint64_t off = 8; // relative to DATA, past its tag and size
	for (const struct afa_wentry &e : afa->entries) {
		uint32_t len = static_cast<uint32_t>(e.name->size);
		// Adding 4 before rounding down always leaves room for a NUL: length 5 is stored as 8
		// bytes, and length 8 as 12.
		uint32_t stored = (len + 4) & ~3u;
		put32(len);
		put32(stored);
		t.insert(t.end(), e.name->text, e.name->text + len);
		t.insert(t.end(), stored - len, 0);
		put32(e.unknown0);
		put32(e.unknown1);
		if (afa->version == 1)
			put32(e.unknown2);
		// Entries are packed without alignment: sizes 10 and 20 get offsets 8 and 18. The
		// narrowing may lose bits here, but afaw_commit rejects such a total before it writes an
		// image.
		put32(static_cast<uint32_t>(off));
		put32(static_cast<uint32_t>(e.size));
		off += e.size;
	}
	return t;
}

static void afaw_commit(struct archive_writer *w, struct archive_output *out)
{
	struct afa_writer *afa = afa_writer_of(w);
	std::vector<uint8_t> table = afaw_table(afa);
	// The worst-case bound gives compress2 enough room for any table. The call then lowers
	// packed_len to the real length, to which the vector is trimmed.
	uLongf packed_len = compressBound(static_cast<uLong>(table.size()));
	std::vector<uint8_t> packed(packed_len);
	if (compress2(packed.data(), &packed_len, table.data(), static_cast<uLong>(table.size()),
		    Z_DEFAULT_COMPRESSION) != Z_OK)
		ERROR("Compressing the AFA file table failed");
	packed.resize(packed_len);

	uint64_t payload = 0;
	for (const struct afa_wentry &e : afa->entries)
		payload += e.size;
	// The reader wants bytes past the DATA header: without entry bytes the
	// section holds 4 zero bytes.
	uint64_t pad = payload ? 0 : 4;
	uint64_t data_start = AFA_HEADER_SIZE + packed.size();
	uint64_t total = data_start + 8 + payload + pad;
	// Offsets and sizes are 32-bit words, the DATA size included.
	if (8 + payload + pad > UINT32_MAX || data_start > UINT32_MAX || total > SIZE_MAX)
		ERROR("Archive too large for AFA (%llu bytes of entries)", static_cast<unsigned long long>(payload));

	uint8_t *img = static_cast<uint8_t *>(xmalloc(static_cast<size_t>(total)));
	// An archive of many entries is hundreds of megabytes written once:
	// huge pages save most of the page faults of filling it.
	pages_advise_huge(img, static_cast<size_t>(total));
	memcpy(img, "AFAH", 4);
	le_put32(img + 4, 28);
	memcpy(img + 8, "VarnArch", 8);
	le_put32(img + 16, afa->version);
	le_put32(img + 20, afa->unknown);
	le_put32(img + 24, static_cast<uint32_t>(data_start));
	memcpy(img + 28, "INFO", 4);
	// Mirrors the reader, which subtracts these 16 bytes to get the compressed size.
	le_put32(img + 32, static_cast<uint32_t>(packed.size() + 16));
	le_put32(img + 36, static_cast<uint32_t>(table.size()));
	le_put32(img + 40, static_cast<uint32_t>(afa->entries.size()));
	memcpy(img + AFA_HEADER_SIZE, packed.data(), packed.size());
	uint8_t *p = img + data_start;
	memcpy(p, "DATA", 4);
	le_put32(p + 4, static_cast<uint32_t>(8 + payload + pad));
	p += 8;
	// Must walk the entries in the same order as afaw_table, which assigned the offsets by adding
	// up the sizes.
	for (const struct afa_wentry &e : afa->entries) {
		// An empty entry may carry a null pointer, which must not be passed to memcpy.
		if (e.size)
			memcpy(p, e.data, e.size);
		p += e.size;
	}
	memset(p, 0, pad);

	out->nr_files = 1;
	out->files = static_cast<struct archive_output_file *>(xcalloc(1, sizeof *out->files));
	out->files[0].data = img;
	out->files[0].size = static_cast<size_t>(total);
	// The sizes are compared before memcmp so that it never reads past the source. The comparison
	// covers the whole image, so a source table compressed differently counts as changed even
	// without edits. The output takes over img.
	out->files[0].changed = !afa->source || afa->source_size != total || memcmp(afa->source, img, total) != 0;
}

static void afaw_free(struct archive_writer *w)
{
	struct afa_writer *afa = afa_writer_of(w);
	for (struct afa_wentry &e : afa->entries)
		free_string(e.name);
	delete afa;
}

static const struct archive_writer_ops afa_writer_ops = {
	.count = afaw_count,
	.name = afaw_name,
	.data = afaw_data,
	.put = afaw_put,
	.remove = afaw_remove,
	.commit = afaw_commit,
	.free = afaw_free,
};

struct archive_writer *afa_writer_new(uint32_t version)
{
	// Only new archives are restricted this way; afa_writer_open keeps whatever version its source
	// has.
	if (version != 1 && version != 2)
		ERROR("Unsupported AFA version: %u (1 or 2 can be written)", version);
	struct afa_writer *afa = new afa_writer();
	afa->w.ops = &afa_writer_ops;
	afa->version = version;
	afa->unknown = 0;
	afa->source = nullptr;
	afa->source_size = 0;
	return &afa->w;
}

// Parses through the reader, then detaches from it: names are duplicated because archive_free
// releases the originals, while entry data points into the caller's block, which must outlive the
// writer's use of it.
struct archive_writer *afa_writer_open(const uint8_t *data, size_t size, int *error)
{
	struct archive *ar = afa_open_mem(data, size, error);
	if (!ar)
		return nullptr;
	const struct afa_archive *src = reinterpret_cast<const struct afa_archive *>(ar);
	struct afa_writer *afa = new afa_writer();
	afa->w.ops = &afa_writer_ops;
	afa->version = src->version;
	afa->unknown = src->unknown;
	afa->source = data;
	afa->source_size = size;
	afa->entries.reserve(static_cast<size_t>(src->nr_files));
	for (int i = 0; i < src->nr_files; i++) {
		const struct afa_entry &e = src->files[i];
		uint64_t off = static_cast<uint64_t>(src->data_start) + e.off;
		// The reader checks an entry's range only when loading it. Here one bad entry refuses the
		// whole archive, since commit would have to copy its bytes.
		if (off > size || e.size > size - off) {
			archive_free(ar);
			afaw_free(&afa->w);
			*error = ARCHIVE_BAD_ARCHIVE_ERROR;
			WARNING("Entry %d lies outside the archive", i);
			return nullptr;
		}
		afa->entries.push_back({ string_dup(e.name), data + off, e.size, e.unknown0, e.unknown1, e.unknown2 });
	}
	archive_free(ar);
	return &afa->w;
}
