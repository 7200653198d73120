// Fuzz target: the EX source dump of whatever the EX reader makes of arbitrary
// bytes, and the round trip of that dump through the parser.
//
// The input is taken as in fuzz_ex_read: a whole file when the first byte is
// odd, else a block count and a payload wrapped into a file. Texts pass
// unchanged both ways (ISO-8859-1 holds every byte). When the dump reports
// itself exact, the parsed text must serialise to the same bytes as the
// model that was read; anything else is a fault and aborts. The second bit
// of the first byte runs the dump on two threads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz_ex.h"
#include "fuzz_support.h"
#include "tabulo.h"
#include "tessel/ex.h"

// The serialised payload (as compressed by the writer: equal streams mean
// equal payloads).
static std::string flatten(struct ex *ex)
{
	size_t size;
	uint8_t *image = ex_flatten(ex, &size);
	std::string s(reinterpret_cast<char *>(image), size);
	free(image);
	return s;
}

static void round_trip(struct ex *ex, int threads)
{
	struct ex_source_options opts{};
	opts.layout = ex_layout_read(ex);
	opts.threads = threads;
	char *text = nullptr;
	size_t len = 0;
	FILE *mem = open_memstream(&text, &len);
	if (!mem)
		return;
	uint32_t inexact;
	try {
		inexact = ex_print_source(mem, ex, &opts);
	} catch (const fuzz_exit &) {
		fclose(mem);
		free(text);
		return;
	}
	fclose(mem);
	if (inexact == 0) {
		std::string want = flatten(ex);
		FILE *in = fmemopen(text, len, "r");
		struct ex *back = nullptr;
		try {
			back = ex_parse(in);
		} catch (const fuzz_exit &) {
			dprintf(2, "exact dump does not parse:\n%.*s\n", static_cast<int>(len), text);
			abort();
		}
		fclose(in);
		if (flatten(back) != want) {
			dprintf(2, "exact dump builds another payload:\n%.*s\n", static_cast<int>(len), text);
			abort();
		}
		ex_free(back);
	}
	free(text);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	static bool ready = false;
	if (!ready) {
		tabulo_open_converter("ISO-8859-1", "ISO-8859-1");
		// The lexer copies stray bytes to standard output.
		if (!freopen("/dev/null", "w", stdout)) {
			// Keep stdout as it was.
		}
		ready = true;
	}
	if (size < 2)
		return 0;
	table_layout = TABLE_DEFAULT;
	columns_first = false;
	struct ex *ex = nullptr;
	try {
		if (data[0] & 1) {
			ex = ex_read_mem(data + 1, size - 1);
		} else {
			std::string file = wrap_payload(data + 2, size - 2, data[1] % 8);
			ex = ex_read_mem(reinterpret_cast<const uint8_t *>(file.data()), file.size());
		}
	} catch (const fuzz_exit &) {
		return 0;
	}
	// The second bit of the first byte: the dump on two threads.
	round_trip(ex, data[0] & 2 ? 2 : 1);
	ex_free(ex);
	return 0;
}
