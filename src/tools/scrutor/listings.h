// The section listings of scrutor, each writing one section of the model.
#pragma once

#include <cstdint>
#include <cstdio>

struct ain;

// Lets pure-ASCII texts bypass iconv when both directions of conversion
// leave every ASCII byte unchanged; the descriptors still serve every other
// text. Called once after scrutor_set_converters with the run's encoding
// names (the descriptors themselves are not probed: that could use up a
// byte-order mark or shift state they emit on first use); the names also
// choose whether the code listing and the text dump convert CP932 into
// UTF-8 by table.
void scrutor_set_encodings(const char *input_encoding, const char *output_encoding);
// A counted model text (string constants, messages) converted to the output
// encoding and written.
void print_sjis_n(FILE *out, const char *text, size_t len);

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
