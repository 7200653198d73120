// Declarations imported from a JSON document: each section present replaces the model's.
//
// The sections are applied in a fixed order ("version", "keycode",
// "functions", ... "enums"), and a document that is not JSON is refused
// before any other problem in it is reported. Documents normally hold the
// sections in that order, so the import reads the text once, front to
// back: each section is applied where it stands, its array a record at a
// time (a record's values looked up in its own small tape, see
// json_import_parser.h), and the rest of the text is checked on the way.
// Applying the sections in another order gives the same model, as no two
// touch the same data; only which error is reported first could differ.
// So when a problem is found, the whole text is checked first, and if its
// sections were not in the fixed order the import starts again, applying
// them by lookup in that order, which reports the problem the fixed order
// meets first.
//
// Keys match without regard to the case of letters, and the first of two
// equal keys counts. Texts are the AIN file's bytes, copied unconverted,
// unless the document says "encoding": "UTF-8": then every text is
// converted from UTF-8 into the AIN encoding, and every text that does not
// convert is reported by its JSON path before the import fails.
#include "json_import.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "json_import_parser.h"
#include "ain_text.h"
#include "convert_report.h"
#include "tessel/ain.h"
#include "tessel/pool.h"
#include "tessel/system.h"

namespace {

// Nested types given for a type whose rank is outside 1 to this are
// refused: the rank counts the nested types stored with the type.
constexpr int32_t JSON_MAX_NESTED_RANK = 255;
// The first block of a pool made for the imported texts.
constexpr size_t JSON_FIRST_POOL_BLOCK = 64 * 1024;

// The document's top-level keys, in the order they are applied.
enum json_section {
	JS_VERSION,
	JS_KEYCODE,
	JS_FUNCTIONS,
	JS_GLOBALS,
	JS_STRUCTURES,
	JS_MAIN,
	JS_MSGF,
	JS_LIBRARIES,
	JS_SWITCHES,
	JS_GAME_VERSION,
	JS_FILENAMES,
	JS_OJMP,
	JS_FUNCTION_TYPES,
	JS_DELEGATES,
	JS_GLOBAL_GROUPS,
	JS_ENUMS,
	JS_COUNT,
};

const char *const json_section_keys[JS_COUNT] = {
	"version", "keycode", "functions", "globals", "structures", "main", "msgf", "libraries",
	"switches", "game-version", "filenames", "ojmp", "function-types", "delegates",
	"global-groups", "enums",
};

// A top-level member: its key and where its value starts.
struct json_member {
	struct jp_span key;
	size_t value;
};

struct json_import {
	struct ain *ain;
	const char *text;
	size_t len;
	const char *name;
	// The tape of the record being read.
	std::vector<jp_node> tape;
	// Decoded text of an escaped string.
	std::string scratch;
	// Applying by lookup in the fixed order (after a problem was found).
	bool by_lookup;
	bool applied[JS_COUNT];
	// "encoding": "UTF-8" was found: texts are converted.
	bool utf8;
	// Where the record being read stands: its section's key and number.
	const char *section_key;
	int32_t record;
	// Texts that did not convert: their JSON paths and what failed.
	std::vector<std::string> failures;
	// Without the key: a text with \u escapes beyond ASCII was met (and
	// reported) already.
	bool escapes_reported;
	std::vector<convert_failure> conv_failures;
	// Where a line was last counted, so that failures in text order count
	// each line once.
	size_t counted_to;
	unsigned long counted_line;

	const jp_node &node(uint32_t i) const { return tape[i]; }
};

void json_apply_by_lookup(struct json_import *ji, const std::vector<json_member> &members);

[[noreturn]] void json_not_json(const struct json_import *ji)
{
	ERROR("Failed to parse JSON file '%s'", ji->name);
}

// The document's top-level members (none when it is not an object); false
// when the text is not JSON.
bool json_top_members(const struct json_import *ji, std::vector<json_member> *members)
{
	struct jp_stream s;
	if (!jp_begin(&s, ji->text, ji->len))
		return false;
	if (jp_peek(&s) != '{')
		return jp_value(&s, nullptr);
	bool empty;
	if (!jp_enter(&s, '{', &empty))
		return false;
	if (empty)
		return true;
	for (;;) {
		struct json_member m;
		if (!jp_key(&s, &m.key))
			return false;
		m.value = s.pos;
		members->push_back(m);
		if (!jp_value(&s, nullptr))
			return false;
		int next = jp_next(&s, '}');
		if (next < 0)
			return false;
		if (next == 0)
			return true;
	}
}

// Which section a key names, or -1.
int json_section_of(const char *text, const struct jp_span &key)
{
	for (int i = 0; i < JS_COUNT; i++) {
		const char *k = json_section_keys[i];
		if (jp_key_equals(text, key.begin, key.end, key.escaped, k, strlen(k)))
			return i;
	}
	return -1;
}

// Called before a problem other than the text not being JSON is reported.
// A text that is not JSON is reported as such instead; sections that stood
// out of the fixed order are applied again in it (which ends in the first
// problem that order meets, so this does not return then).
void json_before_error(struct json_import *ji)
{
	if (ji->by_lookup)
		return;
	std::vector<json_member> members;
	if (!json_top_members(ji, &members))
		json_not_json(ji);
	bool seen[JS_COUNT] = {};
	int last = -1;
	bool in_order = true;
	for (const json_member &m : members) {
		int sec = json_section_of(ji->text, m.key);
		if (sec < 0 || seen[sec])
			continue;
		seen[sec] = true;
		if (sec < last)
			in_order = false;
		last = sec;
	}
	if (in_order)
		return;
	ji->by_lookup = true;
	json_apply_by_lookup(ji, members);
}

#define JSON_ERROR(ji, ...) do { \
	json_before_error(ji); \
	ERROR(__VA_ARGS__); \
} while (0)

// A JSON number as a 32-bit field. Values up to 2^32 - 1 keep their low 32
// bits, so that unsigned fields (code addresses) come back as written;
// larger magnitudes saturate. Fractions are cut off.
int32_t json_int32(double d)
{
	if (d >= -2147483648.0 && d < 4294967296.0)
		return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(d)));
	return d > 0 ? INT32_MAX : INT32_MIN;
}

float json_float(double d)
{
	if (d > FLT_MAX)
		return INFINITY;
	if (d < -FLT_MAX)
		return -INFINITY;
	return static_cast<float>(d);
}

// ---- Looking up keys ----

// The keys a record is read with. One pass over the record's members finds
// the first member of each (-1 for none).
template <size_t N> struct json_keys {
	const char *names[N];
	size_t lens[N];

	constexpr json_keys(const char *const (&n)[N]) : names(), lens()
	{
		for (size_t i = 0; i < N; i++) {
			names[i] = n[i];
			lens[i] = std::char_traits<char>::length(n[i]);
		}
	}
};

template <size_t N> struct json_found {
	int64_t at[N];
	int64_t operator[](size_t i) const { return at[i]; }
};

template <size_t N>
json_found<N> json_members(const struct json_import *ji, uint32_t obj, const json_keys<N> &keys)
{
	json_found<N> found;
	for (size_t i = 0; i < N; i++)
		found.at[i] = -1;
	const jp_node *nodes = ji->tape.data();
	uint32_t k = obj + 1;
	for (uint32_t m = 0; m < nodes[obj].count; m++) {
		const jp_node &kn = nodes[k];
		for (size_t i = 0; i < N; i++) {
			if (found.at[i] < 0 && jp_key_equals(ji->text, kn.str.begin, kn.str.end, kn.escaped,
					keys.names[i], keys.lens[i])) {
				found.at[i] = k + 1;
				break;
			}
		}
		k = nodes[k + 1].next;
	}
	return found;
}

// A new C string with a string node's text. Like the texts read from a
// file, it comes from the model's pool (made for a model that has none),
// which ain_free releases; the model's own releases leave pooled texts
// alone.
// The path of tape node `target` inside the value at node `at`: ".key"
// for object members, "[n]" for array elements.
std::string json_tape_path(struct json_import *ji, uint32_t at, uint32_t target)
{
	const jp_node &n = ji->node(at);
	if (at == target || (n.kind != JP_ARRAY && n.kind != JP_OBJECT))
		return "";
	uint32_t c = at + 1;
	for (uint32_t k = 0; k < n.count; k++) {
		if (n.kind == JP_OBJECT) {
			uint32_t value = c + 1;
			uint32_t after = ji->node(value).next;
			if (target >= c && target < after) {
				const jp_node &key = ji->node(c);
				size_t len;
				std::string scratch;
				const char *name = jp_string(ji->text, key.str.begin, key.str.end, key.escaped, &scratch, &len);
				return "." + std::string(name, len) + json_tape_path(ji, value, target);
			}
			c = after;
		} else {
			uint32_t after = ji->node(c).next;
			if (target >= c && target < after)
				return "[" + std::to_string(k) + "]" + json_tape_path(ji, c, target);
			c = after;
		}
	}
	return "";
}

// The line of the text at `offset` (from 1).
unsigned long json_line_of(struct json_import *ji, size_t offset)
{
	if (offset < ji->counted_to) {
		ji->counted_to = 0;
		ji->counted_line = 1;
	}
	const char *p = ji->text + ji->counted_to;
	const char *end = ji->text + offset;
	while ((p = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
		ji->counted_line++;
		p++;
	}
	ji->counted_to = offset;
	return ji->counted_line;
}

// Whether the escaped string text holds a \u escape of a character beyond
// ASCII: the mark of a UTF-8 document rewritten by a tool that escapes
// every such character.
bool json_escapes_beyond_ascii(const char *p, const char *end)
{
	for (; p < end; p++) {
		if (*p != '\\' || end - p < 2)
			continue;
		if (p[1] == 'u' && end - p >= 6) {
			unsigned v = 0;
			for (int k = 2; k < 6; k++) {
				char c = p[k];
				v = v * 16 + static_cast<unsigned>(c >= '0' && c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
			}
			if (v >= 0x80)
				return true;
		}
		p++;
	}
	return false;
}

// The decoded bytes of string node i, converted into the AIN encoding
// when the document is in UTF-8 (into *converted). A text that does not
// convert is noted by its path and kept as it is, for the report.
const char *json_model_text(struct json_import *ji, uint32_t i, std::string *converted, size_t *len)
{
	const jp_node &n = ji->node(i);
	const char *data = jp_string(ji->text, n.str.begin, n.str.end, n.escaped, &ji->scratch, len);
	if (!ji->utf8) {
		if (n.escaped && !ji->escapes_reported && json_escapes_beyond_ascii(ji->text + n.str.begin, ji->text + n.str.end)) {
			ji->escapes_reported = true;
			sys_warning("WARNING: %s: %s[%d]%s holds \\u escapes of characters beyond ASCII, but the document "
				"has no \"encoding\": \"UTF-8\" key: its texts are taken as the AIN file's bytes, unconverted\n",
				ji->name, ji->section_key, ji->record, json_tape_path(ji, 0, i).c_str());
		}
		return data;
	}
	bool ascii = true;
	for (size_t k = 0; k < *len && ascii; k++)
		ascii = static_cast<unsigned char>(data[k]) < 0x80;
	if (ascii && scrivo_ain_encoding_keeps_ascii())
		return data;
	size_t out_len = 0;
	char *conv = encode_utf8_report(data, *len, &out_len, &ji->conv_failures);
	if (!conv) {
		ji->failures.push_back(std::to_string(json_line_of(ji, n.str.begin)) + ": "
			+ std::string(ji->section_key) + "[" + std::to_string(ji->record) + "]"
			+ json_tape_path(ji, 0, i) + ": "
			+ convert_failures_describe(ji->conv_failures, "UTF-8", scrivo_ain_encoding()));
		return data;
	}
	converted->assign(conv, out_len);
	free(conv);
	*len = converted->size();
	return converted->data();
}

char *json_text_of(struct json_import *ji, uint32_t i)
{
	size_t len;
	std::string converted;
	const char *data = json_model_text(ji, i, &converted, &len);
	if (!ji->ain->_pool)
		ji->ain->_pool = pool_create(JSON_FIRST_POOL_BLOCK);
	return pool_strndup(ji->ain->_pool, data, len);
}

// The typed accessors, each given the member found for its key.
bool json_bool(struct json_import *ji, int64_t v, const char *key, bool def)
{
	if (v < 0)
		return def;
	jp_kind kind = ji->node(static_cast<uint32_t>(v)).kind;
	if (kind != JP_TRUE && kind != JP_FALSE)
		JSON_ERROR(ji, "Expected a boolean for '%s'", key);
	return kind == JP_TRUE;
}

int32_t json_int(struct json_import *ji, int64_t v, const char *key, int32_t def)
{
	if (v < 0)
		return def;
	const jp_node &n = ji->node(static_cast<uint32_t>(v));
	if (n.kind != JP_NUMBER)
		JSON_ERROR(ji, "Expected a number for '%s'", key);
	return json_int32(n.number);
}

int32_t json_int_required(struct json_import *ji, int64_t v, const char *key)
{
	if (v < 0 || ji->node(static_cast<uint32_t>(v)).kind != JP_NUMBER)
		JSON_ERROR(ji, "Expected a number for '%s'", key);
	return json_int32(ji->node(static_cast<uint32_t>(v)).number);
}

// A new text, or null when the key is missing.
char *json_text_optional(struct json_import *ji, int64_t v, const char *key)
{
	if (v < 0)
		return nullptr;
	if (ji->node(static_cast<uint32_t>(v)).kind != JP_STRING)
		JSON_ERROR(ji, "Expected string for '%s'", key);
	return json_text_of(ji, static_cast<uint32_t>(v));
}

char *json_text_required(struct json_import *ji, int64_t v, const char *key)
{
	if (v < 0 || ji->node(static_cast<uint32_t>(v)).kind != JP_STRING)
		JSON_ERROR(ji, "Expected string for '%s'", key);
	return json_text_of(ji, static_cast<uint32_t>(v));
}

// The array node, or -1 when the key is missing.
int64_t json_array_optional(struct json_import *ji, int64_t v, const char *key)
{
	if (v >= 0 && ji->node(static_cast<uint32_t>(v)).kind != JP_ARRAY)
		JSON_ERROR(ji, "Expected an array for '%s'", key);
	return v;
}

uint32_t json_array_required(struct json_import *ji, int64_t v, const char *key)
{
	if (v < 0 || ji->node(static_cast<uint32_t>(v)).kind != JP_ARRAY)
		JSON_ERROR(ji, "Expected an array for '%s'", key);
	return static_cast<uint32_t>(v);
}

// The elements of an array node, in order.
struct json_elements {
	const struct json_import *ji;
	uint32_t at;
	uint32_t left;

	json_elements(const struct json_import *j, uint32_t arr) : ji(j), at(arr + 1), left(j->node(arr).count) {}
	bool more() const { return left > 0; }
	uint32_t take()
	{
		uint32_t e = at;
		at = ji->node(at).next;
		left--;
		return e;
	}
};

// ---- Records ----

int32_t json_type_number(struct json_import *ji, uint32_t i)
{
	if (ji->node(i).kind != JP_NUMBER)
		JSON_ERROR(ji, "Non-number in type declaration");
	return json_int32(ji->node(i).number);
}

// [data, struc, rank] and, when a fourth element lists nested types, the
// chain they form: each entry is the first nested type of the one before.
// A type's nested types are an array of `rank` records; where the list
// gives only the first of several, the others stay void.
void json_type(struct json_import *ji, uint32_t arr, struct ain_type *t)
{
	uint32_t size = ji->node(arr).count;
	if (size != 3 && size != 4)
		JSON_ERROR(ji, "Invalid type declaration (array size = %d)", static_cast<int>(size));
	json_elements el(ji, arr);
	int32_t v[3];
	for (int32_t &x : v)
		x = json_type_number(ji, el.take());
	t->data = static_cast<enum ain_data_type>(v[0]);
	t->struc = v[1];
	t->rank = v[2];
	if (size == 3)
		return;
	uint32_t list = el.take();
	if (ji->node(list).kind != JP_ARRAY)
		JSON_ERROR(ji, "Non-array in array-type slot");
	for (json_elements entries(ji, list); entries.more();) {
		uint32_t e = entries.take();
		if (ji->node(e).kind != JP_ARRAY)
			JSON_ERROR(ji, "Non-array in array-type list");
		if (ji->node(e).count != 3)
			JSON_ERROR(ji, "Invalid type declaration (array size = %d)", static_cast<int>(ji->node(e).count));
		for (json_elements x(ji, e); x.more();)
			json_type_number(ji, x.take());
	}

	struct ain_type *level = t;
	for (json_elements entries(ji, list); entries.more();) {
		json_elements x(ji, entries.take());
		if (level->rank < 1 || level->rank > JSON_MAX_NESTED_RANK)
			JSON_ERROR(ji, "Invalid array rank: %d", level->rank);
		level->array_type = static_cast<struct ain_type *>(
			xcalloc(static_cast<size_t>(level->rank), sizeof(struct ain_type)));
		for (int32_t i = 1; i < level->rank; i++)
			level->array_type[i].struc = -1;
		struct ain_type *n = &level->array_type[0];
		n->data = static_cast<enum ain_data_type>(json_type_number(ji, x.take()));
		n->struc = json_type_number(ji, x.take());
		n->rank = json_type_number(ji, x.take());
		level = n;
	}
}

constexpr const char *json_variable_key_names[] = {"name", "name2", "type", "initval", "group-index"};
constexpr json_keys json_variable_keys(json_variable_key_names);

void json_variable(struct json_import *ji, uint32_t obj, struct ain_variable *v, enum ain_variable_type var_type)
{
	auto k = json_members(ji, obj, json_variable_keys);
	v->var_type = var_type;
	v->group_index = -1;
	v->name = json_text_required(ji, k[0], "name");
	v->name2 = json_text_optional(ji, k[1], "name2");
	json_type(ji, json_array_required(ji, k[2], "type"), &v->type);
	if (k[3] >= 0) {
		uint32_t i = static_cast<uint32_t>(k[3]);
		jp_kind kind = ji->node(i).kind;
		if (v->type.data == AIN_FLOAT) {
			if (kind != JP_NUMBER)
				JSON_ERROR(ji, "Non-number initval for float variable");
			v->initval.f = json_float(ji->node(i).number);
		} else if (v->type.data == AIN_STRING) {
			if (kind != JP_STRING)
				JSON_ERROR(ji, "Non-string initval for string variable");
			v->initval.s = json_text_of(ji, i);
		} else {
			if (kind != JP_NUMBER)
				JSON_ERROR(ji, "Non-number initval for variable");
			v->initval.i = json_int32(ji->node(i).number);
		}
		v->has_initval = 1;
	}
	v->group_index = json_int(ji, k[4], "group-index", -1);
}

// Reads the variables of array `arr` into `vars` (which has room for
// them), counting each in *nr as it is begun.
void json_variables(struct json_import *ji, uint32_t arr, struct ain_variable *vars, int32_t *nr,
		const char *message, enum ain_variable_type var_type)
{
	for (json_elements el(ji, arr); el.more();) {
		uint32_t e = el.take();
		if (ji->node(e).kind != JP_OBJECT)
			JSON_ERROR(ji, "%s", message);
		json_variable(ji, e, &vars[(*nr)++], var_type);
	}
}

// Room for the variables of two arrays, as one block.
struct ain_variable *json_variable_block(struct json_import *ji, uint32_t args, uint32_t vars)
{
	size_t n = static_cast<size_t>(ji->node(args).count) + ji->node(vars).count;
	if (n > INT32_MAX)
		JSON_ERROR(ji, "Too many variables");
	return n ? static_cast<struct ain_variable *>(xcalloc(n, sizeof(struct ain_variable))) : nullptr;
}

constexpr const char *json_function_key_names[] = {
	"address", "name", "is-label", "return-type", "unknown-bool", "crc", "arguments", "variables",
};
constexpr json_keys json_function_keys(json_function_key_names);

void json_function(struct json_import *ji, uint32_t obj, struct ain_function *f)
{
	auto k = json_members(ji, obj, json_function_keys);
	f->struct_type = -1;
	f->enum_type = -1;
	f->address = static_cast<ain_addr_t>(json_int(ji, k[0], "address", 0));
	f->name = json_text_required(ji, k[1], "name");
	f->is_label = json_bool(ji, k[2], "is-label", false);
	json_type(ji, json_array_required(ji, k[3], "return-type"), &f->return_type);
	f->is_lambda = json_bool(ji, k[4], "unknown-bool", false);
	f->crc = json_int(ji, k[5], "crc", 0);
	uint32_t args = json_array_required(ji, k[6], "arguments");
	uint32_t vars = json_array_required(ji, k[7], "variables");
	f->vars = json_variable_block(ji, args, vars);
	// The arguments come first; nr_args follows them in.
	json_variables(ji, args, f->vars, &f->nr_vars, "Non-object in argument list", AIN_VAR_LOCAL);
	f->nr_args = f->nr_vars;
	json_variables(ji, vars, f->vars, &f->nr_vars, "Non-object in variable list", AIN_VAR_LOCAL);
}

constexpr const char *json_function_type_key_names[] = {"name", "return-type", "arguments", "variables"};
constexpr json_keys json_function_type_keys(json_function_type_key_names);

void json_function_type(struct json_import *ji, uint32_t obj, struct ain_function_type *t)
{
	auto k = json_members(ji, obj, json_function_type_keys);
	t->name = json_text_required(ji, k[0], "name");
	json_type(ji, json_array_required(ji, k[1], "return-type"), &t->return_type);
	uint32_t args = json_array_required(ji, k[2], "arguments");
	uint32_t vars = json_array_required(ji, k[3], "variables");
	t->variables = json_variable_block(ji, args, vars);
	json_variables(ji, args, t->variables, &t->nr_variables, "Non-object in argument list", AIN_VAR_LOCAL);
	t->nr_arguments = t->nr_variables;
	json_variables(ji, vars, t->variables, &t->nr_variables, "Non-object in variable list", AIN_VAR_LOCAL);
}

constexpr const char *json_structure_key_names[] = {"name", "interfaces", "constructor", "destructor", "members"};
constexpr json_keys json_structure_keys(json_structure_key_names);

void json_structure(struct json_import *ji, uint32_t obj, struct ain_struct *s)
{
	auto k = json_members(ji, obj, json_structure_keys);
	s->constructor = -1;
	s->destructor = -1;
	s->name = json_text_required(ji, k[0], "name");
	int64_t ifaces = json_array_optional(ji, k[1], "interfaces");
	if (ifaces >= 0) {
		uint32_t arr = static_cast<uint32_t>(ifaces);
		if (ji->node(arr).count > 0)
			s->interfaces = static_cast<struct ain_interface *>(
				xcalloc(ji->node(arr).count, sizeof(struct ain_interface)));
		for (json_elements el(ji, arr); el.more();) {
			uint32_t e = el.take();
			if (ji->node(e).kind != JP_ARRAY)
				JSON_ERROR(ji, "Non-array in interface list");
			if (ji->node(e).count != 2)
				JSON_ERROR(ji, "Wrong size array in interface list");
			uint32_t a = e + 1, b = ji->node(a).next;
			if (ji->node(a).kind != JP_NUMBER || ji->node(b).kind != JP_NUMBER)
				JSON_ERROR(ji, "Non-number in interface list");
			struct ain_interface &iface = s->interfaces[s->nr_interfaces++];
			iface.struct_type = json_int32(ji->node(a).number);
			iface.uk = json_int32(ji->node(b).number);
		}
	}
	s->constructor = json_int(ji, k[2], "constructor", -1);
	s->destructor = json_int(ji, k[3], "destructor", -1);
	int64_t members = json_array_optional(ji, k[4], "members");
	if (members >= 0) {
		uint32_t arr = static_cast<uint32_t>(members);
		if (ji->node(arr).count > 0)
			s->members = static_cast<struct ain_variable *>(
				xcalloc(ji->node(arr).count, sizeof(struct ain_variable)));
		json_variables(ji, arr, s->members, &s->nr_members, "Non-object in member list", AIN_VAR_MEMBER);
	}
}

// A library type: the data code alone, or a whole type array (what the
// export writes for the container types of version 14 and later).
void json_hll_type(struct json_import *ji, int64_t v, const char *key, struct ain_type *t)
{
	if (v >= 0 && ji->node(static_cast<uint32_t>(v)).kind == JP_ARRAY) {
		json_type(ji, static_cast<uint32_t>(v), t);
		return;
	}
	if (v < 0 || ji->node(static_cast<uint32_t>(v)).kind != JP_NUMBER)
		JSON_ERROR(ji, "Expected a number for '%s'", key);
	t->data = static_cast<enum ain_data_type>(json_int32(ji->node(static_cast<uint32_t>(v)).number));
	t->struc = -1;
	t->rank = 0;
}

constexpr const char *json_library_key_names[] = {"name", "functions"};
constexpr json_keys json_library_keys(json_library_key_names);
constexpr const char *json_hll_function_key_names[] = {"name", "return-type", "arguments"};
constexpr json_keys json_hll_function_keys(json_hll_function_key_names);
constexpr const char *json_hll_argument_key_names[] = {"name", "type"};
constexpr json_keys json_hll_argument_keys(json_hll_argument_key_names);

void json_library(struct json_import *ji, uint32_t obj, struct ain_library *l)
{
	auto k = json_members(ji, obj, json_library_keys);
	l->name = json_text_required(ji, k[0], "name");
	uint32_t functions = json_array_required(ji, k[1], "functions");
	if (ji->node(functions).count > 0)
		l->functions = static_cast<struct ain_hll_function *>(
			xcalloc(ji->node(functions).count, sizeof(struct ain_hll_function)));
	for (json_elements el(ji, functions); el.more();) {
		uint32_t e = el.take();
		if (ji->node(e).kind != JP_OBJECT)
			JSON_ERROR(ji, "Non-object in library function list");
		auto fk = json_members(ji, e, json_hll_function_keys);
		struct ain_hll_function &f = l->functions[l->nr_functions++];
		f.name = json_text_required(ji, fk[0], "name");
		json_hll_type(ji, fk[1], "return-type", &f.return_type);
		uint32_t args = json_array_required(ji, fk[2], "arguments");
		if (ji->node(args).count > 0)
			f.arguments = static_cast<struct ain_hll_argument *>(
				xcalloc(ji->node(args).count, sizeof(struct ain_hll_argument)));
		for (json_elements al(ji, args); al.more();) {
			uint32_t a = al.take();
			if (ji->node(a).kind != JP_OBJECT)
				JSON_ERROR(ji, "Non-object in library argument list");
			auto ak = json_members(ji, a, json_hll_argument_keys);
			struct ain_hll_argument &arg = f.arguments[f.nr_arguments++];
			arg.name = json_text_required(ji, ak[0], "name");
			json_hll_type(ji, ak[1], "type", &arg.type);
		}
	}
}

constexpr const char *json_switch_key_names[] = {"case-type", "default-address", "cases"};
constexpr json_keys json_switch_keys(json_switch_key_names);
constexpr const char *json_case_key_names[] = {"value", "address"};
constexpr json_keys json_case_keys(json_case_key_names);

void json_switch(struct json_import *ji, uint32_t obj, struct ain_switch *s)
{
	auto k = json_members(ji, obj, json_switch_keys);
	s->case_type = static_cast<enum ain_switch_type>(json_int_required(ji, k[0], "case-type"));
	s->default_address = json_int_required(ji, k[1], "default-address");
	uint32_t cases = json_array_required(ji, k[2], "cases");
	if (ji->node(cases).count > 0)
		s->cases = static_cast<struct ain_switch_case *>(
			xcalloc(ji->node(cases).count, sizeof(struct ain_switch_case)));
	for (json_elements el(ji, cases); el.more();) {
		uint32_t e = el.take();
		if (ji->node(e).kind != JP_OBJECT)
			JSON_ERROR(ji, "Non-object in switch case list");
		auto ck = json_members(ji, e, json_case_keys);
		struct ain_switch_case &c = s->cases[s->nr_cases++];
		c.value = json_int_required(ji, ck[0], "value");
		c.address = json_int_required(ji, ck[1], "address");
	}
}

constexpr const char *json_enum_key_names[] = {"name", "values"};
constexpr json_keys json_enum_keys(json_enum_key_names);

// An imported enum's symbols live in one block with the array that lists
// them (after it), so that releasing the array, which is all that releasing
// an enum does with its symbols, releases them too. The symbols of an enum
// read from a file are texts of the string table instead.
void json_enum(struct json_import *ji, uint32_t obj, struct ain_enum *en)
{
	auto k = json_members(ji, obj, json_enum_keys);
	en->name = json_text_required(ji, k[0], "name");
	uint32_t values = json_array_required(ji, k[1], "values");
	uint32_t n = ji->node(values).count;
	size_t bytes = 0;
	for (json_elements el(ji, values); el.more();) {
		const jp_node &v = ji->node(el.take());
		if (v.kind != JP_STRING)
			JSON_ERROR(ji, "Non-string in enum symbol list");
		// A decoded text is never longer than its escaped form, nor is
		// one converted from UTF-8 into CP932.
		bytes += v.str.end - v.str.begin + 1;
	}
	if (n == 0)
		return;
	// Converted into another encoding, a text can grow.
	std::vector<std::string> converted(ji->utf8 ? n : 0);
	if (ji->utf8) {
		bytes = 0;
		uint32_t i = 0;
		for (json_elements el(ji, values); el.more(); i++) {
			size_t len;
			std::string &c = converted[i];
			const char *data = json_model_text(ji, el.take(), &c, &len);
			if (data != c.data())
				c.assign(data, len);
			bytes += c.size() + 1;
		}
	}
	char **symbols = static_cast<char **>(xmalloc(sizeof(char *) * n + bytes));
	char *text = reinterpret_cast<char *>(symbols + n);
	uint32_t i = 0;
	for (json_elements el(ji, values); el.more(); i++) {
		const jp_node &v = ji->node(el.take());
		size_t len;
		const char *data = ji->utf8 ? converted[i].data()
			: jp_string(ji->text, v.str.begin, v.str.end, v.escaped, &ji->scratch, &len);
		if (ji->utf8)
			len = converted[i].size();
		memcpy(text, data, len);
		text[len] = '\0';
		symbols[i] = text;
		text += len + 1;
	}
	en->symbols = symbols;
	en->nr_symbols = static_cast<int>(n);
}

// ---- Sections ----

// A model list grown by doubling while its section is read. Its count is
// always the number of records begun, so a problem in the middle leaves a
// list that can still be freed.
template <class T> struct json_list {
	T *&items;
	int32_t &count;
	int32_t cap;

	json_list(T *&it, int32_t &n) : items(it), count(n), cap(0) {}
	T &push()
	{
		if (count == cap) {
			if (cap == INT32_MAX)
				ERROR("Too many records in one list");
			int32_t ncap = cap < 8 ? 8 : cap > INT32_MAX / 2 ? INT32_MAX : cap * 2;
			items = static_cast<T *>(xrealloc_array(items, static_cast<size_t>(cap),
				static_cast<size_t>(ncap), sizeof(T)));
			cap = ncap;
		}
		return items[count++];
	}
	// Gives the unused room back.
	void trim()
	{
		if (count > 0 && count < cap)
			items = static_cast<T *>(xrealloc(items, sizeof(T) * static_cast<size_t>(count)));
		cap = count;
	}
};

// Reads the array at the stream's position a record at a time (the record
// is the tape's node 0), after `release` has emptied the model's list.
template <class Release, class Record>
void json_read_array(struct json_import *ji, struct jp_stream *s, const char *key, Release release, Record record)
{
	if (jp_peek(s) != '[')
		JSON_ERROR(ji, "Expected an array for '%s'", key);
	release();
	bool empty;
	if (!jp_enter(s, '[', &empty))
		json_not_json(ji);
	if (empty)
		return;
	ji->section_key = key;
	for (ji->record = 0;; ji->record++) {
		if (!jp_value(s, &ji->tape))
			json_not_json(ji);
		record();
		int next = jp_next(s, ']');
		if (next < 0)
			json_not_json(ji);
		if (next == 0)
			return;
	}
}

// The element just read (the tape's node 0) must be of this kind.
void json_expect_element(struct json_import *ji, jp_kind kind, const char *message)
{
	if (ji->tape[0].kind != kind)
		JSON_ERROR(ji, "%s", message);
}

template <class T, class Build>
void json_read_records(struct json_import *ji, struct jp_stream *s, const char *key, const char *message,
		void (*release)(struct ain *), T *&items, int32_t &count, Build build)
{
	json_list<T> list(items, count);
	json_read_array(ji, s, key, [&] {
		release(ji->ain);
	}, [&] {
		json_expect_element(ji, JP_OBJECT, message);
		build(ji, 0, &list.push());
	});
	list.trim();
}

void json_read_texts(struct json_import *ji, struct jp_stream *s, const char *key,
		void (*release)(struct ain *), char **&items, int32_t &count)
{
	json_list<char *> list(items, count);
	json_read_array(ji, s, key, [&] {
		release(ji->ain);
	}, [&] {
		json_expect_element(ji, JP_STRING, "Non-string in string list");
		list.push() = json_text_of(ji, 0);
	});
	list.trim();
}

int32_t json_read_int(struct json_import *ji, struct jp_stream *s, const char *key)
{
	// The first byte of a value tells its kind.
	int c = jp_peek(s);
	if (c != '-' && (c < '0' || c > '9'))
		JSON_ERROR(ji, "Expected a number for '%s'", key);
	if (!jp_value(s, &ji->tape))
		json_not_json(ji);
	return json_int32(ji->tape[0].number);
}

void json_apply_section(struct json_import *ji, int section, struct jp_stream *s)
{
	struct ain *ain = ji->ain;
	const char *key = json_section_keys[section];
	ji->applied[section] = true;
	switch (section) {
	case JS_VERSION: ain->version = json_read_int(ji, s, key); break;
	case JS_KEYCODE: ain->keycode = json_read_int(ji, s, key); break;
	case JS_MAIN: ain->main = json_read_int(ji, s, key); break;
	case JS_MSGF: ain->msgf = json_read_int(ji, s, key); break;
	case JS_GAME_VERSION: ain->game_version = json_read_int(ji, s, key); break;
	case JS_OJMP: ain->ojmp = json_read_int(ji, s, key); break;
	case JS_FUNCTIONS:
		json_read_records(ji, s, key, "Non-object in function list", ain_free_functions,
			ain->functions, ain->nr_functions, json_function);
		break;
	case JS_GLOBALS:
		// Texts that the globals share with the GSET records stay with
		// the records (see ain_free_globals).
		json_read_records(ji, s, key, "Non-object in global list", ain_free_globals,
			ain->globals, ain->nr_globals,
			[](struct json_import *j, uint32_t obj, struct ain_variable *v) {
				json_variable(j, obj, v, AIN_VAR_GLOBAL);
			});
		break;
	case JS_STRUCTURES:
		json_read_records(ji, s, key, "Non-object in structure list", ain_free_structures,
			ain->structures, ain->nr_structures, json_structure);
		break;
	case JS_LIBRARIES:
		json_read_records(ji, s, key, "Non-object in library list", ain_free_libraries,
			ain->libraries, ain->nr_libraries, json_library);
		break;
	case JS_SWITCHES:
		json_read_records(ji, s, key, "Non-object in switch list", ain_free_switches,
			ain->switches, ain->nr_switches, json_switch);
		for (struct ain_switch &sw : array_span(ain->switches, ain->nr_switches)) {
			for (struct ain_switch_case &c : array_span(sw.cases, sw.nr_cases))
				c.parent = &sw;
		}
		break;
	case JS_FILENAMES:
		json_read_texts(ji, s, key, ain_free_filenames, ain->filenames, ain->nr_filenames);
		break;
	case JS_FUNCTION_TYPES:
		json_read_records(ji, s, key, "Non-object in function type list", ain_free_function_types,
			ain->function_types, ain->nr_function_types, json_function_type);
		break;
	case JS_DELEGATES:
		json_read_records(ji, s, key, "Non-object in function type list", ain_free_delegates,
			ain->delegates, ain->nr_delegates, json_function_type);
		break;
	case JS_GLOBAL_GROUPS:
		json_read_texts(ji, s, key, ain_free_global_groups, ain->global_group_names, ain->nr_global_groups);
		break;
	case JS_ENUMS:
		json_read_records(ji, s, key, "Non-object in enum list", ain_free_enums,
			ain->enums, ain->nr_enums, json_enum);
		break;
	default:
		break;
	}
}

// After the sections: the single values that the document left out are 0,
// lookups by name see the imported declarations, and member functions are
// matched to the imported structures and enums.
void json_finish(struct json_import *ji)
{
	struct ain *ain = ji->ain;
	if (!ji->failures.empty()) {
		for (const std::string &f : ji->failures)
			sys_warning("ERROR: %s:%s\n", ji->name, f.c_str());
		ERROR("%zu text%s of '%s' cannot be converted from UTF-8 into %s", ji->failures.size(),
			ji->failures.size() == 1 ? "" : "s", ji->name, scrivo_ain_encoding());
	}
	static const json_section scalars[] = {JS_VERSION, JS_KEYCODE, JS_MAIN, JS_MSGF, JS_GAME_VERSION, JS_OJMP};
	for (json_section sec : scalars) {
		if (ji->applied[sec])
			continue;
		switch (sec) {
		case JS_VERSION: ain->version = 0; break;
		case JS_KEYCODE: ain->keycode = 0; break;
		case JS_MAIN: ain->main = 0; break;
		case JS_MSGF: ain->msgf = 0; break;
		case JS_GAME_VERSION: ain->game_version = 0; break;
		case JS_OJMP: ain->ojmp = 0; break;
		default: break;
		}
	}
	if (ji->applied[JS_FUNCTIONS]) {
		ain_index_functions(ain);
		// The number of the function named "0", as reading the file sets it.
		ain->alloc = -1;
		for (int32_t i = 0; i < ain->nr_functions; i++) {
			if (!strcmp(ain->functions[i].name, "0"))
				ain->alloc = i;
		}
	}
	if (ji->applied[JS_STRUCTURES])
		ain_index_structures(ain);
	if (ji->applied[JS_FUNCTIONS] || ji->applied[JS_STRUCTURES] || ji->applied[JS_ENUMS])
		ain_init_member_functions(ain, encode_ain_to_utf8);
}

bool json_any_applied(const struct json_import *ji)
{
	for (bool a : ji->applied) {
		if (a)
			return true;
	}
	return false;
}

// The value of "encoding": "UTF-8" (in any letter case) makes the texts
// converted; any other value is refused.
void json_read_encoding(struct json_import *ji, struct jp_stream *s)
{
	if (!jp_value(s, &ji->tape))
		json_not_json(ji);
	const jp_node &n = ji->tape[0];
	if (n.kind != JP_STRING)
		JSON_ERROR(ji, "Expected string for '%s'", "encoding");
	size_t len;
	const char *v = jp_string(ji->text, n.str.begin, n.str.end, n.escaped, &ji->scratch, &len);
	std::string value(v, len);
	if (strcasecmp(value.c_str(), "UTF-8") && strcasecmp(value.c_str(), "UTF8"))
		JSON_ERROR(ji, "Unsupported JSON encoding '%s' (UTF-8 is the one supported)", value.c_str());
	ji->utf8 = true;
}

// The sections in the order they stand, the rest of the text checked on
// the way.
void json_apply_in_text_order(struct json_import *ji)
{
	struct jp_stream s;
	if (!jp_begin(&s, ji->text, ji->len))
		json_not_json(ji);
	if (jp_peek(&s) != '{') {
		// Not an object: it has none of the keys.
		if (!jp_value(&s, nullptr))
			json_not_json(ji);
		return;
	}
	bool empty;
	if (!jp_enter(&s, '{', &empty))
		json_not_json(ji);
	if (empty)
		return;
	for (;;) {
		struct jp_span key;
		if (!jp_key(&s, &key))
			json_not_json(ji);
		int section = json_section_of(ji->text, key);
		if (section < 0 && !ji->utf8 && jp_key_equals(ji->text, key.begin, key.end, key.escaped, "encoding", 8)) {
			json_read_encoding(ji, &s);
			if (ji->utf8 && json_any_applied(ji)) {
				// Sections before the key were read unconverted:
				// all are applied again, converted.
				std::vector<json_member> members;
				if (!json_top_members(ji, &members))
					json_not_json(ji);
				ji->by_lookup = true;
				json_apply_by_lookup(ji, members);
				return;
			}
		} else if (section >= 0 && !ji->applied[section])
			json_apply_section(ji, section, &s);
		else if (!jp_value(&s, nullptr))
			json_not_json(ji);
		int next = jp_next(&s, '}');
		if (next < 0)
			json_not_json(ji);
		if (next == 0)
			return;
	}
}

// The sections in the fixed order, each found by its key, in a text known
// to be JSON. Ends in the first problem found, or applies everything.
void json_apply_by_lookup(struct json_import *ji, const std::vector<json_member> &members)
{
	for (bool &a : ji->applied)
		a = false;
	ji->failures.clear();
	for (int section = 0; section < JS_COUNT; section++) {
		for (const json_member &m : members) {
			if (json_section_of(ji->text, m.key) != section)
				continue;
			// Inside the top object.
			struct jp_stream s{ji->text, ji->len, m.value, 1};
			json_apply_section(ji, section, &s);
			break;
		}
	}
	json_finish(ji);
}

} // namespace

void read_declarations_memory(const char *text, size_t len, const char *name, struct ain *ain)
{
	json_import ji{ain, text, len, name, {}, {}, false, {}, false, "", 0, {}, false, {}, 0, 1};
	ji.tape.reserve(1024);
	json_apply_in_text_order(&ji);
	if (ji.by_lookup) {
		// Applied again in the fixed order without a problem: done.
		return;
	}
	json_finish(&ji);
}

void read_declarations(const char *path, struct ain *ain)
{
	FILE *f = file_open_read(path);
	if (!f)
		ERROR("Failed to open '%s': %s", path, strerror(errno));
	// A regular file is read into a buffer of its size; anything else into
	// one grown as it is read.
	size_t cap = 65536;
	struct stat st;
	if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
		cap = static_cast<size_t>(st.st_size) + 1;
	std::unique_ptr<char, decltype(&free)> text(static_cast<char *>(xmalloc(cap)), free);
	size_t len = 0;
	for (;;) {
		if (len == cap) {
			cap *= 2;
			char *grown = static_cast<char *>(xrealloc(text.get(), cap));
			(void)text.release();
			text.reset(grown);
		}
		size_t n = fread(text.get() + len, 1, cap - len, f);
		len += n;
		if (n == 0)
			break;
	}
	if (ferror(f)) {
		int e = errno;
		fclose(f);
		ERROR("Failed to read '%s': %s", path, strerror(e));
	}
	if (fclose(f) != 0)
		ERROR("Failed to close '%s': %s", path, strerror(errno));
	read_declarations_memory(text.get(), len, path, ain);
}
