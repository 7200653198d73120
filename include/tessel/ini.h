// The INI reader: project (.pje) and include (.inc) files as a flat array of named values.
#pragma once

#include <cstddef>

struct string;
struct ini_entry;

enum ini_value_type {
	INI_NULL = 0,        // a list element that was never assigned
	INI_INTEGER = 1,
	INI_BOOLEAN = 2,
	INI_STRING = 3,
	INI_LIST = 4,
	_INI_LIST_ENTRY = 5, // name[i] = value, before merging into a list
	INI_FORMATION = 6,
	INI_NR_TYPES = 7,
};

// A value owns everything it points to.
struct ini_value {
	enum ini_value_type type;
	union {
		int i;                // INI_INTEGER; INI_BOOLEAN (1 true, 0 false)
		struct string *s;     // INI_STRING
		struct {              // INI_LIST
			int list_size;
			struct ini_value *list;
		};
		struct {              // _INI_LIST_ENTRY
			int _list_pos;
			struct ini_value *_list_value;
		};
		struct {              // INI_FORMATION
			int nr_entries;
			struct ini_entry *entries;
		};
	};
};

struct ini_entry {
	struct string *name;
	struct ini_value value;
};

// The largest index a list-element assignment (name[i] = v) may use at the
// top level, where the list grows to hold it.
#define INI_MAX_LIST_INDEX 65535

// Reads the file at `path`. Returns the top-level entries in file order
// (list-element assignments merged into their lists) and their count in
// *nr_entries; the caller owns the array and every entry. All failures are
// fatal. Characters outside the language's tokens are copied to standard
// output and otherwise ignored.
struct ini_entry *ini_parse(const char *path, int *nr_entries);
// The same for `len` bytes in memory.
struct ini_entry *ini_parse_string(const char *text, size_t len, int *nr_entries);

// An entry taking over `name` and `value`.
struct ini_entry ini_make_entry(struct string *name, struct ini_value value);
// Releases an entry's name and value (not the entry record itself).
void ini_free_entry(struct ini_entry *entry);
// Releases what a value holds (strings, list elements, formation entries).
void ini_free_value(struct ini_value *value);
// Releases an array from ini_parse with all its entries.
void ini_free_entries(struct ini_entry *entries, int nr_entries);
