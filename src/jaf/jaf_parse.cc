// jaf_parse: runs the JAF scanner and parser over a list of files, and the model definitions made while parsing.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "jaf.h"
#include "ain_text.h"
#include "tessel/string.h"
#include "tessel/system.h"

int jaf_yyparse(void);

struct ain *jaf_ain_out;
struct jaf_block *jaf_toplevel;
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
	if (ain_get_functype(ain, name) >= 0) {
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
	FILE *f = file_open_utf8(path, "rb");
	if (!f)
		ERROR("Opening input file '%s': %s", path, strerror(errno));
	return f;
}

// Appends the file's base name to the model's file names and an
// end-of-file item carrying its number to the top-level block.
static void insert_eof(struct ain *ain, const char *path)
{
	const char *slash = strrchr(path, '/');
	const char *base = slash ? slash + 1 : path;
	unsigned no = static_cast<unsigned>(ain_add_file(ain, base));
	jaf_block_append(jaf_toplevel, jaf_eof(no));
}

// The arena of the parse in progress; whatever of it a parse abandoned
// by a fatal error left is released when the next parse starts.
static struct jaf_arena *parse_arena;

static void release_parse(void)
{
	jaf_lexer_end();
	jaf_toplevel = nullptr;
	jaf_ain_out = nullptr;
	jaf_arena_destroy(parse_arena);
	parse_arena = nullptr;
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

struct jaf_block *jaf_parse(struct ain *ain, const char **files, unsigned nr_files)
{
	// Names classified for another model (a parse abandoned by a fatal
	// error) must not carry over; the names go before their arena.
	release_parse();
	parse_arena = jaf_arena_create();
	jaf_arena_scope scope(parse_arena);
	jaf_ain_out = ain;
	jaf_toplevel = jaf_block(nullptr);
	jaf_failure.clear();
	jaf_failed = false;
	for (unsigned i = 0; i < nr_files; i++) {
		jaf_file = files[i];
		jaf_line = 1;
		FILE *in = open_jaf_file(files[i]);
		jaf_lexer_begin(in);
		int rc = jaf_yyparse();
		if (in != stdin)
			fclose(in);
		if (rc != 0 || jaf_failed)
			parse_failed(files[i]);
		insert_eof(ain, files[i]);
	}
	jaf_lexer_end();
	jaf_end_type_sharing();
	struct jaf_block *block = jaf_toplevel;
	block->arena = parse_arena;
	parse_arena = nullptr;
	jaf_toplevel = nullptr;
	jaf_ain_out = nullptr;
	return block;
}
