// The EX source dump on several threads: runs of blocks printed on their own
// into parts, the parts then joined in order by ex_source_build.
//
// The blocks of a file print independently of one another, so a large model
// spreads over threads that take the next run of blocks as they finish one; the
// text, the warnings and the first failure come out exactly as one thread
// gives them (dump_test checks both paths against each other).
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "dump_parts.h"
#include "tessel/workers.h"

// Below this many payload bytes a second thread costs more than it saves.
enum : uint64_t { EX_DUMP_PARALLEL_MIN = uint64_t(8) << 20 };
enum { EX_DUMP_MAX_THREADS = 8 };

bool ex_dump_parallel(const struct ex *ex, const struct ex_source_options *opts,
		std::vector<struct ex_dump_part> *parts)
{
	uint64_t payload = 0;
	for (uint32_t i = 0; i < ex->nr_blocks; i++)
		payload += ex->blocks[i].size;
	int threads = opts->threads;
	if (threads == 0) {
		if (payload < EX_DUMP_PARALLEL_MIN)
			return false;
		threads = static_cast<int>(std::min<unsigned>(std::thread::hardware_concurrency(), EX_DUMP_MAX_THREADS));
	}
	threads = std::min<int>(threads, static_cast<int>(ex->nr_blocks));
	if (threads < 2 || (opts->convert && !opts->ctx_clone))
		return false;

	// Runs of blocks of about an eighth of a thread's share each (one block
	// at least), so that threads finish close together and a file of many
	// small blocks makes few parts.
	uint64_t share = std::max<uint64_t>(payload / (static_cast<uint64_t>(threads) * 8), 1);
	std::vector<uint32_t> starts;
	uint64_t run = share;
	for (uint32_t i = 0; i < ex->nr_blocks; i++) {
		if (run >= share) {
			starts.push_back(i);
			run = 0;
		}
		run += ex->blocks[i].size;
	}
	starts.push_back(ex->nr_blocks);
	size_t nr_parts = starts.size() - 1;

	parts->assign(nr_parts, ex_dump_part{});
	struct dump_work {
		const struct ex *ex;
		const struct ex_source_options *opts;
		const std::vector<uint32_t> *starts;
		std::vector<struct ex_dump_part> *parts;
		std::atomic<size_t> *next;
		void *ctx;
		struct worker_task task;
	};
	// Each worker takes the next run of blocks until none is left.
	auto work = [](void *arg) {
		dump_work *w = static_cast<dump_work *>(arg);
		size_t nr = w->starts->size() - 1;
		for (;;) {
			size_t i = w->next->fetch_add(1, std::memory_order_relaxed);
			if (i >= nr)
				return;
			ex_dump_blocks(w->ex, w->opts, w->ctx, (*w->starts)[i], (*w->starts)[i + 1], &(*w->parts)[i]);
		}
	};
	std::atomic<size_t> next{ 0 };
	struct worker_pool *pool = workers_start(static_cast<size_t>(threads - 1));
	size_t helpers = pool ? workers_count(pool) : 0;
	std::vector<dump_work> jobs(helpers + 1, dump_work{ ex, opts, &starts, parts, &next, opts->ctx, {} });
	for (size_t t = 1; t < jobs.size(); t++) {
		if (opts->convert)
			jobs[t].ctx = opts->ctx_clone(opts->ctx);
		workers_submit(pool, &jobs[t].task, work, &jobs[t]);
	}
	work(&jobs[0]);
	for (size_t t = 1; t < jobs.size(); t++)
		workers_wait(pool, &jobs[t].task);
	workers_free(pool);
	if (opts->convert) {
		for (size_t t = 1; t < jobs.size(); t++)
			opts->ctx_free(jobs[t].ctx);
	}
	return true;
}
