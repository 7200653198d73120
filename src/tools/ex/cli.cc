// tabulo's command line and order of work.
#include <cerrno>
#include <cstdio>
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
	LOPT_DUMP,
	LOPT_TABLE,
	LOPT_VERSION,
};

static void usage(void)
{
	static const usage_line lines[] = {
		{ "-h, --help", "Display this message and exit" },
		{ "-o, --output", "Set the output file path" },
		{ "    --old", "Build EX files of the older layout (table counts as columns, rows)" },
		{ "    --input-encoding <enc>", "Specify the encoding of the input file (default: UTF-8)" },
		{ "    --output-encoding <enc>", "Specify the encoding of the output file (default: CP932)" },
		{ "-d, --dump", "Write the EX file input-file as source text (the two encodings the other way round)" },
		{ "    --table <file>", "Scramble and descramble with the 256-byte substitution table in <file> (default: built in)" },
		{ "    --version", "Display the version and exit" },
	};
	puts("Usage: tabulo [options...] input-file");
	puts("    Build EX files.");
	puts("");
	usage_print_lines(lines);
}

static void print_version(void)
{
	usage_print_version("tabulo");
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

// --table: the substitution in a file of its own.
static void load_table(const char *path)
{
	size_t len = 0;
	errno = 0;
	char *data = file_read(path, &len);
	if (!data && errno)
		ERROR("--table %s: %s", path, strerror(errno));
	char why[160];
	int rc = ex_set_decode_table(reinterpret_cast<const uint8_t *>(data), data ? len : 0, why, sizeof why);
	free(data);
	if (rc != 0)
		ERROR("--table %s: %s", path, why);
}

// Standard input, read whole.
static uint8_t *read_stdin(size_t *len)
{
	char *data = file_read_stream(stdin, len);
	if (!data)
		ERROR("fread failed: %s", strerror(errno));
	return reinterpret_cast<uint8_t *>(data);
}

// -d: the EX file as source text. The encodings are those of a build, so
// the text converts from the output encoding into the input encoding.
static int dump_file(const char *input_file, const char *output_file, const char *input_encoding,
		const char *output_encoding)
{
	// --old reads every table in the old layout, without detection.
	if (columns_first)
		table_layout = TABLE_COLUMNS_FIRST;
	struct ex *ex;
	if (strcmp(input_file, "-") == 0) {
		size_t len;
		uint8_t *data = read_stdin(&len);
		ex = ex_read_mem(data, len);
		free(data);
	} else {
		ex = ex_read(input_file);
	}
	struct ex_source_options opts{};
	tabulo_source_options(&opts, input_encoding, output_encoding);
	opts.layout = ex_layout_read(ex);
	if (opts.layout == EX_LAYOUT_COLUMNS_FIRST && !columns_first)
		WARNING("The tables of %s were read in the columns-first layout: rebuild it with --old", input_file);

	// The whole text first, then one write.
	struct ex_source_text text{};
	ex_source_build(&text, ex, &opts);
	if (output_file) {
		if (file_write(output_file, text.data, text.len, FILE_WRITE_REPLACE) != FILE_WRITE_DONE)
			ERROR("Failed to write the source file: %s", strerror(errno));
	} else if (text.len && (fwrite(text.data, text.len, 1, stdout) != 1 || fflush(stdout) != 0)) {
		ERROR("Failed to write the source text: %s", strerror(errno));
	}
	free(text.data);
	tabulo_model = ex;
	return 0;
}

int tabulo_main(int argc, char *argv[])
{
	const char *output_file = nullptr;
	const char *input_encoding = "UTF-8";
	const char *output_encoding = "CP932";
	const char *table_file = nullptr;
	bool dump = false;

	static const struct option long_options[] = {
		{ "help",            no_argument,       0, LOPT_HELP },
		{ "output",          required_argument, 0, LOPT_OUTPUT },
		{ "old",             no_argument,       0, LOPT_OLD },
		{ "input-encoding",  required_argument, 0, LOPT_INPUT_ENCODING },
		{ "output-encoding", required_argument, 0, LOPT_OUTPUT_ENCODING },
		{ "dump",            no_argument,       0, LOPT_DUMP },
		{ "table",           required_argument, 0, LOPT_TABLE },
		{ "version",         no_argument,       0, LOPT_VERSION },
		{ 0, 0, 0, 0 },
	};
	for (;;) {
		int c = getopt_long(argc, argv, "hdo:", long_options, nullptr);
		if (c == -1)
			break;
		switch (c) {
		case 'h': case LOPT_HELP:
			usage();
			sys_exit(0);
		case LOPT_VERSION:
			print_version();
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
		case 'd': case LOPT_DUMP:
			dump = true;
			break;
		case LOPT_TABLE:
			table_file = optarg;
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

	if (table_file)
		load_table(table_file);
	if (dump)
		return dump_file(argv[0], output_file, input_encoding, output_encoding);

	// The output is written only once the whole file image exists (see
	// ex_write_image_file), so nothing is opened for it here.
	const char *input_file = argv[0];
	ex_input_name = input_file;
	FILE *in = stdin;
	int start_dir = -1;
	if (strcmp(input_file, "-") != 0) {
		in = file_open_read(input_file);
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

	// Each block is written and compressed beside the parse as soon as it
	// is read; a failed parse ends the process before anything is written.
	struct ex_stream *stream = ex_stream_start();
	struct ex *ex = stream ? ex_parse_giving(in, ex_parse_to_stream, stream) : ex_parse(in);
	if (in != stdin)
		fclose(in);
	if (start_dir >= 0) {
		if (fchdir(start_dir) != 0)
			ERROR("Failed to restore the working directory: %s", strerror(errno));
		close(start_dir);
	}
	size_t size;
	uint8_t *image = stream ? ex_stream_finish(stream, ex, &size) : ex_flatten(ex, &size);
	if (output_file)
		ex_write_image_file(output_file, image, size);
	else
		ex_write_image(stdout, image, size);
	// The model goes with the process: releasing its millions of records
	// one by one would only cost time.
	tabulo_model = ex;
	return 0;
}
