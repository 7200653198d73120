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
	int jobs;          // threads converting images; 0: one per processor
	int webp_effort;   // 0 to 6: a lossless preset of libwebp; -1: its default settings
	int afa_version;   // of AFA archives created: 1 or 2
	bool quiet;        // no line per extracted file
	size_t max_memory; // bytes that images being converted at once on threads may hold; 0: the default
};
extern struct kistor_settings kistor_settings;

int kistor_main(int argc, char *argv[]);

// Opens an archive by the extension of its path; null with *error set.
// Null with *error = ARCHIVE_MAX_ERROR when the type cannot be told.
struct archive *open_archive(const char *path, int *error);
// Gathers the disks of the set that `path` belongs to and opens them.
struct archive *open_ald_archive(const char *path, int *error);
// The gathering alone: fills the slots of the disks found (the caller
// frees them) and returns the disk count, or -1 when the path's file name
// leaves no prefix. `verbose` prints the "checking" line of each name (on
// standard error). Only regular files (or links to them) are taken; other
// names that fit the set are skipped with a warning.
int kistor_ald_disks(const char *path, char *disks[ALD_MAX_DISKS], bool verbose);

enum kistor_archive_type {
	KISTOR_UNKNOWN,
	KISTOR_AFA,
	KISTOR_ALD,
	KISTOR_FLAT,
};
// By the last four characters of the path, without regard to case.
enum kistor_archive_type kistor_archive_type(const char *path);

// ---- Creating and changing archives ----

// One change: the archive, where the result goes (null: in place), and the
// entry chosen by index (>= 0) or name (UTF-8, or null).
struct kistor_edit {
	const char *archive;
	const char *output;
	const char *name;
	int index;
};
// -c: every regular file under `dir` becomes an entry.
void kistor_create(const char *dir, const struct kistor_edit *edit);
// -a: adds `file`, or replaces the entry chosen.
void kistor_add(const char *file, const struct kistor_edit *edit);
// -d: deletes the entry chosen.
void kistor_delete(const struct kistor_edit *edit);

// The entry name a file becomes: with images converted, "X.qnt.png" and
// "X.qnt.webp" become "X.qnt" (likewise for the other image formats of the
// engine); otherwise the name is kept.
std::string kistor_entry_name_for(const std::string &file_name);
// The bytes to store for entry `name` (UTF-8) given a file's bytes: an image
// (PNG or WebP) is encoded as QNT for a ".qnt" entry and as lossless WebP for
// a ".webp" one. Null when the bytes are stored as they are. `old` (or null)
// is the entry replaced, whose QNT position is kept when the image brings
// none. Fatal for images the entry's format cannot take.
uint8_t *kistor_encode_for_entry(const char *name, const uint8_t *data, size_t size, const uint8_t *old,
	size_t old_size, size_t *out_size);

// ---- Images ----

// Whether the bytes are an image that kistor converts.
bool kistor_is_image(const uint8_t *data, size_t size);
// The current encoder's file extension (".png" or ".webp").
const char *kistor_image_ext(void);
// The memory converting the image with the current encoder holds at its
// peak, told from its headers (0 when it does not decode).
size_t kistor_conversion_memory(const uint8_t *data, size_t size);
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
// `path` ("-" is standard output). It creates files exclusively (with
// force, replaces them whole) and leaves no partial file behind;
// directories must already exist. It prints nothing but warnings, so it
// can run apart from the walk.
enum write_result kistor_write_entry(const uint8_t *data, size_t size, bool convert, const char *path);
// The last part of that step: writes bytes in their final form.
enum write_result kistor_store(const uint8_t *data, size_t size, const char *path);
// Prints the walk's line for a written or skipped file, and counts the
// entry as done (and as not extracted when the write failed).
void kistor_report_write(const std::string &path, enum write_result r);
// Prints a line of the walk: to standard output, or to the thread's message
// capture while the walk's lines are collected in entry order. Nothing with
// quiet set.
void kistor_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes a message of the walk as it was meant to be printed (standard error
// or output), moving the progress line out of its way.
void kistor_emit(bool to_stderr, const char *text, size_t len);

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
// The entry name as a relative path: "\" separates directories as "/"
// does.
std::string kistor_entry_path(const char *utf8);
// Creates the missing directories above `path`. Below the output directory
// of an extraction, no symbolic link is followed.
void kistor_make_parent_dirs(const std::string &path);

// Extracts every entry of the archive under `prefix` (a directory ending
// in "/"). Nothing below the prefix is reached through a symbolic link: an
// entry behind one is refused. Returns the number of entries refused or not
// converted.
int kistor_extract_all(struct archive *ar, const std::string &prefix);
// Extracts one entry to `output` (null: its default name, "-": stdout).
void kistor_extract_one(struct archive_data *d, const char *output);

// ---- Progress ----

// The progress line of a walk of `total` entries, shown only when standard
// error is a terminal, changed at most ten times a second.
void kistor_progress_start(int64_t total);
// Entries of a FLAT archive entered.
void kistor_progress_add_total(int64_t n);
void kistor_progress_entry_done(void);
void kistor_progress_bytes(uint64_t n);
bool kistor_progress_active(void);
// Takes the line off the terminal until it next changes.
void kistor_progress_clear(void);
// Clears the line for good.
void kistor_progress_finish(void);

// ---- Parallel extraction ----

// The number of processors this process may run on.
int kistor_processors(void);
// The memory for the decoded images of a parallel conversion when
// --max-memory is not given: the lesser of 1 GiB and an eighth of the
// physical memory.
size_t kistor_default_max_memory(void);

// Converts images on worker threads while the walk goes on; files are
// written, and every line printed, in entry order on the walking thread,
// exactly as one thread doing each entry in turn would. The walk's messages
// are collected while the pipeline runs (`kistor_print` and warnings); a
// fatal error, in the walk or in a worker, ends the run after everything
// before it in entry order has come out.
struct kistor_pipeline;
// Starts up to `workers` threads; null when none could be started.
struct kistor_pipeline *kistor_pipeline_start(int workers);
// Hands over one entry to be written to `path` (converted first when
// `convert`); the bytes are copied when they must wait.
void kistor_pipeline_write(struct kistor_pipeline *p, const uint8_t *data, size_t size, bool convert,
	const std::string &path);
// Writes and prints everything still pending and stops the workers.
void kistor_pipeline_finish(struct kistor_pipeline *p);
// Stops the workers (when not finished) and releases the pipeline.
void kistor_pipeline_free(struct kistor_pipeline *p);
