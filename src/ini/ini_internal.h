// Shared by the INI scanner, parser and reader (one input at a time).
#pragma once

#include <cstddef>

#include "tessel/ini.h"

// The line counter of the input being read; starts at 1.
extern unsigned long yini_line;

// Points the scanner at `len` bytes (kept by the caller until the parse
// ends) and sets the line counter to 1.
void ini_lexer_begin(const char *text, size_t len);
// The scanner's own failure ("" when none). A scanner error ends the parse
// through the parser's error token, so the parser releases what it built.
const char *ini_lexer_failure(void);

int yini_lex(void);
void yini_error(const char *msg);

// What the parser leaves: the top-level entries as an INI_FORMATION value
// (null when the parse failed), and the parser's failure ("" when none).
extern struct ini_value *ini_parsed;
const char *ini_parser_failure(void);
void ini_parser_reset(void);
