# The assembler's scanner and parser, generated with flex and bison.
FLEX_TARGET(asm_lexer ${CMAKE_CURRENT_SOURCE_DIR}/asm_lexer.l ${CMAKE_CURRENT_BINARY_DIR}/asm_lexer.cc)
BISON_TARGET(asm_parser ${CMAKE_CURRENT_SOURCE_DIR}/asm_parser.y ${CMAKE_CURRENT_BINARY_DIR}/asm_parser.cc
	DEFINES_FILE ${CMAKE_CURRENT_BINARY_DIR}/asm_parser.hh)
ADD_FLEX_BISON_DEPENDENCY(asm_lexer asm_parser)

# The generated sources are not ours to tidy; quiet them only.
set_source_files_properties(${FLEX_asm_lexer_OUTPUTS} ${BISON_asm_parser_OUTPUTS}
	PROPERTIES COMPILE_OPTIONS "-Wno-unused-function;-Wno-sign-compare;-Wno-unused-parameter;-Wno-unused-but-set-variable")
list(APPEND SCRIVO_EXTRA_SOURCES ${FLEX_asm_lexer_OUTPUTS} ${BISON_asm_parser_OUTPUTS})
