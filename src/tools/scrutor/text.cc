// The text dump: every string pushed and message shown by the code, grouped by function.
//
// Every line begins with ";", so an unedited dump reads back as comments
// only; a translator removes the ";" from the entries to change.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "code_reader.h"
#include "scrutor.h"
#include "tessel/ain.h"
#include "tessel/string.h"
#include "tessel/system.h"

struct dump_text_data {
	FILE *out;
	struct ain *ain;
	// The function whose header waits for its first entry, or -1.
	int32_t pending;
	// One entry line, reused.
	std::vector<char> line;
};

static void dump_text_header(struct dump_text_data *d)
{
	if (d->pending < 0)
		return;
	fputs("\n; ", d->out);
	print_sjis(d->out, d->ain->functions[d->pending].name);
	fputs("\n", d->out);
	d->pending = -1;
}

// Appends the text escaped for the importer: backslash, double quote and
// newline. The test is on bytes of the output encoding, so a CP932 trail
// byte 0x5C is escaped too (and restored by the import).
static void escape_string(std::vector<char> &out, const char *text)
{
	for (const char *p = text; *p; p++) {
		if (*p == '\\' || *p == '"') {
			out.push_back('\\');
			out.push_back(*p);
		} else if (*p == '\n') {
			out.push_back('\\');
			out.push_back('n');
		} else {
			out.push_back(*p);
		}
	}
}

// ";s[N] = "text"" or ";m[N] = "text"", the text converted to the output
// encoding and escaped.
static void dump_text_entry(struct dump_text_data *d, char kind, int32_t n, const char *text)
{
	char *conv = encode_text_output(text);
	char head[32];
	int len = snprintf(head, sizeof head, ";%c[%d] = \"", kind, n);
	std::vector<char> &line = d->line;
	line.assign(head, head + len);
	escape_string(line, conv);
	free(conv);
	line.push_back('"');
	line.push_back('\n');
	fwrite(line.data(), 1, line.size(), d->out);
}

static void dump_text_instruction(struct code_reader *r, void *data)
{
	struct dump_text_data *d = static_cast<struct dump_text_data *>(data);
	struct ain *ain = d->ain;
	switch (r->instr->opcode) {
	case FUNC: {
		int32_t n = code_reader_get_arg(r, 0);
		if (n < 0 || n >= ain->nr_functions)
			ERROR("Invalid function index: %d", n);
		d->pending = n;
		break;
	}
	case S_PUSH: {
		int32_t n = code_reader_get_arg(r, 0);
		if (n < 0 || n >= ain->nr_strings)
			ERROR("Invalid string index: %d", n);
		if (ain->strings[n]->size == 0)
			break;
		dump_text_header(d);
		dump_text_entry(d, 's', n, ain->strings[n]->text);
		break;
	}
	case MSG: {
		dump_text_header(d);
		int32_t n = code_reader_get_arg(r, 0);
		if (n < 0 || n >= ain->nr_messages)
			ERROR("Invalid message index: %d", n);
		dump_text_entry(d, 'm', n, ain->messages[n]->text);
		break;
	}
	default:
		// Strings in other instructions (SH_S_ASSIGN_STR0 and the like)
		// and strings used outside the code are not part of the dump.
		break;
	}
}

void ain_dump_text(FILE *out, struct ain *ain)
{
	dump_text_data d{out, ain, -1, {}};
	for_each_instruction(ain, dump_text_instruction, nullptr, &d);
}
