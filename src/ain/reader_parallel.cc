// The FUNC section of a large AIN file built on worker threads while the walk goes on with the later
// sections.
//
// The walking thread checks every function record in file order with the
// reader's own grammar (read_function_check: the same refusals and messages
// at the same points, ain->alloc set as the plain reader sets it) and cuts
// the section into runs of functions. Each run goes to a worker as soon as
// its end is known; the worker builds its records into the table already
// allocated, its texts into a text pool of its own. The walking thread gives
// back the plain data of the runs done as it goes on (a worker giving back
// pages would stall the walk: each time, every thread's view of the mapping
// is flushed). The walk waits for the runs where the
// functions are needed (ENUM, the end of the walk), joins their pools into
// the model's pool (so that ain_free_text still knows every pooled text); the
// function-name index is built by one more task, behind the runs. A worker
// cannot meet a refusal the check has not met first; a fatal error of its
// own (out of memory) is reported by the walking thread when it collects the
// runs, in the order of the runs.
#include <algorithm>
#include <deque>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "reader_parts.h"
#include "tessel/pages.h"
#include "tessel/pool.h"
#include "tessel/system.h"
#include "tessel/workers.h"

namespace {

// Worker threads when the options leave the number to the machine: the
// building stops gaining from more once the page faults of the records
// contend.
constexpr unsigned FUNC_MAX_THREADS = 8;

// What ain_open uses: a section of this many functions or more is worth
// the threads.
constexpr int32_t FUNC_MIN_PARALLEL = 8192;
constexpr size_t FUNC_RUN_BYTES = size_t(1) << 20;

// Room the workers' heaps get at once (the C library's largest heap): the
// records of a large section fill them without a change of the mapping.
constexpr size_t FUNC_HEAP_PAD = size_t(64) << 20;

struct run_piece {
	bool to_stderr;
	std::string text;
};

struct func_run {
	struct worker_task task;
	struct func_runs *runs;
	// Functions [first, last), whose records lie in [index, end); the
	// index task has none.
	int32_t first = 0;
	int32_t last = 0;
	size_t index = 0;
	size_t end = 0;
	struct text_pool *pool = nullptr;
	// Written by the worker, read once the task is done.
	std::vector<run_piece> pieces;
	bool fatal = false;
	bool invalid = false;
	std::string fatal_text;
};

} // namespace

struct func_runs {
	const struct ain_reader *walk;
	struct worker_pool *workers;
	std::deque<struct func_run> runs;
	// Builds the function-name index once every run is done.
	struct func_run index;
	bool index_submitted = false;
	// The runs whose plain data is given back, and where that ends.
	size_t runs_released = 0;
	size_t released = 0;
};

namespace {

// Thrown out of a task by a fatal error on its worker.
struct run_fatal {};

void run_write(void *user, bool to_stderr, const char *text, size_t len)
{
	static_cast<struct func_run *>(user)->pieces.push_back({to_stderr, std::string(text, len)});
}

[[noreturn]] void run_fatal_error(void *user, const char *text)
{
	static_cast<struct func_run *>(user)->fatal_text = text;
	throw run_fatal();
}

bool run_failed(const struct func_run &run)
{
	return run.fatal || run.invalid;
}

void run_build(struct func_run *run)
{
	const struct ain_reader *walk = run->runs->walk;
	struct ain *ain = walk->ain;
	struct ain_reader r = {walk->buf, walk->size, run->index, nullptr, ain, run->pool, nullptr, 0,
		walk->options, nullptr, 0};
	for (int32_t i = run->first; i < run->last; i++)
		read_function_build(&r, &ain->functions[i]);
}

// The index task: queued behind every run, so that each run has started
// when it waits for them.
void run_index(struct func_run *task)
{
	struct func_runs *fr = task->runs;
	bool complete = true;
	for (struct func_run &run : fr->runs) {
		workers_wait(fr->workers, &run.task);
		complete = complete && !run_failed(run);
	}
	if (complete)
		index_functions(fr->walk->ain);
}

void run_main(void *arg)
{
	struct func_run *run = static_cast<struct func_run *>(arg);
	struct sys_capture capture = {run_write, run_fatal_error, run};
	struct sys_capture *old = sys_set_capture(&capture);
	try {
		if (run == &run->runs->index)
			run_index(run);
		else
			run_build(run);
	} catch (const run_fatal &) {
		run->fatal = true;
	} catch (const ain_reader_invalid &) {
		run->invalid = true;
	} catch (const std::bad_alloc &) {
		run->fatal = true;
		run->fatal_text = "*ERROR*(run_main): Out of memory\n";
	}
	sys_set_capture(old);
}

size_t default_threads()
{
	unsigned hw = std::thread::hardware_concurrency();
	return hw > 1 ? std::min(hw - 1, FUNC_MAX_THREADS) : 0;
}

// Waits for every task and joins the runs' pools into the model's pool;
// the tasks stay for their outcomes. A run's records and texts are
// complete once its task is seen done.
void runs_collect(struct ain_reader *r)
{
	struct func_runs *fr = r->runs;
	for (struct func_run &run : fr->runs) {
		workers_wait(fr->workers, &run.task);
		pool_join(r->ain->_pool, run.pool);
		run.pool = nullptr;
	}
	if (fr->index_submitted)
		workers_wait(fr->workers, &fr->index.task);
	workers_free(fr->workers);
	fr->workers = nullptr;
	pages_heap_pad(0);
}

void runs_delete(struct ain_reader *r)
{
	for (struct func_run &run : r->runs->runs)
		pool_destroy(run.pool);
	delete r->runs;
	r->runs = nullptr;
}

// Gives back the plain data of the runs done, in file order, up to the
// first one still being built.
void runs_release(struct ain_reader *r, bool all_done)
{
	struct func_runs *fr = r->runs;
	size_t upto = fr->released;
	for (; fr->runs_released < fr->runs.size(); fr->runs_released++) {
		struct func_run &run = fr->runs[fr->runs_released];
		if (!all_done && !workers_done(fr->workers, &run.task))
			break;
		upto = run.end;
	}
	if (upto > fr->released)
		fr->released = pages_release_behind(r->owned, fr->released, upto);
}

} // namespace

void func_runs_release(struct ain_reader *r)
{
	if (r->runs && r->owned && r->runs->workers)
		runs_release(r, false);
}

const struct ain_read_options *ain_read_defaults(void)
{
	static const struct ain_read_options defaults = {
		static_cast<int>(default_threads()), FUNC_MIN_PARALLEL, FUNC_RUN_BYTES,
	};
	return &defaults;
}

bool read_functions_parallel(struct ain_reader *r, int32_t n)
{
	const struct ain_read_options *o = r->options;
	if (o->threads <= 0 || n < 2 || n < o->min_functions)
		return false;
	// The workers read the records by the model's version: it must be the
	// one the check used. Once VERS is read it cannot change (a second
	// copy is refused); before, it could.
	if (!r->ain->VERS.present)
		return false;
	// Before the workers' heaps are made.
	pages_heap_pad(FUNC_HEAP_PAD);
	struct worker_pool *workers = workers_start(static_cast<size_t>(o->threads));
	if (!workers) {
		pages_heap_pad(0);
		return false;
	}
	struct ain *ain = r->ain;
	r->runs = new func_runs;
	struct func_runs *fr = r->runs;
	fr->walk = r;
	fr->workers = workers;
	fr->released = r->index;
	fr->index.runs = fr;
	size_t run_bytes = std::max<size_t>(o->run_bytes, 1);
	int32_t first = 0;
	size_t start = r->index;
	r->text_bytes = 0;
	for (int32_t i = 0; i < n; i++) {
		if (read_function_check(r))
			ain->alloc = i;
		if (r->index - start < run_bytes && i + 1 < n)
			continue;
		struct func_run &run = fr->runs.emplace_back();
		run.runs = fr;
		run.first = first;
		run.last = i + 1;
		run.index = start;
		run.end = r->index;
		// The check counted the run's texts: one block holds them all.
		run.pool = pool_create(r->text_bytes);
		workers_submit(workers, &run.task, run_main, &run);
		first = i + 1;
		start = r->index;
		r->text_bytes = 0;
	}
	workers_submit(workers, &fr->index.task, run_main, &fr->index);
	fr->index_submitted = true;
	// The walk gives back pages from here on: those of FUNC are the runs'.
	if (r->owned)
		r->released = std::max(r->released, r->index);
	return true;
}

void func_runs_finish(struct ain_reader *r)
{
	struct func_runs *fr = r->runs;
	if (!fr)
		return;
	runs_collect(r);
	if (r->owned)
		runs_release(r, true);
	const struct func_run *failed = nullptr;
	for (const struct func_run &run : fr->runs) {
		for (const run_piece &p : run.pieces) {
			if (p.to_stderr)
				sys_warning("%s", p.text.c_str());
			else
				sys_message("%s", p.text.c_str());
		}
		if (run_failed(run)) {
			failed = &run;
			break;
		}
	}
	if (!failed && run_failed(fr->index))
		failed = &fr->index;
	bool fatal = failed && failed->fatal;
	bool invalid = failed && failed->invalid;
	std::string text = failed ? failed->fatal_text : std::string();
	runs_delete(r);
	if (fatal)
		sys_error("%s", text.c_str());
	if (invalid)
		throw ain_reader_invalid();
}

void func_runs_abandon(struct ain_reader *r)
{
	if (!r->runs)
		return;
	runs_collect(r);
	runs_delete(r);
}
