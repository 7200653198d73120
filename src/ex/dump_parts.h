// The EX source dump in parts: the blocks of a range printed on their own,
// for the plain path (one part) and the threaded one (a part a run).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/ex.h"

struct ex_dump_part {
	struct ex_source_text text;
	std::vector<std::string> warnings; // complete lines, in order
	uint32_t inexact;
	uint32_t unconverted;
	std::string failure;               // the fatal message, if printing stopped
};

// Prints the blocks [first, last) into the part, converting with `ctx`.
// Never fatal: a failure is left in part->failure (the text then is
// incomplete).
void ex_dump_blocks(const struct ex *ex, const struct ex_source_options *opts, void *ctx,
		uint32_t first, uint32_t last, struct ex_dump_part *part);

// Prints every block into parts (runs of blocks, in order) on opts->threads
// threads (0: as many as the machine has, for a large model only). False
// when one thread serves.
bool ex_dump_parallel(const struct ex *ex, const struct ex_source_options *opts,
		std::vector<struct ex_dump_part> *parts);
