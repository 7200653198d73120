// tabulo end to end: sources built by the program read back as the model they describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "convert.h"
#include "ex_build.h"
#include "ex_round_trip.h"
#include "ex_dump.h"
#include "tessel/buffer.h"
#include "tessel/ex.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so every byte arrives unchanged. A file that can't be opened gives an empty
// string, not an error, which the size checks in check_header and in the table test then report.
std::string slurp(const fs::path &p)
{
	std::ifstream in(p, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

// Owns one fresh directory for its lifetime. The destructor removes it even when a failed ASSERT
// returns early from the test, so files from one case can't be picked up by the next.
struct scratch {
	fs::path dir;
	scratch()
	{
		// mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
		// a pointer to a literal.
		char tmpl[] = "/tmp/tabulo_test.XXXXXX";
		dir = mkdtemp(tmpl);
	}
	~scratch() { fs::remove_all(dir); }
};

// The program as built (TABULO_PATH comes from the build).
int run_tabulo(const std::string &args)
{
	// The shell splits this string and nothing here is quoted, so paths passed in args must be
	// free of spaces and shell characters. Extra spaces between arguments do no harm.
	std::string cmd = std::string(TABULO_PATH) + " " + args;
	// This is system's wait status, not the plain exit code: compare it with 0 for success and
	// read nothing more into other values.
	return system(cmd.c_str());
}

// The dump with CP932 text turned back into UTF-8, to compare with the source.
std::string utf8_dump(const struct ex *ex)
{
	// Target encoding first, source second. Being static, the converter is opened on the first
	// call and reused for each later dump.
	static libiconv_t cd = tessel_iconv_open("UTF-8", "CP932");
	std::string d = ex_dump(ex);
	size_t len;
	char *u = convert_text_n(cd, d.data(), d.size(), &len);
	std::string out(u, len);
	free(u);
	return out;
}

// Checks the header against the file and its inflated payload.
void check_header(const std::string &file, uint32_t nr_blocks)
{
	// The reads below go up to byte 31, so a shorter file must stop here. ASSERT leaves only this
	// helper; the calling test carries on.
	ASSERT_GE(file.size(), 32u);
	const uint8_t *p = reinterpret_cast<const uint8_t *>(file.data());
	EXPECT_EQ(file.substr(0, 4), "HEAD");
	EXPECT_EQ(le_get32(p + 4), 12u);
	EXPECT_EQ(file.substr(8, 4), "EXTF");
	EXPECT_EQ(le_get32(p + 12), 1u);
	EXPECT_EQ(le_get32(p + 16), nr_blocks);
	EXPECT_EQ(file.substr(20, 4), "DATA");
	// The word at 24 counts the stored bytes after the 32-byte header, so a 100-byte file must
	// hold 68 there. The word at 28 is the size after inflating, compared below.
	EXPECT_EQ(32 + le_get32(p + 24), file.size());
	size_t payload_size;
	uint32_t nr;
	uint8_t *payload = ex_decrypt_mem(p, file.size(), &payload_size, &nr);
	EXPECT_EQ(payload_size, le_get32(p + 28));
	free(payload);
}

struct round_trip {
	const char *what;
	const char *src;
	// One block for each top-level declaration, however much is nested in it: the first case
	// declares an int, float, string, table, list and tree, hence 6.
	uint32_t nr_blocks;
	// Padding is counted in CP932 bytes, not UTF-8: 日本語 takes six bytes and gets two \0 to reach
	// eight, while 青い takes exactly four and gets none.
	const char *dump; // UTF-8, string values with their stored padding
};

// The bracketed triple after a field reads as has-default, indexed, value. [1, 0, 1065353216] on a
// float dumps as 1.0, the number being its IEEE bits; [1, 1, 42] dumps as indexed with default 42;
// [0, 0, 5] dumps no default at all.
const round_trip cases[] = {
	{ "every block type",
		"int i = -3;\n"
		"float f = 0.5;\n"
		"string s = 日本語;\n"
		"table t = { { indexed int id, string name = \"none\", float w [1, 0, 1065353216], int legacy [1, 1, 42],"
		" int plain [0, 0, 5] }, { 1, abc, 1.0, 2, 0 }, { 2, \"\", 0.0, 3, 0 } };\n"
		"list l = { 1, 2.0, abcd, (list) { x }, (table) { { int a }, { 1 }, { 2 } } };\n"
		"tree tr = { a = 1, b = { c = \"xy\", d = (list) { 1 } }, e = (table) { { string k }, { v } } };\n",
		6,
		"int \"i\" = -3\n"
		"float \"f\" = 0.5\n"
		"string \"s\" = \"日本語\\0\\0\"\n"
		"table \"t\" = table 2x5\n"
		"  field int \"id\" indexed\n"
		"  field string \"name\" = string \"none\"\n"
		"  field float \"w\" = float 1.0\n"
		"  field int \"legacy\" indexed = int 42\n"
		"  field int \"plain\"\n"
		"  row 1, \"abc\\0\", 1.0, 2, 0\n"
		"  row 2, \"\", 0.0, 3, 0\n"
		"list \"l\" = list 5\n"
		"  item int 1\n"
		"  item float 2.0\n"
		"  item string \"abcd\"\n"
		"  item list list 1\n"
		"    item string \"x\\0\\0\\0\"\n"
		"  item table table 2x1\n"
		"    field int \"a\"\n"
		"    row 1\n"
		"    row 2\n"
		"tree \"tr\"\n"
		"  leaf \"a\" = int 1\n"
		"  node \"b\"\n"
		"    leaf \"c\" = string \"xy\\0\\0\"\n"
		"    leaf \"d\" = list list 1\n"
		"      item int 1\n"
		"  leaf \"e\" = table table 1x1\n"
		"    field string \"k\"\n"
		"    row \"v\\0\\0\\0\"\n" },
	{ "sub-tables, an empty one included",
		"table st = { { int id, table kids { string n, int v } },\n"
		"  { 1, { { a, 1 }, { b, 2 } } },\n"
		"  { 2, {} },\n"
		"  { 3, { { c, 3 }, } },\n"
		"};\n",
		1,
		"table \"st\" = table 3x2\n"
		"  field int \"id\"\n"
		"  field table \"kids\"\n"
		"    field string \"n\"\n"
		"    field int \"v\"\n"
		"  row\n"
		"    cell 1\n"
		"    cell table 2x2\n"
		"      row \"a\\0\\0\\0\", 1\n"
		"      row \"b\\0\\0\\0\", 2\n"
		"  row\n"
		"    cell 2\n"
		"    cell table 0x2\n"
		"  row\n"
		"    cell 3\n"
		"    cell table 1x2\n"
		"      row \"c\\0\\0\\0\", 3\n" },
	{ "sub-tables nested in sub-tables",
		"table n = { { table a { table b { int x } } }, { { { { {1}, {2} } } } } };\n",
		1,
		"table \"n\" = table 1x1\n"
		"  field table \"a\"\n"
		"    field table \"b\"\n"
		"      field int \"x\"\n"
		"  row\n"
		"    cell table 1x1\n"
		"      row\n"
		"        cell table 2x1\n"
		"          row 1\n"
		"          row 2\n" },
	{ "CP932 names and strings, nested trees",
		"tree 木 = { 枝 = { 葉 = \"緑\", 深 = { 更 = { 底 = 1 } } }, 空 = {} };\n"
		"table 表 = { { indexed string 名前, int 値 = 0 }, { 赤, 1 }, { \"青い\", 2 } };\n",
		2,
		"tree \"木\"\n"
		"  node \"枝\"\n"
		"    leaf \"葉\" = string \"緑\\0\\0\"\n"
		"    node \"深\"\n"
		"      node \"更\"\n"
		"        leaf \"底\" = int 1\n"
		"  node \"空\"\n"
		"table \"表\" = table 2x2\n"
		"  field string \"名前\" indexed\n"
		"  field int \"値\" = int 0\n"
		"  row \"赤\\0\\0\", 1\n"
		"  row \"青い\", 2\n" },
	{ "tables whose counts are equal, then unequal",
		"table sq = { { int a, int b }, { 1, 2 }, { 3, 4 } };\n"
		"table wide = { { int a, int b, int c }, { 1, 2, 3 } };\n",
		2,
		"table \"sq\" = table 2x2\n  field int \"a\"\n  field int \"b\"\n  row 1, 2\n  row 3, 4\n"
		"table \"wide\" = table 1x3\n  field int \"a\"\n  field int \"b\"\n  field int \"c\"\n  row 1, 2, 3\n" },
};

} // namespace

TEST(tabulo, builds_files_that_read_back_as_the_source_describes)
{
	for (const round_trip &c : cases) {
		for (bool old : { false, true }) {
			SCOPED_TRACE(std::string(c.what) + (old ? " (--old)" : ""));
			scratch tmp;
			// The temporary stream is destroyed at the end of this statement, which flushes and
			// closes the file before the program opens it.
			std::ofstream(tmp.dir / "src.txt", std::ios::binary) << c.src;
			std::string out = (tmp.dir / "out.ex").string();
			ASSERT_EQ(run_tabulo(std::string(old ? "--old " : "") + "-o " + out + " " + (tmp.dir / "src.txt").string()), 0);
			std::string file = slurp(out);
			check_header(file, c.nr_blocks);
			// This global outlives the iteration, so it is put back before each read. Files of
			// both layouts must read correctly from this same starting value.
			table_layout = TABLE_DEFAULT;
			struct ex *ex = ex_read(out.c_str());
			EXPECT_EQ(utf8_dump(ex), c.dump);
			ex_free(ex);
			check_round_trip(c.src, old);
		}
	}
	// Later tests in this process call ex_read without setting the layout themselves.
	table_layout = TABLE_DEFAULT;
}

TEST(tabulo, nesting_as_deep_as_the_parser_allows_reads_back)
{
	// Each tree level costs the parser three stack entries (of 10000), so
	// this is about as deep as a readable file from a source can be.
	scratch tmp;
	// 3300 levels at three entries each take 9900 of the 10000, leaving a little room for the
	// outer tree and the leaf.
	const int depth = 3300;
	std::string src = "tree t = { ";
	for (int i = 0; i < depth; i++)
		src += "a = { ";
	src += "leaf = 1";
	for (int i = 0; i < depth; i++)
		src += " }";
	src += " };";
	std::ofstream(tmp.dir / "deep.txt", std::ios::binary) << src;
	std::string out = (tmp.dir / "deep.ex").string();
	ASSERT_EQ(run_tabulo("-o " + out + " " + (tmp.dir / "deep.txt").string()), 0);
	struct ex *ex = ex_read(out.c_str());
	const struct ex_tree *node = ex->blocks[0].val.tree;
	int levels = 0;
	while (!node->is_leaf) {
		// Checked before children[0] is followed, so an empty node ends the test instead of being
		// read past its end.
		ASSERT_EQ(node->nr_children, 1u);
		node = &node->children[0];
		levels++;
	}
	// One step for each nested "a" plus the last one to "leaf": 3300 + 1 = 3301.
	EXPECT_EQ(levels, depth + 1);
	ex_free(ex);

	// The dump of so deep a file still reads back, into the same file.
	std::string txt = (tmp.dir / "deep-dump.txt").string();
	std::string again = (tmp.dir / "deep-again.ex").string();
	ASSERT_EQ(run_tabulo("-d " + out + " -o " + txt), 0);
	ASSERT_EQ(run_tabulo("-o " + again + " " + txt), 0);
	EXPECT_EQ(slurp(again), slurp(out));
}

TEST(tabulo, a_table_from_a_file_scrambles_the_stream_and_dumps_read_it)
{
	// A shuffled permutation; the file's stream must descramble through it
	// (each byte b becomes perm[b]) into the payload of the same source.
	std::vector<uint8_t> perm(256);
	// Starting from 0 to 255 and only shuffling keeps each value exactly once, so the mapping can
	// be undone.
	for (int i = 0; i < 256; i++)
		perm[i] = static_cast<uint8_t>(i);
	// The fixed seed makes a failure repeatable.
	std::mt19937 rng(24);
	std::shuffle(perm.begin(), perm.end(), rng);
	scratch tmp;
	std::ofstream(tmp.dir / "perm.bin", std::ios::binary).write(reinterpret_cast<const char *>(perm.data()), 256);
	const char *src = "int n = 5; table t = { { int a, string s }, { 1, x }, { 2, yy } }; list l = { 1.5, zz };";
	std::ofstream(tmp.dir / "src.txt", std::ios::binary) << src;
	std::string out = (tmp.dir / "out.ex").string();
	std::string table = " --table " + (tmp.dir / "perm.bin").string();
	ASSERT_EQ(run_tabulo(table + " -o " + out + " " + (tmp.dir / "src.txt").string()), 0);

	std::string file = slurp(out);
	ASSERT_GT(file.size(), 32u);
	const uint8_t *p = reinterpret_cast<const uint8_t *>(file.data());
	std::string stream(file.size() - 32, '\0');
	// Only bytes from 32 on go through the table; the header stays plain, which is why the size at
	// 28 is read straight from the file.
	for (size_t i = 32; i < file.size(); i++)
		stream[i - 32] = static_cast<char>(perm[p[i]]);
	std::string payload(le_get32(p + 28), '\0');
	// Capacity going in, bytes written coming out. A stream that inflates to more than the header
	// states fails with an error instead of Z_OK.
	uLongf len = payload.size();
	ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(payload.data()), &len,
		reinterpret_cast<const Bytef *>(stream.data()), stream.size()), Z_OK);
	// The expected payload is built in this process without a table, so the table may affect the
	// stored stream but not what it inflates to.
	EXPECT_EQ(payload, ex_build(src).payload);

	// The dump with the same table reads it; the source it writes builds
	// the same file again.
	std::string txt = (tmp.dir / "dump.txt").string();
	std::string again = (tmp.dir / "again.ex").string();
	ASSERT_EQ(run_tabulo(table + " -d " + out + " -o " + txt), 0);
	ASSERT_EQ(run_tabulo(table + " -o " + again + " " + txt), 0);
	// Compares whole files, so header, compression and scrambling must all come out the same, not
	// just the model.
	EXPECT_EQ(slurp(again), file);
}
