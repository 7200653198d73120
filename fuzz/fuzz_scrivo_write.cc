// Fuzz target: whatever model the AIN reader accepts, the writer's stream reads back and writes again to the same bytes.
//
// The input is plain section data. A model that opens is flattened; the
// result must open again (a fatal error of the enum walk aside: the code is
// read before the enums there, as it may not have been in the input) and
// flatten to the same bytes. Anything else is a disagreement between the
// writer and the reader, reported by aborting.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <memory>

#include "fuzz_support.h"
#include "tessel/ain_writer.h"
#include "tessel/ain.h"

namespace {

using ain_ptr = std::unique_ptr<struct ain, decltype(&ain_free)>;
using bytes_ptr = std::unique_ptr<uint8_t, decltype(&free)>;

bytes_ptr flatten(struct ain *ain, size_t *len)
{
	return bytes_ptr(ain_flatten(ain, len), free);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	size_t len1 = 0;
	bytes_ptr gen1(nullptr, free);
	try {
		int error;
		ain_ptr ain(ain_open_plain(data, size, &error), ain_free);
		if (!ain)
			return 0;
		gen1 = flatten(ain.get(), &len1);
	} catch (const fuzz_exit &) {
		return 0;
	}

	ain_ptr back(nullptr, ain_free);
	try {
		int error;
		back.reset(ain_open_plain(gen1.get(), len1, &error));
		if (!back) {
			dprintf(2, "the written stream does not open: %s\n", ain_strerror(error));
			abort();
		}
	} catch (const fuzz_exit &) {
		return 0;
	}
	size_t len2 = 0;
	bytes_ptr gen2 = flatten(back.get(), &len2);
	if (len1 != len2 || memcmp(gen1.get(), gen2.get(), len1) != 0) {
		dprintf(2, "written again, the stream differs (%zu and %zu bytes)\n", len1, len2);
		abort();
	}
	return 0;
}
