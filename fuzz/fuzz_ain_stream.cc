// Fuzz target: the AIN reader on a compressed file, against the walk of its plain data.
//
// The input is plain section data. It is compressed into an "AI2" file and
// opened, and the plain data is walked as it is: both must end alike (the
// same refusal, the same fatal stop, or models with the same records). The
// first byte, taken modulo 5, moves the declared plain size by -2 to +2;
// the second byte, when odd, damages the compressed stream at a place the
// third byte chooses, or (with the first byte's top bit) cuts it there. A
// file whose declared size is below what the stream inflates to, or whose
// stream is cut, is refused as invalid; a larger declared size holds the
// stream's own plain data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "fuzz_ain_summary.h"
#include "fuzz_support.h"
#include "tessel/ain.h"
#include "tessel/string.h"

namespace {

struct outcome {
	int kind; // 0 opened, 1 refused, 2 fatal
	int error;
	std::string summary;
};

outcome open_with(struct ain *(*open)(const void *, int *), const void *arg)
{
	outcome o{1, -1, {}};
	try {
		struct ain *a = open(arg, &o.error);
		if (a) {
			o.kind = 0;
			o.summary = fuzz_ain_summary(a);
			ain_free(a);
		}
	} catch (const fuzz_exit &) {
		o.kind = 2;
		o.error = -1;
	}
	return o;
}

struct plain_data {
	const uint8_t *data;
	size_t size;
};

struct ain *open_path(const void *arg, int *error)
{
	return ain_open(static_cast<const char *>(arg), error);
}

struct ain *open_plain(const void *arg, int *error)
{
	const plain_data *p = static_cast<const plain_data *>(arg);
	return ain_open_plain(p->data, p->size, error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	static bool quiet = false;
	if (!quiet) {
		quiet = true;
		if (!freopen("/dev/null", "w", stdout)) {
			// Keep stdout as it was.
		}
	}
	if (size < 3)
		return 0;
	int delta = data[0] % 5 - 2;
	bool cut = data[0] & 0x80;
	bool damage = data[1] & 1;
	size_t where = data[2];
	data += 3;
	size -= 3;
	if (delta < 0 && size < 2)
		delta = 0;

	uLongf bound = compressBound(static_cast<uLong>(size));
	std::vector<uint8_t> file(16 + bound);
	if (compress2(file.data() + 16, &bound, data, static_cast<uLong>(size), 1) != Z_OK)
		return 0;
	memcpy(file.data(), "AI2\0", 4);
	uint32_t fields[3] = {0, static_cast<uint32_t>(static_cast<int64_t>(size) + delta), static_cast<uint32_t>(bound)};
	for (int k = 0; k < 3; k++)
		for (int b = 0; b < 4; b++)
			file[4 + 4 * k + b] = static_cast<uint8_t>(fields[k] >> (8 * b));
	file.resize(16 + bound);
	bool cut_short = false;
	if (damage && bound) {
		size_t at = 16 + where * bound / 256;
		if (cut) {
			// A stream that runs out of input, its size stated as cut.
			file.resize(at);
			uint32_t stream_size = static_cast<uint32_t>(at - 16);
			for (int b = 0; b < 4; b++)
				file[12 + b] = static_cast<uint8_t>(stream_size >> (8 * b));
			cut_short = true;
		} else {
			file[at] ^= 0x5A;
		}
	}

	const char *path = fuzz_write_input("ain_stream", "ain", file.data(), file.size());
	if (!path)
		return 0;
	outcome compressed = open_with(open_path, path);
	if (delta < 0 || cut_short) {
		if (compressed.kind != 1 || compressed.error != AIN_INVALID)
			abort();
		return 0;
	}
	if (damage) // A changed byte: refused, or whatever the damaged stream holds.
		return 0;
	plain_data p{data, size};
	outcome plain = open_with(open_plain, &p);
	if (compressed.kind != plain.kind || compressed.error != plain.error || compressed.summary != plain.summary)
		abort();
	return 0;
}
