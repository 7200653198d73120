// Reporting shapes, checked allocation and the file helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fatal.h"
#include "tessel/system.h"

// An allocation that cannot be served must reach our message, not end in
// the sanitizer's own report (which adds only a warning line before it).
extern "C" const char *__asan_default_options()
{
	// The sanitizer runtime calls this by name while it starts up, before any test runs. In a
	// build without it nothing calls the function.
	return "allocator_may_return_null=1";
}

namespace {

// A fresh directory for one test, removed with its contents afterwards.
struct scratch_dir {
	std::string path;
	scratch_dir()
	{
		// mkdtemp overwrites the six X characters in place, so the template has to be a writable
		// array and not a string literal.
		char tmpl[] = "/tmp/tessel-core-XXXXXX";
		path = mkdtemp(tmpl);
	}
	~scratch_dir()
	{
		// The leading part is fixed and mkdtemp picks only the last six characters, so the single
		// quotes are enough to keep the path one shell word.
		std::string cmd = "rm -rf '" + path + "'";
		// A destructor cannot use the ASSERT macros, which return from the function, so a failed
		// removal is recorded as a non-fatal failure.
		if (system(cmd.c_str()) != 0)
			ADD_FAILURE() << "could not remove " << path;
	}
	// The separator is added even for an empty name: dir / "" gives the directory path with a
	// trailing slash, which the 260-byte test relies on.
	std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// Creates or truncates the file. A failed ASSERT here returns only from this helper; the calling
// test goes on, with the failure recorded.
void write_file(const std::string &path, const std::string &data)
{
	FILE *f = fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	// With an element size of 1 the result is a byte count, so empty data compares 0 with 0 and
	// passes, and embedded NUL bytes are written like others.
	ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
	// Buffered bytes may reach the file only at the close, so its result counts as part of the
	// write.
	ASSERT_EQ(fclose(f), 0);
}

// Returns the raw bytes. A path that cannot be opened gives the marker "<missing>", which keeps it
// distinct from an empty file.
std::string read_back(const std::string &path)
{
	std::string s;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		return "<missing>";
	// An int and not a char, so that a 0xFF byte is not taken for EOF.
	int c;
	while ((c = fgetc(f)) != EOF)
		s.push_back(static_cast<char>(c));
	fclose(f);
	return s;
}

// The names are sorted because readdir promises no order, and the tests compare whole lists. A
// directory that cannot be opened looks like an empty one.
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

// stat follows links, so a link to a directory counts as one too; callers that care pair this with
// is_link.
bool is_dir(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ERROR sits in a function of its own so that the death test can match a known function name in
// the reported site.
void report_fatal() { ERROR("Invalid AIN version (%d-%d supported)", 4, 12); }

} // namespace

TEST(system_death, error_prints_the_site_and_exits_with_status_1)
{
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
	// ERROR ends the child, so it never runs the parent's half below. The text has no newline and
	// stays in the stdio buffer; it comes first in the pipe only if ERROR flushes standard output
	// before printing.
	if (pid == 0) {
		dup2(fds[1], 1);
		dup2(fds[1], 2);
		printf("partial ");
		ERROR("stop");
	}
	// The parent's copy of the write end must go, or the read loop would never see end of file
	// after the child exits.
	close(fds[1]);
	std::string got;
	char buf[256];
	ssize_t n;
	while ((n = read(fds[0], buf, sizeof buf)) > 0)
		got.append(buf, static_cast<size_t>(n));
	close(fds[0]);
	int status;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
	// Searching backwards from position 0 can match only at position 0, so this is a "starts with"
	// test.
	EXPECT_EQ(got.rfind("partial *ERROR*(", 0), 0u) << got;
}

TEST(system_death, out_of_memory_names_the_requesting_function)
{
	// No allocator can serve half the address space, so the request fails for its size alone, and
	// the name passed in must appear as the site.
	EXPECT_EXIT(_xmalloc(SIZE_MAX / 2, "ain_read"), testing::ExitedWithCode(1),
		"\\*ERROR\\*\\(ain_read\\): Out of memory\n$");
	// SIZE_MAX / 4 * 4 is SIZE_MAX - 3 and does not overflow, so this is the plain failed
	// allocation, not the overflow case tested last.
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
	// TestBody is the method that the TEST macro puts the body in, so it is the function name the
	// message carries.
	EXPECT_NE(err.find("system_test.cc:TestBody:"), std::string::npos) << err;
	// The site ends in a line number that shifts with edits, so only the text from the closing
	// parenthesis on is compared exactly.
	EXPECT_EQ(err.substr(err.find("): ")), "): uncompress failed: Z_DATA_ERROR\n");
}

TEST(system, silent_flag_mutes_messages_only)
{
	testing::internal::CaptureStdout();
	sys_message("shown %d\n", 1);
	sys_silent = true;
	sys_message("hidden\n");
	sys_silent = false;
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown 1\n");

	// The flag is global to the process. It is set back at the end, or later tests would lose
	// their messages.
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
	// The capture starts before the fatal call, so the printed copy can be measured as well as the
	// one handed to the exit handler.
	testing::internal::CaptureStderr();
	EXPECT_FATAL(ERROR("%s", long_text.c_str()), long_text + "\n");
	// The expected size is the prefix, file, function, line number and closing "): ", then the
	// text and its newline. The offset taken from __LINE__ must keep pointing at the ERROR line,
	// though only its number of digits matters here.
	EXPECT_EQ(testing::internal::GetCapturedStderr().size(), long_text.size() + 1 + strlen("*ERROR*(") +
		strlen(__FILE__) + strlen(":TestBody:") + std::to_string(__LINE__ - 2).size() + strlen("): "));
}

TEST(system, xrealloc_array_zero_fills_growth_and_keeps_old_elements)
{
	// A null array with an old count of 0 is a first allocation, and it too must come back zeroed.
	int32_t *a = static_cast<int32_t *>(xrealloc_array(nullptr, 0, 3, sizeof(int32_t)));
	// The bitwise or is 0 only if all three elements are 0.
	EXPECT_EQ(a[0] | a[1] | a[2], 0);
	a[0] = 7, a[1] = 8, a[2] = 9;
	// Growing from 3 to 5 keeps 7, 8, 9 and clears only indexes 3 and 4.
	a = static_cast<int32_t *>(xrealloc_array(a, 3, 5, sizeof(int32_t)));
	EXPECT_EQ(std::vector<int32_t>(a, a + 5), (std::vector<int32_t>{ 7, 8, 9, 0, 0 }));
	a[3] = 10, a[4] = 11;
	// Shrinking from 5 to 3 drops the 10 and 11 just stored and leaves the first three alone.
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
	// The call updates both the pointer and the count in the caller and returns a reference to the
	// new record, so a field can be set in the same expression.
	array_push(items, n).a = 5;
	rec &second = array_push(items, n);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(second.a, 0);
	EXPECT_EQ(second.b, nullptr);
	// The first record is read again through items, since growing the array may have moved it.
	EXPECT_EQ(items[0].a, 5);
	EXPECT_EQ(array_span(items, n).size(), 2u);
	// A negative count gives an empty span; converted straight to size_t it would be a huge one.
	EXPECT_EQ(array_span(items, -1).size(), 0u);
	free(items);
}

TEST(system, file_read_returns_contents_with_a_terminating_nul)
{
	scratch_dir dir;
	// The explicit length 5 keeps the NUL in the middle; built from the literal alone the string
	// would end after "ab".
	write_file(dir / "five", std::string("ab\0de", 5));
	size_t len = 0;
	char *buf = file_read((dir / "five").c_str(), &len);
	ASSERT_NE(buf, nullptr);
	EXPECT_EQ(len, 5u);
	// Six bytes are compared: the five of the file and the terminator, which the reported length
	// leaves out.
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
	// 99 is a marker: the last check shows that none of the failed reads wrote to the length.
	size_t len = 99;
	EXPECT_EQ(file_read((dir / "empty").c_str(), &len), nullptr);
	EXPECT_EQ(file_read((dir / "missing").c_str(), &len), nullptr);
	EXPECT_EQ(file_read(dir.path.c_str(), &len), nullptr);
	EXPECT_EQ(len, 99u);
}

// What an input path may name: only a regular file (or a directory, whose
// reads then fail) opens; a FIFO without a writer, a socket and a device
// are refused at once (a socket by the system itself) instead of blocking or reading without end, by every
// helper that opens an input.
TEST(system, input_openers_refuse_what_is_not_a_regular_file)
{
	scratch_dir dir;
	write_file(dir / "file", "data");
	ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
	int sock = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_GE(sock, 0);
	// Zeroed first, because bind is given the whole structure and not just the part the path
	// fills.
	struct sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	std::string sock_path = dir / "sock";
	// Strictly less, since the copy below also takes the terminating NUL.
	ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
	memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
	// Binding is what creates the socket's entry in the directory.
	ASSERT_EQ(bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
	ASSERT_EQ(listen(sock, 1), 0);

	// A socket does not open at all: the system's reason stays.
	struct {
		std::string path;
		bool opens;
		int error;
	} cases[] = {
		{ dir / "file", true, 0 },
		{ dir.path, true, 0 },
		{ dir / "fifo", false, EINVAL },
		{ sock_path, false, ENXIO },
		{ "/dev/zero", false, EINVAL },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		// Cleared before each call, so that a value left by an earlier one cannot pass for the
		// expected reason.
		errno = 0;
		int fd = file_open_read_fd(c.path.c_str());
		if (c.opens) {
			ASSERT_GE(fd, 0);
			// Reads wait for data again once the file is open.
			EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
			// The descriptor must not leak into programs started later, so close-on-exec has to be
			// set.
			EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
			close(fd);
		} else {
			EXPECT_EQ(fd, -1);
			EXPECT_EQ(errno, c.error);
			errno = 0;
			EXPECT_EQ(file_open_read(c.path.c_str()), nullptr);
			EXPECT_EQ(errno, c.error);
			errno = 0;
			EXPECT_EQ(file_open_utf8(c.path.c_str(), "r"), nullptr);
			EXPECT_EQ(errno, c.error);
			errno = 0;
			EXPECT_EQ(file_read(c.path.c_str(), nullptr), nullptr);
			EXPECT_EQ(errno, c.error);
		}
	}
	close(sock);
	// A missing path keeps the system's own reason.
	EXPECT_EQ(file_open_read_fd((dir / "missing").c_str()), -1);
	EXPECT_EQ(errno, ENOENT);
	// Writing modes are not touched: a file opened for writing is created.
	FILE *w = file_open_utf8((dir / "new").c_str(), "wb");
	ASSERT_NE(w, nullptr);
	fclose(w);
	FILE *r = file_open_read((dir / "file").c_str());
	ASSERT_NE(r, nullptr);
	// Eight zeroed bytes for four of data leave the text terminated for the string comparison.
	char buf[8] = {};
	EXPECT_EQ(fread(buf, 1, sizeof buf, r), 4u);
	fclose(r);
	EXPECT_STREQ(buf, "data");
}

TEST(system, file_exists_sees_any_kind_of_entry)
{
	scratch_dir dir;
	write_file(dir / "f", "x");
	// The link's target does not exist, so a check that followed links would report nothing there;
	// the entry itself has to count.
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
	// Opening for reading does not make the missing parent directory or the file.
	EXPECT_EQ(file_open_utf8((dir / "no/such").c_str(), "rb"), nullptr);
}

TEST(system, mkdir_p_creates_missing_levels_and_accepts_existing_ones)
{
	scratch_dir dir;
	// Only the first level exists beforehand, so one call must both accept a level and create the
	// two below it.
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
	EXPECT_EQ(mkdir_p("x/y/z"), 0);
	// The working directory belongs to the whole process, so it is put back before the checks and
	// before the scratch directory is removed.
	ASSERT_EQ(chdir(cwd), 0);
	EXPECT_TRUE(is_dir(dir / "x/y/z"));
}

TEST(system, mkdir_p_fails_when_a_file_is_in_the_way)
{
	scratch_dir dir;
	write_file(dir / "file", "x");
	errno = 0;
	EXPECT_EQ(mkdir_p((dir / "file").c_str()), -1);
	// The reason must say that the entry is no directory; a bare EEXIST from mkdir would not tell
	// this from an existing directory.
	EXPECT_EQ(errno, ENOTDIR);
	EXPECT_EQ(mkdir_p((dir / "file/sub").c_str()), -1);
	EXPECT_EQ(mkdir_p(""), -1);
}

TEST(system, mkdir_p_refuses_a_260_byte_path_without_touching_the_disk)
{
	scratch_dir dir;
	std::string path = dir / "";
	// Fills up to exactly 260 bytes whatever the prefix length. The prefix is 24 bytes with its
	// slash, so 234 letters and the two bytes of "/e" complete it, and the long name stays under
	// the usual 255-byte limit for one component.
	path += std::string(260 - path.size() - 2, 'd') + "/e";
	ASSERT_EQ(path.size(), 260u);
	errno = 0;
	EXPECT_EQ(mkdir_p(path.c_str()), -1);
	EXPECT_EQ(errno, ENAMETOOLONG);
	// The first level alone would have been possible to create, so an empty directory shows that
	// the length is checked before any mkdir.
	EXPECT_TRUE(list_dir(dir.path).empty());
	// One byte shorter is accepted.
	path.pop_back();
	// Dropping the last byte leaves 259 bytes that end in a slash, so this call creates just the
	// one long-named directory.
	EXPECT_EQ(mkdir_p(path.c_str()), 0);
}

namespace {

struct file_state {
	std::string contents;  // "<missing>" when there is none
	mode_t mode;           // permission bits; 0 when missing
	// Tells a file rewritten in place, which keeps its inode, from one replaced by another file.
	ino_t ino;
};

// Follows links, so for a link this describes the file it leads to.
file_state state_of(const std::string &path)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0)
		return { "<missing>", 0, 0 };
	// The mask drops the file type bits and keeps the permissions together with the set-id and
	// sticky bits.
	return { read_back(path), st.st_mode & 07777, st.st_ino };
}

bool is_link(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Umask 022 for the scope of a test, so that new files are 0644.
struct umask_022 {
	// The initializer does the work: umask sets the new value and returns the previous one, which
	// the destructor restores.
	mode_t old = umask(022);
	~umask_022() { umask(old); }
};

// The bytes a pipe's other end receives while `write` runs.
std::string written_to_pipe(const std::function<void(int write_fd)> &write)
{
	int fds[2];
	if (pipe(fds) != 0)
		return "<no pipe>";
	std::string got;
	// The pipe is drained while the callback runs; otherwise a write larger than the pipe's
	// capacity would block for good.
	std::thread reader([&] {
		char buf[256];
		ssize_t n;
		while ((n = read(fds[0], buf, sizeof buf)) > 0)
			got.append(buf, static_cast<size_t>(n));
	});
	write(fds[1]);
	// Closing the write end is what ends the reader's loop, so it has to come before the join.
	close(fds[1]);
	reader.join();
	close(fds[0]);
	return got;
}

// A file size limit (with its signal ignored) for the scope of a test.
struct file_size_limit {
	struct rlimit old;
	void (*old_handler)(int);
	explicit file_size_limit(rlim_t bytes)
	{
		getrlimit(RLIMIT_FSIZE, &old);
		// By default the signal would kill the process; ignored, the write that passes the limit
		// fails with EFBIG instead.
		old_handler = signal(SIGXFSZ, SIG_IGN);
		// Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
		// soft one again without privileges.
		struct rlimit lim = { bytes, old.rlim_max };
		setrlimit(RLIMIT_FSIZE, &lim);
	}
	~file_size_limit()
	{
		// The limit goes first, so that it is never in force with the signal's default action
		// back.
		setrlimit(RLIMIT_FSIZE, &old);
		signal(SIGXFSZ, old_handler);
	}
};

// Each case prepares a directory, writes "new data" to a path in it by a
// policy, and checks the step reported, the files there afterwards (no
// file made beside the target survives) and what the target holds.
struct file_write_case {
	const char *name;
	std::function<void(const scratch_dir &)> setup;
	const char *path;
	enum file_write_policy policy;
	enum file_write_status status;
	// Compared only when the status is not FILE_WRITE_DONE.
	int error;                           // errno on failure
	std::vector<std::string> listing;    // the directory afterwards
	// Null where no file is to be checked; contents and mode are then ignored.
	const char *target;                  // the file that must hold the result
	std::string contents;
	mode_t mode;
	const char *link = nullptr;          // a link written through, which must stay one
};

} // namespace

TEST(system, file_write_policies)
{
	// New files are expected as 0644, which is 0666 with the bits of 022 removed, so the result
	// must not depend on the caller's umask.
	umask_022 mask;
	const std::string data = "new data";
	// Builds a setup step. The inner lambda copies name and mode, because it runs long after this
	// call has returned.
	auto old_file = [](const char *name, mode_t mode) {
		return [=](const scratch_dir &d) {
			// Longer than the 8 bytes written later, so a write that did not truncate would leave
			// a visible tail.
			write_file(d / name, "old contents, longer than the new");
			ASSERT_EQ(chmod((d / name).c_str(), mode), 0);
		};
	};
	auto none = [](const scratch_dir &) {};
	const std::string old = "old contents, longer than the new";
	const std::vector<file_write_case> cases = {
		{ "new file", none, "out", FILE_WRITE_REPLACE, FILE_WRITE_DONE, 0,
			{ "out" }, "out", data, 0644 },
		{ "replace keeps the mode", old_file("out", 0640), "out", FILE_WRITE_REPLACE, FILE_WRITE_DONE, 0,
			{ "out" }, "out", data, 0640 },
		{ "replace a read-only file", old_file("out", 0444), "out", FILE_WRITE_REPLACE, FILE_WRITE_DONE, 0,
			{ "out" }, "out", data, 0444 },
		{ "replace through a link", [&](const scratch_dir &d) {
				old_file("real", 0600)(d);
				ASSERT_EQ(symlink("real", (d / "link").c_str()), 0);
			}, "link", FILE_WRITE_REPLACE, FILE_WRITE_DONE, 0,
			{ "link", "real" }, "real", data, 0600, "link" },
		{ "replace through a chain of links", [&](const scratch_dir &d) {
				ASSERT_EQ(mkdir((d / "sub").c_str(), 0700), 0);
				old_file("sub/real", 0640)(d);
				// A relative target is resolved from the directory of the link, so "real" here
				// means sub/real. Resolving it from the scratch directory would leave a stray
				// "real" in the listing.
				ASSERT_EQ(symlink("real", (d / "sub/inner").c_str()), 0);
				ASSERT_EQ(symlink("sub/inner", (d / "outer").c_str()), 0);
			}, "outer", FILE_WRITE_REPLACE, FILE_WRITE_DONE, 0,
			{ "outer", "sub", "sub/inner", "sub/real" }, "sub/real", data, 0640, "sub/inner" },
		{ "replace through a link to nothing creates what it names", [](const scratch_dir &d) {
				ASSERT_EQ(symlink("made", (d / "link").c_str()), 0);
			}, "link", FILE_WRITE_REPLACE, FILE_WRITE_DONE, 0,
			{ "link", "made" }, "made", data, 0644, "link" },
		{ "a loop of links", [](const scratch_dir &d) {
				ASSERT_EQ(symlink("b", (d / "a").c_str()), 0);
				ASSERT_EQ(symlink("a", (d / "b").c_str()), 0);
			}, "a", FILE_WRITE_REPLACE, FILE_WRITE_OPEN_FAILED, ELOOP,
			{ "a", "b" }, nullptr, "", 0 },
		{ "replace in a missing directory", none, "no/such/out", FILE_WRITE_REPLACE, FILE_WRITE_OPEN_FAILED, ENOENT,
			{}, nullptr, "", 0 },
		{ "replace a directory", [](const scratch_dir &d) {
				ASSERT_EQ(mkdir((d / "d").c_str(), 0700), 0);
			}, "d", FILE_WRITE_REPLACE, FILE_WRITE_OPEN_FAILED, EISDIR,
			{ "d" }, nullptr, "", 0 },
		{ "create a new file", none, "out", FILE_WRITE_CREATE, FILE_WRITE_DONE, 0,
			{ "out" }, "out", data, 0644 },
		{ "create refuses an existing file", old_file("out", 0640), "out", FILE_WRITE_CREATE,
			FILE_WRITE_PLACE_FAILED, EEXIST, { "out" }, "out", old, 0640 },
		{ "create refuses a link to nothing", [](const scratch_dir &d) {
				// The dangling link counts as an existing name: it must stay, and "made" must not
				// appear.
				ASSERT_EQ(symlink("made", (d / "link").c_str()), 0);
			}, "link", FILE_WRITE_CREATE, FILE_WRITE_PLACE_FAILED, EEXIST,
			{ "link" }, nullptr, "", 0, "link" },
		{ "create refuses a directory", [](const scratch_dir &d) {
				ASSERT_EQ(mkdir((d / "d").c_str(), 0700), 0);
			}, "d", FILE_WRITE_CREATE, FILE_WRITE_PLACE_FAILED, EEXIST,
			{ "d" }, nullptr, "", 0 },
		{ "create in a missing directory", none, "no/out", FILE_WRITE_CREATE, FILE_WRITE_OPEN_FAILED, ENOENT,
			{}, nullptr, "", 0 },
		{ "in place truncates the file", old_file("out", 0640), "out", FILE_WRITE_IN_PLACE, FILE_WRITE_DONE, 0,
			{ "out" }, "out", data, 0640 },
	};
	for (const file_write_case &c : cases) {
		SCOPED_TRACE(c.name);
		scratch_dir dir;
		c.setup(dir);
		errno = 0;
		EXPECT_EQ(file_write((dir / c.path).c_str(), data.data(), data.size(), c.policy), c.status);
		if (c.status != FILE_WRITE_DONE) {
			EXPECT_EQ(errno, c.error) << strerror(errno);
		}
		std::vector<std::string> listing;
		for (const std::string &name : list_dir(dir.path)) {
			listing.push_back(name);
			// Goes one level down, giving names such as "sub/real". Links to directories are not
			// entered, so their contents are not listed twice.
			if (is_dir(dir / name) && !is_link(dir / name)) {
				for (const std::string &inner : list_dir(dir / name))
					listing.push_back(name + "/" + inner);
			}
		}
		EXPECT_EQ(listing, c.listing);
		if (c.target) {
			file_state st = state_of(dir / c.target);
			EXPECT_EQ(st.contents, c.contents);
			EXPECT_EQ(st.mode, c.mode);
		}
		if (c.link) {
			EXPECT_TRUE(is_link(dir / c.link));
		}
	}
}

TEST(system, file_write_replace_writes_devices_and_pipes_in_place)
{
	EXPECT_EQ(file_write("/dev/null", "x", 1, FILE_WRITE_REPLACE), FILE_WRITE_DONE);
	scratch_dir dir;
	std::string fifo = dir / "fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	std::string through_fifo;
	// Opening a FIFO blocks until the other end is opened too, so the reader needs a thread of its
	// own.
	std::thread reader([&] {
		FILE *f = fopen(fifo.c_str(), "rb");
		int c;
		while (f && (c = fgetc(f)) != EOF)
			through_fifo.push_back(static_cast<char>(c));
		if (f)
			fclose(f);
	});
	EXPECT_EQ(file_write(fifo.c_str(), "into the fifo", 13, FILE_WRITE_REPLACE), FILE_WRITE_DONE);
	// The reader finishes only once the writer has closed the FIFO; through_fifo may be looked at
	// only after this.
	reader.join();
	EXPECT_EQ(through_fifo, "into the fifo");
	// The FIFO is still the only entry, so nothing was made beside it or put in its place.
	EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{ "fifo" });

	// A link to an open descriptor (as /dev/stdout is) reaches what the
	// descriptor has open, here a pipe.
	std::string link = dir / "stdout";
	std::string piped = written_to_pipe([&](int fd) {
		ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.c_str()), 0);
		EXPECT_EQ(file_write(link.c_str(), "through the link", 16, FILE_WRITE_REPLACE), FILE_WRITE_DONE);
	});
	EXPECT_EQ(piped, "through the link");
	EXPECT_TRUE(is_link(link));
	EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{ "fifo", "stdout" }));
}

TEST(system, file_write_failure_leaves_the_old_file_and_nothing_beside_it)
{
	scratch_dir dir;
	std::string path = dir / "out";
	const std::string old(100, 'o');
	write_file(path, old);
	ASSERT_EQ(chmod(path.c_str(), 0640), 0);
	file_state before = state_of(path);
	// Four times the limit set below, so the write fails part way and not at the open.
	const std::string big(4096, 'n');
	for (enum file_write_policy policy : { FILE_WRITE_REPLACE, FILE_WRITE_CREATE }) {
		// Lives for one turn of the loop, so the limit is lifted before the next policy and before
		// the checks after the loop.
		file_size_limit limit(1024);
		errno = 0;
		// Creating needs a name that is free, so that an existing file cannot be the reason for
		// the failure.
		const char *target = policy == FILE_WRITE_CREATE ? "fresh" : "out";
		EXPECT_EQ(file_write((dir / target).c_str(), big.data(), big.size(), policy), FILE_WRITE_WRITE_FAILED);
		EXPECT_EQ(errno, EFBIG);
	}
	file_state after = state_of(path);
	EXPECT_EQ(after.contents, old);
	EXPECT_EQ(after.mode, 0640u);
	EXPECT_EQ(after.ino, before.ino);
	// Neither a partial "fresh" nor a temporary file is left.
	EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{ "out" });
}

TEST(system, file_write_replace_writes_in_place_where_the_directory_takes_no_new_entries)
{
	if (geteuid() == 0)
		GTEST_SKIP() << "the superuser may add entries to any directory";
	scratch_dir dir;
	std::string path = dir / "out";
	write_file(path, "old");
	file_state before = state_of(path);
	// Without write permission on the directory no entry can be added or renamed, but the existing
	// file itself stays writable.
	ASSERT_EQ(chmod(dir.path.c_str(), 0500), 0);
	EXPECT_EQ(file_write(path.c_str(), "new", 3, FILE_WRITE_REPLACE), FILE_WRITE_DONE);
	file_state after = state_of(path);
	EXPECT_EQ(after.contents, "new");
	EXPECT_EQ(after.ino, before.ino);
	// With no file there to write in place, there is nothing to fall back on.
	EXPECT_EQ(file_write((dir / "other").c_str(), "new", 3, FILE_WRITE_REPLACE), FILE_WRITE_OPEN_FAILED);
	EXPECT_EQ(errno, EACCES);
	// Write permission has to return, or the scratch directory could not be emptied at the end.
	ASSERT_EQ(chmod(dir.path.c_str(), 0700), 0);
}

// Writing a name in an open directory never follows a link standing at the
// name: whatever the policy, the file the link names stays as it was.
TEST(system, file_write_at_never_follows_a_link_at_the_name)
{
	struct at_case {
		const char *what;
		const char *link_to;  // what `out` points to ("" for a regular file, null for nothing)
		enum file_write_policy policy;
		enum file_write_status status;
		int error;
		const char *out;  // the contents of `out` afterwards (null: still the link)
	};
	const std::vector<at_case> cases = {
		{ "create over a link", "target", FILE_WRITE_CREATE, FILE_WRITE_PLACE_FAILED, EEXIST, nullptr },
		{ "create over a link to nothing", "missing", FILE_WRITE_CREATE, FILE_WRITE_PLACE_FAILED, EEXIST, nullptr },
		{ "replace a link", "target", FILE_WRITE_REPLACE, FILE_WRITE_OPEN_FAILED, ELOOP, nullptr },
		{ "replace a link to nothing", "missing", FILE_WRITE_REPLACE, FILE_WRITE_OPEN_FAILED, ELOOP, nullptr },
		{ "in place on a link", "target", FILE_WRITE_IN_PLACE, FILE_WRITE_OPEN_FAILED, ELOOP, nullptr },
		{ "create a new name", nullptr, FILE_WRITE_CREATE, FILE_WRITE_DONE, 0, "new" },
		{ "replace a regular file", "", FILE_WRITE_REPLACE, FILE_WRITE_DONE, 0, "new" },
		{ "create over a regular file", "", FILE_WRITE_CREATE, FILE_WRITE_PLACE_FAILED, EEXIST, "old" },
	};
	for (const at_case &c : cases) {
		scratch_dir d;
		write_file(d / "target", "target");
		// Three setups: a non-empty string makes a link, an empty one a regular file holding
		// "old", and null leaves the name free.
		if (c.link_to && *c.link_to)
			ASSERT_EQ(symlink(c.link_to, (d / "out").c_str()), 0) << c.what;
		else if (c.link_to)
			write_file(d / "out", "old");
		int dir = open(d.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		ASSERT_GE(dir, 0);
		errno = 0;
		enum file_write_status r = file_write_at(dir, "out", "new", 3, c.policy);
		// Saved at once, because close may change errno.
		int e = errno;
		close(dir);
		EXPECT_EQ(r, c.status) << c.what;
		if (c.error) {
			EXPECT_EQ(e, c.error) << c.what;
		}
		EXPECT_EQ(read_back(d / "target"), "target") << c.what;
		// Writing through the dangling link would have created this file.
		EXPECT_FALSE(file_exists((d / "missing").c_str())) << c.what;
		struct stat st;
		// lstat looks at the entry itself, so a link to nothing is found too and its type can be
		// tested below.
		ASSERT_EQ(lstat((d / "out").c_str(), &st), 0) << c.what;
		if (c.out)
			EXPECT_EQ(read_back(d / "out"), c.out) << c.what;
		else
			EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what;
		// Nothing is left beside it.
		EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{ "out", "target" })) << c.what;
	}
}

// Replacing takes the mode of the file it replaces, and puts a file in the
// place of a pipe without opening it.
TEST(system, file_write_at_replaces_files_and_pipes_by_name)
{
	umask_022 mask;
	scratch_dir d;
	write_file(d / "file", "old");
	// Differs from the 0644 a new file would get, so the check on the mode can tell a kept mode
	// from a default one.
	ASSERT_EQ(chmod((d / "file").c_str(), 0640), 0);
	ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0600), 0);
	int dir = open(d.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(dir, 0);
	EXPECT_EQ(file_write_at(dir, "file", "new", 3, FILE_WRITE_REPLACE), FILE_WRITE_DONE);
	// Nobody reads this pipe, so opening it for writing would block. file_write with the same
	// policy sends the data through a pipe instead of replacing it.
	EXPECT_EQ(file_write_at(dir, "pipe", "data", 4, FILE_WRITE_REPLACE), FILE_WRITE_DONE);
	close(dir);
	struct stat st;
	ASSERT_EQ(stat((d / "file").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	EXPECT_EQ(read_back(d / "file"), "new");
	ASSERT_EQ(lstat((d / "pipe").c_str(), &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(read_back(d / "pipe"), "data");
	EXPECT_EQ(list_dir(d.path).size(), 2u);
}

TEST(system, file_write_stream_writes_everything_or_reports)
{
	// Writes to this device fail with ENOSPC, as on a full disk.
	FILE *full = fopen("/dev/full", "wb");
	ASSERT_NE(full, nullptr);
	// Unbuffered, so the byte goes to the device at once; in a buffer it could wait and hide the
	// error until a flush.
	setvbuf(full, nullptr, _IONBF, 0);
	// Zero bytes never reach the device, so even here they count as success.
	EXPECT_EQ(file_write_stream(full, "", 0), 0);
	errno = 0;
	EXPECT_EQ(file_write_stream(full, "x", 1), -1);
	EXPECT_EQ(errno, ENOSPC);
	fclose(full);
}
