// Fuzz target: the EX source parser on arbitrary text, built twice: by the
// plain parse and ex_flatten, and by the parse that gives its blocks (in
// block memory) to the writer beside it. Both must end alike: the same
// image, or the same fatal message.
//
// Includes are served from memory: "a.txt" and "self.txt" (which includes
// itself); every other path fails to open, so no real file is ever read.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "tabulo.h"
#include "tessel/ex.h"
#include "tessel/ex_writer.h"

static const char a_txt[] = "int a = 1;\nlist l = { \"x\", 2 };\n";
static const char self_txt[] = "#include \"self.txt\"\n";

static FILE *open_include(const char *path, const char *)
{
	const char *text = nullptr;
	if (!strcmp(path, "a.txt"))
		text = a_txt;
	else if (!strcmp(path, "self.txt"))
		text = self_txt;
	if (!text) {
		errno = ENOENT;
		return nullptr;
	}
	return fmemopen(const_cast<char *>(text), strlen(text), "r");
}

// The fatal message of the build under way.
static std::string fatal_text;

static void record_exit(int, const char *text)
{
	fatal_text = text;
	throw fuzz_exit();
}

// One build of the input: its file image, or "" with the fatal message in
// fatal_text.
static std::string build(const uint8_t *data, size_t size, bool beside)
{
	static char empty[1];
	FILE *f = size ? fmemopen(const_cast<uint8_t *>(data), size, "r") : fmemopen(empty, 0, "r");
	if (!f)
		abort();
	fatal_text.clear();
	std::string image;
	struct ex_stream *st = beside ? ex_stream_start() : nullptr;
	struct ex *ex = nullptr;
	try {
		ex = st ? ex_parse_giving(f, ex_parse_to_stream, st) : ex_parse(f);
		// ex_stream_finish releases the stream, fatal error or not.
		struct ex_stream *finishing = st;
		st = nullptr;
		size_t n;
		uint8_t *bytes = finishing ? ex_stream_finish(finishing, ex, &n) : ex_flatten(ex, &n);
		image.assign(reinterpret_cast<char *>(bytes), n);
		free(bytes);
	} catch (const fuzz_exit &) {
	}
	ex_stream_cancel(st);
	ex_free(ex);
	fclose(f);
	return image;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	static bool ready = false;
	if (!ready) {
		sys_set_exit_handler(record_exit);
		tabulo_open_converter("CP932", "UTF-8");
		ex_include_open = open_include;
		// The lexer copies stray bytes to standard output.
		if (!freopen("/dev/null", "w", stdout)) {
			// Keep stdout as it was.
		}
		ready = true;
	}
	std::string plain = build(data, size, false);
	std::string plain_fatal = fatal_text;
	std::string beside = build(data, size, true);
	if (beside != plain || fatal_text != plain_fatal)
		abort();
	return 0;
}
