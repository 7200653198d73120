// scrutor's text conversion helpers and the section listings.
#include "listings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scrutor.h"
#include "sjis_table.h"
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
static std::string print_buffer;

void scrutor_set_converters(libiconv_t output_conv, libiconv_t utf8_conv)
{
	output_converter = { output_conv, false };
	utf8_converter = { utf8_conv, false };
}

void scrutor_set_encodings(const char *input_encoding, const char *output_encoding)
{
	output_converter.ascii_passthrough = tessel_iconv_ascii_transparent(output_encoding, input_encoding);
	utf8_converter.ascii_passthrough = tessel_iconv_ascii_transparent("UTF-8", input_encoding);
	sjis_table_set_encodings(input_encoding, output_encoding);
}

bool scrutor_ascii_passes_through(void)
{
	return output_converter.ascii_passthrough && utf8_converter.ascii_passthrough;
}

static inline bool text_is_ascii(const char *text, size_t len)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	uint64_t seen = 0;
	if (len < 8) {
		for (size_t i = 0; i < len; i++)
			seen |= p[i];
		return !(seen & 0x80);
	}
	// Eight bytes at a time; the last eight overlap the words before them.
	uint64_t w;
	for (size_t i = 0; i + 8 < len; i += 8) {
		memcpy(&w, p + i, 8);
		seen |= w;
	}
	memcpy(&w, p + len - 8, 8);
	seen |= w;
	return !(seen & 0x8080808080808080ull);
}

// Appends a counted text converted by cd to `dst`. Like convert_text, the
// descriptor's state carries over between texts. Text that cannot be
// converted is fatal; `pending` (when given) writes out first what is to
// be kept (`dst` then holds what of the text was converted).
static void convert_append(libiconv_t cd, const char *text, size_t len, std::string &dst,
		const pending_output *pending)
{
	size_t start = dst.size();
	dst.resize(start + 2 * len + 16);
	char *in_p = const_cast<char *>(text);
	size_t in_left = len;
	char *out_p = dst.data() + start;
	size_t out_left = dst.size() - start;
	while (in_left > 0) {
		if (iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<size_t>(-1))
			continue;
		int err = errno;
		if (err != E2BIG) {
			dst.resize(static_cast<size_t>(out_p - dst.data()));
			if (pending)
				pending->write(pending->ctx);
			ERROR("iconv: %s", strerror(err));
		}
		size_t used = static_cast<size_t>(out_p - dst.data());
		dst.resize(dst.size() * 2);
		out_p = dst.data() + used;
		out_left = dst.size() - used;
	}
	dst.resize(static_cast<size_t>(out_p - dst.data()));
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
	print_buffer.clear();
	convert_append(output_converter.cd, text, len, print_buffer, nullptr);
	fwrite(print_buffer.data(), 1, print_buffer.size(), out);
}

void print_sjis(FILE *out, const char *text)
{
	print_sjis_n(out, text, strlen(text));
}

// ---- Numbers ----

// The value rounded to six decimals, ties to even, computed exactly: a
// float is m * 2^e with m below 2^24, so m * 10^6 = m * 15625 * 2^6 fits in
// 64 bits. Values too large for that shift, NaN and infinities are
// written by std::to_chars (the largest float has 39 digits before the
// point).
static char *format_float_by_library(char *p, float f)
{
	return std::to_chars(p, p + 64, static_cast<double>(f), std::chars_format::fixed, 6).ptr;
}

char *format_float_fixed6(char *p, float f)
{
	uint32_t bits;
	memcpy(&bits, &f, sizeof bits);
	bool negative = bits >> 31;
	int exp_field = static_cast<int>(bits >> 23 & 0xFF);
	uint64_t m = bits & 0x7FFFFF;
	if (exp_field == 0xFF)
		return format_float_by_library(p, f);
	int e;
	if (exp_field == 0) {
		e = -149;
	} else {
		m |= 0x800000;
		e = exp_field - 150;
	}
	// The value times 10^6 is n * 2^shift.
	uint64_t n = m * 15625;
	int shift = e + 6;
	uint64_t scaled;
	if (shift >= 0) {
		if (shift > 24 || (n << shift) >> shift != n)
			return format_float_by_library(p, f);
		scaled = n << shift;
	} else if (shift <= -64) {
		scaled = 0;
	} else {
		int down = -shift;
		uint64_t q = n >> down;
		uint64_t r = n & ((uint64_t(1) << down) - 1);
		uint64_t half = uint64_t(1) << (down - 1);
		if (r > half || (r == half && (q & 1)))
			q++;
		scaled = q;
	}
	if (negative)
		*p++ = '-';
	p = std::to_chars(p, p + 24, scaled / 1000000).ptr;
	*p++ = '.';
	uint32_t frac = static_cast<uint32_t>(scaled % 1000000);
	for (int i = 5; i >= 0; i--) {
		p[i] = static_cast<char>('0' + frac % 10);
		frac /= 10;
	}
	return p + 6;
}

// ---- Pieces shared by the listings ----

// Collects a listing's text and hands it to the stream in large writes.
// Fixed text goes in as it is; model texts through the output converter.
struct listing_out {
	FILE *f;
	std::string buf;

	explicit listing_out(FILE *out) : f(out) { buf.reserve(1 << 17); }

	void flush()
	{
		if (!buf.empty())
			fwrite(buf.data(), 1, buf.size(), f);
		buf.clear();
	}
	void put(const char *text, size_t len)
	{
		buf.append(text, len);
		if (buf.size() >= (1 << 16))
			flush();
	}
	void put(const char *text) { put(text, strlen(text)); }
	void put(const std::string &text) { put(text.data(), text.size()); }

	// A model text, converted to the output encoding.
	void put_sjis(const char *text, size_t len)
	{
		if (output_converter.ascii_passthrough && text_is_ascii(text, len))
			put(text, len);
		else if (len > 0)
			convert_append(output_converter.cd, text, len, buf, &pending);
	}
	void put_sjis(const char *text) { put_sjis(text, strlen(text)); }
	void put_sjis(const std::string &text) { put_sjis(text.data(), text.size()); }

	// Converts the model text that was appended to buf from `start` on, in
	// place; so a text can be put together right in the buffer.
	void finish_sjis(size_t start)
	{
		size_t len = buf.size() - start;
		if (!output_converter.ascii_passthrough || !text_is_ascii(buf.data() + start, len)) {
			scratch.assign(buf, start, len);
			buf.resize(start);
			if (len > 0)
				convert_append(output_converter.cd, scratch.data(), len, buf, &pending);
		}
		if (buf.size() >= (1 << 16))
			flush();
	}
	std::string scratch;
	const pending_output pending = { this, [](void *o) { static_cast<listing_out *>(o)->flush(); } };

	// `before`, "0x", the number as 8 lower-case hex digits, `after`: the
	// index field that opens most listing lines.
	void put_index(const char *before, uint32_t n, const char *after)
	{
		static const char digits[] = "0123456789abcdef";
		char hex[10] = { '0', 'x' };
		for (int i = 0; i < 8; i++)
			hex[2 + i] = digits[(n >> (28 - 4 * i)) & 0xF];
		put(before);
		put(hex, sizeof hex);
		put(after);
	}
	void put_decimal(int32_t n)
	{
		char num[16];
		auto r = std::to_chars(num, num + sizeof num, n);
		put(num, static_cast<size_t>(r.ptr - num));
	}
};

// ---- Declarations ----

declaration_printer::declaration_printer(struct ain *a, const pending_output *pending_out)
	: ain(a), pending(pending_out)
{
}

declaration_printer::~declaration_printer() = default;

void declaration_printer::grow_staged(size_t len)
{
	size_t room = std::max<size_t>(2 * staged_room, std::max<size_t>(staged_len + len, 256));
	std::unique_ptr<char[]> bigger = std::make_unique<char[]>(room);
	if (staged_len)
		memcpy(bigger.get(), staged.get(), staged_len);
	staged = std::move(bigger);
	staged_room = room;
}

void declaration_printer::unstage(std::string &out)
{
	out.append(staged.get(), staged_len);
	staged_len = 0;
}

void declaration_printer::convert(std::string &out, const char *text, size_t len)
{
	if (output_converter.ascii_passthrough && text_is_ascii(text, len)) {
		stage(text, len);
	} else if (len > 0) {
		unstage(out);
		convert_append(output_converter.cd, text, len, out, pending);
	}
}

static void render_type(struct ain *ain, const struct ain_type *type, std::string &dst)
{
	char *text = ain_strtype_d(ain, type);
	dst = text;
	free(text);
}

// A key for a type with its nested types: the code, structure and rank of
// each, in order; false for trees holding a code without a text of its own
// (whose warning is due at every use) or too deep or wide to be worth
// keeping.
static bool type_tree_key(std::string &key, const struct ain_type *t, int depth)
{
	if (depth > 8 || key.size() > 256 || !ain_data_type_is_named(t->data))
		return false;
	int32_t fields[3] = { static_cast<int32_t>(t->data), t->struc, t->rank };
	key.append(reinterpret_cast<const char *>(fields), sizeof fields);
	if (ain_type_has_nested_types(t))
		for (int32_t i = 0; i < t->rank; i++)
			if (!type_tree_key(key, &t->array_type[i], depth + 1))
				return false;
	return true;
}

// Most types are of rank 0 with no nested types: their texts are found by
// code and structure number.
inline const std::string &declaration_printer::type_text(const struct ain_type *type)
{
	uint32_t data = static_cast<uint32_t>(type->data);
	if (type->rank == 0 && !type->array_type && data < 128) {
		// A structure number below -1 makes a slot past every table.
		size_t slot = static_cast<size_t>(static_cast<int64_t>(type->struc) + 1);
		const std::vector<std::string> &texts = by_struc[data];
		if (slot < texts.size() && !texts[slot].empty())
			return texts[slot];
	}
	return make_type_text(type);
}

// The text of every type is rendered once and kept, but for codes without
// a text of their own (whose warning is due at every use).
const std::string &declaration_printer::make_type_text(const struct ain_type *type)
{
	int32_t data = static_cast<int32_t>(type->data);
	// Types of rank 0 by code and structure number (-1 in slot 0).
	bool by_code = type->rank == 0 && data >= 0 && data < 128 && type->struc >= -1 && type->struc < (1 << 20)
		&& (!type->array_type || !ain_type_has_nested_types(type));
	size_t slot = by_code ? static_cast<size_t>(type->struc + 1) : 0;
	if (by_code && slot < by_struc[data].size() && !by_struc[data][slot].empty())
		return by_struc[data][slot];
	if (!ain_data_type_is_named(data)) {
		render_type(ain, type, nested_type);
		return nested_type;
	}
	if (ain_type_has_nested_types(type)) {
		tree_key.clear();
		if (!type_tree_key(tree_key, type, 0)) {
			render_type(ain, type, nested_type);
			return nested_type;
		}
		auto it = nested_types.find(tree_key);
		if (it == nested_types.end()) {
			it = nested_types.emplace(tree_key, std::string()).first;
			render_type(ain, type, it->second);
		}
		return it->second;
	}
	if (by_code) {
		std::vector<std::string> &texts = by_struc[data];
		if (slot >= texts.size())
			texts.resize(slot + 1);
		if (texts[slot].empty())
			render_type(ain, type, texts[slot]);
		return texts[slot];
	}
	auto key = std::make_tuple(data, type->struc, type->rank);
	auto it = other_types.find(key);
	if (it == other_types.end()) {
		it = other_types.emplace(key, std::string()).first;
		render_type(ain, type, it->second);
	}
	return it->second;
}

// Type, a space, the name, and the initial value when there is one
// (" = %f" for a float, the text in double quotes for a string, nothing for
// the types that store none, else " = %d"), in the model's encoding.
void declaration_printer::stage_declaration(const struct ain_variable *v)
{
	stage(type_text(&v->type));
	stage(" ", 1);
	if (v->name)
		stage(v->name, strlen(v->name));
	if (!v->has_initval)
		return;
	char number[64];
	if (v->type.data == AIN_FLOAT) {
		stage(" = ", 3);
		stage(number, static_cast<size_t>(format_float_fixed6(number, v->initval.f) - number));
	} else if (v->type.data == AIN_STRING) {
		stage(" = \"", 4);
		if (v->initval.s)
			stage(v->initval.s, strlen(v->initval.s));
		stage("\"", 1);
	} else if (ain_data_type_stores_initval(v->type.data)) {
		stage(" = ", 3);
		stage(number, static_cast<size_t>(std::to_chars(number, number + sizeof number, v->initval.i).ptr - number));
	}
}

// The declaration is converted as one model text.
void declaration_printer::stage_variable(std::string &out, const struct ain_variable *v)
{
	size_t start = staged_len;
	stage_declaration(v);
	size_t len = staged_len - start;
	if (output_converter.ascii_passthrough && text_is_ascii(staged.get() + start, len))
		return;
	scratch.assign(staged.get() + start, len);
	staged_len = start;
	unstage(out);
	convert_append(output_converter.cd, scratch.data(), scratch.size(), out, pending);
}

void declaration_printer::variable(std::string &out, const struct ain_variable *v)
{
	stage_variable(out, v);
	unstage(out);
}

void declaration_printer::function(std::string &out, const struct ain_type *return_type, const char *name,
		int32_t nr_args, int32_t nr_vars, const struct ain_variable *vars)
{
	const std::string &ret = type_text(return_type);
	convert(out, ret.data(), ret.size());
	stage(" ", 1);
	if (name)
		convert(out, name, strlen(name));
	if (nr_args <= 0) {
		stage("(void)", 6);
	} else {
		stage("(", 1);
		for (int32_t i = 0; i < nr_args && i < nr_vars; i++) {
			// The second slot of a scalar reference is void and not shown.
			if (vars[i].type.data == AIN_VOID)
				continue;
			if (i > 0)
				stage(", ", 2);
			stage_variable(out, &vars[i]);
		}
		stage(")", 1);
	}
	int32_t first_local = nr_args > 0 ? nr_args : 0;
	for (int32_t i = first_local; i < nr_vars; i++) {
		if (i > first_local)
			stage(", ", 2);
		else
			stage(" ", 1);
		stage_variable(out, &vars[i]);
	}
	unstage(out);
}

// A variable's declaration string, converted as one model text.
static void put_variable(listing_out &o, declaration_printer &dp, const struct ain_variable *v)
{
	dp.variable(o.buf, v);
	o.put("", 0);
}

// Return type, name, argument list and local list: the declaration shared
// by functions, function types and delegates.
static void put_declaration(listing_out &o, declaration_printer &dp, const struct ain_type *return_type,
		const char *name, int32_t nr_args, int32_t nr_vars, const struct ain_variable *vars)
{
	dp.function(o.buf, return_type, name, nr_args, nr_vars, vars);
	o.put("", 0);
}

void ain_dump_function(FILE *out, struct ain *ain, struct ain_function *f)
{
	listing_out o(out);
	declaration_printer dp(ain, &o.pending);
	put_declaration(o, dp, &f->return_type, f->name, f->nr_args, f->nr_vars, f->vars);
	o.flush();
}

// ---- The listings ----

void ain_dump_version(FILE *out, struct ain *ain)
{
	fprintf(out, "AIN VERSION %d\n", ain->version);
}

void ain_dump_functions(FILE *out, struct ain *ain)
{
	listing_out o(out);
	declaration_printer dp(ain, &o.pending);
	for (int32_t i = 0; i < ain->nr_functions; i++) {
		const ain_function &f = ain->functions[i];
		o.put_index("/* ", static_cast<uint32_t>(i), " */\t");
		put_declaration(o, dp, &f.return_type, f.name, f.nr_args, f.nr_vars, f.vars);
		o.put(";\n");
	}
	o.flush();
}

void ain_dump_globals(FILE *out, struct ain *ain)
{
	listing_out o(out);
	declaration_printer dp(ain, &o.pending);
	for (int32_t i = 0; i < ain->nr_globals; i++) {
		o.put_index("/* ", static_cast<uint32_t>(i), " */\t");
		const ain_variable &g = ain->globals[i];
		// A void global leaves its index on the next entry's line.
		if (g.type.data == AIN_VOID)
			continue;
		put_variable(o, dp, &g);
		o.put(";\n");
	}
	o.flush();
}

void ain_dump_structures(FILE *out, struct ain *ain)
{
	listing_out o(out);
	declaration_printer dp(ain, &o.pending);
	for (int32_t i = 0; i < ain->nr_structures; i++) {
		const ain_struct &s = ain->structures[i];
		o.put("// ");
		o.put_decimal(i);
		o.put("\nstruct ");
		o.put_sjis(s.name);
		if (s.nr_interfaces > 0)
			o.put(" implements");
		for (int32_t j = 0; j < s.nr_interfaces; j++) {
			o.put(j > 0 ? ", " : " ");
			int32_t no = s.interfaces[j].struct_type;
			if (no >= 0 && no < ain->nr_structures)
				o.put_sjis(ain->structures[no].name);
			else
				o.put("interface");
		}
		o.put(" {\n");
		for (const ain_variable &m : array_span(s.members, s.nr_members)) {
			if (m.type.data == AIN_VOID)
				continue;
			o.put("    ");
			put_variable(o, dp, &m);
			o.put(";\n");
		}
		o.put("};\n\n");
	}
	o.flush();
}

void ain_dump_messages(FILE *out, struct ain *ain)
{
	listing_out o(out);
	for (int32_t i = 0; i < ain->nr_messages; i++) {
		o.put_index("", static_cast<uint32_t>(i), ":\t");
		const struct string *m = ain->messages[i];
		o.put_sjis(m->text, static_cast<size_t>(m->size));
	}
	o.flush();
}

void ain_dump_strings(FILE *out, struct ain *ain)
{
	listing_out o(out);
	for (int32_t i = 0; i < ain->nr_strings; i++) {
		o.put_index("", static_cast<uint32_t>(i), ":\t");
		const struct string *s = ain->strings[i];
		o.put_sjis(s->text, static_cast<size_t>(s->size));
		o.put("\n");
	}
	o.flush();
}

void ain_dump_libraries(FILE *out, struct ain *ain)
{
	listing_out o(out);
	for (const ain_library &lib : array_span(ain->libraries, ain->nr_libraries)) {
		o.put("--- ");
		o.put_sjis(lib.name);
		o.put(" ---\n");
		for (const ain_hll_function &f : array_span(lib.functions, lib.nr_functions)) {
			o.put_sjis(ain_strtype(ain, f.return_type.data, f.return_type.struc));
			o.put(" ");
			o.put_sjis(f.name);
			o.put("(");
			for (int32_t i = 0; i < f.nr_arguments; i++) {
				const ain_hll_argument &a = f.arguments[i];
				if (a.type.data == AIN_VOID)
					continue;
				if (i > 0)
					o.put(", ");
				o.put_sjis(ain_strtype(ain, a.type.data, a.type.struc));
				o.put(" ");
				o.put_sjis(a.name);
			}
			o.put(")\n");
		}
	}
	o.flush();
}

void ain_dump_filenames(FILE *out, struct ain *ain)
{
	listing_out o(out);
	for (int32_t i = 0; i < ain->nr_filenames; i++) {
		o.put_index("", static_cast<uint32_t>(i), ":\t");
		if (ain->filenames[i])
			o.put_sjis(ain->filenames[i]);
		o.put("\n");
	}
	o.flush();
}

static void dump_function_types(FILE *out, struct ain *ain, const char *keyword,
		const struct ain_function_type *types, int32_t count)
{
	listing_out o(out);
	declaration_printer dp(ain, &o.pending);
	for (int32_t i = 0; i < count; i++) {
		const ain_function_type &t = types[i];
		o.put_index("/* ", static_cast<uint32_t>(i), " */\t");
		o.put(keyword);
		put_declaration(o, dp, &t.return_type, t.name, t.nr_arguments, t.nr_variables, t.variables);
		o.put("\n");
	}
	o.flush();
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
	listing_out o(out);
	for (int32_t i = 0; i < ain->nr_global_groups; i++) {
		o.put_index("", static_cast<uint32_t>(i), ":\t");
		o.put_sjis(ain->global_group_names[i]);
		o.put("\n");
	}
	o.flush();
}

void ain_dump_enums(FILE *out, struct ain *ain)
{
	listing_out o(out);
	for (int32_t i = 0; i < ain->nr_enums; i++) {
		const ain_enum &e = ain->enums[i];
		o.put("// ");
		o.put_decimal(i);
		o.put("\nenum ");
		o.put_sjis(e.name);
		o.put(" {");
		for (int j = 0; j < e.nr_symbols; j++) {
			o.put(j > 0 ? ",\n\t" : "\n\t");
			o.put_sjis(e.symbols[j]);
		}
		o.put("\n};\n\n");
	}
	o.flush();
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
