// Test support: prints JAF syntax trees as nested lists.
#include "tree_print.h"

#include <cstdio>

#include "tessel/string.h"

// The stored size sets how much is copied, so a null byte inside the text survives. An empty text
// prints as nothing, which keeps it apart from a missing one.
std::string jaf_print_text(const struct string *s)
{
	return s ? std::string(s->text, static_cast<size_t>(s->size)) : std::string("<none>");
}

// The operator's number is the index into the table, so the entries must follow the order of the
// enum, with a placeholder at 0. "&" stands there twice, at 1 among the unary operators and at 23
// among the binary ones; the number of operands tells them apart in a printed tree.
const char *jaf_print_op(enum jaf_operator op)
{
	static const char *const names[] = {
		"?op", "&", "pos", "neg", "~", "!", "++pre", "--pre", "post++", "post--",
		"*", "/", "%", "+", "-", "<<", ">>", "<", ">", "<=", ">=", "==", "!=",
		"&", "^", "|", "&&", "||",
		"=", "*=", "/=", "%=", "+=", "-=", "<<=", ">>=", "&=", "^=", "|=", "<-",
	};
	// A negative value turns into a huge unsigned one, so the single upper bound catches both
	// ends.
	unsigned i = static_cast<unsigned>(op);
	return i < sizeof names / sizeof names[0] ? names[i] : "?op";
}

// Qualifiers come out in a fixed order, whatever the order in the source: a const ref array of int
// with rank 2 gives "const ref array@int@2".
std::string jaf_print_type(const struct jaf_type_specifier *t)
{
	if (!t)
		return "<none>";
	std::string s;
	if (t->qualifiers & JAF_QUAL_CONST)
		s += "const ";
	if (t->qualifiers & JAF_QUAL_REF)
		s += "ref ";
	if (t->qualifiers & JAF_QUAL_CONSTRUCTOR)
		s += "ctor ";
	if (t->qualifiers & JAF_QUAL_DESTRUCTOR)
		s += "dtor ";
	if (t->qualifiers & JAF_QUAL_ARRAY)
		s += "array@";
	// Only a typedef prints its own name. Any other type prints its general type word, so two
	// different structures look alike here.
	s += t->type == JAF_TYPEDEF ? jaf_print_text(t->name) : jaf_typestr(t->type);
	if (t->qualifiers & JAF_QUAL_ARRAY)
		s += "@" + std::to_string(t->rank);
	return s;
}

// Operators come first and operands follow by recursion, so nesting shows without precedence
// rules, and stack use grows with the depth of the tree.
std::string jaf_print_expr(const struct jaf_expression *e)
{
	if (!e)
		return "<none>";
	char buf[64];
	switch (e->type) {
	case JAF_EXP_VOID:
		return "void";
	case JAF_EXP_INT:
		return std::to_string(e->i);
	case JAF_EXP_FLOAT:
		// The trailing f tells the float 1 ("1f") from the int 1 ("1"). %g keeps six significant
		// digits, so the buffer is ample, but floats that differ only beyond those digits print
		// the same.
		snprintf(buf, sizeof buf, "%gf", static_cast<double>(e->f));
		return buf;
	case JAF_EXP_STRING:
		return "\"" + jaf_print_text(e->s) + "\"";
	case JAF_EXP_CHAR:
		return "'" + jaf_print_text(e->s) + "'";
	case JAF_EXP_IDENTIFIER:
		return jaf_print_text(e->ident.name);
	case JAF_EXP_UNARY:
		return std::string("(") + jaf_print_op(e->op) + " " + jaf_print_expr(e->expr) + ")";
	case JAF_EXP_BINARY:
		return std::string("(") + jaf_print_op(e->op) + " " + jaf_print_expr(e->lhs) + " "
			+ jaf_print_expr(e->rhs) + ")";
	case JAF_EXP_TERNARY:
		return "(? " + jaf_print_expr(e->condition) + " " + jaf_print_expr(e->consequent) + " "
			+ jaf_print_expr(e->alternative) + ")";
	case JAF_EXP_FUNCALL:
	// Both calls share the argument loop, which reads the list without a null check: a call
	// without arguments still needs an empty list.
	case JAF_EXP_SYSCALL: {
		std::string s = e->type == JAF_EXP_FUNCALL ? "(call " + jaf_print_expr(e->call.fun)
			: "(syscall " + std::to_string(e->call.func_no);
		for (int32_t i = 0; i < e->call.args->nr_items; i++)
			s += " " + jaf_print_expr(e->call.args->items[i]);
		return s + ")";
	}
	case JAF_EXP_CAST:
		return std::string("(cast ") + jaf_typestr(e->cast.type) + " " + jaf_print_expr(e->cast.expr) + ")";
	case JAF_EXP_MEMBER:
		return "(. " + jaf_print_expr(e->member.struc) + " " + jaf_print_text(e->member.name) + ")";
	case JAF_EXP_SEQ:
		return "(, " + jaf_print_expr(e->seq.head) + " " + jaf_print_expr(e->seq.tail) + ")";
	case JAF_EXP_SUBSCRIPT:
		return "([] " + jaf_print_expr(e->subscript.expr) + " " + jaf_print_expr(e->subscript.index) + ")";
	}
	// The switch has no default, so a compiler that checks enum switches can point out a kind left
	// out; an unlisted value ends up here.
	return "?expr";
}

std::string jaf_print_block(const struct jaf_block *block)
{
	if (!block)
		return "<none>";
	std::string s;
	for (int32_t i = 0; i < block->nr_items; i++) {
		if (i)
			s += " ";
		s += jaf_print_item(block->items[i]);
	}
	return s;
}

static std::string braces(const struct jaf_block *block)
{
	return block ? "{" + jaf_print_block(block) + "}" : "<none>";
}

std::string jaf_print_item(const struct jaf_block_item *item)
{
	if (!item)
		return "<none>";
	switch (item->kind) {
	case JAF_DECL_VAR: {
		std::string s = "(var " + jaf_print_type(item->var.type) + " " + jaf_print_text(item->var.name);
		// One bracket per stored size; the rank in the type is printed separately, so a mismatch
		// between the two would be visible.
		for (unsigned i = 0; i < item->var.array_rank; i++)
			s += " [" + jaf_print_expr(item->var.array_dims[i]) + "]";
		if (item->var.init)
			s += " = " + jaf_print_expr(item->var.init);
		return s + ")";
	}
	// Function types use the same fields as functions, so only the opening word differs.
	case JAF_DECL_FUN:
	case JAF_DECL_FUNCTYPE:
		return std::string(item->kind == JAF_DECL_FUN ? "(fun " : "(functype ")
			+ jaf_print_type(item->fun.type) + " " + jaf_print_text(item->fun.name) + " "
			+ braces(item->fun.params) + " " + braces(item->fun.body) + ")";
	case JAF_DECL_STRUCT:
		return "(struct " + jaf_print_text(item->struc.name) + " " + braces(item->struc.members) + " "
			+ braces(item->struc.methods) + ")";
	case JAF_STMT_LABELED:
		return "(label " + jaf_print_text(item->label.name) + " " + jaf_print_item(item->label.stmt) + ")";
	case JAF_STMT_CASE:
		return "(case " + jaf_print_expr(item->swi_case.expr) + " " + jaf_print_item(item->swi_case.stmt) + ")";
	case JAF_STMT_DEFAULT:
		return "(default " + jaf_print_item(item->swi_case.stmt) + ")";
	case JAF_STMT_COMPOUND:
		return braces(item->block);
	case JAF_STMT_EXPRESSION:
		return item->expr ? "(expr " + jaf_print_expr(item->expr) + ")" : "(expr)";
	case JAF_STMT_RETURN:
		return item->expr ? "(return " + jaf_print_expr(item->expr) + ")" : "(return)";
	case JAF_STMT_IF:
		return "(if " + jaf_print_expr(item->cond.test) + " " + jaf_print_item(item->cond.consequent)
			+ (item->cond.alternative ? " " + jaf_print_item(item->cond.alternative) : "") + ")";
	case JAF_STMT_SWITCH:
		return "(switch " + jaf_print_expr(item->swi.expr) + " " + braces(item->swi.body) + ")";
	case JAF_STMT_WHILE:
		return "(while " + jaf_print_expr(item->while_loop.test) + " " + jaf_print_item(item->while_loop.body) + ")";
	// Body before test, in source order, the reverse of while.
	case JAF_STMT_DO_WHILE:
		return "(do " + jaf_print_item(item->while_loop.body) + " " + jaf_print_expr(item->while_loop.test) + ")";
	case JAF_STMT_FOR:
		return "(for " + braces(item->for_loop.init) + " " + jaf_print_expr(item->for_loop.test) + " "
			+ jaf_print_expr(item->for_loop.after) + " " + jaf_print_item(item->for_loop.body) + ")";
	case JAF_STMT_GOTO:
		return "(goto " + jaf_print_text(item->target) + ")";
	case JAF_STMT_CONTINUE:
		return "(continue)";
	case JAF_STMT_BREAK:
		return "(break)";
	case JAF_STMT_MESSAGE:
		return "(msg '" + jaf_print_text(item->msg.text) + "'" + (item->msg.func ? " " + jaf_print_text(item->msg.func) : "") + ")";
	case JAF_EOF:
		return "(eof " + std::to_string(item->file_no) + ")";
	}
	return "?item";
}
