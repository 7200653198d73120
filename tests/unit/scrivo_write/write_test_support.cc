// Helpers of the writer tests: models from fixtures, flattened streams, files in a scratch directory.
#include "write_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "fixtures.h"
#include "tessel/ain_writer.h"

std::vector<uint8_t> fixture_plain(const char *name)
{
	const aib_fixture *f = aib_find_fixture(name);
	if (!f)
		abort();
	return f->build();
}

ain_ptr open_plain(const std::vector<uint8_t> &plain)
{
	// The reader's stderr output is captured and dropped. A failed open is recorded with EXPECT,
	// since ASSERT cannot be used in a function returning a value, so callers check for null
	// themselves.
	int error = -1;
	testing::internal::CaptureStderr();
	ain_ptr a(ain_open_plain(plain.data(), plain.size(), &error), ain_free);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(error, AIN_SUCCESS);
	EXPECT_NE(a, nullptr);
	return a;
}

std::vector<uint8_t> flatten(struct ain *ain)
{
	size_t len = 0;
	// The buffer belongs to the caller, so it is copied and then freed here.
	uint8_t *buf = ain_flatten(ain, &len);
	std::vector<uint8_t> out(buf, buf + len);
	free(buf);
	return out;
}

std::vector<uint8_t> read_file(const std::string &path)
{
	std::vector<uint8_t> out;
	FILE *f = fopen(path.c_str(), "rb");
	// A file that cannot be opened reads as empty.
	if (!f)
		return out;
	uint8_t chunk[65536];
	size_t n;
	while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
		out.insert(out.end(), chunk, chunk + n);
	fclose(f);
	return out;
}

scratch_dir::scratch_dir()
{
	// mkdtemp writes the final name over the X's, so this must be a writable array.
	char tmpl[] = "/tmp/tessel-scrivo-write-XXXXXX";
	if (!mkdtemp(tmpl))
		abort();
	path = tmpl;
}

scratch_dir::~scratch_dir()
{
	if (DIR *d = opendir(path.c_str())) {
		// Deletes one level only: rmdir fails if a subdirectory remains. Symbolic links are
		// removed themselves, not their targets.
		while (struct dirent *e = readdir(d)) {
			if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
				unlink((path + "/" + e->d_name).c_str());
		}
		closedir(d);
	}
	rmdir(path.c_str());
}
