// kistor's extraction: the walk over entries (naming, refusals, printing) and the per-entry write step.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "kistor.h"
#include "tessel/encoding.h"
#include "tessel/string.h"
#include "tessel/system.h"

// FLAT archives inside FLAT archives are descended into up to this depth;
// a deeper one is written as a file.
static constexpr int KISTOR_MAX_FLAT_DEPTH = 16;

// The directory an extraction writes under ("" for the current one), or
// null while files are written where the user named them. Below it every
// path is opened one component at a time and no symbolic link is followed.
static const char *output_root;

// Entries of the current walk refused or not converted.
static int not_extracted;

// ---- Names and paths ----

bool kistor_name_is_safe(const struct string *raw, const char *utf8)
{
	for (int i = 0; i < raw->size; i++) {
		unsigned char c = static_cast<unsigned char>(raw->text[i]);
		if (c < 0x20 || c == 0x7F)
			return false;
	}
	if (utf8[0] == '/' || utf8[0] == '\\')
		return false;
	bool letter = (utf8[0] >= 'A' && utf8[0] <= 'Z') || (utf8[0] >= 'a' && utf8[0] <= 'z');
	if (letter && utf8[1] == ':')
		return false;
	const char *component = utf8;
	for (const char *p = utf8;; p++) {
		if (*p == '/' || *p == '\\' || *p == '\0') {
			size_t len = static_cast<size_t>(p - component);
			if (len == 2 && component[0] == '.' && component[1] == '.')
				return false;
			if (*p == '\0') {
				// The last component names the file: it cannot be empty or ".".
				return len > 0 && !(len == 1 && component[0] == '.');
			}
			component = p + 1;
		}
	}
}

std::string kistor_display_name(const char *utf8)
{
	std::string out;
	for (const char *p = utf8; *p; p++) {
		unsigned char c = static_cast<unsigned char>(*p);
		if (c < 0x20 || c == 0x7F) {
			char hex[5];
			snprintf(hex, sizeof hex, "\\x%02x", c);
			out += hex;
		} else {
			out += *p;
		}
	}
	return out;
}

bool kistor_path_fits(const std::string &path)
{
	if (path.size() >= PATH_MAX)
		return false;
	size_t start = 0;
	for (;;) {
		size_t slash = path.find('/', start);
		size_t end = slash == std::string::npos ? path.size() : slash;
		if (end - start > NAME_MAX)
			return false;
		if (slash == std::string::npos)
			return true;
		start = slash + 1;
	}
}

std::string kistor_entry_path(const char *utf8)
{
	// In UTF-8 a byte 0x5C is always the backslash (in CP932 it can be the
	// second byte of a character).
	std::string path(utf8);
	for (char &c : path)
		if (c == '\\')
			c = '/';
	return path;
}

// Creates the missing directories of `dir` (no trailing "/"), following
// links: the user names these.
static void make_dirs(const std::string &dir)
{
	// Directories made (or found) before: most entries share a few.
	static std::unordered_set<std::string> made;
	if (dir.empty() || made.count(dir))
		return;
	// Like mkdir_p, but without its length limit: paths were checked
	// against the platform's limits before.
	for (size_t i = 1; i <= dir.size(); i++) {
		if (i < dir.size() && dir[i] != '/')
			continue;
		std::string part = dir.substr(0, i);
		if (made.count(part))
			continue;
		if (make_dir(part.c_str(), 0700) != 0 && errno != EEXIST)
			return;
		made.insert(part);
	}
}

// Opens the directory that holds `path`, a path below the output root, one
// component at a time without following symbolic links, and checks that
// the file's own name is no link either. With `create`, missing directories
// are made. Returns the directory and sets *base to the file's name; -1
// with errno otherwise: ELOOP when a component or the name is a symbolic
// link (named in *link), ENOENT when a directory is missing (without
// `create`).
static int open_below_root(const std::string &path, bool create, std::string *base, std::string *link)
{
	std::string root = output_root;
	if (create && !root.empty())
		make_dirs(root.substr(0, root.find_last_not_of('/') + 1));
	int fd = open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	size_t start = root.size();
	for (;;) {
		size_t slash = path.find('/', start);
		std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
		std::string here = path.substr(0, slash);
		struct stat st;
		if (slash == std::string::npos) {
			if (fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
				*link = here;
				close(fd);
				errno = ELOOP;
				return -1;
			}
			*base = part;
			return fd;
		}
		start = slash + 1;
		if (part.empty())
			continue;
		int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (next < 0 && errno == ENOENT && create) {
			if (mkdirat(fd, part.c_str(), 0700) == 0 || errno == EEXIST)
				next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		}
		if (next < 0) {
			int e = errno;
			if (fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
				*link = here;
				e = ELOOP;
			}
			close(fd);
			errno = e;
			return -1;
		}
		close(fd);
		fd = next;
	}
}

static bool below_root(const std::string &path)
{
	return output_root && path.compare(0, strlen(output_root), output_root) == 0;
}

// The symbolic link that `path` (below the output root) would be written
// through, or "" for none.
static std::string link_on_path(const std::string &path)
{
	std::string base, link;
	int fd = open_below_root(path, false, &base, &link);
	if (fd >= 0)
		close(fd);
	return link;
}

void kistor_make_parent_dirs(const std::string &path)
{
	if (below_root(path)) {
		std::string base, link;
		int fd = open_below_root(path, true, &base, &link);
		if (fd >= 0)
			close(fd);
		return;
	}
	size_t slash = path.rfind('/');
	if (slash != std::string::npos && slash != 0)
		make_dirs(path.substr(0, slash));
}

// ---- The write step ----

enum write_result kistor_store(const uint8_t *data, size_t size, const char *path)
{
	if (strcmp(path, "-") == 0) {
		if (file_write_stream(stdout, data, size) != 0)
			ERROR("fwrite failed: %s", strerror(errno));
		return WRITE_DONE;
	}
	// A new file without force; with it, an existing one is replaced whole.
	enum file_write_policy policy = kistor_settings.force ? FILE_WRITE_REPLACE : FILE_WRITE_CREATE;
	enum file_write_status status;
	if (below_root(path)) {
		std::string base, link;
		int dir = open_below_root(path, true, &base, &link);
		status = FILE_WRITE_OPEN_FAILED;
		if (dir >= 0) {
			status = file_write_at(dir, base.c_str(), data, size, policy);
			int e = errno;
			close(dir);
			errno = e;
			// A link put at the file's name since the walk looked.
			if (status == FILE_WRITE_OPEN_FAILED && errno == ELOOP)
				link = path;
		}
		if (status == FILE_WRITE_OPEN_FAILED && errno == ELOOP && !link.empty()) {
			WARNING("Refusing to write through symbolic link %s: %s", link.c_str(), path);
			return WRITE_FAILED;
		}
	} else {
		status = file_write(path, data, size, policy);
	}
	switch (status) {
	case FILE_WRITE_DONE:
		kistor_progress_bytes(size);
		return WRITE_DONE;
	case FILE_WRITE_WRITE_FAILED:
	case FILE_WRITE_CLOSE_FAILED:
		ERROR("fwrite failed: %s", strerror(errno));
	case FILE_WRITE_OPEN_FAILED:
	case FILE_WRITE_PLACE_FAILED:
		break;
	}
	if (errno == EEXIST && !kistor_settings.force)
		return WRITE_EXISTS;
	ERROR("fopen failed: %s", strerror(errno));
}

enum write_result kistor_write_entry(const uint8_t *data, size_t size, bool convert, const char *path)
{
	// Decoding is the slow part: an existing file is skipped before it.
	if (strcmp(path, "-") != 0 && !kistor_settings.force && file_exists(path))
		return WRITE_EXISTS;
	if (!convert)
		return kistor_store(data, size, path);
	uint8_t *converted = kistor_convert_image(data, size, &size);
	if (!converted)
		return WRITE_FAILED;
	enum write_result r = kistor_store(converted, size, path);
	free(converted);
	return r;
}

void kistor_print(const char *fmt, ...)
{
	if (kistor_settings.quiet)
		return;
	va_list ap;
	va_start(ap, fmt);
	struct sys_capture *capture = sys_current_capture();
	if (!capture) {
		vprintf(fmt, ap);
		va_end(ap);
		return;
	}
	// Formatted here: a capture takes text.
	char small[512];
	va_list copy;
	va_copy(copy, ap);
	int n = vsnprintf(small, sizeof small, fmt, copy);
	va_end(copy);
	if (n < 0) {
		va_end(ap);
		return;
	}
	std::string text;
	if (static_cast<size_t>(n) < sizeof small) {
		text.assign(small, static_cast<size_t>(n));
	} else {
		text.resize(static_cast<size_t>(n) + 1);
		vsnprintf(text.data(), text.size(), fmt, ap);
		text.resize(static_cast<size_t>(n));
	}
	va_end(ap);
	capture->write(capture->user, false, text.data(), text.size());
}

void kistor_report_write(const std::string &path, enum write_result r)
{
	switch (r) {
	case WRITE_DONE:
		kistor_print("%s\n", path.c_str());
		break;
	case WRITE_EXISTS:
		kistor_print("Skipping existing file: %s\n", path.c_str());
		break;
	case WRITE_FAILED:
		not_extracted++;
		break;
	}
	kistor_progress_entry_done();
}

// ---- The walk ----

struct extract_walk {
	std::string prefix;
	int depth;  // FLAT archives entered so far
	struct kistor_pipeline *pipeline;  // null: each entry is written in turn
};

static void extract_all_iter(struct archive_data *d, void *user);

static bool is_flat(const struct archive_data *d)
{
	if (d->size >= 4 && memcmp(d->data, "FLAT", 4) == 0)
		return true;
	return d->size >= 12 && memcmp(d->data, "ELNA", 4) == 0 && memcmp(d->data + 8, "FLAT", 4) == 0;
}

static void count_iter(struct archive_data *, void *user)
{
	++*static_cast<int64_t *>(user);
}

static int64_t count_entries(struct archive *ar)
{
	int64_t n = 0;
	archive_for_each(ar, count_iter, &n);
	return n;
}

// Extracts the entries of a FLAT archive held in an entry, named after it.
// False when it cannot be opened.
static bool extract_flat(struct archive_data *d, const struct extract_walk *outer, const std::string &path)
{
	int error;
	struct archive *flat = flat_open(d->data, d->size, &error);
	if (!flat) {
		WARNING("Error opening FLAT archive: %s", archive_strerror(error));
		return false;
	}
	if (kistor_progress_active())
		kistor_progress_add_total(count_entries(flat));
	struct extract_walk inner = { outer->prefix + path + ".", outer->depth + 1, outer->pipeline };
	archive_for_each(flat, extract_all_iter, &inner);
	archive_free(flat);
	return true;
}

// One entry of the walk. Returns false when it ends here without being
// extracted: refused, or not loaded. An entry handed on to be written is
// counted once written.
static bool extract_entry(struct archive_data *d, const struct extract_walk *w, const char *name, bool *handed_on)
{
	std::string rel = kistor_entry_path(name);
	if (!kistor_name_is_safe(d->name, rel.c_str())) {
		WARNING("Refusing unsafe entry name: %s", kistor_display_name(name).c_str());
		return false;
	}
	if (!archive_load_file(d)) {
		WARNING("Error loading file: %s", name);
		return false;
	}
	if (!kistor_settings.raw && is_flat(d)) {
		if (w->depth < KISTOR_MAX_FLAT_DEPTH) {
			kistor_print("Extracting %s...\n", name);
			return extract_flat(d, w, rel);
		}
		WARNING("FLAT archives nested too deeply; written as a file: %s", name);
	}
	bool image = kistor_is_image(d->data, d->size);
	bool convert = image && !kistor_settings.raw;
	std::string path = w->prefix + rel;
	if (convert)
		path += kistor_image_ext();
	if (!image && kistor_settings.images_only) {
		kistor_print("Skipping non-image file: %s\n", path.c_str());
		return true;
	}
	if (!kistor_path_fits(path)) {
		WARNING("Path too long: %s", path.c_str());
		return false;
	}
	std::string link = link_on_path(path);
	if (!link.empty()) {
		WARNING("Refusing entry behind symbolic link %s: %s", link.c_str(), kistor_display_name(name).c_str());
		return false;
	}
	*handed_on = true;
	if (w->pipeline) {
		kistor_pipeline_write(w->pipeline, d->data, d->size, convert, path);
		return true;
	}
	kistor_report_write(path, kistor_write_entry(d->data, d->size, convert, path.c_str()));
	return true;
}

static void extract_all_iter(struct archive_data *d, void *user)
{
	char *name = sjis2utf(d->name->text, static_cast<size_t>(d->name->size));
	bool handed_on = false;
	if (!extract_entry(d, static_cast<const struct extract_walk *>(user), name, &handed_on))
		not_extracted++;
	if (!handed_on)
		kistor_progress_entry_done();
	free(name);
}

struct pipeline_delete {
	void operator()(struct kistor_pipeline *p) const { kistor_pipeline_free(p); }
};

int kistor_extract_all(struct archive *ar, const std::string &prefix)
{
	int jobs = kistor_settings.jobs > 0 ? kistor_settings.jobs : kistor_processors();
	// Without conversions there is nothing for other threads to do.
	if (kistor_settings.raw)
		jobs = 1;
	output_root = prefix.c_str();
	not_extracted = 0;
	if (isatty(STDERR_FILENO))
		kistor_progress_start(count_entries(ar));
	{
		// The guard stops the workers when a fatal error unwinds (tests).
		std::unique_ptr<struct kistor_pipeline, pipeline_delete> pipeline(
			jobs > 1 ? kistor_pipeline_start(jobs) : nullptr);
		struct extract_walk walk = { prefix, 0, pipeline.get() };
		try {
			archive_for_each(ar, extract_all_iter, &walk);
		} catch (const std::bad_alloc &) {
			if (!pipeline)
				throw;
			// As main reports it, but after what comes before in entry order.
			sys_error("*ERROR*(%s): Out of memory\n", "main");
		}
		if (pipeline)
			kistor_pipeline_finish(pipeline.get());
	}
	kistor_progress_finish();
	output_root = nullptr;
	return not_extracted;
}

void kistor_extract_one(struct archive_data *d, const char *output)
{
	char *name = sjis2utf(d->name->text, static_cast<size_t>(d->name->size));
	bool image = kistor_is_image(d->data, d->size);
	bool convert = image && !kistor_settings.raw;
	std::string path;
	if (output) {
		path = output;
	} else {
		path = kistor_entry_path(name);
		if (!kistor_name_is_safe(d->name, path.c_str()))
			ERROR("Refusing unsafe entry name: %s", kistor_display_name(name).c_str());
		if (convert)
			path += kistor_image_ext();
		if (!kistor_path_fits(path))
			ERROR("Path too long: %s", path.c_str());
		// Under its default name the entry goes below the current
		// directory, through no symbolic link.
		output_root = "";
		std::string link = link_on_path(path);
		if (!link.empty())
			ERROR("Refusing entry behind symbolic link %s: %s", link.c_str(),
				kistor_display_name(name).c_str());
	}
	free(name);
	// A non-image is not written at all when only images are wanted.
	if (image || !kistor_settings.images_only)
		kistor_write_entry(d->data, d->size, convert, path.c_str());
	output_root = nullptr;
}
