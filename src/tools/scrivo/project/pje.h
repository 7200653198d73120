// The project builder's stages: project and include settings, source lists and paths.
#pragma once

#include <cstddef>

struct string;

struct string_list {
	unsigned n;
	struct string **items;
};

// Appends a string (the list takes the reference); releases a list's strings.
void pje_list_push(struct string_list *list, struct string *s);
void pje_list_free(struct string_list *list);

// A project file's settings; absent strings are null until the defaults
// are filled.
struct pje_config {
	struct string *project_name;
	struct string *code_name;
	int game_version;
	struct string *source_dir;
	struct string *hll_dir;
	struct string *obj_dir;
	struct string *output_dir;
	struct string_list system_source;
	struct string_list source;
	struct string *mod_ain;
	struct string *mod_text;
};

// An include file's settings (only the two source lists are used).
struct inc_config {
	struct string_list system_source;
	struct string_list source;
	struct string_list copy_to_run;
	struct string_list copy_to_dll;
	struct string_list copy_to_dp;
	struct string_list load_dll;
};

// What the source lists yield: JAF paths and the paths of HLL entries.
struct build_job {
	struct string_list system_source;
	struct string_list source;
	struct string_list headers;
};

// Reads the settings of the project file at `path` into a zeroed config
// and fills the defaults. Every failure is fatal; on one, the config holds
// what was read so far (pje_free_config releases it in any state).
void pje_parse(const char *path, struct pje_config *config);
void pje_free_config(struct pje_config *config);

// Reads an include file's settings into a zeroed config, likewise.
void inc_parse(const char *path, struct inc_config *config);
void inc_free_config(struct inc_config *config);

// Reads a source list whose entries are relative to `dir`, appending to the
// job: .jaf entries to its system or ordinary sources by `system`, the
// sources of include files (relative to each include file's directory,
// depth first), and .hll entries with the name after them to its headers.
// An include file reached again while it is being read is refused.
void pje_read_source(struct build_job *job, const char *dir, const struct string_list *list, bool system);
void pje_free_job(struct build_job *job);

// dir + "/" + file, every backslash of file turned into "/" (no second "/"
// after a dir that already ends in one). Fatal "path too long" past 1,021
// bytes together. The result is the caller's (free).
char *directory_file(const char *dir, const char *file);
// The directory part of a path: "." for a bare name, "/" for the root and
// for a name directly under it; trailing separators do not start a name.
// The result is the caller's (free).
char *directory_name(const char *path);
