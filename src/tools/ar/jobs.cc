// kistor's parallel extraction: images converted on worker threads, files written and lines printed in entry order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <mutex>
#include <new>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "kistor.h"
#include "tessel/system.h"
#include "tessel/workers.h"

// Entries handed over but not yet written, per worker: enough to keep every
// worker busy behind one slow image, few enough to bound the memory held.
static constexpr size_t KISTOR_ITEMS_PER_WORKER = 4;

size_t kistor_default_max_memory(void)
{
	const size_t cap = size_t(1) << 30;
	long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
	if (pages <= 0 || page <= 0)
		return cap;
	uint64_t eighth = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) / 8;
	return eighth < cap ? static_cast<size_t>(eighth) : cap;
}

// Blocks at least this large are mapped on their own and given back when
// freed. The allocator's own choice moves up to 32 MiB with the blocks it
// has seen freed, and a freed block under it stays in the thread's arena:
// every worker would keep the planes of the largest image it decoded while
// the others decode theirs, memory that no budget sees.
static constexpr size_t KISTOR_MMAP_THRESHOLD = size_t(16) << 20;

int kistor_processors(void)
{
	cpu_set_t set;
	if (sched_getaffinity(0, sizeof set, &set) == 0) {
		int n = CPU_COUNT(&set);
		if (n > 0)
			return n;
	}
	long n = sysconf(_SC_NPROCESSORS_ONLN);
	return n > 0 ? static_cast<int>(n) : 1;
}

// A message as it would have been printed.
struct pipeline_piece {
	bool to_stderr;
	std::string text;
};

// One step of the walk, in entry order: the lines the walk printed, then
// (except for the open step at the end of the queue) one file to write.
struct pipeline_item {
	std::vector<pipeline_piece> pieces;
	bool has_write = false;
	bool convert = false;
	std::string path;
	uint8_t *data = nullptr;  // copy of the entry's bytes
	size_t size = 0;

	// A conversion's outcome, set by its worker and read by the writer
	// once the task has run.
	struct worker_task task = {};
	struct kistor_pipeline *pipeline = nullptr;
	size_t charge = 0;  // bytes of the memory budget the conversion holds
	std::vector<pipeline_piece> job_pieces;  // what decoding printed
	enum write_result result = WRITE_FAILED;
	uint8_t *out = nullptr;
	size_t out_size = 0;
	bool fatal = false;  // the conversion ended in this fatal error
	std::string fatal_text;

	~pipeline_item()
	{
		free(data);
		free(out);
	}
};

struct kistor_pipeline {
	struct worker_pool *workers = nullptr;

	// Only the walking thread touches these.
	std::deque<std::unique_ptr<struct pipeline_item>> items;  // entry order; the last is open
	size_t pending = 0;  // items with a write not yet done
	size_t max_pending = 0;
	struct sys_capture walk_capture;    // collects the walk's lines into the open item
	struct sys_capture writer_capture;  // prints at once: the writer is in order
	struct sys_capture *saved_capture = nullptr;
	bool finished = false;

	// The memory of the conversions handed to the workers and not yet done
	// (decoded pixels and the encoder's working memory, told from each
	// image's header) stays within `budget`: an image is handed over only
	// when its conversion fits beside those in flight, or when nothing is
	// in flight (one larger than the budget is converted alone).
	size_t budget = 0;
	std::mutex budget_lock;
	std::condition_variable budget_freed;
	size_t in_flight = 0;  // under budget_lock
};

// Thrown out of a worker's task by a fatal error.
struct pipeline_task_fatal {};

static void write_piece(const struct pipeline_piece &piece)
{
	kistor_emit(piece.to_stderr, piece.text.data(), piece.text.size());
}

// ---- Workers ----

static void task_write(void *user, bool to_stderr, const char *text, size_t len)
{
	struct pipeline_item *it = static_cast<struct pipeline_item *>(user);
	it->job_pieces.push_back({ to_stderr, std::string(text, len) });
}

[[noreturn]] static void task_fatal(void *user, const char *text)
{
	struct pipeline_item *it = static_cast<struct pipeline_item *>(user);
	it->fatal_text = text;
	throw pipeline_task_fatal();
}

static void task_run(struct pipeline_item *it)
{
	// As in the single-threaded step, an existing file is not decoded. The
	// writer looks again when the entry's turn comes.
	if (!kistor_settings.force && file_exists(it->path.c_str())) {
		it->result = WRITE_EXISTS;
		return;
	}
	struct sys_capture capture = { task_write, task_fatal, it };
	struct sys_capture *old = sys_set_capture(&capture);
	try {
		it->out = kistor_convert_image(it->data, it->size, &it->out_size);
		it->result = it->out ? WRITE_DONE : WRITE_FAILED;
	} catch (const pipeline_task_fatal &) {
		it->fatal = true;
	} catch (const std::bad_alloc &) {
		// What main reports for the same failure on one thread.
		it->fatal = true;
		it->fatal_text = "*ERROR*(main): Out of memory\n";
	}
	sys_set_capture(old);
	// The encoded image waits for its turn: give back the encoder's slack.
	if (it->out && it->out_size) {
		void *fit = realloc(it->out, it->out_size);
		if (fit)
			it->out = static_cast<uint8_t *>(fit);
	}
}

// Waits until `bytes` more fit within the budget and takes them.
static void budget_take(struct kistor_pipeline *p, size_t bytes)
{
	std::unique_lock<std::mutex> lock(p->budget_lock);
	p->budget_freed.wait(lock, [&] { return p->in_flight == 0 || p->in_flight + bytes <= p->budget; });
	p->in_flight += bytes;
}

static void budget_give(struct kistor_pipeline *p, size_t bytes)
{
	{
		std::lock_guard<std::mutex> lock(p->budget_lock);
		p->in_flight -= bytes;
	}
	p->budget_freed.notify_one();
}

static void task_main(void *arg)
{
	struct pipeline_item *it = static_cast<struct pipeline_item *>(arg);
	task_run(it);
	free(it->data);
	it->data = nullptr;
	// The decoded pixels are gone; the encoded image waits for its turn
	// (bounded by the number of items pending).
	budget_give(it->pipeline, it->charge);
}

static void stop_workers(struct kistor_pipeline *p)
{
	workers_stop(p->workers);
}

// ---- The writer ----

static void walk_write(void *user, bool to_stderr, const char *text, size_t len)
{
	struct kistor_pipeline *p = static_cast<struct kistor_pipeline *>(user);
	p->items.back()->pieces.push_back({ to_stderr, std::string(text, len) });
}

static void writer_write(void *, bool to_stderr, const char *text, size_t len)
{
	kistor_emit(to_stderr, text, len);
}

// A fatal error while writing: everything before it is out; the run ends
// once the workers have stopped.
static void writer_fatal(void *user, const char *)
{
	struct kistor_pipeline *p = static_cast<struct kistor_pipeline *>(user);
	stop_workers(p);
	sys_set_capture(p->saved_capture);
	kistor_progress_clear();
}

static bool item_ready(struct kistor_pipeline *p, const struct pipeline_item *it)
{
	if (!it->has_write || !it->convert)
		return true;
	return workers_done(p->workers, &it->task);
}

// Writes the item at the front of the queue and prints its lines, as the
// single-threaded step does at that point of the walk. Runs under the
// writer's capture.
static void emit_front(struct kistor_pipeline *p)
{
	struct pipeline_item *it = p->items.front().get();
	for (const struct pipeline_piece &piece : it->pieces)
		write_piece(piece);
	it->pieces.clear();
	if (it->has_write && !it->convert) {
		kistor_make_parent_dirs(it->path);
		kistor_report_write(it->path, kistor_write_entry(it->data, it->size, false, it->path.c_str()));
	} else if (it->has_write) {
		workers_wait(p->workers, &it->task);
		kistor_make_parent_dirs(it->path);
		// A file that exists now would have been skipped before decoding;
		// what decoding printed then never happened.
		if (it->result == WRITE_EXISTS || (!kistor_settings.force && file_exists(it->path.c_str()))) {
			kistor_report_write(it->path, WRITE_EXISTS);
		} else {
			for (const struct pipeline_piece &piece : it->job_pieces)
				write_piece(piece);
			if (it->fatal)
				sys_error("%s", it->fatal_text.c_str());
			kistor_report_write(it->path,
				it->out ? kistor_store(it->out, it->out_size, it->path.c_str()) : WRITE_FAILED);
		}
	}
	if (it->has_write)
		p->pending--;
	p->items.pop_front();
}

// Writes finished items from the front of the queue, waiting for
// conversions while more than `limit` items are pending. The open item's
// lines go out too when nothing is ahead of them.
static void pump(struct kistor_pipeline *p, size_t limit)
{
	sys_set_capture(&p->writer_capture);
	while (p->items.size() > 1 && (p->pending > limit || item_ready(p, p->items.front().get())))
		emit_front(p);
	if (p->items.size() == 1) {
		for (const struct pipeline_piece &piece : p->items.front()->pieces)
			write_piece(piece);
		p->items.front()->pieces.clear();
	}
	sys_set_capture(&p->walk_capture);
}

// A fatal error in the walk: what comes before it in entry order is
// written and printed first, then the run ends.
static void walk_fatal(void *user, const char *)
{
	struct kistor_pipeline *p = static_cast<struct kistor_pipeline *>(user);
	sys_set_capture(&p->writer_capture);
	while (p->items.size() > 1)
		emit_front(p);
	for (const struct pipeline_piece &piece : p->items.front()->pieces)
		write_piece(piece);
	p->items.front()->pieces.clear();
	stop_workers(p);
	sys_set_capture(p->saved_capture);
	kistor_progress_clear();
}

struct kistor_pipeline *kistor_pipeline_start(int workers)
{
	struct worker_pool *pool = workers_start(workers > 0 ? static_cast<size_t>(workers) : 0);
	if (!pool)
		return nullptr;
#ifdef __GLIBC__
	mallopt(M_MMAP_THRESHOLD, static_cast<int>(KISTOR_MMAP_THRESHOLD));
#endif
	struct kistor_pipeline *p = new kistor_pipeline;
	p->workers = pool;
	p->max_pending = KISTOR_ITEMS_PER_WORKER * workers_count(pool);
	p->budget = kistor_settings.max_memory ? kistor_settings.max_memory : kistor_default_max_memory();
	p->items.push_back(std::make_unique<struct pipeline_item>());
	p->walk_capture = { walk_write, walk_fatal, p };
	p->writer_capture = { writer_write, writer_fatal, p };
	p->saved_capture = sys_set_capture(&p->walk_capture);
	return p;
}

void kistor_pipeline_write(struct kistor_pipeline *p, const uint8_t *data, size_t size, bool convert,
	const std::string &path)
{
	if (!convert) {
		// A plain write with nothing ahead of it is done at once.
		pump(p, SIZE_MAX);
		if (p->items.size() == 1) {
			sys_set_capture(&p->writer_capture);
			kistor_make_parent_dirs(path);
			kistor_report_write(path, kistor_write_entry(data, size, false, path.c_str()));
			sys_set_capture(&p->walk_capture);
			return;
		}
	}
	struct pipeline_item *it = p->items.back().get();
	it->has_write = true;
	it->convert = convert;
	it->path = path;
	it->data = static_cast<uint8_t *>(xmalloc(size));
	if (size)
		memcpy(it->data, data, size);
	it->size = size;
	p->items.push_back(std::make_unique<struct pipeline_item>());
	p->pending++;
	if (convert) {
		it->pipeline = p;
		it->charge = kistor_conversion_memory(it->data, it->size);
		budget_take(p, it->charge);
		workers_submit(p->workers, &it->task, task_main, it);
	}
	pump(p, p->max_pending - 1);
}

void kistor_pipeline_finish(struct kistor_pipeline *p)
{
	pump(p, 0);
	stop_workers(p);
	sys_set_capture(p->saved_capture);
	p->finished = true;
}

void kistor_pipeline_free(struct kistor_pipeline *p)
{
	if (!p)
		return;
	if (!p->finished) {
		stop_workers(p);
		if (sys_current_capture() == &p->walk_capture || sys_current_capture() == &p->writer_capture)
			sys_set_capture(p->saved_capture);
	}
	workers_free(p->workers);
	delete p;
}
