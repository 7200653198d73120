// The AIN writer: the model as a plain section stream, wrapped by version and written to a file.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tessel/ain.h"
#include "tessel/ain_writer.h"
#include "tessel/buffer.h"
#include "tessel/deflate.h"
#include "tessel/format_constants.h"
#include "tessel/string.h"
#include "tessel/system.h"

namespace {

// The growing output block. Its capacity starts at 256 bytes and doubles
// until the bytes written plus the new ones are strictly less than it.
struct ain_writer {
	uint8_t *buf;
	size_t len;
	size_t cap;
	int version;
};

constexpr size_t WRITER_INITIAL_CAPACITY = 256;
[[noreturn]] void writer_out_of_memory()
{
	sys_error("*ERROR*(%s): Out of memory\n", "ain_flatten");
}

void writer_grow(struct ain_writer *w, size_t n)
{
	if (n > (SIZE_MAX >> 2) - w->len)
		writer_out_of_memory();
	size_t cap = w->cap;
	while (w->len + n >= cap)
		cap *= 2;
	w->buf = static_cast<uint8_t *>(xrealloc(w->buf, cap));
	w->cap = cap;
}

inline uint8_t *writer_room(struct ain_writer *w, size_t n)
{
	if (w->len + n >= w->cap)
		writer_grow(w, n);
	return w->buf + w->len;
}

inline void write_int32(struct ain_writer *w, int32_t v)
{
	le_put32(writer_room(w, 4), static_cast<uint32_t>(v));
	w->len += 4;
}

void write_bytes(struct ain_writer *w, const void *data, size_t n)
{
	if (n)
		memcpy(writer_room(w, n), data, n);
	w->len += n;
}

// The text's bytes and one NUL. A record whose text was never set is
// written as the empty text.
void write_string(struct ain_writer *w, const char *text)
{
	size_t n = text ? strlen(text) : 0;
	uint8_t *p = writer_room(w, n + 1);
	if (n)
		memcpy(p, text, n);
	p[n] = 0;
	w->len += n + 1;
}

// A string object as a NUL-terminated text (MSG0, STR0). The reader ends
// each text at its first NUL, so only the bytes before one are written:
// writing the rest would make the reader see an extra text and lose its
// place in the section.
void write_vm_string(struct ain_writer *w, const struct string *s)
{
	size_t n = 0;
	if (s && s->size > 0) {
		const void *nul = memchr(s->text, 0, static_cast<size_t>(s->size));
		n = nul ? static_cast<size_t>(static_cast<const char *>(nul) - s->text) : static_cast<size_t>(s->size);
	}
	uint8_t *p = writer_room(w, n + 1);
	if (n)
		memcpy(p, s->text, n);
	p[n] = 0;
	w->len += n + 1;
}

void write_tag(struct ain_writer *w, const char tag[4])
{
	write_bytes(w, tag, 4);
}

// A MSG1 message: its length, then byte i stored as (byte + i + K) mod 256.
void write_msg1_string(struct ain_writer *w, const struct string *s)
{
	int32_t len = s && s->size > 0 ? s->size : 0;
	write_int32(w, len);
	uint8_t *p = writer_room(w, static_cast<size_t>(len));
	for (int32_t i = 0; i < len; i++)
		p[i] = static_cast<uint8_t>(static_cast<uint8_t>(s->text[i]) + static_cast<uint8_t>(i) + AIN_MSG1_KEY);
	w->len += static_cast<size_t>(len);
}

// ---- Shared records ----

void write_variable_type(struct ain_writer *w, const struct ain_type *t)
{
	write_int32(w, t->data);
	write_int32(w, t->struc);
	write_int32(w, t->rank);
	// Only the container codes carry their nested types.
	if (ain_is_array_data_type(t->data) && t->array_type) {
		for (int32_t i = 0; i < t->rank; i++)
			write_variable_type(w, &t->array_type[i]);
	}
}

// Version 11 made return types full variable types; before, data and struc.
void write_return_type(struct ain_writer *w, const struct ain_type *t)
{
	if (w->version >= 11) {
		write_variable_type(w, t);
		return;
	}
	write_int32(w, t->data);
	write_int32(w, t->struc);
}

// Version 14 made library types full variable types; before, the code alone.
void write_hll_type(struct ain_writer *w, const struct ain_type *t)
{
	if (w->version >= 14)
		write_variable_type(w, t);
	else
		write_int32(w, t->data);
}

void write_variable(struct ain_writer *w, const struct ain_variable *v)
{
	write_string(w, v->name);
	if (w->version >= 12)
		write_string(w, v->name2);
	write_variable_type(w, &v->type);
	if (w->version >= 8) {
		write_int32(w, v->has_initval);
		if (v->has_initval) {
			if (v->type.data == AIN_STRING)
				write_string(w, v->initval.s);
			else if (ain_data_type_stores_initval(v->type.data))
				write_int32(w, v->initval.i);
		}
	}
}

void write_variables(struct ain_writer *w, const struct ain_variable *vars, int32_t count)
{
	for (const struct ain_variable &v : array_span(vars, count))
		write_variable(w, &v);
}

// ---- Section contents ----

void write_functions(struct ain_writer *w, const struct ain *ain)
{
	write_int32(w, ain->nr_functions);
	for (const struct ain_function &f : array_span(ain->functions, ain->nr_functions)) {
		write_int32(w, static_cast<int32_t>(f.address));
		write_string(w, f.name);
		if (w->version >= 1 && w->version <= 6)
			write_int32(w, f.is_label);
		write_return_type(w, &f.return_type);
		write_int32(w, f.nr_args);
		write_int32(w, f.nr_vars);
		if (w->version >= 11)
			write_int32(w, f.is_lambda);
		if (w->version >= 1)
			write_int32(w, f.crc);
		write_variables(w, f.vars, f.nr_vars);
	}
}

// Globals carry no initial value here: those go to GSET.
void write_globals(struct ain_writer *w, const struct ain *ain)
{
	write_int32(w, ain->nr_globals);
	for (const struct ain_variable &g : array_span(ain->globals, ain->nr_globals)) {
		write_string(w, g.name);
		if (w->version >= 12)
			write_string(w, g.name2);
		write_variable_type(w, &g.type);
		if (w->version >= 5)
			write_int32(w, g.group_index);
	}
}

void write_initvals(struct ain_writer *w, const struct ain *ain)
{
	write_int32(w, ain->nr_initvals);
	for (const struct ain_initval &iv : array_span(ain->global_initvals, ain->nr_initvals)) {
		write_int32(w, iv.global_index);
		write_int32(w, iv.data_type);
		if (iv.data_type == AIN_STRING)
			write_string(w, iv.value.s);
		else
			write_int32(w, iv.value.i);
	}
}

void write_structures(struct ain_writer *w, const struct ain *ain)
{
	write_int32(w, ain->nr_structures);
	for (const struct ain_struct &s : array_span(ain->structures, ain->nr_structures)) {
		write_string(w, s.name);
		if (w->version >= 11) {
			write_int32(w, s.nr_interfaces);
			for (const struct ain_interface &i : array_span(s.interfaces, s.nr_interfaces)) {
				write_int32(w, i.struct_type);
				write_int32(w, i.uk);
			}
		}
		write_int32(w, s.constructor);
		write_int32(w, s.destructor);
		write_int32(w, s.nr_members);
		write_variables(w, s.members, s.nr_members);
	}
}

void write_vm_strings(struct ain_writer *w, struct string *const *strings, int32_t count)
{
	write_int32(w, count);
	for (const struct string *s : array_span(strings, count))
		write_vm_string(w, s);
}

void write_msg1_strings(struct ain_writer *w, const struct ain *ain)
{
	write_int32(w, ain->nr_messages);
	write_int32(w, ain->msg1_uk);
	for (const struct string *s : array_span(ain->messages, ain->nr_messages))
		write_msg1_string(w, s);
}

void write_libraries(struct ain_writer *w, const struct ain *ain)
{
	write_int32(w, ain->nr_libraries);
	for (const struct ain_library &lib : array_span(ain->libraries, ain->nr_libraries)) {
		write_string(w, lib.name);
		write_int32(w, lib.nr_functions);
		for (const struct ain_hll_function &f : array_span(lib.functions, lib.nr_functions)) {
			write_string(w, f.name);
			write_hll_type(w, &f.return_type);
			write_int32(w, f.nr_arguments);
			for (const struct ain_hll_argument &a : array_span(f.arguments, f.nr_arguments)) {
				write_string(w, a.name);
				write_hll_type(w, &a.type);
			}
		}
	}
}

void write_switches(struct ain_writer *w, const struct ain *ain)
{
	write_int32(w, ain->nr_switches);
	for (const struct ain_switch &sw : array_span(ain->switches, ain->nr_switches)) {
		write_int32(w, sw.case_type);
		write_int32(w, sw.default_address);
		write_int32(w, sw.nr_cases);
		for (const struct ain_switch_case &c : array_span(sw.cases, sw.nr_cases)) {
			write_int32(w, c.value);
			write_int32(w, c.address);
		}
	}
}

// FNAM and OBJG.
void write_texts(struct ain_writer *w, char *const *texts, int32_t count)
{
	write_int32(w, count);
	for (const char *t : array_span(texts, count))
		write_string(w, t);
}

// FNCT and DELG share one record layout; the stored size is kept as is.
void write_function_types(struct ain_writer *w, int32_t size, const struct ain_function_type *types, int32_t count)
{
	write_int32(w, size);
	write_int32(w, count);
	for (const struct ain_function_type &t : array_span(types, count)) {
		write_string(w, t.name);
		write_return_type(w, &t.return_type);
		write_int32(w, t.nr_arguments);
		write_int32(w, t.nr_variables);
		write_variables(w, t.variables, t.nr_variables);
	}
}

// ENUM carries the names alone: the reader derives the symbols from the code.
void write_enums(struct ain_writer *w, const struct ain *ain)
{
	write_int32(w, ain->nr_enums);
	for (const struct ain_enum &e : array_span(ain->enums, ain->nr_enums))
		write_string(w, e.name);
}

void write_code(struct ain_writer *w, const struct ain *ain)
{
	if (ain->code_size > INT32_MAX)
		ERROR("CODE section too large: %zu bytes", ain->code_size);
	write_int32(w, static_cast<int32_t>(ain->code_size));
	if (ain->code)
		write_bytes(w, ain->code, ain->code_size);
}

// The container's header holds both lengths as signed 32-bit values.
void check_container_sizes(size_t plain_len, size_t stream_len)
{
	if (plain_len > INT32_MAX || stream_len > INT32_MAX)
		ERROR("AIN file too large to compress: %zu bytes", plain_len);
}

// ---- Writing the file ----

// The file replaced whole (see file_write), each failing step with its
// own message.
void write_file(const char *path, const uint8_t *data, size_t len)
{
	switch (file_write(path, data, len, FILE_WRITE_REPLACE)) {
	case FILE_WRITE_DONE:
		return;
	case FILE_WRITE_OPEN_FAILED:
		ERROR("Failed to open '%s': %s", path, strerror(errno));
	case FILE_WRITE_WRITE_FAILED:
		ERROR("Failed to write to '%s': %s", path, strerror(errno));
	case FILE_WRITE_CLOSE_FAILED:
	case FILE_WRITE_PLACE_FAILED:
		break;
	}
	ERROR("Failed to close '%s': %s", path, strerror(errno));
}

// The plain section stream: VERS always first, then every present section
// in the canonical order.
void write_sections(struct ain_writer *w, const struct ain *ain)
{
	write_tag(w, "VERS");
	write_int32(w, ain->version);
	if (ain->KEYC.present) {
		write_tag(w, "KEYC");
		write_int32(w, ain->keycode);
	}
	if (ain->CODE.present) {
		write_tag(w, "CODE");
		write_code(w, ain);
	}
	if (ain->FUNC.present) {
		write_tag(w, "FUNC");
		write_functions(w, ain);
	}
	if (ain->GLOB.present) {
		write_tag(w, "GLOB");
		write_globals(w, ain);
	}
	if (ain->GSET.present) {
		write_tag(w, "GSET");
		write_initvals(w, ain);
	}
	if (ain->STRT.present) {
		write_tag(w, "STRT");
		write_structures(w, ain);
	}
	if (ain->MSG0.present) {
		write_tag(w, "MSG0");
		write_vm_strings(w, ain->messages, ain->nr_messages);
	}
	if (ain->MSG1.present) {
		write_tag(w, "MSG1");
		write_msg1_strings(w, ain);
	}
	if (ain->MAIN.present) {
		write_tag(w, "MAIN");
		write_int32(w, ain->main);
	}
	if (ain->MSGF.present) {
		write_tag(w, "MSGF");
		write_int32(w, ain->msgf);
	}
	if (ain->HLL0.present) {
		write_tag(w, "HLL0");
		write_libraries(w, ain);
	}
	if (ain->SWI0.present) {
		write_tag(w, "SWI0");
		write_switches(w, ain);
	}
	if (ain->GVER.present) {
		write_tag(w, "GVER");
		write_int32(w, ain->game_version);
	}
	if (ain->STR0.present) {
		write_tag(w, "STR0");
		write_vm_strings(w, ain->strings, ain->nr_strings);
	}
	if (ain->FNAM.present) {
		write_tag(w, "FNAM");
		write_texts(w, ain->filenames, ain->nr_filenames);
	}
	if (ain->OJMP.present) {
		write_tag(w, "OJMP");
		write_int32(w, ain->ojmp);
	}
	if (ain->FNCT.present) {
		write_tag(w, "FNCT");
		write_function_types(w, ain->fnct_size, ain->function_types, ain->nr_function_types);
	}
	if (ain->DELG.present) {
		write_tag(w, "DELG");
		write_function_types(w, ain->delg_size, ain->delegates, ain->nr_delegates);
	}
	if (ain->OBJG.present) {
		write_tag(w, "OBJG");
		write_texts(w, ain->global_group_names, ain->nr_global_groups);
	}
	if (ain->ENUM.present) {
		write_tag(w, "ENUM");
		write_enums(w, ain);
	}
}

constexpr size_t AIN_HEADER_SIZE = 16;

} // namespace

uint8_t *ain_flatten(struct ain *ain, size_t *len)
{
	struct ain_writer w = {static_cast<uint8_t *>(xmalloc(WRITER_INITIAL_CAPACITY)), 0,
		WRITER_INITIAL_CAPACITY, ain->version};
	write_sections(&w, ain);
	*len = w.len;
	return w.buf;
}

uint8_t *ain_compress(uint8_t *plain, size_t *len)
{
	size_t plain_len = *len;
	check_container_sizes(plain_len, 0);
	// Room for the stream: 12 + 1.001 x the plain length, or the deflate
	// bound where that is larger (small inputs that do not compress).
	size_t room = 12 + static_cast<size_t>(static_cast<double>(plain_len) * 1.001);
	size_t bound = deflate_zlib_bound(plain_len);
	if (bound > room)
		room = bound;
	uint8_t *out = static_cast<uint8_t *>(xmalloc(AIN_HEADER_SIZE + room));
	size_t stream_len = deflate_zlib_compress(plain, plain_len, 1, out + AIN_HEADER_SIZE, room);
	if (!stream_len) {
		free(out);
		ERROR("compress failed");
	}
	check_container_sizes(plain_len, stream_len);
	memcpy(out, "AI2\0", 4);
	le_put32(out + 4, 0);
	le_put32(out + 8, static_cast<uint32_t>(plain_len));
	le_put32(out + 12, static_cast<uint32_t>(stream_len));
	free(plain);
	*len = stream_len + AIN_HEADER_SIZE;
	return out;
}

void ain_write(const char *path, struct ain *ain)
{
	size_t len;
	uint8_t *buf;
	buf = ain_flatten(ain, &len);
	if (ain->version >= 6)
		buf = ain_compress(buf, &len);
	else
		ain_decrypt(buf, len);
	write_file(path, buf, len);
	free(buf);
}
