// Fuzz target: the FLAT writer's update path on arbitrary bytes; its output must open again.
#include "fuzz_archive_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	try {
		int error;
		struct archive_writer *w = flat_writer_open(data, size, &error);
		if (!w)
			return 0;
		fuzz_archive_update(w, size ? data[size - 1] : 0, [](struct archive_output *out) {
			int e;
			return flat_open(out->files[0].data, out->files[0].size, &e);
		});
		archive_writer_free(w);
	} catch (const fuzz_exit &) {
	}
	return 0;
}
