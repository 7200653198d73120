// The PO catalogue: every non-empty string and message of a model, once, for gettext tools.
//
// Each entry's context is "s[N]" or "m[N]" (the numbers of the text dump),
// its msgid the text in UTF-8 and its msgstr empty. Entries come in the
// order of their first use in the code: strings pushed or used by any
// instruction with a string argument (the combined SH_* ones included),
// messages shown, and the case strings of each string switch where its
// STRSWITCH stands; then the texts that no code uses, strings before
// messages, in number order. A "#:" line names each function that uses
// the text, and "#." lines tell the translator what the text is.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tessel/code_reader.h"
#include "convert_report.h"
#include "scrutor.h"
#include "sjis_table.h"
#include "tessel/ain.h"
#include "tessel/string.h"
#include "tessel/system.h"

namespace {

constexpr size_t PO_BUFFER = 1 << 16;

// An entry of the catalogue: a string (kind 's') or message ('m') number.
struct po_entry {
	int32_t n;
	char kind;
};

struct po_use {
	int32_t entry;
	int32_t function;
};

struct po_writer {
	FILE *out;
	struct ain *ain;
	std::string buf;
	std::string conv;
	// Model text into UTF-8 when the run's table does not serve.
	libiconv_t cd;
};

void po_flush(struct po_writer *w)
{
	if (!w->buf.empty() && fwrite(w->buf.data(), 1, w->buf.size(), w->out) != w->buf.size())
		ERROR("Failed to write output: %s", strerror(errno));
	w->buf.clear();
}

// The text in UTF-8 into w->conv; fatal, naming the entry, when the model's
// encoding does not read it.
void po_to_utf8(struct po_writer *w, const char *what, const char *text, size_t len)
{
	std::string &conv = w->conv;
	conv.resize(4 * len + 4);
	char *end = sjis_table_convert_to(text, len, conv.data());
	if (end) {
		conv.resize(static_cast<size_t>(end - conv.data()));
		return;
	}
	size_t out_len = 0;
	int error = 0;
	char *c = convert_text_try(w->cd, text, len, &out_len, &error);
	if (!c) {
		po_flush(w);
		ERROR("%s: cannot be converted into UTF-8: %s", what, strerror(error));
	}
	conv.assign(c, out_len);
	free(c);
}

// One PO string literal (without the quotes) of `len` UTF-8 bytes. Only
// the escapes that every PO reader knows are written (backslash, double
// quote, newline, tab, carriage return); other control characters stand
// as they are, which msgfmt and the editors accept, except NUL, which is
// written in octal.
void po_escape(std::string &out, const char *text, size_t len)
{
	const char *run = text;
	const char *end = text + len;
	for (const char *p = text; p < end; p++) {
		char c = *p;
		if (c != '\\' && c != '"' && c != '\n' && c != '\t' && c != '\r' && c != '\0')
			continue;
		out.append(run, p);
		run = p + 1;
		switch (c) {
		case '\\': out += "\\\\"; break;
		case '"': out += "\\\""; break;
		case '\n': out += "\\n"; break;
		case '\t': out += "\\t"; break;
		case '\r': out += "\\r"; break;
		default: out += "\\000"; break;
		}
	}
	out.append(run, end);
}

// `keyword "text"`, or for a text with a newline before its end the form
// PO editors write: an empty first literal, then one literal per line.
void po_field(std::string &out, const char *keyword, const std::string &text)
{
	out += keyword;
	const char *p = text.data();
	size_t len = text.size();
	const void *nl = len > 1 ? memchr(p, '\n', len - 1) : nullptr;
	if (!nl) {
		out += " \"";
		po_escape(out, p, len);
		out += "\"\n";
		return;
	}
	out += " \"\"\n";
	const char *end = p + len;
	while (p < end) {
		const char *line_end = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
		line_end = line_end ? line_end + 1 : end;
		out += '"';
		po_escape(out, p, static_cast<size_t>(line_end - p));
		out += "\"\n";
		p = line_end;
	}
}

void po_append_number(std::string &out, int32_t n)
{
	char digits[16];
	int len = snprintf(digits, sizeof digits, "%d", n);
	out.append(digits, static_cast<size_t>(len));
}

void po_header(struct po_writer *w, const char *source)
{
	// The path is the system's, not the model's text: UTF-8 as it is.
	const char *base = strrchr(source, '/');
	base = base ? base + 1 : source;
	std::string file = utf8_sanitized(base, strlen(base));
	for (char &c : file) {
		if (static_cast<unsigned char>(c) < 0x20)
			c = '?';
	}
	std::string name;
	po_escape(name, file.data(), file.size());
	w->buf += "# Strings and messages of ";
	w->buf += file;
	w->buf += ".\n"
		"# The context of each entry, s[N] or m[N], is the text's number: keep it.\n"
		"msgid \"\"\n"
		"msgstr \"\"\n"
		"\"Project-Id-Version: ";
	w->buf += name;
	w->buf += "\\n\"\n"
		"\"PO-Revision-Date: \\n\"\n"
		"\"Last-Translator: \\n\"\n"
		"\"Language-Team: \\n\"\n"
		"\"Language: \\n\"\n"
		"\"MIME-Version: 1.0\\n\"\n"
		"\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
		"\"Content-Transfer-Encoding: 8bit\\n\"\n";
}

} // namespace

void ain_dump_po(FILE *out, struct ain *ain, const char *source, const char *input_encoding)
{
	// Which argument slots of each opcode number a string or a message.
	uint8_t string_args[NR_OPCODES] = {};
	uint8_t message_args[NR_OPCODES] = {};
	for (int op = 0; op < NR_OPCODES; op++) {
		for (int k = 0; k < instructions[op].nr_args; k++) {
			if (instructions[op].args[k] == T_STRING)
				string_args[op] |= static_cast<uint8_t>(1u << k);
			if (instructions[op].args[k] == T_MSG)
				message_args[op] |= static_cast<uint8_t>(1u << k);
		}
	}

	// Strings that are cases of a string switch.
	std::vector<bool> switch_case(static_cast<size_t>(std::max(ain->nr_strings, 0)));
	for (const struct ain_switch &s : array_span(ain->switches, ain->nr_switches)) {
		if (s.case_type != AIN_SWITCH_STRING)
			continue;
		for (const struct ain_switch_case &c : array_span(s.cases, s.nr_cases)) {
			if (c.value >= 0 && c.value < ain->nr_strings)
				switch_case[static_cast<size_t>(c.value)] = true;
		}
	}

	// Entries in order of first use, and every (entry, function) use; a
	// use repeated within one function is noted once.
	std::vector<po_entry> entries;
	std::vector<int32_t> string_entry(switch_case.size(), -1);
	std::vector<int32_t> message_entry(static_cast<size_t>(std::max(ain->nr_messages, 0)), -1);
	std::vector<int32_t> last_function;
	std::vector<po_use> uses;
	int32_t function = -1;
	auto use = [&](std::vector<int32_t> &table, char kind, int32_t n) {
		int32_t &e = table[static_cast<size_t>(n)];
		if (e < 0) {
			e = static_cast<int32_t>(entries.size());
			entries.push_back({n, kind});
			last_function.push_back(-1);
		}
		if (function >= 0 && last_function[static_cast<size_t>(e)] != function) {
			last_function[static_cast<size_t>(e)] = function;
			uses.push_back({e, function});
		}
	};
	auto use_string = [&](int32_t n) {
		if (n < 0 || n >= ain->nr_strings)
			ERROR("Invalid string index: %d", n);
		if (ain->strings[n]->size > 0)
			use(string_entry, 's', n);
	};

	const uint8_t *code = ain->code;
	size_t addr = 0;
	unsigned opcode = 0;
	enum code_decode_status status = code_walk(code, ain->code_size, &addr, &opcode,
		[&](size_t at, unsigned op) {
			if (op == FUNC) {
				int32_t n = code_arg(code, at, 0);
				if (n < 0 || n >= ain->nr_functions)
					ERROR("Invalid function index: %d", n);
				function = n;
				return;
			}
			if (op == STRSWITCH) {
				int32_t n = code_arg(code, at, 0);
				if (n < 0 || n >= ain->nr_switches)
					ERROR("Invalid switch index: %d", n);
				const struct ain_switch &s = ain->switches[n];
				if (s.case_type == AIN_SWITCH_STRING) {
					for (const struct ain_switch_case &c : array_span(s.cases, s.nr_cases))
						use_string(c.value);
				}
				return;
			}
			for (unsigned mask = string_args[op], k = 0; mask; mask >>= 1, k++) {
				if (mask & 1)
					use_string(code_arg(code, at, static_cast<int>(k)));
			}
			for (unsigned mask = message_args[op], k = 0; mask; mask >>= 1, k++) {
				if (!(mask & 1))
					continue;
				int32_t n = code_arg(code, at, static_cast<int>(k));
				if (n < 0 || n >= ain->nr_messages)
					ERROR("Invalid message index: %d", n);
				if (ain->messages[n]->size > 0)
					use(message_entry, 'm', n);
			}
		});
	code_walk_end(status, addr, opcode);
	size_t nr_used = entries.size();
	for (int32_t n = 0; n < ain->nr_strings; n++) {
		if (string_entry[static_cast<size_t>(n)] < 0 && ain->strings[n]->size > 0)
			entries.push_back({n, 's'});
	}
	for (int32_t n = 0; n < ain->nr_messages; n++) {
		if (message_entry[static_cast<size_t>(n)] < 0 && ain->messages[n]->size > 0)
			entries.push_back({n, 'm'});
	}

	// The uses grouped by entry, each group in code order.
	std::vector<size_t> first_use(nr_used + 1, 0);
	for (const po_use &u : uses)
		first_use[static_cast<size_t>(u.entry) + 1]++;
	for (size_t e = 0; e < nr_used; e++)
		first_use[e + 1] += first_use[e];
	std::vector<int32_t> functions(uses.size());
	{
		std::vector<size_t> fill(first_use.begin(), first_use.end() - 1);
		for (const po_use &u : uses)
			functions[fill[static_cast<size_t>(u.entry)]++] = u.function;
	}
	std::vector<po_use>().swap(uses);

	iconv_holder to_utf8("UTF-8", input_encoding);
	struct po_writer w{out, ain, {}, {}, to_utf8.cd};
	w.buf.reserve(PO_BUFFER + 4096);
	po_header(&w, source);
	// The functions of one entry, with the position of each first use.
	std::vector<po_use> order;
	std::string what;
	for (size_t e = 0; e < entries.size(); e++) {
		const po_entry &entry = entries[e];
		const struct string *text = entry.kind == 's' ? ain->strings[entry.n] : ain->messages[entry.n];
		std::string &buf = w.buf;
		buf += '\n';
		if (entry.kind == 'm')
			buf += "#. message\n";
		else if (switch_case[static_cast<size_t>(entry.n)])
			buf += "#. string, used by a switch case\n";
		else
			buf += "#. string\n";
		if (e >= nr_used) {
			buf += "#. not used by the code\n";
		} else {
			size_t from = first_use[e], to = first_use[e + 1];
			// A function met again after another used the text is
			// named once, where it first used it.
			order.clear();
			for (size_t k = from; k < to; k++)
				order.push_back({static_cast<int32_t>(k - from), functions[k]});
			if (order.size() > 1) {
				std::stable_sort(order.begin(), order.end(),
					[](const po_use &x, const po_use &y) { return x.function < y.function; });
				order.erase(std::unique(order.begin(), order.end(),
					[](const po_use &x, const po_use &y) { return x.function == y.function; }), order.end());
				std::sort(order.begin(), order.end(),
					[](const po_use &x, const po_use &y) { return x.entry < y.entry; });
			}
			for (const po_use &u : order) {
				const char *name = ain->functions[u.function].name;
				po_to_utf8(&w, "a function name", name, strlen(name));
				buf += "#: ";
				buf += w.conv;
				buf += '\n';
			}
		}
		buf += "msgctxt \"";
		buf += entry.kind;
		buf += '[';
		po_append_number(buf, entry.n);
		buf += "]\"\n";
		what.assign(1, entry.kind);
		what += '[';
		po_append_number(what, entry.n);
		what += ']';
		po_to_utf8(&w, what.c_str(), text->text, static_cast<size_t>(text->size));
		po_field(buf, "msgid", w.conv);
		buf += "msgstr \"\"\n";
		if (buf.size() >= PO_BUFFER)
			po_flush(&w);
	}
	po_flush(&w);
}
