// scrutor: display information from AIN files.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <new>
#include <string>
#include <strings.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include "scrutor.h"
#include "usage.h"
#include "tessel/ain.h"
#include "tessel/system.h"

// Prints to stdout, both for --help and ahead of the error for a wrong argument count. The lines
// are kept by hand, apart from the getopt string and long_options in scrutor_main, so a new option
// has to be added in each of those places.
static void usage(void)
{
	static const usage_line common[] = {
		{ "-h, --help", "Display this message and exit" },
		{ "-c, --code", "Dump code section" },
		{ "-j, --json", "Dump to JSON format" },
		{ "-t, --text", "Dump strings and messages, sorted by function" },
		{ "-o, --output", "Set output file path" },
	};
	static const usage_line less[] = {
		{ "-C, --raw-code", "Dump code section (raw)" },
		{ "-f, --functions", "Dump functions section" },
		{ "-g, --globals", "Dump globals section" },
		{ "-S, --structures", "Dump structures section" },
		{ "-m, --messages", "Dump messages section" },
		{ "-s, --strings", "Dump strings section" },
		{ "-l, --libraries", "Dump libraries section" },
		{ "-F, --filenames", "Dump filenames" },
		{ "    --function-types", "Dump function types section" },
		{ "    --delegates", "Dump delegate types section" },
		{ "    --global-group-names", "Dump global group names section" },
		{ "-e, --enums", "Dump enums section" },
		{ "    --keycode", "Dump keycode value" },
		{ "    --main", "Dump main function index" },
		{ "    --msgf", "Dump message function index" },
		{ "    --game-version", "Dump game version" },
		{ "    --ojmp", "Dump OJMP value" },
		{ "-d, --decrypt", "Dump decrypted AIN file" },
		{ "    --map", "Dump AIN file map" },
		{ "    --no-macros", "Don't use macros in code output" },
		{ "    --input-encoding <enc>", "Specify the text encoding of the AIN file (default: CP932)" },
		{ "    --output-encoding <enc>", "Specify the text encoding of the output file (default: UTF-8)" },
		{ "    --po", "Dump strings and messages as a PO catalogue (UTF-8)" },
		{ "    --json-encoding <enc>", "Write the texts of the JSON dump in this encoding (UTF-8)" },
		{ "    --version", "Display the version and exit" },
	};
	puts("Usage: scrutor <options> <ainfile>");
	puts("    Display information from AIN files.");
	puts("");
	puts("Commonly used options:");
	usage_print_lines(common);
	puts("");
	puts("Less used options:");
	usage_print_lines(less);
}

static void print_version(void)
{
	// The version is asked of the linked cJSON at run time, so it names the library in use and not
	// the header compiled against.
	const library_version libraries[] = {
		{ "cJSON", cJSON_Version() },
	};
	usage_print_version("scrutor", libraries);
}

// Checks, before anything is read, that the output file can be opened for
// writing, without truncating what it holds: the result replaces it only
// once it is complete, so a failed run leaves the user's file as it was.
static void check_output_file(const char *path)
{
	// Has to be asked before the fopen below, which creates a missing file; afterwards the two
	// cases look the same.
	bool existed = file_exists(path);
	// Append mode creates a missing file but keeps the bytes of an existing one, where "wb" would
	// empty it.
	FILE *f = fopen(path, "ab");
	if (!f)
		ERROR("Failed to open output file '%s': %s", path, strerror(errno));
	fclose(f);
	// Removes only a file that this check itself created, so a run that fails later leaves no
	// empty file behind.
	if (!existed)
		unlink(path);
}

// Writes the complete result to the output file in one write, replacing
// it whole (see file_write).
static void write_output_file(const char *path, const void *data, size_t len)
{
	if (file_write(path, data, len, FILE_WRITE_REPLACE) != FILE_WRITE_DONE)
		ERROR("Failed to write output file '%s': %s", path, strerror(errno));
}

// Parses all options first, then checks the output path, opens the converters and does either the
// decryption or the requested dumps. Returns 0 on success; failures leave through ERROR.
static int scrutor_main(int argc, char *argv[])
{
	// The options OR bits into st.flags and append to st.dump_targets, so both have to start out
	// empty.
	scrutor_run_state st{};
	st.output = stdout;
	// Defaults that the encoding options replace. Those store optarg, which points into argv and
	// so stays valid for the whole run.
	st.input_encoding = "CP932";
	st.output_encoding = "UTF-8";
	bool decrypt = false;
	const char *output_file = nullptr;

	// With a zero third field getopt_long returns the fourth, so the LOPT_ values share one switch
	// with the short letters and must differ from them. The all-zero row ends the table.
	// Unambiguous abbreviations are accepted too: "--stri" means --strings, while "--str" also
	// fits --structures and is rejected.
	static const struct option long_options[] = {
		{ "help",               no_argument,       0, LOPT_HELP },
		{ "version",            no_argument,       0, LOPT_VERSION },
		{ "code",               no_argument,       0, LOPT_CODE },
		{ "raw-code",           no_argument,       0, LOPT_RAW_CODE },
		{ "json",               no_argument,       0, LOPT_JSON },
		{ "text",               no_argument,       0, LOPT_TEXT },
		{ "output",             required_argument, 0, LOPT_OUTPUT },
		{ "ain-version",        no_argument,       0, LOPT_AIN_VERSION },
		{ "functions",          no_argument,       0, LOPT_FUNCTIONS },
		{ "globals",            no_argument,       0, LOPT_GLOBALS },
		{ "structures",         no_argument,       0, LOPT_STRUCTURES },
		{ "messages",           no_argument,       0, LOPT_MESSAGES },
		{ "strings",            no_argument,       0, LOPT_STRINGS },
		{ "libraries",          no_argument,       0, LOPT_LIBRARIES },
		{ "filenames",          no_argument,       0, LOPT_FILENAMES },
		{ "function-types",     no_argument,       0, LOPT_FUNCTION_TYPES },
		{ "delegates",          no_argument,       0, LOPT_DELEGATES },
		{ "global-group-names", no_argument,       0, LOPT_GLOBAL_GROUPS },
		{ "enums",              no_argument,       0, LOPT_ENUMS },
		{ "keycode",            no_argument,       0, LOPT_KEYCODE },
		{ "main",               no_argument,       0, LOPT_MAIN },
		{ "msgf",               no_argument,       0, LOPT_MSGF },
		{ "game-version",       no_argument,       0, LOPT_GAME_VERSION },
		{ "ojmp",               no_argument,       0, LOPT_OJMP },
		{ "decrypt",            no_argument,       0, LOPT_DECRYPT },
		{ "map",                no_argument,       0, LOPT_MAP },
		{ "no-macros",          no_argument,       0, LOPT_NO_MACROS },
		{ "input-encoding",     required_argument, 0, LOPT_INPUT_ENCODING },
		{ "output-encoding",    required_argument, 0, LOPT_OUTPUT_ENCODING },
		{ "po",                 no_argument,       0, LOPT_PO },
		{ "json-encoding",      required_argument, 0, LOPT_JSON_ENCODING },
		{ 0, 0, 0, 0 },
	};

	for (;;) {
		// Only 'o' is followed by a colon and takes an argument. A short letter needs both a place
		// in this string and a case below.
		int c = getopt_long(argc, argv, "hcCjto:VfgSmslFeAd", long_options, nullptr);
		if (c == -1)
			break;
		switch (c) {
		case LOPT_VERSION:
			// Ends the run at once, so no ain file is needed and later options are not looked at.
			print_version();
			return 0;
		case 'h': case LOPT_HELP:
			usage();
			// Must not return, or control would run on into the case for -c.
			sys_exit(0);
		case 'c': case LOPT_CODE:
			// Requests are only queued here, in command-line order: "-f -c" queues the functions
			// and then the code. Nothing is dumped until every option has been read.
			st.dump_targets.push_back(LOPT_CODE);
			break;
		case 'C': case LOPT_RAW_CODE:
			st.dump_targets.push_back(LOPT_CODE);
			// The flag belongs to the run and not to this one request: "-c -C" queues the code
			// twice under a single set of flags.
			st.flags |= DASM_RAW;
			break;
		case 'j': case LOPT_JSON: st.dump_targets.push_back(LOPT_JSON); break;
		case 't': case LOPT_TEXT: st.dump_targets.push_back(LOPT_TEXT); break;
		// The last -o wins.
		case 'o': case LOPT_OUTPUT: output_file = optarg; break;
		case 'V': case LOPT_AIN_VERSION: st.dump_targets.push_back(LOPT_AIN_VERSION); break;
		case 'f': case LOPT_FUNCTIONS: st.dump_targets.push_back(LOPT_FUNCTIONS); break;
		case 'g': case LOPT_GLOBALS: st.dump_targets.push_back(LOPT_GLOBALS); break;
		case 'S': case LOPT_STRUCTURES: st.dump_targets.push_back(LOPT_STRUCTURES); break;
		case 'm': case LOPT_MESSAGES: st.dump_targets.push_back(LOPT_MESSAGES); break;
		case 's': case LOPT_STRINGS: st.dump_targets.push_back(LOPT_STRINGS); break;
		case 'l': case LOPT_LIBRARIES: st.dump_targets.push_back(LOPT_LIBRARIES); break;
		case 'F': case LOPT_FILENAMES: st.dump_targets.push_back(LOPT_FILENAMES); break;
		case LOPT_FUNCTION_TYPES: st.dump_targets.push_back(LOPT_FUNCTION_TYPES); break;
		case LOPT_DELEGATES: st.dump_targets.push_back(LOPT_DELEGATES); break;
		case LOPT_GLOBAL_GROUPS: st.dump_targets.push_back(LOPT_GLOBAL_GROUPS); break;
		case 'e': case LOPT_ENUMS: st.dump_targets.push_back(LOPT_ENUMS); break;
		case LOPT_KEYCODE: st.dump_targets.push_back(LOPT_KEYCODE); break;
		case LOPT_MAIN: st.dump_targets.push_back(LOPT_MAIN); break;
		case LOPT_MSGF: st.dump_targets.push_back(LOPT_MSGF); break;
		case LOPT_GAME_VERSION: st.dump_targets.push_back(LOPT_GAME_VERSION); break;
		case LOPT_OJMP: st.dump_targets.push_back(LOPT_OJMP); break;
		case 'd': case LOPT_DECRYPT: decrypt = true; break;
		case LOPT_MAP: st.dump_targets.push_back(LOPT_MAP); break;
		case LOPT_NO_MACROS: st.flags |= DASM_NO_MACROS; break;
		case LOPT_INPUT_ENCODING: st.input_encoding = optarg; break;
		case LOPT_OUTPUT_ENCODING: st.output_encoding = optarg; break;
		case LOPT_PO: st.dump_targets.push_back(LOPT_PO); break;
		case LOPT_JSON_ENCODING:
			// JSON text is UTF-8; the option names it to say that the
			// texts are converted.
			if (strcasecmp(optarg, "UTF-8") && strcasecmp(optarg, "UTF8"))
				ERROR("Unsupported JSON encoding '%s' (UTF-8 is the one supported)", optarg);
			// Reached when either spelling matches in any case: strcasecmp gives 0 for a match, so
			// "utf8" passes and "CP932" stops above.
			st.json_utf8 = true;
			break;
		// Without this case -A would fall to the default and end the run.
		case 'A': break;
		// getopt_long returns '?' for an unknown option or a missing argument, having already
		// printed its own message to stderr.
		default:
			ERROR("Unkown command line argument");
		}
	}
	// optind is the index of the first argument that is not an option. For "scrutor -c -o out.txt
	// a.ain" argc is 5 and optind 4, which leaves argc 1 and argv[0] "a.ain".
	argc -= optind;
	argv += optind;

	if (argc != 1) {
		usage();
		ERROR("Wrong number of arguments.\n");
	}
	st.path = argv[0];

	if (output_file)
		check_output_file(output_file);

	// The target encoding comes first, the source second. Opened only now because the options may
	// have changed either name.
	st.output_conv = tessel_iconv_open(st.output_encoding, st.input_encoding);
	st.utf8_conv = tessel_iconv_open("UTF-8", st.input_encoding);

	// Takes precedence over the dumps: it writes the bytes as ain_read gives them, without text
	// conversion, and returns before any queued request is run.
	if (decrypt) {
		long len;
		int error;
		uint8_t *buf = ain_read(st.path, &len, &error);
		if (!buf)
			ERROR("Failed to open ain file: %s\n", ain_strerror(error));
		if (output_file) {
			write_output_file(output_file, buf, static_cast<size_t>(len));
		} else {
			if (file_write_stream(stdout, buf, static_cast<size_t>(len)) != 0)
				ERROR("Failed to write output: %s", strerror(errno));
			// stdio may hold bytes back, so a full disk can show only at the flush; left to the
			// exit, that error would go unreported.
			if (fflush(stdout) != 0)
				ERROR("Failed to write output: %s", strerror(errno));
		}
		free(buf);
		return 0;
	}

	// With -o the dumps collect in memory and go to the file at the end.
	char *collected = nullptr;
	size_t collected_len = 0;
	if (output_file) {
		// The stream sets collected and collected_len only when it is flushed or closed; until
		// then they must not be used.
		st.output = open_memstream(&collected, &collected_len);
		if (!st.output)
			ERROR("Failed to open output file '%s': %s", output_file, strerror(errno));
	}
	scrutor_run_requests(&st);
	if (output_file) {
		// Closing comes before the write because it settles the buffer's final address and length.
		// The buffer then belongs to this function, which frees it.
		if (fclose(st.output) != 0)
			ERROR("Failed to write output file '%s': %s", output_file, strerror(errno));
		write_output_file(output_file, collected, collected_len);
		free(collected);
	} else if (fflush(stdout) != 0) {
		// Without -o the dumps went straight to stdout, so part of the output may already be out
		// when this fails.
		ERROR("Failed to write output: %s", strerror(errno));
	}
	return 0;
}

int main(int argc, char *argv[])
{
	// Catches failed C++ allocations from the whole run; the stack is unwound first, which
	// releases the run's strings and vectors before the message is made.
	try {
		return scrutor_main(argc, argv);
	} catch (const std::bad_alloc &) {
		sys_error("*ERROR*(%s): Out of memory\n", "main");
	}
}
