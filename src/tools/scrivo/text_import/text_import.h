// The text import: a text dump of strings and messages applied to an AIN model.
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
// The same for the text dump in the file at `path`.
void read_text(const char *path, struct ain *ain);
