// FLAT archives: the section chain, LIBL and TALT entries, names, inflating on load, and damaged files.
#include <gtest/gtest.h>

#include "archive_test_util.h"
#include "support/fatal.h"

namespace {

// Builds FLAT files from option sets, opens them and checks the entries, warnings and error codes
// that come back. LIBL and TALT entries end up in one numbering, LIBL first, with names made from
// the number and the kind of data. Opening follows the section chain and reports leftover or
// missing bytes, but inflating waits for archive_load_file. walk_all makes that call for each
// entry, so a test that needs the stored bytes uses archive_get instead.
const std::string qnt = arb_qnt_shell("qq");
const std::string ajp = arb_ajp_shell("jj");

// Holds the file bytes and the archive opened on them. The destructor body runs before the members
// go, so the bytes outlive the archive. Do not copy a fixture: both copies would free the same
// archive.
struct flat_fixture {
	std::string bytes;
	struct archive *ar = nullptr;
	int error = -1;
	explicit flat_fixture(const flat_build_options &opt) : bytes(flat_build(opt))
	{
		ar = flat_open(reinterpret_cast<uint8_t *>(bytes.data()), bytes.size(), &error);
	}
	~flat_fixture() { archive_free(ar); }
};

TEST(flat, section_chain_variants_open)
{
	for (bool elna : { false, true }) {
		for (bool tmnl : { false, true }) {
			flat_build_options opt;
			opt.elna = elna;
			opt.tmnl = tmnl;
			opt.libl = { { "a", 0, "data" } };
			// Set up before the fixture, whose constructor does the open, so that warnings from
			// the open are caught.
			stderr_capture err;
			flat_fixture f(opt);
			ASSERT_NE(f.ar, nullptr) << elna << tmnl;
			EXPECT_EQ(f.error, ARCHIVE_SUCCESS);
			std::vector<walked_entry> want = { { 0, "0.dat", "data" } };
			EXPECT_EQ(walk_all(f.ar), want);
			// Ending right after LIBL: no TALT entries and no size warning.
			EXPECT_EQ(err.text(), "");
		}
	}
}

TEST(flat, entry_names_types_and_numbering)
{
	flat_build_options opt;
	opt.libl = {
		{ "cg1", FLAG_CG, qnt }, { "cg2", FLAG_CG, ajp, true }, { "z", FLAT_ZLIB, flat_zlib_data("inflated!") },
		{ "o", 7, "other" },
	};
	// Metadata of 4 and of 5 bytes: the step to the next TALT entry must also work for a length
	// that is no multiple of 4.
	opt.talts = { { ajp, { "meta", "m2345" } }, { ajp, {} } };
	flat_fixture f(opt);
	ASSERT_NE(f.ar, nullptr);
	std::vector<walked_entry> want = {
		{ 0, "0.qnt", qnt }, { 1, "1.ajp", ajp }, { 2, "2.z.dat", "inflated!" }, { 3, "3.dat", "other" },
		{ 4, "4.dat", ajp }, { 5, "5.dat", ajp },
	};
	// An image's extension comes from its magic, which entry 1 has behind 4 extra bytes. TALT
	// entries count on from the four LIBL ones and are named .dat although they hold AJP data.
	EXPECT_EQ(walk_all(f.ar), want);
	struct flat_archive *fl = reinterpret_cast<struct flat_archive *>(f.ar);
	EXPECT_EQ(fl->nr_libl_files, 4);
	EXPECT_EQ(fl->nr_talt_files, 2);
	EXPECT_EQ(fl->libl_files[1].type, FLAG_CG);
	EXPECT_EQ(fl->libl_files[3].type, 7);
	// The shifted image: its offset points past the 4 extra bytes.
	EXPECT_EQ(f.bytes.substr(fl->libl_files[1].off - 4, 4), "\xAA\xBB\xCC\xDD");
	EXPECT_EQ(archive_get(f.ar, 6), nullptr);
	EXPECT_EQ(archive_get(f.ar, -1), nullptr);
}

TEST(flat, zlib_entries_inflate_on_load_only)
{
	// A size word with no zlib stream behind it: such an entry loads as it is stored instead of
	// failing.
	std::string not_zlib = arb_u32(3) + "\x01xyz";
	flat_build_options opt;
	opt.libl = { { "z", FLAT_ZLIB, flat_zlib_data("plain text") }, { "n", FLAT_ZLIB, not_zlib } };
	flat_fixture f(opt);
	ASSERT_NE(f.ar, nullptr);
	// By index: the stored bytes, size word and stream.
	struct archive_data *d = archive_get(f.ar, 0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(entry_bytes(d), flat_zlib_data("plain text"));
	EXPECT_TRUE(archive_load_file(d));
	EXPECT_EQ(entry_bytes(d), "plain text");
	// Loading again must succeed, although the data is now plain text without a size word and
	// stream.
	EXPECT_TRUE(archive_load_file(d));
	archive_free_data(d);
	d = archive_get(f.ar, 1);
	EXPECT_TRUE(archive_load_file(d));
	EXPECT_EQ(entry_bytes(d), not_zlib);
	archive_free_data(d);
}

TEST(flat, bad_zlib_entry_fails_to_load)
{
	std::string broken = flat_zlib_data("some text to pack");
	// Byte 8 is the fifth of the stream, behind the 4-byte size word and zlib's own 2-byte header.
	// The data still looks like zlib, so it fails while inflating and does not pass as stored
	// bytes.
	broken[8] ^= 0x55;
	std::string huge = flat_zlib_data("x");
	huge.replace(0, 4, arb_u32(0xFFFFFFF0u));
	flat_build_options opt;
	opt.libl = { { "a", FLAT_ZLIB, broken }, { "b", FLAT_ZLIB, huge } };
	flat_fixture f(opt);
	ASSERT_NE(f.ar, nullptr);
	stderr_capture err;
	std::vector<walked_entry> got = walk_all(f.ar);
	// A failed load does not end the walk, so both entries are listed.
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].data, "<unloaded>");
	EXPECT_EQ(got[1].data, "<unloaded>");
	EXPECT_NE(err.text().find("uncompress failed"), std::string::npos);
}

TEST(flat, talt_sections_and_size_warnings)
{
	flat_build_options opt;
	opt.libl = { { "a", 0, "1" }, { "b", 0, "2" }, { "c", 0, "3" } };
	opt.talts = { { ajp, { "m" } } };
	flat_fixture numbered(opt);
	ASSERT_NE(numbered.ar, nullptr);
	// Three LIBL entries take the numbers 0 to 2, so the TALT entry is number 3.
	struct archive_data *d = archive_get(numbered.ar, 3);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(std::string(d->name->text), "3.dat");
	EXPECT_EQ(entry_bytes(d), ajp);
	archive_free_data(d);

	// A TALT section of tag, size and count holds nothing.
	opt.talts.clear();
	opt.talt = true;
	flat_fixture empty_talt(opt);
	ASSERT_NE(empty_talt.ar, nullptr);
	EXPECT_EQ(walk_all(empty_talt.ar).size(), 3u);

	std::string junk = flat_build(opt) + "JUNK";
	stderr_capture err;
	int error;
	struct archive *ar = flat_open(reinterpret_cast<uint8_t *>(junk.data()), junk.size(), &error);
	ASSERT_NE(ar, nullptr);
	archive_free(ar);
	char want[64];
	// Both size warnings put the smaller number first. Here that is where the sections end,
	// against the file's size; for a truncated file it is the file's size, against the end that
	// the sections claim.
	snprintf(want, sizeof want, "Junk at end of FLAT file? %zuB/%zuB", junk.size() - 4, junk.size());
	EXPECT_NE(err.text().find(want), std::string::npos) << err.text();
}

TEST(flat, truncated_talt_warns_and_damaged_entries_fail_the_open)
{
	flat_build_options opt;
	opt.libl = { { "a", 0, "1" } };
	opt.talts = { { ajp, {} } };
	std::string whole = flat_build(opt);
	{
		// Cut inside the TALT entry: warned as truncated, then refused.
		std::string cut = whole.substr(0, whole.size() - 8);
		// The enclosing braces end this capture before the loop further down starts its own.
		stderr_capture err;
		int error = -1;
		EXPECT_EQ(flat_open(reinterpret_cast<uint8_t *>(cut.data()), cut.size(), &error), nullptr);
		EXPECT_EQ(error, ARCHIVE_BAD_ARCHIVE_ERROR);
		char want[64];
		snprintf(want, sizeof want, "FLAT file truncated? %zuB/%zuB", cut.size(), whole.size());
		EXPECT_NE(err.text().find(want), std::string::npos) << err.text();
	}
	// Sections that do not fit, missing tags, a LIBL entry past its section.
	std::string libl_count = whole;
	size_t libl = whole.find("LIBL");
	// The entry count comes after the section's tag and size, and 1000 entries cannot fit in this
	// section.
	libl_count.replace(libl + 8, 4, arb_u32(1000));
	std::string libl_size = whole;
	// The sum leads to the size of the first entry, 24 bytes past the tag; 100 takes its one byte
	// of data beyond the section.
	libl_size.replace(libl + 8 + 4 + 4 + 4 + 4, 4, arb_u32(100));
	std::string no_mtlc = whole;
	no_mtlc.replace(whole.find("MTLC"), 4, "MTLX");
	std::string long_flat = whole;
	// With the 8-byte ELNA lead in front, the FLAT tag is at 8 and its size at 12.
	long_flat.replace(12, 4, arb_u32(0x7FFFFFFF));
	std::string not_talt = whole;
	not_talt.replace(whole.find("TALT"), 4, "TALX");
	for (std::string *b : { &libl_count, &libl_size, &no_mtlc, &long_flat, &not_talt }) {
		stderr_capture err;
		int error = -1;
		EXPECT_EQ(flat_open(reinterpret_cast<uint8_t *>(b->data()), b->size(), &error), nullptr);
		EXPECT_EQ(error, ARCHIVE_BAD_ARCHIVE_ERROR);
	}
}

TEST(flat, image_entry_without_magic_and_talt_entry_that_is_not_ajp)
{
	flat_build_options opt;
	opt.libl = { { "cg", FLAG_CG, "not an image" } };
	stderr_capture err;
	flat_fixture f(opt);
	ASSERT_NE(f.ar, nullptr);
	EXPECT_NE(err.text().find("Couldn't read CG data in LIBL section"), std::string::npos);
	std::vector<walked_entry> want = { { 0, "0.img", "not an image" } };
	EXPECT_EQ(walk_all(f.ar), want);

	opt.talts = { { std::string("QNT\0xxxxx", 9), {} } };
	// f has its own bytes, so the change to opt does not touch it. An unknown image in LIBL only
	// warns, but a TALT entry with another magic than AJP is fatal.
	std::string b = flat_build(opt);
	int error;
	EXPECT_FATAL(flat_open(reinterpret_cast<uint8_t *>(b.data()), b.size(), &error), "NOT AN AJP FILE");
}

TEST(flat, open_file_owns_its_bytes_and_reports_unreadable_files)
{
	scratch_dir dir;
	flat_build_options opt;
	opt.libl = { { "a", 0, "abc" } };
	int error = -1;
	// The test holds no buffer for this archive, which therefore has to keep the file's bytes
	// itself until it is freed.
	struct archive *ar = flat_open_file(dir.write("x.flat", flat_build(opt)).c_str(), 0, &error);
	ASSERT_NE(ar, nullptr);
	EXPECT_EQ(walk_all(ar).size(), 1u);
	archive_free(ar);
	EXPECT_EQ(flat_open_file((dir.path + "/missing.flat").c_str(), 0, &error), nullptr);
	EXPECT_EQ(error, ARCHIVE_FILE_ERROR);
	EXPECT_EQ(flat_open_file(dir.write("bad.flat", "FLAX").c_str(), 0, &error), nullptr);
	EXPECT_EQ(error, ARCHIVE_BAD_ARCHIVE_ERROR);
}

TEST(archive_interface, error_texts_and_empty_slots)
{
	EXPECT_STREQ(archive_strerror(0), "Success");
	EXPECT_STREQ(archive_strerror(1), "Error opening ALD file");
	EXPECT_STREQ(archive_strerror(2), "Invalid ALD file");
	EXPECT_STREQ(archive_strerror(3), "Invalid error number");
	EXPECT_STREQ(archive_strerror(99), "Invalid error number");

	flat_build_options opt;
	opt.libl = { { "a", 0, "abc" } };
	flat_fixture f(opt);
	// Entry 0 exists and is named 0.dat, yet these calls find nothing: when an archive type leaves
	// an operation empty, the interface answers null or false.
	EXPECT_EQ(archive_get_by_name(f.ar, "0.dat"), nullptr);
	EXPECT_FALSE(archive_exists(f.ar, 0));
	EXPECT_FALSE(archive_exists_by_name(f.ar, "0.dat"));

	static const struct archive_ops empty = {};
	// Lives on the stack with all its operations null, so it must not go to archive_free.
	struct archive bare = { false, &empty };
	int calls = 0;
	archive_for_each(&bare, [](struct archive_data *, void *n) { ++*static_cast<int *>(n); }, &calls);
	EXPECT_EQ(calls, 0);
	EXPECT_EQ(archive_get(&bare, 0), nullptr);
}

} // namespace
