// EX source language: tokens, grammar, conversions, includes and errors.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ex_dump.h"
#include "ex_round_trip.h"
#include "support/fatal.h"
#include "tabulo.h"
#include "tessel/ex.h"

namespace fs = std::filesystem;

namespace {

// Checks ex_parse by parsing source text and comparing the ex_dump rendering of the model with
// expected text, or the fatal message with an expected fragment. parse_dump feeds a string through
// a temporary stream, while parse_file_dump opens a real file, which the include tests create in a
// scratch_dir. Both helpers open the character converter first, close the stream whether or not
// the parse throws, and free the model after dumping it.
void open_converter()
{
	// Every parse helper calls this, so the static flag keeps the converter from being opened
	// again by later tests in the same process.
	static bool done = false;
	if (!done) {
		tabulo_open_converter("CP932", "UTF-8");
		done = true;
	}
}

FILE *source_stream(const std::string &src)
{
	FILE *f = tmpfile();
	fwrite(src.data(), 1, src.size(), f);
	// The write leaves the position at the end of the stream; without the rewind the parser would
	// see an empty source.
	rewind(f);
	return f;
}

std::string parse_dump(const std::string &src)
{
	open_converter();
	FILE *f = source_stream(src);
	struct ex *ex = nullptr;
	// Under a fatal_guard a fatal error arrives here as an exception, so the stream is closed
	// before it travels on to the test.
	try {
		ex = ex_parse(f);
	} catch (...) {
		fclose(f);
		throw;
	}
	fclose(f);
	std::string d = ex_dump(ex);
	ex_free(ex);
	return d;
}

std::string parse_file_dump(const std::string &path)
{
	open_converter();
	// A relative path is taken from the working directory, so the include tests move to the main
	// file's directory before they call this.
	FILE *f = fopen(path.c_str(), "rb");
	struct ex *ex = nullptr;
	try {
		ex = ex_parse(f);
	} catch (...) {
		fclose(f);
		throw;
	}
	fclose(f);
	std::string d = ex_dump(ex);
	ex_free(ex);
	return d;
}

void write_file(const fs::path &p, const std::string &text)
{
	// A bare file name has an empty parent path, so there is no directory to create.
	if (!p.parent_path().empty())
		fs::create_directories(p.parent_path());
	// The unnamed stream is destroyed at the end of the statement, which flushes and closes the
	// file before a parser opens it.
	std::ofstream(p, std::ios::binary) << text;
}

// A scratch directory that is also the working directory while it lives.
struct scratch_dir {
	fs::path old, dir;
	scratch_dir()
	{
		old = fs::current_path();
		char tmpl[] = "/tmp/ex_parser_test.XXXXXX";
		// mkdtemp replaces the X characters in place, so the template has to be a writable array
		// and not a string literal.
		dir = mkdtemp(tmpl);
		fs::current_path(dir);
	}
	~scratch_dir()
	{
		// Leave the directory before deleting it, so that later tests do not run in a working
		// directory that is gone.
		fs::current_path(old);
		fs::remove_all(dir);
	}
};

} // namespace

TEST(ex_parse, conversions)
{
	struct conv {
		const char *src;
		const char *dump;
	};
	const conv cases[] = {
		// Bare and quoted names and strings give the same block.
		{ "string s = hello;", "string \"s\" = \"hello\"\n" },
		{ "string \"s\" = \"hello\";", "string \"s\" = \"hello\"\n" },
		{ "int \"int\" = 1; int int1 = 2;", "int \"int\" = 1\nint \"int1\" = 2\n" },
		// "-" is a token of its own; numbers are 32-bit.
		{ "int n = - 5;", "int \"n\" = -5\n" },
		{ "int n = -2147483648; int m = 4294967295;", "int \"n\" = -2147483648\nint \"m\" = -1\n" },
		{ "float f = -2.5; float g = 0.1;", "float \"f\" = -2.5\nfloat \"g\" = 0.100000001\n" },
		// Comments, blanks and carriage returns.
		{ "// first\r\nint a = 1; // second\n\tint b = 2;", "int \"a\" = 1\nint \"b\" = 2\n" },
		// Escapes; any other escaped byte stands for itself.
		{ "string s = \"a\\nb\\tc\\\\d\\\"e\\qf\\r\\b\\f\";", "string \"s\" = \"a\\nb\\x09c\\d\"eqf\\x0d\\x08\\x0c\"\n" },
		// Names and strings are converted to CP932.
		{ "string 名前 = \"値\";", "string \"\x96\xbc\x91O\" = \"\x92l\"\n" },
		{ "table items = { { indexed int id, string name, float weight = 1.0 }, { 1, apple, 0.5 }, { 2, pear, -2.0 } };",
			"table \"items\" = table 2x3\n"
			"  field int \"id\" indexed\n"
			"  field string \"name\"\n"
			"  field float \"weight\" = float 1.0\n"
			"  row 1, \"apple\", 0.5\n"
			"  row 2, \"pear\", -2.0\n" },
		// Trailing commas wherever a form ends in "," "}".
		{ "table t = { { int a, }, { 1, }, }; list l = { 1, 2, }; tree r = { a = 1, };",
			"table \"t\" = table 1x1\n  field int \"a\"\n  row 1\n"
			"list \"l\" = list 2\n  item int 1\n  item int 2\n"
			"tree \"r\"\n  leaf \"a\" = int 1\n" },
		// Old field forms: flags as written, the third number is the word.
		{ "table t = { { int id [1, 1], string s [1, 0, 7], float f [1, 0, 1065353216], int x [0, 0, 9],"
			" list l [1, 0], tree tr [2, 3] }, { 1, a, 2.0, 3, 4, 5 } };",
			"table \"t\" = table 1x6\n"
			"  field int \"id\" indexed = int 0\n"
			"  field string \"s\" = string \"\"\n"
			"  field float \"f\" = float 1.0\n"
			"  field int \"x\"\n"
			"  field list \"l\" = list list 0\n"
			"  field tree \"tr\" is_index=3 has_value=2 = tree tree\n"
			"  row 1, \"a\", 2.0, 3, 4, 5\n" },
		// Sub-tables take their column count from the first row; {} is empty.
		{ "table t = { { table sub { int a, int b } }, { { {1, 2}, {3, 4}, } }, { {} } };",
			"table \"t\" = table 2x1\n"
			"  field table \"sub\"\n"
			"    field int \"a\"\n"
			"    field int \"b\"\n"
			"  row\n"
			"    cell table 2x2\n"
			"      row 1, 2\n"
			"      row 3, 4\n"
			"  row\n"
			"    cell table 0x0\n" },
		// Table, list and tree values; defaults of every kind.
		{ "table t = { { list l = (list) { 1 }, indexed string k = key, tree tr = (tree) { a = 1 } },"
			" { (list) {}, k1, 0 } };",
			"table \"t\" = table 1x3\n"
			"  field list \"l\" = list list 1\n"
			"    item int 1\n"
			"  field string \"k\" indexed = string \"key\"\n"
			"  field tree \"tr\" = tree tree\n"
			"    leaf \"a\" = int 1\n"
			"  row\n"
			"    cell list 0\n"
			"    cell \"k1\"\n"
			"    cell 0\n" },
		{ "tree t = { a = 1, b = { c = x, d = (list) { 1.5 } }, e = (table) { { int a }, { 5 } }, f = {} };",
			"tree \"t\"\n"
			"  leaf \"a\" = int 1\n"
			"  node \"b\"\n"
			"    leaf \"c\" = string \"x\"\n"
			"    leaf \"d\" = list list 1\n"
			"      item float 1.5\n"
			"  leaf \"e\" = table table 1x1\n"
			"    field int \"a\"\n"
			"    row 5\n"
			"  node \"f\"\n" },
		{ "list l = { (table) { { int a }, { 1 } }, (list) { s } };",
			"list \"l\" = list 2\n"
			"  item table table 1x1\n"
			"    field int \"a\"\n"
			"    row 1\n"
			"  item list list 1\n"
			"    item string \"s\"\n" },
		// Tables without rows; table columns with an index flag, a default,
		// or no subfields (their cells then carry field lists of their own).
		{ "table e = { { int a, string b } }; table f = { { int a }, };",
			"table \"e\" = table 0x2\n  field int \"a\"\n  field string \"b\"\n"
			"table \"f\" = table 0x1\n  field int \"a\"\n" },
		{ "table t = { { indexed table k { int a }, table d {} = (table) { { int q }, { 1 } } },"
			" { {}, (table) { { int z }, { 2 } } } };",
			"table \"t\" = table 1x2\n"
			"  field table \"k\" indexed\n"
			"    field int \"a\"\n"
			"  field table \"d\" = table table 1x1\n"
			"    field int \"q\"\n"
			"    row 1\n"
			"  row\n"
			"    cell table 0x0\n"
			"    cell table 1x1\n"
			"      field int \"z\"\n"
			"      row 2\n" },
		// inf and nan are names and strings like any other bare word, in
		// every place a value or a name stands.
		{ "table t = { { int a, string b, string c = nan }, { 1, inf, nan } }; list l = { inf, nan };"
			" tree r = { x = nan, inf = { nan = inf } }; string inf = nan; int nan = 1;",
			"table \"t\" = table 1x3\n"
			"  field int \"a\"\n"
			"  field string \"b\"\n"
			"  field string \"c\" = string \"nan\"\n"
			"  row 1, \"inf\", \"nan\"\n"
			"list \"l\" = list 2\n  item string \"inf\"\n  item string \"nan\"\n"
			"tree \"r\"\n  leaf \"x\" = string \"nan\"\n  node \"inf\"\n    leaf \"nan\" = string \"inf\"\n"
			"string \"inf\" = \"nan\"\nint \"nan\" = 1\n" },
		// A float by its bit pattern, wherever a float stands; "-" flips the
		// sign bit; any number of hexadecimal digits up to 0xFFFFFFFF.
		{ "float i = (float) 0x7F800000; float n = -(float) 0x7FC00000; float o = ( float )0x3F800000;"
			" list l = { (float) 0xff800000, -(float) 0x7F800001, (float) 0x00000000001 };"
			" table t = { { float a = (float) 0x7FFFFFFF }, { -(float) 0xBF800000 } };"
			" tree r = { x = (float) 0x80000000, y = -(float) 0x00800000 };",
			"float \"i\" = inf\nfloat \"n\" = -nan\nfloat \"o\" = 1.0\n"
			"list \"l\" = list 3\n  item float -inf\n  item float -nan\n  item float 1.40129846e-45\n"
			"table \"t\" = table 1x1\n  field float \"a\" = float nan\n  row 1.0\n"
			"tree \"r\"\n  leaf \"x\" = float -0.0\n  leaf \"y\" = float -1.17549435e-38\n" },
		// The lexer's stray bytes are skipped		// The lexer's stray bytes are skipped (and copied to standard output).
		{ "int n = 1.; $", "int \"n\" = 1\n" },
		// A quoted string still open at the end yields no token.
		{ "int a = 1; \"never closed", "int \"a\" = 1\n" },
		// "//" without a line feed after it is not a comment.
		{ "int a = 1;\n// int b = 2;", "int \"a\" = 1\nint \"b\" = 2\n" },
	};
	for (const conv &c : cases) {
		SCOPED_TRACE(c.src);
		EXPECT_EQ(parse_dump(c.src), c.dump);
		// Every form builds, dumps and builds again the same file.
		testing::internal::CaptureStdout();
		for (bool old : { false, true })
			check_round_trip(c.src, old);
		testing::internal::GetCapturedStdout();
	}
}

TEST(ex_parse, a_float_cast_of_a_bit_pattern_gives_those_bits_wherever_a_float_stands)
{
	const uint32_t patterns[] = { 0x00000000, 0x80000000, 0x00000001, 0x807fffff, 0x3f800000, 0x7f7fffff,
		0x7f800000, 0xff800000, 0x7fc00000, 0xffc00000, 0x7f800001, 0x7fbfffff, 0xffffffff };
	auto bits = [](float f) {
		uint32_t b;
		memcpy(&b, &f, 4);
		return b;
	};
	open_converter();
	for (uint32_t p : patterns) {
		char hex[16];
		snprintf(hex, sizeof hex, "0x%08X", p);
		SCOPED_TRACE(hex);
		for (const char *sign : { "", "-" }) {
			std::string v = std::string(sign) + "(float) " + hex;
			std::string src = "float f = " + v + "; list l = { " + v + " }; tree r = { x = " + v + " };"
				" table t = { { float a = " + v + " }, { " + v + " } };";
			FILE *f = source_stream(src);
			struct ex *ex = ex_parse(f);
			fclose(f);
			uint32_t want = *sign ? p ^ 0x80000000u : p;
			EXPECT_EQ(bits(ex->blocks[0].val.f), want);
			EXPECT_EQ(bits(ex->blocks[1].val.list->items[0].value.f), want);
			EXPECT_EQ(bits(ex->blocks[2].val.tree->children[0].leaf.value.f), want);
			EXPECT_EQ(bits(ex->blocks[3].val.t->fields[0].value.f), want);
			EXPECT_EQ(bits(ex->blocks[3].val.t->rows[0][0].f), want);
			ex_free(ex);
		}
	}
}

TEST(ex_parse, the_lexer_copies_stray_bytes_to_standard_output)
{
	testing::internal::CaptureStdout();
	parse_dump("int n = 1.; $ string s = a;\n//");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), ".$//");
	// Tokens that fail part way give the shorter tokens in them: "1." the
	// integer and a stray full stop, "#inc" a stray "#" and a name, a path
	// without its closing quote stray bytes (and the directive waits on),
	// "//" without a line feed stray slashes.
	testing::internal::CaptureStdout();
	std::string d = parse_dump("int a = 1..; string s = #inc; string t = #includ; int b = 2; #include \"abc\n///");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "..##\"abc\n///");
	EXPECT_EQ(d, "int \"a\" = 1\nstring \"s\" = \"inc\"\nstring \"t\" = \"includ\"\nint \"b\" = 2\n");
}

TEST(ex_parse, quoted_strings_of_any_length)
{
	// 200,000 characters is far beyond a modest fixed token buffer, so the string has to be
	// collected in storage that grows.
	std::string big(200000, 'x');
	EXPECT_EQ(parse_dump("string s = \"" + big + "\";"), "string \"s\" = \"" + big + "\"\n");
}

TEST(ex_parse, field_warnings)
{
	testing::internal::CaptureStderr();
	// Field a is an int with a float default, f is an index of a type that is warned about, and i
	// is an index that is accepted. The parse still returns normally, so these are warnings and
	// not errors.
	parse_dump("table t = { { int a = 1.5, indexed float f = 2.0, indexed int i = 3 }, { 1, 2.0, 3 } };");
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Field value type doesn't match field type"), std::string::npos) << err;
	// The number is the type code: 2 is float and 1 is int, in the order used by ex_strtype.
	EXPECT_NE(err.find("Unexpected type for indexed field: 2"), std::string::npos) << err;
	EXPECT_EQ(err.find("Unexpected type for indexed field: 1"), std::string::npos) << err;
}

TEST(ex_parse, errors)
{
	struct bad {
		std::string src;
		const char *message;
	};
	std::string deep = "list l = ";
	for (int i = 0; i < 3000; i++)
		deep += "{ (list) ";
	const bad cases[] = {
		{ "", "ERROR: at line 1: syntax error" },
		{ "int a = 1\n\nint b = 2;", "ERROR: at line 3: syntax error" },
		{ "int n = 5-3;", "ERROR: at line 1: syntax error" },
		{ "float f = 1;", "ERROR: at line 1: syntax error" },
		{ "int a = \"x", "ERROR: at line 1: syntax error" },
		{ "table t = { };", "ERROR: at line 1: syntax error" },
		{ "table t = { {}, { 1 } };", "ERROR: at line 1: syntax error" },
		// A hexadecimal number stands only in a float's bit pattern, and
		// holds 32 bits.
		{ "float f = (float) 0x100000000;", "ERROR: at line 1: Hexadecimal number out of range (at most 0xFFFFFFFF)" },
		{ "float f = (float) 0x000000000000000000000000000000001FFFFFFFF;", "ERROR: at line 1: Hexadecimal number out of range" },
		{ "int i = 0x10;", "ERROR: at line 1: syntax error" },
		{ "list l = { 0x1F };", "ERROR: at line 1: syntax error" },
		{ "float f = (float) 16;", "ERROR: at line 1: syntax error" },
		{ "float f = (float) 0x;", "ERROR: at line 1: syntax error" },
		{ "list l = { 0xg };", "ERROR: at line 1: syntax error" },
		{ "float f = (float) -0x1;", "ERROR: at line 1: syntax error" },
		{ "float f = - -(float) 0x1;", "ERROR: at line 1: syntax error" },
		{ "string s = (float) 0x1;", "ERROR: at line 1: syntax error" },
		{ "float f = nan;", "ERROR: at line 1: syntax error" },
		{ "float f = -inf;", "ERROR: at line 1: syntax error" },
		{ "string s = \"abc\ndef\";", "ERROR: at line 1: Unterminated string literal" },
		{ "\n\nstring s = \"abc\\\ndef\n\";", "ERROR: at line 3: Unterminated string literal" },
		{ "table t = { { int a }, { 1 }, { 1, 2 } };", "Row has wrong number of columns" },
		{ "table t = { { table s { int a } }, { { {1, 2}, {3} } } };", "Number of columns in sub-table is not constant" },
		{ "list l = { 1, (tree) { a = 1 } };", "A tree cannot stand in a list or a table cell" },
		{ "table t = { { int a }, { (tree) {} } };", "A tree cannot stand in a list or a table cell" },
		{ deep, "ERROR: at line 1: memory exhausted" },
		{ "string s = \xff;", "iconv: " },
	};
	for (const bad &c : cases) {
		SCOPED_TRACE(c.src.substr(0, 80));
		EXPECT_FATAL(parse_dump(c.src), c.message);
	}
	// Conversion errors carry the usual fatal prefix; syntax errors do not.
	try {
		fatal_guard g;
		parse_dump("table t = { { int a }, { 1, 2 } };");
	} catch (const fatal_error &e) {
		EXPECT_EQ(std::string(e.what()).rfind("*ERROR*(", 0), 0u) << e.what();
	}
	try {
		fatal_guard g;
		parse_dump("int");
	} catch (const fatal_error &e) {
		EXPECT_STREQ(e.what(), "ERROR: at line 1: syntax error\n");
	}
}

TEST(ex_parse, includes_resolve_from_the_including_files_directory)
{
	scratch_dir tmp;
	// The second include comes after a file in sub has been read, so it shows that lookup returns
	// to the main file's directory: b must be 2 and sub/b.txt must not be picked up. val.txt holds
	// just a 7 and is included in the middle of a statement, which gives -7.
	write_file("main.txt", "int m = 0;\n#include \"sub/a.txt\"\n#include   \"b.txt\"\nint z = -\n#include \"val.txt\"\n;\n");
	write_file("sub/a.txt", "#include \"c.txt\"\nint a = 1;\n");
	write_file("sub/c.txt", "int c = 3;\n");
	write_file("sub/b.txt", "int wrong = 0;\n");
	write_file("b.txt", "int b = 2;\n");
	write_file("val.txt", "7");
	fs::path before = fs::current_path();
	EXPECT_EQ(parse_file_dump("main.txt"),
		"int \"m\" = 0\nint \"c\" = 3\nint \"a\" = 1\nint \"b\" = 2\nint \"z\" = -7\n");
	EXPECT_EQ(fs::current_path(), before);
}

TEST(ex_parse, include_failures_leave_the_working_directory_as_it_was)
{
	scratch_dir tmp;
	write_file("missing.txt", "#include \"sub/nope.txt\"\n");
	write_file("self.txt", "int a = 1;\n#include \"self.txt\"\n");
	write_file("loop/a.txt", "#include \"../loop/b.txt\"\n");
	write_file("loop/b.txt", "#include \"a.txt\"\n");
	write_file("bad/inner.txt", "\nint x = ;\n");
	write_file("bad.txt", "int a = 1;\n#include \"bad/inner.txt\"\n");
	// val.txt has no semicolon of its own; the one after the include here ends its statement.
	write_file("junk.txt", "#include xy \"val.txt\";");
	write_file("val.txt", "int v = 1");
	// A chain of 258 files, each including the next.
	for (int i = 0; i <= 257; i++) {
		std::string next = i < 257 ? "#include \"c" + std::to_string(i + 1) + ".txt\"\n" : "int end = 1;\n";
		write_file("chain/c" + std::to_string(i) + ".txt", next);
	}
	// Starting at c1 opens c1 to c257, which is 257 nested includes and one too many. Starting at
	// c2 opens 256, exactly the limit.
	write_file("chain.txt", "#include \"chain/c1.txt\"\n");
	write_file("chain_ok.txt", "#include \"chain/c2.txt\"\n");
	fs::path before = fs::current_path();
	struct bad {
		const char *file;
		const char *message;
	};
	const bad cases[] = {
		{ "missing.txt", "Failed to open included file 'sub/nope.txt': No such file or directory" },
		{ "self.txt", "Included file 'self.txt' includes itself" },
		{ "loop/a.txt", "Included file 'a.txt' includes itself" },
		{ "bad.txt", "ERROR: at line 3: syntax error" },
		{ "chain.txt", "Includes nested too deeply (more than 256 levels)" },
	};
	for (const bad &c : cases) {
		SCOPED_TRACE(c.file);
		// The main file's directory is the working directory.
		fs::path dir = fs::path(c.file).parent_path();
		// Only loop/a.txt has a directory part. Its loop passes through a second file and a path
		// with "..", and must still be recognised.
		if (!dir.empty())
			fs::current_path(dir);
		EXPECT_FATAL(parse_file_dump(fs::path(c.file).filename()), c.message);
		// Some of these failures happen while a file in another directory is being read, so the
		// parser has to restore the working directory on its error path too.
		EXPECT_EQ(fs::current_path(), dir.empty() ? before : before / dir);
		fs::current_path(before);
	}
	// 256 levels are fine; bytes before the path are copied to standard output.
	EXPECT_EQ(parse_file_dump("chain_ok.txt"), "int \"end\" = 1\n");
	testing::internal::CaptureStdout();
	EXPECT_EQ(parse_file_dump("junk.txt"), "int \"v\" = 1\n");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "xy");
}
