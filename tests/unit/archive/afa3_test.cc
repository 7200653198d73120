// AFA version 3: the magic walk, each skip rule, junk between files and names made from indexes.
#include <gtest/gtest.h>

#include "afa3.h"
#include "archive_test_util.h"
#include "support/fatal.h"

namespace {

// Builds small AFA version 3 files, opens them and compares the entries found with the expected
// offset, size and made name. walk3 takes names and order from the generic walk_all and the
// position from the reader's own file table, so a test sees both what a caller gets and where it
// lies. Offsets count from the start of the file, and the builder puts the first entry at 16. The
// magic walk runs and warns during the open, so a capture has to start before it.
struct walked3 {
	std::string name;
	size_t off;
	size_t size;
	bool operator==(const walked3 &) const = default;
};

std::ostream &operator<<(std::ostream &os, const walked3 &e)
{
	return os << "{" << e.name << " @" << e.off << " +" << e.size << "}";
}

// Valid only for archives opened as version 3, because the cast reads that reader's own table. The
// number from the walk is the index into it.
std::vector<walked3> walk3(struct archive *ar)
{
	std::vector<walked3> out;
	struct afa3_archive *a = reinterpret_cast<struct afa3_archive *>(ar);
	for (walked_entry &e : walk_all(ar))
		out.push_back({ e.name, a->files[e.no].off, a->files[e.no].size });
	return out;
}

// The archive borrows the bytes: keep them alive while it is open.
struct archive *open3(const std::string &bytes)
{
	int error = -1;
	struct archive *ar = afa3_open_mem(arb_bytes(bytes), bytes.size(), &error);
	EXPECT_EQ(error, ARCHIVE_SUCCESS);
	return ar;
}

TEST(afa3, files_back_to_back_and_junk_between_them)
{
	std::string q0 = arb_qnt_shell("pixels", "al"), q1 = arb_qnt_shell("other");
	std::string plain = afa3_build({ q0, q1 });
	struct archive *ar = open3(plain);
	// A QNT shell is 48 bytes plus its data, so q0 takes 48 + 6 + 2 = 56 bytes and the second
	// entry starts at 16 + 56 = 72.
	std::vector<walked3> want = { { "0.qnt", 16, q0.size() }, { "1.qnt", 16 + q0.size(), q1.size() } };
	EXPECT_EQ(walk3(ar), want);
	archive_free(ar);

	std::string junky = afa3_build({ q0, q1 }, { "", std::string(16, 'j') });
	stderr_capture err;
	ar = open3(junky);
	char unknown[80];
	snprintf(unknown, sizeof unknown, "UNKNOWN FILE TYPE at 0x%zx (magic: 6a 6a 6a 6a)\n", 16 + q0.size());
	EXPECT_NE(err.text().find(unknown), std::string::npos) << err.text();
	EXPECT_NE(err.text().find("Skipped 16 bytes\n"), std::string::npos) << err.text();
	// The second search starts one past the first hit: a run of junk is reported once, not at each
	// step over it.
	EXPECT_EQ(err.text().find("UNKNOWN", err.text().find("UNKNOWN") + 1), std::string::npos);
	want[1].off += 16;
	EXPECT_EQ(walk3(ar), want);
	archive_free(ar);
}

// Junk counts as skipped only when a known magic follows it. Here none does, so the walk warns of
// the unknown type, adds no entry and reports no skipped bytes.
TEST(afa3, junk_at_the_end_ends_the_walk)
{
	std::string q = arb_qnt_shell("abc");
	std::string b = afa3_build({ q, std::string(40, 'z') });
	stderr_capture err;
	struct archive *ar = open3(b);
	EXPECT_NE(err.text().find("UNKNOWN FILE TYPE"), std::string::npos);
	EXPECT_EQ(err.text().find("Skipped"), std::string::npos);
	std::vector<walked3> want = { { "0.qnt", 16, q.size() } };
	EXPECT_EQ(walk3(ar), want);
	archive_free(ar);
}

struct skip_case {
	const char *what;
	std::string file;
	size_t size;          // expected entry size
	const char *warning;  // expected warning text, or null
};

TEST(afa3, skip_rules)
{
	std::string ajp_plain = arb_ajp_shell("JPEGDATA");
	std::string ajp_mask = arb_ajp_shell("JPEG", "MASKMASK");
	// A mask stored before the JPEG: the file ends after the JPEG.
	std::string ajp_mask_first = ajp_mask;
	// The word at 28 now points to 20, inside the header, so the entry ends at 36 + 4 = 40 and the
	// 8 mask bytes fall outside it.
	ajp_mask_first.replace(28, 4, arb_u32(20));
	std::string dcf = arb_chunk("dcf ", "hdr") + arb_chunk("dfdl", "12") + arb_chunk("dcgd", "qntbytes");
	// A chunk is 8 bytes plus its data. With a wrong second tag the entry ends after the first
	// chunk, 8 + 3 = 11; with a wrong third tag it ends after the second, 11 + 8 + 2 = 21.
	std::string dcf_bad2 = arb_chunk("dcf ", "hdr") + arb_chunk("xxxx", "12") + arb_chunk("dcgd", "q");
	std::string dcf_bad3 = arb_chunk("dcf ", "hdr") + arb_chunk("dfdl", "12") + arb_chunk("yyyy", "q");
	std::string flat = "ELNA" + arb_u32(0) + arb_chunk("FLAT", "ab") + arb_chunk("TMNL", "c") +
		arb_chunk("MTLC", "") + arb_chunk("LIBL", "libl") + arb_chunk("TALT", "t");
	std::string zlb = std::string("ZLB\0", 4) + std::string(8, '\0') + arb_u32(5) + "12345";
	std::string ex = arb_ex_shell("stream");
	std::string ex_no_extf = ex;
	// The entry ends just before the bad tag, and the warning gives the tag's place in the file:
	// 16 + 8 = 0x18 here, 16 + 20 = 0x24 for DATA.
	ex_no_extf.replace(8, 4, "EXTX");
	std::string ex_no_data = ex;
	ex_no_data.replace(20, 4, "DATX");
	const skip_case cases[] = {
		{ "ajp", ajp_plain, ajp_plain.size(), nullptr },
		{ "ajp with mask", ajp_mask, ajp_mask.size(), nullptr },
		// The mask bytes after the JPEG are then junk.
		{ "ajp mask first", ajp_mask_first, 36 + 4, "Skipped 8 bytes" },
		{ "qnt", arb_qnt_shell("pp", "aaa"), 48 + 5, nullptr },
		{ "dcf", dcf, dcf.size(), nullptr },
		{ "dcf magic2", dcf_bad2, 11, "DCF magic2 incorrect" },
		{ "dcf magic3", dcf_bad3, 21, "DCF magic3 incorrect" },
		{ "flat", flat, flat.size(), nullptr },
		{ "zlb", zlb, zlb.size(), nullptr },
		{ "ex", ex, ex.size(), nullptr },
		{ "ex without EXTF", ex_no_extf, 8, "Missing ex file EXTF header at 0x18" },
		{ "ex without DATA", ex_no_data, 20, "Missing ex file DATA header at 0x24" },
	};
	for (const skip_case &c : cases) {
		// A QNT after each file shows where the walk went on.
		std::string q = arb_qnt_shell("x");
		std::string bytes = afa3_build({ c.file, q });
		stderr_capture err;
		struct archive *ar = open3(bytes);
		std::vector<walked3> got = walk3(ar);
		// Freed before the checks, because a failed ASSERT returns from the test at once; got
		// holds copies.
		archive_free(ar);
		ASSERT_GE(got.size(), 1u) << c.what;
		EXPECT_EQ(got[0].size, c.size) << c.what;
		if (c.warning)
			EXPECT_NE(err.text().find(c.warning), std::string::npos) << c.what << ": " << err.text();
		else
			EXPECT_EQ(err.text(), "") << c.what;
		if (!c.warning) {
			ASSERT_EQ(got.size(), 2u) << c.what;
			EXPECT_EQ(got[1], (walked3{ "1.qnt", 16 + c.file.size(), q.size() })) << c.what;
		}
	}
}

TEST(afa3, skips_stop_at_the_end_of_the_file_and_always_move_on)
{
	std::string huge = arb_qnt_shell("x");
	// Added to the 48-byte header in 32 bits, this claim would wrap round to 32, so the entry's
	// end has to be worked out without overflow.
	huge.replace(36, 4, arb_u32(0xFFFFFFF0u));
	std::string zero_ajp = arb_ajp_shell("");
	// With this word zero the AJP claims no bytes, and without the minimum of 4 the walk would
	// stay on the same magic for ever. The next shell is still found at 16 + 36 = 52.
	zero_ajp.replace(20, 4, arb_u32(0));
	std::string truncated_zlb("ZLB\0\0\0", 6);
	const std::pair<std::string, std::vector<walked3>> cases[] = {
		// A size claim past the end: the entry ends with the file.
		{ afa3_build({ huge }), { { "0.qnt", 16, huge.size() } } },
		// A header that claims nothing still holds its magic.
		{ afa3_build({ zero_ajp, zero_ajp }), { { "0.ajp", 16, 4 }, { "1.ajp", 52, 4 } } },
		// A header cut short runs to the end of the file.
		{ afa3_build({ truncated_zlb }), { { "0.zlb", 16, 6 } } },
	};
	for (const auto &[bytes, want] : cases) {
		stderr_capture err;
		struct archive *ar = open3(bytes);
		EXPECT_EQ(walk3(ar), want);
		archive_free(ar);
	}
}

TEST(afa3, qnt_of_another_depth_is_fatal)
{
	std::string b = afa3_build({ arb_qnt_shell("x", "", 32) });
	int error;
	EXPECT_FATAL(afa3_open_mem(arb_bytes(b), b.size(), &error), "Unsupported bits-per-pixel: 32");
}

TEST(afa3, entries_by_index_and_by_made_name)
{
	std::string q = arb_qnt_shell("x"), a = arb_ajp_shell("jpg");
	std::string b = afa3_build({ q, q, arb_ex_shell("e"), a });
	struct archive *ar = open3(b);
	EXPECT_TRUE(archive_exists(ar, 3));
	EXPECT_FALSE(archive_exists(ar, 4));
	EXPECT_TRUE(archive_exists_by_name(ar, "3.ajp"));
	EXPECT_TRUE(archive_exists_by_name(ar, "2.ex"));
	// The extension is part of the made name: entry 3 is an AJP, so its number with .qnt finds
	// nothing.
	EXPECT_FALSE(archive_exists_by_name(ar, "3.qnt"));
	struct archive_data *by_name = archive_get_by_name(ar, "3.ajp");
	struct archive_data *by_index = archive_get(ar, 3);
	ASSERT_NE(by_name, nullptr);
	ASSERT_NE(by_index, nullptr);
	EXPECT_EQ(by_name->no, 3);
	EXPECT_EQ(entry_bytes(by_name), a);
	EXPECT_EQ(entry_bytes(by_index), a);
	EXPECT_TRUE(archive_load_file(by_index));
	archive_free_data(by_name);
	archive_free_data(by_index);
	EXPECT_EQ(archive_get_by_name(ar, "4.qnt"), nullptr);
	EXPECT_EQ(archive_get(ar, -1), nullptr);
	archive_free(ar);
}

TEST(afa3, header_checks)
{
	scratch_dir dir;
	std::string v2 = afa_build({ { "a", "b" } });
	const std::pair<std::string, int> cases[] = {
		{ v2, ARCHIVE_BAD_ARCHIVE_ERROR },
		{ "AFAH" + arb_u32(8) + arb_u32(4), ARCHIVE_BAD_ARCHIVE_ERROR },
		{ "AFAH" + arb_u32(8), ARCHIVE_FILE_ERROR },
	};
	// A complete 12-byte header with a wrong version is a bad archive; a file that ends after 8
	// bytes is a file error.
	for (const auto &[bytes, code] : cases) {
		int error = -1;
		stderr_capture err;
		EXPECT_EQ(afa3_open(dir.write("x.afa", bytes).c_str(), 0, &error), nullptr);
		EXPECT_EQ(error, code);
		EXPECT_NE(err.text().find("afa3_read_header failed"), std::string::npos);
	}
	int error;
	// The file ends at 12, before the place of a first entry at 16, so it opens with no entries in
	// spite of the large size word.
	std::string empty_area = "AFAH" + arb_u32(0x7FFFFFF0) + arb_u32(3);
	struct archive *ar = afa3_open(dir.write("y.afa", empty_area).c_str(), 0, &error);
	ASSERT_NE(ar, nullptr);
	EXPECT_TRUE(walk3(ar).empty());
	archive_free(ar);
}

} // namespace
