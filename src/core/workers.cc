// Worker threads: one queue of tasks under one lock, run in the order handed in.
#include "tessel/workers.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Runs submitted tasks on threads that take them from the front of a shared queue. The lock guards
// the queue, the stop flag and each queued task's done flag, but is released while a task runs.
// The queue holds bare pointers, so a submitter must keep its task alive until it is done.
struct worker_pool {
	std::mutex lock;
	std::condition_variable work_ready;  // threads wait for tasks
	std::condition_variable work_done;   // callers wait for outcomes
	std::deque<struct worker_task *> tasks;  // not started
	bool stopping = false;
	std::vector<std::thread> threads;
};

static void worker_main(struct worker_pool *pool)
{
	std::unique_lock<std::mutex> guard(pool->lock);
	for (;;) {
		pool->work_ready.wait(guard, [pool] { return pool->stopping || !pool->tasks.empty(); });
		if (pool->stopping)
			return;
		struct worker_task *task = pool->tasks.front();
		pool->tasks.pop_front();
		guard.unlock();
		task->run(task->arg);
		guard.lock();
		task->done = true;
		// Callers may wait for different tasks, so waking just one could miss the right one.
		pool->work_done.notify_all();
	}
}

struct worker_pool *workers_start(size_t n)
{
	struct worker_pool *pool = new worker_pool;
	for (size_t i = 0; i < n; i++) {
		try {
			pool->threads.emplace_back(worker_main, pool);
		} catch (const std::system_error &) {
			// The system gives no more threads: run with those it gave.
			break;
		}
	}
	// Also the result for n == 0: the caller gets null, not a pool that runs nothing.
	if (pool->threads.empty()) {
		delete pool;
		return nullptr;
	}
	return pool;
}

size_t workers_count(const struct worker_pool *pool)
{
	return pool->threads.size();
}

void workers_submit(struct worker_pool *pool, struct worker_task *task, void (*run)(void *arg), void *arg)
{
	// Filled in before the push, while no worker can see the task.
	task->run = run;
	task->arg = arg;
	task->done = false;
	{
		std::lock_guard<std::mutex> guard(pool->lock);
		pool->tasks.push_back(task);
	}
	pool->work_ready.notify_one();
}

bool workers_done(struct worker_pool *pool, const struct worker_task *task)
{
	std::lock_guard<std::mutex> guard(pool->lock);
	return task->done;
}

void workers_wait(struct worker_pool *pool, const struct worker_task *task)
{
	std::unique_lock<std::mutex> guard(pool->lock);
	pool->work_done.wait(guard, [task] { return task->done; });
}

void workers_stop(struct worker_pool *pool)
{
	{
		std::lock_guard<std::mutex> guard(pool->lock);
		pool->stopping = true;
		// Tasks not yet started are dropped with done still false; running ones finish before the
		// joins return.
		pool->tasks.clear();
	}
	pool->work_ready.notify_all();
	for (std::thread &t : pool->threads)
		if (t.joinable())
			t.join();
	// Lets workers_free stop an already stopped pool again with nothing left to join.
	pool->threads.clear();
}

void workers_free(struct worker_pool *pool)
{
	if (!pool)
		return;
	workers_stop(pool);
	delete pool;
}
