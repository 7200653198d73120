// JAF syntax-tree constructors used on their own (as the later stages use them): conversions, the type mapping, fatal checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/fatal.h"
#include "jaf.h"
#include "tessel/string.h"
#include "tree_print.h"

namespace {

// Every tree built here lives in the fixture's arena, released whole.
class jaf_tree : public ::testing::Test {
protected:
	void SetUp() override { a = jaf_arena_create(); }
	void TearDown() override { jaf_arena_destroy(a); }

	struct string *str(const char *s) { return jaf_make_string(a, s, strlen(s)); }

	struct jaf_arena *a = nullptr;
};

TEST_F(jaf_tree, integer_and_float_conversions)
{
	static const struct {
		const char *text;
		int32_t value;
	} ints[] = {
		{ "0", 0 }, { "017", 15 }, { "0x1F", 31 }, { "2147483647", 2147483647 },
		{ "-2147483648", INT32_MIN }, { "0X7fffffff", INT32_MAX },
	};
	for (const auto &c : ints) {
		struct jaf_expression *e = jaf_parse_integer(a, str(c.text));
		EXPECT_EQ(e->type, JAF_EXP_INT);
		EXPECT_EQ(e->i, c.value) << c.text;
	}
	for (const char *bad : { "2147483648", "0x80000000", "10u", "10L", "", "0x", "08", " 1", "1 ", "ten" })
		EXPECT_FATAL(jaf_parse_integer(a, str(bad)), std::string("Invalid integer constant: ") + bad);
	static const struct {
		const char *text;
		float value;
	} floats[] = { { "1.5", 1.5f }, { ".5", 0.5f }, { "1.", 1.0f }, { "1e5", 1e5f }, { "0x1p3", 8.0f } };
	for (const auto &c : floats) {
		struct jaf_expression *e = jaf_parse_float(a, str(c.text));
		EXPECT_EQ(e->valuetype.data, AIN_FLOAT);
		EXPECT_EQ(e->f, c.value) << c.text;
	}
	for (const char *bad : { "1.5f", "1e39", "nan", "inf", "", "1.5x" })
		EXPECT_FATAL(jaf_parse_float(a, str(bad)), "Invalid floating point constant");
}

TEST_F(jaf_tree, string_literals_are_rewritten_in_place)
{
	static const struct {
		const char *token;
		const char *text;
	} cases[] = {
		{ "\"a\\\"b\" \"c\"", "a\"bc" },
		{ "\"\"", "" },
		{ "\"\" \"\"  ", "" },
		{ "\"x\\n\\r\\b\\\\y\"", "x\n\r\b\\y" },
		{ "\"a\"\t\t\"b\"   ", "ab" },
	};
	for (const auto &c : cases) {
		struct string *s = jaf_process_string(str(c.token));
		EXPECT_EQ(std::string(s->text, static_cast<size_t>(s->size)), c.text) << c.token;
		EXPECT_EQ(s->text[s->size], '\0');
	}
	for (const char *bad : { "\"\\t\"", "\"\\x41\"", "\"\\0\"", "\"\\'\"" })
		EXPECT_FATAL(jaf_process_string(str(bad)), "Unhandled escape sequence in string");
}

TEST_F(jaf_tree, system_calls_by_name)
{
	struct jaf_expression *e = jaf_system_call(a, str("Exit"), jaf_args(a, nullptr, jaf_integer(a, 0)));
	EXPECT_EQ(e->type, JAF_EXP_SYSCALL);
	EXPECT_EQ(e->call.func_no, 0);
	EXPECT_EQ(e->call.fun, nullptr);
	EXPECT_EQ(e->call.args->nr_items, 1);
	e = jaf_system_call(a, str("CopySaveFile"), nullptr);
	EXPECT_EQ(e->call.func_no, 28);
	ASSERT_NE(e->call.args, nullptr);
	EXPECT_EQ(e->call.args->nr_items, 0);
	EXPECT_FATAL(jaf_system_call(a, str("exit"), nullptr), "Invalid system call: system.exit");
}

TEST_F(jaf_tree, type_mapping)
{
	static const struct {
		enum jaf_type type;
		enum ain_data_type plain, array, ref, ref_array;
	} rows[] = {
		{ JAF_INT, AIN_INT, AIN_ARRAY_INT, AIN_REF_INT, AIN_REF_ARRAY_INT },
		{ JAF_FLOAT, AIN_FLOAT, AIN_ARRAY_FLOAT, AIN_REF_FLOAT, AIN_REF_ARRAY_FLOAT },
		{ JAF_STRING, AIN_STRING, AIN_ARRAY_STRING, AIN_REF_STRING, AIN_REF_ARRAY_STRING },
		{ JAF_STRUCT, AIN_STRUCT, AIN_ARRAY_STRUCT, AIN_REF_STRUCT, AIN_REF_ARRAY_STRUCT },
		{ JAF_FUNCTYPE, AIN_FUNC_TYPE, AIN_ARRAY_FUNC_TYPE, AIN_REF_FUNC_TYPE, AIN_REF_ARRAY_FUNC_TYPE },
	};
	for (const auto &r : rows) {
		EXPECT_EQ(jaf_to_ain_data_type(r.type, 0), r.plain);
		EXPECT_EQ(jaf_to_ain_data_type(r.type, JAF_QUAL_CONST), r.plain);
		EXPECT_EQ(jaf_to_ain_data_type(r.type, JAF_QUAL_ARRAY), r.array);
		EXPECT_EQ(jaf_to_ain_data_type(r.type, JAF_QUAL_REF), r.ref);
		EXPECT_EQ(jaf_to_ain_data_type(r.type, JAF_QUAL_REF | JAF_QUAL_ARRAY | JAF_QUAL_CONST), r.ref_array);
	}
	EXPECT_EQ(jaf_to_ain_data_type(JAF_VOID, JAF_QUAL_CONST), AIN_VOID);
	EXPECT_FATAL(jaf_to_ain_data_type(JAF_VOID, JAF_QUAL_ARRAY), "void array type");
	EXPECT_FATAL(jaf_to_ain_data_type(JAF_VOID, JAF_QUAL_REF), "void ref type");
	EXPECT_FATAL(jaf_to_ain_data_type(JAF_VOID, JAF_QUAL_REF | JAF_QUAL_ARRAY), "void ref array type");
	EXPECT_FATAL(jaf_to_ain_data_type(JAF_ENUM, 0), "Enums not supported");
	EXPECT_FATAL(jaf_to_ain_data_type(JAF_TYPEDEF, JAF_QUAL_REF), "Unresolved typedef");
	EXPECT_FATAL(jaf_to_ain_data_type(static_cast<enum jaf_type>(42), 0), "Unknown type: 42");
}

TEST_F(jaf_tree, small_constructor_rules)
{
	// A lone character constant as a statement is a message.
	struct jaf_block_item *m = jaf_expression_statement(a, jaf_char(a, str("Hi")));
	EXPECT_EQ(jaf_print_item(m), "(msg 'Hi')");

	// Case without a value is a default.
	struct jaf_block_item *d = jaf_case_statement(a, nullptr, jaf_break(a));
	EXPECT_EQ(d->kind, JAF_STMT_DEFAULT);

	struct jaf_type_specifier *t = jaf_type(a, JAF_INT);
	EXPECT_FATAL(jaf_array_type(t, -1), "Negative array rank");
	EXPECT_EQ(jaf_array_type(t, 2)->rank, 2u);

	// Sizes must agree with the rank.
	struct jaf_block *l = jaf_declarators(a, nullptr, jaf_array_allocation(a, str("a"), jaf_integer(a, 5)));
	EXPECT_FATAL(jaf_vardecl(a, jaf_type(a, JAF_INT), l), "Invalid array declaration");
	EXPECT_EQ(l->items[0]->var.type, nullptr);

	// A declaration's items share one specifier, a copy of the one given.
	struct jaf_type_specifier plain = *jaf_type(a, JAF_FLOAT);
	struct jaf_block *v = jaf_vardecl(a, &plain,
		jaf_declarators(a, jaf_declarators(a, nullptr, jaf_declarator(a, str("x"))), jaf_declarator(a, str("y"))));
	ASSERT_EQ(v->nr_items, 2);
	EXPECT_NE(v->items[0]->var.type, &plain);
	EXPECT_EQ(v->items[0]->var.type, v->items[1]->var.type);
	EXPECT_EQ(v->items[0]->var.type->type, JAF_FLOAT);

	// The loop condition must be an expression statement.
	EXPECT_FATAL(jaf_for_loop(a, jaf_block(a, nullptr), jaf_message_statement(a, str("x"), nullptr), nullptr,
		jaf_break(a)), "Invalid condition in for loop");

	// Members other than variables and functions.
	EXPECT_FATAL(jaf_struct(a, str("S"), jaf_block(a, jaf_break(a))), "Unhandled declaration type in struct definition");
	// Members and methods go to blocks of exactly their size.
	struct jaf_block *members = jaf_block(a, jaf_declarator(a, str("m")));
	jaf_block_append(a, members, jaf_function_item(a, t, jaf_function_declarator(a, str("f"), nullptr), nullptr));
	jaf_block_append(a, members, jaf_declarator(a, str("n")));
	struct jaf_block_item *s = jaf_struct(a, str("S"), members);
	EXPECT_EQ(s->struc.members->nr_items, 2);
	EXPECT_EQ(s->struc.members->cap_items, 2);
	EXPECT_EQ(s->struc.methods->nr_items, 1);
	EXPECT_EQ(s->struc.methods->items[0]->kind, JAF_DECL_FUN);
}

TEST_F(jaf_tree, sizes_given_to_a_declarator_without_room_for_them)
{
	// A plain declarator ends before the sizes: the first size moves its
	// fields (initializer included) to an item with room, the next ones go
	// into that item.
	struct jaf_block_item *plain = jaf_declarator(a, str("x"));
	plain->var.init = jaf_integer(a, 7);
	struct jaf_block_item *sized = jaf_array_dimension(a, plain, jaf_integer(a, 3));
	sized = jaf_array_dimension(a, sized, jaf_integer(a, 4));
	EXPECT_EQ(sized->kind, JAF_DECL_VAR);
	EXPECT_EQ(sized->var.var_no, -1);
	struct jaf_type_specifier *t = jaf_array_type(jaf_type(a, JAF_INT), 2);
	struct jaf_block *v = jaf_vardecl(a, t, jaf_declarators(a, nullptr, sized));
	EXPECT_EQ(jaf_print_item(v->items[0]), "(var array@int@2 x [3] [4] = 7)");
	EXPECT_EQ(jaf_print_item(plain), "(var <none> x = 7)");

	struct jaf_block_item *alloc = jaf_array_dimension(a, jaf_array_allocation(a, str("y"), jaf_integer(a, 1)),
		jaf_integer(a, 2));
	EXPECT_EQ(alloc->var.array_rank, 2u);
	EXPECT_EQ(alloc->var.array_dims[1]->i, 2);
}

TEST_F(jaf_tree, merging_and_appending_blocks)
{
	struct jaf_block *b = jaf_merge_blocks(a, nullptr, jaf_block(a, jaf_break(a)));
	for (int i = 0; i < 100; i++)
		b = jaf_merge_blocks(a, b, jaf_block(a, jaf_continue(a)));
	b = jaf_merge_blocks(a, b, jaf_block(a, nullptr));
	EXPECT_EQ(b->nr_items, 101);
	EXPECT_GE(b->cap_items, b->nr_items);
	EXPECT_EQ(b->items[0]->kind, JAF_STMT_BREAK);
	EXPECT_EQ(b->items[100]->kind, JAF_STMT_CONTINUE);
	struct jaf_block_item *items[] = { jaf_break(a), jaf_continue(a) };
	struct jaf_block *exact = jaf_block_of(a, items, 2);
	EXPECT_EQ(exact->nr_items, 2);
	EXPECT_EQ(exact->cap_items, 2);
	EXPECT_EQ(exact->items[1], items[1]);
	EXPECT_EQ(jaf_block_of(a, items, 0)->items, nullptr);
	// A block without an arena owns nothing.
	jaf_free_block(b);
	jaf_free_block(nullptr);
}

TEST(jaf_tree_arena, a_whole_tree_goes_with_its_arena)
{
	// Built directly, past what the parser accepts: released without any
	// walk of the tree (ASan reports a leak if anything stays).
	struct jaf_arena *a = jaf_arena_create();
	struct jaf_expression *e = jaf_identifier(a, jaf_make_string(a, "x", 1));
	for (int i = 0; i < 1000000; i++)
		e = jaf_binary_expr(a, JAF_PLUS, e, jaf_integer(a, i));
	struct jaf_block *top = jaf_block(a, jaf_expression_statement(a, e));
	top->arena = a;
	jaf_free_block(top);
}

TEST(jaf_tree_arena, nodes_dropped_since_a_piece_are_reused_and_names_stay)
{
	struct jaf_arena *a = jaf_arena_create();
	struct string *name = jaf_make_name(a, "g", 1);
	struct jaf_block_item *first = jaf_declarator(a, name);
	first->var.init = jaf_integer(a, 1);
	struct string *later = jaf_make_name(a, "h", 1);
	// A plain specifier made after the mark is shared no more once dropped.
	struct jaf_type_specifier plain = *jaf_type(a, JAF_INT);
	struct jaf_block_item *second = jaf_declarator(a, later);
	jaf_declare(a, &plain, &second, 1);
	EXPECT_TRUE(jaf_arena_drop_since(a, first));
	// The next piece takes the dropped room; the names are intact.
	struct jaf_block_item *again = jaf_declarator(a, later);
	EXPECT_EQ(static_cast<void *>(again), static_cast<void *>(first));
	EXPECT_EQ(again->var.init, nullptr);
	EXPECT_STREQ(name->text, "g");
	EXPECT_STREQ(later->text, "h");
	// The room of the dropped specifier goes to other nodes: a specifier
	// still remembered there would read as a float.
	for (int i = 0; i < 8; i++)
		jaf_float(a, 0.5f);
	jaf_declare(a, &plain, &again, 1);
	EXPECT_EQ(again->var.type->type, JAF_INT);
	// Nothing of an older block: the pool has moved on past it.
	for (int i = 0; i < 100000; i++)
		jaf_integer(a, i);
	EXPECT_FALSE(jaf_arena_drop_since(a, first));
	jaf_arena_destroy(a);
}

} // namespace
