// Indexed AFA archives: both table forms, every way of opening, header checks and hostile tables.
#include <gtest/gtest.h>

#include "archive_test_util.h"
#include "support/fatal.h"

namespace {

// Writes indexed AFA archives with afa_build, damages some of them and checks what the open and
// the generic archive calls make of the result. The parameterised tests run once for each listed
// pair of version and mode, and the fixture's open() turns the mode into a memory, plain file or
// mapped open, so one test body covers all three. Faults in the header and sections must come back
// as error codes, while a table that ends in the middle of its entries is fatal.
enum open_mode { MEMORY, FILE_READS, MAPPED };

struct afa_case {
	uint32_t version;
	open_mode mode;
};

class afa_open_test : public testing::TestWithParam<afa_case> {
protected:
	scratch_dir dir;
	std::string bytes;
	// Keeps a copy in the fixture, so the bytes of a memory open live until the test ends. A
	// second call overwrites them, so free the earlier archive first.
	struct archive *open(const std::string &b, int *error)
	{
		bytes = b;
		switch (GetParam().mode) {
		case MEMORY:
			return afa_open_mem(arb_bytes(bytes), bytes.size(), error);
		case FILE_READS:
			return afa_open(dir.write("a.afa", bytes).c_str(), 0, error);
		case MAPPED:
			return afa_open(dir.write("a.afa", bytes).c_str(), ARCHIVE_MMAP, error);
		}
		return nullptr;
	}
};

TEST_P(afa_open_test, reads_every_entry_in_order)
{
	afa_build_options opt;
	opt.version = GetParam().version;
	// "\x82\xa0" is a CP932 name (HIRAGANA LETTER A); one entry is empty.
	std::vector<afa_build_file> files = {
		{ "cg\\a.qnt", std::string("QNT\0abc", 7) }, { "\x82\xa0.txt", "hello" }, { "empty", "" },
	};
	int error = -1;
	struct archive *ar = open(afa_build(files, opt), &error);
	ASSERT_NE(ar, nullptr);
	EXPECT_EQ(error, ARCHIVE_SUCCESS);
	struct afa_archive *afa = reinterpret_cast<struct afa_archive *>(ar);
	EXPECT_EQ(afa->version, GetParam().version);
	EXPECT_EQ(afa->files[0].unknown0, 0x11111111u);
	// A version 1 entry carries one more 32-bit word than the later form; where the word is absent
	// the field must read as 0.
	EXPECT_EQ(afa->files[0].unknown2, GetParam().version == 1 ? 0x33333333u : 0u);
	std::vector<walked_entry> want = {
		{ 0, "cg\\a.qnt", std::string("QNT\0abc", 7) }, { 1, "\x82\xa0.txt", "hello" }, { 2, "empty", "" },
	};
	EXPECT_EQ(walk_all(ar), want);

	EXPECT_TRUE(archive_exists(ar, 2));
	EXPECT_FALSE(archive_exists(ar, 3));
	EXPECT_FALSE(archive_exists(ar, -1));
	EXPECT_EQ(archive_get(ar, 3), nullptr);
	struct archive_data *d = archive_get(ar, 1);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(entry_bytes(d), "hello");
	archive_free_data(d);
	d = archive_get_by_name(ar, "\x82\xa0.txt");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->no, 1);
	archive_free_data(d);
	// Names match as a whole: neither the first part of a stored name nor a longer name finds an
	// entry.
	EXPECT_EQ(archive_get_by_name(ar, "\x82\xa0"), nullptr);
	EXPECT_EQ(archive_get_by_name(ar, "empty2"), nullptr);
	archive_free(ar);
}

// walk_all builds the name from its stored size, so padding counted as part of the name would show
// up as extra bytes after "ab".
TEST_P(afa_open_test, padded_name_reads_back_with_its_real_length)
{
	afa_build_options opt;
	opt.version = GetParam().version;
	opt.name_pad = 9;
	int error;
	struct archive *ar = open(afa_build({ { "ab", "x" } }, opt), &error);
	ASSERT_NE(ar, nullptr);
	std::vector<walked_entry> want = { { 0, "ab", "x" } };
	EXPECT_EQ(walk_all(ar), want);
	archive_free(ar);
}

TEST_P(afa_open_test, header_faults_give_their_error_codes)
{
	std::string good = afa_build({ { "a", "1234" } });
	// The header words that the patches aim at: 24 holds data_start, 28 the INFO tag, 32 the
	// packed and 36 the inflated table size, 40 the entry count. The packed table begins at 44.
	uint32_t data_start = le_get32(arb_bytes(good) + 24);
	struct patch {
		size_t at;
		std::string bytes;
		int error;
	};
	const patch patches[] = {
		{ 0, "AFAX", ARCHIVE_BAD_ARCHIVE_ERROR },
		{ 4, arb_u32(27), ARCHIVE_BAD_ARCHIVE_ERROR },
		{ 8, "VarnArcX", ARCHIVE_BAD_ARCHIVE_ERROR },
		{ 28, "INFX", ARCHIVE_BAD_ARCHIVE_ERROR },
		{ data_start, "DATX", ARCHIVE_BAD_ARCHIVE_ERROR },
		// DATA size reaching past the end of the file.
		{ data_start + 4, arb_u32(1000), ARCHIVE_BAD_ARCHIVE_ERROR },
		// data_start in the last 8 bytes of the file.
		{ 24, arb_u32(static_cast<uint32_t>(good.size() - 8)), ARCHIVE_FILE_ERROR },
		{ 24, arb_u32(0xFFFFFFF0u), ARCHIVE_FILE_ERROR },
		// A compressed table longer than the file.
		{ 32, arb_u32(0xFFFFFFFFu), ARCHIVE_FILE_ERROR },
		// A table that does not inflate.
		{ 44, std::string(2, '\0'), ARCHIVE_BAD_ARCHIVE_ERROR },
		// More entries than the table can hold; a size no stream inflates to.
		{ 40, arb_u32(0x7FFFFFFF), ARCHIVE_BAD_ARCHIVE_ERROR },
		{ 36, arb_u32(0xFFFFFFFFu), ARCHIVE_BAD_ARCHIVE_ERROR },
	};
	for (const patch &p : patches) {
		std::string b = good;
		b.replace(p.at, p.bytes.size(), p.bytes);
		int error = -1;
		// Made anew in each pass, because Google Test allows only one capture of standard error at
		// a time.
		stderr_capture err;
		EXPECT_EQ(open(b, &error), nullptr) << "patch at " << p.at;
		EXPECT_EQ(error, p.error) << "patch at " << p.at;
		EXPECT_NE(err.text().find("failed"), std::string::npos) << err.text();
	}
	int error = -1;
	stderr_capture err;
	// Cut at 40, the file ends just before the entry count, so the header cannot be read in full.
	EXPECT_EQ(open(good.substr(0, 40), &error), nullptr);
	EXPECT_EQ(error, ARCHIVE_FILE_ERROR);
	EXPECT_NE(err.text().find("afa_read_header failed"), std::string::npos);
}

TEST_P(afa_open_test, entry_outside_the_file_fails_to_load)
{
	std::string b = afa_build({ { "a", "1234" }, { "b", "5678" } });
	// Give entry b a size that runs past the end of the file.
	b.resize(b.size() - 2);
	std::string patched = b;
	uint32_t data_start = le_get32(arb_bytes(b) + 24);
	// The DATA size counts from data_start, tag included. It must match the shortened file, or the
	// open would refuse the archive and entry b would never be tried.
	patched.replace(data_start + 4, 4, arb_u32(static_cast<uint32_t>(b.size() - data_start)));
	int error;
	struct archive *ar = open(patched, &error);
	ASSERT_NE(ar, nullptr);
	stderr_capture err;
	EXPECT_EQ(archive_get(ar, 1), nullptr);
	EXPECT_NE(err.text().find("Failed to read"), std::string::npos) << err.text();
	struct archive_data *d = archive_get(ar, 0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(entry_bytes(d), "1234");
	archive_free_data(d);
	archive_free(ar);
}

// The table holds two entries but claims three. Unlike the count 0x7FFFFFFF, which is refused with
// an error code, this one gets as far as reading entries and runs off the end.
TEST_P(afa_open_test, table_shorter_than_its_count_is_fatal)
{
	afa_build_options opt;
	opt.version = GetParam().version;
	opt.nr_files = 3;
	int error;
	EXPECT_FATAL(open(afa_build({ { "long-name-0001", "1" }, { "long-name-0002", "2" } }, opt), &error),
		"Out of bounds buffer read");
}

// Gives names such as v2_file. The mode's value is the index into the list, so the list must keep
// the order of open_mode.
std::string afa_case_name(const testing::TestParamInfo<afa_case> &i)
{
	static const char *const modes[] = { "memory", "file", "mapped" };
	return "v" + std::to_string(i.param.version) + "_" + modes[i.param.mode];
}

INSTANTIATE_TEST_SUITE_P(all, afa_open_test,
	testing::Values(afa_case{ 1, MEMORY }, afa_case{ 2, MEMORY }, afa_case{ 1, FILE_READS },
		afa_case{ 2, FILE_READS }, afa_case{ 1, MAPPED }, afa_case{ 4, MAPPED }),
	afa_case_name);

TEST(afa, version_1_entry_is_four_bytes_longer)
{
	afa_build_options v1, v2;
	v1.version = 1;
	std::string a = afa_build({ { "x", "d" } }, v1), b = afa_build({ { "x", "d" } }, v2);
	// The word at 36 is the inflated table size; with a single entry the two forms differ by
	// exactly one 32-bit word.
	EXPECT_EQ(le_get32(arb_bytes(a) + 36), le_get32(arb_bytes(b) + 36) + 4);
	// A version-2 table read as version 1 runs out of bytes.
	b.replace(16, 4, arb_u32(1));
	int error;
	EXPECT_FATAL(afa_open_mem(arb_bytes(b), b.size(), &error), "Out of bounds buffer read");
}

TEST(afa, missing_file_is_a_file_error)
{
	int error = -1;
	stderr_capture err;
	EXPECT_EQ(afa_open("/nonexistent/x.afa", ARCHIVE_MMAP, &error), nullptr);
	EXPECT_EQ(error, ARCHIVE_FILE_ERROR);
	EXPECT_NE(err.text().find("fopen failed: No such file or directory"), std::string::npos);
}

} // namespace
