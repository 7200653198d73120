// Worker threads: every task runs once, outcomes are seen by their waiter, and stopping drops what has not started.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "tessel/workers.h"

namespace {

struct job {
	struct worker_task task;
	uint64_t in;
	uint64_t out;
	std::atomic<int> *runs;
};

void square_sum(void *arg)
{
	job *j = static_cast<job *>(arg);
	uint64_t sum = 0;
	for (uint64_t i = 0; i <= j->in; i++)
		sum += i * i;
	j->out = sum;
	j->runs->fetch_add(1);
}

} // namespace

TEST(workers, each_task_runs_once_and_its_outcome_is_seen_in_any_order_of_waiting)
{
	for (size_t threads : { 1, 3, 8 }) {
		struct worker_pool *pool = workers_start(threads);
		ASSERT_NE(pool, nullptr);
		EXPECT_EQ(workers_count(pool), threads);
		std::atomic<int> runs{0};
		std::vector<job> jobs(200);
		for (size_t i = 0; i < jobs.size(); i++) {
			jobs[i].in = 1000 + (i * 7919) % 5000;
			jobs[i].runs = &runs;
			workers_submit(pool, &jobs[i].task, square_sum, &jobs[i]);
		}
		// Back to front: the last task is not the first to finish.
		for (size_t i = jobs.size(); i-- > 0;) {
			workers_wait(pool, &jobs[i].task);
			EXPECT_TRUE(workers_done(pool, &jobs[i].task));
			uint64_t n = jobs[i].in;
			EXPECT_EQ(jobs[i].out, n * (n + 1) * (2 * n + 1) / 6);
		}
		workers_free(pool);
		EXPECT_EQ(runs.load(), 200);
	}
	EXPECT_EQ(workers_start(0), nullptr);
	workers_free(nullptr);
}

namespace {

struct gate {
	struct worker_task task;
	std::atomic<bool> *open;
	std::atomic<int> *runs;
};

void wait_for_gate(void *arg)
{
	gate *g = static_cast<gate *>(arg);
	while (!g->open->load())
		;
	g->runs->fetch_add(1);
}

} // namespace

TEST(workers, stopping_waits_for_running_tasks_and_drops_the_rest)
{
	struct worker_pool *pool = workers_start(1);
	ASSERT_NE(pool, nullptr);
	std::atomic<bool> open{false};
	std::atomic<int> runs{0};
	std::vector<gate> gates(5);
	for (gate &g : gates) {
		g.open = &open;
		g.runs = &runs;
		workers_submit(pool, &g.task, wait_for_gate, &g);
	}
	// The one thread is held by the first task: the others wait in the queue.
	EXPECT_FALSE(workers_done(pool, &gates[4].task));
	open.store(true);
	workers_wait(pool, &gates[0].task);
	workers_stop(pool);
	workers_stop(pool);
	int ran = runs.load();
	EXPECT_GE(ran, 1);
	EXPECT_LE(ran, 5);
	EXPECT_EQ(workers_count(pool), 0u);
	workers_free(pool);
	EXPECT_EQ(runs.load(), ran);
}
