// EX source grammar: top-level definitions of int, float, string, table, list and tree blocks.
%define api.prefix {yex_}

%code requires {
#include "ast.h"
}

%code provides {
int yex_lex(void);
void yex_error(const char *msg);
}

%code {
#include <cstring>

#include "tessel/string.h"

// Syntax errors are recorded; ex_parse reports them once the parser has
// released its stack.
void yex_error(const char *msg)
{
	ex_parse_syntax_error(msg);
}

static ast_row take_row(value_list *cells)
{
	ast_row r;
	r.cells = ast_vec_take(cells, &r.nr_cells);
	return r;
}

// Rows of a table usually have the same length: a new row starts with room
// for as many cells as the longest row so far (up to 64), so that it seldom
// grows; the spare room goes when the row is moved into its table.
static uint32_t row_hint = 2;

// Lists and table cells hold no trees (readers accept none there).
static bool check_cell(struct ex_value *v)
{
	if (v->type != EX_TREE)
		return true;
	if (!ast_mem.blocks)
		ex_value_clear(v);
	yex_error("A tree cannot stand in a list or a table cell");
	return false;
}

static void note_row(uint32_t n)
{
	if (n > row_hint)
		row_hint = n < 64 ? n : 64;
}

// Negation flips the sign bit, NaNs included.
static float negate(float f)
{
	uint32_t bits;
	memcpy(&bits, &f, 4);
	bits ^= 0x80000000u;
	memcpy(&f, &bits, 4);
	return f;
}

static float bits_float(uint32_t bits)
{
	float f;
	memcpy(&f, &bits, 4);
	return f;
}

template <class T> static void push_wrapped(ast_vec<T> *v, T *item)
{
	ast_vec_push(v, *item);
	ast_free(item);
}
}

%union {
	int32_t i;
	float f;
	struct string *s;
	uint32_t u;
	struct ex_value v;
	struct ex_table *table;
	struct ex_list *list;
	struct ex_tree *tree;
	struct ex_field *field;
	struct ex_block *block;
	block_list *blocks;
	field_list *fields;
	row_list *rows;
	value_list *cells;
	item_list *items;
	node_list *nodes;
}

%token INT FLOAT STRING TABLE LIST TREE INDEXED
%token <i> CONST_INT
%token <f> CONST_FLOAT
%token <s> CONST_STRING
%token <u> CONST_HEX

%type <i> int_constant type
%type <f> float_constant float_bits
%type <s> name
%type <v> value sub_table
%type <table> table
%type <list> list
%type <tree> tree node
%type <field> field
%type <block> block
%type <blocks> blocks
%type <fields> header fields subfields
%type <rows> rows
%type <cells> row cells
%type <items> values
%type <nodes> nodes

// Records in block memory go with it: only heap records are freed.
%destructor { free_string($$); } <s>
%destructor { if (!ast_mem.blocks) ex_value_clear(&$$); } <v>
%destructor { if (!ast_mem.blocks) ex_table_free($$); } <table>
%destructor { if (!ast_mem.blocks) ex_list_free($$); } <list>
%destructor { if (!ast_mem.blocks) ex_tree_free($$); } <tree>
%destructor { if (!ast_mem.blocks) { ex_field_clear($$); free($$); } } <field>
%destructor { if (!ast_mem.blocks) { ex_block_clear($$); free($$); } } <block>
%destructor { ast_free_blocks($$); } <blocks>
%destructor { ast_free_fields($$); } <fields>
%destructor { ast_free_rows($$); } <rows>
%destructor { ast_free_cells($$); } <cells>
%destructor { ast_free_items($$); } <items>
%destructor { ast_free_nodes($$); } <nodes>

%start file

%%

file
	: blocks { ex_data = ast_make_ex($1); }
	;

blocks
	: block ';' { $$ = ast_vec_new<struct ex_block>(); push_wrapped($$, $1); ast_block_done($$); }
	| blocks block ';' { $$ = $1; push_wrapped($$, $2); ast_block_done($$); }
	;

block
	: INT name '=' int_constant { $$ = ast_make_block($2, ast_int($4)); }
	| FLOAT name '=' float_constant { $$ = ast_make_block($2, ast_float($4)); }
	| STRING name '=' CONST_STRING { $$ = ast_make_block($2, ast_string($4)); }
	| TABLE name '=' table { $$ = ast_make_block($2, ast_table($4)); }
	| LIST name '=' list { $$ = ast_make_block($2, ast_list($4)); }
	| TREE name '=' tree { $$ = ast_make_tree_block($2, $4); }
	;

name
	: CONST_STRING
	;

int_constant
	: CONST_INT { $$ = $1; }
	| '-' CONST_INT { $$ = static_cast<int32_t>(0u - static_cast<uint32_t>($2)); }
	;

float_constant
	: CONST_FLOAT { $$ = $1; }
	| '-' CONST_FLOAT { $$ = negate($2); }
	| float_bits { $$ = $1; }
	| '-' float_bits { $$ = negate($2); }
	;

// A float by its bit pattern, which gives every float (infinities and
// NaNs included) a spelling.
float_bits
	: '(' FLOAT ')' CONST_HEX { $$ = bits_float($4); }
	;

table
	: '{' header ',' rows '}' { $$ = ast_make_table($2, $4); if (!$$) YYABORT; }
	| '{' header ',' rows ',' '}' { $$ = ast_make_table($2, $4); if (!$$) YYABORT; }
	| '{' header '}' { $$ = ast_make_table($2, nullptr); }
	| '{' header ',' '}' { $$ = ast_make_table($2, nullptr); }
	;

header
	: '{' fields '}' { $$ = $2; }
	| '{' fields ',' '}' { $$ = $2; }
	;

fields
	: field { $$ = ast_vec_new<struct ex_field>(); push_wrapped($$, $1); }
	| fields ',' field { $$ = $1; push_wrapped($$, $3); }
	;

// A table column may have no subfields (its cells then carry their own
// field lists), an index flag and a default.
subfields
	: header { $$ = $1; }
	| '{' '}' { $$ = ast_vec_new<struct ex_field>(); }
	;

field
	: TABLE name subfields { $$ = ast_make_field(EX_TABLE, $2, nullptr, false, $3); }
	| TABLE name subfields '=' value { $$ = ast_make_field(EX_TABLE, $2, &$5, false, $3); }
	| INDEXED TABLE name subfields { $$ = ast_make_field(EX_TABLE, $3, nullptr, true, $4); }
	| INDEXED TABLE name subfields '=' value { $$ = ast_make_field(EX_TABLE, $3, &$6, true, $4); }
	| INDEXED type name { $$ = ast_make_field($2, $3, nullptr, true, nullptr); }
	| INDEXED type name '=' value { $$ = ast_make_field($2, $3, &$5, true, nullptr); }
	| type name { $$ = ast_make_field($1, $2, nullptr, false, nullptr); }
	| type name '=' value { $$ = ast_make_field($1, $2, &$4, false, nullptr); }
	| type name '[' int_constant ',' int_constant ']' { $$ = ast_make_field_old($1, $2, $4, $6, 0); }
	| type name '[' int_constant ',' int_constant ',' int_constant ']' { $$ = ast_make_field_old($1, $2, $4, $6, $8); }
	;

type
	: INT { $$ = EX_INT; }
	| FLOAT { $$ = EX_FLOAT; }
	| STRING { $$ = EX_STRING; }
	| LIST { $$ = EX_LIST; }
	| TREE { $$ = EX_TREE; }
	;

sub_table
	: '{' '}' { ast_make_subtable(nullptr, &$$); }
	| '{' rows '}' { if (!ast_make_subtable($2, &$$)) YYABORT; }
	| '{' rows ',' '}' { if (!ast_make_subtable($2, &$$)) YYABORT; }
	;

rows
	: row { $$ = ast_vec_new<struct ast_row>(); ast_vec_push($$, take_row($1)); }
	| rows ',' row { $$ = $1; ast_vec_push($$, take_row($3)); }
	;

row
	: '{' cells '}' { $$ = $2; note_row($2->n); }
	| '{' cells ',' '}' { $$ = $2; note_row($2->n); }
	;

// A cell is a value or a sub-table; pushed straight into the row (these
// forms are the bulk of large sources, so each cell costs few reductions).
cells
	: value { if (!check_cell(&$1)) YYABORT; $$ = ast_vec_new<struct ex_value>(row_hint); ast_vec_push($$, $1); }
	| sub_table { $$ = ast_vec_new<struct ex_value>(row_hint); ast_vec_push($$, $1); }
	| cells ',' value { if (!check_cell(&$3)) { ast_free_cells($1); YYABORT; } $$ = $1; ast_vec_push($$, $3); }
	| cells ',' sub_table { $$ = $1; ast_vec_push($$, $3); }
	;

list
	: '{' '}' { $$ = ast_make_list(nullptr); }
	| '{' values '}' { $$ = ast_make_list($2); }
	| '{' values ',' '}' { $$ = ast_make_list($2); }
	;

values
	: value {
		if (!check_cell(&$1))
			YYABORT;
		$$ = ast_vec_new<struct ex_list_item>();
		ast_vec_push($$, ex_list_item{ 0, $1 });
	}
	| values ',' value {
		if (!check_cell(&$3)) {
			ast_free_items($1);
			YYABORT;
		}
		$$ = $1;
		ast_vec_push($$, ex_list_item{ 0, $3 });
	}
	;

value
	: CONST_INT { $$ = ast_int($1); }
	| '-' CONST_INT { $$ = ast_int(static_cast<int32_t>(0u - static_cast<uint32_t>($2))); }
	| CONST_FLOAT { $$ = ast_float($1); }
	| '-' CONST_FLOAT { $$ = ast_float(negate($2)); }
	| float_bits { $$ = ast_float($1); }
	| '-' float_bits { $$ = ast_float(negate($2)); }
	| CONST_STRING { $$ = ast_string($1); }
	| '(' TABLE ')' table { $$ = ast_table($4); }
	| '(' LIST ')' list { $$ = ast_list($4); }
	| '(' TREE ')' tree { $$ = ast_tree($4); }
	;

tree
	: '{' '}' { $$ = ast_make_tree(nullptr); }
	| '{' nodes '}' { $$ = ast_make_tree($2); }
	| '{' nodes ',' '}' { $$ = ast_make_tree($2); }
	;

nodes
	: node { $$ = ast_vec_new<struct ex_tree>(); push_wrapped($$, $1); }
	| nodes ',' node { $$ = $1; push_wrapped($$, $3); }
	;

node
	: name '=' int_constant { $$ = ast_make_leaf($1, ast_int($3)); }
	| name '=' float_constant { $$ = ast_make_leaf($1, ast_float($3)); }
	| name '=' CONST_STRING { $$ = ast_make_leaf($1, ast_string($3)); }
	| name '=' '(' TABLE ')' table { $$ = ast_make_leaf($1, ast_table($6)); }
	| name '=' '(' LIST ')' list { $$ = ast_make_leaf($1, ast_list($6)); }
	| name '=' tree { $$ = ast_name_tree($1, $3); }
	;

%%
