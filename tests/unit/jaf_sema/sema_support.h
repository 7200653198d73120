// Test support for JAF analysis: sources analysed into fresh models, annotated trees printed, failures caught.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jaf.h"
#include "tessel/ain.h"

// An analysed expression as a nested list with its annotations:
// constants as written ("3", "2.5f", "\"s\""), variables as name#L<slot>
// or name#G<index>, function references as name#F<number>, calls as
// (call#<no> callee arg/<slot> ...), system calls as (sys#<no> args...),
// members as (. object name#<member>), casts as (cast <type> operand).
std::string sema_print_expr(const struct jaf_expression *e);
// A statement: expressions as above, (var name#<slot> init), (return e),
// (if ...), (while ...), (for ...), (msg "text" #<func>), blocks in braces.
std::string sema_print_item(const struct jaf_block_item *item);
// A type by its model name; the function-reference type as "function#N".
std::string sema_type(const struct ain_type &t);
std::string sema_type(const struct jaf_valuetype &t);

class JafSema : public ::testing::Test {
protected:
	static void SetUpTestSuite();
	void SetUp() override;
	void TearDown() override;

	// Parses and analyses the sources (one file each) into a new model of
	// the given version; the model and tree stay until the next call.
	struct jaf_block *analyze(const std::vector<std::string> &sources, int version = 4);
	struct jaf_block *analyze(const std::string &source, int version = 4)
	{
		return analyze(std::vector<std::string>{ source }, version);
	}
	// The statements of function f's body, printed and joined by blanks,
	// after analysing `prelude` followed by «void f() { stmts }».
	std::string body(const std::string &prelude, const std::string &stmts);
	// The type of the expression of the last statement of f's body.
	std::string last_type();
	// The function of that name in the current tree.
	struct jaf_fundecl *fundecl(const char *name);
	// Analyses a source that must fail; the fatal message without its
	// location prefix. What went to stderr goes to *err.
	std::string failure(const std::vector<std::string> &sources, std::string *err = nullptr, int version = 4);
	std::string failure(const std::string &source, std::string *err = nullptr, int version = 4)
	{
		return failure(std::vector<std::string>{ source }, err, version);
	}

	void release();

	std::string dir;
	std::vector<std::string> written;
	struct ain *ain = nullptr;
	struct jaf_block *tree = nullptr;
	// Run on each new model before the sources are parsed.
	std::function<void(struct ain *)> prepare;
};
