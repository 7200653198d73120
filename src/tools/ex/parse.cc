// ex_parse: runs the EX source parser over one input and its includes.
#include <cerrno>
#include <cstring>

#include "ast.h"
#include "tabulo.h"
#include "tessel/ex_writer.h"
#include "tessel/pool.h"

int yex_parse(void);

// One parse: records from the heap (no receiver) or from block memory,
// each block given to on_block as soon as it is finished.
static struct ex *parse(FILE *in, void (*on_block)(void *ctx, const struct ex_block *b, void *mark), void *ctx)
{
	ex_parse_clear_error();
	ex_data = nullptr;
	ast_mem_begin(on_block != nullptr);
	ex_lexer_begin(in);
	tabulo_text_pool_begin();
	ast_on_block = on_block;
	ast_on_block_ctx = ctx;
	int rc = yex_parse();
	ex_lexer_end();
	struct ex *ex = ex_data;
	ex_data = nullptr;
	// The model owns its strings' pool; without a model, nothing in the
	// pool is referenced any more (the parser has released its values).
	struct text_pool *pool = tabulo_text_pool_take();
	if (ex)
		ex->pool = pool;
	else
		pool_destroy(pool);
	// Every text that did not convert is reported. The first of them
	// stood before any other error (which ends the parse), so the run
	// ends with the converter's message, as it would at that text.
	if (tabulo_report_conversions()) {
		ex_parse_clear_error();
		PARSE_FAIL("iconv: %s", strerror(EILSEQ));
	}
	bool failed = rc != 0 || ex_parse_failed() || !ex;
	if (failed)
		ast_release_blocks();
	ast_on_block = nullptr;
	ast_on_block_ctx = nullptr;
	ast_mem_end();
	if (failed) {
		ex_free(ex);
		ex_parse_report_error();
	}
	return ex;
}

struct ex *ex_parse(FILE *in)
{
	return parse(in, nullptr, nullptr);
}

struct ex *ex_parse_giving(FILE *in, void (*on_block)(void *ctx, const struct ex_block *b, void *mark), void *ctx)
{
	return parse(in, on_block, ctx);
}

void ex_parse_release(void *mark)
{
	ast_mem_release(mark);
}

void ex_parse_to_stream(void *stream, const struct ex_block *b, void *mark)
{
	struct ex_stream *st = static_cast<struct ex_stream *>(stream);
	if (b)
		ex_stream_block(st, b, ex_parse_release, mark);
	else
		ex_stream_stop(st);
}
