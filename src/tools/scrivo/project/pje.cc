// The project builder: paths, source lists through include files, and the build of a project's AIN file.
#include "pje.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "jaf_build.h"
#include "pje_build.h"
#include "text_import.h"
#include "tessel/ain.h"
#include "tessel/ain_writer.h"
#include "tessel/string.h"
#include "tessel/system.h"

// A path made by directory_file or directory_name, released with its scope.
struct pje_path {
	char *text;
	explicit pje_path(char *t) : text(t) {}
	pje_path(const pje_path &) = delete;
	pje_path &operator=(const pje_path &) = delete;
	~pje_path() { free(text); }
};

char *directory_file(const char *dir, const char *file)
{
	size_t dir_len = strlen(dir);
	size_t file_len = strlen(file);
	if (dir_len + file_len > 1021)
		ERROR("path too long");
	std::string path(dir, dir_len);
	if (path.empty() || path.back() != '/')
		path += '/';
	for (const char *p = file; *p; p++)
		path += *p == '\\' ? '/' : *p;
	return xstrdup(path.c_str());
}

char *directory_name(const char *path)
{
	std::string p(path);
	size_t end = p.size();
	// Separators at the end belong to the last name.
	while (end > 1 && p[end - 1] == '/')
		end--;
	size_t slash = end ? p.rfind('/', end - 1) : std::string::npos;
	if (slash == std::string::npos)
		return xstrdup(".");
	// The separators before the last name (all of them, at the root).
	while (slash > 0 && p[slash - 1] == '/')
		slash--;
	if (slash == 0)
		return xstrdup("/");
	return xstrdup(p.substr(0, slash).c_str());
}

// The include files being read, outermost first, to refuse one that
// includes itself (directly or through others).
struct pje_include {
	bool known;
	dev_t dev;
	ino_t ino;
	std::string path;
};

static void pje_read_list(struct build_job *job, const char *dir, const struct string_list *list,
		bool system, std::vector<pje_include> &active);

static void pje_read_include(struct build_job *job, const char *path, std::vector<pje_include> &active)
{
	struct stat st = {};
	bool known = stat(path, &st) == 0;
	if (known) {
		for (const pje_include &inc : active) {
			if (!inc.known || inc.dev != st.st_dev || inc.ino != st.st_ino)
				continue;
			std::string chain;
			for (const pje_include &outer : active)
				chain += outer.path + " -> ";
			chain += path;
			ERROR("Include file '%s' includes itself (%s)", path, chain.c_str());
		}
	}
	struct inc_guard {
		struct inc_config config = {};
		~inc_guard() { inc_free_config(&config); }
	} inc;
	inc_parse(path, &inc.config);
	pje_path dir(directory_name(path));
	active.push_back({ known, st.st_dev, st.st_ino, path });
	pje_read_list(job, dir.text, &inc.config.system_source, true, active);
	pje_read_list(job, dir.text, &inc.config.source, false, active);
	active.pop_back();
}

static void pje_push_path(struct string_list *list, const char *dir, const char *entry)
{
	pje_path path(directory_file(dir, entry));
	pje_list_push(list, cstr_to_string(path.text));
}

static void pje_read_list(struct build_job *job, const char *dir, const struct string_list *list,
		bool system, std::vector<pje_include> &active)
{
	for (unsigned i = 0; i < list->n; i++) {
		const char *entry = list->items[i]->text;
		const char *dot = strrchr(entry, '.');
		const char *ext = dot ? dot + 1 : "";
		if (!strcmp(ext, "inc")) {
			pje_path path(directory_file(dir, entry));
			pje_read_include(job, path.text, active);
		} else if (!strcmp(ext, "jaf")) {
			pje_push_path(system ? &job->system_source : &job->source, dir, entry);
		} else if (!strcmp(ext, "hll")) {
			// The library's name follows its .hll entry.
			if (i + 1 >= list->n)
				ERROR("Missing HLL name in source list: %s", entry);
			const char *name = list->items[++i]->text;
			if (strchr(name, '.'))
				ERROR("HLL name contains '.': %s", name);
			pje_push_path(&job->headers, dir, entry);
			pje_push_path(&job->headers, dir, name);
		} else {
			ERROR("Unhandled file extension in source list: '%s'", ext);
		}
	}
}

void pje_read_source(struct build_job *job, const char *dir, const struct string_list *list, bool system)
{
	std::vector<pje_include> active;
	pje_read_list(job, dir, list, system, active);
}

void pje_free_job(struct build_job *job)
{
	pje_list_free(&job->system_source);
	pje_list_free(&job->source);
	pje_list_free(&job->headers);
}

void pje_build(const char *path, int ain_version)
{
	struct config_guard {
		struct pje_config config = {};
		~config_guard() { pje_free_config(&config); }
	} project;
	struct pje_config *config = &project.config;
	pje_parse(path, config);

	pje_path project_dir(directory_name(path));
	pje_path source_dir(directory_file(project_dir.text, config->source_dir->text));
	pje_path output_dir(directory_file(project_dir.text, config->output_dir->text));
	if (mkdir_p(output_dir.text) != 0)
		ERROR("Creating output directory '%s': %s", output_dir.text, strerror(errno));

	struct job_guard {
		struct build_job job = {};
		~job_guard() { pje_free_job(&job); }
	} build;
	struct build_job *job = &build.job;
	pje_read_source(job, source_dir.text, &config->system_source, true);
	pje_read_source(job, source_dir.text, &config->source, false);
	for (unsigned i = 0; i < job->headers.n; i++)
		WARNING("Ignoring header: %s", job->headers.items[i]->text);

	// System sources first, each group in the order it was found.
	std::vector<const char *> files;
	for (unsigned i = 0; i < job->system_source.n; i++)
		files.push_back(job->system_source.items[i]->text);
	for (unsigned i = 0; i < job->source.n; i++)
		files.push_back(job->source.items[i]->text);

	struct ain_guard {
		struct ain *ain = nullptr;
		~ain_guard() { if (ain) ain_free(ain); }
	} model;
	if (config->mod_ain) {
		pje_path ain_path(directory_file(project_dir.text, config->mod_ain->text));
		int error = AIN_SUCCESS;
		model.ain = ain_open(ain_path.text, &error);
		if (!model.ain)
			ERROR("Failed to open ain file: %s", ain_strerror(error));
	} else {
		model.ain = ain_new(ain_version);
	}
	// The project's text goes in before the sources are compiled.
	if (config->mod_text) {
		pje_path text_path(directory_file(project_dir.text, config->mod_text->text));
		read_text(text_path.text, model.ain);
	}
	// With no sources there is nothing to compile: the model (a base file
	// with the project's text, say) is written as it stands.
	if (!files.empty())
		jaf_build(model.ain, files.data(), static_cast<unsigned>(files.size()));

	sys_message("Writing AIN file...\n");
	pje_path out(directory_file(output_dir.text, config->code_name->text));
	ain_write(out.text, model.ain);
}
