// The import's JSON reader against cJSON: the same texts accepted, the same values read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json.h"
#include "json_import_parser.h"
#include "json_render.h"
#include "fixtures.h"
#include "tessel/ain.h"

namespace {

void expect_same_as_cjson(const std::string &text)
{
	std::string ours, theirs;
	bool ok_ours = json_render_ours(text.data(), text.size(), &ours);
	bool ok_theirs = json_render_theirs(text.data(), text.size(), &theirs);
	EXPECT_EQ(ok_ours, ok_theirs) << "accepted differently";
	EXPECT_EQ(ours, theirs);
	EXPECT_EQ(jp_check(text.data(), text.size()), ok_theirs);
}

std::string nested(int depth, const char *open, const char *close)
{
	std::string s;
	for (int i = 0; i < depth; i++)
		s += open;
	for (int i = 0; i < depth; i++)
		s += close;
	return s;
}

} // namespace

// Texts where cJSON's grammar differs from the letter of JSON, or where a
// reader is easily off by one: each is accepted or refused as cJSON does,
// with the same values.
TEST(json_reader, accepts_what_cjson_accepts)
{
	using namespace std::string_literals;
	const std::vector<std::string> cases = {
		"", " ", "\t\n", "5", " 5 ", "-", "-0", "[-0]", "01", "[007]", "1.", "[1.]", ".5", "-.5", "[-.5]",
		"+1", "[+1]", "-+1", "1e", "[1e]", "1e+", "[1E5]", "[1e-5]", "[1.5e+3]", "1.5.6", "[1.5.6]",
		"[1e5e5]", "[1.e3]", "[9007199254740993]", "[123456789012345678901234567890]", "[1e400]", "[-1e400]",
		"[4294967295]", "[2147483648]", "[-2147483649]",
		// Numbers longer than the 63 bytes cJSON hands to strtod.
		"1" + std::string(70, '0'), "[1" + std::string(70, '0') + "]", "[0." + std::string(62, '1') + "]",
		"nul", "null", "nullx", "[nullx]", "tru", "true", "false", "fals", "[true,]", "[,]", "[]", "[ ]", "[",
		"]", "{}", "{ }", "{,}", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{\"a\" : 1 , \"b\":[]}", "{a:1}",
		"{\"a\":1", "{\"a\":1}}", "[1]x", "[1] [2]",
		// Strings: escapes, \u forms, the pairing of backslashes, raw bytes.
		"\"abc", "\"abc\"", "\"a\\\"", "\"a\\", "\"\\x\"", "\"\\/\\b\\f\\n\\r\\t\\\\\\\"\"", "\"\\u12\"",
		"\"\\u0041\"", "\"\\u00e9\\u3042\"", "\"\\u123g\"", "\"\\uZZZZ\"", "\"\\ud800\"", "\"\\udc00\"",
		"\"\\ud83d\\ude00\"", "\"\\ud800\\u0041\"", "\"\\ud800\\udc00x\"", "\"\\u00\\\"x\"", "\"\\u000\\\\\"",
		"\"a\\u0000b\"", "\"a\0b\""s, "\"tab\there\"", "\"\x01\x1f\"", "\"\xff\xfe\x83\x5c\"",
		"{\"k\\u0000x\":1}", "{\"\":1}", "{\"a\":1,\"a\":2}",
		// Whitespace is every byte up to 32, NUL included.
		"\0[1]"s, "[1,\0 2]"s, "\x01\x02[\x1f]", "[1 \x7f]",
		// A byte-order mark is skipped only when more than one byte follows.
		"\xEF\xBB\xBF", "\xEF\xBB\xBF" "5", "\xEF\xBB\xBF" " 5", "\xEF\xBB\xBF" "[1]", "\xEF\xBB\xBF\xEF\xBB\xBF" "[1]",
		// The nesting limit: 1000 levels are read, 1001 are not.
		nested(1000, "[", "]"), nested(1001, "[", "]"), "[" + nested(999, "{\"a\":", "}") + "]",
		"[" + nested(1000, "{\"a\":", "}") + "]", nested(999, "[", "]") + "]",
	};
	for (const std::string &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.size() > 80 ? c.substr(0, 80) + "..." : c));
		expect_same_as_cjson(c);
	}
}

// Every prefix of a real document: only the whole one (and no shorter) is
// accepted, by both.
TEST(json_reader, prefixes_of_an_export_are_refused_like_cjson)
{
	const aib_fixture *f = aib_find_fixture("exports");
	ASSERT_NE(f, nullptr);
	std::vector<uint8_t> plain = f->build();
	int error = 0;
	struct ain *ain = ain_open_plain(plain.data(), plain.size(), &error);
	ASSERT_NE(ain, nullptr);
	cJSON *doc = ain_json_document(ain);
	char *printed = cJSON_Print(doc);
	std::string text = printed;
	cJSON_free(printed);
	cJSON_Delete(doc);
	ain_free(ain);

	for (size_t n = 0; n <= text.size(); n++) {
		SCOPED_TRACE(n);
		expect_same_as_cjson(text.substr(0, n));
		if (HasFailure())
			break;
	}
}

// Stepping through a document member by member reads what a whole-value
// read gives, and reports how each container ends.
TEST(json_reader, stream_steps_through_objects_and_arrays)
{
	const std::string text = "\xEF\xBB\xBF {\"a\" : [1, {\"b\":null}] , \"c\":\"x\\ty\", \"d\":[]}";
	jp_stream s;
	ASSERT_TRUE(jp_begin(&s, text.data(), text.size()));
	ASSERT_EQ(jp_peek(&s), '{');
	bool empty = true;
	ASSERT_TRUE(jp_enter(&s, '{', &empty));
	EXPECT_FALSE(empty);
	EXPECT_EQ(s.depth, 1);

	std::vector<jp_node> tape;
	jp_span key;
	std::string scratch;
	size_t len;
	ASSERT_TRUE(jp_key(&s, &key));
	EXPECT_TRUE(jp_key_equals(text.data(), key.begin, key.end, key.escaped, "A", 1));
	ASSERT_TRUE(jp_enter(&s, '[', &empty));
	ASSERT_TRUE(jp_value(&s, &tape));
	EXPECT_EQ(tape[0].kind, JP_NUMBER);
	EXPECT_EQ(tape[0].number, 1.0);
	EXPECT_EQ(jp_next(&s, ']'), 1);
	ASSERT_TRUE(jp_value(&s, &tape));
	ASSERT_EQ(tape.size(), 3u);
	EXPECT_EQ(tape[0].kind, JP_OBJECT);
	EXPECT_EQ(tape[0].next, 3u);
	EXPECT_EQ(tape[2].kind, JP_NULL);
	EXPECT_EQ(jp_next(&s, ']'), 0);
	EXPECT_EQ(s.depth, 1);
	EXPECT_EQ(jp_next(&s, '}'), 1);

	ASSERT_TRUE(jp_key(&s, &key));
	ASSERT_TRUE(jp_value(&s, &tape));
	const char *value = jp_string(text.data(), tape[0].str.begin, tape[0].str.end, tape[0].escaped, &scratch, &len);
	EXPECT_EQ(std::string(value, len), "x\ty");
	EXPECT_EQ(jp_next(&s, '}'), 1);
	ASSERT_TRUE(jp_key(&s, &key));
	ASSERT_TRUE(jp_enter(&s, '[', &empty));
	EXPECT_TRUE(empty);
	EXPECT_EQ(jp_next(&s, '}'), 0);
	EXPECT_EQ(s.depth, 0);
	EXPECT_EQ(jp_peek(&s), -1);
}

// Keys compare as cJSON compares them: letters in any case, up to a NUL.
TEST(json_reader, keys_match_ignoring_case_up_to_a_nul)
{
	struct key_case {
		const char *json_key;
		const char *name;
		bool equal;
	};
	const key_case cases[] = {
		{"name", "name", true},
		{"NaMe", "name", true},
		{"name2", "name", false},
		{"nam", "name", false},
		{"name\\u0000junk", "name", true},
		{"N\\u0041ME", "name", true},
		{"group-index", "GROUP-INDEX", true},
		{"group_index", "group-index", false},
		{"\\u00c9", "\\u00e9", false},
	};
	for (const key_case &c : cases) {
		SCOPED_TRACE(c.json_key);
		std::string text = std::string("\"") + c.json_key + "\"";
		jp_stream s;
		std::vector<jp_node> tape;
		ASSERT_TRUE(jp_begin(&s, text.data(), text.size()));
		ASSERT_TRUE(jp_value(&s, &tape));
		EXPECT_EQ(jp_key_equals(text.data(), tape[0].str.begin, tape[0].str.end, tape[0].escaped, c.name, strlen(c.name)), c.equal);
	}
}
