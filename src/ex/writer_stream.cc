// The EX writer beside the parser: blocks serialised and compressed on a
// thread of their own while the parse goes on. The plain path is
// ex_flatten (writer.cc); both build the image through writer_parts.h,
// and a differential test holds them to the same bytes.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tessel/ex.h"
#include "tessel/ex_writer.h"
#include "tessel/system.h"
#include "tessel/workers.h"
#include "writer_parts.h"

namespace {

struct queued_block {
	struct ex_block block; // a copy of the record
	void (*release)(void *arg);
	void *arg;
};

} // namespace

struct ex_stream {
	std::mutex lock;
	std::condition_variable wake;
	std::vector<queued_block> queue; // handed over, not yet written
	bool closed = false;             // no more blocks come
	// One worker runs the stream's one task until the stream closes.
	struct worker_pool *pool = nullptr;
	struct worker_task task = {};
	// The thread's own from here on (the parser's again once it has
	// ended).
	struct ex_image_writer *image = nullptr;
	std::vector<uint32_t> sizes;     // the stored size of each block sized
	size_t payload = 0;              // the payload so far (it goes on past 32 bits)
	size_t too_large = 0;            // the first stored size beyond 32 bits
	bool stopped = false;            // ex_stream_stop: no image
};

// Sizes and writes one block. Once the payload is past 32 bits nothing
// more is written, but the blocks are sized on: the first stored size
// that does not fit, in any block, is the one ex_flatten reports.
static void stream_put(ex_stream *st, struct ex_block *b)
{
	if (st->too_large)
		return;
	size_t big;
	if (!ex_image_size_block(b, &big)) {
		st->too_large = big;
		return;
	}
	st->payload += 8 + size_t(b->size);
	st->sizes.push_back(b->size);
	if (st->payload <= UINT32_MAX)
		ex_image_put_block(st->image, b);
}

static void stream_run(void *arg)
{
	ex_stream *st = static_cast<ex_stream *>(arg);
	std::vector<queued_block> batch;
	for (;;) {
		{
			std::unique_lock<std::mutex> hold(st->lock);
			st->wake.wait(hold, [st] { return !st->queue.empty() || st->closed; });
			if (st->queue.empty())
				return;
			batch.swap(st->queue);
		}
		for (queued_block &q : batch) {
			stream_put(st, &q.block);
			q.release(q.arg);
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

void ex_stream_block(struct ex_stream *st, const struct ex_block *b, void (*release)(void *arg), void *arg)
{
	bool was_empty;
	{
		std::lock_guard<std::mutex> hold(st->lock);
		was_empty = st->queue.empty();
		st->queue.push_back(queued_block{ *b, release, arg });
	}
	if (was_empty)
		st->wake.notify_one();
}

// Lets the thread write what is queued and end; its task always runs (a
// pool that stops drops the tasks not started).
static void stream_close(ex_stream *st)
{
	{
		std::lock_guard<std::mutex> hold(st->lock);
		st->closed = true;
	}
	st->wake.notify_one();
	workers_wait(st->pool, &st->task);
	workers_free(st->pool);
	st->pool = nullptr;
}

void ex_stream_stop(struct ex_stream *st)
{
	if (st->pool)
		stream_close(st);
	st->stopped = true;
}

uint8_t *ex_stream_finish(struct ex_stream *st, struct ex *ex, size_t *size)
{
	if (st->pool)
		stream_close(st);
	size_t too_large = st->too_large ? st->too_large : st->payload > UINT32_MAX ? st->payload : 0;
	bool complete = !st->stopped && st->sizes.size() == ex->nr_blocks;
	uint8_t *image = nullptr;
	if (!too_large && complete) {
		for (uint32_t i = 0; i < ex->nr_blocks; i++)
			ex->blocks[i].size = st->sizes[i];
		image = ex_image_end(st->image, ex->nr_blocks, size);
		st->image = nullptr;
	}
	ex_stream_cancel(st);
	if (too_large)
		ex_image_too_large(too_large);
	if (!complete)
		ERROR("The blocks written are not those of the model");
	if (!image)
		ERROR("compress failed");
	return image;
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
