// Fuzz target: the ALD writer's update path on arbitrary bytes split into up to three disks; its output must open again.
#include <vector>

#include "fuzz_archive_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	if (size < 1)
		return 0;
	// The first byte: the number of disks (1 to 3) and which one is missing.
	int count = data[0] % 3 + 1, missing = (data[0] >> 2) % 4;
	data++;
	size--;
	std::vector<const uint8_t *> disks(ALD_MAX_DISKS, nullptr);
	std::vector<size_t> sizes(ALD_MAX_DISKS, 0);
	size_t part = size / count;
	for (int i = 0; i < count; i++) {
		if (i == missing && count > 1)
			continue;
		disks[i] = data + part * i;
		sizes[i] = i == count - 1 ? size - part * i : part;
		if (!sizes[i])
			disks[i] = nullptr;
	}
	try {
		int error;
		struct archive_writer *w = ald_writer_open(disks.data(), sizes.data(), count, &error);
		if (!w)
			return 0;
		fuzz_archive_update(w, size ? data[size - 1] : 0, [](struct archive_output *out) {
			std::vector<const uint8_t *> d(ALD_MAX_DISKS, nullptr);
			std::vector<size_t> s(ALD_MAX_DISKS, 0);
			for (int32_t i = 0; i < out->nr_files; i++) {
				d[i] = out->files[i].data;
				s[i] = out->files[i].size;
			}
			int e;
			return ald_open_mem(d.data(), s.data(), out->nr_files, &e);
		});
		archive_writer_free(w);
	} catch (const fuzz_exit &) {
	}
	return 0;
}
