// The section reader's pieces that the readers of large sections on worker threads (reader_parallel.cc)
// share with the walk in reader.cc: the cursor, the refusal and the one grammar of each record they read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessel/ain.h"

struct text_pool;
struct reader_runs;

// What ain_open uses: a section of this many records or more is built on
// worker threads.
constexpr int32_t AIN_PARALLEL_MIN_RECORDS = 8192;

struct ain_reader {
	const uint8_t *buf;
	size_t size;
	size_t index;
	struct ain_section *section;
	struct ain *ain;
	// Where the texts and string objects go (the model's pool, or a
	// worker's own).
	struct text_pool *pool;
	// The plain data when the reader owns it: pages already walked are
	// given back as the walk goes, so that the data and the model it turns
	// into are not both held whole. Null for data the caller lent.
	uint8_t *owned;
	// Bytes from the start already given back (whole pages).
	size_t released;
	// How the large sections are read; never null.
	const struct ain_read_options *options;
	// The records being built on worker threads, until they are all in
	// place (null otherwise).
	struct reader_runs *runs;
	// Bytes of texts (with their NULs) that the records checked so far
	// would put in a pool.
	size_t text_bytes;
};

// Content that would run past the end of the plain data, or that no file
// can hold: the whole file is refused as AIN_INVALID.
struct ain_reader_invalid {};

// Reads one function record at the cursor into `f`, every field and
// variable with the version's rules, refusing and reporting what the walk
// refuses and reports; true when the function is named "0".
bool read_function_build(struct ain_reader *r, struct ain_function *f);
// The same record checked and stepped over, nothing built: the same
// refusals and messages at the same points. The bytes of its texts are
// added to r->text_bytes.
bool read_function_check(struct ain_reader *r);

// A scrambled MSG1 message at the cursor, built; and the same checked and
// stepped over (the pool bytes it takes added to r->text_bytes).
struct string *read_message_build(struct ain_reader *r);
void read_message_check(struct ain_reader *r);

// Builds the function-name index of the complete function table.
void index_functions(struct ain *ain);

// ---- reader_parallel.cc ----

// Reads the `n` function records at the cursor into ain->functions
// (allocated and counted) on worker threads when the options and the size
// ask for it: the records are checked in file order on this thread (every
// refusal and message as the plain reader gives them, ain->alloc set) and
// the cursor left behind them, while workers build them; r->runs then
// holds the work until runs_finish. False, with nothing read, when the
// plain reader is to read them.
bool read_functions_parallel(struct ain_reader *r, int32_t n);

// The same for the `n` MSG1 messages at the cursor, into ain->messages
// (allocated; ain->nr_messages is set once they are built).
bool read_messages_parallel(struct ain_reader *r, int32_t n);

// The same for the `len` bytes of code at the cursor, into ain->code
// (allocated), counting a record per CODE_RECORD bytes; the cursor is left
// behind them.
constexpr size_t CODE_RECORD = 256;
bool read_code_parallel(struct ain_reader *r, size_t len);

// Gives back the plain data of the runs of records built so far (those in
// file order up to the first still being built); called as the walk gives
// back its own.
void runs_release(struct ain_reader *r);

// Waits for messages being built and puts them in place, so that the
// messages can be replaced; a fatal error met by their worker is reported
// here.
void runs_finish_messages(struct ain_reader *r);

// Waits for every record being built and the function-name index, and
// takes their texts into the model's pool; a fatal error met by a worker is
// reported here, the first in file order. Nothing is done without r->runs.
void runs_finish(struct ain_reader *r);

// Waits for every record being built and takes their texts into the
// model's pool, so that a model left half-read can be freed; reports
// nothing. Nothing is done without r->runs.
void runs_abandon(struct ain_reader *r);
