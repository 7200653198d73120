// EX reader: container, names and strings, table layouts, and every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "ex_bytes.h"
#include "ex_dump.h"
#include "ex_read_paths.h"
#include "support/fatal.h"
#include "tessel/ex.h"
#include "tessel/string.h"

namespace {

// A field record: type, name, has_value, is_index, then optional default
// bytes and, for table fields, the subfield count and subfields.
ex_bytes field(int type, const std::string &name, int has_value = 0, int is_index = 0)
{
	ex_bytes f;
	// The caller appends whatever follows the flags. With has_value set, the default must come
	// next, as in field(EX_FLOAT, "w", 1).f32(1.5f), or the reader takes the following words for
	// it.
	f.i32(type).str(name).i32(has_value).i32(is_index);
	return f;
}

// One int column named "a" and `rows` rows of the values 1..rows, with the
// counts in the given order.
ex_bytes int_table(uint32_t first, uint32_t second, uint32_t nr_values)
{
	ex_bytes t;
	t.i32(1).bytes(field(EX_INT, "a"));
	// Which word is rows and which is columns depends on the layout under test: (3, 1) is three
	// rows when rows come first, and (1, 2) is two rows when columns come first. The caller keeps
	// nr_values equal to the product, or passes 0 when the read should fail before any cell.
	t.i32(first).i32(second);
	for (uint32_t i = 0; i < nr_values; i++)
		t.i32(EX_INT).i32(i + 1);
	return t;
}

// table_layout is global and the reader changes it when it detects a layout. Resetting it on entry
// and on exit keeps one test's detection from deciding how another test's tables are read.
struct layout_guard {
	layout_guard() { table_layout = TABLE_DEFAULT; }
	~layout_guard() { table_layout = TABLE_DEFAULT; }
};

// Owns the model and frees it at the end of the scope, also when an ASSERT leaves the test early.
// It must not be copied, because both copies would free the same model.
struct ex_ptr {
	struct ex *ex;
	explicit ex_ptr(struct ex *e) : ex(e) {}
	~ex_ptr() { ex_free(ex); }
	struct ex *operator->() const { return ex; }
};

std::string read_dump(const ex_bytes &payload, uint32_t nr_blocks)
{
	// nr_blocks goes into the header unchecked, so a test can declare more or fewer blocks than
	// the payload holds.
	ex_ptr ex(ex_read_string(ex_file_bytes(payload.b, nr_blocks)));
	return ex_dump(ex.ex);
}

} // namespace

TEST(ex_scramble, table_is_a_bijection_whose_inverse_undoes_it)
{
	// The tables are read directly below, so they are set up first.
	ex_init();
	bool seen[256] = {};
	for (int i = 0; i < 256; i++) {
		// 256 entries without a repeat in a range of 256 values must cover every value, which
		// makes the table a permutation.
		EXPECT_FALSE(seen[ex_decode_table[i]]) << i;
		seen[ex_decode_table[i]] = true;
		EXPECT_EQ(ex_decode_table_inv[ex_decode_table[i]], i);
	}
	// Not the identity: the stream really is scrambled.
	int fixed = 0;
	for (int i = 0; i < 256; i++)
		fixed += ex_decode_table[i] == i;
	EXPECT_LT(fixed, 256);

	uint8_t buf[256];
	for (int i = 0; i < 256; i++)
		buf[i] = static_cast<uint8_t>(i);
	ex_encode(buf, sizeof buf);
	// The buffer held 0 to 255, so looking up each encoded byte in the decode table must give back
	// its index.
	for (int i = 0; i < 256; i++)
		EXPECT_EQ(ex_decode_table[buf[i]], i);
}

TEST(ex_strtype, names_every_type_and_unknown)
{
	// The index is the type code. Codes 1 to 6 are the real types; 0, 7 and -1 lie just outside
	// them.
	const char *names[] = { "unknown_type", "int", "float", "string", "table", "list", "tree", "unknown_type" };
	for (int t = 0; t < 8; t++)
		EXPECT_STREQ(ex_strtype(t), names[t]);
	EXPECT_STREQ(ex_strtype(-1), "unknown_type");
}

TEST(ex_read, names_lose_their_padding_and_string_values_keep_it)
{
	ex_bytes p;
	// "abcd" fills its four bytes without padding, while "abc" below is stored as four and must
	// come back as three. The value "xyz" is also stored as four, but keeps its NUL.
	p.bytes(ex_block_bytes(EX_STRING, "abcd", ex_bytes().str("xyz")));
	p.bytes(ex_block_bytes(EX_INT, "abc", ex_bytes().i32(-7)));
	p.bytes(ex_block_bytes(EX_FLOAT, "", ex_bytes().f32(2.5f)));
	ex_ptr ex(ex_read_string(ex_file_bytes(p.b, 3)));
	ASSERT_EQ(ex->nr_blocks, 3u);
	EXPECT_EQ(ex->blocks[0].name->size, 4);
	EXPECT_EQ(ex->blocks[0].val.s->size, 4); // "xyz" and one NUL
	// The explicit length is needed because the constructor would otherwise stop at the NUL and
	// compare three characters.
	EXPECT_EQ(std::string(ex->blocks[0].val.s->text, 4), std::string("xyz\0", 4));
	EXPECT_EQ(ex->blocks[1].name->size, 3);
	EXPECT_EQ(ex->blocks[1].val.i, -7);
	EXPECT_EQ(ex->blocks[2].name->size, 0);
	EXPECT_EQ(ex->blocks[2].val.f, 2.5f);
	EXPECT_EQ(ex->blocks[1].size, 12u); // name (4 + 4) and the int
}

TEST(ex_read, bytes_after_the_last_block_are_ignored)
{
	ex_bytes p = ex_block_bytes(EX_INT, "n", ex_bytes().i32(5));
	// The header declares one block, so these two words are never taken for the start of another.
	p.i32(0x12345678).i32(99);
	EXPECT_EQ(read_dump(p, 1), "int \"n\" = 5\n");
}

TEST(ex_read, every_value_kind_in_one_file)
{
	// A table with a default, an index column and a table column with
	// subfields; a list holding a table; a tree with a leaf and an inner node.
	ex_bytes table;
	table.i32(3);
	table.bytes(field(EX_INT, "id", 0, 1));
	table.bytes(field(EX_FLOAT, "w", 1)).f32(1.5f);
	table.bytes(field(EX_TABLE, "sub")).i32(1).bytes(field(EX_STRING, "s"));
	table.i32(1).i32(3); // rows, columns (new layout; detected)
	table.i32(EX_INT).i32(7);
	table.i32(EX_FLOAT).f32(0.25f);
	// A table inside a cell carries only its counts and cells; its columns are described by the
	// subfields of the outer field. The counts 2 and 1 are read as rows and columns because the
	// outer table has already settled the layout.
	table.i32(EX_TABLE).i32(2).i32(1).i32(EX_STRING).str("p").i32(EX_STRING).str("q");

	ex_bytes inner = int_table(1, 1, 1);
	ex_bytes list;
	list.i32(2);
	// An item is a type, the byte size of the value alone, and the value, so an int has size 4.
	list.i32(EX_INT).i32(4).i32(42);
	list.i32(EX_TABLE).i32(static_cast<int64_t>(inner.size())).bytes(inner);

	ex_bytes leaf_inner;
	// A leaf repeats its name in front of the value and its size covers both: 4 + 4 for "x" and 4
	// for the int make 12.
	leaf_inner.str("x").i32(9);
	ex_bytes tree;
	tree.str("t").i32(0).i32(2);
	// The word after the leaf's value must be 0; the reader refuses anything else there.
	tree.str("x").i32(1).i32(EX_INT).i32(static_cast<int64_t>(leaf_inner.size())).bytes(leaf_inner).i32(0);
	tree.str("inner").i32(0).i32(0);

	ex_bytes p;
	p.bytes(ex_block_bytes(EX_TABLE, "tab", table));
	p.bytes(ex_block_bytes(EX_LIST, "lst", list));
	p.bytes(ex_block_bytes(EX_TREE, "t", tree));
	layout_guard g;
	EXPECT_EQ(read_dump(p, 3),
		"table \"tab\" = table 1x3\n"
		"  field int \"id\" indexed\n"
		"  field float \"w\" = float 1.5\n"
		"  field table \"sub\"\n"
		"    field string \"s\"\n"
		"  row\n"
		"    cell 7\n"
		"    cell 0.25\n"
		"    cell table 2x1\n"
		"      row \"p\\0\\0\\0\"\n"
		"      row \"q\\0\\0\\0\"\n"
		"list \"lst\" = list 2\n"
		"  item int 42\n"
		"  item table table 1x1\n"
		"    field int \"a\"\n"
		"    row 1\n"
		"tree \"t\"\n"
		"  leaf \"x\" = int 9\n"
		"  node \"inner\"\n");
	// This has to be checked while the guard is alive, since its destructor resets the layout.
	EXPECT_EQ(table_layout, TABLE_ROWS_FIRST);
}

TEST(ex_read, detects_rows_first_once_and_keeps_it_for_later_tables_and_files)
{
	layout_guard g;
	// 1 field; stored (rows 3, columns 1): only the second word matches.
	ex_bytes first = ex_block_bytes(EX_TABLE, "t", int_table(3, 1, 3));
	EXPECT_EQ(read_dump(first, 1), "table \"t\" = table 3x1\n  field int \"a\"\n  row 1\n  row 2\n  row 3\n");
	EXPECT_EQ(table_layout, TABLE_ROWS_FIRST);

	// A later file in the old layout (columns 1, rows 2) is now read as
	// rows 1, columns 2 without detection, and fails.
	ex_bytes old = ex_block_bytes(EX_TABLE, "t", int_table(1, 2, 2));
	// The message gives the columns first and then the fields: two columns against one field.
	EXPECT_FATAL(read_dump(old, 1), "Number of fields doesn't match number of columns: 2, 1");
	EXPECT_EQ(table_layout, TABLE_ROWS_FIRST);
}

TEST(ex_read, equal_counts_read_as_columns_first_and_detect_again)
{
	layout_guard g;
	// With two fields and counts of 2 and 2, either order fits, so this table cannot settle the
	// layout. The next one has one field and counts 1 and 2, where only columns first fits.
	ex_bytes t;
	t.i32(2).bytes(field(EX_INT, "a")).bytes(field(EX_INT, "b"));
	t.i32(2).i32(2);
	for (int i = 1; i <= 4; i++)
		t.i32(EX_INT).i32(i);
	ex_bytes p = ex_block_bytes(EX_TABLE, "sq", t);
	p.bytes(ex_block_bytes(EX_TABLE, "old", int_table(1, 2, 2))); // columns 1, rows 2
	EXPECT_EQ(read_dump(p, 2),
		"table \"sq\" = table 2x2\n  field int \"a\"\n  field int \"b\"\n  row 1, 2\n  row 3, 4\n"
		"table \"old\" = table 2x1\n  field int \"a\"\n  row 1\n  row 2\n");
	// Reading columns first leaves the layout undecided, unlike rows first, which is remembered.
	EXPECT_EQ(table_layout, TABLE_DEFAULT);
}

TEST(ex_read, a_layout_set_by_the_caller_is_not_detected)
{
	layout_guard g;
	// These are the same bytes that detection reads as three rows. With the layout fixed they mean
	// three columns, which does not fit the single field.
	table_layout = TABLE_COLUMNS_FIRST;
	EXPECT_FATAL(read_dump(ex_block_bytes(EX_TABLE, "t", int_table(3, 1, 3)), 1),
		"Number of fields doesn't match number of columns: 3, 1");
	table_layout = TABLE_ROWS_FIRST;
	EXPECT_EQ(read_dump(ex_block_bytes(EX_TABLE, "t", int_table(2, 1, 2)), 1),
		"table \"t\" = table 2x1\n  field int \"a\"\n  row 1\n  row 2\n");
}

TEST(ex_read, subfield_count_limit_is_255)
{
	for (int n : { 255, 256 }) {
		ex_bytes t;
		t.i32(1).bytes(field(EX_TABLE, "sub")).i32(n);
		// All subfields share one name, which the reader accepts; only their number matters here.
		for (int i = 0; i < n; i++)
			t.bytes(field(EX_INT, "f"));
		t.i32(1).i32(0); // columns 1, rows 0
		ex_bytes p = ex_block_bytes(EX_TABLE, "t", t);
		layout_guard g;
		if (n == 255) {
			ex_ptr ex(ex_read_string(ex_file_bytes(p.b, 1)));
			EXPECT_EQ(ex->blocks[0].val.t->fields[0].nr_subfields, 255u);
		} else {
			EXPECT_FATAL(read_dump(p, 1), "Too many subfields: 256");
		}
	}
}

TEST(ex_read, warns_and_goes_on_for_flags_and_cell_types)
{
	ex_bytes t;
	// has_value 2 counts as true, so the 5 is read as the default. If it were skipped, the 5 would
	// be taken for the first of the table's counts.
	t.i32(1).bytes(field(EX_INT, "a", 2, 3)).i32(5);
	t.i32(1).i32(1).i32(EX_STRING).str("s");
	testing::internal::CaptureStderr();
	layout_guard g;
	std::string dump = read_dump(ex_block_bytes(EX_TABLE, "t", t), 1);
	std::string err = testing::internal::GetCapturedStderr();
	// The odd flags and the string cell in an int column are kept as stored, not corrected.
	EXPECT_EQ(dump, "table \"t\" = table 1x1\n  field int \"a\" is_index=3 has_value=2 = int 5\n  row \"s\\0\\0\\0\"\n");
	EXPECT_NE(err.find("Non-boolean for field->has_value: 2"), std::string::npos) << err;
	EXPECT_NE(err.find("Non-boolean for field->is_index: 3"), std::string::npos) << err;
	EXPECT_NE(err.find("Column type doesn't match field type: expected int; got string"), std::string::npos) << err;
}

TEST(ex_read, failures_on_crafted_payloads)
{
	struct crafted {
		const char *what;
		ex_bytes payload;
		uint32_t nr_blocks;
		const char *message;
	};
	ex_bytes leaf2;
	leaf2.str("t").i32(2);
	ex_bytes leaf_nonzero;
	{
		ex_bytes in;
		in.str("x").i32(1);
		leaf_nonzero.str("t").i32(0).i32(1).str("x").i32(1).i32(EX_INT)
			.i32(static_cast<int64_t>(in.size())).bytes(in).i32(7);
	}
	ex_bytes leaf_badsize;
	leaf_badsize.str("t").i32(1).i32(EX_INT).i32(4).str("x").i32(1).i32(0);
	ex_bytes list6;
	list6.i32(1).i32(EX_TREE).i32(12).str("").i32(0).i32(0);
	ex_bytes list_badsize;
	list_badsize.i32(1).i32(EX_INT).i32(8).i32(1);
	ex_bytes wrong_fields = int_table(2, 3, 0);
	ex_bytes bad_field7;
	bad_field7.i32(1).bytes(field(7, "l"));
	ex_bytes bad_field0;
	bad_field0.i32(1).bytes(field(0, "l"));
	ex_bytes long_string;
	long_string.i32(100).b += "abc";
	ex_bytes many_rows = int_table(0x10000000, 1, 0);
	ex_bytes many_fields;
	many_fields.i32(0x7fffffff);
	ex_bytes many_items;
	many_items.i32(1000);
	ex_bytes many_children;
	many_children.str("t").i32(0).i32(1000);
	ex_bytes cell0;
	cell0.i32(1).bytes(field(EX_INT, "a")).i32(1).i32(1).i32(0).i32(0);

	std::vector<crafted> cases = {
		{ "block type 0", ex_bytes().i32(0).i32(8).i32(0).i32(0), 1, "At 0x00000004: Unknown/invalid block type: 0" },
		{ "block type 7", ex_bytes().i32(7).i32(8).i32(0).i32(0), 1, "Unknown/invalid block type: 7" },
		{ "block size past end", ex_bytes().i32(EX_INT).i32(100).str("n").i32(1), 1,
			"At 0x00000008: Block size extends past end of file: 100" },
		{ "block size wrong", ex_bytes().i32(EX_INT).i32(16).str("n").i32(1).i32(0), 1,
			"Incorrect block size: 12 / 16" },
		{ "truncated value", ex_bytes().i32(EX_INT).i32(8).str("n"), 1, "Out of bounds buffer read" },
		{ "string length past end", ex_block_bytes(EX_STRING, "s", long_string), 1,
			"String length extends past end of data: 100" },
		{ "too many blocks", ex_block_bytes(EX_INT, "n", ex_bytes().i32(1)), 0x10000000, "Block count extends past end of data" },
		{ "is_leaf 2", ex_block_bytes(EX_TREE, "t", leaf2), 1, "tree->is_leaf is not a boolean: 2" },
		{ "non-zero after leaf", ex_block_bytes(EX_TREE, "t", leaf_nonzero), 1, "Expected 0 after leaf node: 0x7 at 0x" },
		{ "leaf size wrong", ex_block_bytes(EX_TREE, "t", leaf_badsize), 1, "Incorrect size for leaf node: 4 / 12" },
		{ "list item of type 6", ex_block_bytes(EX_LIST, "l", list6), 1, "Unhandled value type: 6" },
		{ "list item size wrong", ex_block_bytes(EX_LIST, "l", list_badsize), 1, "Incorrect size for list item: 8 / 4" },
		{ "fields and columns", ex_block_bytes(EX_TABLE, "t", wrong_fields), 1,
			"Number of fields doesn't match number of columns: 2, 1" },
		{ "field type 7", ex_block_bytes(EX_TABLE, "t", bad_field7), 1, "Unknown/invalid field type: 7" },
		{ "field type 0", ex_block_bytes(EX_TABLE, "t", bad_field0), 1, "Unknown/invalid field type: 0" },
		{ "table larger than data", ex_block_bytes(EX_TABLE, "t", many_rows), 1,
			"Table of 268435456 rows and 1 columns extends past end of data" },
		{ "field count", ex_block_bytes(EX_TABLE, "t", many_fields), 1, "Field count extends past end of data" },
		{ "list item count", ex_block_bytes(EX_LIST, "l", many_items), 1, "List item count extends past end of data" },
		{ "child count", ex_block_bytes(EX_TREE, "t", many_children), 1, "Child count extends past end of data" },
		{ "cell of type 0", ex_block_bytes(EX_TABLE, "t", cell0), 1, "Unhandled value type: 0" },
	};
	for (const crafted &c : cases) {
		SCOPED_TRACE(c.what);
		layout_guard g;
		EXPECT_FATAL(read_dump(c.payload, c.nr_blocks), c.message);
	}
}

TEST(ex_read, nesting_deeper_than_the_limit_is_refused)
{
	// Lists inside lists, far deeper than any source can write.
	const int depth = 100000;
	ex_bytes p;
	// The block size of 0 is wrong too, but it is compared only after the value has been read, and
	// the depth limit stops the read before that.
	p.i32(EX_LIST).i32(0).str("l");
	for (int i = 0; i < depth; i++)
		p.i32(1).i32(EX_LIST).i32(0); // count 1, item type list, item size (wrong but unread)
	p.i32(0);
	// Each level takes only 12 bytes, so about 1.2 MB of payload describes 100,000 levels. The
	// reader has to stop with a message before such nesting uses up the call stack.
	EXPECT_FATAL(read_dump(p, 1), "Values nested too deeply");
}

TEST(ex_read, container_failures)
{
	std::string good = ex_file_bytes(ex_block_bytes(EX_INT, "n", ex_bytes().i32(1)).b, 1);
	struct mutation {
		const char *what;
		std::string file;
		const char *message;
	};
	// Overwrites as many bytes as it is given, so the file keeps its length and only the chosen
	// field changes. The fields sit at 0 for HEAD, 8 for EXTF, 20 for DATA, 24 for the compressed
	// size and 28 for the uncompressed size.
	auto with = [&](size_t at, const std::string &bytes) {
		std::string f = good;
		f.replace(at, bytes.size(), bytes);
		return f;
	};
	auto word = [](uint32_t v) { return ex_bytes().i32(v).b; };
	std::string bad_stream = good;
	// The header is 32 bytes long, so offset 33 is the second byte of the compressed stream.
	bad_stream[33] = static_cast<char>(bad_stream[33] ^ 0x55);
	// The payload is 20 bytes. Declaring 4 leaves inflate without room, while 0xfffffff0 is more
	// than so short a stream could ever expand to, and is refused with a message of its own.
	std::vector<mutation> cases = {
		{ "no HEAD", with(0, "HEAX"), "At 0x00000000: Missing HEAD section marker" },
		{ "no EXTF", with(8, "EXTG"), "At 0x00000008: Missing EXTF section marker" },
		{ "no DATA", with(20, "DATO"), "At 0x00000014: Missing DATA section marker" },
		{ "empty", "", "Missing HEAD section marker" },
		{ "short header", good.substr(0, 28), "Out of bounds buffer read" },
		{ "compressed size past end", with(24, word(1000)), "Compressed size extends past end of file: 1000" },
		{ "impossible uncompressed size", with(28, word(0xfffffff0)), "cannot come from" },
		{ "uncompressed size too small", with(28, word(4)), "Uncompress failed: Z_BUF_ERROR" },
		{ "damaged stream", bad_stream, "Uncompress failed: Z_DATA_ERROR" },
	};
	for (const mutation &m : cases) {
		SCOPED_TRACE(m.what);
		// ex_free is there for the case where the read unexpectedly succeeds, so that the model is
		// not leaked.
		EXPECT_FATAL(ex_free(ex_read_string(m.file)), m.message);
	}
}

TEST(ex_read, header_fields_from_memory)
{
	ex_bytes payload = ex_block_bytes(EX_INT, "n", ex_bytes().i32(1));
	std::string file = ex_file_bytes(payload.b, 1);
	file += "trailing bytes of an archive";
	struct ex_header h{};
	size_t bad = 99;
	const uint8_t *p = reinterpret_cast<const uint8_t *>(file.data());
	ASSERT_EQ(ex_read_header(p, file.size(), &h, &bad), EX_HEADER_OK);
	EXPECT_EQ(h.nr_blocks, 1u);
	EXPECT_EQ(h.uncompressed_size, payload.size());
	// The header size plus the compressed size gives the end of the EX data, which is how a caller
	// can find it inside a larger buffer.
	EXPECT_EQ(EX_HEADER_SIZE + h.compressed_size, file.size() - strlen("trailing bytes of an archive"));
	// One byte short of the 32-byte header.
	EXPECT_EQ(ex_read_header(p, 31, &h, &bad), EX_HEADER_TRUNCATED);
	std::string broken = file;
	// Offset 21 is the second letter of the DATA marker. The offset reported is 20, where the
	// marker starts, not the byte that differs.
	broken[21] = 'X';
	EXPECT_EQ(ex_read_header(reinterpret_cast<const uint8_t *>(broken.data()), broken.size(), &h, &bad),
		EX_HEADER_NO_DATA);
	EXPECT_EQ(bad, 20u);
}

TEST(ex_read, path_reader_reads_files_and_reports_open_failures)
{
	char path[] = "/tmp/ex_reader_test.XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	std::string file = ex_file_bytes(ex_block_bytes(EX_INT, "n", ex_bytes().i32(3)).b, 1);
	ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
	close(fd);
	{
		ex_ptr ex(ex_read(path));
		EXPECT_EQ(ex_dump(ex.ex), "int \"n\" = 3\n");
		size_t size;
		uint32_t nr;
		uint8_t *payload = ex_decrypt(path, &size, &nr);
		// Type 4, block size 4, name 4 + 4 and value 4 make 20 bytes.
		EXPECT_EQ(size, 20u);
		EXPECT_EQ(nr, 1u);
		// The caller owns the buffer from ex_decrypt and releases it with free.
		free(payload);
	}
	// Opening for writing cuts the file to zero bytes, so the first failure is an empty file and
	// the second, after unlink, a missing one.
	FILE *f = fopen(path, "wb");
	fclose(f);
	EXPECT_FATAL(ex_free(ex_read(path)), "Missing HEAD section marker");
	unlink(path);
	EXPECT_FATAL(ex_free(ex_read(path)), "fopen failed: No such file or directory");
}

// Every prefix of a rich file, and every one-byte change of its payload,
// ends in a model or a message (run under the sanitizers).
TEST(ex_read, hostile_changes_end_in_a_message)
{
	ex_bytes table;
	table.i32(2).bytes(field(EX_INT, "id", 1, 1)).i32(4);
	table.bytes(field(EX_TABLE, "sub")).i32(1).bytes(field(EX_STRING, "s"));
	table.i32(1).i32(2).i32(EX_INT).i32(7).i32(EX_TABLE).i32(1).i32(1).i32(EX_STRING).str("pq");
	ex_bytes list;
	// The item size of 12 is the length word plus "hello" padded to 8.
	list.i32(1).i32(EX_STRING).i32(12).str("hello");
	ex_bytes leaf;
	leaf.str("x").f32(1.0f);
	ex_bytes tree;
	tree.str("t").i32(0).i32(1).str("x").i32(1).i32(EX_FLOAT).i32(static_cast<int64_t>(leaf.size())).bytes(leaf).i32(0);
	ex_bytes p;
	p.bytes(ex_block_bytes(EX_TABLE, "tab", table));
	p.bytes(ex_block_bytes(EX_LIST, "l", list));
	p.bytes(ex_block_bytes(EX_TREE, "t", tree));
	std::string file = ex_file_bytes(p.b, 3);
	fatal_guard guard;
	// Changed flags and cell types can produce warnings in many attempts; capturing them keeps the
	// test's output readable.
	testing::internal::CaptureStderr();
	int models = 0, messages = 0;
	auto attempt = [&](const std::string &f) {
		// A changed file may settle the layout before it fails, and that must not carry over to
		// the next attempt.
		layout_guard g;
		try {
			ex_free(ex_read_string(f));
			models++;
		} catch (const fatal_error &) {
			messages++;
		}
	};
	// This runs from the empty file up to one byte short; the whole file is not among the
	// prefixes.
	for (size_t n = 0; n < file.size(); n++)
		attempt(file.substr(0, n));
	for (size_t i = 0; i < p.size(); i++) {
		for (uint8_t x : { 0x01, 0x80, 0xff }) {
			std::string changed = p.b;
			// The payload is changed before it is compressed, so the checksum matches and the
			// change reaches the block reader instead of failing in zlib. The masks flip the
			// lowest bit, the highest bit and all bits of the byte.
			changed[i] = static_cast<char>(changed[i] ^ x);
			attempt(ex_file_bytes(changed, 3));
		}
	}
	testing::internal::GetCapturedStderr();
	EXPECT_GT(models, 0);
	// The prefixes can give at most file.size() messages, so a larger count proves that payload
	// changes were refused as well.
	EXPECT_GT(messages, static_cast<int>(file.size()));
}

// A payload of many pages, given back behind the reader as it goes: the
// blocks after the first read as written, and failures near its end name
// what they find.
TEST(ex_read, large_payloads_read_the_same_as_small_ones)
{
	const uint32_t n = 1500000; // 12 bytes an item: 18 MB
	ex_bytes list;
	list.i32(n);
	for (uint32_t i = 0; i < n; i++)
		list.i32(EX_INT).i32(4).i32(i * 7);
	ex_bytes p = ex_block_bytes(EX_LIST, "big", list);
	// A second block after the list shows that the reader ends the list at the right position.
	p.bytes(ex_block_bytes(EX_STRING, "after", ex_bytes().str("tail")));
	std::string file = ex_file_bytes(p.b, 2);
	{
		ex_ptr ex(ex_read_string(file));
		ASSERT_EQ(ex->nr_blocks, 2u);
		const struct ex_list *l = ex->blocks[0].val.list;
		ASSERT_EQ(l->nr_items, n);
		EXPECT_EQ(l->items[n - 1].value.i, static_cast<int32_t>((n - 1) * 7));
		EXPECT_EQ(std::string(ex->blocks[1].val.s->text), "tail");
	}
	// A wrong item size near the end.
	ex_bytes bad = p;
	// Type 4, block size 4, name 4 + 4 and item count 4 come before the items. Skipping n - 2
	// items of 12 bytes and one type word lands on the size of the second last item, at offset
	// 18,000,000. Its low byte comes first, so writing 8 there turns the size 4 into 8.
	size_t at = 4 + 4 + 8 + 4 + (n - 2) * 12 + 4;
	bad.b[at] = 8;
	EXPECT_FATAL(ex_free(ex_read_string(ex_file_bytes(bad.b, 2))),
		"Incorrect size for list item: 8 / 4");
	// A damaged checksum after all the blocks were read.
	std::string broken = file;
	// A zlib stream ends with its checksum. The last byte is unscrambled, one bit is flipped and
	// the result is scrambled again, so the data itself still inflates correctly.
	broken.back() = static_cast<char>(ex_decode_table_inv[ex_decode_table[static_cast<uint8_t>(broken.back())] ^ 1]);
	EXPECT_FATAL(ex_free(ex_read_string(broken)), "Uncompress failed: Z_DATA_ERROR");
	// A stream that goes on past the declared size.
	std::string longer = file;
	// The four bytes cut off are the text "tail", so the last block runs short as well. The
	// message expected is still the one about the stream, as in a plain read, where inflating
	// fails before any block is looked at.
	uint32_t declared = static_cast<uint32_t>(p.size() - 4);
	memcpy(&longer[28], &declared, 4);
	EXPECT_FATAL(ex_free(ex_read_string(longer)), "Uncompress failed: Z_BUF_ERROR");
}

// ---- The threaded block reader against the plain one ----

namespace {

// A table of `rows` rows stored in the given layout: an int column, a
// string column and a table column whose cells hold two-column sub-tables.
ex_bytes rich_table(uint32_t rows, bool rows_first, int seed)
{
	ex_bytes t;
	t.i32(3);
	t.bytes(field(EX_INT, "id", 0, 1));
	t.bytes(field(EX_STRING, "name", 1)).str("none");
	t.bytes(field(EX_TABLE, "sub")).i32(2).bytes(field(EX_STRING, "k")).bytes(field(EX_FLOAT, "v"));
	if (rows_first)
		t.i32(rows).i32(3);
	else
		t.i32(3).i32(rows);
	for (uint32_t i = 0; i < rows; i++) {
		t.i32(EX_INT).i32(seed * 1000 + static_cast<int>(i));
		t.i32(EX_STRING).str(std::string(i % 5, static_cast<char>('a' + i % 26)));
		uint32_t n = i % 3;
		t.i32(EX_TABLE);
		if (rows_first)
			t.i32(n).i32(2);
		else
			t.i32(2).i32(n);
		for (uint32_t k = 0; k < n; k++)
			t.i32(EX_STRING).str("k" + std::to_string(k)).i32(EX_FLOAT).f32(static_cast<float>(k) + 0.5f);
	}
	return t;
}

ex_bytes rich_list(int seed)
{
	ex_bytes inner = int_table(1, 1, 1);
	ex_bytes l;
	l.i32(3);
	l.i32(EX_INT).i32(4).i32(seed);
	l.i32(EX_STRING).i32(8).str("pad");
	l.i32(EX_TABLE).i32(static_cast<int64_t>(inner.size())).bytes(inner);
	return l;
}

ex_bytes rich_tree(int seed)
{
	ex_bytes leaf;
	leaf.str("x").i32(seed);
	ex_bytes t;
	t.str("root").i32(0).i32(2);
	t.str("x").i32(1).i32(EX_INT).i32(static_cast<int64_t>(leaf.size())).bytes(leaf).i32(0);
	t.str("inner").i32(0).i32(0);
	return t;
}

// Blocks of every kind, tables in the given layout.
ex_bytes rich_payload(int nr_groups, uint32_t rows, bool rows_first, uint32_t *nr_blocks)
{
	ex_bytes p;
	for (int g = 0; g < nr_groups; g++) {
		p.bytes(ex_block_bytes(EX_TABLE, "tab" + std::to_string(g), rich_table(rows, rows_first, g)));
		p.bytes(ex_block_bytes(EX_LIST, "list", rich_list(g)));
		p.bytes(ex_block_bytes(EX_TREE, "tree", rich_tree(g)));
		p.bytes(ex_block_bytes(EX_STRING, "s", ex_bytes().str("abc")));
		p.bytes(ex_block_bytes(EX_INT, "i", ex_bytes().i32(g)));
	}
	*nr_blocks = static_cast<uint32_t>(nr_groups) * 5;
	return p;
}

// Reads the payload on one thread and on several; all must agree.
void expect_same_on_threads(const std::string &payload, uint32_t nr_blocks, enum table_layout from = TABLE_DEFAULT)
{
	ex_read_outcome plain = ex_read_with(payload, nr_blocks, 1, from);
	for (int threads : { 2, 3, 8 }) {
		ex_read_outcome threaded = ex_read_with(payload, nr_blocks, threads, from);
		EXPECT_EQ(threaded.messages, plain.messages) << threads << " threads";
		EXPECT_EQ(threaded.layout, plain.layout) << threads << " threads";
		EXPECT_TRUE(threaded.model == plain.model) << threads << " threads";
	}
}

ex_bytes warn_table()
{
	ex_bytes t;
	t.i32(1).bytes(field(EX_INT, "a", 2, 3)).i32(5);
	t.i32(1).i32(1).i32(EX_STRING).str("s");
	return t;
}

} // namespace

TEST(ex_read_threads, models_messages_and_layout_match_the_plain_reader)
{
	uint32_t n;
	ex_bytes rows_first = rich_payload(6, 40, true, &n);
	ex_bytes columns_first = rich_payload(6, 40, false, &n);

	// A rows-first table detected only in a later block, after blocks whose
	// tables cannot tell (equal counts) and blocks without tables.
	ex_bytes later;
	later.bytes(ex_block_bytes(EX_INT, "a", ex_bytes().i32(1)));
	later.bytes(ex_block_bytes(EX_TABLE, "sq", int_table(1, 1, 1)));
	later.bytes(ex_block_bytes(EX_LIST, "l", rich_list(1)));
	later.bytes(ex_block_bytes(EX_TABLE, "t", rich_table(7, true, 1)));
	later.bytes(ex_block_bytes(EX_TABLE, "u", rich_table(9, true, 2)));
	later.bytes(ex_block_bytes(EX_TREE, "tr", rich_tree(3)));
	// The same, then a columns-first table: read from TABLE_DEFAULT it
	// stands, read after the detection it fails.
	ex_bytes later_then_old = later;
	later_then_old.bytes(ex_block_bytes(EX_TABLE, "old", rich_table(4, false, 4)));
	// Detection in the middle of a block whose earlier table was equal.
	ex_bytes inside;
	inside.bytes(ex_block_bytes(EX_INT, "a", ex_bytes().i32(1)));
	ex_bytes two;
	two.i32(2).i32(EX_TABLE).i32(static_cast<int64_t>(int_table(1, 1, 1).size())).bytes(int_table(1, 1, 1));
	two.i32(EX_TABLE).i32(static_cast<int64_t>(int_table(2, 1, 2).size())).bytes(int_table(2, 1, 2));
	inside.bytes(ex_block_bytes(EX_LIST, "l", two));
	inside.bytes(ex_block_bytes(EX_TABLE, "t", rich_table(5, true, 5)));

	// Warnings in several blocks, then a failure: the warnings of the
	// blocks before it and of its own come out, none from after it.
	ex_bytes warn_fail;
	warn_fail.bytes(ex_block_bytes(EX_TABLE, "w1", warn_table()));
	warn_fail.bytes(ex_block_bytes(EX_INT, "a", ex_bytes().i32(1)));
	warn_fail.bytes(ex_block_bytes(EX_TABLE, "w2", warn_table()));
	ex_bytes bad_after_warning = warn_table();
	bad_after_warning.i32(EX_INT); // one more stored word: the block size is wrong
	warn_fail.bytes(ex_block_bytes(EX_TABLE, "w3", bad_after_warning));
	warn_fail.bytes(ex_block_bytes(EX_TABLE, "w4", warn_table()));
	warn_fail.bytes(ex_block_bytes(EX_LIST, "bad", ex_bytes().i32(1).i32(EX_TREE).i32(4)));

	// A block whose stored size is too small: its read runs on into the
	// next block's bytes and fails on what it finds there.
	ex_bytes overrun;
	overrun.bytes(ex_block_bytes(EX_TREE, "tr", rich_tree(1)));
	ex_bytes short_list = ex_block_bytes(EX_LIST, "l", rich_list(2));
	short_list.b[4] = 8;
	overrun.bytes(short_list);
	overrun.bytes(ex_block_bytes(EX_TABLE, "t", rich_table(3, true, 3)));

	// A bad block type after good blocks, and a block that runs past the end.
	ex_bytes bad_type = later;
	bad_type.bytes(ex_bytes().i32(9).i32(8).i32(0).i32(0));
	bad_type.bytes(ex_block_bytes(EX_INT, "never", ex_bytes().i32(1)));
	ex_bytes past_end = later;
	past_end.bytes(ex_bytes().i32(EX_INT).i32(1000).str("n"));
	ex_bytes truncated = later;
	truncated.b.resize(truncated.size() - 6);

	struct threaded_case {
		const char *what;
		const ex_bytes *payload;
		uint32_t nr_blocks;
	};
	const threaded_case cases[] = {
		{ "rows first", &rows_first, n },
		{ "columns first", &columns_first, n },
		{ "detected in a later block", &later, 6 },
		{ "old layout after the detection", &later_then_old, 7 },
		{ "detected inside a block", &inside, 3 },
		{ "warnings, then a failure", &warn_fail, 6 },
		{ "a block that runs on into the next", &overrun, 3 },
		{ "bad block type", &bad_type, 8 },
		{ "block past the end", &past_end, 7 },
		{ "truncated", &truncated, 6 },
		{ "fewer blocks than stored", &later, 4 },
		{ "more blocks than stored", &later, 9 },
	};
	for (const threaded_case &c : cases) {
		SCOPED_TRACE(c.what);
		for (enum table_layout from : { TABLE_DEFAULT, TABLE_COLUMNS_FIRST, TABLE_ROWS_FIRST })
			expect_same_on_threads(c.payload->b, c.nr_blocks, from);
	}

	// What the cases above are for.
	EXPECT_EQ(ex_read_with(later.b, 6, 3).layout, TABLE_ROWS_FIRST);
	EXPECT_EQ(ex_read_with(columns_first.b, n, 3).layout, TABLE_DEFAULT);
	EXPECT_NE(ex_read_with(later_then_old.b, 7, 3).messages.find("Number of fields doesn't match number of columns: 4, 3"),
		std::string::npos);
	ex_read_outcome w = ex_read_with(warn_fail.b, 6, 3);
	EXPECT_EQ(std::count(w.messages.begin(), w.messages.end(), '\n'), 3 * 3 + 1) << w.messages;
	EXPECT_NE(w.messages.find("Incorrect block size"), std::string::npos) << w.messages;
	EXPECT_EQ(ex_read_with(overrun.b, 3, 1).model, "");
}

// Every one-byte change of a file of many blocks reads the same on one
// thread and on three.
TEST(ex_read_threads, hostile_changes_read_the_same)
{
	uint32_t n;
	ex_bytes p = rich_payload(3, 2, true, &n);
	for (size_t i = 0; i < p.size(); i++) {
		for (uint8_t x : { 0x01, 0x80 }) {
			std::string changed = p.b;
			changed[i] = static_cast<char>(changed[i] ^ x);
			ex_read_outcome plain = ex_read_with(changed, n, 1);
			ex_read_outcome threaded = ex_read_with(changed, n, 3);
			ASSERT_EQ(threaded.messages, plain.messages) << "byte " << i;
			ASSERT_EQ(threaded.layout, plain.layout) << "byte " << i;
			ASSERT_TRUE(threaded.model == plain.model) << "byte " << i;
		}
	}
}

// A file large enough for the reader to choose threads by itself, its
// payload given back behind the blocks taken: the same model as the plain
// reader, and the first failure near its end.
TEST(ex_read_threads, large_files_choose_threads_and_match)
{
	uint32_t n;
	ex_bytes p = rich_payload(24, 6000, true, &n);
	ASSERT_GT(p.size(), size_t(4) << 20); // what the reader reads on threads by itself
	std::string file = ex_file_bytes(p.b, n);
	layout_guard g;
	ex_read_outcome plain = ex_read_with(p.b, n, 1);
	ASSERT_EQ(plain.messages, "");
	{
		ex_ptr ex(ex_read_string(file));
		EXPECT_EQ(ex_dump(ex.ex, true), plain.model);
		EXPECT_EQ(table_layout, TABLE_ROWS_FIRST);
	}
	// A wrong cell type in the last table warns; a wrong list size in the
	// group before it fails first.
	ex_bytes bad = p;
	size_t last_table = bad.b.rfind(std::string("tab23\0\0\0", 8));
	ASSERT_NE(last_table, std::string::npos);
	size_t list = bad.b.rfind(std::string("list", 4), last_table);
	ASSERT_NE(list, std::string::npos);
	bad.b[list + 4 + 4 + 4] = 9; // the first item's size
	std::string bad_file = ex_file_bytes(bad.b, n);
	table_layout = TABLE_DEFAULT;
	ex_read_outcome want = ex_read_with(bad.b, n, 1);
	EXPECT_NE(want.messages.find("Incorrect size for list item: 9 / 4"), std::string::npos) << want.messages;
	EXPECT_FATAL(ex_free(ex_read_string(bad_file)), want.messages);
	EXPECT_EQ(table_layout, TABLE_ROWS_FIRST);
}
