// The text import: a text dump of strings and messages applied to an AIN model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ain;

// Parses the whole text (the bytes of a text dump, as read from the file)
// and only then applies its assignments to the model, in text order. Parse
// errors end the run with "ERROR: At line N: ..."; an assignment to a
// number outside the table is fatal before anything is applied. A carriage
// return directly before a line feed is dropped, as reading in text mode
// does, and a UTF-8 byte-order mark at the start is skipped. Every literal
// that does not convert into the AIN encoding is reported, naming `name`,
// its line, its entry and its characters, before the run ends with
// "iconv: ...".
void read_text_memory(const char *data, size_t len, struct ain *ain, const char *name = "-");
// The same for the text dump in the file at `path`.
void read_text(const char *path, struct ain *ain);

struct string;

// A new text for string or message number `index` (the numbers checked).
struct text_replacement {
	bool message;
	int32_t index;
	struct string *text;
};
// Stores each text at its number in order, releasing the old one (a
// number given twice ends with the last text); the texts become the
// model's and the list's entries are set to null. Enum symbols that were
// a replaced string's text follow it, and a built string index is rebuilt.
void ain_replace_texts(struct ain *ain, std::vector<text_replacement> &list);
