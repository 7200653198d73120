// Helpers of the AIN reader tests: opening built bytes and comparing a model with its description.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ain_builder.h"
#include "tessel/ain.h"

using ain_ptr = std::unique_ptr<struct ain, decltype(&ain_free)>;

// Opens plain section bytes; the error code goes to *error.
ain_ptr open_plain(const std::vector<uint8_t> &plain, int *error);

// Opens plain bytes that must open, with stderr captured into *warnings
// when given.
ain_ptr open_ok(const std::vector<uint8_t> &plain, std::string *warnings = nullptr);

// Writes bytes to a fresh temporary file and returns its path.
std::string write_temp(const std::vector<uint8_t> &bytes);

// Every field of the model matches the program it was built from, with the
// version's rules for fields a version does not carry.
void expect_model_matches(const struct ain *ain, const aib_program &p);

// The section table agrees with the tags the builder wrote: each present
// section starts at its tag and runs to the next tag (the last to `end`),
// and the others are absent.
void expect_map_matches(const struct ain *ain, const std::vector<std::pair<std::string, size_t>> &tags, size_t end);

// The present sections, sorted by address, tile [0, end) without gaps.
void expect_map_contiguous(const struct ain *ain, size_t end);

// Every field of a model as text, for comparing two reads of one file.
std::string model_fingerprint(const struct ain *ain);

// What an open gave: the model (as its fingerprint) or the error code,
// everything written to stderr and stdout, and the fatal message if one
// ended the open.
struct open_outcome {
	bool opened = false;
	int error = -1;
	std::string fingerprint;
	std::string err;
	std::string out;
	std::string fatal;
};
// Opens a file with ain_open, or walks plain data with ain_open_plain.
open_outcome open_file(const std::string &path);
open_outcome open_plain(const std::vector<uint8_t> &plain);
// ain_open_with and ain_open_plain_with: the walk with the FUNC reading
// chosen.
open_outcome open_file_with(const std::string &path, const struct ain_read_options &options);
open_outcome open_plain_with(const std::vector<uint8_t> &plain, const struct ain_read_options &options);
void expect_same_outcome(const open_outcome &a, const open_outcome &b);

// The section record of a tag.
const struct ain_section &section_of(const struct ain *ain, const std::string &tag);
