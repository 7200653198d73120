// The EX source dump on several threads: runs of blocks printed on their own
// into parts, the parts then joined in order by ex_source_build.
//
// The blocks of a file print independently of one another, so a large model
// spreads over threads that take the next run of blocks as they finish one; the
// text, the warnings and the first failure come out exactly as one thread
// gives them (dump_test checks both paths against each other).
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "dump_parts.h"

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
	std::atomic<size_t> next{ 0 };
	auto work = [&](void *ctx) {
		for (;;) {
			size_t i = next.fetch_add(1, std::memory_order_relaxed);
			if (i >= nr_parts)
				return;
			ex_dump_blocks(ex, opts, ctx, starts[i], starts[i + 1], &(*parts)[i]);
		}
	};
	std::vector<std::thread> pool;
	std::vector<void *> ctxs;
	for (int t = 1; t < threads; t++) {
		void *ctx = opts->convert ? opts->ctx_clone(opts->ctx) : opts->ctx;
		try {
			pool.emplace_back(work, ctx);
		} catch (const std::system_error &) {
			if (opts->convert)
				opts->ctx_free(ctx);
			break; // fewer threads, then
		}
		ctxs.push_back(ctx);
	}
	work(opts->ctx);
	for (std::thread &t : pool)
		t.join();
	if (opts->convert) {
		for (void *ctx : ctxs)
			opts->ctx_free(ctx);
	}
	return true;
}
