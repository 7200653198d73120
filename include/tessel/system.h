// Reporting, checked allocation and the file helpers that every program shares.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <type_traits>

// When true, sys_message prints nothing (scrivo --silent).
extern bool sys_silent;

// Where a fatal error or sys_exit ends up. The default flushes every stream
// and exits; tests install one that throws. `text` is the formatted message
// (empty for sys_exit).
using sys_exit_handler = void (*)(int status, const char *text);
sys_exit_handler sys_set_exit_handler(sys_exit_handler handler);

[[noreturn]] void sys_verror(const char *fmt, va_list ap);
[[noreturn]] void sys_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void sys_vwarning(const char *fmt, va_list ap);
void sys_warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void sys_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void sys_exit(int code);

// A capture of one thread's messages, so that work done on other threads can
// report in the order a single-threaded run would. While a thread has a
// capture set, sys_warning and sys_message on that thread hand their text to
// `write` instead of printing it (`to_stderr` names the stream it was meant
// for), and a fatal error hands its text to `fatal` first: that may end the
// thread's task by throwing, or return, and the error is then printed and
// the run ends as without a capture.
struct sys_capture {
	void (*write)(void *user, bool to_stderr, const char *text, size_t len);
	void (*fatal)(void *user, const char *text);
	void *user;
};
// Sets the calling thread's capture (null: none); returns the previous one.
struct sys_capture *sys_set_capture(struct sys_capture *capture);
// The calling thread's capture, or null.
struct sys_capture *sys_current_capture(void);

#define ERROR(fmt, ...) sys_error("*ERROR*(%s:%s:%d): " fmt "\n", \
	__FILE__, __func__, __LINE__ __VA_OPT__(,) __VA_ARGS__)
#define WARNING(fmt, ...) sys_warning("*WARNING*(%s:%s:%d): " fmt "\n", \
	__FILE__, __func__, __LINE__ __VA_OPT__(,) __VA_ARGS__)
#define NOTICE(fmt, ...) sys_message(fmt "\n" __VA_OPT__(,) __VA_ARGS__)

// Allocators that never return null: failure ends the run with
// "*ERROR*(func): Out of memory".
void *_xmalloc(size_t size, const char *func);
void *_xcalloc(size_t nmemb, size_t size, const char *func);
void *_xrealloc(void *ptr, size_t size, const char *func);
char *_xstrdup(const char *str, const char *func);
// Resizes an array of `size`-byte elements; added elements are zero-filled.
void *xrealloc_array(void *dst, size_t old_nmemb, size_t new_nmemb, size_t size);

#define xmalloc(size) _xmalloc(size, __func__)
#define xcalloc(nmemb, size) _xcalloc(nmemb, size, __func__)
#define xrealloc(ptr, size) _xrealloc(ptr, size, __func__)
#define xstrdup(str) _xstrdup(str, __func__)

// Grow a model array by one zeroed record and return it.
template <class T> T &array_push(T *&items, int32_t &count)
{
	static_assert(std::is_trivial_v<T>);
	items = static_cast<T *>(xrealloc_array(items, count, count + 1, sizeof(T)));
	return items[count++];
}

// A model array (pointer + signed count) as a span.
template <class T> std::span<T> array_span(T *items, int32_t count)
{
	return std::span<T>(items, count > 0 ? static_cast<size_t>(count) : 0);
}

// Opens a path for reading without waiting on it: what is neither a
// regular file nor a directory (a FIFO, a socket, a device), where opening
// or reading could block or never end, is refused at once with EINVAL. A
// directory opens (reading it fails with EISDIR). The descriptor is
// blocking and close-on-exec. -1 with errno on failure. Every input path
// of the programs is opened through this (standard input is read as it is).
int file_open_read_fd(const char *path);
// The same as a stream for binary reading; null with errno.
FILE *file_open_read(const char *path);
// Reads a whole file into a new NUL-terminated buffer. Null when the file
// cannot be opened or read (errno tells why; it is left as it was for a
// directory and for an empty file).
char *file_read(const char *path, size_t *len_out);
// Reads an open stream (standard input, a pipe) to its end into a new
// NUL-terminated buffer; null with errno when reading fails.
char *file_read_stream(FILE *f, size_t *len_out);
// Opens a file by a UTF-8 path. A mode that only reads ("r", "rb") opens
// it through file_open_read.
FILE *file_open_utf8(const char *path, const char *mode);
bool file_exists(const char *path);
int make_dir(const char *path, int mode);
// Creates a directory and its missing parents; 0 also when all exist.
int mkdir_p(const char *path);
// How file_write puts the bytes under a path.
enum file_write_policy {
	// Replaces the file whole: the bytes go to a new file beside it, which
	// is renamed over it only once complete and takes the mode of the file
	// it replaces (a new file gets the mode an ordinary create gives). A
	// symbolic link is resolved and the file it names is replaced (or
	// created); the link stays. What is not a regular file (a device, a
	// pipe, standard output as /dev/stdout) and a file in a directory that
	// takes no new entries are written in place.
	FILE_WRITE_REPLACE,
	// Creates a new file: refuses, with EEXIST, a name that exists in any
	// form (a link too, even one to nothing). The file appears under its
	// name only once complete.
	FILE_WRITE_CREATE,
	// Opens the path itself for writing (created, or truncated) and writes
	// into it.
	FILE_WRITE_IN_PLACE,
};

// The step at which file_write failed.
enum file_write_status {
	FILE_WRITE_DONE = 0,
	FILE_WRITE_OPEN_FAILED,   // the file (or the one beside it) could not be made or opened
	FILE_WRITE_WRITE_FAILED,  // writing the bytes
	FILE_WRITE_CLOSE_FAILED,  // closing the file
	FILE_WRITE_PLACE_FAILED,  // renaming the finished file into place (EEXIST: the name exists)
};

// Writes `len` bytes to `path` in one write, by the policy. On failure
// errno tells why, no file made beside the target is left behind, and a
// file being replaced or a name refused is left as it was (except where
// the policy writes in place).
enum file_write_status file_write(const char *path, const void *data, size_t len, enum file_write_policy policy);
// file_write for the entry `name` (one component, no "/") of the directory
// open as `dirfd`, never following a symbolic link that stands at `name`:
// FILE_WRITE_CREATE refuses it as it refuses any existing name (EEXIST);
// FILE_WRITE_REPLACE and FILE_WRITE_IN_PLACE fail on it with ELOOP.
// FILE_WRITE_REPLACE puts the new file in place of whatever else stands
// there (taking the mode of a regular file it replaces), by a rename inside
// that directory; a regular file in a directory that takes no new entries
// is written in place.
enum file_write_status file_write_at(int dirfd, const char *name, const void *data, size_t len,
	enum file_write_policy policy);
// Writes `len` bytes to an open stream in one write (none for 0 bytes),
// without flushing or closing it; 0, or -1 with errno.
int file_write_stream(FILE *f, const void *data, size_t len);
