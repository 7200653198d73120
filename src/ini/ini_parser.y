/* The INI grammar of project and include files. */
%code requires {
#include "tessel/ini.h"
}

%code {
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ini_internal.h"
#include "tessel/string.h"
#include "tessel/system.h"

struct ini_value *ini_parsed;
static std::string ini_failure;

static struct ini_value *ini_new_value(enum ini_value_type type)
{
	struct ini_value *v = static_cast<struct ini_value *>(xcalloc(1, sizeof(struct ini_value)));
	v->type = type;
	return v;
}

static void ini_delete_value(struct ini_value *v)
{
	if (!v)
		return;
	ini_free_value(v);
	free(v);
}

// Appends *element to a list value (taking over what it holds).
static void ini_list_append(struct ini_value *list, struct ini_value *element)
{
	array_push(list->list, list->list_size) = *element;
	free(element);
}

static void ini_entries_append(struct ini_value *formation, struct ini_entry *entry)
{
	array_push(formation->entries, formation->nr_entries) = *entry;
	free(entry);
}

static struct ini_entry *ini_new_entry(struct string *name, struct ini_value *value)
{
	struct ini_entry *e = static_cast<struct ini_entry *>(xmalloc(sizeof(struct ini_entry)));
	*e = ini_make_entry(name, *value);
	free(value);
	return e;
}

void yini_error(const char *msg)
{
	char line[32];
	snprintf(line, sizeof line, "%lu", yini_line);
	ini_failure = std::string("at line ") + line + ": " + msg;
}

const char *ini_parser_failure(void)
{
	return ini_failure.c_str();
}

void ini_parser_reset(void)
{
	ini_parsed = nullptr;
	ini_failure.clear();
}
}

%define api.prefix {yini_}

%union {
	int i;
	struct string *s;
	struct ini_value *value;
	struct ini_entry *entry;
}

%token TRUE FALSE FORMATION
%token <i> INTEGER
%token <s> STRING IDENTIFIER

%type <value> entries value values
%type <entry> entry

%destructor { free_string($$); } <s>
%destructor { ini_delete_value($$); } <value>
%destructor { if ($$) { ini_free_entry($$); free($$); } } <entry>

%%

ini
	: entries { ini_parsed = $1; }
	;

entries
	: entry { $$ = ini_new_value(INI_FORMATION); ini_entries_append($$, $1); }
	| entries entry { $$ = $1; ini_entries_append($$, $2); }
	;

entry
	: IDENTIFIER '=' value { $$ = ini_new_entry($1, $3); }
	| IDENTIFIER '[' INTEGER ']' '=' value {
		struct ini_value *v = ini_new_value(_INI_LIST_ENTRY);
		v->_list_pos = $3;
		v->_list_value = $6;
		$$ = ini_new_entry($1, v);
	}
	| FORMATION STRING '{' entries '}' { $$ = ini_new_entry($2, $4); }
	;

value
	: INTEGER { $$ = ini_new_value(INI_INTEGER); $$->i = $1; }
	| TRUE { $$ = ini_new_value(INI_BOOLEAN); $$->i = 1; }
	| FALSE { $$ = ini_new_value(INI_BOOLEAN); $$->i = 0; }
	| STRING { $$ = ini_new_value(INI_STRING); $$->s = $1; }
	| '{' '}' { $$ = ini_new_value(INI_LIST); }
	| '{' values '}' { $$ = $2; }
	| '{' values ',' '}' { $$ = $2; }
	;

values
	: value { $$ = ini_new_value(INI_LIST); ini_list_append($$, $1); }
	| values ',' value { $$ = $1; ini_list_append($$, $3); }
	;

%%
