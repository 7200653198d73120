// Fuzz target: arbitrary bytes as a project file, read with its source lists.
//
// The project file is written into a scratch tree that holds include files
// (nested, self-including, in a cycle, broken) for the input to name; its
// settings are read and its source lists walked, as a build does before it
// makes the output directory. Nothing is created or compiled, and every
// result is released.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzz_support.h"
#include "pje.h"
#include "tessel/string.h"
#include "tessel/system.h"

static const struct {
	const char *name, *text;
} fuzz_tree_files[] = {
	{ "source/a.inc", "SystemSource = {\"s.jaf\"}\nSource = {\"sub/b.inc\", \"x.jaf\", \"L.hll\", \"Name\"}\n" },
	{ "source/sub/b.inc", "Source = {\"..\\y.jaf\"} CopyToRun = {\"r\"}\n" },
	{ "source/self.inc", "Source = {\"./self.inc\"}\n" },
	{ "source/loop1.inc", "Source = {\"loop2.inc\"}\n" },
	{ "source/loop2.inc", "SystemSource = {\"loop1.inc\"}\n" },
	{ "source/bad.inc", "Source = 1\n" },
};

static std::string fuzz_dir;

static void fuzz_remove_tree(void)
{
	for (const auto &f : fuzz_tree_files)
		unlink((fuzz_dir + "/" + f.name).c_str());
	unlink((fuzz_dir + "/p.pje").c_str());
	rmdir((fuzz_dir + "/source/sub").c_str());
	rmdir((fuzz_dir + "/source").c_str());
	rmdir(fuzz_dir.c_str());
}

static bool fuzz_write(const std::string &path, const void *data, size_t size)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (!f)
		return false;
	bool ok = fwrite(data, 1, size, f) == size;
	return fclose(f) == 0 && ok;
}

static void fuzz_make_tree(void)
{
	char tmpl[] = "/tmp/tessel-fuzz-pje-XXXXXX";
	if (!mkdtemp(tmpl))
		abort();
	fuzz_dir = tmpl;
	if (mkdir_p((fuzz_dir + "/source/sub").c_str()) != 0)
		abort();
	for (const auto &f : fuzz_tree_files) {
		std::string text = f.text;
		if (!fuzz_write(fuzz_dir + "/" + f.name, text.data(), text.size()))
			abort();
	}
	atexit(fuzz_remove_tree);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	static bool ready = false;
	if (!ready) {
		ready = true;
		// Characters outside the language are echoed to standard output.
		if (!freopen("/dev/null", "w", stdout))
			abort();
		fuzz_make_tree();
	}
	std::string path = fuzz_dir + "/p.pje";
	if (!fuzz_write(path, data, size))
		abort();

	struct pje_config config = {};
	struct build_job job = {};
	char *project_dir = nullptr, *source_dir = nullptr;
	try {
		pje_parse(path.c_str(), &config);
		project_dir = directory_name(path.c_str());
		source_dir = directory_file(project_dir, config.source_dir->text);
		free(directory_file(project_dir, config.output_dir->text));
		pje_read_source(&job, source_dir, &config.system_source, true);
		pje_read_source(&job, source_dir, &config.source, false);
	} catch (const fuzz_exit &) {
	}
	free(project_dir);
	free(source_dir);
	pje_free_job(&job);
	pje_free_config(&config);
	return 0;
}
