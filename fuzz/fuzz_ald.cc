// Fuzz target: an ALD archive of one in-memory disk on arbitrary bytes.
#include <cstdint>
#include <cstddef>
#include <string>

#include "fuzz_support.h"
#include "tessel/archive.h"
#include "tessel/string.h"

// Opens the input as the sole disk of an archive, loads its entries in a walk, then fetches some
// by index and by name.
static void load_entry(struct archive_data *d, void *)
{
	if (archive_load_file(d) && d->size)
		(void)*static_cast<volatile uint8_t *>(d->data + d->size - 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	try {
		// The remaining slots are zeroed by the initializer; the count of 1 passed below matches
		// the one filled.
		const uint8_t *disks[ALD_MAX_DISKS] = { data };
		size_t sizes[ALD_MAX_DISKS] = { size };
		int error;
		struct archive *ar = ald_open_mem(disks, sizes, 1, &error);
		if (!ar)
			return 0;
		archive_for_each(ar, load_entry, nullptr);
		for (int i = 0; i < 4; i++)
			archive_free_data(archive_get(ar, i));
		archive_free_data(archive_get_by_name(ar, "a"));
		archive_free(ar);
	} catch (const fuzz_exit &) {
	}
	return 0;
}
