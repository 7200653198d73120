// The PO catalogue: which texts, in which order, with which references and escapes; every fixture complete.
#include <map>
#include <set>

#include "exports_test_util.h"
#include "support/fatal.h"
#include "tessel/instructions.h"
#include "tessel/string.h"

namespace {

// A version 8 model: functions NULL, "f" and "g"; strings "", "x" and
// whatever the test adds; message "hi".
struct po_model {
	struct ain *ain;
	po_model()
	{
		ain = ain_new(8);
		test_add_function(ain, "f");
		test_add_function(ain, "g");
		ain_add_string(ain, "x");
		free_string(ain->messages[0]);
		ain->messages[0] = cstr_to_string("hi");
	}
	~po_model() { ain_free(ain); }
	std::string dump(const exports_code &code)
	{
		exports_set_code(ain, code.bytes);
		return capture_stream([&](FILE *out) { ain_dump_po(out, ain, "/some/dir/game.ain", "CP932"); });
	}
};

// The catalogue without its header (everything up to the first blank line).
std::string entries_of(const std::string &po)
{
	size_t at = po.find("\n\n");
	return at == std::string::npos ? "" : po.substr(at + 1);
}

} // namespace

TEST(scrutor_po, header)
{
	exports_converters conv;
	po_model m;
	EXPECT_EQ(m.dump(exports_code()),
		"# Strings and messages of game.ain.\n"
		"# The context of each entry, s[N] or m[N], is the text's number: keep it.\n"
		"msgid \"\"\n"
		"msgstr \"\"\n"
		"\"Project-Id-Version: game.ain\\n\"\n"
		"\"PO-Revision-Date: \\n\"\n"
		"\"Last-Translator: \\n\"\n"
		"\"Language-Team: \\n\"\n"
		"\"Language: \\n\"\n"
		"\"MIME-Version: 1.0\\n\"\n"
		"\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
		"\"Content-Transfer-Encoding: 8bit\\n\"\n"
		"\n"
		"#. string\n"
		"#. not used by the code\n"
		"msgctxt \"s[1]\"\n"
		"msgid \"x\"\n"
		"msgstr \"\"\n"
		"\n"
		"#. message\n"
		"#. not used by the code\n"
		"msgctxt \"m[0]\"\n"
		"msgid \"hi\"\n"
		"msgstr \"\"\n");
}

// Strings of combined instructions and of string switch cases are entries
// where the code first uses them; every text comes once, with one
// reference per function that uses it; the unused texts close the
// catalogue, strings before messages.
TEST(scrutor_po, order_of_first_use_and_references)
{
	exports_converters conv;
	po_model m;
	for (const char *s : {"assigned", "compared", "case a", "case b", "unused"})
		ain_add_string(m.ain, s);
	ain_add_message(m.ain, "shown");
	ain_add_message(m.ain, "");
	// A string switch (number 0) with cases "case b", "case a"; an integer
	// switch whose case value 1 is no string.
	struct ain_switch sw[2] = {};
	sw[0].case_type = AIN_SWITCH_STRING;
	sw[0].nr_cases = 2;
	sw[0].cases = static_cast<struct ain_switch_case *>(xcalloc(2, sizeof(struct ain_switch_case)));
	sw[0].cases[0].value = 5;
	sw[0].cases[1].value = 4;
	sw[1].case_type = AIN_SWITCH_INT;
	sw[1].nr_cases = 1;
	sw[1].cases = static_cast<struct ain_switch_case *>(xcalloc(1, sizeof(struct ain_switch_case)));
	sw[1].cases[0].value = 1;
	m.ain->switches = static_cast<struct ain_switch *>(xcalloc(2, sizeof(struct ain_switch)));
	memcpy(m.ain->switches, sw, sizeof sw);
	m.ain->nr_switches = 2;

	exports_code code;
	code.op(FUNC, {1})
		.op(SH_S_ASSIGN_STR0, {2})
		.op(S_PUSH, {0})          // the empty string: no entry
		.op(MSG, {2})             // the empty message: no entry
		.op(FUNC, {2})
		.op(SH_LOCALSREF_EQ_STR0, {0, 3})
		.op(SWITCH, {1})
		.op(STRSWITCH, {0})
		.op(MSG, {1})
		.op(S_PUSH, {2})
		.op(FUNC, {1})
		.op(S_PUSH, {2})
		.op(SH_IF_SREF_NE_STR0, {3, 0});
	std::string po = entries_of(m.dump(code));
	EXPECT_EQ(po,
		"\n#. string\n#: f\n#: g\nmsgctxt \"s[2]\"\nmsgid \"assigned\"\nmsgstr \"\"\n"
		"\n#. string\n#: g\n#: f\nmsgctxt \"s[3]\"\nmsgid \"compared\"\nmsgstr \"\"\n"
		"\n#. string, used by a switch case\n#: g\nmsgctxt \"s[5]\"\nmsgid \"case b\"\nmsgstr \"\"\n"
		"\n#. string, used by a switch case\n#: g\nmsgctxt \"s[4]\"\nmsgid \"case a\"\nmsgstr \"\"\n"
		"\n#. message\n#: g\nmsgctxt \"m[1]\"\nmsgid \"shown\"\nmsgstr \"\"\n"
		"\n#. string\n#. not used by the code\nmsgctxt \"s[1]\"\nmsgid \"x\"\nmsgstr \"\"\n"
		"\n#. string\n#. not used by the code\nmsgctxt \"s[6]\"\nmsgid \"unused\"\nmsgstr \"\"\n"
		"\n#. message\n#. not used by the code\nmsgctxt \"m[0]\"\nmsgid \"hi\"\nmsgstr \"\"\n");
}

// Texts are converted into UTF-8 and escaped as C strings; a newline
// before the end starts the multi-line form.
TEST(scrutor_po, escapes_and_lines)
{
	exports_converters conv;
	struct row {
		const char *text;
		const char *msgid;
	};
	const row rows[] = {
		{"\x95\x5c", "msgid \"\xe8\xa1\xa8\"\n"},
		{"a\"b\\c", "msgid \"a\\\"b\\\\c\"\n"},
		{"tab\there\r\a\b\f\v\x01\x7f", "msgid \"tab\\there\\r\a\b\f\v\x01\x7f\"\n"},
		{"ends\n", "msgid \"ends\\n\"\n"},
		{"one\ntwo\n\nthree", "msgid \"\"\n\"one\\n\"\n\"two\\n\"\n\"\\n\"\n\"three\"\n"},
		{"\n\n", "msgid \"\"\n\"\\n\"\n\"\\n\"\n"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		po_model m;
		ain_add_string(m.ain, r.text);
		std::string po = entries_of(m.dump(exports_code().op(S_PUSH, {2})));
		size_t at = po.find("msgid ");
		ASSERT_NE(at, std::string::npos);
		EXPECT_EQ(po.substr(at, po.find("msgstr", at) - at), r.msgid);
	}
}

// Numbers outside their tables and bad code end the catalogue, as they end
// the text dump; so does a text the model's encoding does not read, named.
TEST(scrutor_po, refusals)
{
	exports_converters conv;
	struct row {
		const char *name;
		exports_code code;
		const char *message;
	};
	const row rows[] = {
		{"function", exports_code().op(FUNC, {3}), "Invalid function index: 3"},
		{"string", exports_code().op(S_PUSH, {9}), "Invalid string index: 9"},
		{"string of a combined instruction", exports_code().op(SH_S_ASSIGN_STR0, {-1}), "Invalid string index: -1"},
		{"message", exports_code().op(MSG, {1}), "Invalid message index: 1"},
		{"switch", exports_code().op(STRSWITCH, {0}), "Invalid switch index: 0"},
		{"opcode", exports_code().op(0x7fff), "Unknown/invalid opcode: 32767"},
		{"truncated", exports_code().op(S_PUSH, {}), "CODE section truncated?"},
		{"text", exports_code().op(S_PUSH, {2}), "s[2]: cannot be converted into UTF-8"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		po_model m;
		ain_add_string(m.ain, "bad\x82");
		EXPECT_FATAL(m.dump(r.code), r.message);
	}
}

// Every fixture whose code walks: each non-empty string and message of the
// model is an entry exactly once, and nothing else is.
TEST(scrutor_po, every_text_of_every_fixture_once)
{
	exports_converters conv;
	int checked = 0;
	for (size_t k = 0; k < aib_nr_fixtures; k++) {
		SCOPED_TRACE(aib_fixtures[k].name);
		struct ain *ain = exports_open_fixture(aib_fixtures[k].name);
		if (!ain)
			continue;
		std::string po;
		try {
			fatal_guard guard;
			po = capture_stream([&](FILE *out) { ain_dump_po(out, ain, "f.ain", "CP932"); });
		} catch (const fatal_error &) {
			ain_free(ain);
			continue;
		}
		checked++;
		std::map<std::string, int> contexts;
		for (size_t at = po.find("msgctxt \""); at != std::string::npos; at = po.find("msgctxt \"", at + 1))
			contexts[po.substr(at + 9, po.find('"', at + 9) - at - 9)]++;
		std::map<std::string, int> expected;
		for (int32_t i = 0; i < ain->nr_strings; i++) {
			if (ain->strings[i]->size > 0)
				expected["s[" + std::to_string(i) + "]"] = 1;
		}
		for (int32_t i = 0; i < ain->nr_messages; i++) {
			if (ain->messages[i]->size > 0)
				expected["m[" + std::to_string(i) + "]"] = 1;
		}
		EXPECT_EQ(contexts, expected);
		ain_free(ain);
	}
	EXPECT_GE(checked, 20);
}

// The file name is the system's (UTF-8), not a model text: written as it
// is, escaped, with bytes that are not UTF-8 as "?".
TEST(scrutor_po, file_name_in_the_header)
{
	exports_converters conv;
	struct row {
		const char *path;
		const char *comment;
		const char *field;
	};
	const row rows[] = {
		{"d/\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.ain", "# Strings and messages of \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.ain.\n",
			"\"Project-Id-Version: \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.ain\\n\"\n"},
		{"a\"b\\c.ain", "# Strings and messages of a\"b\\c.ain.\n", "\"Project-Id-Version: a\\\"b\\\\c.ain\\n\"\n"},
		{"bad\xff\x82.ain", "# Strings and messages of bad??.ain.\n", "\"Project-Id-Version: bad??.ain\\n\"\n"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.path);
		po_model m;
		exports_set_code(m.ain, {});
		std::string po = capture_stream([&](FILE *out) { ain_dump_po(out, m.ain, r.path, "CP932"); });
		EXPECT_EQ(po.substr(0, po.find('\n') + 1), r.comment);
		EXPECT_NE(po.find(r.field), std::string::npos) << po;
	}
}
