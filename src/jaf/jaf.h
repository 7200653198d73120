// The JAF compiler's syntax tree: node types, enumerations, constructors, release, and the stage entry points.
//
// Conventions every stage relies on:
// - Several constructors share their name with the record they build
//   (jaf_block, jaf_vardecl, jaf_declarator, jaf_function_declarator, and the
//   enum jaf_type with jaf_type()), as with struct stat and stat(): write
//   the records as `struct jaf_block`, `enum jaf_type`.
// - Memory has one owner: an arena (struct jaf_arena). Every node, array
//   and text of a tree is carved from the arena it was built in, passed
//   explicitly to each constructor (the parser keeps it in its state, the
//   later stages take it from the tree's top-level block); nothing of a
//   tree is released on its own. The whole tree goes at once when its
//   arena is destroyed: a top-level block from jaf_parse owns its arena
//   (`arena`) and jaf_free_block releases it. A node dropped from a tree
//   (a folded operand, a merged block's shell) simply stays in the arena
//   until then. The one reuse: the nodes the parser built for a
//   declaration that went into the model whole, never part of the tree
//   (jaf_arena_drop_since). Take a tree's memory only through jaf_alloc,
//   jaf_grow_array, jaf_make_string and jaf_make_name (never
//   malloc/free). "None" is a null pointer; -1 is "no number".
// - Names (identifiers, type names, labels, member names) are string objects
//   in the source encoding. One object may be shared between several nodes
//   (every use of a name in one parse shares it): never change a name's
//   text in place. String literals and character constants are never
//   shared.
// - The items made from one declaration («int a, b;») share one type
//   specifier, and so do declarations of the same plain type made in one
//   arena (a built-in type and qualifiers, no name): never change a
//   specifier in place but to resolve its type name.
// - Blocks grow only through jaf_block_append and jaf_merge_blocks (they
//   keep spare room, `cap_items`); the parser makes each block once its
//   list is complete, exactly as large as its items (jaf_block_of).
// - Block items and expressions are allocated only as large as their
//   kind's variant (an expression statement needs a fraction of a
//   declaration, an integer constant a fraction of a call), and a variable
//   declaration without sizes ends before `array_dims`: never copy one by
//   value, and never change one's kind to a kind whose variant is larger
//   (build a new node instead).
// - The top-level block from jaf_parse always ends with a JAF_EOF item (one
//   follows the declarations of each file) unless it was given no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tessel/ain.h"

struct string;

enum jaf_type : uint8_t {
	JAF_VOID = 0,
	JAF_INT = 1,
	JAF_FLOAT = 2,
	JAF_STRING = 3,
	JAF_STRUCT = 4,
	JAF_ENUM = 5,
	JAF_TYPEDEF = 6,
	JAF_FUNCTYPE = 7,
};

// Bits of jaf_type_specifier.qualifiers.
enum jaf_type_qualifier {
	JAF_QUAL_CONST = 1,
	JAF_QUAL_REF = 2,
	JAF_QUAL_ARRAY = 4,
	JAF_QUAL_CONSTRUCTOR = 8,
	JAF_QUAL_DESTRUCTOR = 16,
};

enum jaf_expression_type : uint8_t {
	JAF_EXP_VOID = 0,
	JAF_EXP_INT = 1,
	JAF_EXP_FLOAT = 2,
	JAF_EXP_STRING = 3,
	JAF_EXP_IDENTIFIER = 4,
	JAF_EXP_UNARY = 5,
	JAF_EXP_BINARY = 6,
	JAF_EXP_TERNARY = 7,
	JAF_EXP_FUNCALL = 8,
	JAF_EXP_SYSCALL = 9,
	JAF_EXP_CAST = 10,
	JAF_EXP_MEMBER = 11,
	JAF_EXP_SEQ = 12,
	JAF_EXP_SUBSCRIPT = 13,
	JAF_EXP_CHAR = 14,
};

// 1 to 9 are unary, 10 to 27 value operators, 28 to 39 assignments.
enum jaf_operator : uint8_t {
	JAF_NO_OPERATOR = 0,
	JAF_AMPERSAND = 1,
	JAF_UNARY_PLUS = 2,
	JAF_UNARY_MINUS = 3,
	JAF_BIT_NOT = 4,
	JAF_LOG_NOT = 5,
	JAF_PRE_INC = 6,
	JAF_PRE_DEC = 7,
	JAF_POST_INC = 8,
	JAF_POST_DEC = 9,
	JAF_MULTIPLY = 10,
	JAF_DIVIDE = 11,
	JAF_REMAINDER = 12,
	JAF_PLUS = 13,
	JAF_MINUS = 14,
	JAF_LSHIFT = 15,
	JAF_RSHIFT = 16,
	JAF_LT = 17,
	JAF_GT = 18,
	JAF_LTE = 19,
	JAF_GTE = 20,
	JAF_EQ = 21,
	JAF_NEQ = 22,
	JAF_BIT_AND = 23,
	JAF_BIT_XOR = 24,
	JAF_BIT_IOR = 25,
	JAF_LOG_AND = 26,
	JAF_LOG_OR = 27,
	JAF_ASSIGN = 28,
	JAF_MUL_ASSIGN = 29,
	JAF_DIV_ASSIGN = 30,
	JAF_MOD_ASSIGN = 31,
	JAF_ADD_ASSIGN = 32,
	JAF_SUB_ASSIGN = 33,
	JAF_LSHIFT_ASSIGN = 34,
	JAF_RSHIFT_ASSIGN = 35,
	JAF_AND_ASSIGN = 36,
	JAF_XOR_ASSIGN = 37,
	JAF_OR_ASSIGN = 38,
	JAF_REF_ASSIGN = 39,
};

enum block_item_kind {
	JAF_DECL_VAR = 0,
	JAF_DECL_FUN = 1,
	JAF_DECL_FUNCTYPE = 2,
	JAF_DECL_STRUCT = 3,
	JAF_STMT_LABELED = 4,
	JAF_STMT_COMPOUND = 5,
	JAF_STMT_EXPRESSION = 6,
	JAF_STMT_IF = 7,
	JAF_STMT_SWITCH = 8,
	JAF_STMT_WHILE = 9,
	JAF_STMT_DO_WHILE = 10,
	JAF_STMT_FOR = 11,
	JAF_STMT_GOTO = 12,
	JAF_STMT_CONTINUE = 13,
	JAF_STMT_BREAK = 14,
	JAF_STMT_RETURN = 15,
	JAF_STMT_CASE = 16,
	JAF_STMT_DEFAULT = 17,
	JAF_STMT_MESSAGE = 18,
	JAF_EOF = 19,
};

// The data code type checking gives an identifier naming a function and
// «&name» (the function number goes in `struc`). Private to the compiler:
// never written to the model.
constexpr enum ain_data_type JAF_FUNCTION_REF = static_cast<enum ain_data_type>(8000);

struct jaf_expression;
struct jaf_block;
struct jaf_arena;
struct jaf_block_item;

struct jaf_argument_list {
	int32_t nr_items;
	struct jaf_expression **items;
	// nr_items slot numbers of the callee's variables receiving each
	// argument; allocated and filled by type checking (none before).
	int32_t *var_nos;
};

// The part of a model type that an expression's value needs: the data
// code, the structure or function number, and the array rank. (The element
// type of a version-11 array is not kept: no expression of such a type
// goes past type checking.)
struct jaf_valuetype {
	enum ain_data_type data;
	int32_t struc;
	int32_t rank;
};

static inline void jaf_set_valuetype(struct jaf_valuetype *out, const struct ain_type *type)
{
	out->data = type->data;
	out->struc = type->struc;
	out->rank = type->rank;
}

struct jaf_expression {
	enum jaf_expression_type type;
	enum jaf_operator op;          // JAF_NO_OPERATOR but for unary and binary nodes
	// The value's type: set by the constructors of literals and casts, by
	// type checking otherwise; `struc` starts at -1.
	struct jaf_valuetype valuetype;
	// Only the member of this union that the node's type uses is allocated.
	union {
		int32_t i;                 // JAF_EXP_INT
		float f;                   // JAF_EXP_FLOAT
		struct string *s;          // JAF_EXP_STRING (processed text), JAF_EXP_CHAR (text inside the quotes)
		struct {                   // JAF_EXP_IDENTIFIER
			struct string *name;
			enum ain_variable_type var_type; // set by type checking
			int32_t var_no;        // slot or global index; -1 until type checking
		} ident;
		struct jaf_expression *expr; // JAF_EXP_UNARY: the operand
		struct {                   // JAF_EXP_BINARY
			struct jaf_expression *lhs;
			struct jaf_expression *rhs;
		};
		struct {                   // JAF_EXP_TERNARY
			struct jaf_expression *condition;
			struct jaf_expression *consequent;
			struct jaf_expression *alternative;
		};
		struct {                   // JAF_EXP_CAST
			enum jaf_type type;    // the target
			struct jaf_expression *expr;
		} cast;
		struct {                   // JAF_EXP_FUNCALL, JAF_EXP_SYSCALL
			struct jaf_expression *fun;     // the callee; none for a system call
			struct jaf_argument_list *args; // never none
			// Function, function-type or system-call number: by type
			// checking for calls (-1 before), by jaf_system_call for system calls.
			int32_t func_no;
		} call;
		struct {                   // JAF_EXP_MEMBER
			struct jaf_expression *struc; // the object
			struct string *name;
			int32_t member_no;     // -1 until type checking
		} member;
		struct {                   // JAF_EXP_SEQ
			struct jaf_expression *head;
			struct jaf_expression *tail;
		} seq;
		struct {                   // JAF_EXP_SUBSCRIPT
			struct jaf_expression *expr; // the array
			struct jaf_expression *index;
		} subscript;
	};
};

struct jaf_type_specifier {
	enum jaf_type type;
	unsigned qualifiers;           // bits of enum jaf_type_qualifier
	struct string *name;           // JAF_TYPEDEF only: the type name as written
	union {
		int32_t struct_no;         // JAF_STRUCT
		int32_t func_no;           // JAF_FUNCTYPE
	};                             // -1 until resolved
	unsigned rank;                 // with JAF_QUAL_ARRAY
};

// A declarator («a», «a = 1», «a[3][4]») is the JAF_DECL_VAR item it
// becomes, still without its type specifier (none until jaf_vardecl or
// jaf_parameter gives it one); a list of declarators is the block of those
// items. So a declaration takes no memory beyond its items.

struct jaf_function_declarator {
	struct string *name;
	struct jaf_block *params;      // JAF_DECL_VAR items, or none
};

struct jaf_block {
	int32_t nr_items;
	int32_t cap_items;             // room in `items`
	struct jaf_block_item **items; // none when empty
	struct jaf_arena *arena;       // a top-level block from jaf_parse: the arena it owns, with its whole tree
};

struct jaf_vardecl {
	struct string *name;           // empty for an unnamed prototype parameter
	struct jaf_type_specifier *type; // possibly shared, see above; none in a declarator
	struct jaf_expression *init;   // none without an initializer
	unsigned array_rank;           // number of array_dims (0 when none; else the specifier's rank)
	int32_t var_no;                // first slot or global index; -1 until analysis
	// The declarator's sizes. Only a declarator with sizes has this field
	// (array_rank above 0): a plain variable's item ends before it, so read
	// it only after checking array_rank.
	struct jaf_expression **array_dims;
};

struct jaf_fundecl {
	struct string *name;
	struct jaf_type_specifier *type; // the return type
	struct jaf_block *params;      // none without parameters
	struct jaf_block *body;        // none for a prototype or function type
	struct jaf_valuetype valuetype; // the return type, filled by analysis
	int32_t func_no;               // function or function-type number; -1 until set
};

struct jaf_block_item {
	enum block_item_kind kind;
	union {
		struct jaf_vardecl var;    // JAF_DECL_VAR
		struct jaf_fundecl fun;    // JAF_DECL_FUN, JAF_DECL_FUNCTYPE
		struct {                   // JAF_DECL_STRUCT
			struct string *name;
			struct jaf_block *members; // JAF_DECL_VAR items
			struct jaf_block *methods; // JAF_DECL_FUN items
			int32_t struct_no;     // -1 until entered into the model
		} struc;
		struct {                   // JAF_STMT_LABELED
			struct string *name;
			struct jaf_block_item *stmt;
		} label;
		struct {                   // JAF_STMT_CASE, JAF_STMT_DEFAULT
			struct jaf_expression *expr; // none for default
			struct jaf_block_item *stmt;
		} swi_case;
		struct jaf_block *block;   // JAF_STMT_COMPOUND
		struct jaf_expression *expr; // JAF_STMT_EXPRESSION, JAF_STMT_RETURN (may be none)
		struct {                   // JAF_STMT_IF
			struct jaf_expression *test;
			struct jaf_block_item *consequent;
			struct jaf_block_item *alternative; // may be none
		} cond;
		struct {                   // JAF_STMT_SWITCH
			struct jaf_expression *expr;
			struct jaf_block *body;
		} swi;
		struct {                   // JAF_STMT_WHILE, JAF_STMT_DO_WHILE
			struct jaf_expression *test;
			struct jaf_block_item *body;
		} while_loop;
		struct {                   // JAF_STMT_FOR
			struct jaf_block *init;  // declarations or one expression statement
			struct jaf_expression *test;  // may be none
			struct jaf_expression *after; // may be none
			struct jaf_block_item *body;
		} for_loop;
		struct {                   // JAF_STMT_MESSAGE
			struct string *text;   // as written between the quotes
			struct string *func;   // function to call afterwards, or none
			int32_t func_no;       // set by analysis; -1 without a function
		} msg;
		struct string *target;     // JAF_STMT_GOTO
		unsigned file_no;          // JAF_EOF: the file's number in the model
	};
};

// ---- Memory of a tree (see the conventions above) ----

// An arena, and its release with everything taken from it.
struct jaf_arena *jaf_arena_create(void);
void jaf_arena_destroy(struct jaf_arena *arena); // none allowed
// `size` zeroed bytes of the arena, aligned for any node.
void *jaf_alloc(struct jaf_arena *arena, size_t size);
// An array of `old_bytes` at `p` (none allowed) copied into a new one of
// `new_bytes` (the rest zeroed); the old one stays in the arena.
void *jaf_grow_array(struct jaf_arena *arena, void *p, size_t old_bytes, size_t new_bytes);
// A string object of the arena.
struct string *jaf_make_string(struct jaf_arena *arena, const char *bytes, size_t len);
// The same for the scanner's names, which several nodes share: kept apart
// from the nodes, so that jaf_arena_drop_since never takes one.
struct string *jaf_make_name(struct jaf_arena *arena, const char *bytes, size_t len);
// Gives back for reuse the node memory from `first` (a piece of this
// arena) to the newest piece, when all of it lies in the arena's current
// block (else nothing, false). Only for pieces that nothing refers to any
// more: the parser's nodes of a declaration entered into the model whole
// (jaf_enter_globals), which never became part of the tree.
bool jaf_arena_drop_since(struct jaf_arena *arena, const void *first);
// The bytes an expression of this type takes.
size_t jaf_expression_size(enum jaf_expression_type type);

// ---- Expressions (each built in the arena given first) ----

struct jaf_expression *jaf_integer(struct jaf_arena *arena, int32_t i);
// Converts the token text: automatic base, whole text, 32-bit signed
// range, else fatal "Invalid integer constant: %s".
struct jaf_expression *jaf_parse_integer(struct jaf_arena *arena, const struct string *text);
struct jaf_expression *jaf_float(struct jaf_arena *arena, float f);
// Fatal "Invalid floating point constant".
struct jaf_expression *jaf_parse_float(struct jaf_arena *arena, const struct string *text);
// Rewrites a string-literal token in place (quotes removed, pieces joined,
// escapes replaced) and returns it.
struct string *jaf_process_string(struct string *text);
struct jaf_expression *jaf_string(struct jaf_arena *arena, struct string *text);
struct jaf_expression *jaf_char(struct jaf_arena *arena, struct string *text);
struct jaf_expression *jaf_identifier(struct jaf_arena *arena, struct string *name);
struct jaf_expression *jaf_unary_expr(struct jaf_arena *arena, enum jaf_operator op, struct jaf_expression *expr);
struct jaf_expression *jaf_binary_expr(struct jaf_arena *arena, enum jaf_operator op, struct jaf_expression *lhs,
	struct jaf_expression *rhs);
struct jaf_expression *jaf_ternary_expr(struct jaf_arena *arena, struct jaf_expression *test,
	struct jaf_expression *cons, struct jaf_expression *alt);
struct jaf_expression *jaf_seq_expr(struct jaf_arena *arena, struct jaf_expression *head, struct jaf_expression *tail);
// A missing list becomes an empty one.
struct jaf_expression *jaf_function_call(struct jaf_arena *arena, struct jaf_expression *fun,
	struct jaf_argument_list *args);
// `name` is the part after "system."; fatal "Invalid system call: system.%s".
struct jaf_expression *jaf_system_call(struct jaf_arena *arena, struct string *name, struct jaf_argument_list *args);
struct jaf_argument_list *jaf_args(struct jaf_arena *arena, struct jaf_argument_list *list, struct jaf_expression *arg);
struct jaf_expression *jaf_cast_expression(struct jaf_arena *arena, enum jaf_type type, struct jaf_expression *expr);
struct jaf_expression *jaf_member_expr(struct jaf_arena *arena, struct jaf_expression *struc, struct string *name);
struct jaf_expression *jaf_subscript_expr(struct jaf_arena *arena, struct jaf_expression *expr,
	struct jaf_expression *index);

// ---- Types and declarators ----

struct jaf_type_specifier *jaf_type(struct jaf_arena *arena, enum jaf_type type);
struct jaf_type_specifier *jaf_typedef(struct jaf_arena *arena, struct string *name);
// Adds JAF_QUAL_ARRAY and the rank; fatal "Negative array rank".
struct jaf_type_specifier *jaf_array_type(struct jaf_type_specifier *type, int rank);
// A declarator: a JAF_DECL_VAR item without a type (see above).
struct jaf_block_item *jaf_declarator(struct jaf_arena *arena, struct string *name);
struct jaf_block_item *jaf_array_allocation(struct jaf_arena *arena, struct string *name, struct jaf_expression *dim);
struct jaf_block_item *jaf_array_dimension(struct jaf_arena *arena, struct jaf_block_item *decl,
	struct jaf_expression *dim);
// Appends a declarator to a list (a new block when none).
struct jaf_block *jaf_declarators(struct jaf_arena *arena, struct jaf_block *list, struct jaf_block_item *decl);
// One void parameter (named or not) means no parameters.
struct jaf_function_declarator *jaf_function_declarator(struct jaf_arena *arena, struct string *name,
	struct jaf_block *params);

// Maps a type and qualifier bits to the model's data type (JAF_QUAL_CONST
// has no effect); fatal for void arrays and references, enums, unresolved
// type names and unknown types.
enum ain_data_type jaf_to_ain_data_type(enum jaf_type type, unsigned qualifiers);

// ---- Declarations and statements ----

// The constructors that give items a type specifier take it as a value:
// the items get an equal plain specifier already in the arena, else a
// copy of `type` in the arena (shared by the items of one declaration).

// The declarators' block, each item given the specifier. Fatal "Invalid
// array declaration" when sizes disagree with the rank.
struct jaf_block *jaf_vardecl(struct jaf_arena *arena, const struct jaf_type_specifier *type, struct jaf_block *decls);
// The same for `n` declarators at `decls` (the parser's lists in progress).
void jaf_declare(struct jaf_arena *arena, const struct jaf_type_specifier *type, struct jaf_block_item **decls,
	int32_t n);
// The parameter item (an unnamed one without a declarator), and a block
// with it.
struct jaf_block_item *jaf_parameter_item(struct jaf_arena *arena, const struct jaf_type_specifier *type,
	struct jaf_block_item *decl);
struct jaf_block *jaf_parameter(struct jaf_arena *arena, const struct jaf_type_specifier *type,
	struct jaf_block_item *decl);
// A JAF_DECL_FUN item, and a block with it.
struct jaf_block_item *jaf_function_item(struct jaf_arena *arena, const struct jaf_type_specifier *type,
	struct jaf_function_declarator *decl, struct jaf_block *body);
struct jaf_block *jaf_function(struct jaf_arena *arena, const struct jaf_type_specifier *type,
	struct jaf_function_declarator *decl, struct jaf_block *body);
// jaf_function with the kind JAF_DECL_FUNCTYPE (the model entry is made
// separately, jaf_define_functype).
struct jaf_block *jaf_functype(struct jaf_arena *arena, const struct jaf_type_specifier *type,
	struct jaf_function_declarator *decl);
// Constructor and destructor items, and blocks with them.
struct jaf_block_item *jaf_constructor_item(struct jaf_arena *arena, struct string *name, struct jaf_block *body);
struct jaf_block_item *jaf_destructor_item(struct jaf_arena *arena, struct string *name, struct jaf_block *body);
struct jaf_block *jaf_constructor(struct jaf_arena *arena, struct string *name, struct jaf_block *body);
struct jaf_block *jaf_destructor(struct jaf_arena *arena, struct string *name, struct jaf_block *body);
// Distributes the members; fatal "Unhandled declaration type in struct
// definition". jaf_struct_of takes `n` members at `members`.
struct jaf_block_item *jaf_struct(struct jaf_arena *arena, struct string *name, struct jaf_block *members);
struct jaf_block_item *jaf_struct_of(struct jaf_arena *arena, struct string *name, struct jaf_block_item **members,
	int32_t n);
// A block holding exactly the `n` items at `items` (copied).
struct jaf_block *jaf_block_of(struct jaf_arena *arena, struct jaf_block_item *const *items, int32_t n);
// Appends b's items to a; returns b when a is none.
struct jaf_block *jaf_merge_blocks(struct jaf_arena *arena, struct jaf_block *a, struct jaf_block *b);
struct jaf_block *jaf_block_append(struct jaf_arena *arena, struct jaf_block *block, struct jaf_block_item *item);
struct jaf_block *jaf_block(struct jaf_arena *arena, struct jaf_block_item *item);
struct jaf_block_item *jaf_compound_statement(struct jaf_arena *arena, struct jaf_block *block);
struct jaf_block_item *jaf_label_statement(struct jaf_arena *arena, struct string *label, struct jaf_block_item *stmt);
struct jaf_block_item *jaf_case_statement(struct jaf_arena *arena, struct jaf_expression *expr,
	struct jaf_block_item *stmt);
struct jaf_block_item *jaf_message_statement(struct jaf_arena *arena, struct string *text, struct string *func);
// A lone character constant becomes a message statement.
struct jaf_block_item *jaf_expression_statement(struct jaf_arena *arena, struct jaf_expression *expr);
struct jaf_block_item *jaf_if_statement(struct jaf_arena *arena, struct jaf_expression *test,
	struct jaf_block_item *cons, struct jaf_block_item *alt);
struct jaf_block_item *jaf_switch_statement(struct jaf_arena *arena, struct jaf_expression *expr,
	struct jaf_block *body);
struct jaf_block_item *jaf_while_loop(struct jaf_arena *arena, struct jaf_expression *test, struct jaf_block_item *body);
struct jaf_block_item *jaf_do_while_loop(struct jaf_arena *arena, struct jaf_expression *test,
	struct jaf_block_item *body);
// `test` must be a JAF_STMT_EXPRESSION item.
struct jaf_block_item *jaf_for_loop(struct jaf_arena *arena, struct jaf_block *init, struct jaf_block_item *test,
	struct jaf_expression *after, struct jaf_block_item *body);
struct jaf_block_item *jaf_goto(struct jaf_arena *arena, struct string *label);
struct jaf_block_item *jaf_continue(struct jaf_arena *arena);
struct jaf_block_item *jaf_break(struct jaf_arena *arena);
struct jaf_block_item *jaf_return(struct jaf_arena *arena, struct jaf_expression *expr);
struct jaf_block_item *jaf_eof(struct jaf_arena *arena, unsigned file_no);

// ---- Release of a whole tree ----

// Whether a switch statement is anywhere in the block (also in a structure
// method that nothing else looks at): switch statements are never compiled.
bool jaf_block_has_switch(const struct jaf_block *block);
// Releases a tree: the arena of a top-level block from jaf_parse, with
// everything in it (none allowed; a block without an arena owns nothing).
// Fatal "switch not supported", before anything is released, when the
// tree holds a switch statement.
void jaf_free_block(struct jaf_block *block);
// The same without the switch check, for trees abandoned after an error.
void jaf_discard_block(struct jaf_block *block);

// ---- The checks behind the constructors' fatal errors ----
// The parser makes them first, so that it can stop and release its stack
// before reporting; each returns false (or -1) where the constructor fails.

bool jaf_integer_value(const char *text, size_t len, int32_t *out);
bool jaf_float_value(const char *text, size_t len, float *out);
// The rewriting of jaf_process_string, in place.
bool jaf_string_unescape(struct string *text);
// Index in the system-call table of "system." + name, or -1.
int jaf_syscall_no(const struct string *name);
// Whether the declarator's sizes agree with the specifier's rank.
bool jaf_declarator_fits(const struct jaf_type_specifier *type, const struct jaf_block_item *decl);

// ---- Front end (jaf_parse.cc, jaf_lexer.l, jaf_parser.y) ----

// State of the one parse in progress.
extern struct ain *jaf_ain_out;        // the model compiled into
extern const char *jaf_file;           // the path being parsed, as given
extern unsigned long jaf_line;         // the current line, from 1

// The parse in progress, as the parser and its scanner see it.
struct jaf_parse_state {
	struct jaf_arena *arena;           // the tree's memory
	// The items of the lists being parsed (block items, declarators,
	// members, parameters, top-level declarations), innermost list last:
	// a list is its start in here until it is complete, then becomes a
	// block of exactly its items. Outside the arena, released by the parse.
	struct jaf_block_item **pending;
	int32_t nr_pending;
	int32_t cap_pending;
	// While set, each top-level declaration of globals is offered to
	// jaf_enter_globals; the first one it declines clears it.
	bool enter_globals;
};

// The start of a new list in the parse's pending items; appends an item
// to the innermost list; the block of the innermost list (which ends).
int32_t jaf_pending_start(struct jaf_parse_state *ps);
void jaf_pending_push(struct jaf_parse_state *ps, struct jaf_block_item *item);
struct jaf_block *jaf_pending_block(struct jaf_parse_state *ps, int32_t start);

// Parses the files in order ("-" is standard input) into one top-level
// block that owns the tree's arena (the caller releases it with
// jaf_free_block); no files give an empty block. Every error is fatal.
struct jaf_block *jaf_parse(struct ain *ain, const char **files, unsigned nr_files);
// jaf_parse for a whole compilation (jaf_build): the program's leading
// declarations of globals that jaf_enter_globals takes go into the model
// while parsing, and the tree holds only the rest. Static analysis and
// code generation of that tree then give the same model as of jaf_parse's.
struct jaf_block *jaf_parse_program(struct ain *ain, const char **files, unsigned nr_files);
// Enter a structure / function type into the model as soon as it is parsed.
void jaf_define_struct(struct ain *ain, struct jaf_block_item *item);
void jaf_define_functype(struct ain *ain, struct jaf_fundecl *fundecl);

// Inside the front end: records the first error that stops the parse (the
// parser unwinds its stack, then jaf_parse reports it as a fatal error);
// starts and ends scanning one input (the names of a parse are kept until
// jaf_lexer_end).
void jaf_parse_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void jaf_lexer_begin(FILE *in);
void jaf_lexer_end(void);
// Whether the model has a function type of that name (AIN encoding): for
// the model of the parse in progress through the scanner's set of its
// function types, else by searching the model's list.
bool jaf_functype_defined(struct ain *ain, const char *name);

// ---- The later stages (each in its own file) ----

// Scopes (struct jaf_env) and the type helpers shared by the analysis
// stages are in jaf_env.h.
struct jaf_env;

// Conversions between int and float are explicit in the analysed tree:
// wherever an int value goes into a float slot or a float value into an int
// slot (assignments and compound assignments, local initializers, call and
// system-call arguments, return values), and for the int operand of
// arithmetic or a comparison with a float operand, the value is wrapped in
// a JAF_EXP_CAST node to JAF_FLOAT / JAF_INT (valuetype AIN_FLOAT /
// AIN_INT). Folding turns such casts of constants into constants; code
// generation compiles the others as ITOF / FTOI (an operand of a reference
// type is fetched first). A global's initial value is converted the same
// way at compile time and stored in the global's own type.

// Types and name resolution.
void jaf_derive_types(struct jaf_env *env, struct jaf_expression *expr);
void jaf_check_type(struct jaf_expression *expr, const struct ain_type *type);
void jaf_check_type(struct jaf_expression *expr, const struct jaf_valuetype *type);
const char *jaf_typestr(enum jaf_type type);
// The binary operators whose int operand is made float when the other one
// is (arithmetic and comparison).
bool jaf_is_mixed_arithmetic(enum jaf_operator op);
// Static analysis of a top-level block from jaf_parse (nodes it makes go
// to the block's arena); returns the block.
struct jaf_block *jaf_static_analyze(struct ain *ain, struct jaf_block *block);
// The sources of the run, for jaf_encode_literal's report.
void jaf_set_literal_sources(const char **files, unsigned nr_files);
// A string literal or message converted into the AIN encoding (a new
// text). When it does not convert, the sources are checked first
// (jaf_text_check.cc): every literal that does not convert is reported
// before the run ends. The sources are read again only then, so a run whose
// texts convert holds no second copy of them.
char *jaf_encode_literal(const char *text);
// A top-level declaration of globals (`n` declarators at `decls`, the
// specifier not yet given to them) entered into the model at once, each
// global with its initial value, exactly as static analysis would enter
// them, when nothing about them can fail or depend on what follows: types
// int, float, string or an existing structure, no sizes, initial values
// (none for a structure) that are string constants or int and float
// constants under unary + and - and binary +, - and *, converting to the
// global's type; names and strings in ASCII (their conversion into the
// model's encoding cannot fail). Returns false, having entered nothing (the initial values
// may be folded in place), for any other declaration. Callers keep the
// model's order: once one is declined, later globals go through analysis.
bool jaf_enter_globals(struct ain *ain, struct jaf_arena *arena, const struct jaf_type_specifier *type,
	struct jaf_block_item **decls, int32_t n);
void jaf_to_ain_type(struct ain *ain, struct ain_type *out, struct jaf_type_specifier *type);
// Constant folding; the result replaces the expression. New nodes come
// from `arena` (the tree's).
struct jaf_expression *jaf_simplify(struct jaf_arena *arena, struct jaf_expression *expr);
// Texts that the compiler adds to the model (names of functions and
// variables, messages): copies kept in the model's text pool, made for the
// model when it has none, and released with it (ain_free_text and
// free_string leave pooled texts alone). Far smaller than an allocation
// each for the short names of a large program.
char *jaf_model_text(struct ain *ain, const char *text, size_t len);
struct string *jaf_model_string(struct ain *ain, const char *text, size_t len);
// Code generation; the tree stays for jaf_free_block.
void jaf_compile(struct ain *ain, struct jaf_block *toplevel);
