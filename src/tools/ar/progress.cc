// kistor's progress line: entries done, bytes written and rate, kept on standard error while a walk runs on a terminal.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "kistor.h"
#include "tessel/system.h"

// The line changes at most this often.
static constexpr int64_t PROGRESS_INTERVAL_NS = 100 * 1000 * 1000;

static struct {
	bool active;      // a walk runs with standard error on a terminal
	bool shown;       // the line stands on the terminal
	bool stdout_tty;  // standard output goes to the same kind of place
	int64_t total;
	int64_t done;
	uint64_t bytes;
	int64_t start_ns;
	int64_t drawn_ns;
	std::string text;  // what the line shows
	struct sys_capture capture;
	struct sys_capture *saved;
} progress;

static int64_t now_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

static std::string human_bytes(double n)
{
	static const char *const units[] = { "B", "KiB", "MiB", "GiB", "TiB" };
	int u = 0;
	while (n >= 1024 && u < 4) {
		n /= 1024;
		u++;
	}
	char buf[32];
	snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", n, units[u]);
	return buf;
}

static void put_line(void)
{
	fputs("\r\033[K", stderr);
	fputs(progress.text.c_str(), stderr);
	fflush(stderr);
	progress.shown = true;
}

static void draw(int64_t now)
{
	double seconds = static_cast<double>(now - progress.start_ns) / 1e9;
	double rate = seconds > 0 ? static_cast<double>(progress.bytes) / seconds : 0;
	char buf[160];
	snprintf(buf, sizeof buf, "%lld/%lld entries, %s written, %s/s", static_cast<long long>(progress.done),
		static_cast<long long>(progress.total), human_bytes(static_cast<double>(progress.bytes)).c_str(),
		human_bytes(rate).c_str());
	progress.text = buf;
	// A line longer than the terminal would wrap, and the next update
	// could clear only its last row.
	struct winsize ws;
	if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && progress.text.size() >= ws.ws_col)
		progress.text.resize(ws.ws_col - 1);
	progress.drawn_ns = now;
	put_line();
}

static void tick(void)
{
	if (!progress.active)
		return;
	int64_t now = now_ns();
	if (now - progress.drawn_ns >= PROGRESS_INTERVAL_NS)
		draw(now);
}

void kistor_progress_clear(void)
{
	if (!progress.shown)
		return;
	fputs("\r\033[K", stderr);
	fflush(stderr);
	progress.shown = false;
}

void kistor_emit(bool to_stderr, const char *text, size_t len)
{
	// Standard output elsewhere than the terminal does not disturb the line.
	bool on_terminal = progress.shown && (to_stderr || progress.stdout_tty);
	if (on_terminal) {
		fflush(stdout);
		kistor_progress_clear();
	}
	fwrite(text, 1, len, to_stderr ? stderr : stdout);
	if (on_terminal) {
		fflush(to_stderr ? stderr : stdout);
		// The line comes back below what was printed, updated when it is
		// due.
		int64_t now = now_ns();
		if (now - progress.drawn_ns >= PROGRESS_INTERVAL_NS)
			draw(now);
		else
			put_line();
	}
}

static void capture_write(void *, bool to_stderr, const char *text, size_t len)
{
	kistor_emit(to_stderr, text, len);
}

static void capture_fatal(void *, const char *)
{
	kistor_progress_clear();
}

void kistor_progress_start(int64_t total)
{
	if (!isatty(STDERR_FILENO))
		return;
	progress.active = true;
	progress.shown = false;
	progress.stdout_tty = isatty(STDOUT_FILENO);
	progress.total = total;
	progress.done = 0;
	progress.bytes = 0;
	progress.start_ns = now_ns();
	// The walk's lines and warnings come through here, so that each
	// clears the line before it is printed and the line returns below it.
	progress.capture = { capture_write, capture_fatal, nullptr };
	progress.saved = sys_set_capture(&progress.capture);
	draw(progress.start_ns);
}

void kistor_progress_add_total(int64_t n)
{
	progress.total += n;
}

void kistor_progress_entry_done(void)
{
	progress.done++;
	tick();
}

void kistor_progress_bytes(uint64_t n)
{
	progress.bytes += n;
}

bool kistor_progress_active(void)
{
	return progress.active;
}

void kistor_progress_finish(void)
{
	if (!progress.active)
		return;
	kistor_progress_clear();
	sys_set_capture(progress.saved);
	progress.active = false;
}
