// Test support for JAF analysis: the fixture and the printers of annotated trees.
#include "sema_support.h"

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "unit/jaf_parse/tree_print.h"
#include "ain_text.h"
#include "support/fatal.h"
#include "tessel/string.h"

// Turns analysed JAF trees into text that tests can compare, and runs sources through the parser
// and the analyser to get such trees. analyze() writes the sources into the fixture's temporary
// directory, parses them into a new model and leaves the results in `ain` and `tree`, where
// fundecl() and last_type() read them. The next analyze() releases that pair, so pointers into an
// earlier tree must not be kept. body() and failure() wrap the same path: one returns the printed
// statements of f, the other the fatal message.
std::string sema_type(const struct ain_type &t)
{
	// Handled before the model's type printer is called. For this type struc holds a function
	// number, so `&h` with h as function 3 gives "function#3".
	if (t.data == JAF_FUNCTION_REF)
		return "function#" + std::to_string(t.struc);
	char *s = ain_strtype_d(nullptr, &t);
	std::string r = s;
	free(s);
	// The number keeps two different structures or function types from printing as the same text.
	if (t.data == AIN_STRUCT || t.data == AIN_REF_STRUCT || t.data == AIN_FUNC_TYPE)
		r += "#" + std::to_string(t.struc);
	return r;
}

std::string sema_type(const struct jaf_valuetype &t)
{
	// Zeroed first, because the analyser's type supplies just three of the members and the printer
	// receives the whole structure.
	struct ain_type full = {};
	full.data = t.data;
	full.struc = t.struc;
	full.rank = t.rank;
	return sema_type(full);
}

static std::string float_text(float f)
{
	char buf[64];
	// %g drops trailing zeros, so 2.0 prints as "2f" and 1.5 as "1.5f"; the suffix tells a
	// converted constant from an int "2".
	snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
	return std::string(buf) + "f";
}

std::string sema_print_expr(const struct jaf_expression *e)
{
	if (!e)
		return "<none>";
	switch (e->type) {
	case JAF_EXP_VOID: return "<void>";
	case JAF_EXP_INT: return std::to_string(e->i);
	case JAF_EXP_FLOAT: return float_text(e->f);
	case JAF_EXP_STRING: return "\"" + jaf_print_text(e->s) + "\"";
	case JAF_EXP_CHAR: return "'" + jaf_print_text(e->s) + "'";
	case JAF_EXP_IDENTIFIER: {
		// A function name has its number in the value type, not in var_no, so this test must come
		// before the variable kinds.
		if (e->valuetype.data == JAF_FUNCTION_REF)
			return jaf_print_text(e->ident.name) + "#F" + std::to_string(e->valuetype.struc);
		const char *kind = e->ident.var_type == AIN_VAR_GLOBAL ? "#G" : e->ident.var_type == AIN_VAR_LOCAL ? "#L" : "#?";
		return jaf_print_text(e->ident.name) + kind + std::to_string(e->ident.var_no);
	}
	case JAF_EXP_UNARY:
		return std::string("(") + jaf_print_op(e->op) + " " + sema_print_expr(e->expr) + ")";
	case JAF_EXP_BINARY:
		return std::string("(") + jaf_print_op(e->op) + " " + sema_print_expr(e->lhs) + " " + sema_print_expr(e->rhs) + ")";
	case JAF_EXP_TERNARY:
		return "(? " + sema_print_expr(e->condition) + " " + sema_print_expr(e->consequent) + " "
			+ sema_print_expr(e->alternative) + ")";
	case JAF_EXP_FUNCALL:
	case JAF_EXP_SYSCALL: {
		std::string s = e->type == JAF_EXP_FUNCALL ? "(call#" : "(sys#";
		s += std::to_string(e->call.func_no);
		if (e->call.fun)
			s += " " + sema_print_expr(e->call.fun);
		for (int32_t i = 0; i < e->call.args->nr_items; i++) {
			s += " " + sema_print_expr(e->call.args->items[i]);
			// The slot can differ from the argument's position: in takes_ref(i, 1) the reference
			// takes slots 0 and 1, so the second argument prints as "1/2". A call without a slot
			// table shows "?".
			if (e->type == JAF_EXP_FUNCALL)
				s += "/" + (e->call.args->var_nos ? std::to_string(e->call.args->var_nos[i]) : std::string("?"));
		}
		return s + ")";
	}
	case JAF_EXP_CAST:
		return std::string("(cast ") + jaf_typestr(e->cast.type) + " " + sema_print_expr(e->cast.expr) + ")";
	case JAF_EXP_MEMBER:
		return "(. " + sema_print_expr(e->member.struc) + " " + jaf_print_text(e->member.name) + "#"
			+ std::to_string(e->member.member_no) + ")";
	case JAF_EXP_SEQ:
		return "(, " + sema_print_expr(e->seq.head) + " " + sema_print_expr(e->seq.tail) + ")";
	case JAF_EXP_SUBSCRIPT:
		return "([] " + sema_print_expr(e->subscript.expr) + " " + sema_print_expr(e->subscript.index) + ")";
	}
	return "?expr";
}

static std::string print_block(const struct jaf_block *b)
{
	std::string s = "{";
	// The null test in the loop condition makes an absent block print as "{}", like an empty one.
	for (int32_t i = 0; b && i < b->nr_items; i++)
		s += (i ? " " : "") + sema_print_item(b->items[i]);
	return s + "}";
}

std::string sema_print_item(const struct jaf_block_item *item)
{
	if (!item)
		return "<none>";
	switch (item->kind) {
	case JAF_DECL_VAR: {
		std::string s = "(var " + jaf_print_text(item->var.name) + "#" + std::to_string(item->var.var_no);
		for (unsigned i = 0; i < item->var.array_rank; i++)
			s += " [" + sema_print_expr(item->var.array_dims[i]) + "]";
		if (item->var.init)
			s += " " + sema_print_expr(item->var.init);
		return s + ")";
	}
	case JAF_STMT_EXPRESSION: return item->expr ? sema_print_expr(item->expr) : "(empty)";
	case JAF_STMT_RETURN: return item->expr ? "(return " + sema_print_expr(item->expr) + ")" : "(return)";
	case JAF_STMT_COMPOUND: return print_block(item->block);
	case JAF_STMT_IF:
		return "(if " + sema_print_expr(item->cond.test) + " " + sema_print_item(item->cond.consequent)
			+ (item->cond.alternative ? " " + sema_print_item(item->cond.alternative) : "") + ")";
	case JAF_STMT_WHILE:
		return "(while " + sema_print_expr(item->while_loop.test) + " " + sema_print_item(item->while_loop.body) + ")";
	case JAF_STMT_DO_WHILE:
		// The body is printed before the test, in the order in which the loop runs them.
		return "(do " + sema_print_item(item->while_loop.body) + " " + sema_print_expr(item->while_loop.test) + ")";
	case JAF_STMT_FOR:
		return "(for " + print_block(item->for_loop.init) + " " + sema_print_expr(item->for_loop.test) + " "
			+ sema_print_expr(item->for_loop.after) + " " + sema_print_item(item->for_loop.body) + ")";
	case JAF_STMT_MESSAGE:
		return "(msg '" + jaf_print_text(item->msg.text) + "' #" + std::to_string(item->msg.func_no) + ")";
	default:
		return "(kind " + std::to_string(static_cast<int>(item->kind)) + ")";
	}
}

// ---- Fixture ----

void JafSema::SetUpTestSuite()
{
	scrivo_set_converters("UTF-8", "CP932");
}

void JafSema::SetUp()
{
	// mkdtemp() replaces the X's in place, so the template has to be a writable array and is
	// copied to `dir` afterwards.
	char tmpl[] = "/tmp/jaf_sema_XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	dir = tmpl;
}

void JafSema::release()
{
	// Trees with switch statements are released without the check that
	// stops the compilation at them.
	jaf_discard_block(tree);
	// Cleared so that a second release() does not free the same tree again and fundecl() finds
	// nothing in it.
	tree = nullptr;
	if (ain)
		ain_free(ain);
	ain = nullptr;
}

void JafSema::TearDown()
{
	release();
	// A path appears once for each analyze() that wrote it, so later unlinks of it fail
	// harmlessly. The files must go first, as rmdir() removes only an empty directory.
	for (const std::string &p : written)
		unlink(p.c_str());
	rmdir(dir.c_str());
}

struct jaf_block *JafSema::analyze(const std::vector<std::string> &sources, int version)
{
	release();
	ain = ain_new(version);
	tree = nullptr;
	if (prepare)
		prepare(ain);
	std::vector<std::string> paths;
	for (size_t i = 0; i < sources.size(); i++) {
		// Names depend on the index alone: a later call in the same test overwrites f0.jaf, f1.jaf
		// and so on.
		std::string path = dir + "/f" + std::to_string(i) + ".jaf";
		FILE *f = fopen(path.c_str(), "wb");
		EXPECT_NE(f, nullptr);
		fwrite(sources[i].data(), 1, sources[i].size(), f);
		fclose(f);
		written.push_back(path);
		paths.push_back(path);
	}
	// Filled in a second loop because `paths` may move its strings while it grows, which would
	// leave earlier c_str() pointers dangling.
	std::vector<const char *> files;
	for (const std::string &p : paths)
		files.push_back(p.c_str());
	tree = jaf_parse(ain, files.data(), static_cast<unsigned>(files.size()));
	// The analysis annotates the tree in place, so it must hand back the pointer it was given.
	EXPECT_EQ(jaf_static_analyze(ain, tree), tree);
	return tree;
}

struct jaf_fundecl *JafSema::fundecl(const char *name)
{
	for (int32_t i = 0; tree && i < tree->nr_items; i++) {
		struct jaf_block_item *item = tree->items[i];
		if (item->kind == JAF_DECL_FUN && jaf_print_text(item->fun.name) == name)
			return &item->fun;
	}
	return nullptr;
}

std::string JafSema::body(const std::string &prelude, const std::string &stmts)
{
	fatal_guard guard;
	try {
		analyze(prelude + "\nvoid f() {" + stmts + "}");
	} catch (const fatal_error &e) {
		ADD_FAILURE() << stmts << ": " << e.what();
		return "<error>";
	}
	struct jaf_fundecl *f = fundecl("f");
	if (!f)
		return "<no f>";
	std::string s;
	for (int32_t i = 0; f->body && i < f->body->nr_items; i++)
		s += (i ? " " : "") + sema_print_item(f->body->items[i]);
	return s;
}

std::string JafSema::last_type()
{
	// Works on the tree left by the latest analyze() or body(), so one of them has to run first.
	struct jaf_fundecl *f = fundecl("f");
	if (!f || !f->body || f->body->nr_items == 0)
		return "<none>";
	const struct jaf_block_item *item = f->body->items[f->body->nr_items - 1];
	if ((item->kind != JAF_STMT_EXPRESSION && item->kind != JAF_STMT_RETURN) || !item->expr)
		return "<no expression>";
	return sema_type(item->expr->valuetype);
}

std::string JafSema::failure(const std::vector<std::string> &sources, std::string *err, int version)
{
	std::string msg;
	::testing::internal::CaptureStderr();
	{
		// The inner scope ends the guard before the captured stderr is collected.
		fatal_guard guard;
		try {
			analyze(sources, version);
			ADD_FAILURE() << "no error for: " << sources.back();
		} catch (const fatal_error &e) {
			EXPECT_EQ(e.status, 1);
			msg = e.what();
		}
	}
	std::string captured = ::testing::internal::GetCapturedStderr();
	if (err)
		*err = captured;
	// The tree and the model stay whole after an error: release() frees them.
	size_t p = msg.find("): ");
	// Cuts the location: in "*ERROR*(x): Bad" the "): " is at 9, so the text from 12 on, "Bad",
	// remains. A message without that prefix is kept whole.
	if (msg.rfind("*ERROR*(", 0) == 0 && p != std::string::npos)
		msg = msg.substr(p + 3);
	while (!msg.empty() && msg.back() == '\n')
		msg.pop_back();
	return msg;
}
