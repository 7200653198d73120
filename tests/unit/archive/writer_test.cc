// The archive writers (AFA, ALD, FLAT): everything written reads back through the readers; updates keep what they do not change.
#include <gtest/gtest.h>

#include <functional>

#include "archive_test_util.h"
#include "support/fatal.h"

namespace {

using bytes_list = std::vector<std::string>;

// Owns the buffers that a commit fills and releases them on scope exit, so an early return cannot
// leak them. What has to outlive the guard must be copied out through files().
struct output_guard {
	struct archive_output out = {};
	~output_guard() { archive_output_free(&out); }
	// Copies each output by its recorded size, because archive contents hold NUL bytes. A null
	// buffer becomes an empty string instead of being skipped, so that index i in the result still
	// stands for output file i, which for ALD is the disk number.
	bytes_list files() const
	{
		bytes_list v;
		for (int32_t i = 0; i < out.nr_files; i++)
			v.push_back(out.files[i].data ? std::string(reinterpret_cast<const char *>(out.files[i].data),
				out.files[i].size) : std::string());
		return v;
	}
};

// Commits w and returns the output as copies. The caller still owns w and frees it. When `changed`
// is given, one flag per output file is appended and nothing is cleared first, so pass an empty
// vector.
bytes_list commit(struct archive_writer *w, std::vector<bool> *changed = nullptr)
{
	output_guard g;
	archive_writer_commit(w, &g.out);
	if (changed)
		for (int32_t i = 0; i < g.out.nr_files; i++)
			changed->push_back(g.out.files[i].changed);
	// The copies are built before g goes out of scope and frees the buffers.
	return g.files();
}

// The pointer and size arrays in v die when this function returns; only the bytes in `disks` live
// on with the caller, so keep that list alive while the archive is in use.
struct archive *open_ald(const bytes_list &disks, int *error)
{
	ald_disk_views v(disks);
	return ald_open_mem(v.data.data(), v.sizes.data(), v.count, error);
}

// As with open_ald, the view arrays last for this call only, and `disks` has to stay with the
// caller.
struct archive_writer *open_ald_writer(const bytes_list &disks, int *error)
{
	ald_disk_views v(disks);
	return ald_writer_open(v.data.data(), v.sizes.data(), v.count, error);
}

// The walk of what the writer committed, through the format's reader.
std::vector<walked_entry> read_back(const std::string &format, const bytes_list &files)
{
	int error = -1;
	struct archive *ar = nullptr;
	// Only "ald" and "flat" are matched by name; any other format goes to the AFA reader, which is
	// how "afa1" and "afa2" share one branch. ALD takes the whole list of disks, the other two
	// just file 0, and at(0) throws if the list is empty.
	if (format == "ald") {
		ar = open_ald(files, &error);
	} else if (format == "flat") {
		ar = flat_open(const_cast<uint8_t *>(arb_bytes(files.at(0))), files[0].size(), &error);
	} else {
		ar = afa_open_mem(arb_bytes(files.at(0)), files[0].size(), &error);
	}
	// EXPECT rather than ASSERT, since gtest's ASSERT macros need a function that returns void.
	// The failure is recorded here and the empty list returned below lets the caller carry on.
	EXPECT_NE(ar, nullptr) << format << ": " << archive_strerror(error);
	if (!ar)
		return {};
	std::vector<walked_entry> v = walk_all(ar);
	archive_free(ar);
	return v;
}

// ---- Writing new archives ----

struct new_case {
	// Serves twice: read_back picks the reader by it, and gtest appends it to the test name, so it
	// may hold only letters, digits and underscores.
	const char *format;
	std::function<struct archive_writer *()> make;
};

class writer_new : public testing::TestWithParam<new_case> {};

TEST_P(writer_new, entries_read_back_exactly)
{
	struct archive_writer *w = GetParam().make();
	// Sub-folders, a CP932 name (HIRAGANA LETTER A), an empty entry, bytes of every value.
	std::string all;
	// All 256 byte values, stored three times over as a 768-byte entry: content cut at a NUL or
	// mangled in its high bytes would not compare equal.
	for (int i = 0; i < 256; i++)
		all.push_back(static_cast<char>(i));
	const std::vector<std::pair<std::string, std::string>> files = {
		{ "cg/sub/a.qnt", std::string("QNT\0abc", 7) }, { "\x82\xa0.txt", "hello" }, { "empty", "" },
		{ "bytes.bin", all + all + all },
	};
	// Index -1 appends, so the entries get the numbers 0 to 3 in the order of this list.
	for (const auto &f : files)
		archive_writer_put(w, -1, f.first.c_str(), arb_bytes(f.second), f.second.size());
	// Lookup works before the commit and takes the raw CP932 bytes; the name was put second, hence
	// 1. A name that is not there gives -1.
	EXPECT_EQ(archive_writer_find(w, "\x82\xa0.txt"), 1);
	EXPECT_EQ(archive_writer_find(w, "none"), -1);
	bytes_list out = commit(w);
	archive_writer_free(w);
	std::vector<walked_entry> want;
	for (size_t i = 0; i < files.size(); i++)
		want.push_back({ static_cast<int>(i), files[i].first, files[i].second });
	EXPECT_EQ(read_back(GetParam().format, out), want);
}

// A writer without entries still commits exactly one file, and the reader must accept it. An
// archive that failed to open would also give an empty list, but read_back has recorded a failure
// by then.
TEST_P(writer_new, empty_archive_opens)
{
	struct archive_writer *w = GetParam().make();
	bytes_list out = commit(w);
	archive_writer_free(w);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(read_back(GetParam().format, out), std::vector<walked_entry>());
}

INSTANTIATE_TEST_SUITE_P(formats, writer_new, testing::Values(
	new_case{ "afa1", [] { return afa_writer_new(1); } },
	new_case{ "afa2", [] { return afa_writer_new(2); } },
	new_case{ "ald", [] { return ald_writer_new(); } }),
	[](const auto &info) { return std::string(info.param.format); });

// ---- Updating: replace and delete at every position ----

const std::vector<std::pair<std::string, std::string>> three = {
	{ "first.txt", "one" }, { "sub/middle.qnt", std::string("QNT\0two", 7) }, { "last.bin", "three" },
};

// One format under update: how to build a source holding the entries of `three`, and how to open a
// writer on it. The tests of writer_update run once for each case.
struct update_case {
	const char *format;
	std::function<bytes_list()> build;
	std::function<struct archive_writer *(const bytes_list &, int *)> open;
	bool holes; // deleting leaves a hole in the numbering
};

// The 0xCAFE in `unknown` is a marker: update_keeps_the_stored_words looks for it after an update,
// where a writer that filled in its own value would be noticed.
bytes_list build_afa(uint32_t version)
{
	afa_build_options opt;
	opt.version = version;
	opt.unknown = 0xCAFE;
	std::vector<afa_build_file> files;
	for (const auto &f : three)
		files.push_back({ f.first, f.second });
	return { afa_build(files, opt) };
}

struct archive_writer *open_afa_writer(const bytes_list &b, int *error)
{
	return afa_writer_open(arb_bytes(b[0]), b[0].size(), error);
}

// Three LIBL entries of type 0 and one TALT entry, which the reader lists after them as number 3.
// source_entries and result_entries rely on that order when they drop the last entry.
bytes_list build_flat()
{
	flat_build_options opt;
	opt.tmnl = true;
	for (const auto &f : three)
		opt.libl.push_back({ f.first, 0, f.second });
	opt.talts.push_back({ arb_ajp_shell("jpeg"), { "meta" } });
	return { flat_build(opt) };
}

struct archive_writer *open_flat_writer(const bytes_list &b, int *error)
{
	return flat_writer_open(arb_bytes(b[0]), b[0].size(), error);
}

// Puts all three entries on disk 0; the cases with two disks use two_disks instead.
bytes_list build_ald()
{
	std::vector<ald_build_file> files;
	for (const auto &f : three)
		files.push_back({ f.first, f.second, 0 });
	return ald_build(files);
}

// Holds the source bytes and a writer opened on them. src is a member so that the bytes outlast w;
// tests that need a fresh writer for each position open their own on the same src.
class writer_update : public testing::TestWithParam<update_case> {
protected:
	bytes_list src;
	struct archive_writer *w = nullptr;
	void SetUp() override
	{
		src = GetParam().build();
		int error = -1;
		w = GetParam().open(src, &error);
		// A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
		// writer.
		ASSERT_NE(w, nullptr);
		EXPECT_EQ(error, ARCHIVE_SUCCESS);
	}
	void TearDown() override { archive_writer_free(w); }
	// What the reader sees in the source, LIBL entries only for FLAT (its
	// TALT entry comes last and is checked apart).
	std::vector<walked_entry> source_entries()
	{
		std::vector<walked_entry> v = read_back(fmt(), src);
		if (fmt() == "flat")
			v.pop_back();
		return v;
	}
	std::string fmt() const { return GetParam().format; }
	// For FLAT, checks that the TALT entry came through with its content intact and then drops it.
	// Its number is not compared, because it moves with the LIBL count: 3 in the source, 2 after a
	// deletion, 4 after an addition.
	std::vector<walked_entry> result_entries(const bytes_list &out)
	{
		std::vector<walked_entry> v = read_back(fmt(), out);
		if (fmt() == "flat") {
			EXPECT_FALSE(v.empty());
			if (!v.empty()) {
				EXPECT_EQ(v.back().data, arb_ajp_shell("jpeg"));
				v.pop_back();
			}
		}
		return v;
	}
};

// With nothing put or deleted, a commit must reproduce the source byte for byte and flag no file
// as changed.
TEST_P(writer_update, unchanged_commit_gives_the_same_bytes)
{
	std::vector<bool> changed;
	EXPECT_EQ(commit(w, &changed), src);
	EXPECT_EQ(changed, std::vector<bool>(src.size(), false));
}

TEST_P(writer_update, replace_at_each_position)
{
	for (int pos = 0; pos < 3; pos++) {
		int error;
		// Each position gets its own writer on the untouched source; reusing one would pile up the
		// earlier replacements.
		struct archive_writer *u = GetParam().open(src, &error);
		std::string fresh = "replacement " + std::to_string(pos);
		// A null name replaces the content and leaves the stored name alone, which is why only
		// `data` changes in the expected list for the formats that store names.
		archive_writer_put(u, pos, nullptr, arb_bytes(fresh), fresh.size());
		std::vector<bool> changed;
		bytes_list out = commit(u, &changed);
		archive_writer_free(u);
		std::vector<walked_entry> want = source_entries();
		want[pos].data = fresh;
		// A FLAT entry's name follows its content.
		if (fmt() == "flat")
			want[pos].name = std::to_string(pos) + ".dat";
		EXPECT_EQ(result_entries(out), want) << "position " << pos;
		EXPECT_EQ(changed, std::vector<bool>(src.size(), true));
	}
}

// Deletes each entry in turn from a fresh writer. Where numbering has no holes, deleting entry 0
// turns 1 and 2 into 0 and 1; ALD keeps them as 1 and 2.
TEST_P(writer_update, delete_at_each_position)
{
	for (int pos = 0; pos < 3; pos++) {
		int error;
		struct archive_writer *u = GetParam().open(src, &error);
		archive_writer_delete(u, pos);
		bytes_list out = commit(u);
		archive_writer_free(u);
		std::vector<walked_entry> want = source_entries();
		want.erase(want.begin() + pos);
		if (!GetParam().holes)
			for (size_t i = 0; i < want.size(); i++)
				want[i].no = static_cast<int>(i);
		// FLAT names are made from the number, so they have to be recomputed after the renumbering
		// above: with entry 0 gone, the rest are "0.dat" and "1.dat".
		if (fmt() == "flat")
			for (walked_entry &e : want)
				e.name = std::to_string(e.no) + ".dat";
		EXPECT_EQ(result_entries(out), want) << "position " << pos;
	}
}

// The source holds entries 0 to 2, so the addition is number 3 in every format. In FLAT it goes in
// ahead of the TALT entry, which result_entries strips, and the given name gives way to one made
// from the number.
TEST_P(writer_update, added_entry_comes_last)
{
	const std::string added = "added";
	archive_writer_put(w, -1, "new/\x82\xa0.txt", arb_bytes(added), added.size());
	bytes_list out = commit(w);
	std::vector<walked_entry> want = source_entries();
	std::string name = fmt() == "flat" ? "3.dat" : "new/\x82\xa0.txt";
	want.push_back({ 3, name, "added" });
	EXPECT_EQ(result_entries(out), want);
}

// Index 7 is past the end in all formats, FLAT's fourth entry included. -1 means "append" only for
// put; for delete it is a bad index like any other.
TEST_P(writer_update, bad_index_is_refused)
{
	std::string b = "x";
	EXPECT_FATAL(archive_writer_put(w, 7, nullptr, arb_bytes(b), 1), "No file with index 7");
	EXPECT_FATAL(archive_writer_delete(w, -1), "No file with index -1");
}

INSTANTIATE_TEST_SUITE_P(formats, writer_update, testing::Values(
	update_case{ "afa1", [] { return build_afa(1); }, open_afa_writer, false },
	update_case{ "afa2", [] { return build_afa(2); }, open_afa_writer, false },
	update_case{ "ald", build_ald, open_ald_writer, true },
	update_case{ "flat", build_flat, open_flat_writer, false }),
	[](const auto &info) { return std::string(info.param.format); });

// ---- Format details ----

TEST(afa_writer, update_keeps_the_stored_words)
{
	for (uint32_t version : { 1u, 2u }) {
		bytes_list src = build_afa(version);
		int error;
		struct archive_writer *w = afa_writer_open(arb_bytes(src[0]), src[0].size(), &error);
		ASSERT_NE(w, nullptr);
		const std::string added = "new", changed = "changed";
		// Mixes an append with a replacement, so that the words of the old entries are checked
		// both for untouched entries and for the replaced entry 1.
		archive_writer_put(w, -1, "added", arb_bytes(added), added.size());
		archive_writer_put(w, 1, nullptr, arb_bytes(changed), changed.size());
		bytes_list out = commit(w);
		archive_writer_free(w);
		struct archive *ar = afa_open_mem(arb_bytes(out[0]), out[0].size(), &error);
		ASSERT_NE(ar, nullptr);
		// The cast reaches the fields that the generic archive interface does not offer; it holds
		// only because ar came from the AFA reader.
		const struct afa_archive *afa = reinterpret_cast<const struct afa_archive *>(ar);
		EXPECT_EQ(afa->version, version);
		EXPECT_EQ(afa->unknown, 0xCAFEu);
		ASSERT_EQ(afa->nr_files, 4);
		// Entry 1 keeps its words although its content was replaced. The third word is expected
		// only in version 1; for version 2 the reader gives 0.
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(afa->files[i].unknown0, 0x11111111u);
			EXPECT_EQ(afa->files[i].unknown1, 0x22222222u);
			EXPECT_EQ(afa->files[i].unknown2, version == 1 ? 0x33333333u : 0u);
		}
		// The appended entry has no earlier words to keep, so all three are zero.
		EXPECT_EQ(afa->files[3].unknown0, 0u);
		EXPECT_EQ(afa->files[3].unknown1, 0u);
		EXPECT_EQ(afa->files[3].unknown2, 0u);
		archive_free(ar);
	}
}

TEST(afa_writer, new_archive_header)
{
	struct archive_writer *w = afa_writer_new(1);
	bytes_list out = commit(w);
	archive_writer_free(w);
	int error;
	struct archive *ar = afa_open_mem(arb_bytes(out[0]), out[0].size(), &error);
	ASSERT_NE(ar, nullptr);
	EXPECT_EQ(reinterpret_cast<const struct afa_archive *>(ar)->version, 1u);
	EXPECT_EQ(reinterpret_cast<const struct afa_archive *>(ar)->unknown, 0u);
	archive_free(ar);
	EXPECT_FATAL(afa_writer_new(3), "Unsupported AFA version: 3");
}

// A version 3 archive is refused with a null writer and an error code, not with a fatal error. The
// capture must exist before the call to catch the message.
TEST(afa_writer, version_3_does_not_open)
{
	std::string v3 = afa3_build({ arb_qnt_shell("x") });
	int error = -1;
	stderr_capture err;
	EXPECT_EQ(afa_writer_open(arb_bytes(v3), v3.size(), &error), nullptr);
	EXPECT_NE(err.text().find("afa_read_header failed"), std::string::npos);
	EXPECT_EQ(error, ARCHIVE_BAD_ARCHIVE_ERROR);
}

// The third field is the disk. The entries alternate, so number and place on a disk differ:
// "a1.txt" is entry 2 but the second file on disk A.
const std::vector<ald_build_file> two_disks = {
	{ "a0.txt", "on A", 0 }, { "b0.txt", "on B", 1 }, { "a1.txt", "again A", 0 },
};

// Entry 2 grows from 7 to 600 bytes, which changes the layout of disk A. Disk B must come out
// identical and be flagged unchanged.
TEST(ald_writer, replacing_rewrites_only_its_disk)
{
	bytes_list src = ald_build(two_disks);
	int error;
	struct archive_writer *w = open_ald_writer(src, &error);
	ASSERT_NE(w, nullptr);
	const std::string big(600, 'x');
	archive_writer_put(w, 2, nullptr, arb_bytes(big), big.size());
	std::vector<bool> changed;
	bytes_list out = commit(w, &changed);
	archive_writer_free(w);
	EXPECT_EQ(changed, (std::vector<bool>{ true, false }));
	EXPECT_EQ(out[1], src[1]);
	std::vector<walked_entry> want = { { 0, "a0.txt", "on A" }, { 1, "b0.txt", "on B" }, { 2, "a1.txt", std::string(600, 'x') } };
	EXPECT_EQ(read_back("ald", out), want);
}

// The data goes to disk B alone, yet A is rewritten too, because each disk carries a copy of the
// map and that now has a fourth record.
TEST(ald_writer, added_entries_go_on_the_last_disk_and_the_map_on_every_disk)
{
	bytes_list src = ald_build(two_disks);
	int error;
	struct archive_writer *w = open_ald_writer(src, &error);
	ASSERT_NE(w, nullptr);
	const std::string fresh = "fresh";
	archive_writer_put(w, -1, "new.txt", arb_bytes(fresh), fresh.size());
	std::vector<bool> changed;
	bytes_list out = commit(w, &changed);
	archive_writer_free(w);
	EXPECT_EQ(changed, (std::vector<bool>{ true, true }));
	std::vector<walked_entry> want = { { 0, "a0.txt", "on A" }, { 1, "b0.txt", "on B" }, { 2, "a1.txt", "again A" },
		{ 3, "new.txt", "fresh" } };
	EXPECT_EQ(read_back("ald", out), want);
	// Either disk alone still carries the whole map: the new entry is on B.
	EXPECT_EQ(read_back("ald", bytes_list{ "", out[1] }), (std::vector<walked_entry>{ want[1], want[3] }));
	// With B left empty, the reader passes over entries 1 and 3, and the others keep their numbers
	// 0 and 2.
	EXPECT_EQ(read_back("ald", bytes_list{ out[0], "" }), (std::vector<walked_entry>{ want[0], want[2] }));
}

// The hole at 0 is not refilled: the new entry gets number 3, after the highest existing one.
// Numbers stay stable for whoever refers to entries by them.
TEST(ald_writer, deleting_keeps_the_other_numbers_and_new_entries_follow_the_last)
{
	bytes_list src = ald_build(two_disks);
	int error;
	struct archive_writer *w = open_ald_writer(src, &error);
	ASSERT_NE(w, nullptr);
	archive_writer_delete(w, 0);
	const std::string n = "N";
	archive_writer_put(w, -1, "n.txt", arb_bytes(n), n.size());
	// A deleted entry has a null name at once, before the commit.
	EXPECT_EQ(archive_writer_name(w, 0), nullptr);
	bytes_list out = commit(w);
	archive_writer_free(w);
	std::vector<walked_entry> want = { { 1, "b0.txt", "on B" }, { 2, "a1.txt", "again A" }, { 3, "n.txt", "N" } };
	EXPECT_EQ(read_back("ald", out), want);
}

TEST(ald_writer, footer_after_the_last_file_is_kept)
{
	bytes_list src = ald_build({ { "a", "1" }, { "b", "2" } });
	// The length is passed explicitly because the footer contains NUL bytes.
	std::string footer("NL\x01\0\x10\0\0\0\x01\0\0\0\0\0\0\0", 16);
	src[0] += footer;
	int error;
	struct archive_writer *w = open_ald_writer(src, &error);
	ASSERT_NE(w, nullptr);
	// Dropping the first file shortens the data ahead of the footer, so the writer has to move the
	// footer and cannot just leave it at its old offset.
	archive_writer_delete(w, 0);
	bytes_list out = commit(w);
	archive_writer_free(w);
	// Without this check, a shorter output would make the subtraction below wrap around and substr
	// throw.
	ASSERT_GE(out[0].size(), footer.size());
	EXPECT_EQ(out[0].substr(out[0].size() - footer.size()), footer);
	EXPECT_EQ(read_back("ald", out), (std::vector<walked_entry>{ { 1, "b", "2" } }));
}

TEST(ald_writer, a_map_record_past_a_disks_files_stays_absent)
{
	bytes_list src = ald_build({ { "a", "1" } });
	// Record 1: disk 1, pointer 2 (no such file yet).
	src[0][256 + 3] = 1;
	// Map records take three bytes each from offset 256, which puts record 1 at 259: its disk byte
	// there and the low byte of its pointer at 260.
	src[0][256 + 4] = 2;
	int error;
	struct archive_writer *w = open_ald_writer(src, &error);
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(archive_writer_name(w, 1), nullptr);
	const std::string b = "2";
	archive_writer_put(w, -1, "b", arb_bytes(b), b.size());
	bytes_list out = commit(w);
	archive_writer_free(w);
	// The new entry takes number 1, so an absent record at the end of the map does not push
	// additions further along.
	EXPECT_EQ(read_back("ald", out), (std::vector<walked_entry>{ { 0, "a", "1" }, { 1, "b", "2" } }));
}

// 300 entries need 900 bytes of map at three bytes a record, so the tables have to grow well past
// one small block.
TEST(ald_writer, large_map_and_pointer_tables_grow)
{
	struct archive_writer *w = ald_writer_new();
	// Filled completely before the first put: a later push_back could move the strings and change
	// the addresses already handed to the writer.
	std::vector<std::string> data;
	for (int i = 0; i < 300; i++)
		data.push_back("entry " + std::to_string(i));
	for (int i = 0; i < 300; i++)
		archive_writer_put(w, -1, ("f" + std::to_string(i)).c_str(), arb_bytes(data[i]), data[i].size());
	bytes_list out = commit(w);
	archive_writer_free(w);
	std::vector<walked_entry> got = read_back("ald", out);
	ASSERT_EQ(got.size(), 300u);
	EXPECT_EQ(got[299], (walked_entry{ 299, "f299", "entry 299" }));
}

// One LIBL entry of each kind the writer treats differently: an image with four bytes in front of
// it, a compressed entry, and type 9, which stands for a type without special handling. The TALT
// entry follows them as number 3.
flat_build_options flat_details()
{
	flat_build_options opt;
	opt.tmnl = true;
	opt.libl.push_back({ "pic", FLAG_CG, arb_qnt_shell("px"), true });
	opt.libl.push_back({ "packed", FLAT_ZLIB, flat_zlib_data("inflated text") });
	opt.libl.push_back({ "other", 9, "nine" });
	opt.talts.push_back({ arb_ajp_shell("jpeg"), {} });
	return opt;
}

TEST(flat_writer, other_sections_and_entry_types_are_kept)
{
	std::string src = flat_build(flat_details());
	int error;
	struct archive_writer *w = flat_writer_open(arb_bytes(src), src.size(), &error);
	ASSERT_NE(w, nullptr);
	std::string qnt = arb_qnt_shell("new pixels");
	archive_writer_put(w, 0, nullptr, arb_bytes(qnt), qnt.size());
	std::string text = "another text, compressed on the way in";
	// The text is passed plain. The entry keeps its FLAT_ZLIB type, so the writer compresses it
	// and the reader gives the same text back.
	archive_writer_put(w, 1, nullptr, arb_bytes(text), text.size());
	const std::string ix = "IX";
	archive_writer_put(w, 2, nullptr, arb_bytes(ix), ix.size());
	bytes_list out = commit(w);
	archive_writer_free(w);
	const std::string &o = out[0];
	struct archive *ar = flat_open(const_cast<uint8_t *>(arb_bytes(o)), o.size(), &error);
	ASSERT_NE(ar, nullptr);
	const struct flat_archive *fl = reinterpret_cast<const struct flat_archive *>(ar);
	// Everything before LIBL (ELNA, FLAT, TMNL, MTLC) and TALT after it, byte for byte.
	struct archive *old = flat_open(const_cast<uint8_t *>(arb_bytes(src)), src.size(), &error);
	// Offsets are taken from both archives because the LIBL section changed size: TALT starts
	// elsewhere in the new file, though its bytes must be the same.
	const struct flat_archive *ofl = reinterpret_cast<const struct flat_archive *>(old);
	EXPECT_EQ(o.substr(0, fl->libl_off), src.substr(0, ofl->libl_off));
	EXPECT_EQ(o.substr(fl->talt_off), src.substr(ofl->talt_off));
	ASSERT_EQ(fl->nr_libl_files, 3);
	EXPECT_EQ(fl->libl_files[0].type, FLAG_CG);
	EXPECT_EQ(fl->libl_files[1].type, FLAT_ZLIB);
	EXPECT_EQ(fl->libl_files[2].type, 9);
	// The 4 bytes before the image stay.
	EXPECT_EQ(o.substr(fl->libl_files[0].off - 4, 4), "\xAA\xBB\xCC\xDD");
	std::vector<walked_entry> want = { { 0, "0.qnt", qnt }, { 1, "1.z.dat", text }, { 2, "2.dat", "IX" },
		{ 3, "3.dat", arb_ajp_shell("jpeg") } };
	EXPECT_EQ(walk_all(ar), want);
	archive_free(ar);
	archive_free(old);
}

// An image entry accepts only image content, and a TALT entry (number 3, after LIBL 0 to 2) can be
// neither replaced nor deleted.
TEST(flat_writer, refusals)
{
	std::string src = flat_build(flat_details());
	int error;
	struct archive_writer *w = flat_writer_open(arb_bytes(src), src.size(), &error);
	ASSERT_NE(w, nullptr);
	std::string b = "not an image";
	EXPECT_FATAL(archive_writer_put(w, 0, nullptr, arb_bytes(b), b.size()), "FLAT entry 0 holds an image");
	EXPECT_FATAL(archive_writer_put(w, 3, nullptr, arb_bytes(b), b.size()), "FLAT entry 3 is in the TALT section");
	EXPECT_FATAL(archive_writer_delete(w, 3), "FLAT entry 3 is in the TALT section");
	archive_writer_free(w);
}

TEST(flat_writer, added_image_is_an_image_entry)
{
	std::string src = flat_build(flat_details());
	int error;
	struct archive_writer *w = flat_writer_open(arb_bytes(src), src.size(), &error);
	ASSERT_NE(w, nullptr);
	std::string qnt = arb_qnt_shell("q");
	// No type is passed: the writer tells from the content that this is an image. The name "added"
	// is not kept either; the entry is found as "3.qnt".
	archive_writer_put(w, -1, "added", arb_bytes(qnt), qnt.size());
	EXPECT_EQ(archive_writer_find(w, "3.qnt"), 3);
	// The TALT entry was number 3 and moves up to 4, because LIBL entries are numbered first.
	EXPECT_EQ(archive_writer_find(w, "4.dat"), 4);
	bytes_list out = commit(w);
	archive_writer_free(w);
	struct archive *ar = flat_open(const_cast<uint8_t *>(arb_bytes(out[0])), out[0].size(), &error);
	ASSERT_NE(ar, nullptr);
	EXPECT_EQ(reinterpret_cast<const struct flat_archive *>(ar)->libl_files[3].type, FLAG_CG);
	archive_free(ar);
}

} // namespace
