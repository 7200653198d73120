// The section listings of scrutor, each writing one section of the model.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

struct ain;
struct ain_type;
struct ain_variable;

// Lets pure-ASCII texts bypass iconv when both directions of conversion
// leave every ASCII byte unchanged; the descriptors still serve every other
// text. Called once after scrutor_set_converters with the run's encoding
// names (the descriptors themselves are not probed: that could use up a
// byte-order mark or shift state they emit on first use); the names also
// choose whether the code listing and the text dump convert CP932 into
// UTF-8 by table.
void scrutor_set_encodings(const char *input_encoding, const char *output_encoding);
// Whether pure-ASCII texts come out of both converters unchanged (false
// until scrutor_set_encodings has asked).
bool scrutor_ascii_passes_through(void);
// A counted model text (string constants, messages) converted to the output
// encoding and written.
void print_sjis_n(FILE *out, const char *text, size_t len);
// A float as printf's "%f" writes it, into p (room for 64 bytes); returns
// the end.
char *format_float_fixed6(char *p, float f);

void ain_dump_version(FILE *out, struct ain *ain);
void ain_dump_functions(FILE *out, struct ain *ain);
void ain_dump_globals(FILE *out, struct ain *ain);
void ain_dump_structures(FILE *out, struct ain *ain);
void ain_dump_messages(FILE *out, struct ain *ain);
void ain_dump_strings(FILE *out, struct ain *ain);
void ain_dump_libraries(FILE *out, struct ain *ain);
// Prints the file-name list as it stands (entries never set print empty).
void ain_dump_filenames(FILE *out, struct ain *ain);
void ain_dump_function_types(FILE *out, struct ain *ain);
void ain_dump_delegates(FILE *out, struct ain *ain);
void ain_dump_global_groups(FILE *out, struct ain *ain);
void ain_dump_enums(FILE *out, struct ain *ain);
// "LABEL: 0x%x\n" for the single-value sections.
void ain_dump_value(FILE *out, const char *label, int32_t value);
void ain_dump_map(FILE *out, struct ain *ain);

// What a listing has written but not yet handed to its stream, to be
// written out before a fatal error.
struct pending_output {
	void *ctx;
	void (*write)(void *ctx);
};

// The declarations that the listings write: functions (return type, name,
// argument list, local list) and variables (their declaration strings),
// converted to the output encoding and appended to a text. The function
// listing, the function types and delegates, the globals and structures,
// and the code listing's function headers all write them here. Type texts
// are made once per printer.
struct declaration_printer {
	// A text that cannot be converted is fatal; `pending` (when given) is
	// written out first (a listing that appends to its pending output has
	// then what of the text was converted written too).
	explicit declaration_printer(struct ain *ain, const pending_output *pending);
	~declaration_printer();
	declaration_printer(const declaration_printer &) = delete;
	declaration_printer &operator=(const declaration_printer &) = delete;

	void function(std::string &out, const struct ain_type *return_type, const char *name, int32_t nr_args,
		int32_t nr_vars, const struct ain_variable *vars);
	// Type, a space, the name and the initial value, converted as one text.
	void variable(std::string &out, const struct ain_variable *v);

private:
	// The type's text in the model's encoding, as ain_strtype_d renders it.
	const std::string &type_text(const struct ain_type *type);
	const std::string &make_type_text(const struct ain_type *type);
	// A declaration is put together in `staged`, with inline appends, and
	// moves to the caller's text in one append: at the end, and before a
	// text that is converted (which goes to the caller's text directly,
	// so that a failed conversion leaves there what was converted).
	void stage(const char *text, size_t len)
	{
		if (staged_room - staged_len < len)
			grow_staged(len);
		memcpy(staged.get() + staged_len, text, len);
		staged_len += len;
	}
	void stage(const std::string &text) { stage(text.data(), text.size()); }
	void grow_staged(size_t len);
	void unstage(std::string &out);
	void stage_declaration(const struct ain_variable *v);
	void stage_variable(std::string &out, const struct ain_variable *v);
	void convert(std::string &out, const char *text, size_t len);

	struct ain *ain;
	const pending_output *pending;
	// Types of rank 0 by code and structure number (-1 in slot 0); the
	// rest by code, structure and rank; types with nested types by their
	// whole tree (type_tree_key in listings.cc).
	std::vector<std::string> by_struc[128];
	std::map<std::tuple<int32_t, int32_t, int32_t>, std::string> other_types;
	std::unordered_map<std::string, std::string> nested_types;
	std::string tree_key;
	// A text rendered for one use.
	std::string nested_type;
	std::string scratch;
	std::unique_ptr<char[]> staged;
	size_t staged_len = 0;
	size_t staged_room = 0;
};
