// The AIN section reader: walks the plain section stream into a model, field by field by version.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tessel/ain.h"
#include "tessel/code_reader.h"
#include "tessel/hashtable.h"
#include "tessel/instructions.h"
#include "tessel/pages.h"
#include "tessel/pool.h"
#include "tessel/string.h"
#include "tessel/buffer.h"
#include "tessel/format_constants.h"
#include "tessel/system.h"
#include "reader_parts.h"

namespace {

[[noreturn]] void reader_invalid()
{
	throw ain_reader_invalid();
}

// Nested container types deeper than this are refused: no file nests
// anywhere near this far, and every walker of types recurses.
constexpr int AIN_MAX_TYPE_DEPTH = 64;

// Smallest encodings of the records, to refuse counts that could not fit
// in what remains before anything is allocated for them.
constexpr size_t MIN_TEXT = 1;        // a NUL
constexpr size_t MIN_MESSAGE = 4;     // a length
constexpr size_t MIN_TYPE = 12;       // data, struc, rank
constexpr size_t MIN_VARIABLE = MIN_TEXT + MIN_TYPE;
constexpr size_t MIN_FUNCTION = 4 + MIN_TEXT + 8 + 8;
constexpr size_t MIN_INITVAL = 8 + MIN_TEXT;
constexpr size_t MIN_STRUCT = MIN_TEXT + 12;
constexpr size_t MIN_LIBRARY = MIN_TEXT + 4;
constexpr size_t MIN_HLL_FUNCTION = MIN_TEXT + 4 + 4;
constexpr size_t MIN_HLL_ARGUMENT = MIN_TEXT + 4;
constexpr size_t MIN_SWITCH = 12;
constexpr size_t MIN_CASE = 8;
constexpr size_t MIN_INTERFACE = 8;
constexpr size_t MIN_FUNCTION_TYPE = MIN_TEXT + 8 + 8;

// The field readers run tens of millions of times for a large file: they
// are kept inline, with the refusal out of line.
[[gnu::always_inline]] inline size_t reader_remaining(const struct ain_reader *r)
{
	return r->size - r->index;
}

// Refuses the file unless `n` bytes are there at the cursor.
[[gnu::always_inline]] inline void reader_need(struct ain_reader *r, size_t n)
{
	if (n > reader_remaining(r)) [[unlikely]]
		reader_invalid();
}

// Whether `count` records of at least `min_size` bytes each can fit in
// what remains of the plain data.
bool reader_fits(struct ain_reader *r, size_t count, size_t min_size)
{
	return count * min_size <= reader_remaining(r);
}

[[gnu::always_inline]] inline int32_t read_int32(struct ain_reader *r)
{
	reader_need(r, 4);
	int32_t v = static_cast<int32_t>(le_get32(r->buf + r->index));
	r->index += 4;
	return v;
}

// A count of records, each at least `min_size` bytes: it must fit in what
// remains of the plain data.
int32_t read_count(struct ain_reader *r, size_t min_size)
{
	int32_t n = read_int32(r);
	if (n < 0 || !reader_fits(r, static_cast<size_t>(n), min_size))
		reader_invalid();
	return n;
}

// Plain data is given back a step at a time: each call costs a system call
// and the page faults of what it frees are long paid for.
constexpr size_t RELEASE_STEP = size_t(1) << 20;

// Called between records: gives back what the walk has left behind.
// Nothing reads behind the cursor again; the whole buffer is freed as usual
// after the walk.
inline void reader_progress(struct ain_reader *r)
{
	if (r->owned && r->index - r->released >= RELEASE_STEP) {
		r->released = pages_release_behind(r->owned, r->released, r->index);
		// And the functions that workers have built meanwhile.
		runs_release(r);
	}
}

// Large tables (strings, messages, functions, globals) are looked up all
// over by the tools: they get huge pages where the system has them.
template <class T> T *alloc_records(int32_t n)
{
	T *records = static_cast<T *>(xcalloc(static_cast<size_t>(n), sizeof(T)));
	pages_advise_huge(records, static_cast<size_t>(n) * sizeof(T));
	return records;
}

// Length of the NUL-terminated text at the cursor (without its NUL). Most
// names are a few bytes: they are scanned directly, longer texts by memchr.
[[gnu::always_inline]] inline size_t text_length(struct ain_reader *r)
{
	const uint8_t *p = r->buf + r->index;
	size_t room = reader_remaining(r);
	size_t quick = room < 16 ? room : 16;
	for (size_t i = 0; i < quick; i++) {
		if (!p[i])
			return i;
	}
	const void *nul = memchr(p + quick, 0, room - quick);
	if (!nul) [[unlikely]]
		reader_invalid();
	return static_cast<size_t>(static_cast<const uint8_t *>(nul) - p);
}

// The record readers below serve two walks: building the records
// (`Build`), and checking them without building anything, which refuses and
// reports exactly what building would, at the same points.

// The text at the cursor, copied into the pool with its NUL (checking:
// stepped over and counted; null).
template <bool Build = true> char *read_cstring(struct ain_reader *r)
{
	size_t len = text_length(r);
	char *s = nullptr;
	if constexpr (Build) {
		s = static_cast<char *>(pool_alloc(r->pool, len + 1, 1));
		memcpy(s, r->buf + r->index, len + 1);
	} else {
		r->text_bytes += len + 1;
	}
	r->index += len + 1;
	return s;
}

// What make_pool_string takes at most for a text of `len` bytes.
constexpr size_t pool_string_bytes(size_t len)
{
	return sizeof(struct string) + len + 1 + alignof(struct string);
}

struct string *read_vm_string(struct ain_reader *r)
{
	size_t len = text_length(r);
	struct string *s = make_pool_string(r->pool, reinterpret_cast<const char *>(r->buf + r->index), len);
	s->cow = 1;
	r->index += len + 1;
	return s;
}

// A scrambled MSG1 message: byte i is stored as (plain + i + K) mod 256
// (checking: stepped over; null).
template <bool Build = true> struct string *read_msg1_string(struct ain_reader *r)
{
	int32_t len = read_int32(r);
	if (len < 0)
		reader_invalid();
	reader_need(r, static_cast<size_t>(len));
	struct string *s = nullptr;
	if constexpr (Build) {
		s = make_pool_string(r->pool, reinterpret_cast<const char *>(r->buf + r->index), static_cast<size_t>(len));
		for (int32_t i = 0; i < len; i++)
			s->text[i] = static_cast<char>(static_cast<uint8_t>(s->text[i]) - static_cast<uint8_t>(i) - AIN_MSG1_KEY);
		s->cow = 1;
	} else {
		r->text_bytes += pool_string_bytes(static_cast<size_t>(len));
	}
	r->index += static_cast<size_t>(len);
	return s;
}

// ---- Shared records ----

template <bool Build> void read_variable_type_at(struct ain_reader *r, struct ain_type *t, int depth)
{
	t->data = static_cast<enum ain_data_type>(read_int32(r));
	t->struc = read_int32(r);
	int32_t rank = read_int32(r);
	if (!ain_is_array_data_type(t->data)) {
		t->rank = rank;
		return;
	}
	if (rank <= 0)
		ERROR("Invalid array rank: %d", rank);
	if (depth >= AIN_MAX_TYPE_DEPTH || !reader_fits(r, static_cast<size_t>(rank), MIN_TYPE))
		reader_invalid();
	t->rank = rank;
	if constexpr (Build) {
		// The nested types are in place (zeroed) before they are read, so
		// that a model left half-read can still be freed.
		t->array_type = alloc_records<struct ain_type>(rank);
		for (int32_t i = 0; i < rank; i++)
			read_variable_type_at<true>(r, &t->array_type[i], depth + 1);
	} else {
		for (int32_t i = 0; i < rank; i++) {
			struct ain_type nested;
			read_variable_type_at<false>(r, &nested, depth + 1);
		}
	}
}

template <bool Build = true> void read_variable_type(struct ain_reader *r, struct ain_type *t)
{
	read_variable_type_at<Build>(r, t, 0);
}

// Version 11 made return types full variable types; before, data and struc.
template <bool Build = true> void read_return_type(struct ain_reader *r, struct ain_type *t)
{
	if (r->ain->version >= 11) {
		read_variable_type<Build>(r, t);
		return;
	}
	t->data = static_cast<enum ain_data_type>(read_int32(r));
	t->struc = read_int32(r);
	t->rank = 0;
}

// Version 14 made library types full variable types; before, the code alone.
void read_hll_type(struct ain_reader *r, struct ain_type *t)
{
	if (r->ain->version >= 14) {
		read_variable_type(r, t);
		return;
	}
	t->data = static_cast<enum ain_data_type>(read_int32(r));
	t->struc = -1;
	t->rank = 0;
}

template <bool Build> void read_variable_initval(struct ain_reader *r, struct ain_variable *v)
{
	if (!ain_data_type_stores_initval(v->type.data))
		return;
	if (v->type.data == AIN_STRING)
		v->initval.s = read_cstring<Build>(r);
	else
		v->initval.i = read_int32(r);
}

template <bool Build> void read_variable(struct ain_reader *r, struct ain_variable *v, enum ain_variable_type var_type)
{
	v->var_type = var_type;
	v->name = read_cstring<Build>(r);
	if (r->ain->version >= 12)
		v->name2 = read_cstring<Build>(r);
	read_variable_type<Build>(r, &v->type);
	if (r->ain->version >= 8) {
		size_t at = r->index;
		int32_t has = read_int32(r);
		if (has != 0 && has != 1)
			ERROR("variable->has_initval is not boolean? %d (at %p)", has,
				reinterpret_cast<void *>(static_cast<uintptr_t>(at)));
		if (has)
			read_variable_initval<Build>(r, v);
		// Set only once the value is in place: a string value is owned
		// (and freed) only when the flag says so.
		v->has_initval = has;
	}
}

// The zeroed array for `count` variables (none when the count is 0 or
// less; checking: none).
template <bool Build = true> struct ain_variable *read_variables(struct ain_reader *r, int32_t count)
{
	if (count <= 0)
		return nullptr;
	if (!reader_fits(r, static_cast<size_t>(count), MIN_VARIABLE))
		reader_invalid();
	if constexpr (!Build)
		return nullptr;
	return alloc_records<struct ain_variable>(count);
}

// Reads `count` variables into an array already allocated and counted
// (checking: each into one scratch record).
template <bool Build = true>
void read_variable_list(struct ain_reader *r, struct ain_variable *vars, int32_t count, enum ain_variable_type var_type)
{
	for (int32_t i = 0; i < count; i++) {
		if constexpr (Build) {
			read_variable<true>(r, &vars[i], var_type);
		} else {
			struct ain_variable v;
			read_variable<false>(r, &v, var_type);
		}
	}
}

// ---- Sections ----

// Buckets of the model's name indexes.
constexpr size_t AIN_INDEX_BUCKETS = 1024;

// The table's own hash: djb2 over the key's bytes.
uint32_t index_hash(const char *key)
{
	uint32_t h = 5381;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; p++)
		h = h * 33 + *p;
	return h;
}

} // namespace

// Builds the function-name index: the table that putting the functions in
// one by one gives (a list per name, numbers in order, keys of a bucket in
// order of first appearance), made in one pass. Putting them one by one
// would compare each new name with every key already in its bucket, which
// dominates the whole read for files of many functions. Names are told
// apart by an open-addressed table of their hashes; the functions of one
// name are chained in order.
void index_functions(struct ain *ain)
{
	struct name_entry {
		uint32_t hash;
		int32_t first;
		int32_t last;
		int32_t count;
	};
	size_t n = static_cast<size_t>(ain->nr_functions > 0 ? ain->nr_functions : 0);
	size_t cap = 64;
	while (cap < 2 * n)
		cap <<= 1;
	// Per slot: the number of the name's entry plus one (0: empty).
	std::vector<uint32_t> slots(cap, 0);
	std::vector<name_entry> names;
	std::vector<int32_t> next(n, -1);
	for (size_t i = 0; i < n; i++) {
		const char *name = ain->functions[i].name;
		uint32_t h = index_hash(name);
		// djb2's low bits follow the last byte alone: spread them first.
		size_t k = static_cast<size_t>((h * 0x9E3779B1u) >> 7) & (cap - 1);
		for (;; k = (k + 1) & (cap - 1)) {
			uint32_t e = slots[k];
			if (!e) {
				slots[k] = static_cast<uint32_t>(names.size() + 1);
				names.push_back({h, static_cast<int32_t>(i), static_cast<int32_t>(i), 1});
				break;
			}
			name_entry &ne = names[e - 1];
			if (ne.hash == h && !strcmp(ain->functions[ne.first].name, name)) {
				next[static_cast<size_t>(ne.last)] = static_cast<int32_t>(i);
				ne.last = static_cast<int32_t>(i);
				ne.count++;
				break;
			}
		}
	}
	std::vector<int32_t> per_bucket(AIN_INDEX_BUCKETS);
	for (const name_entry &e : names)
		per_bucket[e.hash & (AIN_INDEX_BUCKETS - 1)]++;

	struct hash_table *ht = ht_create(AIN_INDEX_BUCKETS);
	for (size_t b = 0; b < AIN_INDEX_BUCKETS; b++) {
		if (!per_bucket[b])
			continue;
		ht->buckets[b] = static_cast<struct ht_bucket *>(xcalloc(1, sizeof(struct ht_bucket)));
		ht->buckets[b]->slots = static_cast<struct ht_slot *>(
			xcalloc(static_cast<size_t>(per_bucket[b]), sizeof(struct ht_slot)));
	}
	for (const name_entry &e : names) {
		struct func_list *list = static_cast<struct func_list *>(
			xmalloc(sizeof(struct func_list) + sizeof(int32_t) * static_cast<size_t>(e.count)));
		list->nr_slots = e.count;
		int32_t k = 0;
		for (int32_t no = e.first; no >= 0; no = next[static_cast<size_t>(no)])
			list->slots[k++] = no;
		struct ht_bucket *bucket = ht->buckets[e.hash & (AIN_INDEX_BUCKETS - 1)];
		struct ht_slot &slot = bucket->slots[bucket->nr_slots++];
		slot.key = xstrdup(ain->functions[e.first].name);
		slot.value = list;
	}
	ain->_func_ht = ht;
}

namespace {

// One function record; true when the function is named "0".
template <bool Build> bool read_function(struct ain_reader *r, struct ain_function *f)
{
	struct ain *ain = r->ain;
	f->struct_type = -1;
	f->enum_type = -1;
	f->address = static_cast<ain_addr_t>(read_int32(r));
	size_t name_at = r->index;
	f->name = read_cstring<Build>(r);
	bool zero = r->index - name_at == 2 && r->buf[name_at] == '0';
	if (ain->version >= 1 && ain->version <= 6)
		f->is_label = read_int32(r) != 0;
	read_return_type<Build>(r, &f->return_type);
	int32_t nr_args = read_int32(r);
	int32_t nr_vars = read_int32(r);
	// The arguments are the first variables: there cannot be more.
	if (nr_args > 0 && nr_args > nr_vars)
		reader_invalid();
	f->nr_args = nr_args;
	if (ain->version >= 11) {
		size_t at = r->index;
		int32_t lambda = read_int32(r);
		if (lambda != 0 && lambda != 1)
			ERROR("function->is_lambda is not a boolean? %d (at %p)", lambda,
				reinterpret_cast<void *>(static_cast<uintptr_t>(at)));
		f->is_lambda = lambda;
	}
	if (ain->version >= 1)
		f->crc = read_int32(r);
	f->vars = read_variables<Build>(r, nr_vars);
	f->nr_vars = nr_vars;
	read_variable_list<Build>(r, f->vars, nr_vars, AIN_VAR_LOCAL);
	return zero;
}

void read_functions(struct ain_reader *r)
{
	struct ain *ain = r->ain;
	int32_t n = read_count(r, MIN_FUNCTION);
	ain->functions = alloc_records<struct ain_function>(n);
	ain->nr_functions = n;
	// A large section is built on worker threads beside the rest of the walk.
	if (read_functions_parallel(r, n))
		return;
	for (int32_t i = 0; i < n; i++) {
		if (read_function<true>(r, &ain->functions[i]))
			ain->alloc = i;
		reader_progress(r);
	}
	index_functions(ain);
}

void read_globals(struct ain_reader *r)
{
	struct ain *ain = r->ain;
	int32_t n = read_count(r, MIN_VARIABLE);
	ain->globals = alloc_records<struct ain_variable>(n);
	ain->nr_globals = n;
	for (int32_t i = 0; i < n; i++) {
		struct ain_variable *g = &ain->globals[i];
		g->var_type = AIN_VAR_GLOBAL;
		g->name = read_cstring(r);
		if (ain->version >= 12)
			g->name2 = read_cstring(r);
		read_variable_type(r, &g->type);
		if (ain->version >= 5)
			g->group_index = read_int32(r);
		reader_progress(r);
	}
}

void read_initvals(struct ain_reader *r)
{
	struct ain *ain = r->ain;
	int32_t n = read_count(r, MIN_INITVAL);
	ain->global_initvals = alloc_records<struct ain_initval>(n);
	ain->nr_initvals = n;
	for (int32_t i = 0; i < n; i++) {
		struct ain_initval *iv = &ain->global_initvals[i];
		iv->global_index = read_int32(r);
		int32_t type = read_int32(r);
		if (type == AIN_STRING)
			iv->value.s = read_cstring(r);
		else
			iv->value.i = read_int32(r);
		iv->data_type = type;
	}
}

void read_structures(struct ain_reader *r)
{
	struct ain *ain = r->ain;
	int32_t n = read_count(r, MIN_STRUCT);
	ain->structures = alloc_records<struct ain_struct>(n);
	ain->nr_structures = n;
	for (int32_t i = 0; i < n; i++) {
		struct ain_struct *s = &ain->structures[i];
		s->name = read_cstring(r);
		if (ain->version >= 11) {
			int32_t k = read_count(r, MIN_INTERFACE);
			s->interfaces = alloc_records<struct ain_interface>(k);
			s->nr_interfaces = k;
			for (int32_t j = 0; j < k; j++) {
				s->interfaces[j].struct_type = read_int32(r);
				s->interfaces[j].uk = read_int32(r);
			}
		}
		s->constructor = read_int32(r);
		s->destructor = read_int32(r);
		int32_t m = read_count(r, MIN_VARIABLE);
		s->members = read_variables(r, m);
		s->nr_members = m;
		read_variable_list(r, s->members, m, AIN_VAR_MEMBER);
		reader_progress(r);
	}
	ain_index_structures(ain);
}

// MSG0 and STR0: NUL-terminated texts as string objects.
void read_vm_strings(struct ain_reader *r, struct string **&strings, int32_t &count)
{
	int32_t n = read_count(r, MIN_TEXT);
	strings = alloc_records<struct string *>(n);
	for (int32_t i = 0; i < n; i++) {
		strings[i] = read_vm_string(r);
		count = i + 1;
		reader_progress(r);
	}
}

void read_msg1_strings(struct ain_reader *r)
{
	struct ain *ain = r->ain;
	int32_t n = read_int32(r);
	ain->msg1_uk = read_int32(r);
	if (n < 0 || !reader_fits(r, static_cast<size_t>(n), MIN_MESSAGE))
		reader_invalid();
	ain->messages = alloc_records<struct string *>(n);
	// Many messages are built on worker threads beside the rest of the walk.
	if (read_messages_parallel(r, n))
		return;
	for (int32_t i = 0; i < n; i++) {
		ain->messages[i] = read_msg1_string(r);
		ain->nr_messages = i + 1;
		reader_progress(r);
	}
}

void read_strings(struct ain_reader *r)
{
	read_vm_strings(r, r->ain->strings, r->ain->nr_strings);
}

// FNAM and OBJG: NUL-terminated texts.
void read_texts(struct ain_reader *r, char **&texts, int32_t &count)
{
	int32_t n = read_count(r, MIN_TEXT);
	texts = alloc_records<char *>(n);
	count = n;
	for (int32_t i = 0; i < n; i++) {
		texts[i] = read_cstring(r);
		reader_progress(r);
	}
}

void read_libraries(struct ain_reader *r)
{
	struct ain *ain = r->ain;
	int32_t n = read_count(r, MIN_LIBRARY);
	ain->libraries = alloc_records<struct ain_library>(n);
	ain->nr_libraries = n;
	for (int32_t i = 0; i < n; i++) {
		struct ain_library *lib = &ain->libraries[i];
		lib->name = read_cstring(r);
		int32_t nf = read_count(r, MIN_HLL_FUNCTION);
		lib->functions = alloc_records<struct ain_hll_function>(nf);
		lib->nr_functions = nf;
		for (int32_t j = 0; j < nf; j++) {
			struct ain_hll_function *f = &lib->functions[j];
			f->name = read_cstring(r);
			read_hll_type(r, &f->return_type);
			int32_t na = read_int32(r);
			if (na < 0 || na > 100)
				ERROR("TOO MANY ARGUMENTS (AT 0x%x)", static_cast<unsigned>(r->index));
			if (!reader_fits(r, static_cast<size_t>(na), MIN_HLL_ARGUMENT))
				reader_invalid();
			f->arguments = alloc_records<struct ain_hll_argument>(na);
			f->nr_arguments = na;
			for (int32_t k = 0; k < na; k++) {
				f->arguments[k].name = read_cstring(r);
				read_hll_type(r, &f->arguments[k].type);
			}
		}
	}
}

void read_switches(struct ain_reader *r)
{
	struct ain *ain = r->ain;
	int32_t n = read_count(r, MIN_SWITCH);
	ain->switches = alloc_records<struct ain_switch>(n);
	ain->nr_switches = n;
	for (int32_t i = 0; i < n; i++) {
		struct ain_switch *sw = &ain->switches[i];
		sw->case_type = static_cast<enum ain_switch_type>(read_int32(r));
		sw->default_address = read_int32(r);
		int32_t nc = read_count(r, MIN_CASE);
		sw->cases = alloc_records<struct ain_switch_case>(nc);
		sw->nr_cases = nc;
		for (int32_t j = 0; j < nc; j++) {
			sw->cases[j].value = read_int32(r);
			sw->cases[j].address = read_int32(r);
			sw->cases[j].parent = sw;
		}
		reader_progress(r);
	}
}

// FNCT and DELG share one record layout.
void read_function_types(struct ain_reader *r, struct ain_function_type *&types, int32_t &count)
{
	int32_t n = read_count(r, MIN_FUNCTION_TYPE);
	types = alloc_records<struct ain_function_type>(n);
	count = n;
	for (int32_t i = 0; i < n; i++) {
		struct ain_function_type *t = &types[i];
		t->name = read_cstring(r);
		read_return_type(r, &t->return_type);
		int32_t nr_arguments = read_int32(r);
		int32_t nr_variables = read_int32(r);
		if (nr_arguments > 0 && nr_arguments > nr_variables)
			reader_invalid();
		t->nr_arguments = nr_arguments;
		t->variables = read_variables(r, nr_variables);
		t->nr_variables = nr_variables;
		read_variable_list(r, t->variables, nr_variables, AIN_VAR_LOCAL);
		reader_progress(r);
	}
}

// An enum's symbols are the non-empty strings its conversion function
// pushes, in order ("Name@String", or "Name::ToString" from version 14).
void read_enum_symbols(struct ain_reader *r, struct ain_enum *e)
{
	struct ain *ain = r->ain;
	std::string fname = e->name;
	fname += ain->version >= 14 ? "::ToString" : "@String";
	struct func_list *list = ain->_func_ht
		? static_cast<struct func_list *>(ht_get(ain->_func_ht, fname.c_str())) : nullptr;
	if (!list || list->nr_slots != 1 || list->slots[0] < 0 || list->slots[0] >= ain->nr_functions) {
		WARNING("Failed to parse enum: %s", e->name);
		return;
	}
	size_t addr = ain->functions[list->slots[0]].address;
	while (addr < ain->code_size) {
		const struct instruction *instr;
		unsigned op;
		switch (code_decode(ain->code, ain->code_size, addr, &instr, &op)) {
		case CODE_OK:
			break;
		case CODE_INVALID_OPCODE:
			ERROR("Unknown/invalid opcode: %u", op);
		case CODE_TRUNCATED:
			ERROR("CODE section truncated?");
		}
		if (op == ENDFUNC)
			break;
		if (op == S_PUSH) {
			int32_t no = code_arg(ain->code, addr, 0);
			if (no < 0 || no >= ain->nr_strings) {
				WARNING("Encountered invalid string number when parsing enums");
			} else if (ain->strings[no]->size > 0) {
				e->symbols = static_cast<char **>(
					xrealloc_array(e->symbols, e->nr_symbols, e->nr_symbols + 1, sizeof(char *)));
				e->symbols[e->nr_symbols++] = ain->strings[no]->text;
			}
		}
		addr += 2 + 4 * static_cast<size_t>(instr->nr_args);
	}
}

void read_enums(struct ain_reader *r)
{
	struct ain *ain = r->ain;
	// Symbols come from the code of functions found by name.
	if (!ain->FUNC.present)
		reader_invalid();
	runs_finish(r);
	int32_t n = read_count(r, MIN_TEXT);
	ain->enums = alloc_records<struct ain_enum>(n);
	ain->nr_enums = n;
	for (int32_t i = 0; i < n; i++)
		ain->enums[i].name = read_cstring(r);
	for (int32_t i = 0; i < n; i++)
		read_enum_symbols(r, &ain->enums[i]);
}

// The code is copied a piece at a time, so that the plain data behind it
// is given back as the copy goes.
constexpr size_t CODE_PIECE = size_t(1) << 20;

void read_code(struct ain_reader *r)
{
	struct ain *ain = r->ain;
	int32_t n = read_int32(r);
	if (n < 0)
		reader_invalid();
	size_t len = static_cast<size_t>(n);
	// Nothing is allocated for code that cannot be there.
	if (len > reader_remaining(r))
		reader_invalid();
	ain->code = static_cast<uint8_t *>(xmalloc(len));
	pages_advise_huge(ain->code, len);
	// Large code is copied by worker threads beside the rest of the walk.
	if (read_code_parallel(r, len)) {
		ain->code_size = len;
		return;
	}
	for (size_t done = 0; done < len;) {
		size_t piece = std::min(len - done, CODE_PIECE);
		reader_need(r, piece);
		memcpy(ain->code + done, r->buf + r->index, piece);
		r->index += piece;
		done += piece;
		reader_progress(r);
	}
	ain->code_size = len;
}

// ---- The walk ----

enum ain_tag {
	TAG_VERS, TAG_KEYC, TAG_CODE, TAG_FUNC, TAG_GLOB, TAG_GSET, TAG_STRT, TAG_MSG0, TAG_MSG1,
	TAG_MAIN, TAG_MSGF, TAG_HLL0, TAG_SWI0, TAG_GVER, TAG_STR0, TAG_FNAM, TAG_OJMP, TAG_FNCT,
	TAG_DELG, TAG_OBJG, TAG_ENUM, NR_TAGS
};

const char ain_tags[NR_TAGS][5] = {
	"VERS", "KEYC", "CODE", "FUNC", "GLOB", "GSET", "STRT", "MSG0", "MSG1", "MAIN", "MSGF",
	"HLL0", "SWI0", "GVER", "STR0", "FNAM", "OJMP", "FNCT", "DELG", "OBJG", "ENUM",
};

struct ain_section ain::*const ain_tag_sections[NR_TAGS] = {
	&ain::VERS, &ain::KEYC, &ain::CODE, &ain::FUNC, &ain::GLOB, &ain::GSET, &ain::STRT,
	&ain::MSG0, &ain::MSG1, &ain::MAIN, &ain::MSGF, &ain::HLL0, &ain::SWI0, &ain::GVER,
	&ain::STR0, &ain::FNAM, &ain::OJMP, &ain::FNCT, &ain::DELG, &ain::OBJG, &ain::ENUM,
};

void close_section(struct ain_reader *r)
{
	if (r->section)
		r->section->size = static_cast<uint32_t>(r->index - r->section->addr);
	r->section = nullptr;
}

void read_section(struct ain_reader *r, int tag)
{
	struct ain *ain = r->ain;
	switch (tag) {
	case TAG_VERS:
		ain->version = read_int32(r);
		// Version 11 and later changed some argument counts; the table is
		// adjusted once for the rest of the process.
		if (ain->version > 10)
			instructions_set_version(ain->version);
		break;
	case TAG_KEYC: ain->keycode = read_int32(r); break;
	case TAG_CODE: read_code(r); break;
	case TAG_FUNC: read_functions(r); break;
	case TAG_GLOB: read_globals(r); break;
	case TAG_GSET: read_initvals(r); break;
	case TAG_STRT: read_structures(r); break;
	// A file may carry its messages in both forms; the later one is kept.
	case TAG_MSG0:
		runs_finish_messages(r);
		ain_free_messages(ain);
		read_vm_strings(r, ain->messages, ain->nr_messages);
		break;
	case TAG_MSG1:
		runs_finish_messages(r);
		ain_free_messages(ain);
		read_msg1_strings(r);
		break;
	case TAG_MAIN: ain->main = read_int32(r); break;
	case TAG_MSGF: ain->msgf = read_int32(r); break;
	case TAG_HLL0: read_libraries(r); break;
	case TAG_SWI0: read_switches(r); break;
	case TAG_GVER: ain->game_version = read_int32(r); break;
	case TAG_STR0: read_strings(r); break;
	case TAG_FNAM: read_texts(r, ain->filenames, ain->nr_filenames); break;
	case TAG_OJMP: ain->ojmp = read_int32(r); break;
	case TAG_FNCT:
		ain->fnct_size = read_int32(r);
		read_function_types(r, ain->function_types, ain->nr_function_types);
		break;
	case TAG_DELG:
		ain->delg_size = read_int32(r);
		read_function_types(r, ain->delegates, ain->nr_delegates);
		break;
	case TAG_OBJG: read_texts(r, ain->global_group_names, ain->nr_global_groups); break;
	case TAG_ENUM: read_enums(r); break;
	}
}

// Reads one section at the cursor; false when the walk is over.
bool read_tag(struct ain_reader *r, struct ain *ain)
{
	if (r->size < 4 || r->index >= r->size - 4) {
		close_section(r);
		return false;
	}
	int tag = 0;
	while (tag < NR_TAGS && memcmp(r->buf + r->index, ain_tags[tag], 4))
		tag++;
	close_section(r);
	if (tag == NR_TAGS) {
		WARNING("Junk at end of AIN file?");
		return false;
	}
	struct ain_section *s = &(ain->*ain_tag_sections[tag]);
	// A second copy of a section would replace records that others (enum
	// symbols, name indexes) already point into.
	if (s->present)
		reader_invalid();
	s->addr = static_cast<uint32_t>(r->index);
	s->present = true;
	r->section = s;
	r->index += 4;
	read_section(r, tag);
	reader_progress(r);
	return true;
}

// Copies each GSET value into its global. A string value is shared by the
// record and the global; a global's kind of value must match the record's.
void distribute_initvals(struct ain *ain)
{
	for (struct ain_initval &iv : array_span(ain->global_initvals, ain->nr_initvals)) {
		if (iv.global_index < 0 || iv.global_index >= ain->nr_globals)
			reader_invalid();
		struct ain_variable *g = &ain->globals[iv.global_index];
		if ((iv.data_type == AIN_STRING) != (g->type.data == AIN_STRING))
			reader_invalid();
		if (iv.data_type == AIN_STRING)
			g->initval.s = iv.value.s;
		else
			g->initval.i = iv.value.i;
		g->has_initval = 1;
	}
}

// Frees a half-read model when a fatal error unwinds through the reader
// (as it does in tests and fuzzing); normal returns release it first.
// Records still being built on worker threads are waited for first.
struct ain_model_guard {
	struct ain_reader *r;
	struct ain *ain;
	~ain_model_guard()
	{
		runs_abandon(r);
		ain_free(ain);
	}
};

// The walk over the plain data at `data`. `owned` is the same data when
// the reader may give its pages back as it goes (the caller frees it
// afterwards).
struct ain *ain_walk(const uint8_t *data, size_t size, uint8_t *owned, const struct ain_read_options *options,
	int *error)
{
	struct ain *ain = static_cast<struct ain *>(xcalloc(1, sizeof(struct ain)));
	ain->alloc = -1;
	// Most of a file is records and code: its texts take a fraction.
	ain->_pool = pool_create(size / 16);
	struct ain_reader r = {data, size, 0, nullptr, ain, ain->_pool, owned, 0, options, nullptr, 0};
	ain_model_guard guard{&r, ain};
	try {
		while (read_tag(&r, ain))
			;
		if (ain->version == 0)
			reader_invalid();
		runs_finish(&r);
		distribute_initvals(ain);
	} catch (const ain_reader_invalid &) {
		*error = AIN_INVALID;
		return nullptr;
	}
	guard.ain = nullptr;
	*error = AIN_SUCCESS;
	return ain;
}

} // namespace

bool read_function_build(struct ain_reader *r, struct ain_function *f)
{
	return read_function<true>(r, f);
}

bool read_function_check(struct ain_reader *r)
{
	struct ain_function f = {};
	return read_function<false>(r, &f);
}

struct string *read_message_build(struct ain_reader *r)
{
	return read_msg1_string<true>(r);
}

void read_message_check(struct ain_reader *r)
{
	read_msg1_string<false>(r);
}


struct ain *ain_open_plain_with(const uint8_t *data, size_t size, const struct ain_read_options *options, int *error)
{
	return ain_walk(data, size, nullptr, options, error);
}

struct ain *ain_open_plain(const uint8_t *data, size_t size, int *error)
{
	return ain_walk(data, size, nullptr, ain_read_defaults(), error);
}

struct ain *ain_open_with(const char *path, const struct ain_read_options *options, int *error)
{
	long len;
	std::unique_ptr<uint8_t, decltype(&free)> buf(ain_read(path, &len, error), free);
	if (!buf)
		return nullptr;
	return ain_walk(buf.get(), static_cast<size_t>(len), buf.get(), options, error);
}

struct ain *ain_open(const char *path, int *error)
{
	return ain_open_with(path, ain_read_defaults(), error);
}
