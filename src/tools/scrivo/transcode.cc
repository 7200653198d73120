// Transcoding: every text of a model re-encoded, in place, with encode_text.
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "ain_text.h"
#include "scrivo.h"
#include "tessel/ain.h"
#include "tessel/string.h"
#include "tessel/system.h"

namespace {

// Replaces an owned text by its converted copy.
void transcode_text(struct ain *ain, char *&text)
{
	if (!text)
		return;
	char *converted = encode_text(text);
	ain_free_text(ain, text);
	text = converted;
}

// String objects are converted whole: a message may hold NUL bytes.
void transcode_string(struct string *&s)
{
	if (!s)
		return;
	size_t len;
	char *converted = encode_text_n(s->text, static_cast<size_t>(s->size), &len);
	struct string *n = make_string(converted, len);
	n->cow = s->cow;
	free(converted);
	free_string(s);
	s = n;
}

void transcode_variable(struct ain *ain, struct ain_variable *v)
{
	transcode_text(ain, v->name);
	transcode_text(ain, v->name2);
	if (v->has_initval && v->type.data == AIN_STRING)
		transcode_text(ain, v->initval.s);
}

void transcode_variables(struct ain *ain, struct ain_variable *vars, int32_t count)
{
	for (struct ain_variable &v : array_span(vars, count))
		transcode_variable(ain, &v);
}

void transcode_function_types(struct ain *ain, struct ain_function_type *types, int32_t count)
{
	for (struct ain_function_type &t : array_span(types, count)) {
		transcode_text(ain, t.name);
		transcode_variables(ain, t.variables, t.nr_variables);
	}
}

// The global whose string initial value a GSET record gives, or null.
struct ain_variable *initval_global(struct ain *ain, const struct ain_initval &iv)
{
	if (iv.data_type != AIN_STRING || iv.global_index < 0 || iv.global_index >= ain->nr_globals)
		return nullptr;
	struct ain_variable *g = &ain->globals[iv.global_index];
	if (!g->has_initval || g->type.data != AIN_STRING || !g->initval.s)
		return nullptr;
	return g;
}

// GSET string values: each becomes its global's (already converted) text,
// the two sharing it as the reader makes them. `shared` says which records
// shared their global's text before the conversion; a record that did not
// gives its own old text up. A record without such a global converts its
// own text.
void transcode_initvals(struct ain *ain, const std::vector<bool> &shared)
{
	for (int32_t i = 0; i < ain->nr_initvals; i++) {
		struct ain_initval &iv = ain->global_initvals[i];
		if (iv.data_type != AIN_STRING)
			continue;
		struct ain_variable *g = initval_global(ain, iv);
		if (!g) {
			transcode_text(ain, iv.value.s);
			continue;
		}
		if (!shared[static_cast<size_t>(i)])
			ain_free_text(ain, iv.value.s);
		iv.value.s = g->initval.s;
	}
}

} // namespace

void ain_transcode(struct ain *ain)
{
	// Which GSET texts are their global's text, known before either changes.
	std::vector<bool> shared(static_cast<size_t>(ain->nr_initvals > 0 ? ain->nr_initvals : 0));
	for (int32_t i = 0; i < ain->nr_initvals; i++) {
		const struct ain_initval &iv = ain->global_initvals[i];
		const struct ain_variable *g = initval_global(ain, iv);
		shared[static_cast<size_t>(i)] = g && g->initval.s == iv.value.s;
	}
	// Enum symbols point at texts of the string table; they follow the
	// strings to their converted copies.
	std::unordered_map<const char *, int32_t> string_numbers;
	for (int32_t i = 0; i < ain->nr_strings; i++) {
		if (ain->strings[i])
			string_numbers.emplace(ain->strings[i]->text, i);
	}
	std::vector<std::vector<int32_t>> symbol_strings(static_cast<size_t>(ain->nr_enums > 0 ? ain->nr_enums : 0));
	for (int32_t i = 0; i < ain->nr_enums; i++) {
		const struct ain_enum &e = ain->enums[i];
		for (int k = 0; k < e.nr_symbols; k++) {
			auto it = string_numbers.find(e.symbols[k]);
			symbol_strings[static_cast<size_t>(i)].push_back(it == string_numbers.end() ? -1 : it->second);
		}
	}

	for (struct ain_function &f : array_span(ain->functions, ain->nr_functions)) {
		transcode_text(ain, f.name);
		transcode_variables(ain, f.vars, f.nr_vars);
	}
	transcode_variables(ain, ain->globals, ain->nr_globals);
	transcode_initvals(ain, shared);
	for (struct ain_struct &s : array_span(ain->structures, ain->nr_structures)) {
		transcode_text(ain, s.name);
		transcode_variables(ain, s.members, s.nr_members);
	}
	for (struct string *&m : array_span(ain->messages, ain->nr_messages))
		transcode_string(m);
	for (struct string *&s : array_span(ain->strings, ain->nr_strings))
		transcode_string(s);
	for (char *&name : array_span(ain->filenames, ain->nr_filenames))
		transcode_text(ain, name);
	transcode_function_types(ain, ain->function_types, ain->nr_function_types);
	transcode_function_types(ain, ain->delegates, ain->nr_delegates);
	for (char *&name : array_span(ain->global_group_names, ain->nr_global_groups))
		transcode_text(ain, name);
	for (struct ain_enum &e : array_span(ain->enums, ain->nr_enums))
		transcode_text(ain, e.name);

	for (int32_t i = 0; i < ain->nr_enums; i++) {
		struct ain_enum &e = ain->enums[i];
		for (int k = 0; k < e.nr_symbols; k++) {
			int32_t no = symbol_strings[static_cast<size_t>(i)][static_cast<size_t>(k)];
			if (no >= 0)
				e.symbols[k] = ain->strings[no]->text;
		}
	}
	// The name indexes are keyed by the texts: rebuild them.
	ain_index_functions(ain);
	ain_index_structures(ain);
	if (ain->_string_ht)
		ain_index_strings(ain);
}
