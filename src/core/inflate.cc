// Streamed inflation: pieces of a zlib stream, inline or on a worker thread ahead of the reader.
#include "tessel/inflate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tessel/pages.h"
#include "tessel/system.h"

namespace {

// Input read where it is goes to zlib in pieces of this size, and the
// pages behind the inflater are given back in steps of this size.
constexpr size_t INFLATE_IN_PIECE = size_t(1) << 20;
constexpr size_t INFLATE_RELEASE_STEP = 4 * INFLATE_IN_PIECE;

// Gives the inflater the next piece of the input once it has used the last.
void feed(struct inflate_stream *s)
{
	// zlib still points into the last piece until avail_in is 0, so s->in must not be refilled
	// earlier. Once the source is used up nothing is fed, and inflate reports Z_BUF_ERROR if the
	// stream has not ended.
	if (s->z.avail_in || s->src_pos == s->src_len)
		return;
	const uint8_t *src = s->src + s->src_pos;
	size_t n;
	// With a table each byte is translated into s->in and the source stays untouched; without one
	// zlib reads the source directly.
	if (s->table) {
		n = std::min(sizeof s->in, s->src_len - s->src_pos);
		for (size_t i = 0; i < n; i++)
			s->in[i] = s->table[src[i]];
		s->z.next_in = s->in;
	} else {
		n = std::min(INFLATE_IN_PIECE, s->src_len - s->src_pos);
		s->z.next_in = const_cast<Bytef *>(src);
	}
	s->src_pos += n;
	s->z.avail_in = static_cast<uInt>(n);
}

// The input already used is not read again.
void release_input(struct inflate_stream *s)
{
	if (!s->release_base)
		return;
	// Bytes fed but not yet consumed don't count as used: with src 100 past release_base, src_pos
	// 5000 and avail_in 1000, used is 4100.
	size_t used = static_cast<size_t>(s->src - s->release_base) + s->src_pos - s->z.avail_in;
	s->released = pages_release_behind_step(s->release_base, s->released, used, INFLATE_RELEASE_STEP);
}

} // namespace

// Source and table are borrowed, so both must outlive the stream. Releasing pages stays off until
// release_base is set after this call.
bool inflate_stream_init(struct inflate_stream *s, const uint8_t *src, size_t src_len, size_t limit,
	const uint8_t *table)
{
	memset(&s->z, 0, sizeof s->z);
	s->src = src;
	s->src_len = src_len;
	s->src_pos = 0;
	s->table = table;
	s->limit = limit;
	s->produced = 0;
	s->ended = false;
	s->error = Z_OK;
	s->release_base = nullptr;
	s->released = 0;
	return inflateInit(&s->z) == Z_OK;
}

void inflate_stream_end(struct inflate_stream *s)
{
	inflateEnd(&s->z);
}

// Returns the bytes written. Zero does not by itself mean the end, since a call may consume input
// without producing output; `ended` and `error` tell how the stream finished.
size_t inflate_stream_some(struct inflate_stream *s, uint8_t *out, size_t room)
{
	if (inflate_stream_stopped(s))
		return 0;
	size_t allowed = s->limit - s->produced;
	if (allowed == 0) {
		// At the limit the stream must end with no more output.
		uint8_t extra;
		int rc;
		// The checksum may straddle input pieces, so this repeats while zlib makes progress
		// without output. One byte landing in `extra` means the data exceeds the limit and becomes
		// Z_BUF_ERROR.
		do {
			feed(s);
			s->z.next_out = &extra;
			s->z.avail_out = 1;
			rc = inflate(&s->z, Z_NO_FLUSH);
		} while (rc == Z_OK && s->z.avail_out == 1);
		if (rc == Z_STREAM_END && s->z.avail_out == 1)
			s->ended = true;
		else
			s->error = rc == Z_OK || rc == Z_STREAM_END ? Z_BUF_ERROR : rc;
		return 0;
	}
	// The 1 GiB cap keeps the room within zlib's uInt counter.
	room = std::min({ room, allowed, size_t(1) << 30 });
	feed(s);
	s->z.next_out = out;
	s->z.avail_out = static_cast<uInt>(room);
	int rc = inflate(&s->z, Z_NO_FLUSH);
	size_t got = room - s->z.avail_out;
	s->produced += got;
	if (rc == Z_STREAM_END)
		s->ended = true;
	else if (rc != Z_OK)
		s->error = rc;
	release_input(s);
	return got;
}

// ---- Ahead of the reader ----

namespace {

bool cancelled(struct inflate_ahead *a)
{
	std::lock_guard<std::mutex> lock(a->m);
	return a->cancel;
}

void mark_done(struct inflate_ahead *a)
{
	{
		std::lock_guard<std::mutex> lock(a->m);
		a->done = true;
	}
	a->cv.notify_all();
}

// Output is made a piece at a time: each piece wakes a waiting reader.
void run_whole(void *arg)
{
	struct inflate_ahead *a = static_cast<struct inflate_ahead *>(arg);
	struct inflate_stream *s = a->s;
	while (!cancelled(a) && !inflate_stream_stopped(s)) {
		inflate_stream_some(s, a->out + s->produced, a->piece);
		// Pairs with the acquire loads in inflate_ahead_wait: a reader that sees this count also
		// sees the bytes below it.
		a->made.store(s->produced, std::memory_order_release);
		{
			// The empty critical section prevents a lost wakeup: a reader that has just found
			// `made` too small holds the mutex until it sleeps, so the notification cannot fall in
			// between.
			std::lock_guard<std::mutex> lock(a->m);
		}
		a->cv.notify_all();
	}
	mark_done(a);
}

void run_chunks(void *arg)
{
	struct inflate_ahead *a = static_cast<struct inflate_ahead *>(arg);
	struct inflate_stream *s = a->s;
	for (;;) {
		uint8_t *buf;
		{
			std::unique_lock<std::mutex> lock(a->m);
			// The fixed set of buffers bounds how far the worker runs ahead; with none spare it
			// sleeps until one is given back or the run is cancelled.
			a->cv.wait(lock, [a] { return !a->spare.empty() || a->cancel; });
			if (a->cancel)
				break;
			buf = a->spare.back();
			a->spare.pop_back();
		}
		// Inflating happens outside the lock, so the reader can take and return chunks meanwhile.
		size_t got = inflate_stream_some(s, buf, a->chunk_size);
		std::lock_guard<std::mutex> lock(a->m);
		if (got)
			a->full.push_back({ buf, got });
		else
			a->spare.push_back(buf);
		// Leaving the loop drops the lock, which mark_done needs to take again.
		if (inflate_stream_stopped(s))
			break;
		a->cv.notify_all();
	}
	mark_done(a);
}

bool start(struct inflate_ahead *a, struct inflate_stream *s, void (*run)(void *))
{
	a->s = s;
	a->workers = workers_start(1);
	if (!a->workers)
		return false;
	workers_submit(a->workers, &a->task, run, a);
	return true;
}

} // namespace

// The worker writes at out + produced, so `out` needs room for the stream's whole limit and must
// stay valid until inflate_ahead_stop.
bool inflate_ahead_whole(struct inflate_ahead *a, struct inflate_stream *s, uint8_t *out, size_t piece)
{
	a->out = out;
	a->piece = piece;
	return start(a, s, run_whole);
}

bool inflate_ahead_chunks(struct inflate_ahead *a, struct inflate_stream *s, size_t chunk_size, size_t nr_chunks)
{
	a->chunk_size = chunk_size;
	for (size_t i = 0; i < nr_chunks; i++)
		a->spare.push_back(static_cast<uint8_t *>(xmalloc(chunk_size)));
	if (start(a, s, run_chunks))
		return true;
	// Without workers inflate_ahead_stop returns early, so the buffers are freed here.
	for (uint8_t *b : a->spare)
		free(b);
	a->spare.clear();
	return false;
}

// Returns at least `end` unless the worker is done. The path without the lock leaves *stopped
// false even if the worker has finished.
size_t inflate_ahead_wait(struct inflate_ahead *a, size_t end, bool *stopped)
{
	size_t got = a->made.load(std::memory_order_acquire);
	*stopped = false;
	if (got < end) {
		std::unique_lock<std::mutex> lock(a->m);
		a->cv.wait(lock, [&] { return a->done || a->made.load(std::memory_order_acquire) >= end; });
		*stopped = a->done;
		got = a->made.load(std::memory_order_acquire);
	}
	return got;
}

// Queued chunks are still delivered after the worker is done; false comes only once the queue is
// empty. The caller holds the buffer until inflate_ahead_give_back, and inflate_ahead_stop frees
// only buffers that are in the lists.
bool inflate_ahead_take(struct inflate_ahead *a, uint8_t **data, size_t *len)
{
	std::unique_lock<std::mutex> lock(a->m);
	a->cv.wait(lock, [a] { return !a->full.empty() || a->done; });
	if (a->full.empty())
		return false;
	*data = a->full.front().data;
	*len = a->full.front().len;
	a->full.pop_front();
	return true;
}

void inflate_ahead_give_back(struct inflate_ahead *a, uint8_t *data)
{
	std::lock_guard<std::mutex> lock(a->m);
	a->spare.push_back(data);
	a->cv.notify_all();
}

void inflate_ahead_stop(struct inflate_ahead *a)
{
	if (!a->workers)
		return;
	{
		std::lock_guard<std::mutex> lock(a->m);
		a->cancel = true;
	}
	a->cv.notify_all();
	// The worker must be finished before the lists are freed without the lock, and before the
	// caller ends the stream.
	workers_wait(a->workers, &a->task);
	workers_free(a->workers);
	a->workers = nullptr;
	for (const inflate_ahead::chunk &c : a->full)
		free(c.data);
	a->full.clear();
	for (uint8_t *b : a->spare)
		free(b);
	a->spare.clear();
}

void inflate_warnings_flush(const struct inflate_held_warnings *w)
{
	for (const std::string &text : w->texts)
		sys_warning("%s", text.c_str());
}
