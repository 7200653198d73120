// kistor's create, add and delete: files into entries, the archive writers, and the archive files written back.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kistor.h"
#include "tessel/buffer.h"
#include "tessel/cg.h"
#include "tessel/encoding.h"
#include "tessel/string.h"
#include "tessel/system.h"

// Bytes read from files or made by encoders, kept until the archive is
// committed (the writers borrow them).
struct kistor_bytes {
	std::vector<uint8_t *> blocks;
	std::vector<std::pair<void *, size_t>> maps;
	~kistor_bytes()
	{
		for (uint8_t *b : blocks)
			free(b);
		for (auto &m : maps)
			munmap(m.first, m.second);
	}
	const uint8_t *keep(uint8_t *b)
	{
		blocks.push_back(b);
		return b;
	}
};

// Maps a whole file; an empty file gives an empty entry. Mapping, not
// reading: the files' bytes are copied once, from the page cache into the
// archive, and no memory is filled with a second copy of every file (that
// halves the time of creating large archives).
static const uint8_t *read_input(struct kistor_bytes *keep, const char *path, size_t *size)
{
	int fd = file_open_read_fd(path);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0)
		ERROR("Cannot read %s: %s", path, strerror(errno));
	// What opens and is not a regular file is a directory.
	if (!S_ISREG(st.st_mode))
		ERROR("Cannot read %s: %s", path, strerror(EISDIR));
	*size = static_cast<size_t>(st.st_size);
	if (!*size) {
		close(fd);
		return reinterpret_cast<const uint8_t *>("");
	}
	void *m = mmap(nullptr, *size, PROT_READ, MAP_PRIVATE, fd, 0);
	close(fd);
	if (m == MAP_FAILED)
		ERROR("Cannot read %s: %s", path, strerror(errno));
	keep->maps.push_back({ m, *size });
	return static_cast<const uint8_t *>(m);
}

// UTF-8 to CP932, refusing what does not convert (and come back) exactly.
static std::string to_cp932(const char *utf8, const char *what)
{
	char *sjis = utf2sjis(utf8, 0);
	char *back = sjis2utf(sjis, 0);
	bool ok = strcmp(back, utf8) == 0;
	std::string out(sjis);
	free(sjis);
	free(back);
	if (!ok)
		ERROR("Name cannot be converted to CP932: %s", kistor_display_name(what).c_str());
	return out;
}

static std::string utf8_name(const struct string *s)
{
	char *u = sjis2utf(s->text, static_cast<size_t>(s->size));
	std::string out(u);
	free(u);
	return out;
}

// The bytes to store for an entry from a file's bytes (converted unless
// --raw). `renamed` tells that the entry's name was made from an image
// file's name, which the bytes must then bear out.
static const uint8_t *entry_bytes(struct kistor_bytes *keep, const std::string &name, const char *file,
	bool renamed, const uint8_t *data, size_t *size, const uint8_t *old, size_t old_size)
{
	if (kistor_settings.raw)
		return data;
	if (renamed && !cg_is_png(data, *size) && !webp_checkfmt(data, *size))
		ERROR("%s is named as an image but holds no PNG or WebP image", kistor_display_name(file).c_str());
	size_t out_size;
	uint8_t *out = kistor_encode_for_entry(name.c_str(), data, *size, old, old_size, &out_size);
	if (!out)
		return data;
	*size = out_size;
	return keep->keep(out);
}

// ---- The archive being changed ----

struct kistor_target {
	enum kistor_archive_type type = KISTOR_UNKNOWN;
	struct archive_writer *w = nullptr;
	// Where each file of the committed archive is written in place.
	std::vector<std::string> paths;
	struct kistor_bytes sources;
	~kistor_target() { archive_writer_free(w); }
};

static bool is_afa3(const uint8_t *data, size_t size)
{
	return size >= 12 && memcmp(data, "AFAH", 4) == 0 && le_get32(data + 8) == 3;
}

static void open_target(struct kistor_target *t, const char *path)
{
	t->type = kistor_archive_type(path);
	int error = ARCHIVE_FILE_ERROR;
	if (t->type == KISTOR_ALD) {
		char *disks[ALD_MAX_DISKS] = {};
		int count = kistor_ald_disks(path, disks, false);
		if (count < 0)
			ERROR("Opening archive: %s", archive_strerror(ARCHIVE_FILE_ERROR));
		if (count == 0)
			ERROR("No disk of the ALD archive %s was found", path);
		std::vector<const uint8_t *> data(ALD_MAX_DISKS, nullptr);
		std::vector<size_t> sizes(ALD_MAX_DISKS, 0);
		t->paths.assign(count, std::string());
		for (int i = 0; i < count; i++) {
			if (!disks[i])
				continue;
			t->paths[i] = disks[i];
			data[i] = read_input(&t->sources, disks[i], &sizes[i]);
			free(disks[i]);
		}
		t->w = ald_writer_open(data.data(), sizes.data(), count, &error);
	} else {
		size_t size;
		uint8_t *data = reinterpret_cast<uint8_t *>(file_read(path, &size));
		if (!data)
			ERROR("Opening archive: %s", archive_strerror(ARCHIVE_FILE_ERROR));
		t->sources.keep(data);
		t->paths.push_back(path);
		if (t->type == KISTOR_FLAT) {
			t->w = flat_writer_open(data, size, &error);
		} else {
			if (is_afa3(data, size))
				ERROR("AFA version 3 archives cannot be changed (they have no file table): %s", path);
			t->w = afa_writer_open(data, size, &error);
		}
	}
	if (!t->w)
		ERROR("Opening archive: %s", archive_strerror(error));
}

// The disk paths of the set named by `out` ("nameA.ald" and so on), for
// the disks present; the letters follow the case of the one given.
static std::vector<std::string> ald_set_paths(const std::string &out, size_t count)
{
	if (out.size() < 6 || strcasecmp(out.c_str() + out.size() - 4, ".ald") != 0)
		ERROR("An ALD output is named by its disk: give a path ending in A.ald (not %s)", out.c_str());
	std::string prefix = out.substr(0, out.size() - 5);
	char base = out[out.size() - 5] >= 'a' && out[out.size() - 5] <= 'z' ? 'a' : 'A';
	std::vector<std::string> paths;
	for (size_t i = 0; i < count; i++)
		paths.push_back(prefix + static_cast<char>(base + i) + out.substr(out.size() - 4));
	return paths;
}

static void refuse_existing(const std::string &path)
{
	if (!kistor_settings.force && file_exists(path.c_str()))
		ERROR("Archive exists: %s (use -f to replace it)", path.c_str());
}

// Commits the archive and writes its files: to `paths` (files that did not
// change are left alone), or with an output given, every file to it.
static void write_archive(struct archive_writer *w, bool ald, std::vector<std::string> paths, const char *output)
{
	struct archive_output out = {};
	archive_writer_commit(w, &out);
	bool in_place = !output;
	if (output) {
		if (ald)
			paths = ald_set_paths(output, static_cast<size_t>(out.nr_files));
		else
			paths.assign(1, output);
	}
	if (paths.size() < static_cast<size_t>(out.nr_files))
		paths.resize(static_cast<size_t>(out.nr_files));
	// Every refusal comes before the first file is written.
	for (int32_t i = 0; i < out.nr_files; i++)
		if (out.files[i].data && !in_place)
			refuse_existing(paths[i]);
	// A new file is created only where nothing stands (the check above
	// gives the message; this closes the gap after it).
	enum file_write_policy policy = in_place || kistor_settings.force ? FILE_WRITE_REPLACE : FILE_WRITE_CREATE;
	for (int32_t i = 0; i < out.nr_files; i++) {
		const struct archive_output_file &f = out.files[i];
		if (!f.data || (in_place && !f.changed))
			continue;
		if (file_write(paths[i].c_str(), f.data, f.size, policy) != FILE_WRITE_DONE)
			ERROR("Writing %s failed: %s", paths[i].c_str(), strerror(errno));
		printf("%s\n", paths[i].c_str());
	}
	archive_output_free(&out);
}

// ---- -c ----

// The regular files under dir (symbolic links are not followed), as
// paths relative to it with "/" separators.
static void collect_files(const std::string &dir, const std::string &rel, const struct stat *skip,
	std::vector<std::string> *out)
{
	DIR *d = opendir(dir.c_str());
	if (!d)
		ERROR("Failed to open directory: %s", dir.c_str());
	std::vector<std::string> names;
	while (struct dirent *e = readdir(d)) {
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
			names.push_back(e->d_name);
	}
	closedir(d);
	for (const std::string &n : names) {
		std::string full = dir + "/" + n, r = rel.empty() ? n : rel + "/" + n;
		struct stat st;
		if (lstat(full.c_str(), &st) != 0)
			ERROR("Cannot read %s: %s", full.c_str(), strerror(errno));
		if (S_ISDIR(st.st_mode))
			collect_files(full, r, skip, out);
		else if (S_ISREG(st.st_mode) && !(skip && st.st_dev == skip->st_dev && st.st_ino == skip->st_ino))
			out->push_back(r);
	}
}

void kistor_create(const char *dir, const struct kistor_edit *edit)
{
	enum kistor_archive_type type = kistor_archive_type(edit->archive);
	if (type == KISTOR_FLAT)
		ERROR("Creating FLAT archives is not supported: change an existing one with -a or -d");
	if (edit->output)
		ERROR("-o does not apply to -c: the archive given is the one created");
	std::string path = edit->archive;
	if (type == KISTOR_ALD && (path.size() < 6 || (path[path.size() - 5] | 0x20) != 'a'))
		ERROR("An ALD archive is created as its disk A: give a path ending in A.ald (not %s)", path.c_str());
	refuse_existing(path);
	struct stat st, self;
	if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
		ERROR("Not a directory: %s", dir);
	bool have_self = stat(edit->archive, &self) == 0;

	std::string root = dir;
	while (root.size() > 1 && root.back() == '/')
		root.pop_back();
	std::vector<std::string> files;
	collect_files(root, "", have_self ? &self : nullptr, &files);
	// Byte order of the relative paths.
	std::sort(files.begin(), files.end());

	struct kistor_bytes keep;
	struct archive_writer *w = type == KISTOR_ALD ? ald_writer_new() : afa_writer_new(kistor_settings.afa_version);
	std::map<std::string, std::string> taken; // entry name -> file
	for (const std::string &rel : files) {
		std::string name = kistor_settings.raw ? rel : kistor_entry_name_for(rel);
		std::string stored = to_cp932(name.c_str(), rel.c_str());
		auto [it, fresh] = taken.emplace(stored, rel);
		if (!fresh)
			ERROR("Two files give the entry %s: %s and %s", name.c_str(), it->second.c_str(), rel.c_str());
		std::string full = root + "/" + rel;
		size_t size;
		const uint8_t *data = read_input(&keep, full.c_str(), &size);
		data = entry_bytes(&keep, name, rel.c_str(), name != rel, data, &size, nullptr, 0);
		archive_writer_put(w, -1, stored.c_str(), data, size);
	}
	write_archive(w, type == KISTOR_ALD, { path }, nullptr);
	archive_writer_free(w);
}

// ---- -a and -d ----

// The entry chosen by -i or -n; -1 when a name is given that no entry has.
static int chosen_entry(struct archive_writer *w, const struct kistor_edit *edit, std::string *stored)
{
	if (edit->index >= 0) {
		if (!archive_writer_name(w, edit->index))
			ERROR("No file with index %d", edit->index);
		return edit->index;
	}
	*stored = to_cp932(edit->name, edit->name);
	return archive_writer_find(w, stored->c_str());
}

void kistor_add(const char *file, const struct kistor_edit *edit)
{
	struct kistor_target t;
	open_target(&t, edit->archive);
	std::string stored, name;
	bool renamed = false;
	int no;
	if (edit->index >= 0 || edit->name) {
		no = chosen_entry(t.w, edit, &stored);
		name = edit->name ? edit->name : "";
	} else {
		const char *slash = strrchr(file, '/');
		std::string base = slash ? slash + 1 : file;
		name = kistor_settings.raw ? base : kistor_entry_name_for(base);
		renamed = name != base;
		stored = to_cp932(name.c_str(), base.c_str());
		no = archive_writer_find(t.w, stored.c_str());
	}
	size_t old_size = 0;
	const uint8_t *old = nullptr;
	if (no >= 0) {
		name = utf8_name(archive_writer_name(t.w, no));
		old = archive_writer_data(t.w, no, &old_size);
	}
	size_t size;
	const uint8_t *data = read_input(&t.sources, file, &size);
	data = entry_bytes(&t.sources, name, file, renamed, data, &size, old, old_size);
	archive_writer_put(t.w, no, stored.c_str(), data, size);
	write_archive(t.w, t.type == KISTOR_ALD, t.paths, edit->output);
}

void kistor_delete(const struct kistor_edit *edit)
{
	if (edit->index < 0 && !edit->name)
		ERROR("No entry given: choose the entry to delete with -n or -i");
	struct kistor_target t;
	open_target(&t, edit->archive);
	std::string stored;
	int no = chosen_entry(t.w, edit, &stored);
	if (no < 0)
		ERROR("No file with name \"%s\"", edit->name);
	archive_writer_delete(t.w, no);
	write_archive(t.w, t.type == KISTOR_ALD, t.paths, edit->output);
}
