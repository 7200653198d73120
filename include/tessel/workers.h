// Worker threads: a pool of threads running handed-in tasks in the order given.
//
// The EX writer's compression and the writing of its blocks beside the
// parse, the EX dump on several threads and kistor's image conversion all
// run their work here. A task is a record of
// the caller's (it outlives its run); the caller collects the outcomes in its
// own order, so output never depends on which thread ran what. Whatever a
// task wrote before it finished is visible to the thread that sees it done.
#pragma once

#include <cstddef>

struct worker_task {
	void (*run)(void *arg);
	void *arg;
	// Under the pool's lock: the task has run (read it through
	// workers_done or workers_wait).
	bool done;
};

struct worker_pool;

// A pool of up to `n` threads: as many as the system gives. Null when it
// gives none (the caller then does the work itself).
struct worker_pool *workers_start(size_t n);

// The threads the pool has.
size_t workers_count(const struct worker_pool *pool);

// Queues `task` (its `done` is cleared); the first idle thread runs it.
void workers_submit(struct worker_pool *pool, struct worker_task *task, void (*run)(void *arg), void *arg);

// Whether `task` has run.
bool workers_done(struct worker_pool *pool, const struct worker_task *task);

// Waits until `task` has run.
void workers_wait(struct worker_pool *pool, const struct worker_task *task);

// Drops the tasks not started, waits for those running and ends the threads.
// Nothing can be submitted after; calling it again does nothing.
void workers_stop(struct worker_pool *pool);

// Stops the pool (as workers_stop) and releases it. Null is allowed.
void workers_free(struct worker_pool *pool);
