// The text import on a text already in memory (read_text reads a file into it).
#pragma once

#include <cstddef>

struct ain;

// Parses the whole text (the bytes of a text dump, as read from the file)
// and only then applies its assignments to the model, in text order. Parse
// errors end the run with "ERROR: At line N: ..."; an assignment to a
// number outside the table is fatal before anything is applied. A carriage
// return directly before a line feed is dropped, as reading in text mode
// does.
void read_text_memory(const char *data, size_t len, struct ain *ain);
