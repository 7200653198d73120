// Shared part of the archive writers' fuzz targets: update what opens (add, replace, delete), commit, and demand that the reader opens the result.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "tessel/archive.h"
#include "tessel/string.h"

static void fuzz_write_load(struct archive_data *d, void *)
{
	if (archive_load_file(d) && d->size)
		(void)*static_cast<volatile uint8_t *>(d->data + d->size - 1);
}

// `reopen` opens the committed files with the format's reader (null when
// it refuses them: a finding).
template <class Reopen>
inline void fuzz_archive_update(struct archive_writer *w, uint8_t choice, Reopen reopen)
{
	static const uint8_t added[] = "QNT\0 bytes added by the fuzzer";
	// Outside the try: a refusal unwinds to the catch, and nothing may leak.
	struct archive_output out = {};
	struct archive *ar = nullptr;
	try {
		int n = archive_writer_count(w);
		// The first entry that exists from a point chosen by the input.
		int pick = -1;
		for (int i = 0; i < n && pick < 0; i++) {
			int no = (choice + i) % n;
			if (archive_writer_name(w, no))
				pick = no;
		}
		archive_writer_put(w, -1, "fuzz/added.qnt", added, sizeof added - 1);
		if (pick >= 0) {
			// Replacing may be refused (a FLAT TALT entry); that ends the input.
			if (choice & 1)
				archive_writer_put(w, pick, nullptr, added, sizeof added - 1);
			archive_writer_delete(w, pick);
		}
		archive_writer_commit(w, &out);
		ar = reopen(&out);
		if (!ar)
			abort(); // what the writer made must open
		archive_for_each(ar, fuzz_write_load, nullptr);
	} catch (const fuzz_exit &) {
	}
	archive_free(ar);
	archive_output_free(&out);
}
