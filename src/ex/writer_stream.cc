// The EX writer beside the parser: blocks serialised and compressed on a
// thread of their own while the parse goes on. The plain path is
// ex_flatten (writer.cc); both build the image through writer_parts.h,
// and a differential test holds them to the same bytes.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tessel/ex.h"
#include "tessel/ex_writer.h"
#include "tessel/workers.h"
#include "writer_parts.h"

struct ex_stream {
	std::mutex lock;
	std::condition_variable wake;
	std::vector<struct ex_block> queue; // handed over, not yet written (copies of the records)
	bool closed = false;                // no more blocks come
	// One worker runs the stream's one task until the stream closes.
	struct worker_pool *pool = nullptr;
	struct worker_task task = {};
	// The thread's own from here on (the parser's again once it has
	// ended).
	struct ex_image_writer *image = nullptr;
	std::vector<uint32_t> sizes;        // the stored size of each block written
	size_t payload = 0;
	bool failed = false;                // the image is left to ex_flatten
};

static void stream_run(void *arg)
{
	ex_stream *st = static_cast<ex_stream *>(arg);
	std::vector<struct ex_block> batch;
	for (;;) {
		{
			std::unique_lock<std::mutex> hold(st->lock);
			st->wake.wait(hold, [st] { return !st->queue.empty() || st->closed; });
			if (st->queue.empty())
				return;
			batch.swap(st->queue);
		}
		for (struct ex_block &b : batch) {
			if (st->failed)
				break;
			if (!ex_image_size_block(&b) || st->payload + 8 + b.size > UINT32_MAX) {
				st->failed = true;
				break;
			}
			st->payload += 8 + size_t(b.size);
			st->sizes.push_back(b.size);
			ex_image_put_block(st->image, &b);
		}
		batch.clear();
	}
}

struct ex_stream *ex_stream_start(void)
{
	ex_stream *st = new ex_stream;
	st->pool = workers_start(1);
	if (!st->pool) {
		delete st;
		return nullptr;
	}
	st->image = ex_image_begin();
	workers_submit(st->pool, &st->task, stream_run, st);
	return st;
}

void ex_stream_block(struct ex_stream *st, const struct ex_block *b)
{
	bool was_empty;
	{
		std::lock_guard<std::mutex> hold(st->lock);
		was_empty = st->queue.empty();
		st->queue.push_back(*b);
	}
	if (was_empty)
		st->wake.notify_one();
}

static void stream_close(ex_stream *st)
{
	{
		std::lock_guard<std::mutex> hold(st->lock);
		st->closed = true;
	}
	st->wake.notify_one();
	workers_free(st->pool);
	st->pool = nullptr;
}

void ex_stream_stop(struct ex_stream *st)
{
	if (st->pool)
		stream_close(st);
	st->failed = true;
}

uint8_t *ex_stream_finish(struct ex_stream *st, struct ex *ex, size_t *size)
{
	if (st->pool)
		stream_close(st);
	uint8_t *image = nullptr;
	if (!st->failed && st->sizes.size() == ex->nr_blocks) {
		// The sizes of list items and leaves are in the model already; the
		// blocks' went into the thread's copies.
		for (uint32_t i = 0; i < ex->nr_blocks; i++)
			ex->blocks[i].size = st->sizes[i];
		image = ex_image_end(st->image, ex->nr_blocks, size);
		st->image = nullptr;
	}
	ex_stream_cancel(st);
	return image ? image : ex_flatten(ex, size);
}

void ex_stream_cancel(struct ex_stream *st)
{
	if (!st)
		return;
	if (st->pool)
		stream_close(st);
	ex_image_free(st->image);
	delete st;
}
