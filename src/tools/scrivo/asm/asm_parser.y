/* Assembly text grammar: lines of labels and instructions with their arguments. */
%define api.prefix {asm_}
%define api.value.type {struct asm_token}

%code requires {
#include "asm.h"
}

%code {
int asm_lex(void);

static void asm_error(const char *msg)
{
	asm_syntax_error(asm_line, msg);
}
}

%token IDENTIFIER LABEL NEWLINE INVALID_TOKEN
%start start

%%

start
	: program
	;

program
	: line
	| program line
	;

line
	: NEWLINE
	| LABEL                          { asm_define_label(&$1); }
	| IDENTIFIER NEWLINE             { asm_begin_arguments(); asm_add_instruction(&$1); }
	| IDENTIFIER arguments NEWLINE   { asm_add_instruction(&$1); }
	;

arguments
	: IDENTIFIER                     { asm_begin_arguments(); asm_add_argument(&$1); }
	| arguments IDENTIFIER           { asm_add_argument(&$2); }
	;

%%

void asm_parse_text(struct asm_parse *parse, char *text, size_t len)
{
	asm_parse_state = parse;
	parse->text = text;
	parse->text_len = len;
	parse->instr_ptr = 0;
	parse->released = 0;
	for (int op = 0; op < NR_OPCODES; op++) {
		parse->nr_args[op] = static_cast<uint8_t>(instructions[op].nr_args);
		parse->width[op] = static_cast<uint8_t>(instruction_width(op));
	}
	for (int po = PO_CASE; po < NR_PSEUDO_OPS; po++) {
		parse->nr_args[NR_OPCODES + po - PO_CASE] = static_cast<uint8_t>(asm_pseudo_op(po)->nr_args);
		parse->width[NR_OPCODES + po - PO_CASE] = static_cast<uint8_t>(asm_pseudo_op(po)->width);
	}
	asm_lexer_begin(text, len);
	asm_parse();
	asm_lexer_end();
}
