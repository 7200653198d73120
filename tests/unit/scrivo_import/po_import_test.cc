// The PO import: round trips with scrutor's catalogue, what PO editors write, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ain_text.h"
#include "import_test_util.h"
#include "po_import.h"
#include "support/fatal.h"

namespace {

// Warnings and messages of the run, collected instead of printed.
struct collected_output {
	// Warnings, errors and the fatal text all land in err in the order they are raised, so one
	// expected string can run from the ERROR lines straight into the fatal message. Text not meant
	// for stderr goes to out.
	std::string err, out;
	struct sys_capture capture;
	// The capture that was active before this one. The destructor puts it back, so collectors may
	// nest as long as they end in reverse order.
	struct sys_capture *old;
	collected_output()
	{
		// A lambda without captures converts to a plain function pointer, so the object has to
		// travel through the user argument.
		capture.write = [](void *user, bool to_stderr, const char *text, size_t len) {
			auto *self = static_cast<collected_output *>(user);
			(to_stderr ? self->err : self->out).append(text, len);
		};
		capture.fatal = [](void *user, const char *text) { static_cast<collected_output *>(user)->err += text; };
		// The callbacks write through this address, so the object must stay where it was built; a
		// copy would still send its text to the original.
		capture.user = this;
		old = sys_set_capture(&capture);
	}
	~collected_output() { sys_set_capture(old); }
};

// The name "t.po" is the prefix that the expected messages carry before the line number.
void import_po(struct ain *ain, const std::string &text)
{
	read_po_memory(text.data(), text.size(), "t.po", ain);
}

std::string catalogue_of(struct ain *ain)
{
	// The initialiser of a static local runs on the first call only, so the converters are opened
	// and installed once, however many catalogues are dumped.
	static const bool converters = [] {
		scrutor_set_converters(tessel_iconv_open("UTF-8", "CP932"), tessel_iconv_open("UTF-8", "CP932"));
		scrutor_set_encodings("CP932", "UTF-8");
		return true;
	}();
	(void)converters;
	return capture_stream([&](FILE *f) { ain_dump_po(f, ain, "dir/game.ain", "CP932"); });
}

const char HEADER[] =
	"msgid \"\"\n"
	"msgstr \"\"\n"
	"\"Content-Type: text/plain; charset=UTF-8\\n\"\n";

} // namespace

// The catalogue of every fixture imports as no change, untranslated and
// with every msgstr set to its msgid (which checks each msgid against the
// model's text: a mismatch would warn).
TEST(po_import, catalogue_imports_back_unchanged_for_every_fixture)
{
	scrivo_set_converters("UTF-8", "CP932");
	int fixtures = 0;
	for (size_t k = 0; k < aib_nr_fixtures; k++) {
		SCOPED_TRACE(aib_fixtures[k].name);
		struct ain *ain = import_open_fixture(aib_fixtures[k].name);
		// A fixture that yields no model is skipped and not counted.
		if (!ain)
			continue;
		std::string po;
		// Only the dump is inside the try block. A fatal error in the imports further down is not
		// mistaken for a fixture that cannot be dumped.
		try {
			fatal_guard guard;
			po = catalogue_of(ain);
		} catch (const fatal_error &) {
			// The fixtures with bad code: the text dump refuses them too.
			ain_free(ain);
			continue;
		}
		fixtures++;
		std::vector<std::string> before = import_texts(ain);
		// Every msgstr "" becomes a copy of the msgid lines before it.
		std::string translated;
		// The msgid's quoted lines exactly as the dump wrote them, escapes included, so that they
		// can be pasted after msgstr without decoding.
		std::string id;
		size_t at = 0;
		bool in_id = false;
		while (at < po.size()) {
			// Each line, the last one included, must end in a newline, since the next search
			// starts just after the one found.
			size_t nl = po.find('\n', at);
			std::string line = po.substr(at, nl - at);
			at = nl + 1;
			if (line.rfind("msgid ", 0) == 0) {
				in_id = true;
				id = line.substr(6) + "\n";
			} else if (in_id && line.rfind("\"", 0) == 0) {
				id += line + "\n";
			} else if (line == "msgstr \"\"" && id != "\"\"\n") {
				// The header is left alone: its id is just the empty string's line. A long msgid
				// also starts with an empty string, but its continuation lines make id longer, so
				// it is copied.
				in_id = false;
				// id already ends in a newline, and continue keeps the original empty msgstr from
				// being appended as well.
				translated += "msgstr " + id;
				continue;
			} else {
				// Any other line ends the msgid, so quoted lines that continue a msgstr, such as
				// the header's charset, are not added to id.
				in_id = false;
			}
			translated += line + "\n";
		}
		collected_output out;
		import_po(ain, po);
		import_po(ain, translated);
		// A msgid that differs from the model's text would leave a warning here, even where the
		// texts come out the same.
		EXPECT_EQ(out.err, "");
		EXPECT_EQ(import_texts(ain), before);
		ain_free(ain);
	}
	// Without a lower bound the test would pass if every fixture were skipped.
	EXPECT_GE(fixtures, 20);
}

// What PO editors write: every form is read the same way.
TEST(po_import, what_editors_write)
{
	struct row {
		const char *name;
		std::string catalogue;
		// Index of the string to look at, and below it the bytes expected there, in the model's
		// encoding and not the catalogue's UTF-8.
		int string;
		std::string text;
	};
	// Stops before msgstr so that each row can add its own.
	const std::string entry = "msgctxt \"s[3]\"\nmsgid \"s3\"\n";
	// In the escapes row an octal escape takes at most three digits: \0610 is \061, the digit 1,
	// followed by a plain 0. In the UTF-8 row the first character becomes 95 5C in CP932, whose
	// second byte equals a backslash and must arrive as it is.
	const row rows[] = {
		{"one line", entry + "msgstr \"new\"\n", 3, "new"},
		{"header first", HEADER + std::string("\n") + entry + "msgstr \"new\"\n", 3, "new"},
		{"continued strings", "msgctxt \"s[\"\n\"3]\"\nmsgid \"\"\n\"s3\"\nmsgstr \"\"\n\"a\\n\"\n\"b\"\n", 3, "a\nb"},
		{"C escapes", entry + "msgstr \"\\a\\b\\f\\v\\t\\r\\n\\\\\\\"\\'\\?\\x41\\101\\0610\"\n", 3,
			std::string("\a\b\f\v\t\r\n\\\"'?AA10")},
		{"UTF-8 text", entry + "msgstr \"\xe8\xa1\xa8\xe7\xa4\xba\"\n", 3, "\x95\x5c\x8e\xa6"},
		{"CRLF", "msgctxt \"s[3]\"\r\nmsgid \"s3\"\r\nmsgstr \"\"\r\n\"x\"\r\n", 3, "x"},
		{"byte-order mark", "\xEF\xBB\xBF" + entry + "msgstr \"bom\"\n", 3, "bom"},
		{"comments and blank lines", "# c\n#. x\n#: f g\n#| msgid \"old\"\n\n" + entry + "\nmsgstr \"c\"\n", 3, "c"},
		{"obsolete entries", "#~ msgctxt \"s[3]\"\n#~ msgid \"s3\"\n#~ msgstr \"old\"\n\n" + entry + "msgstr \"live\"\n"
			"\n#~ msgctxt \"s[3]\"\n#~ msgid \"s3\"\n#~ msgstr \"older\"\n", 3, "live"},
		{"indented keywords and no final newline", "  msgctxt \"s[3]\"\n\tmsgid \"s3\"\nmsgstr  \"n\"", 3, "n"},
		{"twice: the last counts", entry + "msgstr \"one\"\n\n" + entry + "msgstr \"two\"\n", 3, "two"},
		{"fuzzy entry", "#, fuzzy\n" + entry + "msgstr \"no\"\n", 3, "s3"},
		{"fuzzy among other flags", "#, c-format, fuzzy\n" + entry + "msgstr \"no\"\n", 3, "s3"},
		{"empty translation", entry + "msgstr \"\"\n", 3, "s3"},
		{"the flag belongs to the entry after it", "#, fuzzy\n" + entry + "msgstr \"no\"\n\n"
			"msgctxt \"s[4]\"\nmsgid \"s4\"\nmsgstr \"yes\"\n", 4, "yes"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		struct ain *ain = small_model();
		collected_output out;
		import_po(ain, r.catalogue);
		EXPECT_EQ(import_bytes(ain->strings[r.string]), r.text);
		// The other strings must keep their texts; in the last row this also shows that the fuzzy
		// s[3] was not applied.
		for (int i = 1; i < 10; i++) {
			if (i != r.string) {
				EXPECT_EQ(import_bytes(ain->strings[i]), "s" + std::to_string(i));
			}
		}
		ain_free(ain);
	}
}

// The count of changes, and warnings that name the entry: a msgid that no
// longer matches, a text translated twice.
TEST(po_import, counts_and_warnings)
{
	struct ain *ain = small_model();
	collected_output out;
	import_po(ain, "msgctxt \"s[1]\"\nmsgid \"old\"\nmsgstr \"x\"\n\n"
		"msgctxt \"m[2]\"\nmsgid \"m2\"\nmsgstr \"y\"\n\n"
		"msgctxt \"m[2]\"\nmsgid \"m2\"\nmsgstr \"z\"\n\n"
		"msgctxt \"s[2]\"\nmsgid \"other\"\nmsgstr \"\"\n");
	EXPECT_EQ(out.err,
		"WARNING: t.po:1: s[1]: the msgid is not the model's text any more; the translation is applied\n"
		"WARNING: t.po:9: m[2] is translated more than once; the last translation counts\n");
	// m[2] is translated twice but counts as one changed message.
	EXPECT_EQ(out.out, "PO catalogue 't.po': 1 string and 1 message changed\n");
	EXPECT_EQ(import_bytes(ain->strings[1]), "x");
	EXPECT_EQ(import_bytes(ain->messages[2]), "z");
	EXPECT_EQ(import_bytes(ain->strings[2]), "s2");
	ain_free(ain);
}

// Entries that cannot be applied are all reported, each with its line,
// and nothing changes; syntax errors end the reading where they are.
TEST(po_import, refusals_name_the_line_and_change_nothing)
{
	struct row {
		const char *name;
		std::string catalogue;
		// Text that must occur somewhere in the collected errors, not the whole output.
		std::string messages;
	};
	const row rows[] = {
		{"three untranslatable entries",
			"msgctxt \"s[1]\"\nmsgid \"s1\"\nmsgstr \"caf\xc3\xa9\"\n\n"
			"msgctxt \"s[2]\"\nmsgid \"s2\"\nmsgstr \"ok\"\n\n"
			"msgctxt \"m[1]\"\nmsgid \"m1\"\nmsgstr \"\xc3\xa7\xc3\xa0 et \xc3\xa7\xc3\xa0\"\n\n"
			"msgctxt \"s[3]\"\nmsgid \"s3\"\nmsgstr \"\"\n\"bad \xff\"\n",
			"ERROR: t.po:3: s[1]: U+00E9 '\xc3\xa9' cannot be written in CP932\n"
			"ERROR: t.po:11: m[1]: U+00E7 '\xc3\xa7', U+00E0 '\xc3\xa0' cannot be written in CP932\n"
			"ERROR: t.po:15: s[3]: byte 0xFF is not valid UTF-8\n"
			"*ERROR*(src/tools/scrivo/po_import/po_import.cc:read_po_memory:"},
		{"unknown context", "msgctxt \"x[1]\"\nmsgid \"s1\"\nmsgstr \"a\"\n",
			"ERROR: t.po:1: unknown msgctxt \"x[1]\" (expected s[N] or m[N])\n"},
		{"out of range", "msgctxt \"s[10]\"\nmsgid \"s1\"\nmsgstr \"\"\n\nmsgctxt \"m[99999999999]\"\nmsgid \"s1\"\nmsgstr \"\"\n",
			"ERROR: t.po:1: msgctxt \"s[10]\": the model has no string 10 (it has 10 strings)\n"
			"ERROR: t.po:5: msgctxt \"m[99999999999]\": the model has no message 2147483647 (it has 5 messages)\n"},
		{"no context", "msgid \"s1\"\nmsgstr \"a\"\n", "ERROR: t.po:1: an entry without msgctxt"},
		{"plural forms", "msgctxt \"s[1]\"\nmsgid \"s1\"\nmsgid_plural \"s1s\"\nmsgstr[0] \"a\"\nmsgstr[1] \"b\"\n",
			"ERROR: t.po:1: s[1]: plural forms (msgid_plural) are refused: the engine has none"},
		{"another charset", "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n",
			"ERROR: t.po:2: the catalogue's charset is ISO-8859-1; convert it into UTF-8 first"},
		{"unterminated string", "msgctxt \"s[1]\"\nmsgid \"s1\nmsgstr \"a\"\n", "ERROR: t.po:2: unterminated string"},
		{"text after a string", "msgctxt \"s[1]\" x\n", "ERROR: t.po:1: unexpected text after a string"},
		{"unknown keyword", "msgctxt \"s[1]\"\nmsgfoo \"x\"\n", "ERROR: t.po:2: unknown keyword 'msgfoo'"},
		{"keyword without string", "msgctxt \"s[1]\"\nmsgid\n", "ERROR: t.po:2: a string must follow msgid"},
		{"msgstr first", "msgstr \"a\"\n", "ERROR: t.po:1: msgstr without msgid"},
		{"no msgstr", "msgctxt \"s[1]\"\nmsgid \"s1\"\n\nmsgid \"s2\"\n", "ERROR: t.po:4: missing msgstr before this msgid"},
		{"ends inside an entry", "msgctxt \"s[1]\"\nmsgid \"s1\"\n", "ERROR: t.po:2: the catalogue ends inside an entry"},
		{"stray string", "\"x\"\n", "ERROR: t.po:1: a string that continues no keyword"},
		{"bad escape", "msgctxt \"s[1]\"\nmsgid \"\\q\"\n", "ERROR: t.po:2: invalid escape sequence \\q"},
		{"bad hex escape", "msgctxt \"s[1]\"\nmsgid \"\\xg\"\n", "ERROR: t.po:2: \\x without hexadecimal digits"},
		{"problems before a syntax error are reported first",
			"msgctxt \"q\"\nmsgid \"s1\"\nmsgstr \"a\"\n\nmsgid \"x\"\nmsgid \"y\"\n",
			"ERROR: t.po:1: unknown msgctxt \"q\" (expected s[N] or m[N])\nERROR: t.po:6: missing msgstr"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		struct ain *ain = small_model();
		std::vector<std::string> before = import_texts(ain);
		collected_output out;
		try {
			fatal_guard guard;
			import_po(ain, r.catalogue);
			// Reached only if the import returns instead of ending in a fatal error.
			ADD_FAILURE() << "expected a fatal error";
		} catch (const fatal_error &e) {
			EXPECT_EQ(e.status, 1);
		}
		EXPECT_NE(out.err.find(r.messages), std::string::npos) << out.err;
		// Valid entries must not be applied either, such as s[2] with "ok" between the
		// untranslatable ones.
		EXPECT_EQ(import_texts(ain), before);
		ain_free(ain);
	}
}

// Replaced strings keep the enum symbols and the string index right, as
// the text import does.
TEST(po_import, string_index_follows_the_new_texts)
{
	struct ain *ain = small_model();
	// Adding a text the model already has returns its index, here 4.
	EXPECT_EQ(ain_add_string(ain, "s4"), 4);
	collected_output out;
	import_po(ain, "msgctxt \"s[4]\"\nmsgid \"s4\"\nmsgstr \"four\"\n");
	EXPECT_EQ(ain_add_string(ain, "four"), 4);
	// Still ten strings, so both calls found an existing entry and neither appended one.
	EXPECT_EQ(ain->nr_strings, 10);
	ain_free(ain);
}

// The path reader: a missing file.
TEST(po_import, file_that_cannot_be_opened)
{
	struct ain *ain = small_model();
	EXPECT_FATAL(read_po("/nonexistent/t.po", ain), "Opening input file '/nonexistent/t.po': No such file or directory");
	ain_free(ain);
}
