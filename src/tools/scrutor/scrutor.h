// scrutor's run state, shared by main and the request runner.
#pragma once

#include <cstdio>
#include <vector>

#include "../convert.h"

enum {
	DASM_RAW = 1,
	DASM_NO_MACROS = 2,
};

enum scrutor_option {
	LOPT_HELP = 256,
	LOPT_AIN_VERSION,
	LOPT_CODE,
	LOPT_RAW_CODE,
	LOPT_JSON,
	LOPT_TEXT,
	LOPT_OUTPUT,
	LOPT_FUNCTIONS,
	LOPT_GLOBALS,
	LOPT_STRUCTURES,
	LOPT_MESSAGES,
	LOPT_STRINGS,
	LOPT_LIBRARIES,
	LOPT_FILENAMES,
	LOPT_FUNCTION_TYPES,
	LOPT_DELEGATES,
	LOPT_GLOBAL_GROUPS,
	LOPT_ENUMS,
	LOPT_KEYCODE,
	LOPT_MAIN,
	LOPT_MSGF,
	LOPT_GAME_VERSION,
	LOPT_OJMP,
	LOPT_DECRYPT,
	LOPT_MAP,
	LOPT_NO_MACROS,
	LOPT_INPUT_ENCODING,
	LOPT_OUTPUT_ENCODING,
};

struct scrutor_run_state {
	const char *path;
	FILE *output;
	const char *input_encoding;
	const char *output_encoding;
	unsigned flags;
	// Requested dumps (option codes) in command-line order.
	std::vector<int> dump_targets;
	// Input encoding to output encoding, and input encoding to UTF-8.
	libiconv_t output_conv;
	libiconv_t utf8_conv;
};

// Opens the model and runs every request of dump_targets in order.
void scrutor_run_requests(struct scrutor_run_state *st);
