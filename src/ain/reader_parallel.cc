// The large sections of an AIN file (CODE, FUNC, MSG1) built on worker threads while the walk goes on
// with the later sections.
//
// The walking thread checks every record in file order with the reader's own
// grammar (read_function_check, read_message_check: the same refusals and
// messages at the same points, ain->alloc set as the plain reader sets it)
// and cuts the section into runs of records; the second half of a large FUNC
// is checked by a helper (func_helper, below) whose work the walking thread
// adopts where its own check reaches it. Each run goes to a worker as
// soon as its end is known; the worker builds its records into the table
// already allocated, its texts into a text pool of its own sized by the
// check. The walking thread gives back the plain data of the runs done as it
// goes on (a worker giving back pages would stall the walk: each time, every
// thread's view of the mapping is flushed). The walk waits for the runs where
// the records are needed (ENUM, a second message section, the end of the
// walk) and joins their pools into the model's pool, so that ain_free_text
// still knows every pooled text; the function-name index is built by one
// more task behind the function runs. A worker cannot meet a refusal the
// check has not met first; a fatal error of its own (out of memory) is
// reported by the walking thread when it collects the runs, the first in
// file order.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "reader_parts.h"
#include "tessel/pages.h"
#include "tessel/pool.h"
#include "tessel/string.h"
#include "tessel/system.h"
#include "tessel/workers.h"

namespace {

// Worker threads when the options leave the number to the machine: the
// building stops gaining from more once the page faults of the records
// contend.
constexpr unsigned RUN_MAX_THREADS = 8;

constexpr int32_t RUN_MIN_RECORDS = AIN_PARALLEL_MIN_RECORDS;
constexpr size_t RUN_BYTES = size_t(1) << 20;

// Room the workers' heaps get at once (the C library's largest heap): the
// records of a large section fill them without a change of the mapping.
constexpr size_t RUN_HEAP_PAD = size_t(64) << 20;

enum run_kind { RUN_CODE, RUN_FUNCTIONS, RUN_MESSAGES, RUN_INDEX };

struct run_piece {
	bool to_stderr;
	std::string text;
};

struct reader_run {
	struct worker_task task;
	struct reader_runs *runs;
	enum run_kind kind;
	// Records [first, last), which lie in [index, end) of the plain data
	// (code: the bytes from `first` on).
	int32_t first = 0;
	int32_t last = 0;
	size_t index = 0;
	size_t end = 0;
	struct text_pool *pool = nullptr;
	// The index task: the function runs it waits for.
	std::vector<struct reader_run *> functions;
	// Written by the worker, read once the task is done.
	std::vector<run_piece> pieces;
	bool fatal = false;
	bool invalid = false;
	std::string fatal_text;
};

// The check of a large FUNC section's second half, on a worker beside the
// walking thread's check of the first. The helper starts near the middle
// and looks for a place where several function records in a row parse: a
// record boundary, most likely. From there it checks on, recording where
// each record ends, until the walking thread tells it how many records are
// left. The walking thread adopts the work only when its own check lands
// exactly on that place: parsing from a record boundary is the same
// whoever does it, so the helper's refusal (or fatal message) is then the
// one the plain reader meets first after that place. Otherwise the helper
// is told to stop and its work is dropped.
struct func_helper {
	struct worker_task task;
	const struct ain_reader *walk;
	size_t from;
	// Set by the helper: where it found records (0: not yet).
	std::atomic<size_t> sync{0};
	// Set by the walking thread: the records left from `sync` (-1: not
	// known yet), or that the helper is to stop.
	std::atomic<int64_t> limit{-1};
	std::atomic<bool> abandon{false};
	// Read once the task is done: per record from `sync`, where it ends and
	// what it puts in a pool; the records named "0"; the refusal or fatal
	// message that stopped the check (after the records listed).
	std::vector<size_t> ends;
	std::vector<size_t> bytes;
	std::vector<int32_t> zeros;
	bool failed = false;
	bool fatal = false;
	std::string fatal_text;
};

// Records in a row that must parse for a place to count as a boundary.
constexpr int FUNC_SYNC_RECORDS = 8;

} // namespace

struct reader_runs {
	const struct ain_reader *walk;
	struct worker_pool *workers;
	std::deque<struct reader_run> runs;
	// Builds the function-name index once every function run is done.
	struct reader_run index;
	bool index_submitted = false;
	// Messages are being built (ain->nr_messages waits for them).
	int32_t pending_messages = -1;
	// The check of FUNC's second half (below), while one is out.
	struct func_helper *helper = nullptr;
	// The runs whose plain data is given back, and where that ends.
	size_t runs_released = 0;
	size_t released = 0;
};

namespace {

// Thrown out of a task by a fatal error on its worker.
struct run_fatal {};

void run_write(void *user, bool to_stderr, const char *text, size_t len)
{
	static_cast<struct reader_run *>(user)->pieces.push_back({to_stderr, std::string(text, len)});
}

[[noreturn]] void run_fatal_error(void *user, const char *text)
{
	static_cast<struct reader_run *>(user)->fatal_text = text;
	throw run_fatal();
}

bool run_failed(const struct reader_run &run)
{
	return run.fatal || run.invalid;
}

void run_build(struct reader_run *run)
{
	const struct ain_reader *walk = run->runs->walk;
	struct ain *ain = walk->ain;
	struct ain_reader r = {walk->buf, walk->size, run->index, nullptr, ain, run->pool, nullptr, 0,
		walk->options, nullptr, 0};
	if (run->kind == RUN_CODE) {
		memcpy(ain->code + run->first, walk->buf + run->index, run->end - run->index);
		return;
	}
	for (int32_t i = run->first; i < run->last; i++) {
		if (run->kind == RUN_FUNCTIONS)
			read_function_build(&r, &ain->functions[i]);
		else
			ain->messages[i] = read_message_build(&r);
	}
}

// The index task: queued behind the function runs, so that each has
// started when it waits for them.
void run_index(struct reader_run *task)
{
	bool complete = true;
	for (struct reader_run *run : task->functions) {
		workers_wait(task->runs->workers, &run->task);
		complete = complete && !run_failed(*run);
	}
	if (complete)
		index_functions(task->runs->walk->ain);
}

void run_main(void *arg)
{
	struct reader_run *run = static_cast<struct reader_run *>(arg);
	struct sys_capture capture = {run_write, run_fatal_error, run};
	struct sys_capture *old = sys_set_capture(&capture);
	try {
		if (run->kind == RUN_INDEX)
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

void helper_fatal(void *user, const char *text)
{
	static_cast<struct func_helper *>(user)->fatal_text = text;
	throw run_fatal();
}

void helper_write(void *, bool, const char *, size_t)
{
	// The check reports nothing short of a fatal error.
}

// Whether function records parse from `at` on for a while.
bool helper_parses_from(struct func_helper *h, size_t at)
{
	const struct ain_reader *walk = h->walk;
	struct ain_reader r = {walk->buf, walk->size, at, nullptr, walk->ain, nullptr, nullptr, 0, walk->options,
		nullptr, 0};
	try {
		for (int k = 0; k < FUNC_SYNC_RECORDS; k++)
			read_function_check(&r);
	} catch (const run_fatal &) {
		return false;
	} catch (const ain_reader_invalid &) {
		return false;
	}
	return true;
}

void helper_check(struct func_helper *h)
{
	size_t at = h->from;
	while (!helper_parses_from(h, at)) {
		if (h->abandon.load(std::memory_order_relaxed) || ++at >= h->walk->size)
			return;
	}
	h->sync.store(at, std::memory_order_release);
	const struct ain_reader *walk = h->walk;
	struct ain_reader r = {walk->buf, walk->size, at, nullptr, walk->ain, nullptr, nullptr, 0, walk->options,
		nullptr, 0};
	try {
		for (int64_t j = 0;; j++) {
			int64_t limit = h->limit.load(std::memory_order_acquire);
			if ((limit >= 0 && j >= limit) || h->abandon.load(std::memory_order_relaxed))
				return;
			r.text_bytes = 0;
			if (read_function_check(&r))
				h->zeros.push_back(static_cast<int32_t>(j));
			h->ends.push_back(r.index);
			h->bytes.push_back(r.text_bytes);
		}
	} catch (const run_fatal &) {
		h->failed = true;
		h->fatal = true;
	} catch (const ain_reader_invalid &) {
		h->failed = true;
	} catch (const std::bad_alloc &) {
		h->failed = true;
		h->fatal = true;
		h->fatal_text = "*ERROR*(helper_check): Out of memory\n";
	}
}

void helper_main(void *arg)
{
	struct func_helper *h = static_cast<struct func_helper *>(arg);
	struct sys_capture capture = {helper_write, helper_fatal, h};
	struct sys_capture *old = sys_set_capture(&capture);
	helper_check(h);
	sys_set_capture(old);
}

size_t default_threads()
{
	unsigned hw = std::thread::hardware_concurrency();
	return hw > 1 ? std::min(hw - 1, RUN_MAX_THREADS) : 0;
}

// The runs of the walk, started with the first section that is worth them;
// null when the options or the system give no threads.
struct reader_runs *runs_begin(struct ain_reader *r, int32_t n)
{
	const struct ain_read_options *o = r->options;
	if (o->threads <= 0 || n < 2 || n < o->min_records)
		return nullptr;
	if (r->runs)
		return r->runs;
	// Before the workers' heaps are made.
	pages_pad_heap_growth(RUN_HEAP_PAD);
	struct worker_pool *workers = workers_start(static_cast<size_t>(o->threads));
	if (!workers) {
		pages_pad_heap_growth(0);
		return nullptr;
	}
	struct reader_runs *fr = new reader_runs;
	fr->walk = r;
	fr->workers = workers;
	fr->released = r->index;
	fr->index.runs = fr;
	fr->index.kind = RUN_INDEX;
	r->runs = fr;
	return fr;
}

// Gives back the plain data of the runs done, in file order, up to the
// first one still being built. What lies between two runs is behind the
// walk already.
void runs_give_back(struct ain_reader *r, bool all_done)
{
	struct reader_runs *fr = r->runs;
	size_t upto = fr->released;
	for (; fr->runs_released < fr->runs.size(); fr->runs_released++) {
		struct reader_run &run = fr->runs[fr->runs_released];
		if (!all_done && !workers_done(fr->workers, &run.task))
			break;
		upto = run.end;
	}
	if (upto > fr->released)
		fr->released = pages_release_behind(r->owned, fr->released, upto);
}

// Cuts records checked in file order into runs and hands each to the
// workers as soon as it is complete.
struct run_cutter {
	struct ain_reader *r;
	enum run_kind kind;
	size_t run_bytes;
	int32_t first = 0;
	size_t start;
	size_t text_bytes = 0;
	std::vector<struct reader_run *> made;

	run_cutter(struct ain_reader *r, enum run_kind kind)
		: r(r), kind(kind), run_bytes(std::max<size_t>(r->options->run_bytes, 1)), start(r->index) {}

	// Record `i` ends at `end` and puts `bytes` in a pool; `last` closes
	// the run whatever its size.
	void record(int32_t i, size_t end, size_t bytes, bool last)
	{
		text_bytes += bytes;
		if (end - start < run_bytes && !last)
			return;
		struct reader_runs *fr = r->runs;
		struct reader_run &run = fr->runs.emplace_back();
		run.runs = fr;
		run.kind = kind;
		run.first = first;
		run.last = i + 1;
		run.index = start;
		run.end = end;
		// The check counted what the run puts in its pool: one block.
		run.pool = pool_create(text_bytes);
		workers_submit(fr->workers, &run.task, run_main, &run);
		made.push_back(&run);
		first = i + 1;
		start = end;
		text_bytes = 0;
		// Earlier runs (the code) may be done: their data goes.
		if (r->owned)
			runs_give_back(r, false);
	}

	// The walk gives back its own pages from behind the records on: theirs
	// are the runs'.
	void finish()
	{
		if (r->owned)
			r->released = std::max(r->released, r->index);
	}
};

// Checks the `n` records at the cursor in file order and hands them to the
// workers in runs; returns the runs made.
template <class Check> std::vector<struct reader_run *> runs_cut(struct ain_reader *r, enum run_kind kind, int32_t n, Check check)
{
	run_cutter cut(r, kind);
	for (int32_t i = 0; i < n; i++) {
		r->text_bytes = 0;
		check(i);
		cut.record(i, r->index, r->text_bytes, i + 1 == n);
	}
	cut.finish();
	return cut.made;
}

// Waits for every task and joins the runs' pools into the model's pool;
// the tasks stay for their outcomes. A run's records and texts are
// complete once its task is seen done.
void runs_collect(struct ain_reader *r)
{
	struct reader_runs *fr = r->runs;
	for (struct reader_run &run : fr->runs) {
		workers_wait(fr->workers, &run.task);
		pool_join(r->ain->_pool, run.pool);
		run.pool = nullptr;
	}
	if (fr->helper) {
		fr->helper->abandon.store(true, std::memory_order_relaxed);
		workers_wait(fr->workers, &fr->helper->task);
	}
	if (fr->index_submitted)
		workers_wait(fr->workers, &fr->index.task);
	workers_free(fr->workers);
	fr->workers = nullptr;
	pages_pad_heap_growth(0);
}

// The messages are counted once every one of them is in place.
void runs_count_messages(struct ain_reader *r)
{
	struct reader_runs *fr = r->runs;
	if (fr->pending_messages < 0)
		return;
	bool complete = true;
	for (const struct reader_run &run : fr->runs)
		complete = complete && !(run.kind == RUN_MESSAGES && run_failed(run));
	if (complete)
		r->ain->nr_messages = fr->pending_messages;
	fr->pending_messages = -1;
}

void runs_delete(struct ain_reader *r)
{
	delete r->runs->helper;
	for (struct reader_run &run : r->runs->runs)
		pool_destroy(run.pool);
	delete r->runs;
	r->runs = nullptr;
}

} // namespace

const struct ain_read_options *ain_read_defaults(void)
{
	static const struct ain_read_options defaults = {
		static_cast<int>(default_threads()), RUN_MIN_RECORDS, RUN_BYTES,
	};
	return &defaults;
}

bool read_functions_parallel(struct ain_reader *r, int32_t n)
{
	// The workers read the records by the model's version: it must be the
	// one the check used. Once VERS is read it cannot change (a second
	// copy is refused); before, it could.
	if (!r->ain->VERS.present)
		return false;
	struct reader_runs *fr = runs_begin(r, n);
	if (!fr)
		return false;
	struct ain *ain = r->ain;
	run_cutter cut(r, RUN_FUNCTIONS);
	size_t start = r->index;
	// After a first stretch, the place to hand the second half from.
	int32_t probe = std::max<int32_t>(n / 64, 2);
	struct func_helper *h = nullptr;
	int32_t i = 0;
	for (; i < n; i++) {
		if (i == probe && n / 2 >= r->options->min_records && workers_count(fr->workers) > 1) {
			size_t per = (r->index - start) / static_cast<size_t>(i);
			size_t half = start + per * static_cast<size_t>(n) / 2;
			if (half > r->index && half < r->size) {
				h = new func_helper;
				h->walk = r;
				h->from = half;
				fr->helper = h;
				workers_submit(fr->workers, &h->task, helper_main, h);
			}
		}
		if (h) {
			size_t sync = h->sync.load(std::memory_order_acquire);
			if (sync && sync == r->index)
				break;
			if (sync && sync < r->index) {
				h->abandon.store(true, std::memory_order_relaxed);
				h = nullptr;
			}
		}
		r->text_bytes = 0;
		if (read_function_check(r))
			ain->alloc = i;
		cut.record(i, r->index, r->text_bytes, i + 1 == n);
	}
	if (i == n && h)
		h->abandon.store(true, std::memory_order_relaxed);
	if (i < n) {
		// The walk is where the helper began: the rest is its work.
		int32_t i0 = i;
		int64_t left = n - i0;
		h->limit.store(left, std::memory_order_release);
		workers_wait(fr->workers, &h->task);
		size_t checked = h->ends.size();
		if (checked < static_cast<size_t>(left)) {
			// The first refusal after the place, as the plain reader meets it.
			if (h->fatal)
				sys_error("%s", h->fatal_text.c_str());
			throw ain_reader_invalid();
		}
		for (int32_t z : h->zeros) {
			if (z < left)
				ain->alloc = i0 + z;
		}
		for (int64_t j = 0; j < left; j++)
			cut.record(static_cast<int32_t>(i0 + j), h->ends[static_cast<size_t>(j)], h->bytes[static_cast<size_t>(j)],
				j + 1 == left);
		r->index = h->ends[static_cast<size_t>(left - 1)];
	}
	cut.finish();
	fr->index.functions = cut.made;
	workers_submit(fr->workers, &fr->index.task, run_main, &fr->index);
	fr->index_submitted = true;
	return true;
}

bool read_messages_parallel(struct ain_reader *r, int32_t n)
{
	struct reader_runs *fr = runs_begin(r, n);
	if (!fr)
		return false;
	runs_cut(r, RUN_MESSAGES, n, [r](int32_t) { read_message_check(r); });
	fr->pending_messages = n;
	return true;
}

bool read_code_parallel(struct ain_reader *r, size_t len)
{
	size_t records = len / CODE_RECORD;
	struct reader_runs *fr = runs_begin(r, records > INT32_MAX ? INT32_MAX : static_cast<int32_t>(records));
	if (!fr)
		return false;
	// Pieces of code have no grammar: the runs are cut at fixed sizes.
	size_t piece = std::max<size_t>(r->options->run_bytes, 1);
	for (size_t done = 0; done < len; done += piece) {
		struct reader_run &run = fr->runs.emplace_back();
		run.runs = fr;
		run.kind = RUN_CODE;
		run.first = static_cast<int32_t>(done);
		run.index = r->index + done;
		run.end = run.index + std::min(piece, len - done);
		workers_submit(fr->workers, &run.task, run_main, &run);
	}
	r->index += len;
	if (r->owned)
		r->released = std::max(r->released, r->index);
	return true;
}

void runs_release(struct ain_reader *r)
{
	if (r->runs && r->owned && r->runs->workers)
		runs_give_back(r, false);
}

void runs_finish_messages(struct ain_reader *r)
{
	if (r->runs && r->runs->pending_messages >= 0)
		runs_finish(r);
}

void runs_finish(struct ain_reader *r)
{
	struct reader_runs *fr = r->runs;
	if (!fr)
		return;
	runs_collect(r);
	if (r->owned)
		runs_give_back(r, true);
	runs_count_messages(r);
	const struct reader_run *failed = nullptr;
	for (const struct reader_run &run : fr->runs) {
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

void runs_abandon(struct ain_reader *r)
{
	if (!r->runs)
		return;
	runs_collect(r);
	runs_count_messages(r);
	runs_delete(r);
}
