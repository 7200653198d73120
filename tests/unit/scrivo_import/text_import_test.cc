// The text import: round trips with the dump, the assignment syntax, messages, and what it keeps valid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_test_util.h"
#include "text_import.h"
#include "support/fatal.h"
#include "tessel/instructions.h"

namespace {

std::string string_at(struct ain *ain, int i)
{
	return import_bytes(ain->strings[i]);
}

std::string message_at(struct ain *ain, int i)
{
	return import_bytes(ain->messages[i]);
}

// Uncomments every entry line of a dump.
std::string uncommented(const std::string &dump)
{
	std::string out;
	size_t at = 0;
	while (at < dump.size()) {
		size_t nl = dump.find('\n', at);
		std::string line = dump.substr(at, nl == std::string::npos ? std::string::npos : nl + 1 - at);
		if (line.rfind(";s[", 0) == 0 || line.rfind(";m[", 0) == 0)
			line = line.substr(1);
		out += line;
		at = nl == std::string::npos ? dump.size() : nl + 1;
	}
	return out;
}

} // namespace

// Every fixture whose code dumps: the dump as written changes nothing;
// with every entry uncommented it sets every text to what it was.
TEST(text_import, dump_imports_back_unchanged_for_every_fixture)
{
	int dumped = 0;
	for (size_t i = 0; i < aib_nr_fixtures; i++) {
		SCOPED_TRACE(aib_fixtures[i].name);
		instructions_reset();
		struct ain *ain = import_open_fixture(aib_fixtures[i].name);
		ASSERT_NE(ain, nullptr);
		std::string dump;
		{
			fatal_guard guard;
			try {
				dump = import_text_dump_of(ain);
			} catch (const fatal_error &) {
				// Fixtures whose code does not dump.
				ain_free(ain);
				continue;
			}
		}
		dumped++;
		std::vector<std::string> before = import_texts(ain);
		struct string *first = ain->nr_strings > 1 ? ain->strings[1] : nullptr;
		import_text(ain, dump);
		EXPECT_EQ(import_texts(ain), before);
		if (first) {
			EXPECT_EQ(ain->strings[1], first) << "an unedited dump replaced a string";
		}
		import_text(ain, uncommented(dump));
		EXPECT_EQ(import_texts(ain), before);
		ain_free(ain);
	}
	EXPECT_GT(dumped, 10);
}

// One edited line changes exactly that string or message; the texts are
// converted into the AIN encoding.
TEST(text_import, an_edited_line_changes_exactly_its_text)
{
	instructions_reset();
	struct ain *ain = import_open_fixture("cp932");
	ASSERT_NE(ain, nullptr);
	std::vector<std::string> before = import_texts(ain);
	std::string dump = import_text_dump_of(ain);
	size_t at = dump.find(";s[2] = ");
	ASSERT_NE(at, std::string::npos);
	size_t end = dump.find('\n', at);
	dump.replace(at, end - at, "s[2] = \"\xE8\xA1\xA8\\\"x\"");
	import_text(ain, dump);
	std::vector<std::string> after = import_texts(ain);
	ASSERT_EQ(after.size(), before.size());
	for (size_t i = 0; i < before.size(); i++) {
		if (i == 2)
			EXPECT_EQ(after[i], "s\x95\x5C\"x");
		else
			EXPECT_EQ(after[i], before[i]) << i;
	}
	ain_free(ain);
}

// The assignment syntax: escapes, spacing, comments, line ends.
TEST(text_import, assignments_escapes_and_line_ends)
{
	struct text_case {
		const char *text;
		int string;
		const char *expected;
	};
	const text_case cases[] = {
		{"s[5] = \"a\\\"b\"\n", 5, "a\"b"},
		{"s[5]=\"x\"\n", 5, "x"},
		{" \t s [ 5 ] \t= \"x\" \t\n", 5, "x"},
		{"s[5] = \"\\n\\t\\r\\b\\f\\\\\\q\\\"\"\n", 5, "\n\t\r\b\f\\q\""},
		{"s[5] = \"tab\there\"\n", 5, "tab\there"},
		{"s[5] = \"x\" ; a comment\n", 5, "x"},
		{"s[5] = \"x\";\n", 5, "x"},
		{"s[5] = \"x\"\n;last comment\n", 5, "x"},
		{"; header\n\n;s[5] = \"no\"\n\ns[5] = \"yes\"\n", 5, "yes"},
		{"s[5] = \"one\"\ns[5] = \"two\"\n", 5, "two"},
		{"s[5] = \"crlf\"\r\ns[6] = \"x\"\r\n", 5, "crlf"},
		{"s[5] = \"a\\\r\nb\"\n", 5, "a\nb"},
		{"s[05] = \"lead\"\n", 5, "lead"},
		{"s[5] = \"\"\n", 5, ""},
		{"s[5] = \"\xE8\xA1\xA8\xE7\xA4\xBA\"\n", 5, "\x95\x5C\x8E\xA6"},
	};
	for (const text_case &c : cases) {
		SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
		struct ain *ain = small_model();
		import_text(ain, c.text);
		EXPECT_EQ(string_at(ain, c.string), c.expected);
		ain_free(ain);
	}

	struct ain *ain = small_model();
	import_text(ain, "m[3] = \"first\"\nm[3] = \"second\"\nm[0] = \"zero\"\n");
	EXPECT_EQ(message_at(ain, 3), "second");
	EXPECT_EQ(message_at(ain, 0), "zero");
	EXPECT_EQ(message_at(ain, 1), "m1");
	ain_free(ain);

	// A NUL byte in a literal is kept in the text.
	ain = small_model();
	import_text(ain, std::string("s[1] = \"a\0b\"\n", 13));
	EXPECT_EQ(string_at(ain, 1), std::string("a\0b", 3));
	// A literal longer than 64 KiB.
	std::string long_text(70000, 'x');
	import_text(ain, "s[2] = \"" + long_text + "\"\n");
	EXPECT_EQ(string_at(ain, 2), long_text);
	ain_free(ain);
}

// Parse errors name the line; nothing is applied unless the whole text
// parses and every number is in range.
TEST(text_import, problems_are_fatal_and_change_nothing)
{
	struct bad_text {
		std::string text;
		const char *message;
	};
	const bad_text cases[] = {
		{"s[1] = \"x\"", "ERROR: At line 1: syntax error"},
		{"s[1] = \"x\" ;comment", "ERROR: At line 1: syntax error"},
		{";a\n;b\ns[1] = \"abc\n\"\n", "ERROR: At line 3: Unterminated string literal"},
		{"s[1] = \"abc", "ERROR: At line 1: syntax error"},
		{"s[1] = \"abc\\", "ERROR: At line 1: syntax error"},
		{"s[1] = \"x\"\r", "ERROR: At line 1: syntax error"},
		{"s[1] = \"x\"\rs[2] = \"y\"\n", "ERROR: At line 1: syntax error"},
		{"\n\nx[1] = \"x\"\n", "ERROR: At line 3: syntax error"},
		{"s[1] = \n\"x\"\n", "ERROR: At line 2: syntax error"},
		{"s[-1] = \"x\"\n", "ERROR: At line 1: syntax error"},
		{"s[1] = x\n", "ERROR: At line 1: syntax error"},
		{"s[1] \"x\"\n", "ERROR: At line 1: syntax error"},
		{"s(1) = \"x\"\n", "ERROR: At line 1: syntax error"},
		{"S[1] = \"x\"\n", "ERROR: At line 1: syntax error"},
		{"s[1] = \"x\" \"y\"\n", "ERROR: At line 1: syntax error"},
		{"s[99999] = \"x\"\n", "Invalid string index: 99999"},
		{"m[5] = \"x\"\n", "Invalid message index: 5"},
		{"s[99999999999] = \"x\"\n", "Invalid string index: 2147483647"},
		{"s[1] = \"\xFF\"\n", "iconv: "},
		{"s[1] = \"ok\"\ns[2] = \"ok\"\ns[10] = \"x\"\n", "Invalid string index: 10"},
		{"s[1] = \"ok\"\nm[1] = \"ok\"\n!\n", "ERROR: At line 3: syntax error"},
	};
	for (const bad_text &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.text));
		struct ain *ain = small_model();
		std::vector<std::string> before = import_texts(ain);
		EXPECT_FATAL(import_text(ain, c.text), c.message);
		EXPECT_EQ(import_texts(ain), before);
		ain_free(ain);
	}
}

// The path reader: a missing file.
TEST(text_import, file_that_cannot_be_opened)
{
	struct ain *ain = small_model();
	EXPECT_FATAL(read_text("/nonexistent/t.txt", ain), "Opening input file '/nonexistent/t.txt': No such file or directory");
	ain_free(ain);
}

// Replaced strings: lookups by text find the new texts, and enum symbols
// that were a replaced string follow it.
TEST(text_import, string_index_and_enum_symbols_follow_the_new_texts)
{
	struct ain *ain = small_model();
	EXPECT_EQ(ain_add_string(ain, "s3"), 3);
	import_text(ain, "s[3] = \"three\"\ns[4] = \"s5\"\n");
	EXPECT_EQ(ain_add_string(ain, "three"), 3);
	EXPECT_EQ(ain_add_string(ain, "s5"), 4);
	int n = ain->nr_strings;
	EXPECT_EQ(ain_add_string(ain, "s3"), n);
	ain_free(ain);

	instructions_reset();
	ain = import_open_fixture("enums");
	ASSERT_NE(ain, nullptr);
	ASSERT_GT(ain->nr_enums, 0);
	ASSERT_GT(ain->enums[0].nr_symbols, 0);
	int sym = -1;
	for (int32_t i = 0; i < ain->nr_strings; i++) {
		if (ain->strings[i]->text == ain->enums[0].symbols[0])
			sym = i;
	}
	ASSERT_GE(sym, 0);
	import_text(ain, "s[" + std::to_string(sym) + "] = \"RENAMED\"\n");
	EXPECT_EQ(ain->enums[0].symbols[0], ain->strings[sym]->text);
	EXPECT_STREQ(ain->enums[0].symbols[0], "RENAMED");
	ain_free(ain);
}
