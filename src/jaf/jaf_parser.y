// JAF grammar: expressions by precedence, declarations, structures, function types, statements; the tree each form builds.
%define api.prefix {jaf_yy}
%expect 0
%parse-param {struct jaf_parse_state *ps}
%lex-param {struct jaf_parse_state *ps}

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

// A numeric constant as the scanner read it: its value, or the token's
// text when it is no valid constant (reported when the parser reduces it).
struct jaf_number {
	union {
		int32_t i;
		float f;
	};
	struct string *bad;
};
}

%code provides {
int jaf_yylex(struct jaf_parse_state *ps);
void jaf_yyerror(struct jaf_parse_state *ps, const char *msg);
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

void jaf_yyerror(struct jaf_parse_state *, const char *msg)
{
	fflush(stdout);
	fprintf(stderr, "*** %s at %s:%lu\n", msg, jaf_file, jaf_line);
}

// Stops the parse; what it built stays in the arena, released with it.
#define FAIL(...) do { jaf_parse_fail(__VA_ARGS__); YYABORT; } while (0)

static uint32_t dmax(uint32_t a, uint32_t b)
{
	return a > b ? a : b;
}

static struct jaf_expr_val leaf(struct jaf_expression *e)
{
	return { e, 1 };
}

// A new node over children whose deepest is `depth`; false when the tree
// gets too deep.
static bool node(struct jaf_expr_val *out, struct jaf_expression *e, uint32_t depth)
{
	out->e = e;
	out->depth = depth + 1;
	if (out->depth <= JAF_MAX_EXPRESSION_DEPTH)
		return true;
	jaf_parse_fail("Expression nested too deeply (more than %d levels)", JAF_MAX_EXPRESSION_DEPTH);
	return false;
}

#define NODE(out, e, depth) do { if (!node(&(out), (e), (depth))) YYABORT; } while (0)

// The current local date or time; false after recording the failure.
static bool local_time_text(struct jaf_arena *arena, const char *format, struct string **out)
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
	*out = jaf_make_string(arena, buf, n);
	return true;
}

// Every declarator of a declaration must give as many sizes as the array
// rank, or none; false after recording the failure.
static bool declarators_fit(struct jaf_parse_state *ps, const struct jaf_type_specifier *type, int32_t start)
{
	for (const struct jaf_block_item *d : array_span(ps->pending + start, ps->nr_pending - start)) {
		if (!jaf_declarator_fits(type, d)) {
			jaf_parse_fail("Invalid array declaration");
			return false;
		}
	}
	return true;
}

static bool declarator_fits(const struct jaf_type_specifier *type, const struct jaf_block_item *decl)
{
	if (jaf_declarator_fits(type, decl))
		return true;
	jaf_parse_fail("Invalid array declaration");
	return false;
}

// A type specifier value, as jaf_type makes one.
static struct jaf_type_specifier specifier(enum jaf_type type)
{
	struct jaf_type_specifier t = {};
	t.type = type;
	t.struct_no = -1;
	return t;
}

static struct jaf_type_specifier named_specifier(struct string *name)
{
	struct jaf_type_specifier t = specifier(JAF_TYPEDEF);
	t.name = name;
	return t;
}

// Starts a list with its first item.
static int32_t list_of(struct jaf_parse_state *ps, struct jaf_block_item *item)
{
	int32_t start = jaf_pending_start(ps);
	jaf_pending_push(ps, item);
	return start;
}

// The items of the innermost list, which starts at `start`.
static struct jaf_block_item **list_items(struct jaf_parse_state *ps, int32_t start)
{
	return ps->pending + start;
}

static int32_t list_size(struct jaf_parse_state *ps, int32_t start)
{
	return ps->nr_pending - start;
}

// The rank after the second "@" of an array type.
static bool array_rank(const struct jaf_number &number, int *rank)
{
	if (number.bad) {
		jaf_parse_fail("Invalid integer constant");
		return false;
	}
	*rank = number.i;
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
	bool found = jaf_functype_defined(jaf_ain_out, conv);
	free(conv);
	return found;
}
}

%union {
	struct string *str;
	struct jaf_number number;
	struct jaf_expr_val expr;
	struct jaf_args_val args;
	struct jaf_type_specifier type;    // a value: the constructors copy or share it
	struct jaf_block_item *declarator;
	int32_t list;                      // a list in progress: its start among the pending items
	struct jaf_function_declarator *fundecl;
	struct jaf_block_item *statement;
	struct jaf_block *block;
	enum jaf_operator op;
	enum jaf_type atomic;
	unsigned qualifier;
}


%token <number> I_CONSTANT 258 F_CONSTANT 259
%token <str> C_CONSTANT 260 STRING_LITERAL 261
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
%type <declarator> declarator init_declarator array_allocation prototype_parameter parameter
%type <list> init_declarator_list struct_declarator_list declaration struct_declaration_list struct_declaration
%type <list> prototype_parameter_list parameter_list block_item_list
%type <list> external_declaration_list external_declaration
%type <fundecl> prototype_declarator function_declarator
%type <block> compound_statement
%type <statement> function_definition
%type <statement> struct_specifier statement labeled_statement expression_statement
%type <statement> selection_statement iteration_statement jump_statement message_statement

%start translation_unit

%%

primary_expression
	: IDENTIFIER            { $$ = leaf(jaf_identifier(ps->arena, $1)); }
	| constant
	| string                { $$ = leaf(jaf_string(ps->arena, $1)); }
	| '(' expression ')'    { $$ = $2; }
	;

constant
	: I_CONSTANT {
		if ($1.bad) {
			jaf_parse_fail("Invalid integer constant: %s", $1.bad->text);
			YYABORT;
		}
		$$ = leaf(jaf_integer(ps->arena, $1.i));
	}
	| C_CONSTANT            { $$ = leaf(jaf_char(ps->arena, $1)); }
	| F_CONSTANT {
		if ($1.bad)
			FAIL("Invalid floating point constant");
		$$ = leaf(jaf_float(ps->arena, $1.f));
	}
	| ENUMERATION_CONSTANT  { $$ = {}; FAIL("Enums not supported"); }
	;

string
	: STRING_LITERAL {
		if (!jaf_string_unescape($1))
			FAIL("Unhandled escape sequence in string");
		$$ = $1;
	}
	| FILE_MACRO            { $$ = jaf_make_string(ps->arena, jaf_file, strlen(jaf_file)); }
	| LINE_MACRO {
		char buf[24];
		int n = snprintf(buf, sizeof buf, "%lu", jaf_line);
		$$ = jaf_make_string(ps->arena, buf, static_cast<size_t>(n));
	}
	| FUNC_MACRO            { $$ = nullptr; FAIL("__FUNC__ not supported"); }
	| DATE_MACRO            { if (!local_time_text(ps->arena, "%Y/%m/%d", &$$)) YYABORT; }
	| TIME_MACRO            { if (!local_time_text(ps->arena, "%H:%M:%S", &$$)) YYABORT; }
	;

postfix_expression
	: primary_expression
	| postfix_expression '[' expression ']' {
		NODE($$, jaf_subscript_expr(ps->arena, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| postfix_expression '(' ')' {
		NODE($$, jaf_function_call(ps->arena, $1.e, nullptr), $1.depth);
	}
	| postfix_expression '(' argument_list ')' {
		NODE($$, jaf_function_call(ps->arena, $1.e, $3.list), dmax($1.depth, $3.depth));
	}
	| atomic_type '(' expression ')' {
		NODE($$, jaf_cast_expression(ps->arena, $1, $3.e), $3.depth);
	}
	| SYSTEM '.' IDENTIFIER '(' argument_list ')' {
		if (jaf_syscall_no($3) < 0) {
			jaf_parse_fail("Invalid system call: system.%s", $3->text);
			YYABORT;
		}
		NODE($$, jaf_system_call(ps->arena, $3, $5.list), $5.depth);
	}
	| SYSTEM '.' IDENTIFIER '(' ')' {
		if (jaf_syscall_no($3) < 0) {
			jaf_parse_fail("Invalid system call: system.%s", $3->text);
			YYABORT;
		}
		$$ = leaf(jaf_system_call(ps->arena, $3, nullptr));
	}
	| postfix_expression '.' IDENTIFIER {
		NODE($$, jaf_member_expr(ps->arena, $1.e, $3), $1.depth);
	}
	| postfix_expression INC_OP { NODE($$, jaf_unary_expr(ps->arena, JAF_POST_INC, $1.e), $1.depth); }
	| postfix_expression DEC_OP { NODE($$, jaf_unary_expr(ps->arena, JAF_POST_DEC, $1.e), $1.depth); }
	;

argument_list
	: assignment_expression { $$ = { jaf_args(ps->arena, nullptr, $1.e), $1.depth }; }
	| argument_list ',' assignment_expression {
		$$ = { jaf_args(ps->arena, $1.list, $3.e), dmax($1.depth, $3.depth) };
	}
	;

unary_expression
	: postfix_expression
	| INC_OP unary_expression       { NODE($$, jaf_unary_expr(ps->arena, JAF_PRE_INC, $2.e), $2.depth); }
	| DEC_OP unary_expression       { NODE($$, jaf_unary_expr(ps->arena, JAF_PRE_DEC, $2.e), $2.depth); }
	| unary_operator cast_expression { NODE($$, jaf_unary_expr(ps->arena, $1, $2.e), $2.depth); }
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
	| '(' atomic_type ')' cast_expression { NODE($$, jaf_cast_expression(ps->arena, $2, $4.e), $4.depth); }
	;

multiplicative_expression
	: cast_expression
	| multiplicative_expression '*' cast_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_MULTIPLY, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| multiplicative_expression '/' cast_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_DIVIDE, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| multiplicative_expression '%' cast_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_REMAINDER, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

additive_expression
	: multiplicative_expression
	| additive_expression '+' multiplicative_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_PLUS, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| additive_expression '-' multiplicative_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_MINUS, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

shift_expression
	: additive_expression
	| shift_expression LEFT_OP additive_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_LSHIFT, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| shift_expression RIGHT_OP additive_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_RSHIFT, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

relational_expression
	: shift_expression
	| relational_expression '<' shift_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_LT, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| relational_expression '>' shift_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_GT, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| relational_expression LE_OP shift_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_LTE, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| relational_expression GE_OP shift_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_GTE, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

equality_expression
	: relational_expression
	| equality_expression EQ_OP relational_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_EQ, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	| equality_expression NE_OP relational_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_NEQ, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

and_expression
	: equality_expression
	| and_expression '&' equality_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_BIT_AND, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

exclusive_or_expression
	: and_expression
	| exclusive_or_expression '^' and_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_BIT_XOR, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

inclusive_or_expression
	: exclusive_or_expression
	| inclusive_or_expression '|' exclusive_or_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_BIT_IOR, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

logical_and_expression
	: inclusive_or_expression
	| logical_and_expression AND_OP inclusive_or_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_LOG_AND, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

logical_or_expression
	: logical_and_expression
	| logical_or_expression OR_OP logical_and_expression {
		NODE($$, jaf_binary_expr(ps->arena, JAF_LOG_OR, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

conditional_expression
	: logical_or_expression
	| logical_or_expression '?' expression ':' conditional_expression {
		NODE($$, jaf_ternary_expr(ps->arena, $1.e, $3.e, $5.e), dmax($1.depth, dmax($3.depth, $5.depth)));
	}
	;

assignment_expression
	: conditional_expression
	| unary_expression assignment_operator assignment_expression {
		NODE($$, jaf_binary_expr(ps->arena, $2, $1.e, $3.e), dmax($1.depth, $3.depth));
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
		NODE($$, jaf_seq_expr(ps->arena, $1.e, $3.e), dmax($1.depth, $3.depth));
	}
	;

constant_expression
	: conditional_expression
	;

/* ---- Declarations and types ---- */

declaration
	: declaration_specifiers init_declarator_list ';' {
		if (!declarators_fit(ps, &$1, $2))
			YYABORT;
		jaf_declare(ps->arena, &$1, list_items(ps, $2), list_size(ps, $2));
		$$ = $2;
	}
	;

declaration_specifiers
	: type_specifier
	| type_qualifier type_specifier { $2.qualifiers |= $1; $$ = $2; }
	;

type_qualifier
	: CONST     { $$ = JAF_QUAL_CONST; }
	| SYM_REF   { $$ = JAF_QUAL_REF; }
	;

init_declarator_list
	: init_declarator                           { $$ = list_of(ps, $1); }
	| init_declarator_list ',' init_declarator  { jaf_pending_push(ps, $3); $$ = $1; }
	;

init_declarator
	: declarator
	| declarator '=' initializer    { $1->var.init = $3.e; $$ = $1; }
	;

initializer
	: assignment_expression
	| '{' initializer_list '}'      { $$ = {}; FAIL("Compound initializers not supported"); }
	| '{' initializer_list ',' '}'  { $$ = {}; FAIL("Compound initializers not supported"); }
	;

/* Never built: the enclosing form rejects it. */
initializer_list
	: designation_opt initializer                       { }
	| initializer_list ',' designation_opt initializer  { }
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
	: '[' constant_expression ']'   { }
	| '.' IDENTIFIER                { }
	;

declarator
	: IDENTIFIER        { $$ = jaf_declarator(ps->arena, $1); }
	| array_allocation
	;

array_allocation
	: IDENTIFIER '[' constant ']'       { $$ = jaf_array_allocation(ps->arena, $1, $3.e); }
	| array_allocation '[' constant ']' { $$ = jaf_array_dimension(ps->arena, $1, $3.e); }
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
	: atomic_type                   { $$ = specifier($1); }
	| ARRAY '@' atomic_type         { $$ = specifier($3); jaf_array_type(&$$, 1); }
	| ARRAY '@' atomic_type '@' I_CONSTANT {
		int rank;
		if (!array_rank($5, &rank))
			YYABORT;
		$$ = specifier($3);
		jaf_array_type(&$$, rank);
	}
	| ARRAY '@' TYPEDEF_NAME        { $$ = named_specifier($3); jaf_array_type(&$$, 1); }
	| ARRAY '@' TYPEDEF_NAME '@' I_CONSTANT {
		int rank;
		if (!array_rank($5, &rank))
			YYABORT;
		$$ = named_specifier($3);
		jaf_array_type(&$$, rank);
	}
	| TYPEDEF_NAME                  { $$ = named_specifier($1); }
	;

/* Entered into the model as soon as the closing brace is read. */
struct_specifier
	: STRUCT struct_name '{' struct_declaration_list '}' {
		if (struct_exists($2))
			FAIL("Redefining structs not supported");
		$$ = jaf_struct_of(ps->arena, $2, list_items(ps, $4), list_size(ps, $4));
		ps->nr_pending = $4;
		jaf_define_struct(jaf_ain_out, $$);
	}
	;

struct_name
	: IDENTIFIER
	| IDENTIFIER '<' type_list '>'  { $$ = nullptr; FAIL("Type parameters not supported"); }
	;

/* Never built: the enclosing form rejects it. */
type_list
	: type_specifier                { }
	| type_list ',' type_specifier  { }
	;

struct_declaration_list
	: struct_declaration
	| struct_declaration_list struct_declaration    { $$ = $1; }
	;

struct_declaration
	: declaration_specifiers struct_declarator_list ';' {
		if (!declarators_fit(ps, &$1, $2))
			YYABORT;
		jaf_declare(ps->arena, &$1, list_items(ps, $2), list_size(ps, $2));
		$$ = $2;
	}
	| declaration_specifiers prototype_declarator ';' {
		$$ = list_of(ps, jaf_function_item(ps->arena, &$1, $2, nullptr));
	}
	| declaration_specifiers prototype_declarator compound_statement {
		$$ = list_of(ps, jaf_function_item(ps->arena, &$1, $2, $3));
	}
	| IDENTIFIER '(' ')' compound_statement     { $$ = list_of(ps, jaf_constructor_item(ps->arena, $1, $4)); }
	| IDENTIFIER '(' ')' ';'                    { $$ = list_of(ps, jaf_constructor_item(ps->arena, $1, nullptr)); }
	| '~' IDENTIFIER '(' ')' compound_statement { $$ = list_of(ps, jaf_destructor_item(ps->arena, $2, $5)); }
	| '~' IDENTIFIER '(' ')' ';'                { $$ = list_of(ps, jaf_destructor_item(ps->arena, $2, nullptr)); }
	;

struct_declarator_list
	: declarator                            { $$ = list_of(ps, $1); }
	| struct_declarator_list ',' declarator { jaf_pending_push(ps, $3); $$ = $1; }
	;

/* Never built: the top level rejects it. */
enum_specifier
	: ENUM '{' enumerator_list '}'
	| ENUM '{' enumerator_list ',' '}'
	| ENUM IDENTIFIER '{' enumerator_list '}'       { }
	| ENUM IDENTIFIER '{' enumerator_list ',' '}'   { }
	;

enumerator_list
	: enumerator
	| enumerator_list ',' enumerator
	;

enumerator
	: IDENTIFIER                            { }
	| IDENTIFIER '=' constant_expression    { }
	;

prototype_declarator
	: IDENTIFIER '(' ')'                            { $$ = jaf_function_declarator(ps->arena, $1, nullptr); }
	| IDENTIFIER '(' prototype_parameter_list ')'   {
		$$ = jaf_function_declarator(ps->arena, $1, jaf_pending_block(ps, $3));
	}
	;

prototype_parameter_list
	: prototype_parameter                               { $$ = list_of(ps, $1); }
	| prototype_parameter_list ',' prototype_parameter  { jaf_pending_push(ps, $3); $$ = $1; }
	;

prototype_parameter
	: declaration_specifiers            { $$ = jaf_parameter_item(ps->arena, &$1, nullptr); }
	| declaration_specifiers declarator {
		if (!declarator_fits(&$1, $2))
			YYABORT;
		$$ = jaf_parameter_item(ps->arena, &$1, $2);
	}
	;

function_definition
	: declaration_specifiers function_declarator compound_statement { $$ = jaf_function_item(ps->arena, &$1, $2, $3); }
	;

function_declarator
	: IDENTIFIER '(' ')'                    { $$ = jaf_function_declarator(ps->arena, $1, nullptr); }
	| IDENTIFIER '(' VOID ')'               { $$ = jaf_function_declarator(ps->arena, $1, nullptr); }
	| IDENTIFIER '(' parameter_list ')'     { $$ = jaf_function_declarator(ps->arena, $1, jaf_pending_block(ps, $3)); }
	;

parameter_list
	: parameter                     { $$ = list_of(ps, $1); }
	| parameter_list ',' parameter  { jaf_pending_push(ps, $3); $$ = $1; }
	;

parameter
	: declaration_specifiers declarator {
		if (!declarator_fits(&$1, $2))
			YYABORT;
		$$ = jaf_parameter_item(ps->arena, &$1, $2);
	}
	;

/* ---- Statements ---- */

statement
	: labeled_statement
	| compound_statement    { $$ = jaf_compound_statement(ps->arena, $1); }
	| expression_statement
	| selection_statement
	| iteration_statement
	| jump_statement
	| message_statement
	;

labeled_statement
	: IDENTIFIER ':' statement                  { $$ = jaf_label_statement(ps->arena, $1, $3); }
	| CASE constant_expression ':' statement    { $$ = jaf_case_statement(ps->arena, $2.e, $4); }
	| DEFAULT ':' statement                     { $$ = jaf_case_statement(ps->arena, nullptr, $3); }
	;

compound_statement
	: '{' '}'                   { $$ = jaf_block(ps->arena, nullptr); }
	| '{' block_item_list '}'   { $$ = jaf_pending_block(ps, $2); }
	;

/* A block item is a declaration (its items, already pending) or a
   statement. */
block_item_list
	: declaration
	| statement                     { $$ = list_of(ps, $1); }
	| block_item_list declaration   { $$ = $1; }
	| block_item_list statement     { jaf_pending_push(ps, $2); $$ = $1; }
	;

expression_statement
	: ';'               { $$ = jaf_expression_statement(ps->arena, nullptr); }
	| expression ';'    { $$ = jaf_expression_statement(ps->arena, $1.e); }
	;

selection_statement
	: IF '(' expression ')' statement %prec IF_WITHOUT_ELSE { $$ = jaf_if_statement(ps->arena, $3.e, $5, nullptr); }
	| IF '(' expression ')' statement ELSE statement        { $$ = jaf_if_statement(ps->arena, $3.e, $5, $7); }
	| SYM_SWITCH '(' expression ')' compound_statement      { $$ = jaf_switch_statement(ps->arena, $3.e, $5); }
	;

iteration_statement
	: WHILE '(' expression ')' statement                { $$ = jaf_while_loop(ps->arena, $3.e, $5); }
	| DO statement WHILE '(' expression ')' ';'         { $$ = jaf_do_while_loop(ps->arena, $5.e, $2); }
	| FOR '(' expression_statement expression_statement ')' statement {
		if ($4->kind != JAF_STMT_EXPRESSION)
			FAIL("Invalid condition in for loop");
		$$ = jaf_for_loop(ps->arena, jaf_block(ps->arena, $3), $4, nullptr, $6);
	}
	| FOR '(' expression_statement expression_statement expression ')' statement {
		if ($4->kind != JAF_STMT_EXPRESSION)
			FAIL("Invalid condition in for loop");
		$$ = jaf_for_loop(ps->arena, jaf_block(ps->arena, $3), $4, $5.e, $7);
	}
	| FOR '(' declaration expression_statement ')' statement {
		if ($4->kind != JAF_STMT_EXPRESSION)
			FAIL("Invalid condition in for loop");
		$$ = jaf_for_loop(ps->arena, jaf_pending_block(ps, $3), $4, nullptr, $6);
	}
	| FOR '(' declaration expression_statement expression ')' statement {
		if ($4->kind != JAF_STMT_EXPRESSION)
			FAIL("Invalid condition in for loop");
		$$ = jaf_for_loop(ps->arena, jaf_pending_block(ps, $3), $4, $5.e, $7);
	}
	;

jump_statement
	: GOTO IDENTIFIER ';'           { $$ = jaf_goto(ps->arena, $2); }
	| CONTINUE ';'                  { $$ = jaf_continue(ps->arena); }
	| BREAK ';'                     { $$ = jaf_break(ps->arena); }
	| SYM_RETURN ';'                { $$ = jaf_return(ps->arena, nullptr); }
	| SYM_RETURN expression ';'     { $$ = jaf_return(ps->arena, $2.e); }
	;

message_statement
	: C_CONSTANT IDENTIFIER ';'     { $$ = jaf_message_statement(ps->arena, $1, $2); }
	;

/* ---- Top level ---- */

translation_unit
	: external_declaration_list     { (void)$1; } /* the items stay pending for the top-level block */
	;

external_declaration_list
	: external_declaration
	| external_declaration_list external_declaration    { $$ = $1; }
	;

external_declaration
	: function_definition   { $$ = list_of(ps, $1); }
	/* A declaration (as below) that may go into the model at once. */
	| declaration_specifiers init_declarator_list ';' {
		if (!declarators_fit(ps, &$1, $2))
			YYABORT;
		struct jaf_block_item **items = list_items(ps, $2);
		const int32_t n = list_size(ps, $2);
		if (ps->enter_globals && jaf_enter_globals(jaf_ain_out, ps->arena, &$1, items, n)) {
			// The first declarator is the declaration's first node: it and
			// everything after it are no part of the tree.
			struct jaf_block_item *first = items[0];
			ps->nr_pending = $2;
			jaf_arena_drop_since(ps->arena, first);
		} else {
			ps->enter_globals = false;
			jaf_declare(ps->arena, &$1, items, n);
		}
		$$ = $2;
	}
	| struct_specifier ';'  { $$ = list_of(ps, $1); }
	| enum_specifier ';'    { $$ = 0; FAIL("Enums not supported"); }
	/* Entered into the model as soon as the ";" is read. */
	| FUNCTYPE declaration_specifiers prototype_declarator ';' {
		if (functype_exists($3->name)) {
			jaf_parse_fail("Multiple definitions of function type '%s'", $3->name->text);
			YYABORT;
		}
		struct jaf_block_item *item = jaf_function_item(ps->arena, &$2, $3, nullptr);
		item->kind = JAF_DECL_FUNCTYPE;
		$$ = list_of(ps, item);
		jaf_define_functype(jaf_ain_out, &item->fun);
	}
	;

%%
