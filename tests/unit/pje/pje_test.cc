// Project builder: path joining, settings with their checks and defaults, source lists through include files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pje.h"
#include "support/fatal.h"
#include "tessel/string.h"

// Takes ownership: the text is copied and then released with free, so the argument must be a
// non-null heap string that nobody else frees.
static std::string take(char *text)
{
	std::string s = text;
	free(text);
	return s;
}

TEST(pje_paths, directory_name)
{
	// The last name and all separators before it are cut, so "a//p.pje" gives "a". When nothing is
	// left, the answer is "/" for a path that began with a separator and "." for one that did not.
	static const struct {
		const char *path, *dir;
	} cases[] = {
		{ "p.pje", "." }, { "", "." }, { "d/p.pje", "d" }, { "a/b/c.pje", "a/b" },
		{ "/p.pje", "/" }, { "/a/p.pje", "/a" }, { "a//p.pje", "a" },
		// Trailing separators belong to the last name; the root is its own directory.
		{ "a/b/", "a" }, { "d/", "." }, { "/", "/" }, { "//", "/" }, { "///a", "/" }, { "/a//", "/" },
		// A backslash is no separator here.
		{ "a\\b\\p.pje", "." }, { "x/a\\p.pje", "x" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(take(directory_name(c.path)), c.dir) << c.path;
}

TEST(pje_paths, directory_file)
{
	// Backslashes become slashes in the file part only. A slash is put between the parts unless
	// the directory already ends in one, so "d/" and "x" give "d/x".
	static const struct {
		const char *dir, *file, *path;
	} cases[] = {
		{ "d", "main.jaf", "d/main.jaf" },
		{ ".", "sub\\x\\y.jaf", "./sub/x/y.jaf" },
		{ "a\\b", "c", "a\\b/c" },
		{ "/", "source", "/source" },
		{ "d/", "x", "d/x" },
		{ "d", "", "d/" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(take(directory_file(c.dir, c.file)), c.path) << c.dir << " + " << c.file;
	// 1000 characters, one separator and 21 characters make 1022, which is accepted; one character
	// more is fatal.
	std::string dir(1000, 'd');
	EXPECT_EQ(take(directory_file(dir.c_str(), std::string(21, 'f').c_str())).size(), 1022u);
	EXPECT_FATAL(directory_file(dir.c_str(), std::string(22, 'f').c_str()), "path too long");
}

// A scratch directory with files written into it.
struct pje_tree : testing::Test {
	std::string dir;
	void SetUp() override
	{
		// mkdtemp fills in the X characters in place, so this has to be a writable array.
		char tmpl[] = "/tmp/tessel-pje-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override { (void)system(("rm -rf " + dir).c_str()); }
	// The path goes into a shell command unquoted, so names must hold no spaces or shell
	// characters. An existing file of that name is replaced.
	std::string write(const std::string &name, const std::string &text)
	{
		std::string path = dir + "/" + name;
		(void)system(("mkdir -p \"$(dirname " + path + ")\"").c_str());
		FILE *f = fopen(path.c_str(), "wb");
		fwrite(text.data(), 1, text.size(), f);
		fclose(f);
		return path;
	}
};

// A null string becomes "(none)", so a missing value shows up as a failed comparison and not as a
// crash.
static std::string str(const struct string *s)
{
	return s ? std::string(s->text, s->size) : "(none)";
}

static std::string list(const struct string_list &l)
{
	std::string out;
	for (unsigned i = 0; i < l.n; i++)
		out += (i ? " " : "") + str(l.items[i]);
	return out;
}

TEST_F(pje_tree, settings_and_defaults)
{
	struct pje_config c = {};
	pje_parse(write("a.pje", "GameVersion = 3\n").c_str(), &c);
	EXPECT_EQ(str(c.project_name), "UntitledProject");
	EXPECT_EQ(str(c.code_name), "out.ain");
	EXPECT_EQ(c.game_version, 3);
	EXPECT_EQ(str(c.source_dir), "source");
	EXPECT_EQ(str(c.hll_dir), "hll");
	EXPECT_EQ(str(c.obj_dir), "obj");
	EXPECT_EQ(str(c.output_dir), "run");
	EXPECT_EQ(c.system_source.n, 0u);
	EXPECT_EQ(c.source.n, 0u);
	EXPECT_EQ(c.mod_ain, nullptr);
	EXPECT_EQ(c.mod_text, nullptr);
	pje_free_config(&c);

	// Every setting given; a name given twice takes the later value.
	c = {};
	// Assigning Source[1] extends the one-entry list, giving "x.jaf y.jaf", while the later empty
	// SystemSource replaces the list given before it.
	pje_parse(write("b.pje",
		"ProjectName = \"P\" CodeName = \"g.ain\" GameVersion = 1 SourceDir = \"src\"\n"
		"HLLDir = \"h\" ObjDir = \"o\" OutputDir = \"out\" SystemSource = {\"s.jaf\"}\n"
		"Source = {\"x.jaf\"} Source[1] = \"y.jaf\" ModAin = \"in.ain\" ModText = \"t.txt\"\n"
		"CodeName = \"final.ain\" SystemSource = {}\n").c_str(), &c);
	EXPECT_EQ(str(c.project_name), "P");
	EXPECT_EQ(str(c.code_name), "final.ain");
	EXPECT_EQ(c.game_version, 1);
	EXPECT_EQ(str(c.source_dir), "src");
	EXPECT_EQ(str(c.hll_dir), "h");
	EXPECT_EQ(str(c.obj_dir), "o");
	EXPECT_EQ(str(c.output_dir), "out");
	EXPECT_EQ(list(c.system_source), "");
	EXPECT_EQ(list(c.source), "x.jaf y.jaf");
	EXPECT_EQ(str(c.mod_ain), "in.ain");
	EXPECT_EQ(str(c.mod_text), "t.txt");
	pje_free_config(&c);
}

TEST_F(pje_tree, unsupported_settings_warn)
{
	struct pje_config c = {};
	// The capture must start before the parse, which prints the warnings, and end before the
	// checks, so that their own failure output is not swallowed.
	testing::internal::CaptureStderr();
	pje_parse(write("a.pje",
		"HLL = {\"x\"} SyncFolder = \"f\" SyncLock = 1\n"
		"Formation \"Source\" { a = 1 }\n").c_str(), &c);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("HLL renaming not supported"), std::string::npos) << err;
	EXPECT_NE(err.find("SyncFolder not supported"), std::string::npos) << err;
	EXPECT_NE(err.find("SyncLock not supported"), std::string::npos) << err;
	EXPECT_NE(err.find("Formations not supported"), std::string::npos) << err;
	// A formation named like a setting must not fill that setting.
	EXPECT_EQ(c.source.n, 0u);
	pje_free_config(&c);
}

TEST_F(pje_tree, setting_errors)
{
	static const struct {
		const char *text, *message;
	} cases[] = {
		{ "ProjectName = 1", "Invalid value for 'ProjectName': not a string" },
		{ "OutputDir = {\"run\"}", "Invalid value for 'OutputDir': not a string" },
		{ "GameVersion = \"1\"", "Invalid value for 'GameVersion': not an integer" },
		{ "GameVersion = true", "Invalid value for 'GameVersion': not an integer" },
		{ "Source = \"a.jaf\"", "Invalid value for 'Source': not a list" },
		{ "SystemSource = {\"a.jaf\", 1}", "Invalid value in 'SystemSource': not a string" },
		{ "Source = {{\"a.jaf\"}}", "Invalid value in 'Source': not a string" },
		// An element never assigned is no string either.
		{ "Source[1] = \"a.jaf\"", "Invalid value in 'Source': not a string" },
		{ "source = {}", "Unhandled pje variable: source" },
	};
	for (const auto &c : cases) {
		// Zeroed for each row because the parse may stop before it has set anything, and
		// pje_free_config still runs on whatever is there.
		struct pje_config config = {};
		EXPECT_FATAL(pje_parse(write("e.pje", c.text).c_str(), &config), c.message);
		pje_free_config(&config);
	}
}

TEST_F(pje_tree, include_settings)
{
	struct inc_config c = {};
	inc_parse(write("a.inc",
		"SystemSource = {\"s.jaf\"} Source = {\"a.jaf\", \"b.jaf\"}\n"
		"CopyToRun = {\"r\"} CopyToDLL = {} CopyToDP = {\"p\"} LoadDLL = {\"l\"}\n").c_str(), &c);
	EXPECT_EQ(list(c.system_source), "s.jaf");
	EXPECT_EQ(list(c.source), "a.jaf b.jaf");
	EXPECT_EQ(list(c.copy_to_run), "r");
	EXPECT_EQ(list(c.copy_to_dp), "p");
	EXPECT_EQ(list(c.load_dll), "l");
	inc_free_config(&c);

	// ModAin is a valid setting in a project file but not in an include file.
	std::string path = write("b.inc", "Source = {} ModAin = \"x\"");
	c = {};
	EXPECT_FATAL(inc_parse(path.c_str(), &c), "Unhandled variable in file '" + path + "': ModAin");
	inc_free_config(&c);
	c = {};
	EXPECT_FATAL(inc_parse(write("c.inc", "LoadDLL = \"x\"").c_str(), &c), "Invalid value for 'LoadDLL': not a list");
	inc_free_config(&c);
}

// Reads the source list given as INI text, relative to dir/source.
struct pje_sources : pje_tree {
	// Lists grow over repeated calls of read, so a test that needs a fresh start has to free the
	// job first.
	struct build_job job = {};
	void TearDown() override
	{
		pje_free_job(&job);
		pje_tree::TearDown();
	}
	void read(const std::string &entries, bool system = false)
	{
		// The destructor frees the parsed list even if the scope is left by an exception, which a
		// plain call after the read would miss.
		struct list_guard {
			struct inc_config c = {};
			~list_guard() { inc_free_config(&c); }
		} list;
		inc_parse(write("list.inc", "Source = {" + entries + "}").c_str(), &list.c);
		pje_read_source(&job, (dir + "/source").c_str(), &list.c.source, system);
	}
	std::string rel(const struct string_list &l)
	{
		std::string out = list(l), prefix = dir + "/source/";
		// The search starts again from the front after each removal; it ends because each pass
		// shortens the text by the length of the prefix.
		for (size_t at; (at = out.find(prefix)) != std::string::npos;)
			out.erase(at, prefix.size());
		return out;
	}
};

TEST_F(pje_sources, order_through_include_files)
{
	// The .jaf files named here are never written, since only include files get opened. This file
	// gives Source before SystemSource, yet sub/s.jaf must come ahead of the t.jaf found through
	// its Source list.
	write("source/sub/x.inc", "Source = {\"y.jaf\", \"deeper\\z.inc\"} SystemSource = {\"s.jaf\"}");
	write("source/sub/deeper/z.inc", "SystemSource = {\"t.jaf\"} Source = {\"..\\w.jaf\"}");
	write("source/other.inc", "Source = {\"o.jaf\"}");
	read("\"main.jaf\", \"sub/x.inc\", \"last.jaf\"");
	// Paths are relative to the include file that names them, found depth
	// first; an include file's system sources are read before its others.
	EXPECT_EQ(rel(job.source), "main.jaf sub/y.jaf sub/deeper/../w.jaf last.jaf");
	EXPECT_EQ(rel(job.system_source), "sub/s.jaf sub/deeper/t.jaf");
	// An include file in a system list gives ordinary sources too.
	read("\"first.jaf\", \"other.inc\"", true);
	// The flag places first.jaf in the system list, while o.jaf goes by the Source setting inside
	// other.inc. Both are added after the entries of the first read.
	EXPECT_EQ(rel(job.system_source), "sub/s.jaf sub/deeper/t.jaf first.jaf");
	EXPECT_EQ(rel(job.source), "main.jaf sub/y.jaf sub/deeper/../w.jaf last.jaf o.jaf");
	EXPECT_EQ(job.headers.n, 0u);
}

TEST_F(pje_sources, same_include_twice_is_no_cycle)
{
	// Two readings of a.inc times two of b.inc give four entries. Only a file that is still being
	// read counts as a cycle; one that is finished may be read again.
	write("source/a.inc", "Source = {\"b.inc\", \"b.inc\"}");
	write("source/b.inc", "Source = {\"b.jaf\"}");
	read("\"a.inc\", \"./a.inc\"");
	EXPECT_EQ(rel(job.source), "b.jaf b.jaf ./b.jaf ./b.jaf");
}

TEST_F(pje_sources, hll_entries)
{
	// An .hll entry consumes the entry after it as its HLL name, so "System" is not checked for a
	// file extension.
	read("\"a.jaf\", \"lib\\Sys.hll\", \"System\", \"b.jaf\"");
	EXPECT_EQ(rel(job.headers), "lib/Sys.hll System");
	EXPECT_EQ(rel(job.source), "a.jaf b.jaf");
}

TEST_F(pje_sources, list_errors)
{
	// The longer loop returns to back.inc as "./sub/../back.inc", a different spelling of the same
	// file, so comparing path texts would not detect it.
	write("source/self.inc", "Source = {\"self.inc\"}");
	write("source/sub/loop.inc", "Source = {\"../back.inc\"}");
	write("source/back.inc", "Source = {\"./sub/loop.inc\"}");
	write("source/bad.inc", "Source = {\"x.txt\"}");
	// The extension is compared with its letter case and may contain a separator: "dir.d/main" is
	// reported as 'd/main'.
	static const struct {
		const char *entries, *message;
	} cases[] = {
		{ "\"a.jaf\", \"x.hll\"", "Missing HLL name in source list: x.hll" },
		{ "\"x.hll\", \"Sys.tem\"", "HLL name contains '.': Sys.tem" },
		{ "\"MAIN.JAF\"", "Unhandled file extension in source list: 'JAF'" },
		{ "\"main\"", "Unhandled file extension in source list: ''" },
		{ "\"dir.d/main\"", "Unhandled file extension in source list: 'd/main'" },
		{ "\"bad.inc\"", "Unhandled file extension in source list: 'txt'" },
		{ "\"missing.inc\"", "failed to open '" },
		{ "\"self.inc\"", "/source/self.inc' includes itself (" },
		{ "\"back.inc\"", "/source/./sub/../back.inc' includes itself" },
	};
	for (const auto &c : cases) {
		EXPECT_FATAL(read(c.entries), c.message);
		// A row can add entries before it fails, as "a.jaf" may in the first one. The freed job
		// must be usable again, because the next row reads into it and TearDown frees it once
		// more.
		pje_free_job(&job);
	}
}
