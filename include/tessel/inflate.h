// Streamed inflation: a zlib stream inflated a piece at a time, on a worker
// thread ahead of its reader when the data is large.
//
// A reader that walks a large payload while it is inflated reads exactly
// what it would read from the whole payload, waiting where it needs bytes
// not made yet. Anything that the plain read would report (a refusal, a
// fatal error, a stream that fails or does not end where it should) ends the
// streaming read by throwing inflate_retry: the caller then reads the data
// the plain way, which reports it as always. Warnings of a streaming read are
// held back until it has ended well.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>
#include <zlib.h>

#include "tessel/workers.h"

// The streaming read cannot go on; the plain read decides.
struct inflate_retry {};

// The inflater: input, output limit and outcome.
struct inflate_stream {
	z_stream z;
	const uint8_t *src;   // the compressed bytes
	size_t src_len;
	size_t src_pos;       // handed to zlib so far
	// A byte substitution the input goes through first (a piece at a time
	// into `in`), or null for input read where it is.
	const uint8_t *table;
	uint8_t in[65536];
	size_t limit;         // output allowed in all
	size_t produced;      // output so far
	bool ended;           // the stream ended within the limit
	int error;            // the inflater's failure, Z_OK if none
	// When set, the input is memory read once (a private mapping from
	// `release_base`): its pages are given back behind the inflater.
	uint8_t *release_base;
	size_t released;
};

// Sets up inflation of `src_len` bytes at `src` into at most `limit` bytes;
// `table` may be null. False when zlib cannot start.
bool inflate_stream_init(struct inflate_stream *s, const uint8_t *src, size_t src_len, size_t limit,
	const uint8_t *table);
void inflate_stream_end(struct inflate_stream *s);

// Inflates up to `room` bytes into `out`, never past the limit: at the limit
// the stream must end, giving no more output. The count of bytes made;
// `ended` or `error` are set when the stream stops.
size_t inflate_stream_some(struct inflate_stream *s, uint8_t *out, size_t room);

// Whether the stream has stopped (ended or failed).
static inline bool inflate_stream_stopped(const struct inflate_stream *s)
{
	return s->ended || s->error != Z_OK;
}

// A stream inflated on a worker thread ahead of its reader, in one of two
// shapes: into one buffer of the whole output (inflate_ahead_whole), or
// into a few chunks that the reader takes in order and gives back
// (inflate_ahead_chunks).
struct inflate_ahead {
	struct inflate_stream *s = nullptr;
	struct worker_pool *workers = nullptr;
	struct worker_task task = {};
	std::mutex m;
	std::condition_variable cv;
	bool cancel = false; // under m: the reader wants no more
	bool done = false;   // under m: the inflater has stopped; s is final
	// The whole output: `out` of the stream's limit, filled `piece` bytes at
	// a time; `made` is published after each piece.
	uint8_t *out = nullptr;
	size_t piece = 0;
	std::atomic<size_t> made{0};
	// Chunks of `chunk_size` bytes: filled ones in order, and spare ones.
	struct chunk {
		uint8_t *data;
		size_t len;
	};
	size_t chunk_size = 0;
	std::deque<chunk> full;
	std::vector<uint8_t *> spare;
};

// Starts inflating `s` into `out` (room for the stream's whole limit) on a
// worker thread. False when no thread can be had.
bool inflate_ahead_whole(struct inflate_ahead *a, struct inflate_stream *s, uint8_t *out, size_t piece);

// Starts inflating `s` into `nr_chunks` chunks of `chunk_size` bytes on a
// worker thread. False when no thread can be had.
bool inflate_ahead_chunks(struct inflate_ahead *a, struct inflate_stream *s, size_t chunk_size, size_t nr_chunks);

// Whole output: waits until at least `end` bytes are made or the inflater
// has stopped. Returns the bytes made; *stopped says whether that count is
// final.
size_t inflate_ahead_wait(struct inflate_ahead *a, size_t end, bool *stopped);

// Chunks: the next filled chunk, waiting for it; false once the inflater has
// stopped and nothing is left. Each chunk taken is given back once copied.
bool inflate_ahead_take(struct inflate_ahead *a, uint8_t **data, size_t *len);
void inflate_ahead_give_back(struct inflate_ahead *a, uint8_t *data);

// Stops the inflater (whatever it was doing) and releases the thread and the
// chunks; the stream stays the caller's. Calling it again does nothing.
void inflate_ahead_stop(struct inflate_ahead *a);

// Warnings of a streaming read, held back until it has ended well.
struct inflate_held_warnings {
	std::vector<std::string> texts;
};

// Prints the held warnings, in order.
void inflate_warnings_flush(const struct inflate_held_warnings *w);
