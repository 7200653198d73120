// jaf_parse: runs the JAF scanner and parser over a list of files, and the model definitions made while parsing.
#include <cerrno>
#include <cstdint>
#include <cstdarg>
#include <cstring>
#include <string>

#include "jaf.h"
#include "ain_text.h"
#include "tessel/string.h"
#include "tessel/system.h"

int jaf_yyparse(struct jaf_parse_state *ps);

struct ain *jaf_ain_out;
const char *jaf_file;
unsigned long jaf_line;

// The first error that stopped the parse (empty when none).
static std::string jaf_failure;
static bool jaf_failed;

void jaf_parse_fail(const char *fmt, ...)
{
	if (jaf_failed)
		return;
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	jaf_failure = buf;
	jaf_failed = true;
}

void jaf_define_struct(struct ain *ain, struct jaf_block_item *item)
{
	if (item->kind != JAF_DECL_STRUCT)
		ERROR("Not a structure definition");
	if (!item->struc.name)
		ERROR("Anonymous structs not supported");
	char *name = encode_text(item->struc.name->text);
	if (ain_get_struct(ain, name)) {
		free(name);
		ERROR("Redefining structs not supported");
	}
	item->struc.struct_no = ain_add_struct(ain, name);
	free(name);
}

void jaf_define_functype(struct ain *ain, struct jaf_fundecl *fundecl)
{
	char *name = encode_text(fundecl->name->text);
	if (jaf_functype_defined(ain, name)) {
		free(name);
		ERROR("Multiple definitions of function type '%s'", fundecl->name->text);
	}
	struct ain_function_type t = {};
	t.name = name;
	t.return_type.data = AIN_VOID;
	t.return_type.struc = -1;
	// The record is copied; its name is taken over by the model.
	fundecl->func_no = ain_add_functype(ain, &t);
}

static FILE *open_jaf_file(const char *path)
{
	if (!strcmp(path, "-"))
		return stdin;
	FILE *f = file_open_read(path);
	if (!f)
		ERROR("Opening input file '%s': %s", path, strerror(errno));
	return f;
}

int32_t jaf_pending_start(struct jaf_parse_state *ps)
{
	return ps->nr_pending;
}

void jaf_pending_push(struct jaf_parse_state *ps, struct jaf_block_item *item)
{
	if (ps->nr_pending == ps->cap_pending) {
		if (ps->cap_pending >= INT32_MAX / 2)
			ERROR("Too many items in one block");
		const int32_t cap = ps->cap_pending ? ps->cap_pending * 2 : 1024;
		ps->pending = static_cast<struct jaf_block_item **>(
			xrealloc_array(ps->pending, static_cast<size_t>(ps->cap_pending), static_cast<size_t>(cap),
				sizeof(ps->pending[0])));
		ps->cap_pending = cap;
	}
	ps->pending[ps->nr_pending++] = item;
}

struct jaf_block *jaf_pending_block(struct jaf_parse_state *ps, int32_t start)
{
	struct jaf_block *block = jaf_block_of(ps->arena, ps->pending + start, ps->nr_pending - start);
	ps->nr_pending = start;
	return block;
}

// Appends the file's base name to the model's file names and an
// end-of-file item carrying its number to the top-level items.
static void insert_eof(struct jaf_parse_state *ps, struct ain *ain, const char *path)
{
	const char *slash = strrchr(path, '/');
	const char *base = slash ? slash + 1 : path;
	unsigned no = static_cast<unsigned>(ain_add_file(ain, base));
	jaf_pending_push(ps, jaf_eof(ps->arena, no));
}

// The parse in progress. A parse abandoned by a fatal error leaves its
// arena here; it is released when the next parse starts.
static struct jaf_parse_state parse_state;

static void release_parse(void)
{
	jaf_lexer_end();
	jaf_ain_out = nullptr;
	jaf_arena_destroy(parse_state.arena);
	free(parse_state.pending);
	parse_state = {};
}

// Releases what the parse collected, then reports the error.
[[noreturn]] static void parse_failed(const char *path)
{
	release_parse();
	std::string msg = jaf_failure;
	jaf_failure.clear();
	jaf_failed = false;
	if (!msg.empty())
		ERROR("%s", msg.c_str());
	ERROR("Failed to parse .jaf file: %s", path);
}

static struct jaf_block *parse_files(struct ain *ain, const char **files, unsigned nr_files, bool enter_globals)
{
	// Names classified for another model (a parse abandoned by a fatal
	// error) must not carry over; the names go before their arena.
	release_parse();
	struct jaf_arena *arena = jaf_arena_create();
	parse_state.arena = arena;
	parse_state.enter_globals = enter_globals;
	jaf_ain_out = ain;
	jaf_failure.clear();
	jaf_failed = false;
	for (unsigned i = 0; i < nr_files; i++) {
		jaf_file = files[i];
		jaf_line = 1;
		FILE *in = open_jaf_file(files[i]);
		jaf_lexer_begin(in);
		int rc = jaf_yyparse(&parse_state);
		if (in != stdin)
			fclose(in);
		if (rc != 0 || jaf_failed)
			parse_failed(files[i]);
		// Every file's declarations stay pending: the top-level block is
		// made once, exactly as large as all of them.
		insert_eof(&parse_state, ain, files[i]);
	}
	jaf_lexer_end();
	struct jaf_block *block = jaf_pending_block(&parse_state, 0);
	block->arena = arena;
	free(parse_state.pending);
	parse_state = {};
	jaf_ain_out = nullptr;
	return block;
}

struct jaf_block *jaf_parse(struct ain *ain, const char **files, unsigned nr_files)
{
	return parse_files(ain, files, nr_files, false);
}

struct jaf_block *jaf_parse_program(struct ain *ain, const char **files, unsigned nr_files)
{
	return parse_files(ain, files, nr_files, true);
}
