// Helpers of the writer tests: models from fixtures, flattened streams, files in a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tessel/ain.h"

using ain_ptr = std::unique_ptr<struct ain, decltype(&ain_free)>;

// The plain section stream of a named fixture.
std::vector<uint8_t> fixture_plain(const char *name);

// Opens plain section bytes that must open; warnings are swallowed.
ain_ptr open_plain(const std::vector<uint8_t> &plain);

// The model's plain section stream, as ain_flatten writes it.
std::vector<uint8_t> flatten(struct ain *ain);

std::vector<uint8_t> read_file(const std::string &path);

// A fresh scratch directory, removed with its files at the end of the test.
struct scratch_dir {
	std::string path;
	scratch_dir();
	~scratch_dir();
	std::string file(const char *name) const { return path + "/" + name; }
};
