// Fuzz target: FLAT archives on arbitrary bytes, every entry by walk and by index.
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "tessel/archive.h"

static void load_entry(struct archive_data *d, void *)
{
	if (archive_load_file(d) && d->size)
		(void)*static_cast<volatile uint8_t *>(d->data + d->size - 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	// The reader takes writable bytes it does not own.
	uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
	memcpy(copy, data, size);
	try {
		int error;
		struct archive *ar = flat_open(copy, size, &error);
		if (ar) {
			archive_for_each(ar, load_entry, nullptr);
			for (int i = 0; i < 8; i++) {
				struct archive_data *d = archive_get(ar, i);
				if (d)
					load_entry(d, nullptr);
				archive_free_data(d);
			}
			archive_free(ar);
		}
	} catch (const fuzz_exit &) {
	}
	free(copy);
	return 0;
}
