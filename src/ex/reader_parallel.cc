// The EX blocks read on several threads. Every block starts with its type and
// the count of its bytes that follow, so where each block lies is known
// before any is read: runs of blocks are read at once, each into a model of
// its own, and taken in order into the file's model.
//
// What comes out is what the plain reader gives (reader_test and the EX fuzz
// target compare the two): the same model; the warnings of every block in
// block order; for bad input the failure of the first block that fails, its
// text and payload position unchanged (each reader walks the whole payload
// from its block on, as the plain one does), with the warnings of the blocks
// before it and nothing from the blocks after it.
//
// The table layout. Once table_layout is not TABLE_DEFAULT no table changes
// it, and every block reads the same wherever it is read. While it is
// TABLE_DEFAULT, every run is read from TABLE_DEFAULT on its own copy of the
// setting, as if no block before it had detected the layout. Runs are taken
// in order: the first whose read moved its copy to TABLE_ROWS_FIRST moves
// table_layout, and a later run read from TABLE_DEFAULT then stands only if
// no table of it was read columns first for want of a detection
// (layout_guessed): a table that detects reads the same as in
// TABLE_ROWS_FIRST, after it the copy is TABLE_ROWS_FIRST, and so is a
// table whose two counts are equal. A run that does not stand is read again
// on this thread from TABLE_ROWS_FIRST. Files in either layout need no
// second read: the first table of a rows-first run detects, and a
// columns-first file never leaves TABLE_DEFAULT.
//
// Memory: a run's payload pages are given back once it and every run before
// it are taken (pages_release_behind_step, as on the plain path); a run that
// is still being read may look past its end into the bytes of later runs.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "reader_parts.h"
#include "tessel/pages.h"
#include "tessel/system.h"
#include "tessel/workers.h"

// Below this many payload bytes a second thread costs more than it saves.
enum : size_t { EX_READ_PARALLEL_MIN = size_t(4) << 20 };
enum { EX_READ_MAX_THREADS = 8 };
// The model's many small allocations come from one heap per thread: each
// heap is taken from the system at once (a heap holds at most 64 MiB).
enum : size_t { EX_READ_HEAP_PAD = size_t(64) << 20 };

namespace {

struct run_message {
	bool to_stderr;
	std::string text;
};

// A run of blocks [first, last), read on a worker or on the calling thread.
struct block_run {
	struct ex_reader whole;       // the payload (cursor unused)
	uint32_t first, last;
	size_t start;                 // payload offset of its first block
	enum table_layout from;       // the layout its read starts from
	enum table_layout layout;     // then where its read left it
	struct ex_reader r;
	std::vector<run_message> messages;
	bool failed;
	std::string failure;          // the fatal message
	struct worker_task task;
};

// Thrown out of a run's read by a fatal error.
struct run_fatal {};

void run_write(void *user, bool to_stderr, const char *text, size_t len)
{
	static_cast<block_run *>(user)->messages.push_back({ to_stderr, std::string(text, len) });
}

[[noreturn]] void run_fatal_text(void *user, const char *text)
{
	static_cast<block_run *>(user)->failure = text;
	throw run_fatal();
}

// Reads the run's blocks into a model of its own (run->r.ex), its messages
// and any failure kept for the caller.
void run_read(void *arg)
{
	block_run *run = static_cast<block_run *>(arg);
	ex_free(run->r.ex);
	run->r = run->whole;
	run->r.index = run->start - run->whole.base;
	run->r.ex = nullptr;
	run->layout = run->from;
	run->r.layout = &run->layout;
	run->r.layout_guessed = false;
	run->messages.clear();
	run->failed = false;
	run->failure.clear();
	struct sys_capture capture = { run_write, run_fatal_text, run };
	struct sys_capture *old = sys_set_capture(&capture);
	try {
		uint32_t n = run->last - run->first;
		run->r.ex = static_cast<struct ex *>(xcalloc(1, sizeof *run->r.ex));
		run->r.ex->blocks = static_cast<struct ex_block *>(xcalloc(n, sizeof *run->r.ex->blocks));
		run->r.ex->nr_blocks = n;
		for (uint32_t i = 0; i < n; i++)
			ex_read_block(&run->r, &run->r.ex->blocks[i]);
	} catch (const run_fatal &) {
		// The reader released its model, unless allocating ran out.
		ex_free(run->r.ex);
		run->r.ex = nullptr;
		run->failed = true;
	}
	sys_set_capture(old);
}

} // namespace

bool ex_read_blocks_parallel(struct ex_reader *r, int threads)
{
	uint32_t nr_blocks = r->ex->nr_blocks;
	bool chosen = threads == 0;
	if (chosen) {
		if (r->total < EX_READ_PARALLEL_MIN || nr_blocks < 2)
			return false;
		threads = static_cast<int>(std::min<unsigned>(std::thread::hardware_concurrency(), EX_READ_MAX_THREADS));
		if (threads < 2)
			return false;
	}

	// Where the blocks lie, as far as their type and size words tell; the
	// block after the last one found fails as soon as it is read.
	std::vector<size_t> ends;
	size_t at = r->base + r->index;
	for (uint32_t i = 0; i < nr_blocks; i++) {
		size_t end;
		if (!ex_block_extent(r, at, &end))
			break;
		ends.push_back(end);
		at = end;
	}
	uint32_t known = static_cast<uint32_t>(ends.size());
	if (chosen && known < 2)
		return false;

	// Runs of blocks of about an eighth of a thread's share each (one block
	// at least), so that threads finish close together and a file of many
	// small blocks makes few runs; the blocks after the known ones make one
	// more run, read on this thread.
	size_t begin = r->base + r->index;
	size_t share = std::max<size_t>((at - begin) / (static_cast<size_t>(threads) * 8), 1);
	std::vector<block_run> runs;
	size_t run_start = begin;
	for (uint32_t i = 0; i < known; i++) {
		if (runs.empty() || ends[i - 1] - runs.back().start >= share) {
			runs.emplace_back();
			runs.back().first = i;
			runs.back().start = i ? ends[i - 1] : begin;
		}
		runs.back().last = i + 1;
		run_start = ends[i];
	}
	size_t nr_parallel = runs.size();
	if (known < nr_blocks) {
		runs.emplace_back();
		runs.back().first = known;
		runs.back().last = nr_blocks;
		runs.back().start = run_start;
	}
	for (block_run &run : runs) {
		run.whole = *r;
		run.whole.ex = nullptr;
		run.whole.payload = nullptr;
		run.whole.depth = 0;
		run.from = *r->layout;
	}

	struct worker_pool *pool = nullptr;
	if (nr_parallel) {
		pages_pad_heap_growth(EX_READ_HEAP_PAD);
		pool = workers_start(std::min<size_t>(static_cast<size_t>(threads), nr_parallel));
		if (!pool)
			return false;
	}
	for (size_t i = 0; i < nr_parallel; i++)
		workers_submit(pool, &runs[i].task, run_read, &runs[i]);

	for (size_t k = 0; k < runs.size(); k++) {
		block_run *run = &runs[k];
		if (k < nr_parallel) {
			workers_wait(pool, &run->task);
			if (run->from != *r->layout && run->r.layout_guessed) {
				run->from = *r->layout;
				run_read(run);
			}
		} else {
			run->from = *r->layout;
			run_read(run);
		}
		for (const run_message &m : run->messages) {
			if (m.to_stderr)
				sys_warning("%s", m.text.c_str());
			else
				sys_message("%s", m.text.c_str());
		}
		// Only a detection moves the layout, from TABLE_DEFAULT.
		if (run->layout == TABLE_ROWS_FIRST && *r->layout == TABLE_DEFAULT)
			*r->layout = TABLE_ROWS_FIRST;
		if (run->failed) {
			std::string text = std::move(run->failure);
			workers_free(pool);
			for (block_run &other : runs)
				ex_free(other.r.ex);
			ex_reader_abort(r, text.c_str());
		}
		std::copy_n(run->r.ex->blocks, run->last - run->first, r->ex->blocks + run->first);
		run->r.ex->nr_blocks = 0;
		ex_free(run->r.ex);
		run->r.ex = nullptr;
		r->index = run->r.index;
		if (r->payload)
			r->released = pages_release_behind_step(r->payload, r->released, r->index, EX_RELEASE_STEP);
	}
	workers_free(pool);
	if (nr_parallel)
		pages_pad_heap_growth(0);
	return true;
}
