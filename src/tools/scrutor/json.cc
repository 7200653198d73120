// The JSON declaration listing: every declaration of a model as one JSON document.
//
// The document is printed by cJSON in its formatted style, but never built
// whole: the records of each top-level array are built a batch at a time,
// printed at the depth they have in the document and written out, so that
// memory stays bounded by one batch (or one record) whatever the file's size.
// ain_json_document builds the same document as one tree; printed, it gives
// the same bytes.
#include "json.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert_report.h"
#include "scrutor.h"
#include "tessel/ain.h"
#include "tessel/system.h"

// A batch is printed once it holds this many nodes.
static constexpr size_t JSON_BATCH_NODES = 16384;
// The print buffer is reused up to this size; a larger record is printed
// into a buffer that cJSON allocates (its preallocated form takes an int
// length).
static constexpr size_t JSON_REUSED_BUFFER_MAX = size_t(1) << 30;

// Memory for one batch: while the listing runs, cJSON takes its nodes from
// here (through its allocation hooks), and so do the texts of integers. A
// printed batch is dropped at once by rewinding, not node by node.
struct json_arena {
	static constexpr size_t BLOCK = size_t(1) << 20;
	// Allocations above this size get a block of their own.
	static constexpr size_t LARGE = BLOCK / 4;
	std::vector<char *> blocks;
	size_t block = 0;
	size_t used = 0;
	std::vector<char *> large;

	json_arena()
	{
		blocks.reserve(64);
		large.reserve(64);
	}
	~json_arena()
	{
		for (char *p : blocks)
			free(p);
		rewind();
	}
	json_arena(const json_arena &) = delete;
	json_arena &operator=(const json_arena &) = delete;

	// Null when memory runs out (cJSON reports that as a failure).
	void *allocate(size_t size) noexcept
	{
		size = (size + 15) & ~size_t(15);
		try {
			if (size > LARGE) {
				char *p = static_cast<char *>(malloc(size));
				if (p)
					large.push_back(p);
				return p;
			}
			if (blocks.empty() || used + size > BLOCK) {
				if (!blocks.empty())
					block++;
				if (block == blocks.size()) {
					char *p = static_cast<char *>(malloc(BLOCK));
					if (!p)
						return nullptr;
					blocks.push_back(p);
				}
				used = 0;
			}
			char *p = blocks[block] + used;
			used += size;
			return p;
		} catch (const std::bad_alloc &) {
			return nullptr;
		}
	}
	// Forgets everything allocated; the blocks are kept for the next batch.
	void rewind()
	{
		for (char *p : large)
			free(p);
		large.clear();
		block = 0;
		used = 0;
	}
};

static json_arena *json_current_arena;

static void *json_arena_malloc(size_t size)
{
	return json_current_arena->allocate(size);
}

static void json_arena_free(void *)
{
}

// Routes cJSON's allocations to the arena for the scope of the listing.
struct json_arena_hooks {
	explicit json_arena_hooks(json_arena *arena)
	{
		json_current_arena = arena;
		cJSON_Hooks hooks = {json_arena_malloc, json_arena_free};
		cJSON_InitHooks(&hooks);
	}
	~json_arena_hooks()
	{
		cJSON_InitHooks(nullptr);
		json_current_arena = nullptr;
	}
};

// Texts converted into UTF-8 for a document that says so: the model's
// encoding into UTF-8 and back, and the nodes whose text did not come back
// as the same bytes.
struct json_utf8 {
	libiconv_t to_utf8;
	libiconv_t from_utf8;
	std::vector<cJSON *> failed;
	// Paths of the failed texts found so far.
	std::vector<std::string> paths;
};

struct json_builder {
	struct ain *ain;
	// Nodes made since the count was last reset.
	size_t nodes;
	// The arena of the listing; null when the whole document is built.
	struct json_arena *arena;
	// Null: texts are the model's bytes.
	struct json_utf8 *utf8;
};

[[noreturn]] static void json_out_of_memory(void)
{
	sys_error("*ERROR*(%s): Out of memory\n", "ain_dump_json");
}

static cJSON *json_new(struct json_builder *b, cJSON *item)
{
	if (!item)
		json_out_of_memory();
	b->nodes++;
	return item;
}

// The decimal texts of the small integers that most fields hold.
static constexpr int JSON_SMALL_MIN = -1;
static constexpr int JSON_SMALL_MAX = 4095;

static const char *json_small_integer(int64_t value)
{
	static const std::vector<std::string> texts = [] {
		std::vector<std::string> t;
		for (int i = JSON_SMALL_MIN; i <= JSON_SMALL_MAX; i++)
			t.push_back(std::to_string(i));
		return t;
	}();
	return texts[static_cast<size_t>(value - JSON_SMALL_MIN)].c_str();
}

// cJSON prints every number through "%1.15g" and reads the text back to
// check it; for an integer that gives its plain decimal form. The listing
// formats integers itself and hands them to cJSON as raw texts, which print
// as they are: the same bytes, without the round trip.
static cJSON *json_integer(struct json_builder *b, int64_t value)
{
	if (!b->arena)
		return json_new(b, cJSON_CreateNumber(static_cast<double>(value)));
	const char *text;
	if (value >= JSON_SMALL_MIN && value <= JSON_SMALL_MAX) {
		text = json_small_integer(value);
	} else {
		char *own = static_cast<char *>(b->arena->allocate(24));
		if (!own)
			json_out_of_memory();
		snprintf(own, 24, "%" PRId64, value);
		text = own;
	}
	// A raw node whose text is referenced, not owned.
	cJSON *item = json_new(b, cJSON_CreateNull());
	item->type = cJSON_Raw | cJSON_IsReference;
	item->valuestring = const_cast<char *>(text);
	return item;
}

static cJSON *json_int(struct json_builder *b, int32_t value)
{
	return json_integer(b, value);
}

// Model texts are referenced, not copied: the tree never outlives the model.
// They are the model's raw bytes; cJSON escapes control characters, double
// quotes and backslashes and copies every other byte.
// In UTF-8, the converted text lives in the arena; a text that does not
// convert back to its own bytes keeps them and is noted for the report.
static cJSON *json_text_utf8(struct json_builder *b, const char *text)
{
	size_t len = strlen(text);
	bool ascii = true;
	for (size_t k = 0; k < len && ascii; k++)
		ascii = static_cast<unsigned char>(text[k]) < 0x80;
	if (ascii)
		return json_new(b, cJSON_CreateStringReference(text));
	size_t out_len = 0, back_len = 0;
	int error;
	iconv(b->utf8->to_utf8, nullptr, nullptr, nullptr, nullptr);
	char *conv = convert_text_try(b->utf8->to_utf8, text, len, &out_len, &error);
	char *back = nullptr;
	if (conv) {
		iconv(b->utf8->from_utf8, nullptr, nullptr, nullptr, nullptr);
		back = convert_text_try(b->utf8->from_utf8, conv, out_len, &back_len, &error);
	}
	bool same = back && back_len == len && !memcmp(back, text, len);
	free(back);
	if (!same) {
		free(conv);
		cJSON *item = json_new(b, cJSON_CreateStringReference(text));
		b->utf8->failed.push_back(item);
		return item;
	}
	char *own = static_cast<char *>(b->arena->allocate(out_len + 1));
	if (!own)
		json_out_of_memory();
	memcpy(own, conv, out_len + 1);
	free(conv);
	return json_new(b, cJSON_CreateStringReference(own));
}

static cJSON *json_text(struct json_builder *b, const char *text)
{
	if (b->utf8 && text)
		return json_text_utf8(b, text);
	return json_new(b, cJSON_CreateStringReference(text ? text : ""));
}

static cJSON *json_array(struct json_builder *b)
{
	return json_new(b, cJSON_CreateArray());
}

static cJSON *json_object(struct json_builder *b)
{
	return json_new(b, cJSON_CreateObject());
}

// Keys are constants of this file, referenced as they are.
static void json_add(cJSON *object, const char *key, cJSON *item)
{
	cJSON_AddItemToObjectCS(object, key, item);
}

static void json_push(cJSON *array, cJSON *item)
{
	cJSON_AddItemToArray(array, item);
}

// ---- Records ----

static cJSON *json_type_triple(struct json_builder *b, const struct ain_type *t)
{
	cJSON *a = json_array(b);
	json_push(a, json_int(b, t->data));
	json_push(a, json_int(b, t->struc));
	json_push(a, json_int(b, t->rank));
	return a;
}

// The container codes whose type array carries the list of nested types.
static bool json_type_has_nested_list(int32_t data)
{
	return data == AIN_ARRAY || data == AIN_REF_ARRAY || data == AIN_ITERATOR || data == AIN_ENUM1;
}

// [data, struc, rank], and for a container the chain of nested types: its
// first nested type, that type's first nested type, and so on to the end of
// the chain, however deep it goes.
static cJSON *json_type(struct json_builder *b, const struct ain_type *t)
{
	cJSON *a = json_type_triple(b, t);
	if (json_type_has_nested_list(t->data)) {
		cJSON *list = json_array(b);
		const struct ain_type *nested = t->rank > 0 ? t->array_type : nullptr;
		while (nested) {
			json_push(list, json_type_triple(b, nested));
			nested = ain_is_array_data_type(nested->data) && nested->rank > 0 ? nested->array_type : nullptr;
		}
		json_push(a, list);
	}
	return a;
}

// Library types are written as their data code alone. From version 14 they
// may be container types, whose nested types the code cannot carry: those
// are written as the full type array (the import takes either form).
static cJSON *json_hll_type(struct json_builder *b, const struct ain_type *t)
{
	if (b->ain->version >= 14 && ain_is_array_data_type(t->data))
		return json_type(b, t);
	return json_int(b, t->data);
}

static cJSON *json_variable(struct json_builder *b, const struct ain_variable *v)
{
	cJSON *o = json_object(b);
	json_add(o, "name", json_text(b, v->name));
	if (v->name2 || b->ain->version >= 12)
		json_add(o, "name2", json_text(b, v->name2));
	json_add(o, "type", json_type(b, &v->type));
	if (v->has_initval) {
		cJSON *value;
		if (v->type.data == AIN_FLOAT)
			value = json_new(b, cJSON_CreateNumber(v->initval.f));
		else if (v->type.data == AIN_STRING)
			value = json_text(b, v->initval.s);
		else
			// References and delegates store no value.
			value = json_int(b, ain_data_type_stores_initval(v->type.data) ? v->initval.i : 0);
		json_add(o, "initval", value);
	}
	if (v->group_index >= 0)
		json_add(o, "group-index", json_int(b, v->group_index));
	return o;
}

static cJSON *json_variable_list(struct json_builder *b, const struct ain_variable *vars, int32_t from, int32_t to)
{
	cJSON *a = json_array(b);
	for (int32_t i = from; i < to; i++)
		json_push(a, json_variable(b, &vars[i]));
	return a;
}

// "arguments" (the first nr_args variables) and "variables" (the rest).
static void json_add_variables(struct json_builder *b, cJSON *o, const struct ain_variable *vars,
		int32_t nr_args, int32_t nr_vars)
{
	int32_t total = nr_vars > 0 ? nr_vars : 0;
	int32_t args = nr_args < 0 ? 0 : nr_args > total ? total : nr_args;
	json_add(o, "arguments", json_variable_list(b, vars, 0, args));
	json_add(o, "variables", json_variable_list(b, vars, args, total));
}

static cJSON *json_function(struct json_builder *b, int32_t i)
{
	const struct ain_function *f = &b->ain->functions[i];
	cJSON *o = json_object(b);
	json_add(o, "index", json_int(b, i));
	json_add(o, "address", json_integer(b, f->address));
	json_add(o, "name", json_text(b, f->name));
	if (f->is_label)
		json_add(o, "is-label", json_new(b, cJSON_CreateTrue()));
	json_add(o, "return-type", json_type(b, &f->return_type));
	if (f->is_lambda)
		json_add(o, "unknown-bool", json_new(b, cJSON_CreateTrue()));
	json_add(o, "crc", json_int(b, f->crc));
	json_add_variables(b, o, f->vars, f->nr_args, f->nr_vars);
	return o;
}

static cJSON *json_global(struct json_builder *b, int32_t i)
{
	return json_variable(b, &b->ain->globals[i]);
}

static cJSON *json_structure(struct json_builder *b, int32_t i)
{
	const struct ain_struct *s = &b->ain->structures[i];
	cJSON *o = json_object(b);
	json_add(o, "name", json_text(b, s->name));
	if (s->nr_interfaces > 0) {
		cJSON *list = json_array(b);
		for (const ain_interface &iface : array_span(s->interfaces, s->nr_interfaces)) {
			cJSON *pair = json_array(b);
			json_push(pair, json_int(b, iface.struct_type));
			json_push(pair, json_int(b, iface.uk));
			json_push(list, pair);
		}
		json_add(o, "interfaces", list);
	}
	if (s->constructor >= 0)
		json_add(o, "constructor", json_int(b, s->constructor));
	if (s->destructor >= 0)
		json_add(o, "destructor", json_int(b, s->destructor));
	json_add(o, "members", json_variable_list(b, s->members, 0, s->nr_members > 0 ? s->nr_members : 0));
	return o;
}

static cJSON *json_library(struct json_builder *b, int32_t i)
{
	const struct ain_library *l = &b->ain->libraries[i];
	cJSON *o = json_object(b);
	json_add(o, "name", json_text(b, l->name));
	cJSON *functions = json_array(b);
	for (const ain_hll_function &f : array_span(l->functions, l->nr_functions)) {
		cJSON *fo = json_object(b);
		json_add(fo, "name", json_text(b, f.name));
		json_add(fo, "return-type", json_hll_type(b, &f.return_type));
		cJSON *args = json_array(b);
		for (const ain_hll_argument &a : array_span(f.arguments, f.nr_arguments)) {
			cJSON *ao = json_object(b);
			json_add(ao, "name", json_text(b, a.name));
			json_add(ao, "type", json_hll_type(b, &a.type));
			json_push(args, ao);
		}
		json_add(fo, "arguments", args);
		json_push(functions, fo);
	}
	json_add(o, "functions", functions);
	return o;
}

static cJSON *json_switch(struct json_builder *b, int32_t i)
{
	const struct ain_switch *s = &b->ain->switches[i];
	cJSON *o = json_object(b);
	json_add(o, "case-type", json_int(b, s->case_type));
	json_add(o, "default-address", json_int(b, s->default_address));
	cJSON *cases = json_array(b);
	for (const ain_switch_case &c : array_span(s->cases, s->nr_cases)) {
		cJSON *co = json_object(b);
		json_add(co, "value", json_int(b, c.value));
		json_add(co, "address", json_int(b, c.address));
		json_push(cases, co);
	}
	json_add(o, "cases", cases);
	return o;
}

static cJSON *json_function_type(struct json_builder *b, const struct ain_function_type *t)
{
	cJSON *o = json_object(b);
	json_add(o, "name", json_text(b, t->name));
	json_add(o, "return-type", json_type(b, &t->return_type));
	json_add_variables(b, o, t->variables, t->nr_arguments, t->nr_variables);
	return o;
}

static cJSON *json_enum(struct json_builder *b, int32_t i)
{
	const struct ain_enum *e = &b->ain->enums[i];
	cJSON *o = json_object(b);
	json_add(o, "name", json_text(b, e->name));
	cJSON *values = json_array(b);
	for (int32_t k = 0; k < e->nr_symbols; k++)
		json_push(values, json_text(b, e->symbols[k]));
	json_add(o, "values", values);
	return o;
}

// ---- The document ----

using json_element_fn = cJSON *(*)(struct json_builder *b, int32_t i);

// One key of the document: a single integer (`value`) or an array of
// `count` records made by `element`; `optional` arrays are left out when
// they have no entries.
struct json_section {
	const char *key;
	int32_t (*value)(const struct ain *ain);
	int32_t (*count)(const struct ain *ain);
	json_element_fn element;
	bool optional;
};

static const json_section json_sections[] = {
	{"version", [](const ain *a) { return a->version; }, nullptr, nullptr, false},
	{"keycode", [](const ain *a) { return a->keycode; }, nullptr, nullptr, false},
	{"functions", nullptr, [](const ain *a) { return a->nr_functions; }, json_function, false},
	{"globals", nullptr, [](const ain *a) { return a->nr_globals; }, json_global, false},
	{"structures", nullptr, [](const ain *a) { return a->nr_structures; }, json_structure, false},
	{"main", [](const ain *a) { return a->main; }, nullptr, nullptr, false},
	{"msgf", [](const ain *a) { return a->msgf; }, nullptr, nullptr, false},
	{"libraries", nullptr, [](const ain *a) { return a->nr_libraries; }, json_library, false},
	{"switches", nullptr, [](const ain *a) { return a->nr_switches; }, json_switch, false},
	{"game-version", [](const ain *a) { return a->game_version; }, nullptr, nullptr, false},
	{"filenames", nullptr, [](const ain *a) { return a->nr_filenames; },
		[](json_builder *b, int32_t i) { return json_text(b, b->ain->filenames[i]); }, false},
	{"ojmp", [](const ain *a) { return a->ojmp; }, nullptr, nullptr, false},
	{"function-types", nullptr, [](const ain *a) { return a->nr_function_types; },
		[](json_builder *b, int32_t i) { return json_function_type(b, &b->ain->function_types[i]); }, true},
	{"delegates", nullptr, [](const ain *a) { return a->nr_delegates; },
		[](json_builder *b, int32_t i) { return json_function_type(b, &b->ain->delegates[i]); }, true},
	{"global-groups", nullptr, [](const ain *a) { return a->nr_global_groups; },
		[](json_builder *b, int32_t i) { return json_text(b, b->ain->global_group_names[i]); }, true},
	{"enums", nullptr, [](const ain *a) { return a->nr_enums; }, json_enum, true},
};

cJSON *ain_json_document(struct ain *ain)
{
	json_builder b{ain, 0, nullptr, nullptr};
	cJSON *doc = json_object(&b);
	for (const json_section &s : json_sections) {
		if (!s.element) {
			json_add(doc, s.key, json_int(&b, s.value(ain)));
			continue;
		}
		int32_t n = s.count(ain);
		if (s.optional && n <= 0)
			continue;
		cJSON *a = json_array(&b);
		for (int32_t i = 0; i < n; i++)
			json_push(a, s.element(&b, i));
		json_add(doc, s.key, a);
	}
	return doc;
}

// ---- Streaming the document ----

struct json_output {
	FILE *out;
	// The print buffer, reused by every batch.
	std::vector<char> text;
};

static void json_write(struct json_output *o, const char *data, size_t len)
{
	if (len > 0 && fwrite(data, 1, len, o->out) != len)
		ERROR("Failed to write to file: %s", strerror(errno));
}

// Prints a tree in cJSON's formatted style into the print buffer, or for a
// very large tree into a buffer that cJSON allocates (from the arena).
static const char *json_print(struct json_output *o, cJSON *item)
{
	while (o->text.size() <= JSON_REUSED_BUFFER_MAX) {
		if (cJSON_PrintPreallocated(item, o->text.data(), static_cast<int>(o->text.size()), 1))
			return o->text.data();
		o->text.resize(o->text.size() * 2);
	}
	char *text = cJSON_Print(item);
	if (!text)
		json_out_of_memory();
	return text;
}

static void json_write_int(struct json_output *o, int32_t value)
{
	char buf[16];
	int n = snprintf(buf, sizeof buf, "%d", value);
	json_write(o, buf, static_cast<size_t>(n));
}

// The records of one top-level array, a batch at a time. Inside the
// document they sit at depth 2 (in the top object, then in this array): a
// batch is printed as an array inside another, which gives its records that
// depth, so cJSON indents them as it does in the whole document; the two
// brackets on each side are dropped.
// Notes the paths of the failed texts inside `item` (whose path is `path`).
static void json_note_failed(struct json_utf8 *u, const cJSON *item, const std::string &path)
{
	for (const cJSON *f : u->failed) {
		if (f == item)
			u->paths.push_back(path);
	}
	int k = 0;
	for (const cJSON *c = item->child; c; c = c->next, k++) {
		if (cJSON_IsObject(item))
			json_note_failed(u, c, path + "." + c->string);
		else
			json_note_failed(u, c, path + "[" + std::to_string(k) + "]");
	}
}

static void json_write_array(struct json_output *o, struct json_builder *b, const char *key, int32_t count,
		json_element_fn element)
{
	if (count <= 0) {
		json_write(o, "[]", 2);
		return;
	}
	json_write(o, "[", 1);
	for (int32_t i = 0; i < count;) {
		if (i > 0)
			json_write(o, ", ", 2);
		b->nodes = 0;
		cJSON *outer = json_array(b);
		cJSON *batch = json_array(b);
		json_push(outer, batch);
		int32_t first = i;
		while (i < count && b->nodes < JSON_BATCH_NODES)
			json_push(batch, element(b, i++));
		if (b->utf8 && !b->utf8->failed.empty()) {
			int32_t k = first;
			for (const cJSON *c = batch->child; c; c = c->next, k++)
				json_note_failed(b->utf8, c, std::string(key) + "[" + std::to_string(k) + "]");
			b->utf8->failed.clear();
		}
		const char *text = json_print(o, outer);
		// Without the brackets "[[" and "]]".
		json_write(o, text + 2, strlen(text) - 4);
		b->arena->rewind();
	}
	json_write(o, "]", 1);
}

// Writes the document without a trailing newline, then flushes the stream
// (it stays open, so that requests after this one still have it).
void ain_dump_json(FILE *out, struct ain *ain, const char *utf8_from)
{
	json_output o{out, std::vector<char>(64 * 1024)};
	json_arena arena;
	json_arena_hooks hooks(&arena);
	json_utf8 conv{};
	std::unique_ptr<iconv_holder> to_utf8, from_utf8;
	if (utf8_from) {
		to_utf8 = std::make_unique<iconv_holder>("UTF-8", utf8_from);
		from_utf8 = std::make_unique<iconv_holder>(utf8_from, "UTF-8");
		conv.to_utf8 = to_utf8->cd;
		conv.from_utf8 = from_utf8->cd;
	}
	json_builder b{ain, 0, &arena, utf8_from ? &conv : nullptr};
	json_write(&o, "{\n", 2);
	if (utf8_from) {
		static const char key[] = "\t\"encoding\":\t\"UTF-8\",\n";
		json_write(&o, key, sizeof key - 1);
	}
	bool first = true;
	for (const json_section &s : json_sections) {
		int32_t n = s.element ? s.count(ain) : 0;
		if (s.element && s.optional && n <= 0)
			continue;
		if (!first)
			json_write(&o, ",\n", 2);
		first = false;
		json_write(&o, "\t\"", 2);
		json_write(&o, s.key, strlen(s.key));
		json_write(&o, "\":\t", 3);
		if (s.element)
			json_write_array(&o, &b, s.key, n, s.element);
		else
			json_write_int(&o, s.value(ain));
	}
	json_write(&o, "\n}", 2);
	if (fflush(out) != 0)
		ERROR("Failed to write to file: %s", strerror(errno));
	if (utf8_from) {
		if (!conv.paths.empty()) {
			for (const std::string &p : conv.paths)
				sys_warning("ERROR: %s: the text does not convert from %s into UTF-8 and back to the same bytes\n",
					p.c_str(), utf8_from);
			ERROR("%zu text%s cannot be written in UTF-8 unchanged; without --json-encoding the document "
				"carries the model's bytes", conv.paths.size(), conv.paths.size() == 1 ? "" : "s");
		}
	}
}
