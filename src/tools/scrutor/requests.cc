// The request runner: opens the model and serves each request in order.
#include <cstdlib>

#include "dasm.h"
#include "listings.h"
#include "scrutor.h"
#include "tessel/ain.h"
#include "tessel/system.h"

// The model of the last run. It is not freed when the requests are done:
// the process ends right after, and releasing millions of records one by
// one would only add to the run's time. It stays reachable here (so leak
// checkers do not report it) and is freed when another run begins.
static struct ain *scrutor_model;

void scrutor_run_requests(struct scrutor_run_state *st)
{
	ain_free(scrutor_model);
	scrutor_model = nullptr;

	scrutor_set_converters(st->output_conv, st->utf8_conv);
	scrutor_set_encodings(st->input_encoding, st->output_encoding);

	int error;
	struct ain *ain = ain_open(st->path, &error);
	if (!ain)
		ERROR("Failed to open ain file: %s\n", ain_strerror(error));
	scrutor_model = ain;
	ain_init_member_functions(ain, encode_text_utf8, scrutor_ascii_passes_through());

	FILE *out = st->output;
	// A file without FNAM gets guessed names once; a second -F lists them
	// again instead of guessing over the first guess.
	bool guessed = false;
	for (int request : st->dump_targets) {
		switch (request) {
		case LOPT_AIN_VERSION: ain_dump_version(out, ain); break;
		case LOPT_CODE: dasm_print(out, ain, st->flags); break;
		case LOPT_JSON: ain_dump_json(out, ain, st->json_utf8 ? st->input_encoding : nullptr); break;
		case LOPT_TEXT: ain_dump_text(out, ain); break;
		case LOPT_PO: ain_dump_po(out, ain, st->path, st->input_encoding); break;
		case LOPT_FUNCTIONS: ain_dump_functions(out, ain); break;
		case LOPT_GLOBALS: ain_dump_globals(out, ain); break;
		case LOPT_STRUCTURES: ain_dump_structures(out, ain); break;
		case LOPT_MESSAGES: ain_dump_messages(out, ain); break;
		case LOPT_STRINGS: ain_dump_strings(out, ain); break;
		case LOPT_LIBRARIES: ain_dump_libraries(out, ain); break;
		case LOPT_FILENAMES:
			if (!ain->FNAM.present && !guessed) {
				ain_guess_filenames(ain);
				guessed = true;
			}
			ain_dump_filenames(out, ain);
			break;
		case LOPT_FUNCTION_TYPES: ain_dump_function_types(out, ain); break;
		case LOPT_DELEGATES: ain_dump_delegates(out, ain); break;
		case LOPT_GLOBAL_GROUPS: ain_dump_global_groups(out, ain); break;
		case LOPT_ENUMS: ain_dump_enums(out, ain); break;
		case LOPT_KEYCODE: ain_dump_value(out, "KEYCODE", ain->keycode); break;
		case LOPT_MAIN: ain_dump_value(out, "MAIN", ain->main); break;
		case LOPT_MSGF: ain_dump_value(out, "MSGF", ain->msgf); break;
		case LOPT_GAME_VERSION: ain_dump_value(out, "GAME VERSION", ain->game_version); break;
		case LOPT_OJMP: ain_dump_value(out, "OJMP", ain->ojmp); break;
		case LOPT_MAP: ain_dump_map(out, ain); break;
		default:
			ERROR("Unknown request: %d", request);
		}
	}
}
