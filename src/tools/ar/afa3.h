// AFA version 3: archives without a usable table, walked by the magic of each embedded file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessel/archive.h"

struct afa3_entry {
	size_t off;  // byte position in the file
	size_t size;
};

struct afa3_archive {
	struct archive ar;
	char *filename;
	size_t file_size;
	uint32_t data_off;
	int32_t nr_files;
	struct afa3_entry *files;
	uint8_t *data;  // the whole file
	bool owned;     // data is freed with the archive
};

extern const struct archive_ops afa3_archive_ops;

struct archive *afa3_open(const char *path, int flags, int *error);
// The same over bytes owned by the caller, which must outlive the archive.
struct archive *afa3_open_mem(const uint8_t *data, size_t size, int *error);
