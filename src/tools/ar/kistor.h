// kistor: settings, the archive opener and the extraction steps shared by its modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tessel/archive.h"

enum image_encoding {
	IMGENC_PNG = 0,
	IMGENC_WEBP = 1,
};

// Process-wide settings, set while parsing the command line and only read
// afterwards.
struct kistor_settings {
	bool raw;          // do not convert or descend
	bool force;        // overwrite existing files
	bool images_only;  // skip non-images
	int imgenc;        // enum image_encoding
};
extern struct kistor_settings kistor_settings;

int kistor_main(int argc, char *argv[]);

// Opens an archive by the extension of its path; null with *error set.
// Null with *error = ARCHIVE_MAX_ERROR when the type cannot be told.
struct archive *open_archive(const char *path, int *error);
// Gathers the disks of the set that `path` belongs to and opens them.
struct archive *open_ald_archive(const char *path, int *error);

// ---- Images ----

// Whether the bytes are an image that kistor converts.
bool kistor_is_image(const uint8_t *data, size_t size);
// The current encoder's file extension (".png" or ".webp").
const char *kistor_image_ext(void);
// Decodes an image and encodes it with the current encoder; null after a
// warning when either step fails. The caller frees the result.
uint8_t *kistor_convert_image(const uint8_t *data, size_t size, size_t *out_size);

// ---- Extraction ----

enum write_result {
	WRITE_DONE,     // the file was written
	WRITE_EXISTS,   // it exists and force is not set: nothing written
	WRITE_FAILED,   // nothing written, after a warning
};

// The per-entry step: converts (when `convert`) and writes one entry to
// `path` ("-" is standard output). It creates files exclusively and leaves
// no partial file behind; directories must already exist. It prints
// nothing but warnings, so it can run apart from the walk.
enum write_result kistor_write_entry(const uint8_t *data, size_t size, bool convert, const char *path);

// False when an entry name must not become a path: it is absolute (leading
// "/" or "\", or a drive letter and ":"), has a ".." component ("/" and "\"
// both separate), holds a control byte, or ends in no file name at all
// (empty, ".", or a trailing separator). `raw` is the name as stored
// (CP932), `utf8` its converted form.
bool kistor_name_is_safe(const struct string *raw, const char *utf8);
// The name for messages and listings: control bytes shown as "\xHH", so
// that a name cannot drive the terminal.
std::string kistor_display_name(const char *utf8);
// Whether the platform takes a path this long (as a whole and per component).
bool kistor_path_fits(const std::string &path);
// Creates the missing directories above `path`.
void kistor_make_parent_dirs(const std::string &path);

// Extracts every entry of the archive under `prefix` (a directory ending
// in "/").
void kistor_extract_all(struct archive *ar, const std::string &prefix);
// Extracts one entry to `output` (null: its default name, "-": stdout).
void kistor_extract_one(struct archive_data *d, const char *output);
