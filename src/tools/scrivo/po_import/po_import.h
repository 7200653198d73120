// The PO import: a gettext catalogue of strings and messages (as scrutor
// --po writes it, translated in a PO editor) applied to an AIN model.
#pragma once

#include <cstddef>

struct ain;

// Reads the whole catalogue, then applies it: every entry whose msgctxt is
// s[N] or m[N] and whose msgstr is non-empty and not marked fuzzy replaces
// that text, converted from UTF-8 into the AIN encoding; a msgid
// that differs from the model's text gives a warning naming the entry. Syntax
// errors are fatal at once with "ERROR: NAME:LINE: ..."; entries that
// cannot be applied (an unknown or out-of-range msgctxt, plural forms, a
// text the AIN encoding lacks characters of) are all reported, each with
// its line, before the run ends; nothing is changed then. Prints how many
// strings and messages changed. `name` names the catalogue in messages.
void read_po_memory(const char *data, size_t len, const char *name, struct ain *ain);
// The same for the catalogue in the file at `path` ("-": standard input).
void read_po(const char *path, struct ain *ain);
