// INI reader: tokens, grammar, list-element merging, formations and every message.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fatal.h"
#include "tessel/ini.h"
#include "tessel/string.h"

static std::string render_value(const struct ini_value &v);

static std::string render_entries(const struct ini_entry *entries, int n)
{
	std::string out;
	for (int i = 0; i < n; i++) {
		if (i)
			out += " ";
		out += std::string(entries[i].name->text, entries[i].name->size) + "=" + render_value(entries[i].value);
	}
	return out;
}

// A compact form of a value: 5, true, "text", {a,b}, null, [i]:v, F{...}.
static std::string render_value(const struct ini_value &v)
{
	switch (v.type) {
	case INI_NULL:
		return "null";
	case INI_INTEGER:
		return std::to_string(v.i);
	case INI_BOOLEAN:
		return v.i ? "true" : "false";
	case INI_STRING:
		return "\"" + std::string(v.s->text, v.s->size) + "\"";
	case INI_LIST: {
		std::string out = "{";
		for (int i = 0; i < v.list_size; i++)
			out += (i ? "," : "") + render_value(v.list[i]);
		return out + "}";
	}
	case _INI_LIST_ENTRY:
		return "[" + std::to_string(v._list_pos) + "]:" + render_value(*v._list_value);
	case INI_FORMATION:
		return "F{" + render_entries(v.entries, v.nr_entries) + "}";
	default:
		return "?";
	}
}

// Parses the text; the rendering of its entries and what went to stdout.
static std::string parse_render(const std::string &text, std::string *echoed = nullptr)
{
	testing::internal::CaptureStdout();
	int n = -1;
	struct ini_entry *entries = ini_parse_string(text.data(), text.size(), &n);
	std::string out = render_entries(entries, n);
	ini_free_entries(entries, n);
	std::string echo = testing::internal::GetCapturedStdout();
	if (echoed)
		*echoed = echo;
	return out;
}

struct ini_case {
	const char *text;
	const char *expected;
};

TEST(ini, values_and_merging)
{
	static const ini_case cases[] = {
		{ "Source = { \"a.jaf\", \"b.inc\", }\n", "Source={\"a.jaf\",\"b.inc\"}" },
		{ "a = 1 b = true c = false d = \"s\" e = {} f = {{1,{}},\"x\"}",
		  "a=1 b=true c=false d=\"s\" e={} f={{1,{}},\"x\"}" },
		// Element assignments grow a list of unassigned elements; later ones fill it.
		{ "x[2] = 5", "x={null,null,5}" },
		{ "x[2] = 5\nx[0] = 1\nx[2] = {7}", "x={1,null,{7}}" },
		{ "x = {1} y = 2 x[3] = 4", "x={1,null,null,4} y=2" },
		// Two entries of one name are both kept; element assignments go to the first.
		{ "x = {} x = {9} x[0] = 1", "x={1} x={9}" },
		// A minus sign is no part of a number.
		{ "GameVersion = -1", "GameVersion=1" },
		{ "n = 007 m = 2147483647", "n=7 m=2147483647" },
		// No escapes in strings: a backslash is kept; comment marks are text.
		{ "p = \"a\\b\\\" q = 2", "p=\"a\\b\\\" q=2" },
		{ "s = \"tab\there; //no\r comment\"", "s=\"tab\there; //no\r comment\"" },
		{ "e = \"\"", "e=\"\"" },
		// Comments run to and include the line feed.
		{ "; note\n// note\na = 1 ; more\nb = 2 // more\n", "a=1 b=2" },
		{ "a = 1\r\n\tb = 2\r\n", "a=1 b=2" },
		// Keywords are case-sensitive; longer words are names.
		{ "trueish = true falsehood = false Formations = 1", "trueish=true falsehood=false Formations=1" },
		// Formations keep their entries in order, element assignments unmerged.
		{ "Formation \"F x\" { a = 1 b[1] = 2 Formation \"G\" { c = {} } } d = 3",
		  "F x=F{a=1 b=[1]:2 G=F{c={}}} d=3" },
	};
	for (const ini_case &c : cases)
		EXPECT_EQ(parse_render(c.text), c.expected) << c.text;
}

TEST(ini, other_characters_are_echoed)
{
	std::string echoed;
	EXPECT_EQ(parse_render("GameVersion = -1 . @ / \xff\n", &echoed), "GameVersion=1");
	EXPECT_EQ(echoed, "-.@/\xff");
	// On the last line with no line feed after it, ";" and "//" start no
	// comment: the marks are echoed and what follows is scanned.
	EXPECT_EQ(parse_render("a = 1 ; b = 2", &echoed), "a=1 b=2");
	EXPECT_EQ(echoed, ";");
	EXPECT_EQ(parse_render("a = 1 // b = 2", &echoed), "a=1 b=2");
	EXPECT_EQ(echoed, "//");
	// A NUL byte is one more character outside the tokens.
	EXPECT_EQ(parse_render(std::string("a = \"x\0y\" \0 b = 1", 17), &echoed), std::string("a=\"x\0y\" b=1", 11));
	EXPECT_EQ(echoed, std::string(1, '\0'));
}

TEST(ini, strings_of_any_length)
{
	std::string big(200000, 'x');
	EXPECT_EQ(parse_render("s = \"" + big + "\""), "s=\"" + big + "\"");
}

struct ini_error_case {
	const char *text;
	const char *message;
};

TEST(ini, errors)
{
	static const ini_error_case cases[] = {
		{ "", "at line 1: syntax error" },
		{ "\n\n; only comments\n", "at line 4: syntax error" },
		{ "a = 1\nb =\n\n}", "at line 4: syntax error" },
		// Names are letters and digits only; identifiers are no values.
		{ "a_b = 1", "at line 1: syntax error" },
		{ "a = b", "at line 1: syntax error" },
		{ "a = True", "at line 1: syntax error" },
		{ "formation \"F\" { a = 1 }", "at line 1: syntax error" },
		{ "Formation \"F\" { }", "at line 1: syntax error" },
		{ "a = {,}", "at line 1: syntax error" },
		{ "a = {1,,}", "at line 1: syntax error" },
		{ "a = {1 2}", "at line 1: syntax error" },
		{ "a[x] = 1", "at line 1: syntax error" },
		{ "a = 1 }", "at line 1: syntax error" },
		// A comment on the last line without a line feed is scanned.
		{ "a = 1 ; note", "at line 1: syntax error" },
		{ "a = \"one\ntwo\"", "Unterminated string literal at line 1" },
		{ "\na = \"no end", "Unterminated string literal at line 2" },
		{ "a = 2147483648", "Integer out of range at line 1" },
		{ "x = 1\nx[0] = 2", "list assignment to non-list: x[0]" },
		{ "Formation \"F\" { a = 1 } F[3] = 2", "list assignment to non-list: F[3]" },
		{ "x[65536] = 1", "list index too large: x[65536]" },
	};
	for (const ini_error_case &c : cases) {
		testing::internal::CaptureStdout();
		int n;
		EXPECT_FATAL(ini_parse_string(c.text, strlen(c.text), &n), c.message);
		testing::internal::GetCapturedStdout();
	}
	// The largest index is accepted.
	EXPECT_EQ(parse_render("x[65535] = 1").size(), std::string("x={").size() + 65535 * 5 + 2);
}

// Lists nest as deep as the parser's stack holds; beyond, the parse ends
// with a message instead of exhausting the process stack.
TEST(ini, deep_nesting)
{
	auto nested = [](int depth) { return "a = " + std::string(depth, '{') + std::string(depth, '}'); };
	EXPECT_EQ(parse_render(nested(3)), "a={{{}}}");
	int n;
	std::string text = nested(9990);
	struct ini_entry *entries = ini_parse_string(text.data(), text.size(), &n);
	ini_free_entries(entries, n);
	text = nested(100000);
	EXPECT_FATAL(ini_parse_string(text.data(), text.size(), &n), "at line 1: memory exhausted");
}

struct ini_files : testing::Test {
	std::string dir;
	void SetUp() override
	{
		char tmpl[] = "/tmp/tessel-ini-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override { (void)system(("rm -rf " + dir).c_str()); }
	std::string write(const char *name, const std::string &text)
	{
		std::string path = dir + "/" + name;
		FILE *f = fopen(path.c_str(), "wb");
		fwrite(text.data(), 1, text.size(), f);
		fclose(f);
		return path;
	}
};

TEST_F(ini_files, reads_files)
{
	std::string path = write("a.pje", "CodeName = \"x.ain\"\nSource[1] = \"b.jaf\"\n");
	int n = -1;
	struct ini_entry *entries = ini_parse(path.c_str(), &n);
	EXPECT_EQ(render_entries(entries, n), "CodeName=\"x.ain\" Source={null,\"b.jaf\"}");
	ini_free_entries(entries, n);
}

TEST_F(ini_files, open_failures)
{
	int n;
	std::string missing = dir + "/missing.inc";
	EXPECT_FATAL(ini_parse(missing.c_str(), &n), "failed to open '" + missing + "': No such file or directory");
	EXPECT_FATAL(ini_parse(dir.c_str(), &n), "failed to read '" + dir + "': Is a directory");
}

// Each file's lines count from 1, also after another file was read.
TEST_F(ini_files, line_numbers_per_file)
{
	std::string first = write("a.inc", "a = 1\n\n\n");
	std::string second = write("b.inc", "\nb = \n");
	int n;
	struct ini_entry *entries = ini_parse(first.c_str(), &n);
	ini_free_entries(entries, n);
	EXPECT_FATAL(ini_parse(second.c_str(), &n), "at line 3: syntax error");
}
