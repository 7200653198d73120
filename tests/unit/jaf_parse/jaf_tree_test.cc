// JAF syntax-tree constructors used on their own (as the later stages use them): conversions, the type mapping, fatal checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/fatal.h"
#include "jaf.h"
#include "tessel/string.h"
#include "tree_print.h"

namespace {

// Makes the token text the constructors take. A constructor that succeeds takes the string over,
// so those tests free only the resulting tree; after a fatal error the string is still the test's
// to free.
struct string *str(const char *s)
{
	return cstr_to_string(s);
}

// Both ends of the int32 range are tried: 2147483647 is accepted and 2147483648 refused, while
// -2147483648 is still valid. A leading 0 means octal, so "017" is 1 * 8 + 7 = 15.
TEST(jaf_tree, integer_and_float_conversions)
{
	static const struct {
		const char *text;
		int32_t value;
	} ints[] = {
		{ "0", 0 }, { "017", 15 }, { "0x1F", 31 }, { "2147483647", 2147483647 },
		{ "-2147483648", INT32_MIN }, { "0X7fffffff", INT32_MAX },
	};
	for (const auto &c : ints) {
		struct jaf_expression *e = jaf_parse_integer(str(c.text));
		EXPECT_EQ(e->type, JAF_EXP_INT);
		EXPECT_EQ(e->i, c.value) << c.text;
		jaf_free_expr(e);
	}
	// The whole text has to be a number: suffixes, blanks on either side, a bare "0x" and the
	// non-octal digit in "08" are all fatal. "0x80000000" is 2147483648 and must not wrap to a
	// negative value.
	for (const char *bad : { "2147483648", "0x80000000", "10u", "10L", "", "0x", "08", " 1", "1 ", "ten" }) {
		// Held in a variable because no tree exists to release it once the conversion has failed.
		struct string *s = str(bad);
		EXPECT_FATAL(jaf_parse_integer(s), std::string("Invalid integer constant: ") + bad);
		free_string(s);
	}
	static const struct {
		const char *text;
		float value;
	} floats[] = { { "1.5", 1.5f }, { ".5", 0.5f }, { "1.", 1.0f }, { "1e5", 1e5f }, { "0x1p3", 8.0f } };
	// Exact comparison works because each expected value has an exact float representation;
	// "0x1p3" is 1 * 2^3 = 8.
	for (const auto &c : floats) {
		struct jaf_expression *e = jaf_parse_float(str(c.text));
		EXPECT_EQ(e->valuetype.data, AIN_FLOAT);
		EXPECT_EQ(e->f, c.value) << c.text;
		jaf_free_expr(e);
	}
	// "1e39" lies above the largest float, about 3.4e38. "nan" and "inf" are words the C library
	// conversion would take, yet they are no JAF constants.
	for (const char *bad : { "1.5f", "1e39", "nan", "inf", "", "1.5x" }) {
		struct string *s = str(bad);
		EXPECT_FATAL(jaf_parse_float(s), "Invalid floating point constant");
		free_string(s);
	}
}

// A token may hold several quoted pieces with blanks between and after them. Quotes and blanks
// drop out, escapes shrink to one byte and the pieces join: "a\"b" "c" becomes the four bytes
// a"bc.
TEST(jaf_tree, string_literals_are_rewritten_in_place)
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
		// Building the text from size checks the stored length too, which a comparison up to the
		// terminator would not.
		EXPECT_EQ(std::string(s->text, static_cast<size_t>(s->size)), c.text) << c.token;
		// The result is shorter than the token, so the terminator has to move to the new end; size
		// does not count it.
		EXPECT_EQ(s->text[s->size], '\0');
		free_string(s);
	}
	// An escape outside the handled set is fatal rather than copied through, even common C ones
	// such as \t and \0.
	for (const char *bad : { "\"\\t\"", "\"\\x41\"", "\"\\0\"", "\"\\'\"" }) {
		struct string *s = str(bad);
		EXPECT_FATAL(jaf_process_string(s), "Unhandled escape sequence in string");
		free_string(s);
	}
}

// The name is turned into a call number at construction, so the node has no function expression
// and fun stays null.
TEST(jaf_tree, system_calls_by_name)
{
	struct jaf_expression *e = jaf_system_call(str("Exit"), jaf_args(nullptr, jaf_integer(0)));
	EXPECT_EQ(e->type, JAF_EXP_SYSCALL);
	EXPECT_EQ(e->call.func_no, 0);
	EXPECT_EQ(e->call.fun, nullptr);
	EXPECT_EQ(e->call.args->nr_items, 1);
	jaf_free_expr(e);
	e = jaf_system_call(str("CopySaveFile"), nullptr);
	EXPECT_EQ(e->call.func_no, 28);
	// A null argument list becomes an empty one, so readers such as jaf_print_expr can use
	// nr_items without a null check.
	ASSERT_NE(e->call.args, nullptr);
	EXPECT_EQ(e->call.args->nr_items, 0);
	jaf_free_expr(e);
	// Names match by case: "Exit" is call 0, "exit" is unknown.
	struct string *s = str("exit");
	EXPECT_FATAL(jaf_system_call(s, nullptr), "Invalid system call: system.exit");
	free_string(s);
}

// The qualifiers choose the column of a row: none, array, ref, or both. Const never changes the
// result, alone or combined.
TEST(jaf_tree, type_mapping)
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
	// Void has only the plain form, so each array or ref combination has its own fatal message.
	EXPECT_EQ(jaf_to_ain_data_type(JAF_VOID, JAF_QUAL_CONST), AIN_VOID);
	EXPECT_FATAL(jaf_to_ain_data_type(JAF_VOID, JAF_QUAL_ARRAY), "void array type");
	EXPECT_FATAL(jaf_to_ain_data_type(JAF_VOID, JAF_QUAL_REF), "void ref type");
	EXPECT_FATAL(jaf_to_ain_data_type(JAF_VOID, JAF_QUAL_REF | JAF_QUAL_ARRAY), "void ref array type");
	EXPECT_FATAL(jaf_to_ain_data_type(JAF_ENUM, 0), "Enums not supported");
	EXPECT_FATAL(jaf_to_ain_data_type(JAF_TYPEDEF, JAF_QUAL_REF), "Unresolved typedef");
	EXPECT_FATAL(jaf_to_ain_data_type(static_cast<enum jaf_type>(42), 0), "Unknown type: 42");
}

TEST(jaf_tree, small_constructor_rules)
{
	// A lone character constant as a statement is a message.
	struct jaf_block_item *m = jaf_expression_statement(jaf_char(str("Hi")));
	EXPECT_EQ(jaf_print_item(m), "(msg 'Hi')");
	jaf_free_block_item(m);

	// Case without a value is a default.
	struct jaf_block_item *d = jaf_case_statement(nullptr, jaf_break());
	EXPECT_EQ(d->kind, JAF_STMT_DEFAULT);
	jaf_free_block_item(d);

	// The failed call leaves t usable, so the same specifier then takes rank 2. Freeing t alone
	// also covers what the second call returned.
	struct jaf_type_specifier *t = jaf_type(JAF_INT);
	EXPECT_FATAL(jaf_array_type(t, -1), "Negative array rank");
	EXPECT_EQ(jaf_array_type(t, 2)->rank, 2u);
	jaf_free_type_specifier(t);

	// Sizes must agree with the rank.
	struct jaf_declarator_list *l = jaf_declarators(nullptr, jaf_array_allocation(str("a"), jaf_integer(5)));
	// The declarator brings one size while the plain int type has no rank, so the two disagree.
	struct jaf_type_specifier *plain = jaf_type(JAF_INT);
	EXPECT_FATAL(jaf_vardecl(plain, l), "Invalid array declaration");
	jaf_free_type_specifier(plain);
	jaf_free_declarator_list(l);

	// The loop condition must be an expression statement.
	struct jaf_block_item *msg = jaf_message_statement(str("x"), nullptr);
	struct jaf_block *init = jaf_block(nullptr);
	struct jaf_block_item *brk = jaf_break();
	EXPECT_FATAL(jaf_for_loop(init, msg, nullptr, brk), "Invalid condition in for loop");
	jaf_free_block(init);
	jaf_free_block_item(msg);
	jaf_free_block_item(brk);

	// Members other than variables and functions.
	struct jaf_block *members = jaf_block(jaf_break());
	// A break statement is neither a variable nor a function, so the member list is refused; name
	// and members stay with the test.
	struct string *name = str("S");
	EXPECT_FATAL(jaf_struct(name, members), "Unhandled declaration type in struct definition");
	free_string(name);
	jaf_free_block(members);
}

TEST(jaf_tree, merging_and_appending_blocks)
{
	struct jaf_block *a = jaf_merge_blocks(nullptr, jaf_block(jaf_break()));
	// One break plus 100 continues gives 101 items, enough to make the item array grow. Order is
	// kept: the break stays at index 0.
	for (int i = 0; i < 100; i++)
		a = jaf_merge_blocks(a, jaf_block(jaf_continue()));
	// Merging an empty block adds no item.
	a = jaf_merge_blocks(a, jaf_block(nullptr));
	EXPECT_EQ(a->nr_items, 101);
	EXPECT_GE(a->cap_items, a->nr_items);
	EXPECT_EQ(a->items[0]->kind, JAF_STMT_BREAK);
	EXPECT_EQ(a->items[100]->kind, JAF_STMT_CONTINUE);
	jaf_free_block(a);
	// Both release functions accept null.
	jaf_free_block(nullptr);
	jaf_free_expr(nullptr);
}

TEST(jaf_tree, deep_left_chains_release_without_deep_recursion)
{
	// Built directly, past what the parser accepts.
	struct jaf_expression *e = jaf_identifier(str("x"));
	// Each step makes the old tree the left operand, so the chain ends up a million levels deep on
	// that side. A release that called itself for the left operand would need a stack frame per
	// level.
	for (int i = 0; i < 1000000; i++)
		e = jaf_binary_expr(JAF_PLUS, e, jaf_integer(i));
	jaf_free_expr(e);
}

} // namespace
