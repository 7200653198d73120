// Reporting shapes, checked allocation and the file helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fatal.h"
#include "tessel/system.h"

// An allocation that cannot be served must reach our message, not end in
// the sanitizer's own report (which adds only a warning line before it).
extern "C" const char *__asan_default_options()
{
	// The AddressSanitizer runtime looks this function up by name at start-up, so the option holds
	// for the whole test program.
	return "allocator_may_return_null=1";
}

namespace {

// A fresh directory for one test, removed with its contents afterwards.
struct scratch_dir {
	// The directory lives as long as the object. The destructor also runs when an ASSERT leaves
	// the test early, so a failed test cleans up too.
	std::string path;
	scratch_dir()
	{
		// mkdtemp writes the generated name over the X characters, so the template must be a
		// writable array.
		char tmpl[] = "/tmp/tessel-core-XXXXXX";
		path = mkdtemp(tmpl);
	}
	~scratch_dir()
	{
		std::string cmd = "rm -rf '" + path + "'";
		if (system(cmd.c_str()) != 0)
			ADD_FAILURE() << "could not remove " << path;
	}
	// An empty name yields the directory path with a trailing slash, which the path length test
	// relies on.
	std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// The ASSERT macros require a function returning void. A failure here returns from this helper,
// not from the test that called it.
void write_file(const std::string &path, const std::string &data)
{
	FILE *f = fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
	ASSERT_EQ(fclose(f), 0);
}

// A file that can't be opened gives "<missing>", so that it differs from an empty file, which
// gives "".
std::string read_back(const std::string &path)
{
	std::string s;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		return "<missing>";
	// An int, so that EOF stays distinct from the byte 0xFF.
	int c;
	while ((c = fgetc(f)) != EOF)
		s.push_back(static_cast<char>(c));
	fclose(f);
	return s;
}

// Names are sorted because readdir promises no order. A directory that can't be opened yields an
// empty list, just like an empty one.
std::vector<std::string> list_dir(const std::string &path)
{
	std::vector<std::string> names;
	DIR *d = opendir(path.c_str());
	if (!d)
		return names;
	while (struct dirent *e = readdir(d)) {
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
			names.push_back(e->d_name);
	}
	closedir(d);
	std::sort(names.begin(), names.end());
	return names;
}

bool is_dir(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A named function gives the error site a fixed function name, which the pattern in the next test
// spells out.
void report_fatal() { ERROR("Invalid AIN version (%d-%d supported)", 4, 12); }

} // namespace

TEST(system_death, error_prints_the_site_and_exits_with_status_1)
{
	// The pattern is anchored at both ends, so any extra output on standard error fails the test.
	// The line number is matched as digits, so moving the code does no harm.
	EXPECT_EXIT(report_fatal(), testing::ExitedWithCode(1),
		"^\\*ERROR\\*\\([^:()]*system_test\\.cc:report_fatal:[0-9]+\\): "
		"Invalid AIN version \\(4-12 supported\\)\n$");
}

TEST(system, error_flushes_pending_standard_output_first)
{
	// Standard output and error share one pipe, so the order shows.
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(fds[1], 1);
		dup2(fds[1], 2);
		// There is no newline, and output to a pipe is fully buffered, so this text stays in the
		// child's memory until something flushes it. It comes first in the pipe if ERROR flushes
		// before it prints.
		printf("partial ");
		ERROR("stop");
	}
	// The parent must close its own write end, or read() would never see the end of the pipe and
	// the loop would hang.
	close(fds[1]);
	std::string got;
	char buf[256];
	ssize_t n;
	while ((n = read(fds[0], buf, sizeof buf)) > 0)
		got.append(buf, static_cast<size_t>(n));
	close(fds[0]);
	int status;
	// Waiting comes after draining the pipe, so the child can't block on a full pipe while the
	// parent waits for it.
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
	EXPECT_EQ(got.rfind("partial *ERROR*(", 0), 0u) << got;
}

TEST(system_death, out_of_memory_names_the_requesting_function)
{
	// These sizes are too large for any allocator to serve. The name passed as the last argument
	// is what appears in the message.
	EXPECT_EXIT(_xmalloc(SIZE_MAX / 2, "ain_read"), testing::ExitedWithCode(1),
		"\\*ERROR\\*\\(ain_read\\): Out of memory\n$");
	EXPECT_EXIT(_xcalloc(SIZE_MAX / 4, 4, "ex_read"), testing::ExitedWithCode(1),
		"\\*ERROR\\*\\(ex_read\\): Out of memory\n$");
	EXPECT_EXIT(_xrealloc(nullptr, SIZE_MAX / 2, "cg_load"), testing::ExitedWithCode(1),
		"\\*ERROR\\*\\(cg_load\\): Out of memory\n$");
	// A count whose byte size overflows is refused the same way.
	EXPECT_EXIT(xrealloc_array(nullptr, 0, SIZE_MAX / 2, 4), testing::ExitedWithCode(1),
		"\\*ERROR\\*\\(xrealloc_array\\): Out of memory\n$");
}

TEST(system, warning_has_its_prefix_and_returns)
{
	testing::internal::CaptureStderr();
	WARNING("uncompress failed: %s", "Z_DATA_ERROR");
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err.rfind("*WARNING*(", 0), 0u) << err;
	// GoogleTest compiles each test body into a method called TestBody, so that is the function
	// name reported.
	EXPECT_NE(err.find("system_test.cc:TestBody:"), std::string::npos) << err;
	EXPECT_EQ(err.substr(err.find("): ")), "): uncompress failed: Z_DATA_ERROR\n");
}

TEST(system, silent_flag_mutes_messages_only)
{
	testing::internal::CaptureStdout();
	sys_message("shown %d\n", 1);
	sys_silent = true;
	sys_message("hidden\n");
	// The flag is global and must be cleared again, or it would mute messages in later tests.
	sys_silent = false;
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown 1\n");

	sys_silent = true;
	testing::internal::CaptureStderr();
	sys_warning("still %s\n", "printed");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "still printed\n");
	EXPECT_FATAL(ERROR("fatal too"), "fatal too");
	sys_silent = false;
}

TEST(system, fatal_message_reaches_the_exit_handler_whole)
{
	// Longer than the formatter's first attempt, so it takes the second path.
	std::string long_text(3000, 'x');
	testing::internal::CaptureStderr();
	// The size check below adds up every part of the message: prefix, file, function, line digits,
	// text and newline. It finds this line through __LINE__ - 2, so keep the two statements
	// together.
	EXPECT_FATAL(ERROR("%s", long_text.c_str()), long_text + "\n");
	EXPECT_EQ(testing::internal::GetCapturedStderr().size(), long_text.size() + 1 + strlen("*ERROR*(") +
		strlen(__FILE__) + strlen(":TestBody:") + std::to_string(__LINE__ - 2).size() + strlen("): "));
}

TEST(system, xrealloc_array_zero_fills_growth_and_keeps_old_elements)
{
	int32_t *a = static_cast<int32_t *>(xrealloc_array(nullptr, 0, 3, sizeof(int32_t)));
	// The OR of the three elements is zero only if each of them is zero.
	EXPECT_EQ(a[0] | a[1] | a[2], 0);
	a[0] = 7, a[1] = 8, a[2] = 9;
	// Growing from 3 to 5 keeps 7, 8, 9 and clears the two new elements. The block may move, so
	// the result replaces the old pointer.
	a = static_cast<int32_t *>(xrealloc_array(a, 3, 5, sizeof(int32_t)));
	EXPECT_EQ(std::vector<int32_t>(a, a + 5), (std::vector<int32_t>{ 7, 8, 9, 0, 0 }));
	a[3] = 10, a[4] = 11;
	a = static_cast<int32_t *>(xrealloc_array(a, 5, 3, sizeof(int32_t)));
	EXPECT_EQ(std::vector<int32_t>(a, a + 3), (std::vector<int32_t>{ 7, 8, 9 }));
	free(a);
}

TEST(system, array_push_grows_by_one_zeroed_record)
{
	struct rec {
		int32_t a;
		const char *b;
	};
	rec *items = nullptr;
	int32_t n = 0;
	array_push(items, n).a = 5;
	// array_push updates both the pointer and the count. The array may move on each push, so a
	// returned reference must not be used after the next one.
	rec &second = array_push(items, n);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(second.a, 0);
	EXPECT_EQ(second.b, nullptr);
	EXPECT_EQ(items[0].a, 5);
	EXPECT_EQ(array_span(items, n).size(), 2u);
	// A negative count is treated as an empty array.
	EXPECT_EQ(array_span(items, -1).size(), 0u);
	free(items);
}

TEST(system, file_read_returns_contents_with_a_terminating_nul)
{
	scratch_dir dir;
	write_file(dir / "five", std::string("ab\0de", 5));
	size_t len = 0;
	char *buf = file_read((dir / "five").c_str(), &len);
	ASSERT_NE(buf, nullptr);
	// The reported length leaves out the added NUL, which the six-byte comparison below then
	// checks.
	EXPECT_EQ(len, 5u);
	EXPECT_EQ(std::string(buf, 6), std::string("ab\0de\0", 6));
	free(buf);
	// The length out-parameter is optional.
	buf = file_read((dir / "five").c_str(), nullptr);
	ASSERT_NE(buf, nullptr);
	free(buf);
}

TEST(system, file_read_fails_for_empty_missing_and_directory_paths)
{
	scratch_dir dir;
	write_file(dir / "empty", "");
	// 99 is a marker: it must survive all three failures, which shows that the length is written
	// on success alone.
	size_t len = 99;
	EXPECT_EQ(file_read((dir / "empty").c_str(), &len), nullptr);
	EXPECT_EQ(file_read((dir / "missing").c_str(), &len), nullptr);
	EXPECT_EQ(file_read(dir.path.c_str(), &len), nullptr);
	EXPECT_EQ(len, 99u);
}

TEST(system, file_exists_sees_any_kind_of_entry)
{
	scratch_dir dir;
	write_file(dir / "f", "x");
	// The link's target does not exist, so a check that followed links would report it as absent.
	ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
	EXPECT_TRUE(file_exists((dir / "f").c_str()));
	EXPECT_TRUE(file_exists(dir.path.c_str()));
	EXPECT_TRUE(file_exists((dir / "dangling").c_str()));
	EXPECT_FALSE(file_exists((dir / "none").c_str()));
}

TEST(system, file_open_utf8_opens_non_ascii_paths)
{
	scratch_dir dir;
	std::string path = dir / "\xe3\x81\x82.txt";
	FILE *f = file_open_utf8(path.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	fputs("kana", f);
	fclose(f);
	EXPECT_EQ(read_back(path), "kana");
	// A missing parent directory gives a null result rather than a fatal error.
	EXPECT_EQ(file_open_utf8((dir / "no/such").c_str(), "rb"), nullptr);
}

TEST(system, mkdir_p_creates_missing_levels_and_accepts_existing_ones)
{
	scratch_dir dir;
	// The first level already exists, so the call has to pass over it and create b and c.
	ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
	std::string deep = dir / "a/b/c";
	EXPECT_EQ(mkdir_p(deep.c_str()), 0);
	EXPECT_TRUE(is_dir(dir / "a/b"));
	EXPECT_TRUE(is_dir(deep));
	EXPECT_EQ(mkdir_p(deep.c_str()), 0);
	// A trailing separator names the same directory.
	EXPECT_EQ(mkdir_p((deep + "/").c_str()), 0);

	// Relative paths work from the current directory.
	char cwd[4096];
	ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
	ASSERT_EQ(chdir(dir.path.c_str()), 0);
	// EXPECT rather than ASSERT, so that a failure still reaches the chdir back. The current
	// directory belongs to the whole process.
	EXPECT_EQ(mkdir_p("x/y/z"), 0);
	ASSERT_EQ(chdir(cwd), 0);
	EXPECT_TRUE(is_dir(dir / "x/y/z"));
}

TEST(system, mkdir_p_fails_when_a_file_is_in_the_way)
{
	scratch_dir dir;
	write_file(dir / "file", "x");
	// Cleared first, so that ENOTDIR must come from the call under test.
	errno = 0;
	EXPECT_EQ(mkdir_p((dir / "file").c_str()), -1);
	EXPECT_EQ(errno, ENOTDIR);
	EXPECT_EQ(mkdir_p((dir / "file/sub").c_str()), -1);
	EXPECT_EQ(mkdir_p(""), -1);
}

TEST(system, mkdir_p_refuses_a_260_byte_path_without_touching_the_disk)
{
	scratch_dir dir;
	std::string path = dir / "";
	// The filler makes the total 260 whatever the directory's length. With a 24-byte prefix it is
	// 234 letters, and 24 + 234 + 2 = 260.
	path += std::string(260 - path.size() - 2, 'd') + "/e";
	ASSERT_EQ(path.size(), 260u);
	errno = 0;
	EXPECT_EQ(mkdir_p(path.c_str()), -1);
	EXPECT_EQ(errno, ENAMETOOLONG);
	// The long first level could have been created on its own, so an empty directory shows that
	// the length is checked before any mkdir.
	EXPECT_TRUE(list_dir(dir.path).empty());
	// One byte shorter is accepted.
	path.pop_back();
	// The path is now 259 bytes long and ends in the separator.
	EXPECT_EQ(mkdir_p(path.c_str()), 0);
}

TEST(system, file_write_atomic_replaces_the_file_whole)
{
	scratch_dir dir;
	std::string path = dir / "out";
	write_file(path, "old contents, longer than the new");
	// An unusual mode, so that the check below can tell whether the replacement kept the
	// permissions of the old file.
	ASSERT_EQ(chmod(path.c_str(), 0640), 0);
	EXPECT_EQ(file_write_atomic(path.c_str(), "new", 3), 0);
	EXPECT_EQ(read_back(path), "new");
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	// No temporary file may remain beside the result.
	EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{ "out" });

	// Writing zero bytes to a new path succeeds and creates an empty file.
	EXPECT_EQ(file_write_atomic((dir / "fresh").c_str(), "", 0), 0);
	EXPECT_EQ(read_back(dir / "fresh"), "");
}

TEST(system, file_write_atomic_failure_leaves_nothing_behind)
{
	scratch_dir dir;
	errno = 0;
	EXPECT_EQ(file_write_atomic((dir / "no/such/out").c_str(), "x", 1), -1);
	EXPECT_EQ(errno, ENOENT);
	// Renaming over a directory fails after the data was written: the
	// temporary file is removed again.
	ASSERT_EQ(mkdir((dir / "d").c_str(), 0700), 0);
	// The inner directory keeps the target non-empty, so it can't be replaced as an empty
	// directory might be.
	ASSERT_EQ(mkdir((dir / "d/inner").c_str(), 0700), 0);
	EXPECT_EQ(file_write_atomic((dir / "d").c_str(), "x", 1), -1);
	EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{ "d" });
}
