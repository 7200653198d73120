// The EX block reader in parts: one reader state and the block grammar, shared
// by the plain reader (reader.cc, every block in turn) and the one that reads
// blocks on several threads (reader_parallel.cc).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessel/ex.h"

struct ex_reader {
	const uint8_t *data; // the payload, or the window over it
	size_t size;         // bytes at data
	size_t index;        // cursor in data
	size_t base;         // payload offset of data[0]
	size_t total;        // payload size
	int depth;
	struct ex *ex;       // the model being built; released on failure
	// The owned payload (may be null; released on failure): its pages are
	// given back behind the reader, a block at a time, so that the payload
	// and the model it turns into are not both held whole.
	uint8_t *payload;
	size_t released;     // bytes of it given back (whole pages)
	// The layout the tables are read in: the process-wide table_layout on
	// the plain path, a block's own copy on the threaded one.
	enum table_layout *layout;
	// A table was read columns first only because the layout was still
	// TABLE_DEFAULT and its counts did not say otherwise: read with
	// TABLE_ROWS_FIRST, the same bytes would give another result.
	bool layout_guessed;
};

// The payload read so far is given back once this much waits behind the
// reader: each release costs a system call.
enum : size_t { EX_RELEASE_STEP = size_t(1) << 20 };

// Reads one block at the cursor into *b (zeroed); fatal on bad input.
// Everything it allocates hangs from *b with consistent counts.
void ex_read_block(struct ex_reader *r, struct ex_block *b);

// Where the block at payload offset `at` ends, from its type and size words
// alone: false when those words make the block reader fail at once.
bool ex_block_extent(const struct ex_reader *r, size_t at, size_t *end);

// Releases what the reader holds (r->ex, r->payload), then ends with `text`,
// a complete message (its prefix and newline included).
[[noreturn]] void ex_reader_abort(struct ex_reader *r, const char *text);

// Reads all r->ex->nr_blocks blocks (r->ex holds their zeroed records) on
// up to `threads` threads (0: as many as pay for this payload); false, with
// nothing read, when the plain reader serves better. Messages and the
// first failure come out as the plain reader gives them.
bool ex_read_blocks_parallel(struct ex_reader *r, int threads);
