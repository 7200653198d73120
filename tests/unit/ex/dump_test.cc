// EX source dump: the text it prints, and that the text builds the same payload.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ex_build.h"
#include "ex_round_trip.h"
#include "ex_bytes.h"
#include "ex_dump.h"
#include "support/capture.h"
#include "support/fatal.h"
#include "tabulo.h"
#include "tessel/ex.h"
#include "tessel/string.h"

namespace {

// The file of one payload (ex_bytes.h), dumped; the dump must build the same
// payload when `exact`.
dumped dump_payload(const ex_bytes &payload, uint32_t nr_blocks, bool old = false)
{
	// Reading works under the global table_layout, so the guard sets it to the default here and
	// again on return, and no case inherits the layout of the one before.
	dump_layout_guard g;
	struct ex *ex = ex_read_string(ex_file_bytes(payload.b, nr_blocks));
	dumped d = dump_model(ex);
	ex_free(ex);
	// Only a dump that reports no loss is rebuilt. An inexact one goes back unchecked, and the
	// caller has to look at its count and warnings.
	if (d.inexact == 0) {
		// The payloads are compared, not the files, because the compressed stream depends on how
		// it was packed. `old` must match the layout the payload was written in, or the two counts
		// of a table come out swapped.
		ex_image b = ex_build(d.text, old);
		EXPECT_EQ(b.payload, payload.b) << d.text;
	}
	return d;
}

// The fixed head of a column. With has_value set, the caller appends the default value next; a
// table column then needs its subfield count and subfields, even when that count is 0.
ex_bytes field(int type, const std::string &name, int has_value = 0, int is_index = 0)
{
	ex_bytes f;
	// Both flags are stored as given, not reduced to 0 or 1, so a test can store a 2.
	f.i32(type).str(name).i32(has_value).i32(is_index);
	return f;
}

ex_bytes block(int type, const std::string &name, const ex_bytes &value)
{
	return ex_block_bytes(type, name, value);
}

// A tree leaf node: node name, is_leaf, type, size, leaf name, value, 0.
ex_bytes leaf(const std::string &name, int type, const ex_bytes &value, const std::string &leaf_name)
{
	// The stored size covers the leaf name and the value, not the closing 0. An int leaf "k" has 4
	// + 4 bytes of name and 4 of value, so its size word is 12.
	ex_bytes inner;
	inner.str(leaf_name).bytes(value);
	ex_bytes n;
	n.str(name).i32(1).i32(type).i32(static_cast<int64_t>(inner.size())).bytes(inner).i32(0);
	return n;
}

ex_bytes leaf(const std::string &name, int type, const ex_bytes &value)
{
	// A leaf stores its name twice, and the two normally agree. The longer overload exists for the
	// case where they differ.
	return leaf(name, type, value, name);
}

ex_bytes item(int type, const ex_bytes &value)
{
	// List items carry a byte size between type and value, so an int item is the type, 4 and the
	// number. Table cells have no such size word and are written by hand in the tests.
	ex_bytes i;
	i.i32(type).i32(static_cast<int64_t>(value.size())).bytes(value);
	return i;
}

} // namespace

TEST(ex_print_source, sources_rebuild_the_same_file_and_dump_to_the_same_text)
{
	// Each string is a whole source of its own. Together they cover defaults, explicit flag lists,
	// nesting of each kind in the others, cells whose type differs from their column, odd float
	// bits and names that need quotes.
	const char *sources[] = {
		"int i = -3; int m = -2147483648; float f = 0.5; float g = 0.1; float big = 340282346638528859811704183484516925440.0;"
		" string s = 日本語; string e = \"\"; string four = abcd;",
		"table t = { { indexed int id, string name = \"none\", float w [1, 0, 1065353216], int legacy [1, 1, 42],"
		" int plain [0, 0, 5], string odd [2, 0], int idx [0, 3] }, { 1, abc, 1.0, 2, 0, x, 1 }, { 2, \"\", 0.0, 3, 0, y, 2 } };",
		"list l = { 1, 2.0, abcd, (list) { x }, (table) { { int a }, { 1 }, { 2 } }, (list) {} };",
		"tree tr = { a = 1, b = { c = \"xy\", d = (list) { 1 } }, e = (table) { { string k }, { v } }, f = {} };",
		"table st = { { int id, table kids { string n, int v } }, { 1, { { a, 1 }, { b, 2 } } }, { 2, {} }, { 3, { { c, 3 } } } };",
		"table n = { { table a { table b { int x } } }, { { { { {1}, {2} } } } } };",
		"tree 木 = { 枝 = { 葉 = \"緑\", 深 = { 更 = { 底 = 1 } } }, 空 = {} };"
		" table 表 = { { indexed string 名前, int 値 = 0 }, { 赤, 1 }, { \"青い\", 2 } };",
		"table sq = { { int a, int b }, { 1, 2 }, { 3, 4 } }; table wide = { { int a, int b, int c }, { 1, 2, 3 } };",
		"table empty = { { int a, string b } }; list none = {}; tree bare = {};",
		"table t = { { list l = (list) { 1, (list) { 2 } }, tree tr = (tree) { a = 1, b = { c = 2 } }, tree e [1, 0],"
		" list el [1, 1] }, { (list) {}, 5, 6, 7 } };",
		"table t = { { indexed table k { int a }, table d {} = (table) { { int q }, { 1 } } }, { {}, (table) { { int z }, { 2 } } } };",
		"float a = (float) 0x7F800000; float b = -(float) 0x7F800000; float c = (float) 0x7FC00000;"
		" float d = (float) 0xFFC00000; float e = (float) 0x7F800001; float z = -0.0;"
		" float tiny = 0.000000000000000000000000000000000000000000001;"
		" list l = { (float) 0xFFFFFFFF, -(float) 0x7F800000 }; tree r = { x = (float) 0x7FBFFFFF };"
		" table t = { { float f = -(float) 0x7FC00001 }, { (float) 0x7F812345 } };",
		"string \"int\" = \"with \\\"quotes\\\", \\\\ and\\nlines\\t\\r\\b\\f\"; int \"two words\" = 1; int \"\" = 2;"
		" int \"9lives\" = 3; int \"a-b\" = 4; int inf = 5; tree \"x.y\" = { \"{}\" = 1 };",
		"table cells = { { int a, float b, string c }, { 1.5, x, 2 } };",
	};
	for (const char *src : sources) {
		// Both layouts are tried for each source. The trace names source and layout, since the
		// checks that fail sit inside check_round_trip.
		for (bool old : { false, true }) {
			SCOPED_TRACE(std::string(src) + (old ? " (--old)" : ""));
			check_round_trip(src, old);
		}
	}
}

TEST(ex_print_source, prints_each_form_readably)
{
	dump_layout_guard g;
	// The input is deliberately not in the printed form: apple, hp and eleven are bare here and
	// must come out quoted, and everything is run together on few lines.
	ex_image a = ex_build(
		"int count = 3; float ratio = -0.25; string title = \"Hello, world\";"
		"table items = { { indexed int id, string name, float weight = 1.0, table fx { string stat, int n } },"
		" { 1, apple, 0.5, { { hp, 2 } } }, { 2, \"梨\", -2.0, {} } };"
		"list primes = { 2, 3, (list) { eleven } };"
		"tree config = { window = { width = 640 }, title = \"Demo\", sizes = (list) { 1, 2 } };");
	struct ex *ex = read_image(a.file);
	dumped d = dump_model(ex);
	ex_free(ex);
	// The whole text is pinned, layout line included. Two rows against four columns let the reader
	// settle on rows-first. Rows and tree nodes get a line each with a trailing comma, while a
	// short list stays on one line, even inside a tree.
	EXPECT_EQ(d.text,
		"// EX tables read in the rows-first layout: rebuild with tabulo\n"
		"int count = 3;\n"
		"float ratio = -0.25;\n"
		"string title = \"Hello, world\";\n"
		"table items = {\n"
		"\t{ indexed int id, string name, float weight = 1.0, table fx { string stat, int n } },\n"
		"\t{ 1, \"apple\", 0.5, { { \"hp\", 2 } } },\n"
		"\t{ 2, \"梨\", -2.0, {} },\n"
		"};\n"
		"list primes = { 2, 3, (list) { \"eleven\" } };\n"
		"tree config = {\n"
		"\twindow = {\n"
		"\t\twidth = 640,\n"
		"\t},\n"
		"\ttitle = \"Demo\",\n"
		"\tsizes = (list) { 1, 2 },\n"
		"};\n");
	EXPECT_EQ(d.warnings, "");
}

TEST(ex_print_source, long_lists_break_after_every_sixteen_items)
{
	std::string src = "list l = {";
	// 33 items make two full lines of 16 and one item left over, so both the break and the short
	// last line are seen.
	for (int i = 0; i < 33; i++)
		src += " " + std::to_string(i) + ",";
	src += " };";
	dump_layout_guard g;
	struct ex *ex = read_image(ex_build(src).file);
	dumped d = dump_model(ex);
	ex_free(ex);
	// body() drops the layout line, which has nothing to do with line breaking.
	EXPECT_EQ(body(d.text),
		"list l = {\n"
		"\t0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,\n"
		"\t16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,\n"
		"\t32,\n"
		"};\n");
	check_round_trip(src, false);
}

TEST(ex_print_source, floats_keep_their_bits)
{
	const uint32_t patterns[] = {
		0x00000000, 0x80000000, // zeros
		0x00000001, 0x80000001, 0x007fffff, 0x00400000, // denormals
		0x00800000, 0x7f7fffff, 0xff7fffff, // smallest normal, largest
		0x3dcccccd, 0x3f800000, 0x3eaaaaab, 0x4b800001, 0x4effffff, // 0.1, 1, 1/3, beyond 2^24
		0x7f800000, 0xff800000, // infinities
		0x7fc00000, 0xffc00000, 0x7f800001, 0x7fbfffff, 0x7fffffff, 0xffffffff, 0x7fc00001, // NaNs
	};
	ex_bytes list;
	list.i32(static_cast<int64_t>(std::size(patterns)));
	// The bits go in through i32, not f32: passing a signalling NaN such as 0x7f800001 around as a
	// float may change it on some machines.
	for (uint32_t bits : patterns)
		list.bytes(item(EX_FLOAT, ex_bytes().i32(bits)));
	ex_bytes p = block(EX_LIST, "f", list);
	// The same values again as blocks of their own, since a block ends in ";" and the searches
	// below can then match a complete value.
	for (uint32_t bits : patterns)
		p.bytes(block(EX_FLOAT, "b", ex_bytes().i32(bits)));
	// One list block plus one block per pattern; the count in the header has to agree with the
	// payload.
	dumped d = dump_payload(p, 1 + static_cast<uint32_t>(std::size(patterns)));
	// Zero also means that dump_payload has rebuilt the text and found each bit pattern unchanged.
	EXPECT_EQ(d.inexact, 0u) << d.warnings;
	// Values without digits by their bit pattern, the others in decimal.
	for (const char *word : { "= (float) 0x7F800000;", "= (float) 0xFF800000;", "= (float) 0x7FC00000;",
			"= (float) 0xFFC00000;", "= (float) 0x7F800001;", "= (float) 0x7FBFFFFF;", "= (float) 0x7FFFFFFF;",
			"= (float) 0xFFFFFFFF;", "= (float) 0x7FC00001;", "= -0.0;", "= 0.0;", "= 0.1;",
			"= 0.000000000000000000000000000000000000000000001;", "= -0.000000000000000000000000000000000000000000001;",
			"= 340282346638528859811704183484516925440.0;", "= 0.000000000000000000000000000000000000011754944;" })
		EXPECT_NE(d.text.find(word), std::string::npos) << word << "\n" << d.text;
}

TEST(ex_print_source, hand_made_files_of_every_kind)
{
	// Every value type, list and tree columns with defaults, a table default,
	// nested sub-tables, empty tables, lists and trees, Japanese names.
	ex_bytes t;
	// The column count; exactly seven fields must follow, each with its default and subfields.
	t.i32(7);
	t.bytes(field(EX_INT, "id", 0, 1));
	t.bytes(field(EX_FLOAT, "w", 1)).f32(1.5f);
	// CP932 bytes for 名 and 値. The second byte of 値 is 0x6C, which is the plain letter l in the
	// literal.
	t.bytes(field(EX_STRING, "\x96\xbc", 1)).str("\x92l");
	t.bytes(field(EX_LIST, "l", 1)).i32(1).bytes(item(EX_INT, ex_bytes().i32(4)));
	// A tree value is a node: name, is_leaf 0, number of children, then the children.
	ex_bytes tree_default;
	tree_default.str("").i32(0).i32(1).bytes(leaf("k", EX_INT, ex_bytes().i32(1)));
	t.bytes(field(EX_TREE, "tr", 1)).bytes(tree_default);
	// Subfields nest directly: "sub" has one column, "deeper", which has one column, "x". Neither
	// has a default, so each count follows the flags at once.
	t.bytes(field(EX_TABLE, "sub")).i32(1).bytes(field(EX_TABLE, "deeper")).i32(1).bytes(field(EX_INT, "x"));
	ex_bytes table_default;
	// A table default brings its own field list: one field "q", then one row and one column, then
	// the cell 9 with its type.
	table_default.i32(1).bytes(field(EX_INT, "q")).i32(1).i32(1).i32(EX_INT).i32(9);
	// The default stands before the subfield count. The count of 0 is what makes each cell of this
	// column store its own fields.
	t.bytes(field(EX_TABLE, "own", 1, 1)).bytes(table_default).i32(0);
	// Rows and columns differ, and the second count equals the seven fields, so the dump can name
	// the rows-first layout.
	t.i32(2).i32(7); // rows, columns
	// Row 0 holds the filled values and row 1 the empty string and empty sub-table, so both forms
	// are printed for the same columns.
	for (int r = 0; r < 2; r++) {
		t.i32(EX_INT).i32(r);
		t.i32(EX_FLOAT).f32(-0.0f);
		t.i32(EX_STRING).str(r ? "" : "abc");
		t.i32(EX_LIST).i32(0);
		// An int in the tree column: a cell is printed by its own type, not by its column's.
		t.i32(EX_INT).i32(5);
		// sub: one row whose cell is a sub-table of two rows (or none).
		t.i32(EX_TABLE).i32(r ? 0 : 1).i32(1);
		// The single cell of row 0 is itself a table of two rows and one column, printed as { { {
		// { 1 }, { 2 } } } }. Row 1 announced no rows, so it must store no cell.
		if (!r)
			t.i32(EX_TABLE).i32(2).i32(1).i32(EX_INT).i32(1).i32(EX_INT).i32(2);
		// own: no subfields, so the cell carries its own field list.
		t.i32(EX_TABLE).i32(1).bytes(field(EX_STRING, "z")).i32(0).i32(1);
	}
	// One field, no rows, one column: a table without rows still keeps its field list in the text.
	ex_bytes empty_table;
	empty_table.i32(1).bytes(field(EX_INT, "a")).i32(0).i32(1);
	ex_bytes tree;
	// The root has the same name as its block below. A different name would be lost in the dump
	// and counted as inexact.
	tree.str("\x96\xd8").i32(0).i32(3);
	tree.str("\x8e\x7d").i32(0).i32(0);
	tree.bytes(leaf("s", EX_STRING, ex_bytes().str("x")));
	ex_bytes leaf_list;
	leaf_list.i32(2).bytes(item(EX_STRING, ex_bytes().str("a"))).bytes(item(EX_FLOAT, ex_bytes().f32(2.0f)));
	tree.bytes(leaf("l", EX_LIST, leaf_list));
	ex_bytes p;
	p.bytes(block(EX_TABLE, "t", t));
	p.bytes(block(EX_TABLE, "empty", empty_table));
	p.bytes(block(EX_LIST, "none", ex_bytes().i32(0)));
	p.bytes(block(EX_TREE, "\x96\xd8", tree));
	p.bytes(block(EX_STRING, "s", ex_bytes().str("")));
	// Five blocks were appended to p.
	dumped d = dump_payload(p, 5);
	EXPECT_EQ(d.inexact, 0u) << d.warnings;
	EXPECT_EQ(d.text,
		"// EX tables read in the rows-first layout: rebuild with tabulo\n"
		"table t = {\n"
		"\t{ indexed int id, float w = 1.5, string 名 = \"値\", list l = (list) { 4 }, tree tr = (tree) { k = 1 },"
		" table sub { table deeper { int x } }, indexed table own {} = (table) { { int q }, { 9 } } },\n"
		"\t{ 0, -0.0, \"abc\", (list) {}, 5, { { { { 1 }, { 2 } } } }, (table) { { string z } } },\n"
		"\t{ 1, -0.0, \"\", (list) {}, 5, {}, (table) { { string z } } },\n"
		"};\n"
		"table empty = {\n"
		"\t{ int a },\n"
		"};\n"
		"list none = {};\n"
		"tree 木 = {\n"
		"\t枝 = {},\n"
		"\ts = \"x\",\n"
		"\tl = (list) { \"a\", 2.0 },\n"
		"};\n"
		"string s = \"\";\n");
}

TEST(ex_print_source, string_padding_and_escapes)
{
	// Stored NULs beyond the padding, and bytes that need escapes.
	ex_bytes p;
	// Eight stored bytes, six of them NUL. Three NULs have to be printed: "ab" with three is 5
	// bytes and pads back to 8, while with two it would pad to only 4.
	p.bytes(block(EX_STRING, "a", ex_bytes().raw_str(std::string("ab\0\0\0\0\0\0", 8))));
	// One printed NUL is enough here, as one byte pads to the four stored.
	p.bytes(block(EX_STRING, "b", ex_bytes().raw_str(std::string("\0\0\0\0", 4))));
	// The NUL between the letters is content and is printed; the last one is padding and is left
	// out.
	p.bytes(block(EX_STRING, "c", ex_bytes().raw_str(std::string("a\0b\0", 4))));
	p.bytes(block(EX_STRING, "d", ex_bytes().str("q\"\\\n\t\r\b\f\x01z")));
	dumped d = dump_payload(p, 4);
	EXPECT_EQ(d.inexact, 0u) << d.warnings;
	// A char array, because the expected text contains real NUL bytes, each after a backslash.
	// Comparing it as a C string would stop at the first.
	static const char expected[] =
		"string a = \"ab\\\0\\\0\\\0\";\n"
		"string b = \"\\\0\";\n"
		"string c = \"a\\\0b\";\n"
		"string d = \"q\\\"\\\\\\n\\t\\r\\b\\f\x01z\";\n";
	// The length comes from sizeof, less the terminator the compiler adds.
	EXPECT_EQ(body(d.text), std::string(expected, sizeof expected - 1));
}

TEST(ex_print_source, names_are_bare_only_when_the_lexer_reads_them_back)
{
	struct name_case {
		// The name as stored, in CP932; `printed` is the same name in UTF-8 with quotes where they
		// are needed.
		std::string name;
		const char *printed;
	};
	// Type words and "indexed" need quotes only as whole words, so int1 stays bare. A leading
	// digit, a blank, punctuation or an empty name needs them too.
	const name_case cases[] = {
		{ "plain_Name9", "plain_Name9" }, { "\x96\xbc\x91O", "名前" }, { "", "\"\"" }, { "9a", "\"9a\"" },
		{ "int", "\"int\"" }, { "indexed", "\"indexed\"" }, { "nan", "nan" }, { "inf", "inf" }, { "int1", "int1" },
		{ "a b", "\"a b\"" }, { "a-b", "\"a-b\"" }, { "a.b", "\"a.b\"" }, { "a\"b", "\"a\\\"b\"" }, { "x/y", "\"x/y\"" },
	};
	for (const name_case &c : cases) {
		SCOPED_TRACE(c.printed);
		// dump_payload also parses the text again, so a name left bare by mistake fails there even
		// before the spelling is compared.
		dumped d = dump_payload(block(EX_INT, c.name, ex_bytes().i32(1)), 1);
		EXPECT_EQ(body(d.text), std::string("int ") + c.printed + " = 1;\n");
		EXPECT_EQ(d.inexact, 0u);
	}
}

TEST(ex_print_source, the_first_line_names_the_layout_read)
{
	// One int column "a"; the counts stored as given.
	auto table = [](uint32_t first, uint32_t second, uint32_t cells) {
		// With one field, counts 3, 1 can only be rows first and 1, 3 only columns first. With 1,
		// 1 both readings fit.
		ex_bytes t;
		t.i32(1).bytes(field(EX_INT, "a")).i32(first).i32(second);
		for (uint32_t i = 0; i < cells; i++)
			t.i32(EX_INT).i32(i);
		return block(EX_TABLE, "t", t);
	};
	struct layout_case {
		const char *what;
		ex_bytes payload;
		uint32_t nr_blocks;
		// The layout the payload must be rebuilt in; it is ignored for the two cases that fit
		// either.
		bool old;
		const char *first_line;
	};
	const layout_case cases[] = {
		{ "columns first", table(1, 3, 3), 1, true, "// EX tables read in the columns-first layout: rebuild with tabulo --old\n" },
		{ "rows first", table(3, 1, 3), 1, false, "// EX tables read in the rows-first layout: rebuild with tabulo\n" },
		{ "equal counts", table(1, 1, 1), 1, false, "// EX tables read in either layout (no table tells them apart): rebuild with tabulo\n" },
		{ "no table", block(EX_INT, "n", ex_bytes().i32(1)), 1, false,
			"// EX tables read in either layout (no table tells them apart): rebuild with tabulo\n" },
	};
	for (const layout_case &c : cases) {
		SCOPED_TRACE(c.what);
		for (bool old : { false, true }) {
			// A payload that shows its layout is rebuilt in that layout only, as the other would
			// swap its counts. The two undecided cases have the same bytes in both and run twice.
			if (old != c.old && std::string(c.what) != "equal counts" && std::string(c.what) != "no table")
				continue;
			dumped d = dump_payload(c.payload, c.nr_blocks, old);
			EXPECT_EQ(d.text.substr(0, d.text.find('\n') + 1), c.first_line);
			EXPECT_EQ(d.inexact, 0u);
		}
	}
	// A layout set before the read is the one named.
	dump_layout_guard g;
	// Equal counts leave the file undecided, so the preset value is what must be reported. The
	// guard above puts the global back.
	table_layout = TABLE_COLUMNS_FIRST;
	struct ex *ex = ex_read_string(ex_file_bytes(table(1, 1, 1).b, 1));
	EXPECT_EQ(ex_layout_read(ex), EX_LAYOUT_COLUMNS_FIRST);
	ex_free(ex);
}

TEST(ex_print_source, what_the_source_cannot_say_is_warned_about_and_still_parses)
{
	ex_bytes root_named;
	// The root is called "other" while its block is called "t"; the source has room for one name
	// only.
	root_named.str("other").i32(0).i32(0);
	ex_bytes leaf_root = leaf("t", EX_INT, ex_bytes().i32(1));
	ex_bytes two_names;
	// The node says "a" and the leaf data inside it says "b".
	two_names.str("t").i32(0).i32(1).bytes(leaf("a", EX_INT, ex_bytes().i32(1), "b"));
	ex_bytes named_default;
	// The default tree's root is named "n" and has no children. The last two words are the table's
	// counts, no rows and one column.
	named_default.i32(1).bytes(field(EX_TREE, "tr", 1)).str("n").i32(0).i32(0).i32(0).i32(1);
	ex_bytes string_default;
	// A has_value of 2 with a string still stored after it.
	string_default.i32(1).bytes(field(EX_STRING, "s", 2)).str("x").i32(0).i32(1);
	ex_bytes table_flags;
	// An is_index of 2 on a table column, which the keyword "indexed" cannot tell from 1.
	table_flags.i32(1).bytes(field(EX_TABLE, "s", 0, 2)).i32(1).bytes(field(EX_INT, "a")).i32(0).i32(1);
	std::string deep_list;
	ex_bytes deep;
	{
		// Lists in lists, each the second item of its parent: deeper than
		// the parser can read back, shallower than the reader's limit.
		std::vector<ex_bytes> levels(1);
		// Built from the inside out, since each item's size must include all that lies within it.
		// The innermost list is 4 bytes and each level adds 24: a count, an int item and a list
		// item's head, 48004 bytes in all.
		levels[0].i32(0);
		for (int i = 0; i < 2000; i++) {
			ex_bytes l;
			l.i32(2).bytes(item(EX_INT, ex_bytes().i32(0))).bytes(item(EX_LIST, levels.back()));
			levels.push_back(l);
		}
		deep = block(EX_LIST, "l", levels.back());
	}
	struct odd {
		const char *what;
		ex_bytes payload;
		// A piece of the expected warning, not its full text.
		const char *warning;
	};
	const odd cases[] = {
		{ "root named apart", block(EX_TREE, "t", root_named), "the tree's root node has a name of its own" },
		{ "root a leaf", block(EX_TREE, "t", leaf_root), "a tree that is a single leaf is written inside an inner node" },
		{ "leaf names differ", block(EX_TREE, "t", two_names), "a leaf whose two stored names differ" },
		{ "named tree default", block(EX_TABLE, "t", named_default), "a tree value's root name is left out" },
		{ "string default with flag 2", block(EX_TABLE, "t", string_default), "is not empty" },
		{ "table column flags", block(EX_TABLE, "t", table_flags), "the table column's flags [0, 2] are written as 0 or 1" },
		{ "unpadded string", block(EX_STRING, "s", ex_bytes().raw_str("abc")), "a string of 3 bytes" },
		{ "deep", deep, "values nested too deeply" },
	};
	for (const odd &c : cases) {
		SCOPED_TRACE(c.what);
		dumped d = dump_payload(c.payload, 1);
		// Each payload has exactly one loss; the combined file further down relies on this for its
		// total.
		EXPECT_EQ(d.inexact, 1u) << d.warnings;
		EXPECT_NE(d.warnings.find(c.warning), std::string::npos) << d.warnings;
		EXPECT_NE(d.warnings.find("Block 0 ("), std::string::npos) << d.warnings;
		// Inexact text must still be valid source, or the parser stops with a fatal error. The
		// deep case is left out because its nesting is more than the parser can take.
		if (std::string(c.what) != "deep")
			ex_free(ex_build_parse(d.text));
	}
	// All in one file: the warnings name their blocks, in order, on one
	// thread or several (dump_model compares them).
	ex_bytes all;
	for (const odd &c : cases)
		all.bytes(c.payload);
	dumped d = dump_payload(all, static_cast<uint32_t>(std::size(cases)));
	// One loss per case, added up over the blocks.
	EXPECT_EQ(d.inexact, std::size(cases));
	size_t at = 0;
	for (size_t i = 0; i < std::size(cases); i++) {
		// Each search starts at the previous hit, so a warning out of order is not found. The " ("
		// after the number keeps block 1 from matching a block 10.
		size_t found = d.warnings.find("Block " + std::to_string(i) + " (", at);
		ASSERT_NE(found, std::string::npos) << d.warnings;
		at = found;
	}
}

TEST(ex_print_source, refuses_what_it_cannot_print)
{
	// A table block with no fields has no source form.
	ex_bytes no_fields;
	// No fields, no rows, no columns.
	no_fields.i32(0).i32(0).i32(0);
	dump_layout_guard g;
	struct ex *ex = ex_read_string(ex_file_bytes(block(EX_TABLE, "t", no_fields).b, 1));
	// dump_model catches the fatal error on one thread and on three, compares the two messages and
	// then raises it again for EXPECT_FATAL. The model still belongs to the test and is freed
	// afterwards.
	EXPECT_FATAL(dump_model(ex), "Block 0 ('t'): a table without fields cannot be written as source text");
	ex_free(ex);
	// A source holds at least one block.
	ex = ex_read_string(ex_file_bytes("", 0));
	EXPECT_FATAL(dump_model(ex), "A file without blocks cannot be written as source text");
	ex_free(ex);
	// Bytes that are not CP932.
	ex = ex_read_string(ex_file_bytes(block(EX_STRING, "s", ex_bytes().str("\x81")).b, 1));
	EXPECT_FATAL(dump_model(ex), "Block 0: a name or string does not convert from the file's encoding");
	ex_free(ex);
}

TEST(ex_print_source, texts_that_do_not_convert_back_are_counted)
{
	// 0x87 0x90 and 0x81 0xE0 are both U+2252; the builder writes the latter.
	dumped d = dump_payload(block(EX_STRING, "s", ex_bytes().str("\x87\x90")), 1);
	EXPECT_EQ(d.inexact, 1u);
	EXPECT_NE(d.warnings.find("1 names or strings do not convert back to the same bytes"), std::string::npos) << d.warnings;
	// The same character in the form the builder writes is exact.
	d = dump_payload(block(EX_STRING, "s", ex_bytes().str("\x81\xe0")), 1);
	EXPECT_EQ(d.inexact, 0u) << d.warnings;
}

TEST(ex_print_source, other_encodings_both_ways)
{
	// CP932 source text: the bytes pass unchanged, the 0x5C trail byte of
	// U+30BD escaped so that the lexer keeps it.
	ex_bytes p = block(EX_STRING, "\x83\x5c", ex_bytes().str("\x83\x5c"));
	dump_layout_guard g;
	struct ex *ex = ex_read_string(ex_file_bytes(p.b, 1));
	dumped d = dump_model(ex, "CP932", "CP932");
	ex_free(ex);
	// 0x5C is also the ASCII backslash, so it is doubled. The name is printed in quotes as well,
	// where an escape can stand.
	EXPECT_EQ(body(d.text), "string \"\x83\\\\\" = \"\x83\\\\\";\n");
	// ex_build cannot be used here, because it always opens the converter for UTF-8 source.
	tabulo_open_converter("CP932", "CP932");
	FILE *f = tmpfile();
	fwrite(d.text.data(), 1, d.text.size(), f);
	// The parser reads from the current position, which is the end of the file after writing.
	rewind(f);
	ex = ex_parse(f);
	fclose(f);
	ex_image b = ex_build_image(ex);
	ex_free(ex);
	// Back to the UTF-8 source converter that ex_build_parse uses.
	tabulo_open_converter("CP932", "UTF-8");
	EXPECT_EQ(b.payload, p.b);
}

TEST(ex_set_decode_table, takes_a_permutation_and_refuses_anything_else)
{
	uint8_t saved[256];
	memcpy(saved, ex_decode_table, sizeof saved);
	ex_init();
	// This copy, taken after ex_init, is the table that the refusals must leave alone and that the
	// last call puts back.
	memcpy(saved, ex_decode_table, sizeof saved);
	// One byte more than a table, so the call with length 257 stays inside the array.
	uint8_t perm[257];
	for (int i = 0; i < 256; i++)
		perm[i] = static_cast<uint8_t>(255 - i);
	perm[256] = 0;
	char why[160];
	EXPECT_EQ(ex_set_decode_table(perm, 255, why, sizeof why), -1);
	EXPECT_STREQ(why, "a substitution table is 256 bytes; this one holds 255");
	EXPECT_EQ(ex_set_decode_table(perm, 257, why, sizeof why), -1);
	EXPECT_STREQ(why, "a substitution table is 256 bytes; this one holds 257");
	// perm[3] is 255 - 3 = 252, or 0xfc; having it at 7 as well repeats one value and loses 248.
	// The message names the value and both places, the lower one first.
	perm[7] = perm[3];
	EXPECT_EQ(ex_set_decode_table(perm, 256, why, sizeof why), -1);
	EXPECT_STREQ(why, "not a permutation: byte value 0xfc stands at 0x03 and at 0x07");
	// None of the three refused calls may have changed the table, not even in part.
	EXPECT_EQ(memcmp(saved, ex_decode_table, sizeof saved), 0);
	// 255 - 7, which makes it a permutation again.
	perm[7] = 248;
	ASSERT_EQ(ex_set_decode_table(perm, 256, why, sizeof why), 0);
	for (int i = 0; i < 256; i++) {
		EXPECT_EQ(ex_decode_table[i], 255 - i);
		EXPECT_EQ(ex_decode_table_inv[255 - i], i);
	}
	// Scrambling goes through the inverse.
	uint8_t b[2] = { 0, 200 };
	// Works in place: 0 becomes 255, and 200 becomes 255 - 200 = 55.
	ex_encode(b, 2);
	EXPECT_EQ(b[0], 255);
	EXPECT_EQ(b[1], 55);
	// The table is global, so later tests would read and write with the reversal if it stayed.
	ASSERT_EQ(ex_set_decode_table(saved, 256, why, sizeof why), 0);
}

TEST(ex_print_source, a_dump_said_exact_reads_back_at_the_parsers_depth_limit)
{
	// A chain of tree nodes around the depth the parser's stack allows,
	// the innermost node's one child a leaf, or its second child after a
	// leaf (two stack entries more); the leaf a float written by its bit
	// pattern (the longest value: "-" "(" "float" ")" number), a negative
	// float or a negative int. Whatever the dump calls exact must build the
	// same payload again (dump_payload checks); the rest is warned about.
	const uint32_t words[] = { 0xffc00000u, 0xbf800000u, 0xfffffffbu };
	const int types[] = { EX_FLOAT, EX_FLOAT, EX_INT };
	for (int kind = 0; kind < 3; kind++) {
		for (bool second : { false, true }) {
			// Both must turn true for each of the six combinations. This shows that the depth
			// range really crosses the limit, and that the test still checks something if the
			// limit moves.
			bool seen_exact = false, seen_inexact = false;
			for (int depth = 3322; depth < 3334; depth++) {
				SCOPED_TRACE(testing::Message() << "kind " << kind << (second ? ", second child" : "") << ", depth " << depth);
				ex_bytes cur = leaf("x", types[kind], ex_bytes().i32(words[kind]));
				// Wraps the leaf from the inside out, so i == 0 is the innermost node and the only
				// one that may get two children.
				for (int i = 0; i < depth; i++) {
					bool two = second && i == 0;
					ex_bytes n;
					n.str("a").i32(0).i32(two ? 2 : 1);
					if (two)
						n.bytes(leaf("y", EX_INT, ex_bytes().i32(1)));
					// The chain is appended last, which makes it the second child when the int
					// leaf "y" comes before it.
					n.bytes(cur);
					cur = n;
				}
				ex_bytes root;
				// The root adds one level to `depth` and shares its block's name, so depth is the
				// only possible cause of a warning.
				root.str("t").i32(0).i32(1).bytes(cur);
				// When the dump claims to be exact, this call also parses it; a limit set too high
				// in the printer would fail here.
				dumped d = dump_payload(block(EX_TREE, "t", root), 1);
				if (d.inexact) {
					seen_inexact = true;
					EXPECT_NE(d.warnings.find("values nested too deeply"), std::string::npos) << d.warnings;
				} else {
					seen_exact = true;
				}
			}
			EXPECT_TRUE(seen_exact);
			EXPECT_TRUE(seen_inexact);
		}
	}
}
