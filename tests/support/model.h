// Models built by hand for tests: records added the way the tests need them most often.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "tessel/ain.h"
#include "tessel/system.h"

// Appends a function returning void whose variables (none by default) are
// all int locals; returns its number.
inline int test_add_function(struct ain *ain, const char *name, std::initializer_list<const char *> int_vars = {})
{
	struct ain_function f = {};
	f.name = xstrdup(name);
	f.return_type = { AIN_VOID, -1, 0, nullptr };
	f.struct_type = -1;
	f.enum_type = -1;
	f.nr_vars = static_cast<int32_t>(int_vars.size());
	f.vars = static_cast<struct ain_variable *>(xcalloc(int_vars.size() + 1, sizeof(struct ain_variable)));
	int i = 0;
	for (const char *v : int_vars) {
		f.vars[i].name = xstrdup(v);
		f.vars[i].type = { AIN_INT, -1, 0, nullptr };
		f.vars[i].var_type = AIN_VAR_LOCAL;
		i++;
	}
	return ain_add_function(ain, &f);
}
