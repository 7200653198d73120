// The INI reader: parses a project or include file and merges list-element assignments.
#include "tessel/ini.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ini_internal.h"
#include "tessel/string.h"
#include "tessel/system.h"

// Turns INI text into an array of named entries that the caller releases with ini_free_entries.
// ini_parse loads a whole file and passes it to ini_parse_string, which runs the scanner and
// parser, takes their tree from the global ini_parsed and has ini_merge fold name[i] assignments
// into lists. Scanner and parser state is global, so one parse must end before another starts.
int yini_parse(void);

struct ini_entry ini_make_entry(struct string *name, struct ini_value value)
{
	struct ini_entry e;
	e.name = name;
	e.value = value;
	return e;
}

// Releases what the value owns, recursively, but not the struct itself. It ends as INI_NULL, so a
// second call finds nothing to free.
void ini_free_value(struct ini_value *v)
{
	switch (v->type) {
	case INI_STRING:
		free_string(v->s);
		break;
	case INI_LIST:
		for (struct ini_value &element : array_span(v->list, v->list_size))
			ini_free_value(&element);
		free(v->list);
		break;
	case _INI_LIST_ENTRY:
		if (v->_list_value) {
			ini_free_value(v->_list_value);
			free(v->_list_value);
		}
		break;
	case INI_FORMATION:
		ini_free_entries(v->entries, v->nr_entries);
		break;
	default:
		break;
	}
	*v = {};
	v->type = INI_NULL;
}

void ini_free_entry(struct ini_entry *entry)
{
	if (entry->name)
		free_string(entry->name);
	entry->name = nullptr;
	ini_free_value(&entry->value);
}

// Frees the array too, so it must be a heap block of its own.
void ini_free_entries(struct ini_entry *entries, int nr_entries)
{
	for (struct ini_entry &e : array_span(entries, nr_entries))
		ini_free_entry(&e);
	free(entries);
}

static bool ini_same_name(const struct string *a, const struct string *b)
{
	return a->size == b->size && !memcmp(a->text, b->text, static_cast<size_t>(a->size));
}

// The top-level entries in file order. An assignment name[i] = v stores v as
// element i of the first earlier entry of that name, which must be a list
// (one is appended when there is none); the list grows to hold element i,
// with never-assigned elements between.
static struct ini_entry *ini_merge(struct ini_value *parsed, int *nr_entries)
{
	struct ini_entry *result = nullptr;
	int32_t nr_result = 0;
	int32_t i = 0;
	for (; i < parsed->nr_entries; i++) {
		struct ini_entry *e = &parsed->entries[i];
		if (e->value.type != _INI_LIST_ENTRY) {
			// A shallow move: clearing the source keeps the final release of parsed from freeing
			// the same pointers. Repeated plain names stay separate entries.
			array_push(result, nr_result) = *e;
			*e = {};
			continue;
		}
		struct ini_entry *target = nullptr;
		for (struct ini_entry &r : array_span(result, nr_result)) {
			if (ini_same_name(r.name, e->name)) {
				target = &r;
				break;
			}
		}
		int pos = e->value._list_pos;
		const char *failure = nullptr;
		if (target && target->value.type != INI_LIST)
			failure = "list assignment to non-list: ";
		else if (pos > INI_MAX_LIST_INDEX)
			failure = "list index too large: ";
		if (failure) {
			// Built before the frees, because the name belongs to parsed.
			std::string msg = std::string(failure) + e->name->text + "[" + std::to_string(pos) + "]";
			ini_free_entries(result, nr_result);
			ini_free_value(parsed);
			free(parsed);
			ERROR("%s", msg.c_str());
		}
		if (!target) {
			struct ini_value list = {};
			list.type = INI_LIST;
			target = &array_push(result, nr_result);
			*target = ini_make_entry(e->name, list);
			// The new list entry owns the name now, so ini_free_entry below must not see it.
			e->name = nullptr;
		}
		struct ini_value *list = &target->value;
		// With 2 elements and pos 4 the list grows to 5, and elements 2 and 3 stay unassigned.
		if (pos >= list->list_size) {
			list->list = static_cast<struct ini_value *>(
				xrealloc_array(list->list, static_cast<size_t>(list->list_size),
					static_cast<size_t>(pos) + 1, sizeof(struct ini_value)));
			list->list_size = pos + 1;
		}
		// When an index is assigned twice, the later value wins.
		ini_free_value(&list->list[pos]);
		list->list[pos] = *e->value._list_value;
		free(e->value._list_value);
		// The contents now belong to the list; a pointer left here would make ini_free_entry free
		// them again.
		e->value._list_value = nullptr;
		ini_free_entry(e);
	}
	// Every entry has been emptied by now, so this frees little more than the array.
	ini_free_value(parsed);
	free(parsed);
	*nr_entries = nr_result;
	return result;
}

struct ini_entry *ini_parse_string(const char *text, size_t len, int *nr_entries)
{
	ini_lexer_begin(text, len);
	ini_parser_reset();
	int rc = yini_parse();
	struct ini_value *parsed = ini_parsed;
	ini_parsed = nullptr;
	if (rc != 0 || !parsed) {
		if (parsed) {
			ini_free_value(parsed);
			free(parsed);
		}
		// The scanner's message takes precedence over the parser's, and the bare line number is
		// the last resort.
		std::string msg = *ini_lexer_failure() ? ini_lexer_failure() : ini_parser_failure();
		if (msg.empty())
			msg = "at line " + std::to_string(yini_line) + ": syntax error";
		ini_parser_reset();
		ERROR("%s", msg.c_str());
	}
	return ini_merge(parsed, nr_entries);
}

struct ini_entry *ini_parse(const char *path, int *nr_entries)
{
	FILE *f = file_open_read(path);
	if (!f)
		ERROR("failed to open '%s': %s", path, strerror(errno));
	std::string data;
	char chunk[65536];
	for (;;) {
		size_t n = fread(chunk, 1, sizeof chunk, f);
		data.append(chunk, n);
		// A short read means end of file or an error; ferror tells which.
		if (n < sizeof chunk)
			break;
	}
	if (ferror(f)) {
		// Saved first, since fclose may change errno.
		int e = errno;
		fclose(f);
		ERROR("failed to read '%s': %s", path, strerror(e));
	}
	fclose(f);
	return ini_parse_string(data.data(), data.size(), nr_entries);
}
