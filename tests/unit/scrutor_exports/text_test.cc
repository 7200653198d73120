// The text dump on hand-made code: encodings, escapes and the refusals.
#include "exports_test_util.h"
#include "support/fatal.h"
#include "tessel/instructions.h"
#include "tessel/string.h"

namespace {

// A version 8 model: functions NULL and "f", strings "" "x", messages "hi".
struct text_model {
	struct ain *ain;
	text_model()
	{
		ain = ain_new(8);
		test_add_function(ain, "f");
		ain_add_string(ain, "x");
		free_string(ain->messages[0]);
		ain->messages[0] = cstr_to_string("hi");
	}
	~text_model() { ain_free(ain); }
	std::string dump(const exports_code &code, std::string *partial = nullptr)
	{
		exports_set_code(ain, code.bytes);
		return capture_stream([&](FILE *out) { ain_dump_text(out, ain); }, partial);
	}
};

} // namespace

TEST(scrutor_text, empty_code_gives_nothing)
{
	exports_converters conv;
	text_model m;
	EXPECT_EQ(m.dump(exports_code()), "");
}

// The escapes apply to the converted bytes: in CP932 output the second
// byte of "表" (0x5C) is escaped, in UTF-8 output there is no such byte.
TEST(scrutor_text, escapes_apply_to_output_bytes)
{
	const char *text = "\x95\x5c\"\\\n\t\r";
	{
		exports_converters conv("UTF-8");
		text_model m;
		ain_add_string(m.ain, text);
		EXPECT_EQ(m.dump(exports_code().op(S_PUSH, {2})), ";s[2] = \"\xe8\xa1\xa8\\\"\\\\\\n\t\r\"\n");
	}
	{
		exports_converters conv("CP932");
		text_model m;
		ain_add_string(m.ain, text);
		EXPECT_EQ(m.dump(exports_code().op(S_PUSH, {2})), ";s[2] = \"\x95\x5c\x5c\\\"\\\\\\n\t\r\"\n");
	}
}

// Bad numbers and bad code end the dump; what was written stays written.
TEST(scrutor_text, refusals)
{
	exports_converters conv;
	struct row {
		const char *name;
		exports_code code;
		const char *message;
		const char *written;
	};
	const row rows[] = {
		{"function past the table", exports_code().op(FUNC, {2}), "Invalid function index: 2", ""},
		{"negative function", exports_code().op(FUNC, {-1}), "Invalid function index: -1", ""},
		{"string past the table", exports_code().op(S_PUSH, {1}).op(S_PUSH, {2}), "Invalid string index: 2",
			";s[1] = \"x\"\n"},
		{"negative string", exports_code().op(S_PUSH, {-1}), "Invalid string index: -1", ""},
		// The header goes out before the message number is checked.
		{"message past the table", exports_code().op(FUNC, {1}).op(MSG, {1}), "Invalid message index: 1", "\n; f\n"},
		{"unknown opcode", exports_code().op(MSG, {0}).op(0xffff), "Unknown/invalid opcode: 65535",
			";m[0] = \"hi\"\n"},
		{"truncated", exports_code().op(S_PUSH, {1}).op(MSG, {}), "CODE section truncated?", ";s[1] = \"x\"\n"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		text_model m;
		std::string partial;
		EXPECT_FATAL(m.dump(r.code, &partial), r.message);
		EXPECT_EQ(partial, r.written);
	}
}

// Entries are written a block at a time: a refusal after several blocks
// still leaves every entry before it written, in order.
TEST(scrutor_text, refusal_after_many_entries_keeps_them)
{
	exports_converters conv;
	for (int ending : {0, 1}) {
		SCOPED_TRACE(ending);
		text_model m;
		exports_code code;
		code.op(FUNC, {1});
		std::string expected = "\n; f\n";
		for (int i = 0; i < 10000; i++) {
			code.op(i % 2 ? MSG : S_PUSH, {i % 2 ? 0 : 1});
			expected += i % 2 ? ";m[0] = \"hi\"\n" : ";s[1] = \"x\"\n";
		}
		if (ending == 0)
			code.op(S_PUSH, {7});
		else
			code.op(0x4000);
		std::string partial;
		EXPECT_FATAL(m.dump(code, &partial), ending == 0 ? "Invalid string index: 7" : "Unknown/invalid opcode: 16384");
		EXPECT_EQ(partial, expected);
	}
}

// A text that cannot be converted ends the dump as iconv ends it, with
// every line before it written: for a string the header of its function,
// for a function's name the start of that header.
TEST(scrutor_text, unconvertible_text_keeps_earlier_lines)
{
	exports_converters conv("UTF-8");
	struct row {
		const char *name;
		bool bad_function_name;
		const char *written;
	};
	const row rows[] = {
		{"string", false, "\n; f\n;s[1] = \"x\"\n\n; g\n"},
		{"function name", true, "\n; f\n;s[1] = \"x\"\n\n; "},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		text_model m;
		// A lead byte with nothing after it.
		int32_t bad = ain_add_string(m.ain, "ok\x82");
		int32_t g = test_add_function(m.ain, r.bad_function_name ? "g\x82" : "g");
		exports_code code;
		code.op(FUNC, {1}).op(S_PUSH, {1}).op(FUNC, {g}).op(S_PUSH, {r.bad_function_name ? 1 : bad});
		std::string partial;
		EXPECT_FATAL(m.dump(code, &partial), "iconv: ");
		EXPECT_EQ(partial, r.written);
	}
}
