// scrivo: edit AIN files (options, converters, and the fixed order of the operations).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <new>
#include <vector>

#include <cjson/cJSON.h>

#include "ain_text.h"
#include "asm_assemble.h"
#include "jaf_build.h"
#include "json_import.h"
#include "pje_build.h"
#include "po_import.h"
#include "scrivo.h"
#include "text_import.h"
#include "usage.h"
#include "tessel/ain.h"
#include "tessel/ain_writer.h"
#include "tessel/system.h"

// Turns the command line into one run over a single AIN model: open or create it, change it, write
// it out. scrivo_main first reads all options into local variables and sets the text converters,
// because what follows depends on the final encodings. A transcoding run only converts the model's
// texts; otherwise the requested imports work on the same model one after another, in an order
// fixed by the code. A fatal problem on the way ends the process before the output is written.
enum {
	// Starts above the range of a char, so these values cannot collide with the short option
	// letters handled in the same switch.
	LOPT_HELP = 256,
	LOPT_PROJECT,
	LOPT_CODE,
	LOPT_JAF,
	LOPT_JSON,
	LOPT_TEXT,
	LOPT_TRANSCODE,
	LOPT_OUTPUT,
	LOPT_RAW,
	LOPT_INPUT_ENCODING,
	LOPT_OUTPUT_ENCODING,
	LOPT_AIN_VERSION,
	LOPT_SILENT,
	LOPT_PO,
	LOPT_VERSION,
};

static void usage(void)
{
	static const usage_line lines[] = {
		{ "-h, --help", "Display this message and exit" },
		{ "-p, --project <pje-file>", "Build AIN from project file" },
		{ "-c, --code <jam-file>", "Update the CODE section (assemble .jam file)" },
		{ "    --jaf <jaf-file>", "Update AIN file from JAF source code" },
		{ "-j, --json <json-file>", "Update AIN file from JSON data" },
		{ "-t, --text <text-file>", "Update strings/messages" },
		{ "    --transcode <enc>", "Change the AIN file's text encoding" },
		{ "-o, --output <path>", "Set output file path" },
		{ "    --raw", "Read code in raw mode" },
		{ "    --input-encoding <enc>", "Specify the text encoding of the input file(s) (default: UTF-8)" },
		{ "    --output-encoding <enc>", "Specify the text encoding of the output file (default: CP932)" },
		{ "    --ain-version <version>", "Specify the AIN version (when creating a new AIN file)" },
		{ "    --silent", "Don't write messages to stdout" },
		{ "    --po <po-file>", "Update strings/messages from a PO catalogue (UTF-8)" },
		{ "    --version", "Display the version and exit" },
	};
	puts("Usage: scrivo [options...] input-file");
	puts("    Edit AIN files.");
	puts("");
	usage_print_lines(lines);
}

static void print_version(void)
{
	const library_version libraries[] = {
		{ "cJSON", cJSON_Version() },
	};
	usage_print_version("scrivo", libraries);
}

// The decimal number that the argument's leading digits form (0 when it
// does not start with one); anything out of range is refused as well.
static int parse_ain_version(const char *arg)
{
	// strtol sets errno only on failure, so a stale ERANGE would otherwise refuse a valid number.
	// Text after the digits is ignored: "6x" gives 6.
	errno = 0;
	long v = strtol(arg, nullptr, 10);
	if (errno == ERANGE || v < 4 || v > 12)
		ERROR("Invalid AIN version (4-12 supported)");
	return static_cast<int>(v);
}

static int scrivo_main(int argc, char *argv[])
{
	const char *project_file = nullptr;
	const char *code_file = nullptr;
	std::vector<const char *> jaf_files;
	const char *decl_file = nullptr;
	const char *text_file = nullptr;
	const char *po_file = nullptr;
	const char *output_file = nullptr;
	const char *input_encoding = "UTF-8";
	const char *output_encoding = "CP932";
	int ain_version = 4;
	bool transcode = false;
	uint32_t flags = 0;

	// A new option needs an enum value, a row here, a case in the switch and a usage line; a short
	// form also goes into the getopt_long string. The all-zero row ends the table.
	static const struct option long_options[] = {
		{ "help",            no_argument,       0, LOPT_HELP },
		{ "version",         no_argument,       0, LOPT_VERSION },
		{ "project",         required_argument, 0, LOPT_PROJECT },
		{ "code",            required_argument, 0, LOPT_CODE },
		{ "jaf",             required_argument, 0, LOPT_JAF },
		{ "json",            required_argument, 0, LOPT_JSON },
		{ "text",            required_argument, 0, LOPT_TEXT },
		{ "transcode",       required_argument, 0, LOPT_TRANSCODE },
		{ "output",          required_argument, 0, LOPT_OUTPUT },
		{ "raw",             no_argument,       0, LOPT_RAW },
		{ "input-encoding",  required_argument, 0, LOPT_INPUT_ENCODING },
		{ "output-encoding", required_argument, 0, LOPT_OUTPUT_ENCODING },
		{ "ain-version",     required_argument, 0, LOPT_AIN_VERSION },
		{ "silent",          no_argument,       0, LOPT_SILENT },
		{ "po",              required_argument, 0, LOPT_PO },
		{ 0, 0, 0, 0 },
	};

	for (;;) {
		int c = getopt_long(argc, argv, "hp:c:j:t:o:", long_options, nullptr);
		if (c == -1)
			break;
		switch (c) {
		case LOPT_VERSION:
			print_version();
			return 0;
		case 'h': case LOPT_HELP:
			usage();
			return 0;
		case 'p': case LOPT_PROJECT: project_file = optarg; break;
		case 'c': case LOPT_CODE: code_file = optarg; break;
		// Can be repeated, and the files keep their command-line order; for the other file options
		// the last one given counts.
		case LOPT_JAF: jaf_files.push_back(optarg); break;
		case 'j': case LOPT_JSON: decl_file = optarg; break;
		case 't': case LOPT_TEXT: text_file = optarg; break;
		case LOPT_TRANSCODE:
			// Sets both encodings, so order matters: an --input-encoding given before --transcode
			// is overwritten with CP932, one given after it stays.
			transcode = true;
			input_encoding = "CP932";
			output_encoding = optarg;
			break;
		case 'o': case LOPT_OUTPUT: output_file = optarg; break;
		case LOPT_RAW: flags |= ASM_RAW; break;
		case LOPT_INPUT_ENCODING: input_encoding = optarg; break;
		case LOPT_OUTPUT_ENCODING: output_encoding = optarg; break;
		case LOPT_AIN_VERSION: ain_version = parse_ain_version(optarg); break;
		case LOPT_SILENT: sys_silent = true; break;
		case LOPT_PO: po_file = optarg; break;
		// getopt_long returns '?' for an unknown option and for a missing argument, so both end
		// here.
		default:
			ERROR("Unknown command line argument");
		}
	}
	// From here argc counts the operands only, and argv[0] is the input file rather than the
	// program name.
	argc -= optind;
	argv += optind;
	if (argc > 1) {
		usage();
		ERROR("Too many arguments.");
	}

	scrivo_set_converters(input_encoding, output_encoding);

	if (project_file) {
		pje_build(project_file, ain_version);
		return 0;
	}

	struct ain *ain;
	// Without an input file the edits start from a new model; --ain-version has no effect on one
	// that is opened.
	if (argc == 0) {
		ain = ain_new(ain_version);
	} else {
		int error;
		ain = ain_open(argv[0], &error);
		if (!ain)
			ERROR("Failed to open ain file: %s", ain_strerror(error));
	}

	// Member functions are matched by their names in UTF-8. In a
	// transcoding run the model's texts are still in the input encoding.
	ain_init_member_functions(ain, transcode ? encode_text_for_print : encode_ain_to_utf8);

	// Import options given together with --transcode are accepted but not carried out.
	if (transcode) {
		ain_transcode(ain);
	} else {
		// Declarations come first because they can replace whole sections that the later steps
		// work on. The PO catalogue comes last, so its s[N] and m[N] numbers and its msgids are
		// checked against the model as the earlier steps left it.
		if (decl_file)
			read_declarations(decl_file, ain);
		if (!jaf_files.empty())
			jaf_build(ain, jaf_files.data(), static_cast<unsigned>(jaf_files.size()));
		if (code_file)
			asm_assemble_jam(code_file, ain, flags);
		if (text_file)
			read_text(text_file, ain);
		if (po_file)
			read_po(po_file, ain);
	}

	sys_message("Writing AIN file...\n");
	// Without -o the result goes to out.ain in the working directory, not to the input's path.
	ain_write(output_file ? output_file : "out.ain", ain);
	ain_free(ain);
	return 0;
}

int main(int argc, char *argv[])
{
	// Catches a failed allocation from any step, which would otherwise terminate the program
	// without this message.
	try {
		return scrivo_main(argc, argv);
	} catch (const std::bad_alloc &) {
		sys_error("*ERROR*(%s): Out of memory\n", "main");
	}
}
