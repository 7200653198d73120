// The records of an AIN model as text, for fuzz targets that compare two reads of one file.
#pragma once

#include <string>

#include "tessel/ain.h"
#include "tessel/hashtable.h"
#include "tessel/string.h"
#include "tessel/system.h"

// A null text becomes "(null)" and an empty one a bare newline, so two reads that differ only in
// this give different summaries.
inline void fuzz_ain_summary_add(std::string &out, const char *text)
{
	out += text ? text : "(null)";
	out += '\n';
}

// The records of a model as text, for comparing two reads of one file.
inline std::string fuzz_ain_summary(const struct ain *a)
{
	std::string out = std::to_string(a->version) + " " + std::to_string(a->code_size) + "\n";
	// The code goes in as raw bytes with an explicit length, so zero bytes inside it are kept. A
	// null code pointer adds nothing here, though the line above still states the size.
	out.append(reinterpret_cast<const char *>(a->code), a->code ? a->code_size : 0);
	out += "alloc " + std::to_string(a->alloc) + "\n";
	for (const struct ain_function &f : array_span(a->functions, a->nr_functions)) {
		fuzz_ain_summary_add(out, f.name);
		out += std::to_string(f.address) + " " + std::to_string(f.return_type.data) + " " + std::to_string(f.nr_args)
			+ " " + std::to_string(f.is_label) + " " + std::to_string(f.is_lambda) + " " + std::to_string(f.crc) + ":";
		// The numbers the name index lists under the function's name.
		const struct func_list *list = a->_func_ht && f.name
			? static_cast<const struct func_list *>(ht_get(a->_func_ht, f.name)) : nullptr;
		// With no index, no name or no entry found, nothing follows the colon. Slots are written
		// in stored order, so a list of 4 then 9 gives ": 4 9" and differs from 9 then 4.
		for (int32_t k = 0; list && k < list->nr_slots; k++)
			out += " " + std::to_string(list->slots[k]);
		out += "\n";
		for (const struct ain_variable &v : array_span(f.vars, f.nr_vars)) {
			fuzz_ain_summary_add(out, v.name);
			fuzz_ain_summary_add(out, v.name2);
			out += std::to_string(v.type.data) + " " + std::to_string(v.has_initval) + "\n";
		}
	}
	for (const struct ain_variable &g : array_span(a->globals, a->nr_globals))
		fuzz_ain_summary_add(out, g.name);
	for (const struct ain_struct &s : array_span(a->structures, a->nr_structures))
		fuzz_ain_summary_add(out, s.name);
	// The stored size sets the length, not the first zero byte, so text after an embedded zero is
	// compared too.
	for (struct string *m : array_span(a->messages, a->nr_messages))
		out.append(m->text, static_cast<size_t>(m->size)).push_back('\n');
	for (struct string *s : array_span(a->strings, a->nr_strings))
		out.append(s->text, static_cast<size_t>(s->size)).push_back('\n');
	for (const struct ain_library &l : array_span(a->libraries, a->nr_libraries))
		fuzz_ain_summary_add(out, l.name);
	// These four tables enter by their counts alone; a difference inside their records leaves the
	// summary unchanged.
	out += std::to_string(a->nr_switches) + " " + std::to_string(a->nr_filenames) + " "
		+ std::to_string(a->nr_delegates) + " " + std::to_string(a->nr_function_types) + "\n";
	for (const struct ain_enum &e : array_span(a->enums, a->nr_enums)) {
		fuzz_ain_summary_add(out, e.name);
		for (int i = 0; i < e.nr_symbols; i++)
			fuzz_ain_summary_add(out, e.symbols[i]);
	}
	return out;
}
