// Fuzz target: the AIN reader on arbitrary plain or wrapped bytes, then a walk over every record of the model.
//
// The first byte chooses the form: even, the rest is plain section data;
// odd, the rest is a wrapped file ("AI2" or enciphered) unwrapped first.
// The plain data is read twice, FUNC by the walking thread alone and on
// worker threads in runs of a few records: both must end alike (the same
// refusal, the same fatal message, or models with the same records).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_ain_summary.h"
#include "fuzz_support.h"
#include "tessel/ain.h"
#include "tessel/string.h"

// Turns the input into plain section data, opens it as a model and reads what its tables point to,
// so that a bad pointer, count or missing terminator shows as a faulty read. The touch helpers add
// string lengths to this volatile sum, which keeps the compiler from dropping the reads;
// walk_model calls them table by table. A fuzz_exit thrown while unwrapping, opening or walking
// ends the input with 0.
static volatile size_t fuzz_sink;

static void touch_text(const char *s)
{
	if (s)
		fuzz_sink = fuzz_sink + strlen(s);
}

static void touch_type(struct ain *ain, const struct ain_type *t)
{
	char *text = ain_strtype_d(ain, t);
	touch_text(text);
	free(text);
	// An array type holds `rank` element types, which may be arrays themselves; the recursion ends
	// where array_type is null.
	if (t->array_type) {
		for (int32_t i = 0; i < t->rank; i++)
			touch_type(ain, &t->array_type[i]);
	}
}

static void touch_variables(struct ain *ain, const struct ain_variable *vars, int32_t n)
{
	for (const struct ain_variable &v : array_span(vars, n)) {
		touch_text(v.name);
		touch_text(v.name2);
		touch_type(ain, &v.type);
		touch_text(ain_variable_to_string(ain, &v));
	}
}

static void touch_function_types(struct ain *ain, const struct ain_function_type *types, int32_t n)
{
	for (const struct ain_function_type &t : array_span(types, n)) {
		touch_text(t.name);
		touch_type(ain, &t.return_type);
		touch_variables(ain, t.variables, t.nr_variables);
	}
}

// Stands in for a text converter: the name's bytes come back unchanged, as a new heap string.
static char *fuzz_copy_text(const char *text)
{
	return xstrdup(text);
}

static void walk_model(struct ain *ain)
{
	// The last byte tests code_size against the buffer; a size of 0 is skipped because code_size -
	// 1 would wrap.
	if (ain->code_size)
		fuzz_sink = fuzz_sink + ain->code[ain->code_size - 1];
	for (const struct ain_function &f : array_span(ain->functions, ain->nr_functions)) {
		touch_text(f.name);
		touch_type(ain, &f.return_type);
		touch_variables(ain, f.vars, f.nr_vars);
	}
	touch_variables(ain, ain->globals, ain->nr_globals);
	for (const struct ain_initval &iv : array_span(ain->global_initvals, ain->nr_initvals)) {
		// The value is read as a string pointer only under this data type; another kind of value
		// would be taken for an address.
		if (iv.data_type == AIN_STRING)
			touch_text(iv.value.s);
	}
	for (const struct ain_struct &s : array_span(ain->structures, ain->nr_structures)) {
		touch_text(s.name);
		for (const struct ain_interface &i : array_span(s.interfaces, s.nr_interfaces))
			fuzz_sink = fuzz_sink + static_cast<size_t>(i.struct_type);
		touch_variables(ain, s.members, s.nr_members);
	}
	// Also reads the byte just past the text, so a message of size 5 needs text[5] to be readable.
	for (struct string *m : array_span(ain->messages, ain->nr_messages))
		fuzz_sink = fuzz_sink + static_cast<size_t>(m->size) + static_cast<unsigned char>(m->text[m->size]);
	for (const struct ain_library &l : array_span(ain->libraries, ain->nr_libraries)) {
		touch_text(l.name);
		for (const struct ain_hll_function &f : array_span(l.functions, l.nr_functions)) {
			touch_text(f.name);
			touch_type(ain, &f.return_type);
			for (const struct ain_hll_argument &a : array_span(f.arguments, f.nr_arguments)) {
				touch_text(a.name);
				touch_type(ain, &a.type);
			}
		}
	}
	for (const struct ain_switch &s : array_span(ain->switches, ain->nr_switches)) {
		// Follows each case's link back to its switch, so that an unset or stale parent shows.
		for (const struct ain_switch_case &c : array_span(s.cases, s.nr_cases))
			fuzz_sink = fuzz_sink + static_cast<size_t>(c.parent->case_type);
	}
	for (struct string *s : array_span(ain->strings, ain->nr_strings))
		touch_text(s->text);
	for (char *name : array_span(ain->filenames, ain->nr_filenames))
		touch_text(name);
	touch_function_types(ain, ain->function_types, ain->nr_function_types);
	touch_function_types(ain, ain->delegates, ain->nr_delegates);
	for (char *name : array_span(ain->global_group_names, ain->nr_global_groups))
		touch_text(name);
	for (const struct ain_enum &e : array_span(ain->enums, ain->nr_enums)) {
		touch_text(e.name);
		for (int i = 0; i < e.nr_symbols; i++)
			touch_text(e.symbols[i]);
	}
	ain_init_member_functions(ain, fuzz_copy_text);
}

// The fatal message of the last read that ended in one.
static std::string fuzz_fatal_text;

static void fuzz_record_exit(int, const char *text)
{
	fuzz_fatal_text = text;
	throw fuzz_exit();
}

struct read_outcome {
	int kind = 1; // 0 opened, 1 refused, 2 fatal
	int error = -1;
	std::string text; // the model's summary, or the fatal message
};

static read_outcome read_with(const uint8_t *data, size_t size, const struct ain_read_options *options, bool walk)
{
	read_outcome o;
	try {
		std::unique_ptr<struct ain, decltype(&ain_free)> ain(ain_open_plain_with(data, size, options, &o.error), ain_free);
		if (ain) {
			o.kind = 0;
			o.text = fuzz_ain_summary(ain.get());
			if (walk)
				walk_model(ain.get());
		}
	} catch (const fuzz_exit &) {
		o.kind = 2;
		o.error = -1;
		o.text = fuzz_fatal_text;
	}
	return o;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_handler();
	static bool quiet = false;
	if (!quiet) {
		// Unrecognised wrappings print their first bytes on stdout.
		quiet = true;
		sys_set_exit_handler(fuzz_record_exit);
		if (!freopen("/dev/null", "w", stdout)) {
			// Keep stdout as it was.
		}
	}
	if (size < 1)
		return 0;
	bool wrapped = data[0] & 1;
	data++;
	size--;
	std::unique_ptr<uint8_t, decltype(&free)> plain(nullptr, free);
	size_t plain_size = size;
	if (wrapped) {
		try {
			int error;
			long len;
			plain.reset(ain_unwrap(data, size, &len, &error));
			if (!plain)
				return 0;
			plain_size = static_cast<size_t>(len);
		} catch (const fuzz_exit &) {
			return 0;
		}
		data = plain.get();
	}
	static const struct ain_read_options alone = {0, 0, 0};
	static const struct ain_read_options threads = {2, 2, 64};
	read_outcome one = read_with(data, plain_size, &alone, true);
	read_outcome many = read_with(data, plain_size, &threads, false);
	if (one.kind != many.kind || one.error != many.error || one.text != many.text)
		abort();
	return 0;
}
