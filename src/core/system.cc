// Reporting, checked allocation and file helpers.
#include "tessel/system.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

// Reports go to the calling thread's capture when one is set, otherwise to stdout or stderr, and
// fatal ones finish in the exit handler. The allocation wrappers turn failure into such a fatal
// report, so their callers need no null check. The file helpers instead signal failed file
// operations by their return value.
bool sys_silent = false;

static void default_exit_handler(int status, const char *)
{
	fflush(nullptr);
	exit(status);
}

static sys_exit_handler exit_handler = default_exit_handler;

sys_exit_handler sys_set_exit_handler(sys_exit_handler handler)
{
	sys_exit_handler old = exit_handler;
	// Null brings back the default handler, so the field can be called without a test.
	exit_handler = handler ? handler : default_exit_handler;
	return old;
}

[[noreturn]] static void run_exit_handler(int status, const char *text)
{
	exit_handler(status, text);
	// A handler that returns is treated like the default one.
	fflush(nullptr);
	exit(status);
}

// One per thread: a capture set here leaves the reports of other threads alone.
static thread_local struct sys_capture *capture;

struct sys_capture *sys_set_capture(struct sys_capture *c)
{
	// The old capture is handed back so that a nested user can restore it.
	struct sys_capture *old = capture;
	capture = c;
	return old;
}

struct sys_capture *sys_current_capture(void)
{
	return capture;
}

static std::string format_text(const char *fmt, va_list ap)
{
	char small[1024];
	va_list copy;
	// The first pass uses up the copy, since ap is needed again when the text does not fit.
	va_copy(copy, ap);
	int n = vsnprintf(small, sizeof small, fmt, copy);
	va_end(copy);
	std::string text;
	if (n < 0) {
		text = fmt;
	} else if (static_cast<size_t>(n) < sizeof small) {
		text.assign(small, n);
	} else {
		// The extra byte holds the NUL that vsnprintf writes and is cut off afterwards. A text of
		// 1023 characters still fits in small; one of 1024 comes here.
		text.resize(n + 1);
		vsnprintf(text.data(), n + 1, fmt, ap);
		text.resize(n);
	}
	return text;
}

void sys_verror(const char *fmt, va_list ap)
{
	std::string text = format_text(fmt, ap);
	// If the callback returns, the text still goes to stderr and the program ends.
	if (capture)
		capture->fatal(capture->user, text.c_str());
	// Earlier ordinary output is flushed first, so that it comes before the error when both
	// streams share a destination.
	fflush(stdout);
	fwrite(text.data(), 1, text.size(), stderr);
	fflush(stderr);
	run_exit_handler(1, text.c_str());
}

void sys_error(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	sys_verror(fmt, ap);
}

void sys_vwarning(const char *fmt, va_list ap)
{
	if (capture) {
		std::string text = format_text(fmt, ap);
		capture->write(capture->user, true, text.data(), text.size());
		return;
	}
	vfprintf(stderr, fmt, ap);
}

void sys_warning(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	sys_vwarning(fmt, ap);
	va_end(ap);
}

void sys_message(const char *fmt, ...)
{
	// Tested before the capture, so silenced messages do not reach it either; warnings and errors
	// ignore this flag.
	if (sys_silent)
		return;
	va_list ap;
	va_start(ap, fmt);
	if (capture) {
		std::string text = format_text(fmt, ap);
		va_end(ap);
		capture->write(capture->user, false, text.data(), text.size());
		return;
	}
	vprintf(fmt, ap);
	va_end(ap);
	fflush(stdout);
}

void sys_exit(int code)
{
	run_exit_handler(code, "");
}

[[noreturn]] static void out_of_memory(const char *func)
{
	sys_error("*ERROR*(%s): Out of memory\n", func);
}

void *_xmalloc(size_t size, const char *func)
{
	// malloc(0) may return null, which would look like a failure.
	void *ptr = malloc(size ? size : 1);
	if (!ptr)
		out_of_memory(func);
	return ptr;
}

void *_xcalloc(size_t nmemb, size_t size, const char *func)
{
	void *ptr = calloc(nmemb ? nmemb : 1, size ? size : 1);
	if (!ptr)
		out_of_memory(func);
	return ptr;
}

void *_xrealloc(void *ptr, size_t size, const char *func)
{
	void *p = realloc(ptr, size ? size : 1);
	if (!p)
		out_of_memory(func);
	return p;
}

char *_xstrdup(const char *str, const char *func)
{
	char *p = strdup(str);
	if (!p)
		out_of_memory(func);
	return p;
}

void *xrealloc_array(void *dst, size_t old_nmemb, size_t new_nmemb, size_t size)
{
	// Dividing finds an overflow that the product itself would hide by wrapping.
	if (size && new_nmemb > SIZE_MAX / size)
		out_of_memory("xrealloc_array");
	size_t bytes = new_nmemb * size;
	char *p = static_cast<char *>(realloc(dst, bytes ? bytes : 1));
	if (!p)
		out_of_memory("xrealloc_array");
	// Only the added part is zeroed: going from 4 to 8 elements of 16 bytes clears bytes 64 to
	// 127.
	if (new_nmemb > old_nmemb)
		memset(p + old_nmemb * size, 0, (new_nmemb - old_nmemb) * size);
	return p;
}

int file_open_read_fd(const char *path)
{
	// Without O_NONBLOCK, opening a FIFO waits for a writer that may never
	// come; O_NOCTTY keeps a terminal from becoming ours.
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	struct stat st;
	if (fstat(fd, &st) != 0) {
		int e = errno;
		close(fd);
		errno = e;
		return -1;
	}
	if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
		close(fd);
		errno = EINVAL;
		return -1;
	}
	int flags = fcntl(fd, F_GETFL);
	if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
		int e = errno;
		close(fd);
		errno = e;
		return -1;
	}
	return fd;
}

FILE *file_open_read(const char *path)
{
	int fd = file_open_read_fd(path);
	if (fd < 0)
		return nullptr;
	FILE *f = fdopen(fd, "rb");
	if (!f) {
		int e = errno;
		close(fd);
		errno = e;
	}
	return f;
}

static bool read_whole(int fd, char *dst, size_t n)
{
	while (n > 0) {
		ssize_t got = read(fd, dst, n);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0) {
			if (got == 0)
				errno = EIO;
			return false;
		}
		dst += got;
		n -= static_cast<size_t>(got);
	}
	return true;
}

char *file_read_stream(FILE *f, size_t *len_out)
{
	size_t len = 0, cap = 65536;
	char *buf = static_cast<char *>(xmalloc(cap + 1));
	for (;;) {
		len += fread(buf + len, 1, cap - len, f);
		if (len < cap)
			break;
		buf = static_cast<char *>(xrealloc(buf, cap * 2 + 1));
		cap *= 2;
	}
	if (ferror(f)) {
		int e = errno;
		free(buf);
		errno = e;
		return nullptr;
	}
	buf[len] = '\0';
	if (len_out)
		*len_out = len;
	return buf;
}

char *file_read(const char *path, size_t *len_out)
{
	int fd = file_open_read_fd(path);
	if (fd < 0)
		return nullptr;
	// Only a regular file has a length to read: a directory opens, but
	// reports a meaningless length and cannot be read.
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
		close(fd);
		return nullptr;
	}
	size_t len = static_cast<size_t>(st.st_size);
	char *buf = static_cast<char *>(xmalloc(len + 1));
	if (!read_whole(fd, buf, len)) {
		int e = errno;
		free(buf);
		close(fd);
		errno = e;
		return nullptr;
	}
	if (close(fd) != 0) {
		free(buf);
		return nullptr;
	}
	buf[len] = '\0';
	if (len_out)
		*len_out = len;
	return buf;
}

// Paths are passed through as bytes: on this platform the native path form
// of a UTF-8 path is the path itself.
FILE *file_open_utf8(const char *path, const char *mode)
{
	if (mode[0] == 'r' && !strchr(mode, '+'))
		return file_open_read(path);
	return fopen(path, mode);
}

bool file_exists(const char *path)
{
	struct stat st;
	// lstat does not follow links, so a dangling symbolic link counts as existing.
	return lstat(path, &st) == 0;
}

int make_dir(const char *path, int mode)
{
	return mkdir(path, static_cast<mode_t>(mode));
}

static bool is_directory(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int mkdir_p(const char *path)
{
	char buf[260];
	size_t len = strlen(path);
	if (len >= sizeof buf) {
		errno = ENAMETOOLONG;
		return -1;
	}
	if (len == 0) {
		errno = ENOENT;
		return -1;
	}
	memcpy(buf, path, len + 1);
	// Starting at the second character keeps a leading slash from becoming an empty name. For
	// a/b/c the loop creates a and a/b, and the call after it creates the whole path.
	for (char *p = buf + 1; *p; p++) {
		if (*p != '/')
			continue;
		*p = '\0';
		if (make_dir(buf, 0700) != 0 && errno != EEXIST)
			return -1;
		*p = '/';
	}
	if (make_dir(buf, 0700) != 0) {
		if (errno != EEXIST)
			return -1;
		// Something that is not a directory already holds the name.
		if (!is_directory(buf)) {
			errno = ENOTDIR;
			return -1;
		}
	}
	return 0;
}

// ---- Writing files ----

namespace {

bool write_all(int fd, const char *p, size_t n)
{
	while (n > 0) {
		ssize_t w = write(fd, p, n);
		if (w < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		p += w;
		n -= static_cast<size_t>(w);
	}
	return true;
}

// Writes the bytes to an open file and closes it.
enum file_write_status write_and_close(int fd, const void *data, size_t len)
{
	if (!write_all(fd, static_cast<const char *>(data), len)) {
		int e = errno;
		close(fd);
		errno = e;
		return FILE_WRITE_WRITE_FAILED;
	}
	return close(fd) == 0 ? FILE_WRITE_DONE : FILE_WRITE_CLOSE_FAILED;
}

// Opens `path` (relative to `dirfd`) for writing, created or truncated;
// `flags` adds O_NOFOLLOW where a link at the name must not be followed.
enum file_write_status write_in_place(int dirfd, const char *path, const void *data, size_t len, int flags = 0)
{
	int fd = openat(dirfd, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | flags, 0666);
	if (fd < 0)
		return FILE_WRITE_OPEN_FAILED;
	return write_and_close(fd, data, len);
}

// The directory part of a path with its final "/" ("" for none).
std::string directory_part(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Six letters or digits, different from call to call and from process to
// process, for the name of a file made beside another.
std::string unique_suffix(void)
{
	static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	static thread_local uint64_t state = 0;
	if (!state) {
		struct timespec ts;
		clock_gettime(CLOCK_REALTIME, &ts);
		state = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 30)
			^ (static_cast<uint64_t>(getpid()) << 40) ^ reinterpret_cast<uintptr_t>(&state);
	}
	// splitmix64
	uint64_t z = (state += 0x9E3779B97F4A7C15ull);
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
	z ^= z >> 31;
	std::string s(6, '0');
	for (char &c : s) {
		c = digits[z % 62];
		z /= 62;
	}
	return s;
}

// Creates a new, empty file in the directory of `path` (relative to
// `dirfd`), named after it (hidden, and short enough for any file system),
// with the mode an ordinary create gives; its name goes to *tmp. -1 with
// errno on failure.
int create_beside(int dirfd, const std::string &path, std::string *tmp)
{
	std::string dir = directory_part(path);
	std::string base = path.substr(dir.size(), 64);
	for (int attempt = 0; attempt < 100; attempt++) {
		*tmp = dir + "." + base + "." + unique_suffix();
		int fd = openat(dirfd, tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (fd >= 0 || errno != EEXIST)
			return fd;
	}
	return -1;
}

// Writes and closes the file made beside the target; it is removed again
// when that fails.
enum file_write_status finish_beside(int dirfd, int fd, const std::string &tmp, const void *data, size_t len)
{
	enum file_write_status r = write_and_close(fd, data, len);
	if (r != FILE_WRITE_DONE) {
		int e = errno;
		unlinkat(dirfd, tmp.c_str(), 0);
		errno = e;
	}
	return r;
}

// Whether the symbolic link is one of the kernel's links to open files
// (/proc/self/fd/1 behind /dev/stdout): what it names may be no path at
// all (a pipe), and a file reached through it is written in place.
bool is_descriptor_link(const std::string &link)
{
#ifdef __linux__
	std::string dir = directory_part(link);
	struct statfs fs;
	return statfs(dir.empty() ? "." : dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
	(void)link;
	return false;
#endif
}

// The path of the file that `path` names once its symbolic links are
// followed (the path itself when it is none; a link to nothing gives the
// name it points to). Sets *descriptor for a link to an open file. False,
// with ELOOP, for a chain of links that does not end.
bool resolve_links(const char *path, std::string *out, bool *descriptor)
{
	std::string cur = path;
	for (int hops = 0;; hops++) {
		struct stat st;
		if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
			*out = cur;
			return true;
		}
		if (is_descriptor_link(cur)) {
			*descriptor = true;
			return true;
		}
		if (hops == 40) {
			errno = ELOOP;
			return false;
		}
		char target[PATH_MAX];
		ssize_t n = readlink(cur.c_str(), target, sizeof target);
		if (n < 0)
			return false;
		if (static_cast<size_t>(n) == sizeof target) {
			errno = ENAMETOOLONG;
			return false;
		}
		std::string next(target, static_cast<size_t>(n));
		cur = next[0] == '/' ? next : directory_part(cur) + next;
	}
}

// Gives the file made beside the target the owner and mode of the file it
// replaces (`old`, or null for none), writes it and renames it over the
// target.
enum file_write_status finish_replacing(int dirfd, int fd, const std::string &tmp, const char *target,
	const struct stat *old, const void *data, size_t len)
{
	if (old) {
		// The owner where we may give it (first: a change of owner
		// clears the set-id bits; a file we may not give away stays
		// ours), then the mode.
		if (old->st_uid != geteuid() || old->st_gid != getegid())
			(void)!fchown(fd, old->st_uid, old->st_gid);
		fchmod(fd, old->st_mode & 07777);
	}
	enum file_write_status r = finish_beside(dirfd, fd, tmp, data, len);
	if (r != FILE_WRITE_DONE)
		return r;
	if (renameat(dirfd, tmp.c_str(), dirfd, target) != 0) {
		int e = errno;
		unlinkat(dirfd, tmp.c_str(), 0);
		errno = e;
		return FILE_WRITE_PLACE_FAILED;
	}
	return FILE_WRITE_DONE;
}

enum file_write_status write_replacing(const char *path, const void *data, size_t len)
{
	std::string target;
	bool descriptor = false;
	if (!resolve_links(path, &target, &descriptor))
		return FILE_WRITE_OPEN_FAILED;
	if (descriptor)
		return write_in_place(AT_FDCWD, path, data, len);
	struct stat st;
	bool exists = stat(target.c_str(), &st) == 0;
	if (exists && !S_ISREG(st.st_mode))
		return write_in_place(AT_FDCWD, target.c_str(), data, len);
	std::string tmp;
	int fd = create_beside(AT_FDCWD, target, &tmp);
	if (fd < 0) {
		// A directory that takes no new entries: the file itself may
		// still be writable.
		if (exists && (errno == EACCES || errno == EPERM))
			return write_in_place(AT_FDCWD, target.c_str(), data, len);
		return FILE_WRITE_OPEN_FAILED;
	}
	return finish_replacing(AT_FDCWD, fd, tmp, target.c_str(), exists ? &st : nullptr, data, len);
}

// REPLACE for a name in an open directory: the name itself is replaced,
// never followed.
enum file_write_status write_replacing_at(int dirfd, const char *name, const void *data, size_t len)
{
	struct stat st;
	bool exists = fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
	if (exists && S_ISLNK(st.st_mode)) {
		errno = ELOOP;
		return FILE_WRITE_OPEN_FAILED;
	}
	std::string tmp;
	int fd = create_beside(dirfd, name, &tmp);
	if (fd < 0) {
		if (exists && S_ISREG(st.st_mode) && (errno == EACCES || errno == EPERM))
			return write_in_place(dirfd, name, data, len, O_NOFOLLOW);
		return FILE_WRITE_OPEN_FAILED;
	}
	bool regular = exists && S_ISREG(st.st_mode);
	return finish_replacing(dirfd, fd, tmp, name, regular ? &st : nullptr, data, len);
}

// Creates the file as one without a name in the directory of `path` and
// gives it the name once complete, refusing an existing one: a run that
// ends part way leaves nothing behind. Sets *unsupported (with nothing
// done) where the file system or the platform cannot.
enum file_write_status write_unnamed(int dirfd, const char *path, const void *data, size_t len, bool *unsupported)
{
#if defined(__linux__) && defined(O_TMPFILE)
	// Naming an open file goes through its /proc link.
	static const bool proc_fds = access("/proc/self/fd", X_OK) == 0;
	if (!proc_fds) {
		*unsupported = true;
		return FILE_WRITE_OPEN_FAILED;
	}
	std::string dir = directory_part(path);
	int fd = openat(dirfd, dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
	if (fd < 0) {
		*unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
		return FILE_WRITE_OPEN_FAILED;
	}
	if (!write_all(fd, static_cast<const char *>(data), len)) {
		int e = errno;
		close(fd);
		errno = e;
		return FILE_WRITE_WRITE_FAILED;
	}
	char self[32];
	snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
	if (linkat(AT_FDCWD, self, dirfd, path, AT_SYMLINK_FOLLOW) != 0) {
		int e = errno;
		close(fd);
		errno = e;
		return FILE_WRITE_PLACE_FAILED;
	}
	if (close(fd) != 0) {
		int e = errno;
		unlinkat(dirfd, path, 0);
		errno = e;
		return FILE_WRITE_CLOSE_FAILED;
	}
	return FILE_WRITE_DONE;
#else
	(void)dirfd;
	(void)path;
	(void)data;
	(void)len;
	*unsupported = true;
	return FILE_WRITE_OPEN_FAILED;
#endif
}

enum file_write_status write_creating(int dirfd, const char *path, const void *data, size_t len)
{
	bool unsupported = false;
	enum file_write_status unnamed = write_unnamed(dirfd, path, data, len, &unsupported);
	if (!unsupported)
		return unnamed;
	std::string tmp;
	int fd = create_beside(dirfd, path, &tmp);
	if (fd < 0)
		return FILE_WRITE_OPEN_FAILED;
	enum file_write_status r = finish_beside(dirfd, fd, tmp, data, len);
	if (r != FILE_WRITE_DONE)
		return r;
	if (renameat2(dirfd, tmp.c_str(), dirfd, path, RENAME_NOREPLACE) == 0)
		return FILE_WRITE_DONE;
	int rc = -1;
	if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
		// A file system without renames that refuse to replace: a hard
		// link refuses an existing name as well.
		rc = linkat(dirfd, tmp.c_str(), dirfd, path, 0);
	}
	int e = errno;
	unlinkat(dirfd, tmp.c_str(), 0);
	errno = e;
	return rc == 0 ? FILE_WRITE_DONE : FILE_WRITE_PLACE_FAILED;
}

} // namespace

enum file_write_status file_write(const char *path, const void *data, size_t len, enum file_write_policy policy)
{
	switch (policy) {
	case FILE_WRITE_REPLACE:
		return write_replacing(path, data, len);
	case FILE_WRITE_CREATE:
		return write_creating(AT_FDCWD, path, data, len);
	case FILE_WRITE_IN_PLACE:
		break;
	}
	return write_in_place(AT_FDCWD, path, data, len);
}

enum file_write_status file_write_at(int dirfd, const char *name, const void *data, size_t len,
	enum file_write_policy policy)
{
	switch (policy) {
	case FILE_WRITE_REPLACE:
		return write_replacing_at(dirfd, name, data, len);
	case FILE_WRITE_CREATE:
		return write_creating(dirfd, name, data, len);
	case FILE_WRITE_IN_PLACE:
		break;
	}
	return write_in_place(dirfd, name, data, len, O_NOFOLLOW);
}

int file_write_stream(FILE *f, const void *data, size_t len)
{
	return len == 0 || fwrite(data, len, 1, f) == 1 ? 0 : -1;
}
