// scrutor's text conversion helpers and the section listings.
#include "listings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scrutor.h"
#include "tessel/ain.h"
#include "tessel/string.h"
#include "tessel/system.h"

// ---- Text conversion ----

struct text_converter {
	libiconv_t cd;
	// Pure-ASCII texts come out of cd unchanged, so they are copied as is.
	bool ascii_passthrough;
};

static text_converter output_converter;
static text_converter utf8_converter;
// Reused for every printed text, so printing allocates nothing per text.
static std::vector<char> print_buffer;

void scrutor_set_converters(libiconv_t output_conv, libiconv_t utf8_conv)
{
	output_converter = { output_conv, false };
	utf8_converter = { utf8_conv, false };
}

// True when every byte below 0x80 converts to itself, one by one, with no
// byte-order mark, shift sequence or trailing state. Probed on a descriptor
// of its own so that the run's descriptors start untouched.
static bool ascii_unchanged(const char *to, const char *from)
{
	libiconv_t cd = iconv_open(to, from);
	if (cd == reinterpret_cast<libiconv_t>(-1))
		return false;
	char in[128];
	for (int i = 0; i < 128; i++)
		in[i] = static_cast<char>(i);
	char out[1024];
	char *in_p = in, *out_p = out;
	size_t in_left = sizeof in, out_left = sizeof out;
	bool same = iconv(cd, &in_p, &in_left, &out_p, &out_left) == 0 && in_left == 0
		&& iconv(cd, nullptr, nullptr, &out_p, &out_left) == 0
		&& static_cast<size_t>(out_p - out) == sizeof in && !memcmp(in, out, sizeof in);
	iconv_close(cd);
	return same;
}

// True when the encoding keeps a shift state between characters (so that
// an ASCII byte means something else after a shift sequence): converting a
// sample character into it leaves a state that must be reset.
static bool encoding_is_stateful(const char *encoding)
{
	static const char *const samples[] = {
		"\xc3\xa9", "\xe3\x81\x82", "\xe4\xb8\x80", "\xd0\x96", "\xea\xb0\x80",
	};
	for (const char *sample : samples) {
		libiconv_t cd = iconv_open(encoding, "UTF-8");
		if (cd == reinterpret_cast<libiconv_t>(-1))
			return true;
		char out[64];
		char *in_p = const_cast<char *>(sample), *out_p = out;
		size_t in_left = strlen(sample), out_left = sizeof out;
		bool converted = iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<size_t>(-1);
		char *end = out_p;
		bool reset = converted && iconv(cd, nullptr, nullptr, &out_p, &out_left) == 0 && out_p != end;
		iconv_close(cd);
		if (reset)
			return true;
	}
	return false;
}

void scrutor_set_encodings(const char *input_encoding, const char *output_encoding)
{
	bool stateless_input = !encoding_is_stateful(input_encoding);
	output_converter.ascii_passthrough = stateless_input
		&& !encoding_is_stateful(output_encoding)
		&& ascii_unchanged(output_encoding, input_encoding);
	utf8_converter.ascii_passthrough = stateless_input && ascii_unchanged("UTF-8", input_encoding);
}

static bool text_is_ascii(const char *text, size_t len)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	uint64_t seen = 0;
	size_t i = 0;
	for (; i + 8 <= len; i += 8) {
		uint64_t w;
		memcpy(&w, p + i, 8);
		seen |= w;
	}
	for (; i < len; i++)
		seen |= p[i];
	return !(seen & 0x8080808080808080ull);
}

// Converts a counted text into print_buffer; returns the converted length.
// Like convert_text, the descriptor's state carries over between texts.
static size_t convert_to_buffer(libiconv_t cd, const char *text, size_t len)
{
	if (print_buffer.size() < 2 * len + 16)
		print_buffer.resize(2 * len + 16);
	char *in_p = const_cast<char *>(text);
	size_t in_left = len;
	char *out_p = print_buffer.data();
	size_t out_left = print_buffer.size();
	while (in_left > 0) {
		if (iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<size_t>(-1))
			continue;
		if (errno != E2BIG)
			ERROR("iconv: %s", strerror(errno));
		size_t used = static_cast<size_t>(out_p - print_buffer.data());
		print_buffer.resize(print_buffer.size() * 2);
		out_p = print_buffer.data() + used;
		out_left = print_buffer.size() - used;
	}
	return static_cast<size_t>(out_p - print_buffer.data());
}

static char *encode_text(const text_converter &c, const char *text)
{
	if (c.ascii_passthrough && text_is_ascii(text, strlen(text)))
		return xstrdup(text);
	return convert_text(c.cd, text);
}

char *encode_text_output(const char *text)
{
	return encode_text(output_converter, text);
}

char *encode_text_utf8(const char *text)
{
	return encode_text(utf8_converter, text);
}

void print_sjis_n(FILE *out, const char *text, size_t len)
{
	if (len == 0)
		return;
	if (output_converter.ascii_passthrough && text_is_ascii(text, len)) {
		fwrite(text, 1, len, out);
		return;
	}
	size_t n = convert_to_buffer(output_converter.cd, text, len);
	fwrite(print_buffer.data(), 1, n, out);
}

void print_sjis(FILE *out, const char *text)
{
	print_sjis_n(out, text, strlen(text));
}

// ---- Pieces shared by the listings ----

static void put_text(FILE *out, const char *fixed)
{
	fputs(fixed, out);
}

// `before`, "0x", the number as 8 lower-case hex digits, `after`: the index
// field that opens most listing lines, written without printf.
static void put_index(FILE *out, const char *before, uint32_t n, const char *after)
{
	static const char digits[] = "0123456789abcdef";
	char buf[64];
	size_t len = strlen(before);
	memcpy(buf, before, len);
	buf[len++] = '0';
	buf[len++] = 'x';
	for (int shift = 28; shift >= 0; shift -= 4)
		buf[len++] = digits[(n >> shift) & 0xF];
	size_t after_len = strlen(after);
	memcpy(buf + len, after, after_len);
	fwrite(buf, 1, len + after_len, out);
}

static void print_type(FILE *out, struct ain *ain, const struct ain_type *type)
{
	char *text = ain_strtype_d(ain, type);
	print_sjis(out, text);
	free(text);
}

static void print_variable(FILE *out, struct ain *ain, const struct ain_variable *v)
{
	print_sjis(out, ain_variable_to_string(ain, v));
}

// Return type, name, argument list and local list: the declaration shared
// by functions, function types and delegates.
static void print_declaration(FILE *out, struct ain *ain, const struct ain_type *return_type,
		const char *name, int32_t nr_args, int32_t nr_vars, const struct ain_variable *vars)
{
	print_type(out, ain, return_type);
	put_text(out, " ");
	print_sjis(out, name);
	if (nr_args <= 0) {
		put_text(out, "(void)");
	} else {
		put_text(out, "(");
		for (int32_t i = 0; i < nr_args && i < nr_vars; i++) {
			// The second slot of a scalar reference is void and not shown.
			if (vars[i].type.data == AIN_VOID)
				continue;
			if (i > 0)
				put_text(out, ", ");
			print_variable(out, ain, &vars[i]);
		}
		put_text(out, ")");
	}
	for (int32_t i = nr_args > 0 ? nr_args : 0; i < nr_vars; i++) {
		put_text(out, i > (nr_args > 0 ? nr_args : 0) ? ", " : " ");
		print_variable(out, ain, &vars[i]);
	}
}

void ain_dump_function(FILE *out, struct ain *ain, struct ain_function *f)
{
	print_declaration(out, ain, &f->return_type, f->name, f->nr_args, f->nr_vars, f->vars);
}

// ---- The listings ----

void ain_dump_version(FILE *out, struct ain *ain)
{
	fprintf(out, "AIN VERSION %d\n", ain->version);
}

void ain_dump_functions(FILE *out, struct ain *ain)
{
	for (int32_t i = 0; i < ain->nr_functions; i++) {
		put_index(out, "/* ", static_cast<uint32_t>(i), " */\t");
		ain_dump_function(out, ain, &ain->functions[i]);
		put_text(out, ";\n");
	}
}

void ain_dump_globals(FILE *out, struct ain *ain)
{
	for (int32_t i = 0; i < ain->nr_globals; i++) {
		put_index(out, "/* ", static_cast<uint32_t>(i), " */\t");
		const ain_variable &g = ain->globals[i];
		// A void global leaves its index on the next entry's line.
		if (g.type.data == AIN_VOID)
			continue;
		print_variable(out, ain, &g);
		put_text(out, ";\n");
	}
}

void ain_dump_structures(FILE *out, struct ain *ain)
{
	for (int32_t i = 0; i < ain->nr_structures; i++) {
		const ain_struct &s = ain->structures[i];
		fprintf(out, "// %d\n", i);
		put_text(out, "struct ");
		print_sjis(out, s.name);
		if (s.nr_interfaces > 0)
			put_text(out, " implements");
		for (int32_t j = 0; j < s.nr_interfaces; j++) {
			put_text(out, j > 0 ? ", " : " ");
			int32_t no = s.interfaces[j].struct_type;
			if (no >= 0 && no < ain->nr_structures)
				print_sjis(out, ain->structures[no].name);
			else
				put_text(out, "interface");
		}
		put_text(out, " {\n");
		for (const ain_variable &m : array_span(s.members, s.nr_members)) {
			if (m.type.data == AIN_VOID)
				continue;
			put_text(out, "    ");
			print_variable(out, ain, &m);
			put_text(out, ";\n");
		}
		put_text(out, "};\n\n");
	}
}

void ain_dump_messages(FILE *out, struct ain *ain)
{
	for (int32_t i = 0; i < ain->nr_messages; i++) {
		put_index(out, "", static_cast<uint32_t>(i), ":\t");
		const struct string *m = ain->messages[i];
		print_sjis_n(out, m->text, static_cast<size_t>(m->size));
	}
}

void ain_dump_strings(FILE *out, struct ain *ain)
{
	for (int32_t i = 0; i < ain->nr_strings; i++) {
		put_index(out, "", static_cast<uint32_t>(i), ":\t");
		const struct string *s = ain->strings[i];
		print_sjis_n(out, s->text, static_cast<size_t>(s->size));
		put_text(out, "\n");
	}
}

void ain_dump_libraries(FILE *out, struct ain *ain)
{
	for (const ain_library &lib : array_span(ain->libraries, ain->nr_libraries)) {
		put_text(out, "--- ");
		print_sjis(out, lib.name);
		put_text(out, " ---\n");
		for (const ain_hll_function &f : array_span(lib.functions, lib.nr_functions)) {
			print_sjis(out, ain_strtype(ain, f.return_type.data, f.return_type.struc));
			put_text(out, " ");
			print_sjis(out, f.name);
			put_text(out, "(");
			for (int32_t i = 0; i < f.nr_arguments; i++) {
				const ain_hll_argument &a = f.arguments[i];
				if (a.type.data == AIN_VOID)
					continue;
				if (i > 0)
					put_text(out, ", ");
				print_sjis(out, ain_strtype(ain, a.type.data, a.type.struc));
				put_text(out, " ");
				print_sjis(out, a.name);
			}
			put_text(out, ")\n");
		}
	}
}

void ain_dump_filenames(FILE *out, struct ain *ain)
{
	for (int32_t i = 0; i < ain->nr_filenames; i++) {
		put_index(out, "", static_cast<uint32_t>(i), ":\t");
		if (ain->filenames[i])
			print_sjis(out, ain->filenames[i]);
		put_text(out, "\n");
	}
}

static void dump_function_types(FILE *out, struct ain *ain, const char *keyword,
		const struct ain_function_type *types, int32_t count)
{
	for (int32_t i = 0; i < count; i++) {
		const ain_function_type &t = types[i];
		put_index(out, "/* ", static_cast<uint32_t>(i), " */\t");
		put_text(out, keyword);
		print_declaration(out, ain, &t.return_type, t.name, t.nr_arguments, t.nr_variables,
				t.variables);
		put_text(out, "\n");
	}
}

void ain_dump_function_types(FILE *out, struct ain *ain)
{
	dump_function_types(out, ain, "functype ", ain->function_types, ain->nr_function_types);
}

void ain_dump_delegates(FILE *out, struct ain *ain)
{
	dump_function_types(out, ain, "delegate ", ain->delegates, ain->nr_delegates);
}

void ain_dump_global_groups(FILE *out, struct ain *ain)
{
	for (int32_t i = 0; i < ain->nr_global_groups; i++) {
		put_index(out, "", static_cast<uint32_t>(i), ":\t");
		print_sjis(out, ain->global_group_names[i]);
		put_text(out, "\n");
	}
}

void ain_dump_enums(FILE *out, struct ain *ain)
{
	for (int32_t i = 0; i < ain->nr_enums; i++) {
		const ain_enum &e = ain->enums[i];
		fprintf(out, "// %d\nenum ", i);
		print_sjis(out, e.name);
		put_text(out, " {");
		for (int j = 0; j < e.nr_symbols; j++) {
			put_text(out, j > 0 ? ",\n\t" : "\n\t");
			print_sjis(out, e.symbols[j]);
		}
		put_text(out, "\n};\n\n");
	}
}

void ain_dump_value(FILE *out, const char *label, int32_t value)
{
	fprintf(out, "%s: 0x%x\n", label, static_cast<uint32_t>(value));
}

void ain_dump_map(FILE *out, struct ain *ain)
{
	// The sections in the order the file format lists them.
	static const struct {
		const char *tag;
		ain_section ain::*section;
	} sections[] = {
		{ "VERS", &ain::VERS }, { "KEYC", &ain::KEYC }, { "CODE", &ain::CODE },
		{ "FUNC", &ain::FUNC }, { "GLOB", &ain::GLOB }, { "GSET", &ain::GSET },
		{ "STRT", &ain::STRT }, { "MSG0", &ain::MSG0 }, { "MSG1", &ain::MSG1 },
		{ "MAIN", &ain::MAIN }, { "MSGF", &ain::MSGF }, { "HLL0", &ain::HLL0 },
		{ "SWI0", &ain::SWI0 }, { "GVER", &ain::GVER }, { "STR0", &ain::STR0 },
		{ "FNAM", &ain::FNAM }, { "OJMP", &ain::OJMP }, { "FNCT", &ain::FNCT },
		{ "DELG", &ain::DELG }, { "OBJG", &ain::OBJG }, { "ENUM", &ain::ENUM },
	};
	for (const auto &s : sections) {
		const ain_section &sec = ain->*s.section;
		if (!sec.present)
			continue;
		fprintf(out, "%s: %08x -> %08x\n", s.tag, sec.addr, sec.addr + sec.size);
	}
}
