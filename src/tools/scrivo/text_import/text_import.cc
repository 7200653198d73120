// Strings and messages imported from a text dump: its lexer, parser and the assignments applied to the model.
//
// An assignment line is the letter s (string) or m (message), the number in
// square brackets, "=" and a double-quoted literal, ended by a newline or a
// comment; every line that begins with ";" is a comment, so an unedited
// dump assigns nothing. The whole text is parsed before anything changes.
#include "text_import.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "ain_text.h"
#include "convert_report.h"
#include "tessel/ain.h"
#include "tessel/string.h"
#include "tessel/system.h"

namespace {

enum text_tokentype {
	NEWLINE,
	LBRACKET,
	RBRACKET,
	EQUAL,
	MESSAGES,
	STRINGS,
	INVALID_TOKEN,
	NUMBER,
	STRING,
	// No more input.
	END_OF_INPUT,
};

struct text_assignment {
	text_tokentype type;
	int index;
	struct string *string;
};

// The parsed assignments. Texts not yet handed to the model are released
// when the list goes, so a parse error in the middle loses nothing.
struct text_statements {
	std::vector<text_assignment> list;

	text_statements() { list.reserve(2); }
	~text_statements()
	{
		for (text_assignment &a : list) {
			if (a.string)
				free_string(a.string);
		}
	}
	text_statements(const text_statements &) = delete;
	text_statements &operator=(const text_statements &) = delete;
};

// A comment that is an entry line of the dump (";s[N] = "..."").
struct text_commented {
	unsigned long line;
	bool message;
	int index;
	// The literal's bytes between the quotes, still escaped.
	const char *begin;
	const char *end;
};

struct text_lexer {
	const char *p;
	const char *end;
	// Comments that are entry lines, to tell the user about those edited
	// but left commented out.
	std::vector<text_commented> commented;
	// Advanced by every NEWLINE token (a comment included).
	unsigned long line;
	// The bytes of the literal being read.
	std::string literal;
	// Values of the last NUMBER and STRING tokens. The string stays the
	// lexer's (released with it) until the parser takes it.
	int number;
	struct string *string;
	// The last literal did not convert: what failed in it (its STRING
	// token then carries no string).
	bool failed;
	std::vector<convert_failure> failures;

	text_lexer(const char *begin, const char *stop) : p(begin), end(stop), line(1), number(0), string(nullptr), failed(false) {}
	~text_lexer() { drop_string(); }
	text_lexer(const text_lexer &) = delete;
	text_lexer &operator=(const text_lexer &) = delete;

	void drop_string()
	{
		if (string)
			free_string(string);
		string = nullptr;
	}
	struct string *take_string()
	{
		struct string *s = string;
		string = nullptr;
		return s;
	}
};

[[noreturn]] void text_parse_error(const struct text_lexer *lx, const char *msg)
{
	sys_error("ERROR: At line %lu: %s\n", lx->line, msg);
}

// The byte that a backslash and `c` stand for inside a literal.
char text_unescape(char c)
{
	switch (c) {
	case 'n': return '\n';
	case 't': return '\t';
	case 'r': return '\r';
	case 'b': return '\b';
	case 'f': return '\f';
	default: return c;
	}
}

// A double-quoted literal, the opening quote already taken. Its bytes are
// converted into the AIN encoding. The end of the input inside it ends the
// statement early, which the parser reports.
text_tokentype text_lex_literal(struct text_lexer *lx)
{
	std::string &lit = lx->literal;
	lit.clear();
	for (;;) {
		if (lx->p == lx->end)
			return END_OF_INPUT;
		char c = *lx->p;
		if (c == '"') {
			lx->p++;
			break;
		}
		if (c == '\n')
			text_parse_error(lx, "Unterminated string literal");
		if (c == '\\') {
			if (lx->p + 1 == lx->end)
				return END_OF_INPUT;
			lit.push_back(text_unescape(lx->p[1]));
			lx->p += 2;
			continue;
		}
		const char *run = lx->p;
		while (lx->p < lx->end && *lx->p != '"' && *lx->p != '\\' && *lx->p != '\n')
			lx->p++;
		lit.append(run, lx->p);
	}
	size_t len = 0;
	char *conv = encode_text_report(lit.data(), lit.size(), &len, &lx->failures);
	lx->drop_string();
	lx->failed = !conv;
	if (conv) {
		lx->string = make_string(conv, len);
		free(conv);
	}
	return STRING;
}

// Notes the comment between p and nl (its newline) when it is exactly an
// entry line of the dump without the ";": s or m, [N], " = " and a literal.
void text_note_commented(struct text_lexer *lx, const char *p, const char *nl)
{
	if (nl - p < 8 || (p[0] != 's' && p[0] != 'm') || p[1] != '[')
		return;
	bool message = p[0] == 'm';
	const char *q = p + 2;
	long long v = 0;
	while (q < nl && *q >= '0' && *q <= '9' && v <= INT_MAX)
		v = v * 10 + (*q++ - '0');
	if (q == p + 2 || v > INT_MAX || nl - q < 6 || memcmp(q, "] = \"", 5) != 0)
		return;
	const char *begin = q + 5;
	const char *last = nl[-1] == '\r' ? nl - 2 : nl - 1;
	if (last < begin || *last != '"')
		return;
	lx->commented.push_back({lx->line, message, static_cast<int>(v), begin, last});
}

text_tokentype text_lex(struct text_lexer *lx)
{
	for (;;) {
		if (lx->p == lx->end)
			return END_OF_INPUT;
		char c = *lx->p;
		switch (c) {
		case ' ':
		case '\t':
			lx->p++;
			continue;
		case '\n':
			lx->p++;
			lx->line++;
			return NEWLINE;
		case ';': {
			// A comment runs to the end of its line and stands for it;
			// one that no newline ends is not a comment.
			const void *nl = memchr(lx->p, '\n', static_cast<size_t>(lx->end - lx->p));
			if (!nl) {
				lx->p++;
				return INVALID_TOKEN;
			}
			text_note_commented(lx, lx->p + 1, static_cast<const char *>(nl));
			lx->p = static_cast<const char *>(nl) + 1;
			lx->line++;
			return NEWLINE;
		}
		case '[': lx->p++; return LBRACKET;
		case ']': lx->p++; return RBRACKET;
		case '=': lx->p++; return EQUAL;
		case 'm': lx->p++; return MESSAGES;
		case 's': lx->p++; return STRINGS;
		case '"':
			lx->p++;
			return text_lex_literal(lx);
		default:
			break;
		}
		if (c >= '0' && c <= '9') {
			// A number too large for an int reads as the largest one,
			// which no table reaches.
			long long v = 0;
			while (lx->p < lx->end && *lx->p >= '0' && *lx->p <= '9') {
				if (v <= INT_MAX)
					v = v * 10 + (*lx->p - '0');
				lx->p++;
			}
			lx->number = v > INT_MAX ? INT_MAX : static_cast<int>(v);
			return NUMBER;
		}
		lx->p++;
		return INVALID_TOKEN;
	}
}

// A literal that did not convert, reported once the whole text is read.
struct text_failure {
	unsigned long line;
	char kind;
	int index;
	std::string what;
};

// Writes every failure, each naming its line, entry and characters, then
// ends the run with the converter's own message.
void text_report_failures(const char *name, const std::vector<text_failure> &failures)
{
	if (failures.empty())
		return;
	for (const text_failure &f : failures)
		sys_warning("ERROR: %s:%lu: %c[%d]: %s\n", name, f.line, f.kind, f.index, f.what.c_str());
	ERROR("iconv: %s", strerror(EILSEQ));
}

// statement: NEWLINE | (MESSAGES | STRINGS) "[" NUMBER "]" "=" STRING NEWLINE
// Literals that do not convert are noted in *failures and the parse goes
// on; a syntax error reports the notes first.
void text_parse(struct text_lexer *lx, struct text_statements *statements,
		const char *name, std::vector<text_failure> *failures)
{
	auto syntax_error = [&](const char *msg) {
		for (const text_failure &f : *failures)
			sys_warning("ERROR: %s:%lu: %c[%d]: %s\n", name, f.line, f.kind, f.index, f.what.c_str());
		text_parse_error(lx, msg);
	};
	for (;;) {
		text_tokentype t = text_lex(lx);
		if (t == END_OF_INPUT)
			return;
		if (t == NEWLINE)
			continue;
		if (t != MESSAGES && t != STRINGS)
			syntax_error("syntax error");
		if (text_lex(lx) != LBRACKET || text_lex(lx) != NUMBER)
			syntax_error("syntax error");
		int index = lx->number;
		if (text_lex(lx) != RBRACKET || text_lex(lx) != EQUAL || text_lex(lx) != STRING)
			syntax_error("syntax error");
		if (lx->failed) {
			failures->push_back({lx->line, t == STRINGS ? 's' : 'm', index,
				convert_failures_describe(lx->failures, scrivo_input_encoding(), scrivo_ain_encoding())});
			lx->failed = false;
		} else {
			statements->list.push_back({t, index, lx->take_string()});
		}
		if (text_lex(lx) != NEWLINE)
			syntax_error("syntax error");
	}
}

// Warns about each entry line left commented out whose text is not the
// model's: most likely an edit whose ";" was not removed. Entries that the
// file also assigns are left out (their commented lines are the dump's).
void text_warn_commented(struct ain *ain, const struct text_lexer *lx, const struct text_statements *statements,
		const char *name)
{
	if (lx->commented.empty())
		return;
	std::vector<bool> assigned_strings(static_cast<size_t>(std::max(ain->nr_strings, 0)));
	std::vector<bool> assigned_messages(static_cast<size_t>(std::max(ain->nr_messages, 0)));
	for (const text_assignment &a : statements->list) {
		std::vector<bool> &v = a.type == MESSAGES ? assigned_messages : assigned_strings;
		if (a.index >= 0 && static_cast<size_t>(a.index) < v.size())
			v[static_cast<size_t>(a.index)] = true;
	}
	bool keeps_ascii = scrivo_input_encoding() && scrivo_ain_encoding_keeps_ascii()
		&& !strcasecmp(scrivo_input_encoding(), "UTF-8");
	std::string text;
	std::vector<convert_failure> failures;
	for (const text_commented &c : lx->commented) {
		int32_t count = c.message ? ain->nr_messages : ain->nr_strings;
		if (c.index >= count || (c.message ? assigned_messages : assigned_strings)[static_cast<size_t>(c.index)])
			continue;
		const struct string *old = c.message ? ain->messages[c.index] : ain->strings[c.index];
		text.clear();
		bool ascii = true;
		for (const char *p = c.begin; p < c.end; p++) {
			char ch = *p;
			if (ch == '\\' && p + 1 < c.end)
				ch = text_unescape(*++p);
			ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
			text.push_back(ch);
		}
		bool same;
		if (ascii && keeps_ascii) {
			same = text.size() == static_cast<size_t>(old->size) && !memcmp(text.data(), old->text, text.size());
		} else {
			size_t len = 0;
			char *conv = encode_text_report(text.data(), text.size(), &len, &failures);
			same = conv && len == static_cast<size_t>(old->size) && !memcmp(conv, old->text, len);
			free(conv);
		}
		if (!same) {
			sys_warning("WARNING: %s:%lu: %c[%d] differs from the model's text but is commented out; "
				"remove the leading ';' to apply it\n", name, c.line, c.message ? 'm' : 's', c.index);
		}
	}
}

// Checks every number, then replaces the texts in order.
void text_apply(struct ain *ain, struct text_statements *statements)
{
	for (const text_assignment &a : statements->list) {
		if (a.type == STRINGS && (a.index < 0 || a.index >= ain->nr_strings))
			ERROR("Invalid string index: %d", a.index);
		if (a.type == MESSAGES && (a.index < 0 || a.index >= ain->nr_messages))
			ERROR("Invalid message index: %d", a.index);
	}
	std::vector<text_replacement> list;
	list.reserve(statements->list.size());
	for (text_assignment &a : statements->list) {
		list.push_back({a.type == MESSAGES, a.index, a.string});
		a.string = nullptr;
	}
	ain_replace_texts(ain, list);
}

} // namespace

// Enum symbols that were a replaced string's text follow it to the new
// text, so that none is left pointing at a released one.
void ain_replace_texts(struct ain *ain, std::vector<text_replacement> &list)
{
	struct symbol_ref {
		char **symbol;
		int32_t string;
	};
	std::vector<symbol_ref> moved;
	if (ain->nr_enums > 0) {
		std::unordered_map<const char *, int32_t> replaced;
		for (const text_replacement &r : list) {
			if (!r.message && ain->strings[r.index])
				replaced.emplace(ain->strings[r.index]->text, r.index);
		}
		for (struct ain_enum &e : array_span(ain->enums, ain->nr_enums)) {
			for (int k = 0; k < e.nr_symbols; k++) {
				auto it = replaced.find(e.symbols[k]);
				if (it != replaced.end())
					moved.push_back({&e.symbols[k], it->second});
			}
		}
	}

	for (text_replacement &r : list) {
		struct string **table = r.message ? ain->messages : ain->strings;
		if (table[r.index])
			free_string(table[r.index]);
		table[r.index] = r.text;
		r.text = nullptr;
	}
	for (const symbol_ref &m : moved)
		*m.symbol = ain->strings[m.string]->text;

	// Lookups by text must see the new texts; an index not built yet is
	// built from them when first needed.
	if (ain->_string_ht && !list.empty())
		ain_index_strings(ain);
}

void read_text_memory(const char *data, size_t len, struct ain *ain, const char *name)
{
	// Read as text: a carriage return before a line feed is dropped.
	std::string text;
	text.reserve(len);
	for (size_t i = 0; i < len; i++) {
		if (data[i] == '\r' && i + 1 < len && data[i + 1] == '\n')
			continue;
		text.push_back(data[i]);
	}

	text_statements statements;
	size_t bom = utf8_bom_length(text.data(), text.size());
	text_lexer lx(text.data() + bom, text.data() + text.size());
	std::vector<text_failure> failures;
	text_parse(&lx, &statements, name, &failures);
	text_report_failures(name, failures);
	text_warn_commented(ain, &lx, &statements, name);
	text_apply(ain, &statements);
}

void read_text(const char *path, struct ain *ain)
{
	bool is_stdin = !strcmp(path, "-");
	FILE *f = is_stdin ? stdin : file_open_read(path);
	if (!f)
		ERROR("Opening input file '%s': %s", path, strerror(errno));
	size_t len = 0;
	char *data = file_read_stream(f, &len);
	if (!data)
		ERROR("Reading input file '%s': %s", path, strerror(errno));
	if (!is_stdin)
		fclose(f);
	read_text_memory(data, len, ain, path);
	free(data);
}
