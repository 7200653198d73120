// The text dump: every string pushed and message shown by the code, grouped by function.
//
// Every line begins with ";", so an unedited dump reads back as comments
// only; a translator removes the ";" from the entries to change.
//
// The walk over the code only notes the instructions that matter (FUNC,
// S_PUSH, MSG) and checks their numbers; the notes are written out a block
// at a time. Strings and messages are objects of their own, scattered
// through memory and reached through tables too large for the cache, so
// the writer fetches the table entries and then the objects a few notes
// ahead of the one it writes. Before any fatal error the notes taken so far
// are written, so the output is what writing as the walk goes would give.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "code_reader.h"
#include "scrutor.h"
#include "tessel/ain.h"
#include "tessel/string.h"
#include "tessel/system.h"

enum dump_text_kind : uint8_t {
	DUMP_TEXT_FUNC,
	DUMP_TEXT_STRING,
	DUMP_TEXT_MESSAGE,
};

struct dump_text_note {
	int32_t n;
	enum dump_text_kind kind;
};

// Notes per block; and how far ahead of the note being written the table
// entries and then the objects are fetched.
static constexpr size_t DUMP_TEXT_BLOCK = 4096;
static constexpr size_t DUMP_TEXT_FETCH_ENTRY = 16;
static constexpr size_t DUMP_TEXT_FETCH_OBJECT = 6;

struct dump_text_data {
	FILE *out;
	struct ain *ain;
	// The function whose header waits for its first entry, or -1.
	int32_t pending;
	std::vector<struct dump_text_note> notes;
	// One entry line, reused. Each line goes to the stream whole, so that
	// a fatal error later leaves every earlier line written.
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
	const char *run = text;
	for (const char *p = text;; p++) {
		char c = *p;
		if (c != '\\' && c != '"' && c != '\n' && c != '\0')
			continue;
		out.insert(out.end(), run, p);
		if (c == '\0')
			return;
		out.push_back('\\');
		out.push_back(c == '\n' ? 'n' : c);
		run = p + 1;
	}
}

// ";s[N] = "text"" or ";m[N] = "text"", the text converted to the output
// encoding and escaped.
static void dump_text_entry(struct dump_text_data *d, char kind, int32_t n, const char *text)
{
	char *conv = encode_text_output(text);
	// The head, with the number (never negative here) in decimal.
	char head[24] = {';', kind, '['};
	char digits[12];
	size_t nd = 0;
	for (uint32_t v = static_cast<uint32_t>(n); nd == 0 || v > 0; v /= 10)
		digits[nd++] = static_cast<char>('0' + v % 10);
	size_t len = 3;
	while (nd > 0)
		head[len++] = digits[--nd];
	memcpy(head + len, "] = \"", 5);
	std::vector<char> &line = d->line;
	line.assign(head, head + len + 5);
	escape_string(line, conv);
	free(conv);
	line.push_back('"');
	line.push_back('\n');
	fwrite(line.data(), 1, line.size(), d->out);
}

// Where a note's text lives: the table entry, and the object it points to.
static const void *dump_text_entry_of(const struct ain *ain, const struct dump_text_note &note)
{
	switch (note.kind) {
	case DUMP_TEXT_FUNC: return &ain->functions[note.n].name;
	case DUMP_TEXT_STRING: return &ain->strings[note.n];
	case DUMP_TEXT_MESSAGE: return &ain->messages[note.n];
	}
	return nullptr;
}

static const void *dump_text_object_of(const struct ain *ain, const struct dump_text_note &note)
{
	switch (note.kind) {
	case DUMP_TEXT_FUNC: return ain->functions[note.n].name;
	case DUMP_TEXT_STRING: return ain->strings[note.n];
	case DUMP_TEXT_MESSAGE: return ain->messages[note.n];
	}
	return nullptr;
}

// Writes the notes taken so far, in order.
static void dump_text_write(struct dump_text_data *d)
{
	const struct ain *ain = d->ain;
	const std::vector<struct dump_text_note> &notes = d->notes;
	size_t count = notes.size();
	for (size_t i = 0; i < count; i++) {
		if (i + DUMP_TEXT_FETCH_ENTRY < count)
			__builtin_prefetch(dump_text_entry_of(ain, notes[i + DUMP_TEXT_FETCH_ENTRY]));
		if (i + DUMP_TEXT_FETCH_OBJECT < count)
			__builtin_prefetch(dump_text_object_of(ain, notes[i + DUMP_TEXT_FETCH_OBJECT]));
		const struct dump_text_note &note = notes[i];
		switch (note.kind) {
		case DUMP_TEXT_FUNC:
			// Replaces a pending function that got no entries.
			d->pending = note.n;
			break;
		case DUMP_TEXT_STRING:
			if (ain->strings[note.n]->size == 0)
				break;
			dump_text_header(d);
			dump_text_entry(d, 's', note.n, ain->strings[note.n]->text);
			break;
		case DUMP_TEXT_MESSAGE:
			dump_text_header(d);
			dump_text_entry(d, 'm', note.n, ain->messages[note.n]->text);
			break;
		}
	}
	d->notes.clear();
}

static void dump_text_note(struct dump_text_data *d, enum dump_text_kind kind, int32_t n)
{
	d->notes.push_back({n, kind});
	if (d->notes.size() >= DUMP_TEXT_BLOCK)
		dump_text_write(d);
}

static void dump_text_instruction(struct code_reader *r, void *data)
{
	struct dump_text_data *d = static_cast<struct dump_text_data *>(data);
	struct ain *ain = d->ain;
	switch (r->instr->opcode) {
	case FUNC: {
		int32_t n = code_reader_get_arg(r, 0);
		if (n < 0 || n >= ain->nr_functions) {
			dump_text_write(d);
			ERROR("Invalid function index: %d", n);
		}
		dump_text_note(d, DUMP_TEXT_FUNC, n);
		break;
	}
	case S_PUSH: {
		int32_t n = code_reader_get_arg(r, 0);
		if (n < 0 || n >= ain->nr_strings) {
			dump_text_write(d);
			ERROR("Invalid string index: %d", n);
		}
		dump_text_note(d, DUMP_TEXT_STRING, n);
		break;
	}
	case MSG: {
		int32_t n = code_reader_get_arg(r, 0);
		if (n < 0 || n >= ain->nr_messages) {
			// The header of the function goes out before the number
			// is found bad.
			dump_text_write(d);
			dump_text_header(d);
			ERROR("Invalid message index: %d", n);
		}
		dump_text_note(d, DUMP_TEXT_MESSAGE, n);
		break;
	}
	default:
		// Strings in other instructions (SH_S_ASSIGN_STR0 and the like)
		// and strings used outside the code are not part of the dump.
		break;
	}
}

// A bad instruction stops the walk; it is reported once the notes before it
// are written.
static std::string dump_text_walk_error;
static size_t dump_text_walk_error_at;

static void dump_text_walk_failed(struct code_reader *r, const char *message)
{
	dump_text_walk_error = message;
	dump_text_walk_error_at = r->addr;
}

void ain_dump_text(FILE *out, struct ain *ain)
{
	dump_text_data d{out, ain, -1, {}, {}};
	d.notes.reserve(DUMP_TEXT_BLOCK);
	dump_text_walk_error.clear();
	for_each_instruction(ain, dump_text_instruction, dump_text_walk_failed, &d);
	dump_text_write(&d);
	if (!dump_text_walk_error.empty())
		ERROR("At 0x%zx: %s", dump_text_walk_error_at, dump_text_walk_error.c_str());
}
