// The literals of JAF sources checked against the AIN encoding when one does not convert.
//
// Analysis and code generation convert each string literal and message
// when they meet it (jaf_encode_literal). When one does not convert, the
// sources are scanned and every literal that does not is reported, with
// its file and line and the characters that do not fit, before the run
// ends with the converter's message. Only literals matter: the scanner drops bytes above
// 127 anywhere else, and comments are never converted.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ain_text.h"
#include "convert_report.h"
#include "jaf.h"
#include "tessel/system.h"

namespace {

struct jaf_literal_failure {
	const char *file;
	unsigned long line;
	char quote;
	std::string what;
};

// Every literal of one source that does not convert.
void check_source(const char *file, const char *p, size_t len, std::vector<jaf_literal_failure> *out)
{
	const char *end = p + len;
	unsigned long line = 1;
	std::vector<convert_failure> failures;
	while (p < end) {
		char c = *p;
		if (c == '\n') {
			line++;
			p++;
		} else if (c == '/' && end - p >= 2 && p[1] == '/') {
			while (p < end && *p != '\n')
				p++;
		} else if (c == '/' && end - p >= 2 && p[1] == '*') {
			p += 2;
			while (p < end && !(*p == '*' && end - p >= 2 && p[1] == '/')) {
				line += *p == '\n';
				p++;
			}
			p = p < end ? p + 2 : end;
		} else if (c == '"' || c == '\'') {
			const char *start = ++p;
			unsigned long at = line;
			bool ascii = true;
			while (p < end && *p != c && *p != '\n') {
				if (*p == '\\' && end - p >= 2 && p[1] != '\n')
					p++;
				ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
				p++;
			}
			if (!ascii) {
				size_t n = 0;
				char *conv = encode_text_report(start, static_cast<size_t>(p - start), &n, &failures);
				if (conv)
					free(conv);
				else
					out->push_back({file, at, c, quoted_excerpt(start, static_cast<size_t>(p - start)) + ": "
						+ convert_failures_describe(failures, scrivo_input_encoding(), scrivo_ain_encoding())});
			}
			if (p < end && *p == c)
				p++;
		} else {
			p++;
		}
	}
}

// The run's sources (jaf_set_literal_sources).
const char **literal_files;
unsigned nr_literal_files;

// Reports every string literal and message of the sources that does not
// convert into the AIN encoding (file, line, characters), then ends the run
// with "iconv: ..."; returns when all convert.
void jaf_check_literals(const char **files, unsigned nr_files)
{
	std::vector<jaf_literal_failure> found;
	for (unsigned i = 0; i < nr_files; i++) {
		// Standard input was read by the parse and cannot be read again.
		if (!strcmp(files[i], "-"))
			continue;
		size_t len = 0;
		char *text = file_read(files[i], &len);
		if (!text)
			continue;
		size_t bom = utf8_bom_length(text, len);
		check_source(files[i], text + bom, len - bom, &found);
		free(text);
	}
	if (found.empty())
		return;
	for (const jaf_literal_failure &f : found) {
		sys_warning("ERROR: %s:%lu: %s %s\n", f.file, f.line, f.quote == '"' ? "string literal" : "message or character",
			f.what.c_str());
	}
	ERROR("iconv: %s", strerror(EILSEQ));
}

} // namespace

void jaf_set_literal_sources(const char **files, unsigned nr_files)
{
	literal_files = files;
	nr_literal_files = nr_files;
}

char *jaf_encode_literal(const char *text)
{
	size_t n = 0;
	std::vector<convert_failure> failures;
	char *conv = encode_text_report(text, strlen(text), &n, &failures);
	if (conv)
		return conv;
	jaf_check_literals(literal_files, nr_literal_files);
	// A text the check could not find (from standard input, say).
	ERROR("iconv: %s", strerror(EILSEQ));
}
