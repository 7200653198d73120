// Reporting, checked allocation and file helpers.
#include "tessel/system.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

char *file_read(const char *path, size_t *len_out)
{
	FILE *f = fopen(path, "rb");
	if (!f)
		return nullptr;
	// Only a regular file has a length to read: a directory opens, but
	// reports a meaningless end position and cannot be read.
	struct stat st;
	// An empty file also gives null, just like one that cannot be opened.
	if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
		fclose(f);
		return nullptr;
	}
	size_t len = static_cast<size_t>(st.st_size);
	char *buf = static_cast<char *>(xmalloc(len + 1));
	// One item of len bytes is requested, so a short read counts as failure.
	if (fread(buf, len, 1, f) != 1) {
		free(buf);
		fclose(f);
		return nullptr;
	}
	if (fclose(f) != 0) {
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

int file_write_atomic(const char *path, const void *data, size_t len)
{
	// The temporary file sits beside the target so that rename stays within one file system and
	// replaces the old contents in a single step.
	std::string tmp = std::string(path) + ".XXXXXX";
	int fd = mkstemp(tmp.data());
	if (fd < 0)
		return -1;
	const char *p = static_cast<const char *>(data);
	size_t left = len;
	while (left > 0) {
		ssize_t n = write(fd, p, left);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			// close and unlink may overwrite errno, so the cause of the failure is kept.
			int e = errno;
			close(fd);
			unlink(tmp.c_str());
			errno = e;
			return -1;
		}
		p += n;
		left -= static_cast<size_t>(n);
	}
	// mkstemp creates the file 0600; give it the mode an ordinary create would.
	mode_t mask = umask(0);
	// The mask can only be read by setting it, so it is put back at once.
	umask(mask);
	struct stat st;
	// An existing target keeps its permission bits; a new file under mask 022 gets 0644.
	mode_t mode = (stat(path, &st) == 0) ? (st.st_mode & 07777) : (0666 & ~mask);
	fchmod(fd, mode);
	if (close(fd) != 0 || rename(tmp.c_str(), path) != 0) {
		int e = errno;
		unlink(tmp.c_str());
		errno = e;
		return -1;
	}
	return 0;
}
