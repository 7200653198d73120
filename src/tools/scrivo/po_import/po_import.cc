// Strings and messages imported from a gettext PO catalogue: its reader and the entries applied to the model.
//
// The reader takes what PO editors write: comments of every kind, flags
// ("#, fuzzy"), obsolete entries ("#~", ignored), strings continued over
// several lines, every C escape, carriage-return line feeds and a UTF-8
// byte-order mark. It goes through the catalogue line by line and checks
// each entry as soon as it ends; the new texts are kept aside and stored
// in the model only when the whole catalogue has been read without a
// problem.
#include "po_import.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "ain_text.h"
#include "convert_report.h"
#include "tessel/ain.h"
#include "tessel/string.h"
#include "tessel/system.h"
#include "text_import.h"

namespace {

// Where the reader stands within an entry: after which keyword.
enum po_state {
	PO_NONE,
	PO_CTXT,
	PO_ID,
	PO_PLURAL,
	PO_STR,
};

struct po_entry {
	unsigned long line;
	unsigned long str_line;
	bool has_ctxt;
	bool fuzzy;
	bool plural;
	std::string ctxt;
	std::string id;
	std::string str;
};

struct po_problem {
	unsigned long line;
	std::string message;
};

struct po_reader {
	const char *name;
	struct ain *ain;
	unsigned long line;
	po_state state;
	bool pending_fuzzy;
	bool header_seen;
	po_entry entry;
	// The field that a string line continues; the strings of plural
	// forms are read into `discarded`.
	std::string *field;
	std::string discarded;
	std::vector<po_problem> problems;
	std::vector<text_replacement> replacements;
	// Per string and message: translated already (then a later entry
	// warns).
	std::vector<bool> string_done;
	std::vector<bool> message_done;
	int strings_changed;
	int messages_changed;
	bool keeps_ascii;
	std::vector<convert_failure> failures;

	po_reader(const char *n, struct ain *a)
		: name(n), ain(a), line(0), state(PO_NONE), pending_fuzzy(false), header_seen(false), entry{},
		  field(nullptr), strings_changed(0), messages_changed(0), keeps_ascii(false)
	{
	}
	~po_reader()
	{
		for (text_replacement &r : replacements) {
			if (r.text)
				free_string(r.text);
		}
	}
	po_reader(const po_reader &) = delete;
	po_reader &operator=(const po_reader &) = delete;
};

void po_report_problems(const struct po_reader *r)
{
	for (const po_problem &p : r->problems)
		sys_warning("ERROR: %s:%lu: %s\n", r->name, p.line, p.message.c_str());
}

[[noreturn]] void po_syntax_error(const struct po_reader *r, const std::string &message)
{
	po_report_problems(r);
	sys_error("ERROR: %s:%lu: %s\n", r->name, r->line, message.c_str());
}

void po_problem_at(struct po_reader *r, unsigned long line, std::string message)
{
	r->problems.push_back({line, std::move(message)});
}

bool is_ascii(const char *text, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		if (static_cast<unsigned char>(text[i]) >= 0x80)
			return false;
	}
	return true;
}

int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// The string literal at p (at its opening quote), appended unescaped to
// `out`; returns what follows the closing quote.
const char *po_literal(struct po_reader *r, const char *p, const char *end, std::string &out)
{
	p++;
	for (;;) {
		const char *run = p;
		while (p < end && *p != '"' && *p != '\\')
			p++;
		out.append(run, p);
		if (p == end)
			po_syntax_error(r, "unterminated string");
		if (*p == '"')
			return p + 1;
		// A backslash and what it stands for.
		if (++p == end)
			po_syntax_error(r, "unterminated string");
		char c = *p++;
		switch (c) {
		case 'n': out += '\n'; break;
		case 't': out += '\t'; break;
		case 'r': out += '\r'; break;
		case 'b': out += '\b'; break;
		case 'f': out += '\f'; break;
		case 'v': out += '\v'; break;
		case 'a': out += '\a'; break;
		case '\\': case '"': case '\'': case '?': out += c; break;
		case 'x': {
			int v = 0, digits = 0;
			while (digits < 2 && p < end && hex_value(*p) >= 0) {
				v = v * 16 + hex_value(*p++);
				digits++;
			}
			if (digits == 0)
				po_syntax_error(r, "\\x without hexadecimal digits");
			out += static_cast<char>(v);
			break;
		}
		default:
			if (c >= '0' && c <= '7') {
				int v = c - '0';
				for (int digits = 1; digits < 3 && p < end && *p >= '0' && *p <= '7'; digits++)
					v = v * 8 + (*p++ - '0');
				out += static_cast<char>(v & 0xFF);
				break;
			}
			po_syntax_error(r, std::string("invalid escape sequence \\") + c);
		}
	}
}

// The rest of a line after a string: blanks only.
void po_line_end(struct po_reader *r, const char *p, const char *end)
{
	while (p < end && (*p == ' ' || *p == '\t'))
		p++;
	if (p != end)
		po_syntax_error(r, "unexpected text after a string");
}

// "s[N]" or "m[N]": the kind and the number (INT_MAX when too large), or
// false.
bool po_parse_context(const std::string &ctxt, char *kind, int32_t *n)
{
	if (ctxt.size() < 4 || (ctxt[0] != 's' && ctxt[0] != 'm') || ctxt[1] != '[' || ctxt.back() != ']')
		return false;
	long long v = 0;
	for (size_t i = 2; i + 1 < ctxt.size(); i++) {
		char c = ctxt[i];
		if (c < '0' || c > '9')
			return false;
		if (v <= INT_MAX)
			v = v * 10 + (c - '0');
	}
	*kind = ctxt[0];
	*n = v > INT_MAX ? INT_MAX : static_cast<int32_t>(v);
	return true;
}

// The header entry: the catalogue must be in UTF-8 (what every PO editor
// writes; "CHARSET" is the placeholder of an unfilled template).
void po_header(struct po_reader *r, const po_entry &e)
{
	r->header_seen = true;
	size_t at = e.str.find("charset=");
	if (at == std::string::npos)
		return;
	at += 8;
	size_t stop = at;
	while (stop < e.str.size() && e.str[stop] != '\n' && e.str[stop] != ' ' && e.str[stop] != ';')
		stop++;
	std::string charset = e.str.substr(at, stop - at);
	if (charset.empty() || !strcasecmp(charset.c_str(), "UTF-8") || !strcasecmp(charset.c_str(), "UTF8")
			|| charset == "CHARSET")
		return;
	sys_error("ERROR: %s:%lu: the catalogue's charset is %s; convert it into UTF-8 first "
		"(msgconv --to-code=UTF-8)\n", r->name, e.str_line, charset.c_str());
}

// One complete entry: checked, and its translation kept aside.
void po_entry_done(struct po_reader *r)
{
	po_entry &e = r->entry;
	if (!e.has_ctxt) {
		if (e.id.empty() && !e.plural) {
			po_header(r, e);
			return;
		}
		po_problem_at(r, e.line, "an entry without msgctxt: each entry needs the s[N] or m[N] that scrutor --po gave it");
		return;
	}
	char kind;
	int32_t n;
	if (!po_parse_context(e.ctxt, &kind, &n)) {
		po_problem_at(r, e.line, "unknown msgctxt \"" + e.ctxt + "\" (expected s[N] or m[N])");
		return;
	}
	bool message = kind == 'm';
	int32_t count = message ? r->ain->nr_messages : r->ain->nr_strings;
	if (n >= count) {
		po_problem_at(r, e.line, "msgctxt \"" + e.ctxt + "\": the model has no " + (message ? "message " : "string ")
			+ std::to_string(n) + " (it has " + std::to_string(count) + (message ? " messages)" : " strings)"));
		return;
	}
	if (e.plural) {
		po_problem_at(r, e.line, e.ctxt + ": plural forms (msgid_plural) are refused: the engine has none; "
			"give the text one msgstr");
		return;
	}
	if (e.str.empty() || e.fuzzy)
		return;

	// The msgid is what the model's text was when the catalogue was made.
	const struct string *old = message ? r->ain->messages[n] : r->ain->strings[n];
	bool same;
	if (r->keeps_ascii && is_ascii(old->text, static_cast<size_t>(old->size))) {
		same = e.id.size() == static_cast<size_t>(old->size) && !memcmp(e.id.data(), old->text, e.id.size());
	} else {
		size_t len = 0;
		char *utf8 = encode_ain_to_utf8_try(old->text, static_cast<size_t>(old->size), &len);
		same = utf8 && len == e.id.size() && !memcmp(utf8, e.id.data(), len);
		free(utf8);
	}
	if (!same) {
		sys_warning("WARNING: %s:%lu: %s: the msgid is not the model's text any more; the translation is applied\n",
			r->name, e.line, e.ctxt.c_str());
	}

	struct string *text;
	if (r->keeps_ascii && is_ascii(e.str.data(), e.str.size())) {
		text = make_string(e.str.data(), e.str.size());
	} else {
		size_t len = 0;
		char *conv = encode_utf8_report(e.str.data(), e.str.size(), &len, &r->failures);
		if (!conv) {
			po_problem_at(r, e.str_line, e.ctxt + ": "
				+ convert_failures_describe(r->failures, "UTF-8", scrivo_ain_encoding()));
			return;
		}
		text = make_string(conv, len);
		free(conv);
	}
	std::vector<bool> &done = message ? r->message_done : r->string_done;
	if (done.empty())
		done.resize(static_cast<size_t>(count));
	if (done[static_cast<size_t>(n)]) {
		sys_warning("WARNING: %s:%lu: %s is translated more than once; the last translation counts\n",
			r->name, e.line, e.ctxt.c_str());
	} else {
		done[static_cast<size_t>(n)] = true;
		(message ? r->messages_changed : r->strings_changed)++;
	}
	r->replacements.push_back({message, n, text});
}

void po_begin_entry(struct po_reader *r)
{
	po_entry &e = r->entry;
	e.line = r->line;
	e.str_line = 0;
	e.has_ctxt = false;
	e.fuzzy = r->pending_fuzzy;
	e.plural = false;
	e.ctxt.clear();
	e.id.clear();
	e.str.clear();
	r->pending_fuzzy = false;
}

// A flags comment: "#," and flags separated by commas.
void po_flags(struct po_reader *r, const char *p, const char *end)
{
	while (p < end) {
		while (p < end && (*p == ' ' || *p == '\t' || *p == ','))
			p++;
		const char *word = p;
		while (p < end && *p != ' ' && *p != '\t' && *p != ',')
			p++;
		if (p - word == 5 && !memcmp(word, "fuzzy", 5))
			r->pending_fuzzy = true;
	}
}

// A keyword line: the keyword (with its [N] for msgstr[N]) and a string.
void po_keyword(struct po_reader *r, const char *p, const char *end)
{
	const char *word = p;
	while (p < end && ((*p >= 'a' && *p <= 'z') || *p == '_'))
		p++;
	std::string keyword(word, p);
	bool indexed = false;
	if (keyword == "msgstr" && p < end && *p == '[') {
		const char *q = p + 1;
		while (q < end && *q >= '0' && *q <= '9')
			q++;
		if (q == p + 1 || q == end || *q != ']')
			po_syntax_error(r, "malformed msgstr[N]");
		p = q + 1;
		indexed = true;
	}
	while (p < end && (*p == ' ' || *p == '\t'))
		p++;
	if (p == end || *p != '"') {
		if (keyword.empty())
			po_syntax_error(r, "syntax error");
		po_syntax_error(r, keyword == "msgctxt" || keyword == "msgid" || keyword == "msgid_plural" || keyword == "msgstr"
			? "a string must follow " + keyword : "unknown keyword '" + keyword + "'");
	}

	po_entry &e = r->entry;
	std::string *field = nullptr;
	if (keyword == "msgctxt") {
		if (r->state == PO_STR)
			po_entry_done(r);
		else if (r->state != PO_NONE)
			po_syntax_error(r, "msgctxt in the middle of an entry");
		po_begin_entry(r);
		e.has_ctxt = true;
		field = &e.ctxt;
		r->state = PO_CTXT;
	} else if (keyword == "msgid") {
		if (r->state == PO_STR)
			po_entry_done(r);
		else if (r->state == PO_ID || r->state == PO_PLURAL)
			po_syntax_error(r, "missing msgstr before this msgid");
		if (r->state != PO_CTXT)
			po_begin_entry(r);
		field = &e.id;
		r->state = PO_ID;
	} else if (keyword == "msgid_plural") {
		if (r->state != PO_ID)
			po_syntax_error(r, "msgid_plural without msgid");
		e.plural = true;
		r->state = PO_PLURAL;
	} else if (keyword == "msgstr") {
		if (indexed ? r->state != PO_PLURAL && r->state != PO_STR : r->state != PO_ID)
			po_syntax_error(r, indexed ? "msgstr[N] without msgid_plural" : "msgstr without msgid");
		if (indexed && r->state == PO_STR && !e.plural)
			po_syntax_error(r, "msgstr[N] without msgid_plural");
		if (!indexed) {
			field = &e.str;
			e.str_line = r->line;
		}
		r->state = PO_STR;
	} else {
		po_syntax_error(r, "unknown keyword '" + keyword + "'");
	}
	if (!field) {
		r->discarded.clear();
		field = &r->discarded;
	}
	r->field = field;
	p = po_literal(r, p, end, *r->field);
	po_line_end(r, p, end);
}

void po_read(struct po_reader *r, const char *data, size_t len)
{
	const char *p = data + utf8_bom_length(data, len);
	const char *stop = data + len;
	while (p < stop) {
		r->line++;
		const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(stop - p)));
		const char *end = nl ? nl : stop;
		const char *next = nl ? nl + 1 : stop;
		if (end > p && end[-1] == '\r')
			end--;
		while (p < end && (*p == ' ' || *p == '\t'))
			p++;
		if (p == end) {
			// A blank line ends no entry by itself but no string
			// continues across it.
			r->field = nullptr;
		} else if (*p == '#') {
			if (end - p >= 2 && p[1] == ',')
				po_flags(r, p + 2, end);
			if (!(end - p >= 2 && p[1] == '~'))
				r->field = nullptr;
		} else if (*p == '"') {
			if (!r->field)
				po_syntax_error(r, "a string that continues no keyword");
			p = po_literal(r, p, end, *r->field);
			po_line_end(r, p, end);
		} else {
			po_keyword(r, p, end);
		}
		p = next;
	}
	if (r->state == PO_STR)
		po_entry_done(r);
	else if (r->state != PO_NONE)
		po_syntax_error(r, "the catalogue ends inside an entry (no msgstr)");
}

} // namespace

void read_po_memory(const char *data, size_t len, const char *name, struct ain *ain)
{
	po_reader r(name, ain);
	r.keeps_ascii = scrivo_ain_encoding_keeps_ascii();
	po_read(&r, data, len);
	if (!r.problems.empty()) {
		po_report_problems(&r);
		ERROR("%zu %s of '%s' cannot be applied; nothing was changed", r.problems.size(),
			r.problems.size() == 1 ? "entry" : "entries", name);
	}
	ain_replace_texts(ain, r.replacements);
	sys_message("PO catalogue '%s': %d string%s and %d message%s changed\n", name,
		r.strings_changed, r.strings_changed == 1 ? "" : "s", r.messages_changed, r.messages_changed == 1 ? "" : "s");
}

void read_po(const char *path, struct ain *ain)
{
	if (!strcmp(path, "-")) {
		size_t len = 0;
		char *data = file_read_stream(stdin, &len);
		if (!data)
			ERROR("Reading input file '%s': %s", path, strerror(errno));
		read_po_memory(data, len, path, ain);
		free(data);
		return;
	}
	FILE *f = file_open_read(path);
	if (!f)
		ERROR("Opening input file '%s': %s", path, strerror(errno));
	fclose(f);
	size_t len = 0;
	errno = 0;
	char *bytes = file_read(path, &len);
	if (!bytes && errno)
		ERROR("Reading input file '%s': %s", path, strerror(errno));
	read_po_memory(bytes ? bytes : "", bytes ? len : 0, path, ain);
	free(bytes);
}
