// The common archive interface: the archive head, its table of operations, entries and error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct string;
struct archive_data;

// Open flag: the entries may point into one in-memory image of the file.
#define ARCHIVE_MMAP 1

enum ald_error {
	ARCHIVE_SUCCESS = 0,
	ARCHIVE_FILE_ERROR = 1,
	ARCHIVE_BAD_ARCHIVE_ERROR = 2,
	ARCHIVE_MAX_ERROR = 3,
};

using archive_iter_fn = void (*)(struct archive_data *data, void *user);

struct archive;

// One table per archive type; an empty slot is a null pointer.
struct archive_ops {
	bool (*exists)(struct archive *ar, int no);
	bool (*exists_by_name)(struct archive *ar, const char *name);
	struct archive_data *(*get)(struct archive *ar, int no);
	struct archive_data *(*get_by_name)(struct archive *ar, const char *name);
	bool (*load_file)(struct archive_data *data);
	void (*for_each)(struct archive *ar, archive_iter_fn iter, void *user);
	void (*free_data)(struct archive_data *data);
	void (*free)(struct archive *ar);
};

// The head of every open archive; each reader embeds it as its first member.
struct archive {
	bool mmapped;
	const struct archive_ops *ops;
};

// One entry. `name` is in the archive's encoding (CP932); `data` is null
// until the entry is loaded. Released through its archive's free_data.
struct archive_data {
	size_t size;
	uint8_t *data;
	struct string *name;
	int no;
	void *priv;
	struct archive *archive;
};

// "Success", "Error opening ALD file", "Invalid ALD file" for 0 to 2 (every
// archive type shares them); "Invalid error number" otherwise.
const char *archive_strerror(int error);

bool archive_exists(struct archive *ar, int no);
bool archive_exists_by_name(struct archive *ar, const char *name);
// Null when the slot is empty or there is no such entry.
struct archive_data *archive_get(struct archive *ar, int no);
struct archive_data *archive_get_by_name(struct archive *ar, const char *name);
// False when the slot is empty or loading fails.
bool archive_load_file(struct archive_data *data);
// Calls `iter` once per entry in index order; the descriptor is released
// after the call. Does nothing when the slot is empty.
void archive_for_each(struct archive *ar, archive_iter_fn iter, void *user);
void archive_free_data(struct archive_data *data);
void archive_free(struct archive *ar);

// ---- AFA, indexed (versions 1 and 2+) ----

struct afa_entry {
	struct string *name;
	uint32_t off;   // relative to data_start
	uint32_t size;
	uint32_t unknown0;
	uint32_t unknown1;
	uint32_t unknown2; // version 1 only
};

struct afa_archive {
	struct archive ar;
	char *filename;
	size_t file_size;
	uint32_t version;
	uint32_t unknown;
	uint32_t data_start;
	uint32_t compressed_size;
	uint32_t uncompressed_size;
	int32_t nr_files;
	struct afa_entry *files;
	uint32_t data_size;
	FILE *f;
	// The file's bytes when they are in memory (ARCHIVE_MMAP or a memory
	// archive): entries then point into them.
	const uint8_t *image;
	bool image_mapped; // image comes from mmap and is unmapped on free
};

extern const struct archive_ops afa_archive_ops;

struct archive *afa_open(const char *path, int flags, int *error);
// The same over bytes owned by the caller, which must outlive the archive.
struct archive *afa_open_mem(const uint8_t *data, size_t size, int *error);

// ---- ALD ----

#define ALD_MAX_DISKS 255

struct ald_disk {
	uint8_t *data; // not used
	size_t size;   // not used
	char *name;
	FILE *fp;
};

struct ald_archive {
	struct archive ar;
	int nr_files;
	struct ald_disk files[ALD_MAX_DISKS];
	int maxfile;
	int8_t *map_disk;
	int16_t *map_ptr;
	uint32_t *fileptr[ALD_MAX_DISKS];
	int32_t nr_fileptr[ALD_MAX_DISKS];
	size_t disk_size[ALD_MAX_DISKS];
};

struct ald_archive_data {
	struct archive_data data;
	int disk;
	uint32_t dataptr;
	uint32_t hdr_size;
};

extern const struct archive_ops ald_archive_ops;

// `paths` has ALD_MAX_DISKS slots indexed by 0-based disk number, null where
// the disk is missing; `count` slots are looked at.
struct archive *ald_open(char **paths, int count, int flags, int *error);
// The same over in-memory disks (null where missing), owned by the caller.
struct archive *ald_open_mem(const uint8_t *const *disks, const size_t *sizes, int count, int *error);

// ---- FLAT ----

enum flat_data_type {
	FLAG_CG = 2,
	FLAT_ZLIB = 5,
};

struct flat_entry {
	size_t off;
	size_t size;
	int type;
};

struct flat_archive {
	struct archive ar;
	bool allocated;
	size_t libl_off;
	size_t talt_off;
	size_t filesize;
	int32_t nr_libl_files;
	struct flat_entry *libl_files;
	int32_t nr_talt_files;
	struct flat_entry *talt_files;
	uint8_t *data;
};

struct flat_data {
	struct archive_data super;
	struct flat_entry entry;
	bool allocated;
};

extern const struct archive_ops flat_archive_ops;

// An archive over bytes owned by the caller (which must outlive it).
struct archive *flat_open(uint8_t *data, size_t size, int *error);
// Reads the whole file; the archive owns the bytes.
struct archive *flat_open_file(const char *path, int flags, int *error);

// ---- Writers ----
//
// A writer holds the entries of an archive being made: those of an existing
// archive (opened for update) or none (a new one). `put` and `delete` change
// them; `commit` lays out the whole archive in memory. Entries that are not
// changed keep their bytes and the words stored beside them exactly. A
// refusal (an entry the format cannot take, an archive too large for its
// offsets) is a fatal error, raised before anything is written.

// One file of a committed archive: AFA and FLAT make one, ALD one per disk
// (null `data` where the set has no such disk).
struct archive_output_file {
	uint8_t *data;
	size_t size;
	bool changed; // differs from the file it was read from; new files are changed
};

struct archive_output {
	int32_t nr_files;
	struct archive_output_file *files;
};

void archive_output_free(struct archive_output *out);

struct archive_writer;

struct archive_writer_ops {
	// Entry numbers run from 0 to count - 1; some may be absent (ALD).
	int (*count)(struct archive_writer *w);
	// The entry's name as the reader gives it (CP932); null when absent.
	const struct string *(*name)(struct archive_writer *w, int no);
	// The entry's bytes as the reader's get gives them; null when absent.
	const uint8_t *(*data)(struct archive_writer *w, int no, size_t *size);
	// Replaces entry `no` (its name and stored words are kept), or with
	// `no` = -1 adds an entry called `name`. The bytes are borrowed: they
	// must stay valid until the writer is freed.
	void (*put)(struct archive_writer *w, int no, const char *name, const uint8_t *data, size_t size);
	void (*remove)(struct archive_writer *w, int no);
	void (*commit)(struct archive_writer *w, struct archive_output *out);
	void (*free)(struct archive_writer *w);
};

struct archive_writer {
	const struct archive_writer_ops *ops;
};

int archive_writer_count(struct archive_writer *w);
const struct string *archive_writer_name(struct archive_writer *w, int no);
// The first entry with that name (CP932, byte for byte), or -1.
int archive_writer_find(struct archive_writer *w, const char *name);
const uint8_t *archive_writer_data(struct archive_writer *w, int no, size_t *size);
void archive_writer_put(struct archive_writer *w, int no, const char *name, const uint8_t *data, size_t size);
void archive_writer_delete(struct archive_writer *w, int no);
void archive_writer_commit(struct archive_writer *w, struct archive_output *out);
void archive_writer_free(struct archive_writer *w);

// A new indexed AFA of version 1 or 2 (header word and entry words zero).
struct archive_writer *afa_writer_new(uint32_t version);
// An indexed AFA's bytes, owned by the caller, for update; null with
// *error set when afa_open_mem would not open them.
struct archive_writer *afa_writer_open(const uint8_t *data, size_t size, int *error);
// A new ALD set of one disk.
struct archive_writer *ald_writer_new(void);
// A disk set's bytes (as ald_open_mem takes them) for update.
struct archive_writer *ald_writer_open(const uint8_t *const *disks, const size_t *sizes, int count, int *error);
// A FLAT file's bytes for update: LIBL entries can be replaced, deleted and
// added; every other section is kept byte for byte.
struct archive_writer *flat_writer_open(const uint8_t *data, size_t size, int *error);
