// Helpers shared by the archive tests: byte views, entry listings, captured output, scratch files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/archive/archive_builders.h"
#include "tessel/archive.h"
#include "tessel/buffer.h"
#include "tessel/string.h"

inline const uint8_t *arb_bytes(const std::string &s)
{
	return reinterpret_cast<const uint8_t *>(s.data());
}

// Every entry of a walk: index, name (as stored), loaded bytes (or
// "<unloaded>" when loading failed).
struct walked_entry {
	int no;
	std::string name;
	std::string data;
	bool operator==(const walked_entry &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const walked_entry &e)
{
	return os << "{" << e.no << ", \"" << e.name << "\", " << e.data.size() << " bytes}";
}

inline std::vector<walked_entry> walk_all(struct archive *ar)
{
	std::vector<walked_entry> out;
	archive_for_each(ar, [](struct archive_data *d, void *user) {
		auto *v = static_cast<std::vector<walked_entry> *>(user);
		std::string name(d->name->text, d->name->size);
		std::string data = archive_load_file(d)
			? std::string(reinterpret_cast<const char *>(d->data), d->size) : "<unloaded>";
		v->push_back({ d->no, name, data });
	}, &out);
	return out;
}

inline std::string entry_bytes(const struct archive_data *d)
{
	return std::string(reinterpret_cast<const char *>(d->data), d->size);
}

// An ALD disk set as the openers take it: ALD_MAX_DISKS slots, null (and 0)
// where a disk is empty or missing.
struct ald_disk_views {
	std::vector<const uint8_t *> data;
	std::vector<size_t> sizes;
	int count;
	explicit ald_disk_views(const std::vector<std::string> &disks)
		: data(ALD_MAX_DISKS, nullptr), sizes(ALD_MAX_DISKS, 0), count(static_cast<int>(disks.size()))
	{
		for (size_t i = 0; i < disks.size(); i++) {
			if (disks[i].empty())
				continue;
			data[i] = arb_bytes(disks[i]);
			sizes[i] = disks[i].size();
		}
	}
};

// Captures standard error for the scope; text() ends the capture.
struct stderr_capture {
	bool done = false;
	std::string got;
	stderr_capture() { testing::internal::CaptureStderr(); }
	~stderr_capture() { text(); }
	const std::string &text()
	{
		if (!done) {
			got = testing::internal::GetCapturedStderr();
			done = true;
		}
		return got;
	}
};

// A fresh directory for one test, removed with its contents afterwards.
struct scratch_dir {
	std::string path;
	scratch_dir()
	{
		char tmpl[] = "/tmp/tessel-archive-XXXXXX";
		path = mkdtemp(tmpl);
	}
	~scratch_dir()
	{
		std::string cmd = "rm -rf '" + path + "'";
		if (system(cmd.c_str()) != 0)
			ADD_FAILURE() << "could not remove " << path;
	}
	std::string write(const std::string &name, const std::string &bytes) const
	{
		std::string p = path + "/" + name;
		FILE *f = fopen(p.c_str(), "wb");
		EXPECT_NE(f, nullptr);
		if (f) {
			fwrite(bytes.data(), 1, bytes.size(), f);
			fclose(f);
		}
		return p;
	}
};
