// JAF grammar: expressions by precedence, declarations, structures, function types, statements; the tree each form builds.
%define api.prefix {jaf_yy}
%expect 0

%code requires {
#include <cstdint>

#include "jaf.h"

// An expression with the depth of its tree, so that no tree grows deeper
// than the later stages can walk.
struct jaf_expr_val {
	struct jaf_expression *e;
	uint32_t depth;
};

struct jaf_args_val {
	struct jaf_argument_list *list;
	uint32_t depth;
};
}

%code provides {
int jaf_yylex(void);
void jaf_yyerror(const char *msg);
}

%code {
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ain_text.h"
#include "tessel/string.h"
#include "tessel/system.h"

// The parser's stack: deeper nesting is "memory exhausted".
#define YYMAXDEPTH 10000
#define YYINITDEPTH 200

// The deepest expression tree accepted: as deep as the parser's own
// nesting allows for right-nested forms, now also for left-nested chains
// such as «a + b + c ...».
enum { JAF_MAX_EXPRESSION_DEPTH = 10000 };

void jaf_yyerror(const char *msg)
{
	fflush(stdout);
	fprintf(stderr, "*** %s at %s:%lu\n", msg, jaf_file, jaf_line);
}

// Stops the parse after the action has released the values of its own
// rule (the parser releases everything below them).
#define FAIL(...) do { jaf_parse_fail(__VA_ARGS__); YYABORT; } while (0)

static uint32_t dmax(uint32_t a, uint32_t b)
{
	return a > b ? a : b;
}

static struct jaf_expr_val leaf(struct jaf_expression *e)
{
	return { e, 1 };
}

// A new node over children whose deepest is `depth`; false (the node
// released) when the tree gets too deep.
static bool node(struct jaf_expr_val *out, struct jaf_expression *e, uint32_t depth)
{
	out->e = e;
	out->depth = depth + 1;
	if (out->depth <= JAF_MAX_EXPRESSION_DEPTH)
		return true;
	jaf_free_expr(e);
	jaf_parse_fail("Expression nested too deeply (more than %d levels)", JAF_MAX_EXPRESSION_DEPTH);
	return false;
}

#define NODE(out, e, depth) do { if (!node(&(out), (e), (depth))) YYABORT; } while (0)

// The current local date or time; false after recording the failure.
static bool local_time_text(const char *format, struct string **out)
{
	time_t now = time(nullptr);
	struct tm tm;
	if (!localtime_r(&now, &tm)) {
		jaf_parse_fail("localtime: %s", strerror(errno));
		return false;
	}
	char buf[200];
	size_t n = strftime(buf, sizeof buf, format, &tm);
	if (n == 0) {
		jaf_parse_fail("strftime returned 0");
		return false;
	}
	*out = jaf_make_string(buf, n);
	return true;
}

// Every declarator of a declaration must give as many sizes as the array
// rank, or none; false after recording the failure.
static bool declarators_fit(const struct jaf_type_specifier *type, const struct jaf_declarator_list *list)
{
	for (const struct jaf_declarator *d : array_span(list->decls, list->nr_decls)) {
		if (!jaf_declarator_fits(type, d)) {
			jaf_parse_fail("Invalid array declaration");
			return false;
		}
	}
	return true;
}

static bool declarator_fits(const struct jaf_type_specifier *type, const struct jaf_declarator *decl)
{
	if (jaf_declarator_fits(type, decl))
		return true;
	jaf_parse_fail("Invalid array declaration");
	return false;
}

// The rank after the second "@" of an array type.
static bool array_rank(struct string *text, int *rank)
{
	int32_t v;
	bool ok = jaf_integer_value(text->text, static_cast<size_t>(text->size), &v);
	free_string(text);
	if (!ok) {
		jaf_parse_fail("Invalid integer constant");
		return false;
	}
	*rank = v;
	return true;
}

// Whether a name converted into the AIN encoding is a structure's /
// a function type's already (then the definition cannot be entered).
static bool struct_exists(const struct string *name)
{
	char *conv = encode_text(name->text);
	bool found = ain_get_struct(jaf_ain_out, conv) != nullptr;
	free(conv);
	return found;
}

static bool functype_exists(const struct string *name)
{
	char *conv = encode_text(name->text);
	bool found = ain_get_functype(jaf_ain_out, conv) >= 0;
	free(conv);
	return found;
}
}

%union {
	struct string *str;
	struct jaf_expr_val expr;
	struct jaf_args_val args;
	struct jaf_type_specifier *type;
	struct jaf_declarator *declarator;
	struct jaf_declarator_list *declarators;
	struct jaf_function_declarator *fundecl;
	struct jaf_block_item *statement;
	struct jaf_block *block;
	enum jaf_operator op;
	enum jaf_type atomic;
	unsigned qualifier;
}

%destructor { free_string($$); } <str>
%destructor { jaf_free_expr($$.e); } <expr>
%destructor { jaf_free_argument_list($$.list); } <args>
%destructor { jaf_free_type_specifier($$); } <type>
%destructor { jaf_free_declarator($$); } <declarator>
%destructor { jaf_free_declarator_list($$); } <declarators>
%destructor { jaf_free_function_declarator($$); } <fundecl>
%destructor { jaf_discard_block_item($$); } <statement>
%destructor { jaf_discard_block($$); } <block>

%token <str> I_CONSTANT 258 F_CONSTANT 259 C_CONSTANT 260 STRING_LITERAL 261
%token <str> IDENTIFIER 262 TYPEDEF_NAME 263
%token ENUMERATION_CONSTANT 264
%token INC_OP 265 DEC_OP 266 LEFT_OP 267 RIGHT_OP 268 LE_OP 269 GE_OP 270 EQ_OP 271 NE_OP 272
%token AND_OP 273 OR_OP 274 MUL_ASSIGN 275 DIV_ASSIGN 276 MOD_ASSIGN 277 ADD_ASSIGN 278
%token SUB_ASSIGN 279 LEFT_ASSIGN 280 RIGHT_ASSIGN 281 AND_ASSIGN 282 XOR_ASSIGN 283 OR_ASSIGN 284
%token SYM_REF 285 REF_ASSIGN 286 SYSTEM 287 ARRAY 288 FUNCTYPE 289
%token FILE_MACRO 290 LINE_MACRO 291 FUNC_MACRO 292 DATE_MACRO 293 TIME_MACRO 294
%token CONST 295 BOOL 296 CHAR 297 INT 298 LONG 299 FLOAT 300 VOID 301 STRING 302
%token STRUCT 303 UNION 304 ENUM 305 ELLIPSIS 306
%token CASE 307 DEFAULT 308 IF 309 ELSE 310 SYM_SWITCH 311 WHILE 312 DO 313 FOR 314
%token GOTO 315 CONTINUE 316 BREAK 317 SYM_RETURN 318

// "else" binds to the nearest "if" that has none.
%nonassoc IF_WITHOUT_ELSE
%nonassoc ELSE

%type <expr> primary_expression constant postfix_expression unary_expression cast_expression
%type <expr> multiplicative_expression additive_expression shift_expression relational_expression
%type <expr> equality_expression and_expression exclusive_or_expression inclusive_or_expression
%type <expr> logical_and_expression logical_or_expression conditional_expression
%type <expr> assignment_expression expression constant_expression initializer
%type <str> string struct_name
%type <args> argument_list
%type <op> unary_operator assignment_operator
%type <atomic> atomic_type
%type <qualifier> type_qualifier
%type <type> type_specifier declaration_specifiers
%type <declarator> declarator init_declarator array_allocation
%type <declarators> init_declarator_list struct_declarator_list
%type <fundecl> prototype_declarator function_declarator
%type <block> declaration struct_declaration_list struct_declaration prototype_parameter_list
%type <block> prototype_parameter function_definition parameter_list parameter
%type <block> compound_statement block_item_list
%type <block> external_declaration_list external_declaration
%type <statement> struct_specifier statement labeled_statement expression_statement
%type <statement> selection_statement iteration_statement jump_statement message_statement

%start translation_unit

%%

primary_expression
	: IDENTIFIER            { $$ = leaf(jaf_identifier($1)); }
	| constant
	| string                { $$ = leaf(jaf_string($1)); }
	| '(' expression ')'    { $$ = $2; }
	;

constant
	: I_CONSTANT {
		int32_t v;
		if (!jaf_integer_value($1->text, static_cast<size_t>($1->size), &v)) {
			jaf_parse_fail("Invalid integer constant: %s", $1->text);
			free_string($1);
			YYABORT;
		}
		$$ = leaf(jaf_parse_integer($1));
	}
	| C_CONSTANT            { $$ = leaf(jaf_char($1)); }
	| F_CONSTANT {
		float f;
		if (!jaf_float_value($1->text, static_cast<size_t>($1->size), &f)) {
			free_string($1);
			FAIL("Invalid floating point constant");
		}
		$$ = leaf(jaf_parse_float($1));
	}
	| ENUMERATION_CONSTANT  { $$ = {}; FAIL("Enums not supported"); }
	;

string
	: STRING_LITERAL {
		if (!jaf_string_unescape($1)) {
			free_string($1);
			FAIL("Unhandled escape sequence in string");
		}
		$$ = $1;
	}
	| FILE_MACRO            { $$ = jaf_make_string(jaf_file, strlen(jaf_file)); }
	| LINE_MACRO {
		char buf[24];
		int n = snprintf(buf, sizeof buf, "%lu", jaf_line);
		$$ = jaf_make_string(buf, static_cast<size_t>(n));
	}
	| FUNC_MACRO            { $$ = nullptr; FAIL("__FUNC__ not supported"); }
	| DATE_MACRO            { if (!local_time_text("%Y/%m/%d", &$$)) YYABORT; }
	| TIME_MACRO            { if (!local_time_text("%H:%M:%S", &$$)) YYABORT; }
	;

postfix_expression
	: primary_expression
	| postfix_expression '[' expression ']' {
		NODE($$, jaf_subscript_expr($1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| postfix_expression '(' ')' {
		NODE($$, jaf_function_call($1.e, nullptr), $1.depth);
	}
	| postfix_expression '(' argument_list ')' {
		NODE($$, jaf_function_call($1.e, $3.list), dmax($1.depth, $3.depth));
	}
	| atomic_type '(' expression ')' {
		NODE($$, jaf_cast_expression($1, $3.e), $3.depth);
	}
	| SYSTEM '.' IDENTIFIER '(' argument_list ')' {
		if (jaf_syscall_no($3) < 0) {
			jaf_parse_fail("Invalid system call: system.%s", $3->text);
			free_string($3);
			jaf_free_argument_list($5.list);
			YYABORT;
		}
		NODE($$, jaf_system_call($3, $5.list), $5.depth);
	}
	| SYSTEM '.' IDENTIFIER '(' ')' {
		if (jaf_syscall_no($3) < 0) {
			jaf_parse_fail("Invalid system call: system.%s", $3->text);
			free_string($3);
			YYABORT;
		}
		$$ = leaf(jaf_system_call($3, nullptr));
	}
	| postfix_expression '.' IDENTIFIER {
		NODE($$, jaf_member_expr($1.e, $3), $1.depth);
	}
	| postfix_expression INC_OP { NODE($$, jaf_unary_expr(JAF_POST_INC, $1.e), $1.depth); }
	| postfix_expression DEC_OP { NODE($$, jaf_unary_expr(JAF_POST_DEC, $1.e), $1.depth); }
	;

argument_list
	: assignment_expression { $$ = { jaf_args(nullptr, $1.e), $1.depth }; }
	| argument_list ',' assignment_expression {
		$$ = { jaf_args($1.list, $3.e), dmax($1.depth, $3.depth) };
	}
	;

unary_expression
	: postfix_expression
	| INC_OP unary_expression       { NODE($$, jaf_unary_expr(JAF_PRE_INC, $2.e), $2.depth); }
	| DEC_OP unary_expression       { NODE($$, jaf_unary_expr(JAF_PRE_DEC, $2.e), $2.depth); }
	| unary_operator cast_expression { NODE($$, jaf_unary_expr($1, $2.e), $2.depth); }
	;

unary_operator
	: '&'   { $$ = JAF_AMPERSAND; }
	| '+'   { $$ = JAF_UNARY_PLUS; }
	| '-'   { $$ = JAF_UNARY_MINUS; }
	| '~'   { $$ = JAF_BIT_NOT; }
	| '!'   { $$ = JAF_LOG_NOT; }
	;

cast_expression
	: unary_expression
	| '(' atomic_type ')' cast_expression { NODE($$, jaf_cast_expression($2, $4.e), $4.depth); }
	;

multiplicative_expression
	: cast_expression
	| multiplicative_expression '*' cast_expression {
		NODE($$, jaf_binary_expr(JAF_MULTIPLY, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| multiplicative_expression '/' cast_expression {
		NODE($$, jaf_binary_expr(JAF_DIVIDE, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| multiplicative_expression '%' cast_expression {
		NODE($$, jaf_binary_expr(JAF_REMAINDER, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

additive_expression
	: multiplicative_expression
	| additive_expression '+' multiplicative_expression {
		NODE($$, jaf_binary_expr(JAF_PLUS, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| additive_expression '-' multiplicative_expression {
		NODE($$, jaf_binary_expr(JAF_MINUS, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

shift_expression
	: additive_expression
	| shift_expression LEFT_OP additive_expression {
		NODE($$, jaf_binary_expr(JAF_LSHIFT, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| shift_expression RIGHT_OP additive_expression {
		NODE($$, jaf_binary_expr(JAF_RSHIFT, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

relational_expression
	: shift_expression
	| relational_expression '<' shift_expression {
		NODE($$, jaf_binary_expr(JAF_LT, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| relational_expression '>' shift_expression {
		NODE($$, jaf_binary_expr(JAF_GT, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| relational_expression LE_OP shift_expression {
		NODE($$, jaf_binary_expr(JAF_LTE, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| relational_expression GE_OP shift_expression {
		NODE($$, jaf_binary_expr(JAF_GTE, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

equality_expression
	: relational_expression
	| equality_expression EQ_OP relational_expression {
		NODE($$, jaf_binary_expr(JAF_EQ, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| equality_expression NE_OP relational_expression {
		NODE($$, jaf_binary_expr(JAF_NEQ, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

and_expression
	: equality_expression
	| and_expression '&' equality_expression {
		NODE($$, jaf_binary_expr(JAF_BIT_AND, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

exclusive_or_expression
	: and_expression
	| exclusive_or_expression '^' and_expression {
		NODE($$, jaf_binary_expr(JAF_BIT_XOR, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

inclusive_or_expression
	: exclusive_or_expression
	| inclusive_or_expression '|' exclusive_or_expression {
		NODE($$, jaf_binary_expr(JAF_BIT_IOR, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

logical_and_expression
	: inclusive_or_expression
	| logical_and_expression AND_OP inclusive_or_expression {
		NODE($$, jaf_binary_expr(JAF_LOG_AND, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

logical_or_expression
	: logical_and_expression
	| logical_or_expression OR_OP logical_and_expression {
		NODE($$, jaf_binary_expr(JAF_LOG_OR, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

conditional_expression
	: logical_or_expression
	| logical_or_expression '?' expression ':' conditional_expression {
		NODE($$, jaf_ternary_expr($1.e, $3.e, $5.e), dmax($1.depth, dmax($3.depth, $5.depth)));
	}
	;

assignment_expression
	: conditional_expression
	| unary_expression assignment_operator assignment_expression {
		NODE($$, jaf_binary_expr($2, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

assignment_operator
	: '='           { $$ = JAF_ASSIGN; }
	| MUL_ASSIGN    { $$ = JAF_MUL_ASSIGN; }
	| DIV_ASSIGN    { $$ = JAF_DIV_ASSIGN; }
	| MOD_ASSIGN    { $$ = JAF_MOD_ASSIGN; }
	| ADD_ASSIGN    { $$ = JAF_ADD_ASSIGN; }
	| SUB_ASSIGN    { $$ = JAF_SUB_ASSIGN; }
	| LEFT_ASSIGN   { $$ = JAF_LSHIFT_ASSIGN; }
	| RIGHT_ASSIGN  { $$ = JAF_RSHIFT_ASSIGN; }
	| AND_ASSIGN    { $$ = JAF_AND_ASSIGN; }
	| XOR_ASSIGN    { $$ = JAF_XOR_ASSIGN; }
	| OR_ASSIGN     { $$ = JAF_OR_ASSIGN; }
	| REF_ASSIGN    { $$ = JAF_REF_ASSIGN; }
	;

expression
	: assignment_expression
	| expression ',' assignment_expression {
		NODE($$, jaf_seq_expr($1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

constant_expression
	: conditional_expression
	;

/* ---- Declarations and types ---- */

declaration
	: declaration_specifiers init_declarator_list ';' {
		if (!declarators_fit($1, $2)) {
			jaf_free_type_specifier($1);
			jaf_free_declarator_list($2);
			YYABORT;
		}
		$$ = jaf_vardecl($1, $2);
	}
	;

declaration_specifiers
	: type_specifier
	| type_qualifier type_specifier { $2->qualifiers |= $1; $$ = $2; }
	;

type_qualifier
	: CONST     { $$ = JAF_QUAL_CONST; }
	| SYM_REF   { $$ = JAF_QUAL_REF; }
	;

init_declarator_list
	: init_declarator                           { $$ = jaf_declarators(nullptr, $1); }
	| init_declarator_list ',' init_declarator  { $$ = jaf_declarators($1, $3); }
	;

init_declarator
	: declarator
	| declarator '=' initializer    { $1->init = $3.e; $$ = $1; }
	;

initializer
	: assignment_expression
	| '{' initializer_list '}'      { $$ = {}; FAIL("Compound initializers not supported"); }
	| '{' initializer_list ',' '}'  { $$ = {}; FAIL("Compound initializers not supported"); }
	;

/* Never built: the enclosing form rejects it. */
initializer_list
	: designation_opt initializer                       { jaf_free_expr($2.e); }
	| initializer_list ',' designation_opt initializer  { jaf_free_expr($4.e); }
	;

designation_opt
	: %empty
	| designator_list '='
	;

designator_list
	: designator
	| designator_list designator
	;

designator
	: '[' constant_expression ']'   { jaf_free_expr($2.e); }
	| '.' IDENTIFIER                { free_string($2); }
	;

declarator
	: IDENTIFIER        { $$ = jaf_declarator($1); }
	| array_allocation
	;

array_allocation
	: IDENTIFIER '[' constant ']'       { $$ = jaf_array_allocation($1, $3.e); }
	| array_allocation '[' constant ']' { $$ = jaf_array_dimension($1, $3.e); }
	;

atomic_type
	: VOID      { $$ = JAF_VOID; }
	| CHAR      { $$ = JAF_INT; }
	| INT       { $$ = JAF_INT; }
	| LONG      { $$ = JAF_INT; }
	| FLOAT     { $$ = JAF_FLOAT; }
	| BOOL      { $$ = JAF_INT; }
	| STRING    { $$ = JAF_STRING; }
	;

type_specifier
	: atomic_type                   { $$ = jaf_type($1); }
	| ARRAY '@' atomic_type         { $$ = jaf_array_type(jaf_type($3), 1); }
	| ARRAY '@' atomic_type '@' I_CONSTANT {
		int rank;
		if (!array_rank($5, &rank))
			YYABORT;
		$$ = jaf_array_type(jaf_type($3), rank);
	}
	| ARRAY '@' TYPEDEF_NAME        { $$ = jaf_array_type(jaf_typedef($3), 1); }
	| ARRAY '@' TYPEDEF_NAME '@' I_CONSTANT {
		int rank;
		if (!array_rank($5, &rank)) {
			free_string($3);
			YYABORT;
		}
		$$ = jaf_array_type(jaf_typedef($3), rank);
	}
	| TYPEDEF_NAME                  { $$ = jaf_typedef($1); }
	;

/* Entered into the model as soon as the closing brace is read. */
struct_specifier
	: STRUCT struct_name '{' struct_declaration_list '}' {
		if (struct_exists($2)) {
			free_string($2);
			jaf_discard_block($4);
			FAIL("Redefining structs not supported");
		}
		$$ = jaf_struct($2, $4);
		jaf_define_struct(jaf_ain_out, $$);
	}
	;

struct_name
	: IDENTIFIER
	| IDENTIFIER '<' type_list '>'  { free_string($1); $$ = nullptr; FAIL("Type parameters not supported"); }
	;

/* Never built: the enclosing form rejects it. */
type_list
	: type_specifier                { jaf_free_type_specifier($1); }
	| type_list ',' type_specifier  { jaf_free_type_specifier($3); }
	;

struct_declaration_list
	: struct_declaration
	| struct_declaration_list struct_declaration    { $$ = jaf_merge_blocks($1, $2); }
	;

struct_declaration
	: declaration_specifiers struct_declarator_list ';' {
		if (!declarators_fit($1, $2)) {
			jaf_free_type_specifier($1);
			jaf_free_declarator_list($2);
			YYABORT;
		}
		$$ = jaf_vardecl($1, $2);
	}
	| declaration_specifiers prototype_declarator ';'               { $$ = jaf_function($1, $2, nullptr); }
	| declaration_specifiers prototype_declarator compound_statement { $$ = jaf_function($1, $2, $3); }
	| IDENTIFIER '(' ')' compound_statement     { $$ = jaf_constructor($1, $4); }
	| IDENTIFIER '(' ')' ';'                    { $$ = jaf_constructor($1, nullptr); }
	| '~' IDENTIFIER '(' ')' compound_statement { $$ = jaf_destructor($2, $5); }
	| '~' IDENTIFIER '(' ')' ';'                { $$ = jaf_destructor($2, nullptr); }
	;

struct_declarator_list
	: declarator                            { $$ = jaf_declarators(nullptr, $1); }
	| struct_declarator_list ',' declarator { $$ = jaf_declarators($1, $3); }
	;

/* Never built: the top level rejects it. */
enum_specifier
	: ENUM '{' enumerator_list '}'
	| ENUM '{' enumerator_list ',' '}'
	| ENUM IDENTIFIER '{' enumerator_list '}'       { free_string($2); }
	| ENUM IDENTIFIER '{' enumerator_list ',' '}'   { free_string($2); }
	;

enumerator_list
	: enumerator
	| enumerator_list ',' enumerator
	;

enumerator
	: IDENTIFIER                            { free_string($1); }
	| IDENTIFIER '=' constant_expression    { free_string($1); jaf_free_expr($3.e); }
	;

prototype_declarator
	: IDENTIFIER '(' ')'                            { $$ = jaf_function_declarator($1, nullptr); }
	| IDENTIFIER '(' prototype_parameter_list ')'   { $$ = jaf_function_declarator($1, $3); }
	;

prototype_parameter_list
	: prototype_parameter
	| prototype_parameter_list ',' prototype_parameter  { $$ = jaf_merge_blocks($1, $3); }
	;

prototype_parameter
	: declaration_specifiers            { $$ = jaf_parameter($1, nullptr); }
	| declaration_specifiers declarator {
		if (!declarator_fits($1, $2)) {
			jaf_free_type_specifier($1);
			jaf_free_declarator($2);
			YYABORT;
		}
		$$ = jaf_parameter($1, $2);
	}
	;

function_definition
	: declaration_specifiers function_declarator compound_statement { $$ = jaf_function($1, $2, $3); }
	;

function_declarator
	: IDENTIFIER '(' ')'                    { $$ = jaf_function_declarator($1, nullptr); }
	| IDENTIFIER '(' VOID ')'               { $$ = jaf_function_declarator($1, nullptr); }
	| IDENTIFIER '(' parameter_list ')'     { $$ = jaf_function_declarator($1, $3); }
	;

parameter_list
	: parameter
	| parameter_list ',' parameter  { $$ = jaf_merge_blocks($1, $3); }
	;

parameter
	: declaration_specifiers declarator {
		if (!declarator_fits($1, $2)) {
			jaf_free_type_specifier($1);
			jaf_free_declarator($2);
			YYABORT;
		}
		$$ = jaf_parameter($1, $2);
	}
	;

/* ---- Statements ---- */

statement
	: labeled_statement
	| compound_statement    { $$ = jaf_compound_statement($1); }
	| expression_statement
	| selection_statement
	| iteration_statement
	| jump_statement
	| message_statement
	;

labeled_statement
	: IDENTIFIER ':' statement                  { $$ = jaf_label_statement($1, $3); }
	| CASE constant_expression ':' statement    { $$ = jaf_case_statement($2.e, $4); }
	| DEFAULT ':' statement                     { $$ = jaf_case_statement(nullptr, $3); }
	;

compound_statement
	: '{' '}'                   { $$ = jaf_block(nullptr); }
	| '{' block_item_list '}'   { $$ = $2; }
	;

/* A block item is a declaration (its block) or a statement; statements
   are appended directly rather than through a block of their own. */
block_item_list
	: declaration
	| statement                     { $$ = jaf_block($1); }
	| block_item_list declaration   { $$ = jaf_merge_blocks($1, $2); }
	| block_item_list statement     { $$ = jaf_block_append($1, $2); }
	;

expression_statement
	: ';'               { $$ = jaf_expression_statement(nullptr); }
	| expression ';'    { $$ = jaf_expression_statement($1.e); }
	;

selection_statement
	: IF '(' expression ')' statement %prec IF_WITHOUT_ELSE { $$ = jaf_if_statement($3.e, $5, nullptr); }
	| IF '(' expression ')' statement ELSE statement        { $$ = jaf_if_statement($3.e, $5, $7); }
	| SYM_SWITCH '(' expression ')' compound_statement      { $$ = jaf_switch_statement($3.e, $5); }
	;

iteration_statement
	: WHILE '(' expression ')' statement                { $$ = jaf_while_loop($3.e, $5); }
	| DO statement WHILE '(' expression ')' ';'         { $$ = jaf_do_while_loop($5.e, $2); }
	| FOR '(' expression_statement expression_statement ')' statement {
		if ($4->kind != JAF_STMT_EXPRESSION) {
			jaf_discard_block_item($3);
			jaf_discard_block_item($4);
			jaf_discard_block_item($6);
			FAIL("Invalid condition in for loop");
		}
		$$ = jaf_for_loop(jaf_block($3), $4, nullptr, $6);
	}
	| FOR '(' expression_statement expression_statement expression ')' statement {
		if ($4->kind != JAF_STMT_EXPRESSION) {
			jaf_discard_block_item($3);
			jaf_discard_block_item($4);
			jaf_free_expr($5.e);
			jaf_discard_block_item($7);
			FAIL("Invalid condition in for loop");
		}
		$$ = jaf_for_loop(jaf_block($3), $4, $5.e, $7);
	}
	| FOR '(' declaration expression_statement ')' statement {
		if ($4->kind != JAF_STMT_EXPRESSION) {
			jaf_discard_block($3);
			jaf_discard_block_item($4);
			jaf_discard_block_item($6);
			FAIL("Invalid condition in for loop");
		}
		$$ = jaf_for_loop($3, $4, nullptr, $6);
	}
	| FOR '(' declaration expression_statement expression ')' statement {
		if ($4->kind != JAF_STMT_EXPRESSION) {
			jaf_discard_block($3);
			jaf_discard_block_item($4);
			jaf_free_expr($5.e);
			jaf_discard_block_item($7);
			FAIL("Invalid condition in for loop");
		}
		$$ = jaf_for_loop($3, $4, $5.e, $7);
	}
	;

jump_statement
	: GOTO IDENTIFIER ';'           { $$ = jaf_goto($2); }
	| CONTINUE ';'                  { $$ = jaf_continue(); }
	| BREAK ';'                     { $$ = jaf_break(); }
	| SYM_RETURN ';'                { $$ = jaf_return(nullptr); }
	| SYM_RETURN expression ';'     { $$ = jaf_return($2.e); }
	;

message_statement
	: C_CONSTANT IDENTIFIER ';'     { $$ = jaf_message_statement($1, $2); }
	;

/* ---- Top level ---- */

translation_unit
	: external_declaration_list     { jaf_toplevel = jaf_merge_blocks(jaf_toplevel, $1); }
	;

external_declaration_list
	: external_declaration
	| external_declaration_list external_declaration    { $$ = jaf_merge_blocks($1, $2); }
	;

external_declaration
	: function_definition
	| declaration
	| struct_specifier ';'  { $$ = jaf_block($1); }
	| enum_specifier ';'    { $$ = nullptr; FAIL("Enums not supported"); }
	/* Entered into the model as soon as the ";" is read. */
	| FUNCTYPE declaration_specifiers prototype_declarator ';' {
		if (functype_exists($3->name)) {
			jaf_parse_fail("Multiple definitions of function type '%s'", $3->name->text);
			jaf_free_type_specifier($2);
			jaf_free_function_declarator($3);
			YYABORT;
		}
		$$ = jaf_functype($2, $3);
		jaf_define_functype(jaf_ain_out, &$$->items[0]->fun);
	}
	;

%%
