// Fuzz target: unwrapping arbitrary bytes as an AIN file, in memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "tessel/ain.h"

// The first byte chooses how the rest is presented: as it is, or
// enciphered first, so that the fuzzer also reaches the accepted path of
// the cipher (its "VERS" test runs on deciphered bytes, which the fuzzer
// could not otherwise steer).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool init = [] {
		fuzz_install_handler();
		// An unrecognised file prints its first four bytes.
		return freopen("/dev/null", "w", stdout) != nullptr;
	}();
	(void)init;
	if (size == 0)
		return 0;
	std::vector<uint8_t> file(data + 1, data + size);
	if (data[0] & 1)
		ain_decrypt(file.data(), file.size());
	long len = -1;
	int error = -1;
	try {
		uint8_t *plain = ain_unwrap(file.data(), file.size(), &len, &error);
		if (plain) {
			if (error != AIN_SUCCESS || len < 0)
				abort();
			// The plain data and four spare bytes are all readable.
			volatile uint8_t sink = 0;
			for (long i = 0; i < len + 4; i += 4096)
				sink = sink + plain[i];
			sink = sink + plain[len + 3];
			free(plain);
		} else if (error <= AIN_SUCCESS || error >= AIN_MAX_ERROR) {
			abort();
		}
	} catch (const fuzz_exit &) {
	}
	return 0;
}
