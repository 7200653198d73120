// tabulo's command line and order of work.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <unistd.h>

#include "tabulo.h"
#include "usage.h"
#include "tessel/system.h"

enum {
	LOPT_HELP = 256,
	LOPT_OUTPUT,
	LOPT_OLD,
	LOPT_INPUT_ENCODING,
	LOPT_OUTPUT_ENCODING,
};

static void usage(void)
{
	static const usage_line lines[] = {
		{ "-h, --help", "Display this message and exit" },
		{ "-o, --output", "Set the output file path" },
		{ "    --old", "Build EX files of the older layout (table counts as columns, rows)" },
		{ "    --input-encoding <enc>", "Specify the encoding of the input file (default: UTF-8)" },
		{ "    --output-encoding <enc>", "Specify the encoding of the output file (default: CP932)" },
	};
	puts("Usage: tabulo [options...] input-file");
	puts("    Build EX files.");
	puts("");
	usage_print_lines(lines);
}

// Keeps the directory the run started in, to come back to it after the
// parse (the output path is relative to it).
static int open_cwd(void)
{
#ifdef O_PATH
	int fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
	int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
	if (fd < 0)
		ERROR("Failed to save the working directory: %s", strerror(errno));
	return fd;
}

struct ex *tabulo_model;

int tabulo_main(int argc, char *argv[])
{
	const char *output_file = nullptr;
	const char *input_encoding = "UTF-8";
	const char *output_encoding = "CP932";

	static const struct option long_options[] = {
		{ "help",            no_argument,       0, LOPT_HELP },
		{ "output",          required_argument, 0, LOPT_OUTPUT },
		{ "old",             no_argument,       0, LOPT_OLD },
		{ "input-encoding",  required_argument, 0, LOPT_INPUT_ENCODING },
		{ "output-encoding", required_argument, 0, LOPT_OUTPUT_ENCODING },
		{ 0, 0, 0, 0 },
	};
	for (;;) {
		int c = getopt_long(argc, argv, "ho:", long_options, nullptr);
		if (c == -1)
			break;
		switch (c) {
		case 'h': case LOPT_HELP:
			usage();
			sys_exit(0);
		case 'o': case LOPT_OUTPUT:
			output_file = optarg;
			break;
		case LOPT_OLD:
			columns_first = true;
			break;
		case LOPT_INPUT_ENCODING:
			input_encoding = optarg;
			break;
		case LOPT_OUTPUT_ENCODING:
			output_encoding = optarg;
			break;
		default:
			ERROR("Unknown command line argument");
		}
	}
	argc -= optind;
	argv += optind;
	if (argc != 1) {
		usage();
		ERROR("Wrong number of arguments.");
	}

	// The output is written only once the whole file image exists (see
	// ex_write_file), so nothing is opened for it here.
	const char *input_file = argv[0];
	ex_input_name = input_file;
	FILE *in = stdin;
	int start_dir = -1;
	if (strcmp(input_file, "-") != 0) {
		in = fopen(input_file, "rb");
		if (!in)
			ERROR("fopen failed: %s", strerror(errno));
		// Includes resolve from the source's own directory.
		std::string path(input_file);
		size_t slash = path.rfind('/');
		if (slash != std::string::npos) {
			std::string dir = slash ? path.substr(0, slash) : std::string("/");
			start_dir = open_cwd();
			if (chdir(dir.c_str()) != 0)
				ERROR("Failed to change to directory '%s': %s", dir.c_str(), strerror(errno));
		}
	}

	tabulo_open_converter(output_encoding, input_encoding);

	struct ex *ex = ex_parse(in);
	if (in != stdin)
		fclose(in);
	if (start_dir >= 0) {
		if (fchdir(start_dir) != 0)
			ERROR("Failed to restore the working directory: %s", strerror(errno));
		close(start_dir);
	}
	if (output_file)
		ex_write_file(output_file, ex);
	else
		ex_write(stdout, ex);
	// The model goes with the process: releasing its millions of records
	// one by one would only cost time.
	tabulo_model = ex;
	return 0;
}
