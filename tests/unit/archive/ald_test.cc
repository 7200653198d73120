// ALD archives: disk sets with missing disks, map and pointer rules, names, and disk checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive_test_util.h"
#include "kistor.h"

namespace {

// Opens disks held in memory. The views pad the set to ALD_MAX_DISKS slots and turn an empty
// string into a null disk, which is how the tests below take a disk away. The count is passed
// separately from the strings.
struct archive *open_disks(const std::vector<std::string> &disks, int count, int *error)
{
	ald_disk_views v(disks);
	return ald_open_mem(v.data.data(), v.sizes.data(), count, error);
}

// The place in the list is the entry number and the last field is the disk. The fourth file goes
// back to disk 0, so that entry numbers and disk numbers do not run in step.
const std::vector<ald_build_file> three_disks = {
	{ "a0.txt", "on A", 0 }, { "b0.txt", "on B", 1 }, { "c0.txt", "on C", 2 }, { "a1.txt", "again A", 0 },
};

TEST(ald, missing_disk_hides_only_its_entries)
{
	std::vector<std::string> disks = ald_build(three_disks);
	disks[1].clear();
	int error = -1;
	struct archive *ar = open_disks(disks, 3, &error);
	ASSERT_NE(ar, nullptr);
	EXPECT_EQ(error, ARCHIVE_SUCCESS);
	// Entries keep their numbers when a disk is missing: 1 is left out, and 2 and 3 do not move
	// down.
	std::vector<walked_entry> want = { { 0, "a0.txt", "on A" }, { 2, "c0.txt", "on C" }, { 3, "a1.txt", "again A" } };
	EXPECT_EQ(walk_all(ar), want);
	EXPECT_FALSE(archive_exists(ar, 1));
	EXPECT_EQ(archive_get(ar, 1), nullptr);
	EXPECT_TRUE(archive_exists(ar, 2));
	struct archive_data *d = archive_get_by_name(ar, "a1.txt");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->no, 3);
	EXPECT_EQ(entry_bytes(d), "again A");
	archive_free_data(d);
	EXPECT_EQ(archive_get_by_name(ar, "b0.txt"), nullptr);
	archive_free(ar);
}

TEST(ald, map_and_pointer_rules)
{
	// All three files lie on disk 0. The table starts with three-byte pointers counted in sectors
	// of 256 bytes; the map follows, with three bytes per entry: the disk byte and a two-byte
	// pointer number.
	std::vector<std::string> base = ald_build({ { "x", "1" }, { "y", "22" }, { "z", "333" } });
	const size_t map = 256; // one sector of pointers
	struct patch {
		const char *what;
		size_t at;
		std::string bytes;
		std::vector<int> present;
	};
	// Entry 1 of the map starts at map + 3, so the patches there remove "y" and leave 0 and 2. In
	// "pointer past the table" the number becomes 0x90, or 144, while one sector holds 85
	// pointers. In "zero start" the cleared pointer is both the start of file 1 and the end of
	// file 0, so both vanish and 2 is left.
	const patch patches[] = {
		{ "disk byte 0", map + 3, std::string(1, '\0'), { 0, 2 } },
		{ "pointer number 0", map + 4, std::string(2, '\0'), { 0, 2 } },
		// Disk bytes above 128 are negative as signed bytes.
		{ "disk byte 200", map + 3, "\xC8", { 0, 2 } },
		{ "disk that was not given", map + 3, "\x05", { 0, 2 } },
		{ "pointer past the table", map + 4, "\x90\x00", { 0, 2 } },
		// The last file's successor pointer cleared: it is the last of the table.
		{ "last pointer", 3 * 4, std::string(3, '\0'), { 0, 1 } },
		{ "zero start", 3 * 2, std::string(3, '\0'), { 2 } },
	};
	for (const patch &p : patches) {
		std::vector<std::string> disks = base;
		// Replaces as many bytes as it writes, so the offsets of everything behind the patch stay
		// as they were.
		disks[0].replace(p.at, p.bytes.size(), p.bytes);
		int error;
		struct archive *ar = open_disks(disks, 1, &error);
		ASSERT_NE(ar, nullptr) << p.what;
		std::vector<int> got;
		for (const walked_entry &e : walk_all(ar))
			got.push_back(e.no);
		EXPECT_EQ(got, p.present) << p.what;
		archive_free(ar);
	}
}

TEST(ald, name_starts_at_header_offset_16)
{
	// The second byte of the name is 0x5c, the code of a backslash, here as the trailing byte of a
	// Shift-JIS character. The name must come back byte for byte, neither converted nor cut there.
	std::vector<std::string> disks = ald_build({ { "\x83\x5c.qnt", "d" } });
	int error;
	struct archive *ar = open_disks(disks, 1, &error);
	ASSERT_NE(ar, nullptr);
	std::vector<walked_entry> want = { { 0, "\x83\x5c.qnt", "d" } };
	EXPECT_EQ(walk_all(ar), want);
	archive_free(ar);
}

TEST(ald, disk_checks_and_hostile_entries)
{
	std::vector<std::string> good = ald_build({ { "x", "1234" } });
	int error = -1;
	// M below P.
	std::string bad = good[0];
	// Three-byte little-endian numbers: the first becomes 2 and the second 1, so the map would end
	// before it begins.
	bad.replace(0, 6, std::string("\x02\x00\x00\x01\x00\x00", 6));
	EXPECT_EQ(open_disks({ bad }, 1, &error), nullptr);
	EXPECT_EQ(error, ARCHIVE_BAD_ARCHIVE_ERROR);
	// A pointer table longer than the file.
	bad = good[0];
	// 0x40 is 64 sectors, which is 16384 bytes of pointers.
	bad.replace(0, 3, std::string("\x40\x00\x00", 3));
	EXPECT_EQ(open_disks({ bad }, 1, &error), nullptr);
	EXPECT_EQ(error, ARCHIVE_BAD_ARCHIVE_ERROR);
	// Two bytes do not hold even the first three-byte pointer.
	EXPECT_EQ(open_disks({ "ab" }, 1, &error), nullptr);
	EXPECT_EQ(error, ARCHIVE_BAD_ARCHIVE_ERROR);

	// An entry header or data running past the end of the disk.
	size_t file_at = 2 * 256;
	const std::pair<size_t, std::string> entry_patches[] = {
		{ file_at, arb_u32(0x10000) },  // header size
		{ file_at, arb_u32(4) },        // header shorter than its fixed part
		{ file_at + 4, arb_u32(0x10000) }, // data size
	};
	for (const auto &[at, bytes] : entry_patches) {
		std::string d = good[0];
		d.replace(at, bytes.size(), bytes);
		struct archive *ar = open_disks({ d }, 1, &error);
		// Damage inside an entry does not stop the disk from opening; it shows when the entry is
		// fetched or loaded.
		ASSERT_NE(ar, nullptr);
		EXPECT_EQ(archive_get(ar, 0), nullptr);
		std::vector<walked_entry> got = walk_all(ar);
		// The walk may leave the entry out or report it without data; either result is accepted.
		EXPECT_TRUE(got.empty() || got[0].data == "<unloaded>");
		archive_free(ar);
	}
}

TEST(ald, no_disks_gives_an_empty_archive)
{
	// A count of zero is not an error: the caller gets an archive that must still be freed.
	int error = -1;
	struct archive *ar = open_disks({}, 0, &error);
	ASSERT_NE(ar, nullptr);
	EXPECT_TRUE(walk_all(ar).empty());
	archive_free(ar);
}

TEST(ald, gathering_a_disk_set_from_one_path)
{
	scratch_dir dir;
	std::vector<std::string> disks = ald_build(three_disks);
	dir.write("GameA.ald", disks[0]);
	dir.write("gamec.ALD", disks[2]);
	// The contents of disk 1 are written under two names that must not match, one with another
	// prefix and one with another extension. If either joined the set, entry 1 would turn up in
	// the walk below.
	dir.write("Other.ald", disks[1]);
	dir.write("GameB.txt", disks[1]);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	int error = -1;
	struct archive *ar = open_ald_archive((dir.path + "/GameA.ald").c_str(), &error);
	std::string err = testing::internal::GetCapturedStderr();
	// Standard output is left to the listing.
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	ASSERT_NE(ar, nullptr);
	// The directory is gone through in byte order, where capitals sort before small letters, so
	// "gamec.ALD" comes last. It still joins the set, as prefix and extension match without regard
	// to case.
	EXPECT_EQ(err, "checking .\nchecking ..\nchecking GameA.ald\nchecking GameB.txt\n"
		"checking Other.ald\nchecking gamec.ALD\n"
		"OPENING FILE " + dir.path + "/GameA.ald\nOPENING FILE " + dir.path + "/gamec.ALD\n");
	std::vector<int> got;
	for (const walked_entry &e : walk_all(ar))
		got.push_back(e.no);
	// The letter decides the slot, so C is disk 2 even with no B present, and just entry 1 is
	// lost.
	EXPECT_EQ(got, (std::vector<int>{ 0, 2, 3 }));
	archive_free(ar);

	// A name with nothing before the disk letter names no set.
	dir.write("A.ald", disks[0]);
	EXPECT_EQ(open_ald_archive((dir.path + "/A.ald").c_str(), &error), nullptr);
	EXPECT_EQ(error, ARCHIVE_FILE_ERROR);
}

TEST(ald, unreadable_disk_path_is_a_file_error)
{
	char *paths[ALD_MAX_DISKS] = {};
	paths[0] = const_cast<char *>("/nonexistent/xA.ald");
	int error = -1;
	testing::internal::CaptureStderr();
	EXPECT_EQ(ald_open(paths, 1, ARCHIVE_MMAP, &error), nullptr);
	// The path is announced before the open is tried, so the line appears for a file that does not
	// exist.
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "OPENING FILE /nonexistent/xA.ald\n");
	EXPECT_EQ(error, ARCHIVE_FILE_ERROR);
}

// Only regular files (and links to them) join a set: reading a pipe or a
// device named like a disk would never end.
TEST(ald, gathering_skips_what_is_not_a_regular_file)
{
	scratch_dir dir;
	std::vector<std::string> disks = ald_build(three_disks);
	dir.write("GameA.ald", disks[0]);
	dir.write("real.bin", disks[2]);
	// One kind of file per letter: B is a pipe, C a link to a regular file, D a link to a device,
	// E a directory and F a link to nothing. Relative link targets are looked up in the scratch
	// directory.
	ASSERT_EQ(mkfifo((dir.path + "/GameB.ald").c_str(), 0600), 0);
	ASSERT_EQ(symlink("real.bin", (dir.path + "/GameC.ald").c_str()), 0);
	ASSERT_EQ(symlink("/dev/zero", (dir.path + "/GameD.ald").c_str()), 0);
	ASSERT_EQ(mkdir((dir.path + "/GameE.ald").c_str(), 0700), 0);
	ASSERT_EQ(symlink("missing", (dir.path + "/GameF.ald").c_str()), 0);
	char *found[ALD_MAX_DISKS] = {};
	testing::internal::CaptureStderr();
	int count = kistor_ald_disks((dir.path + "/GameA.ald").c_str(), found, false);
	std::string err = testing::internal::GetCapturedStderr();
	// The count is the highest filled slot plus one, not the number of disks found: A and C fill
	// slots 0 and 2, which gives 3, with a null in between.
	EXPECT_EQ(count, 3);
	EXPECT_NE(found[0], nullptr);
	EXPECT_EQ(found[1], nullptr);
	ASSERT_NE(found[2], nullptr);
	// The path kept is that of the link, whose name carries the disk letter, and not that of its
	// target.
	EXPECT_EQ(std::string(found[2]), dir.path + "/GameC.ald");
	for (int i = 3; i < ALD_MAX_DISKS; i++)
		EXPECT_EQ(found[i], nullptr) << i;
	for (const char *name : { "GameB.ald", "GameD.ald", "GameE.ald", "GameF.ald" })
		EXPECT_NE(err.find("Skipping " + dir.path + "/" + name + ": not a regular file"), std::string::npos)
			<< name << "\n" << err;
	EXPECT_EQ(err.find("GameA"), std::string::npos) << err;
	// The paths belong to the caller, who frees them one by one; free accepts the null of an empty
	// slot.
	for (char *d : found)
		free(d);
}

} // namespace
