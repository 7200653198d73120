// Fuzz target: AFA archives (indexed, then version 3 as kistor falls back) on arbitrary bytes.
#include <cstdint>
#include <cstddef>
#include <string>

#include "ar/afa3.h"
#include "fuzz_support.h"
#include "tessel/archive.h"
#include "tessel/string.h"

// Opens the bytes as an archive and loads its entries, reading the last byte of each so that a
// size larger than its buffer shows. The entry at index 0 then supplies a name for a second
// lookup.
static void load_entry(struct archive_data *d, void *)
{
	if (archive_load_file(d) && d->size)
		(void)*static_cast<volatile uint8_t *>(d->data + d->size - 1);
}

static void exercise(struct archive *ar)
{
	archive_for_each(ar, load_entry, nullptr);
	if (struct archive_data *d = archive_get(ar, 0)) {
		// Copied by its stated size, so the lookup below does not depend on the entry, which is
		// released first.
		std::string name(d->name->text, d->name->size);
		archive_free_data(d);
		archive_free_data(archive_get_by_name(ar, name.c_str()));
	}
	archive_exists_by_name(ar, "0.qnt");
	archive_free(ar);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	try {
		int error;
		struct archive *ar = afa_open_mem(data, size, &error);
		if (!ar && error == ARCHIVE_BAD_ARCHIVE_ERROR)
			ar = afa3_open_mem(data, size, &error);
		if (ar)
			exercise(ar);
	} catch (const fuzz_exit &) {
	}
	return 0;
}
