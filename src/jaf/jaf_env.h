// The JAF compiler's scopes and type helpers, shared by type checking, static analysis and folding.
#pragma once

#include <cstdint>

#include "jaf.h"

// One scope of names. The top-level scope has no parent and no function
// (func_no -1); a function's own scope starts with one entry per parameter
// slot, and every nested block, switch body and for loop pushes another.
struct jaf_env {
	struct ain *ain;
	struct jaf_arena *arena;       // the tree's, for the nodes analysis makes
	struct jaf_env *parent;
	int32_t func_no;               // the function being analysed, or -1
	struct jaf_fundecl *fundecl;   // its declaration (for the return type), or none
	int32_t nr_locals;
	// The variables declared in this scope, in declaration order: pointers
	// into the function's variable list (owned by the model).
	struct ain_variable **locals;
};

// Whether identifiers (ASCII letters, digits and '_') keep their bytes in
// the model's encoding, so that looking one up needs no conversion. Set by
// jaf_probe_names_verbatim (static analysis does, for its own run); false
// otherwise.
extern bool jaf_names_verbatim;
void jaf_probe_names_verbatim(void);

// Looks `name` (model encoding) up in the scopes from the innermost
// outwards, then among the globals; the variable's slot or global index
// goes to *var_no. None when no variable has that name.
struct ain_variable *jaf_env_lookup(struct jaf_env *env, const char *name, int32_t *var_no);

// The referenced type of a reference type (ref int to int, ref array@int
// to array@int, ...); every other type unchanged.
enum ain_data_type strip_ref(enum ain_data_type type);
// Scalar references: a variable of such a type takes two slots.
bool ain_wide_type(enum ain_data_type type);
// The element type of an array type; AIN_VOID for anything else.
enum ain_data_type array_data_type(enum ain_data_type type);
// Equal once references are stripped (structures, function types and
// function references also by number; array ranks are not compared).
bool jaf_type_equal(const struct ain_type *a, const struct ain_type *b);
bool jaf_type_equal(const struct jaf_valuetype *a, const struct jaf_valuetype *b);

// Marks a value stored into a slot of type `slot`: an int value meeting a
// float slot, or a float value an int slot, is wrapped in a cast node to
// the slot's type (see jaf.h); anything else is returned unchanged.
struct jaf_expression *jaf_convert_for_slot(struct jaf_arena *arena, struct jaf_expression *expr,
	enum ain_data_type slot);
// The same for a folded value, folding the conversion: a constant is
// converted in place (fatal "Float constant out of range for int" where a
// float does not fit), as folding the cast node would.
// Whether a float constant converts to an int without leaving its range
// (truncated toward zero).
bool jaf_float_fits_int(float f);
struct jaf_expression *jaf_fold_conversion(struct jaf_arena *arena, struct jaf_expression *expr,
	enum ain_data_type slot);
