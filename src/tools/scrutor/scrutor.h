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
	LOPT_PO,
	LOPT_JSON_ENCODING,
	LOPT_VERSION,
};

struct scrutor_run_state {
	const char *path;
	FILE *output;
	const char *input_encoding;
	const char *output_encoding;
	unsigned flags;
	// --json-encoding UTF-8: the JSON texts in UTF-8.
	bool json_utf8;
	// Requested dumps (option codes) in command-line order.
	std::vector<int> dump_targets;
	// Input encoding to output encoding, and input encoding to UTF-8.
	libiconv_t output_conv;
	libiconv_t utf8_conv;
};

struct ain;
struct ain_function;

// Opens the model and runs every request of dump_targets in order
// (requests.cc).
void scrutor_run_requests(struct scrutor_run_state *st);

// Conversion helpers bound to the run's descriptors (listings.cc): each
// returns a new converted copy; print_sjis writes a model text converted
// to the output encoding.
void scrutor_set_converters(libiconv_t output_conv, libiconv_t utf8_conv);
char *encode_text_output(const char *text);
char *encode_text_utf8(const char *text);
void print_sjis(FILE *out, const char *text);

// The section listings (listings.cc). ain_dump_function writes a function's
// return type, name, argument list and local list (no newline).
void ain_dump_function(FILE *out, struct ain *ain, struct ain_function *f);

// The code listing with DASM_* flags (dasm.cc).
void dasm_print(FILE *out, struct ain *ain, unsigned flags);
// The JSON listing (json.cc). With `utf8_from` (the model's encoding) every
// text is converted into UTF-8 and the document's first key says so; texts
// that would not convert back to the same bytes are reported by their JSON
// paths, and the listing then fails.
void ain_dump_json(FILE *out, struct ain *ain, const char *utf8_from = nullptr);
// The strings and messages as editable text, by function (text.cc).
void ain_dump_text(FILE *out, struct ain *ain);
// Every non-empty string and message as a PO catalogue in UTF-8 (po.cc);
// `source` names the AIN file in the header, `input_encoding` is the
// model's encoding.
void ain_dump_po(FILE *out, struct ain *ain, const char *source, const char *input_encoding);
// Fills the file-name list of a file without FNAM by guessing (guess.cc).
void ain_guess_filenames(struct ain *ain);
