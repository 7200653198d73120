// The JSON import: a declaration document applied to an AIN model.
#pragma once

#include <cstddef>

struct ain;

// Applies a JSON declaration document to the model: each section present
// replaces the model's; the rest is kept. `name` names the document in
// the message for a text that is not JSON. Every problem is fatal; the
// model is then left partly imported (every record in it complete, so it
// can still be freed).
void read_declarations_memory(const char *text, size_t len, const char *name, struct ain *ain);
// The same for the document in the file at `path`.
void read_declarations(const char *path, struct ain *ain);
