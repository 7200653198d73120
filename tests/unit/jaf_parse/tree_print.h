// Test support: the JAF syntax tree printed as nested lists, so that tests compare a tree's whole shape in one line.
#pragma once

#include <string>

#include "jaf.h"

// «x = a + 1» prints as (= x (+ a 1)); see tree_print.cc for every form.
std::string jaf_print_expr(const struct jaf_expression *e);
std::string jaf_print_type(const struct jaf_type_specifier *t);
std::string jaf_print_item(const struct jaf_block_item *item);
// The items separated by single spaces.
std::string jaf_print_block(const struct jaf_block *block);
// A tree text as written, "<none>" for none.
std::string jaf_print_text(const struct string *s);
// An operator as the printed trees show it ("+", "++pre", "post--", "<-").
const char *jaf_print_op(enum jaf_operator op);
