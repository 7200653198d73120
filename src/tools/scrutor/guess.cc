// File-name guessing for files without a file-name section.
//
// The code still marks the end of each source file with EOF and the file's
// number; the functions defined since the previous EOF name the file by the
// longest prefix their names share, turned into a path ("Point@draw" and
// "Point@move" give "Point/").
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tessel/code_reader.h"
#include "scrutor.h"
#include "tessel/ain.h"
#include "tessel/system.h"

struct guesser_state {
	struct ain *ain;
	// Functions defined since the last EOF.
	std::vector<int32_t> functions;
};

static bool guess_is_cp932_lead(unsigned char c)
{
	return (c >= 0x80 && c <= 0x9F) || c >= 0xE0;
}

// The first `len` bytes of a name as a path: an at sign or "::" separates
// name parts and becomes "/"; bytes a path cannot hold become "_"; a
// two-byte character is copied whole. The byte after the prefix may be
// looked at to finish a pair.
static std::string guess_path(const char *name, size_t len)
{
	char buf[512];
	size_t out = 0;
	size_t i = 0;
	while (i < len && out < 510) {
		unsigned char c = static_cast<unsigned char>(name[i]);
		if (guess_is_cp932_lead(c)) {
			if (!name[i + 1])
				break;
			buf[out++] = name[i];
			buf[out++] = name[i + 1];
			i += 2;
		} else if (c == '@') {
			buf[out++] = '/';
			i++;
		} else if (c == ':' && name[i + 1] == ':') {
			buf[out++] = '/';
			i += 2;
		} else if (c < 0x20 || strchr("<>:/\\|?*", c)) {
			buf[out++] = '_';
			i++;
		} else {
			buf[out++] = name[i];
			i++;
		}
	}
	return std::string(buf, out);
}

// The longest prefix shared by the collected functions' names, as a path;
// the file's number when they share none (or there are none).
static char *guess_name(struct guesser_state *st, int32_t file)
{
	if (st->functions.empty())
		return xstrdup(std::to_string(file).c_str());
	struct ain *ain = st->ain;
	const char *first = ain->functions[st->functions[0]].name;
	if (!first)
		first = "";
	size_t prefix = strlen(first);
	for (size_t k = 1; k < st->functions.size() && prefix > 0; k++) {
		const char *name = ain->functions[st->functions[k]].name;
		if (!name)
			name = "";
		size_t j = 0;
		while (j < prefix && first[j] == name[j])
			j++;
		prefix = j;
	}
	if (prefix == 0)
		return xstrdup(std::to_string(file).c_str());
	return xstrdup(guess_path(first, prefix).c_str());
}

static void guess_instruction(struct code_reader *r, void *data)
{
	struct guesser_state *st = static_cast<struct guesser_state *>(data);
	struct ain *ain = st->ain;
	switch (r->instr->opcode) {
	case FUNC: {
		int32_t n = code_reader_get_arg(r, 0);
		if (n < 0 || n >= ain->nr_functions)
			ERROR("Invalid function index: %d", n);
		const char *name = ain->functions[n].name;
		if (name && !strncmp(name, "<lambda", 7))
			break;
		st->functions.push_back(n);
		break;
	}
	case _EOF: {
		int32_t n = code_reader_get_arg(r, 0);
		// Each file ends in an EOF of its own, so a number beyond the
		// count of instructions the code can hold names no real file
		// (and would make the list as large as the number says).
		if (n < 0 || static_cast<size_t>(n) > ain->code_size / static_cast<size_t>(instruction_width(_EOF)))
			ERROR("Invalid filename index: %d", n);
		if (n >= ain->nr_filenames) {
			ain->filenames = static_cast<char **>(
				xrealloc_array(ain->filenames, static_cast<size_t>(ain->nr_filenames), static_cast<size_t>(n) + 1, sizeof(char *)));
			ain->nr_filenames = n + 1;
		}
		if (ain->filenames[n]) {
			WARNING("Duplicate file index: %d", n);
			ain_free_text(ain, ain->filenames[n]);
		}
		ain->filenames[n] = guess_name(st, n);
		st->functions.clear();
		break;
	}
	default:
		break;
	}
}

void ain_guess_filenames(struct ain *ain)
{
	guesser_state st{ain, {}};
	st.functions.reserve(2);
	for_each_instruction(ain, guess_instruction, nullptr, &st);
	// Numbers that no EOF gave keep an empty name, so that every reader of
	// the list finds a text.
	for (int32_t i = 0; i < ain->nr_filenames; i++) {
		if (!ain->filenames[i]) {
			WARNING("Unset filename: %d", i);
			ain->filenames[i] = xstrdup("");
		}
	}
}
