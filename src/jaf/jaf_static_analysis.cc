// JAF static analysis: type names resolved, declarations entered into the model, every expression typed and folded.
#include <cstdlib>
#include <cstring>
#include <string>

#include "jaf.h"
#include "jaf_env.h"
#include "ain_text.h"
#include "tessel/string.h"
#include "tessel/system.h"

void jaf_to_ain_type(struct ain *, struct ain_type *out, struct jaf_type_specifier *type)
{
	out->data = jaf_to_ain_data_type(type->type, type->qualifiers);
	out->struc = (type->type == JAF_STRUCT || type->type == JAF_FUNCTYPE) ? type->struct_no : -1;
	if (type->qualifiers & JAF_QUAL_ARRAY)
		out->rank = static_cast<int32_t>(type->rank);
}

// ---- Pass 1: type names ----

static void jaf_resolve_types(struct ain *ain, struct jaf_block *block);

static void resolve_typedef(struct ain *ain, struct jaf_type_specifier *type)
{
	if (type->type != JAF_TYPEDEF)
		return;
	char *name = encode_text(type->name->text);
	int no = ain_get_struct_no(ain, name);
	if (no >= 0) {
		type->type = JAF_STRUCT;
		type->struct_no = no;
	} else if ((no = ain_get_functype(ain, name)) >= 0) {
		type->type = JAF_FUNCTYPE;
		type->func_no = no;
	} else {
		free(name);
		ERROR("Failed to resolve typedef \"%s\"", type->name->text);
	}
	free(name);
}

// A name's text for the model, in its pool (see jaf_model_text).
static char *model_name(struct ain *ain, const char *text)
{
	if (jaf_names_verbatim) {
		bool plain = true;
		for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p && plain; p++)
			plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_';
		if (plain)
			return jaf_model_text(ain, text, strlen(text));
	}
	char *conv = encode_text(text);
	char *name = jaf_model_text(ain, conv, strlen(conv));
	free(conv);
	return name;
}

static char *variable_name(struct ain *ain, const struct string *name)
{
	return model_name(ain, name ? name->text : "");
}

// The structure's members, in order; methods, constructors and destructors
// make no records. Each record goes into the model as soon as it is made,
// so that an error part way leaves nothing unowned.
static void resolve_structdef_types(struct ain *ain, struct jaf_block_item *item)
{
	const int32_t no = item->struc.struct_no;
	if (no < 0 || no >= ain->nr_structures)
		ERROR("Structure not entered into the model: %s", item->struc.name ? item->struc.name->text : "");
	struct ain_struct *s = &ain->structures[no];
	for (struct ain_variable &old : array_span(s->members, s->nr_members))
		ain_free_variable(ain, &old);
	free(s->members);
	s->members = nullptr;
	s->nr_members = 0;
	struct jaf_block *members = item->struc.members;
	for (struct jaf_block_item *m : array_span(members ? members->items : nullptr, members ? members->nr_items : 0)) {
		struct ain_type type = {};
		type.struc = -1;
		jaf_to_ain_type(ain, &type, m->var.type);
		struct ain_variable &v = array_push(s->members, s->nr_members);
		v.name = variable_name(ain, m->var.name);
		if (ain->version > 11)
			v.name2 = jaf_model_text(ain, "", 0);
		v.type = type;
		v.var_type = AIN_VAR_MEMBER;
	}
}

static void resolve_item_types(struct ain *ain, struct jaf_block_item *item)
{
	if (!item)
		return;
	switch (item->kind) {
	case JAF_DECL_VAR:
		resolve_typedef(ain, item->var.type);
		break;
	case JAF_DECL_FUN:
		// The return type stays as written: a structure or function-type
		// name there is rejected when the function is entered.
		jaf_resolve_types(ain, item->fun.params);
		jaf_resolve_types(ain, item->fun.body);
		break;
	case JAF_DECL_FUNCTYPE:
		jaf_resolve_types(ain, item->fun.params);
		break;
	case JAF_DECL_STRUCT:
		resolve_structdef_types(ain, item);
		break;
	case JAF_STMT_LABELED:
		resolve_item_types(ain, item->label.stmt);
		break;
	case JAF_STMT_CASE:
	case JAF_STMT_DEFAULT:
		resolve_item_types(ain, item->swi_case.stmt);
		break;
	case JAF_STMT_WHILE:
	case JAF_STMT_DO_WHILE:
		resolve_item_types(ain, item->while_loop.body);
		break;
	case JAF_STMT_COMPOUND:
		jaf_resolve_types(ain, item->block);
		break;
	case JAF_STMT_SWITCH:
		jaf_resolve_types(ain, item->swi.body);
		break;
	case JAF_STMT_IF:
		resolve_item_types(ain, item->cond.consequent);
		resolve_item_types(ain, item->cond.alternative);
		break;
	case JAF_STMT_FOR:
		jaf_resolve_types(ain, item->for_loop.init);
		resolve_item_types(ain, item->for_loop.body);
		break;
	default:
		break;
	}
}

static void jaf_resolve_types(struct ain *ain, struct jaf_block *block)
{
	if (!block)
		return;
	for (struct jaf_block_item *item : array_span(block->items, block->nr_items))
		resolve_item_types(ain, item);
}

// ---- Pass 2: declarations ----

// The variable list being filled: a function's or a function type's own
// (so the model owns every variable from the moment it is added).
struct var_list {
	struct ain_variable **vars;
	int32_t *nr_vars;
};

// Adds a declaration's variable (and the filler slot of a wide type);
// its first slot becomes the declaration's number.
static void init_variable(struct ain *ain, struct var_list *list, struct jaf_vardecl *decl)
{
	struct ain_type type = {};
	type.struc = -1;
	jaf_to_ain_type(ain, &type, decl->type);
	decl->var_no = *list->nr_vars;
	struct ain_variable &v = array_push(*list->vars, *list->nr_vars);
	v.name = variable_name(ain, decl->name);
	if (ain->version > 11)
		v.name2 = jaf_model_text(ain, "", 0);
	v.type = type;
	v.var_type = AIN_VAR_LOCAL;
	if (ain_wide_type(type.data)) {
		struct ain_variable &filler = array_push(*list->vars, *list->nr_vars);
		filler.name = jaf_model_text(ain, "<void>", strlen("<void>"));
		if (ain->version > 11)
			filler.name2 = jaf_model_text(ain, "", 0);
		filler.type.data = AIN_VOID;
		filler.type.struc = -1;
		filler.var_type = AIN_VAR_LOCAL;
	}
}

static void block_get_vars(struct ain *ain, struct var_list *list, struct jaf_block *block);

// Every local of a body, depth first in source order: slots are never
// shared between sibling blocks.
static void item_get_vars(struct ain *ain, struct var_list *list, struct jaf_block_item *item)
{
	if (!item)
		return;
	switch (item->kind) {
	case JAF_DECL_VAR:
		init_variable(ain, list, &item->var);
		break;
	case JAF_DECL_FUN:
		ERROR("Nested functions not supported");
	case JAF_STMT_LABELED:
		item_get_vars(ain, list, item->label.stmt);
		break;
	case JAF_STMT_CASE:
	case JAF_STMT_DEFAULT:
		item_get_vars(ain, list, item->swi_case.stmt);
		break;
	case JAF_STMT_WHILE:
	case JAF_STMT_DO_WHILE:
		item_get_vars(ain, list, item->while_loop.body);
		break;
	case JAF_STMT_COMPOUND:
		block_get_vars(ain, list, item->block);
		break;
	case JAF_STMT_SWITCH:
		block_get_vars(ain, list, item->swi.body);
		break;
	case JAF_STMT_IF:
		item_get_vars(ain, list, item->cond.consequent);
		item_get_vars(ain, list, item->cond.alternative);
		break;
	case JAF_STMT_FOR:
		block_get_vars(ain, list, item->for_loop.init);
		item_get_vars(ain, list, item->for_loop.body);
		break;
	default:
		break;
	}
}

static void block_get_vars(struct ain *ain, struct var_list *list, struct jaf_block *block)
{
	if (!block)
		return;
	for (struct jaf_block_item *item : array_span(block->items, block->nr_items))
		item_get_vars(ain, list, item);
}

// The parameters (argument slots), then every local of the body; returns
// the number of argument slots.
static int32_t function_init_vars(struct ain *ain, struct jaf_fundecl *decl, struct var_list *list)
{
	if (decl->params) {
		for (struct jaf_block_item *p : array_span(decl->params->items, decl->params->nr_items)) {
			if (p->kind != JAF_DECL_VAR || !p->var.name)
				ERROR("Invalid parameter declaration");
			init_variable(ain, list, &p->var);
		}
	}
	const int32_t nr_args = *list->nr_vars;
	block_get_vars(ain, list, decl->body);
	return nr_args;
}

static int32_t nr_params(const struct jaf_fundecl *decl)
{
	return decl->params ? decl->params->nr_items : 0;
}

static bool plain_type(const struct jaf_type_specifier *type, enum jaf_type t)
{
	return type->type == t && !(type->qualifiers & (JAF_QUAL_REF | JAF_QUAL_ARRAY));
}

static void add_function(struct ain *ain, struct jaf_fundecl *decl)
{
	struct ain_function f = {};
	f.return_type.struc = -1;
	jaf_to_ain_type(ain, &f.return_type, decl->type);
	f.name = model_name(ain, decl->name->text);
	f.struct_type = -1;
	f.enum_type = -1;
	const std::string name = f.name;
	// Entered first, its variables added to the model's record.
	decl->func_no = ain_add_function(ain, &f);
	struct ain_function *fn = &ain->functions[decl->func_no];
	struct var_list list = { &fn->vars, &fn->nr_vars };
	fn->nr_args = function_init_vars(ain, decl, &list);

	if (name == "main") {
		if (nr_params(decl) != 0 || !plain_type(decl->type, JAF_INT))
			ERROR("Invalid signature for main function");
		if (ain->main > 0)
			WARNING("Overriding main function");
		ain->main = decl->func_no;
	} else if (name == "message") {
		const struct jaf_block *p = decl->params;
		if (nr_params(decl) != 3 || !plain_type(decl->type, JAF_VOID))
			ERROR("Invalid signature for message function");
		static const enum jaf_type expected[3] = { JAF_INT, JAF_INT, JAF_STRING };
		for (int i = 0; i < 3; i++) {
			const struct jaf_type_specifier *t = p->items[i]->var.type;
			if (t->type != expected[i] || t->qualifiers != 0)
				ERROR("Invalid signature for message function");
		}
		if (ain->msgf > 0)
			WARNING("Overriding message function");
		ain->msgf = decl->func_no;
	}
}

static void add_functype(struct ain *ain, struct jaf_fundecl *decl)
{
	if (decl->func_no < 0 || decl->func_no >= ain->nr_function_types)
		ERROR("Function type not entered into the model: %s", decl->name->text);
	struct ain_function_type *t = &ain->function_types[decl->func_no];
	struct ain_type rt = {};
	rt.struc = -1;
	jaf_to_ain_type(ain, &rt, decl->type);
	ain_free_type(&t->return_type);
	t->return_type = rt;
	for (struct ain_variable &old : array_span(t->variables, t->nr_variables))
		ain_free_variable(ain, &old);
	free(t->variables);
	t->variables = nullptr;
	t->nr_variables = 0;
	struct var_list list = { &t->variables, &t->nr_variables };
	t->nr_arguments = function_init_vars(ain, decl, &list);
}

static void add_global(struct ain *ain, struct jaf_vardecl *decl)
{
	// Its names go to the model's pool, as the other variables' do.
	struct ain_variable *g = ain_add_global(ain, "");
	free(g->name);
	g->name = variable_name(ain, decl->name);
	if (g->name2) {
		free(g->name2);
		g->name2 = jaf_model_text(ain, "", 0);
	}
	jaf_to_ain_type(ain, &g->type, decl->type);
	decl->var_no = ain->nr_globals - 1;
}

static void jaf_process_declarations(struct ain *ain, struct jaf_block *block)
{
	for (struct jaf_block_item *item : array_span(block->items, block->nr_items)) {
		switch (item->kind) {
		case JAF_DECL_VAR:
			add_global(ain, &item->var);
			break;
		case JAF_DECL_FUN:
			add_function(ain, &item->fun);
			break;
		case JAF_DECL_FUNCTYPE:
			add_functype(ain, &item->fun);
			break;
		case JAF_DECL_STRUCT:
		case JAF_EOF:
			break;
		default:
			ERROR("Unhandled declaration at top-level: %d", static_cast<int>(item->kind));
		}
	}
}

// ---- Pass 3: analysis ----

// A pushed scope shares its parent's model, function and declaration and
// starts with no locals; popping releases its locals array (the variables
// belong to the model).
static void push_env(struct jaf_env *env, struct jaf_env *parent)
{
	*env = {};
	env->ain = parent->ain;
	env->arena = parent->arena;
	env->parent = parent;
	env->func_no = parent->func_no;
	env->fundecl = parent->fundecl;
}

static void pop_env(struct jaf_env *env)
{
	free(env->locals);
	env->locals = nullptr;
	env->nr_locals = 0;
}

// A scope for the extent of one block of this file: popped when the block
// is left, also when a fatal error unwinds it (tests and fuzzing turn fatal
// errors into exceptions).
struct env_scope {
	struct jaf_env env;
	explicit env_scope(struct jaf_env *parent) { push_env(&env, parent); }
	~env_scope() { pop_env(&env); }
	env_scope(const env_scope &) = delete;
	env_scope &operator=(const env_scope &) = delete;
};

static struct jaf_expression *analyze_expression(struct jaf_env *env, struct jaf_expression *expr)
{
	if (!expr)
		return nullptr;
	jaf_derive_types(env, expr);
	return jaf_simplify(env->arena, expr);
}

// Typed, marked for conversion to `slot` where an int meets a float, and
// folded (so a converted constant becomes a constant of the slot's type).
template <class slot_type>
static void analyze_stored_value(struct jaf_env *env, struct jaf_expression **expr, const slot_type *slot)
{
	jaf_derive_types(env, *expr);
	jaf_check_type(*expr, slot);
	*expr = jaf_fold_conversion(env->arena, jaf_simplify(env->arena, *expr), slot->data);
}

// The declared type of a variable declaration.
static struct jaf_valuetype declaration_type(struct ain *ain, struct jaf_vardecl *decl)
{
	struct ain_type type = {};
	type.struc = -1;
	jaf_to_ain_type(ain, &type, decl->type);
	struct jaf_valuetype out;
	jaf_set_valuetype(&out, &type);
	return out;
}

static void analyze_array_sizes(struct jaf_env *env, struct jaf_vardecl *decl)
{
	if (decl->array_rank == 0 || !decl->array_dims)
		return;
	for (unsigned i = 0; i < decl->array_rank; i++) {
		decl->array_dims[i] = analyze_expression(env, decl->array_dims[i]);
		if (decl->array_dims[i]->type != JAF_EXP_INT)
			ERROR("Invalid expression as array size");
	}
}

static void analyze_global_declaration(struct jaf_env *env, struct jaf_vardecl *decl)
{
	struct ain *ain = env->ain;
	if (!decl->init)
		return;
	decl->init = analyze_expression(env, decl->init);
	const struct jaf_valuetype type = declaration_type(ain, decl);
	jaf_check_type(decl->init, &type);
	// Stored in the global's own type: an int constant for a float global
	// becomes the nearest float, a float constant for an int global is
	// truncated toward zero (fatal outside the int range), as a value
	// assigned at run time is converted.
	decl->init = jaf_fold_conversion(env->arena, decl->init, type.data);
	struct ain_initval iv = {};
	iv.global_index = decl->var_no;
	switch (decl->init->type) {
	case JAF_EXP_INT:
		iv.data_type = AIN_INT;
		iv.value.i = decl->init->i;
		break;
	case JAF_EXP_FLOAT:
		iv.data_type = AIN_FLOAT;
		iv.value.f = decl->init->f;
		break;
	case JAF_EXP_STRING:
		iv.data_type = AIN_STRING;
		iv.value.s = jaf_encode_literal(decl->init->s->text);
		break;
	default:
		ERROR("Initval is not constant");
	}
	ain_add_initval(ain, &iv);
	analyze_array_sizes(env, decl);
}

// ---- Globals entered while parsing ----

// Int and float constants under unary + and - and binary +, - and *: type
// checking and folding take such a tree to one constant without an error.
static bool constant_arithmetic(const struct jaf_expression *e, int depth)
{
	if (depth > 64)
		return false;
	switch (e->type) {
	case JAF_EXP_INT:
	case JAF_EXP_FLOAT:
		return true;
	case JAF_EXP_UNARY:
		return (e->op == JAF_UNARY_PLUS || e->op == JAF_UNARY_MINUS) && constant_arithmetic(e->expr, depth + 1);
	case JAF_EXP_BINARY:
		return (e->op == JAF_PLUS || e->op == JAF_MINUS || e->op == JAF_MULTIPLY)
			&& constant_arithmetic(e->lhs, depth + 1) && constant_arithmetic(e->rhs, depth + 1);
	default:
		return false;
	}
}

// Texts the conversion into the model's encoding cannot fail on (it ends
// the run where it fails, which must stay where analysis converts).
static bool ascii_text(const struct string *s)
{
	for (int32_t i = 0; i < s->size; i++) {
		if (static_cast<unsigned char>(s->text[i]) >= 0x80)
			return false;
	}
	return true;
}

// The specifier as type-name resolution leaves it, for the types that
// resolve the same way during the parse as after it: built-in int, float and
// string, and structures (a structure is never redefined, and a structure
// name wins over a function type's). False for any other.
static bool settled_type(struct ain *ain, const struct jaf_type_specifier *type, struct jaf_type_specifier *out)
{
	if (type->qualifiers & ~static_cast<unsigned>(JAF_QUAL_CONST))
		return false;
	*out = *type;
	switch (type->type) {
	case JAF_INT:
	case JAF_FLOAT:
	case JAF_STRING:
		return true;
	case JAF_TYPEDEF: {
		if (!type->name || !ascii_text(type->name))
			return false;
		char *name = encode_text(type->name->text);
		const int no = ain_get_struct_no(ain, name);
		free(name);
		if (no < 0)
			return false;
		out->type = JAF_STRUCT;
		out->struct_no = no;
		return true;
	}
	default:
		return false;
	}
}

static bool enterable_global(enum jaf_type type, const struct jaf_vardecl *decl)
{
	if (decl->array_rank != 0 || !decl->name || !ascii_text(decl->name))
		return false;
	if (!decl->init)
		return true;
	switch (type) {
	case JAF_INT:
	case JAF_FLOAT:
		return constant_arithmetic(decl->init, 0);
	case JAF_STRING:
		return decl->init->type == JAF_EXP_STRING && ascii_text(decl->init->s);
	default:
		return false;
	}
}

bool jaf_enter_globals(struct ain *ain, struct jaf_arena *arena, const struct jaf_type_specifier *type,
	struct jaf_block_item **decls, int32_t n)
{
	struct jaf_type_specifier settled;
	if (n <= 0 || !settled_type(ain, type, &settled))
		return false;
	for (struct jaf_block_item *d : array_span(decls, n)) {
		if (d->kind != JAF_DECL_VAR || !enterable_global(settled.type, &d->var))
			return false;
	}
	struct jaf_env top = {};
	top.ain = ain;
	top.arena = arena;
	top.func_no = -1;
	// Folded first (as analysis folds them): a float out of an int
	// global's range is left to analysis and its error.
	for (struct jaf_block_item *d : array_span(decls, n)) {
		struct jaf_vardecl &v = d->var;
		if (!v.init || v.init->type == JAF_EXP_STRING)
			continue;
		v.init = analyze_expression(&top, v.init);
		if (settled.type == JAF_INT && v.init->type == JAF_EXP_FLOAT && !jaf_float_fits_int(v.init->f))
			return false;
	}
	// Entered as the declarations' pass and analysis enter them.
	for (struct jaf_block_item *d : array_span(decls, n)) {
		d->var.type = &settled;
		add_global(ain, &d->var);
		analyze_global_declaration(&top, &d->var);
		d->var.type = nullptr;
	}
	return true;
}

static void analyze_local_declaration(struct jaf_env *env, struct jaf_vardecl *decl)
{
	struct ain *ain = env->ain;
	const struct jaf_valuetype type = declaration_type(ain, decl);
	struct ain_function *f = &ain->functions[env->func_no];
	if (decl->var_no < 0 || decl->var_no >= f->nr_vars)
		ERROR("Variable without a slot: %s", decl->name->text);
	// Visible at once, already in its own sizes and initializer.
	array_push(env->locals, env->nr_locals) = &f->vars[decl->var_no];
	analyze_array_sizes(env, decl);
	if (!decl->init)
		return;
	// A function-type variable takes a function's number («Callback cb =
	// &f;»); every other initializer must fit the variable like a value
	// assigned to it.
	if (type.data == AIN_FUNC_TYPE) {
		jaf_derive_types(env, decl->init);
		if (decl->init->valuetype.data != JAF_FUNCTION_REF)
			jaf_check_type(decl->init, &type);
		decl->init = jaf_simplify(env->arena, decl->init);
	} else {
		analyze_stored_value(env, &decl->init, &type);
	}
}

static void analyze_block(struct jaf_env *env, struct jaf_block *block);
static void analyze_statement(struct jaf_env *env, struct jaf_block_item *item);

static void jaf_analyze_block(struct jaf_env *env, struct jaf_block *block)
{
	if (!block)
		return;
	for (struct jaf_block_item *item : array_span(block->items, block->nr_items))
		analyze_statement(env, item);
}

static void analyze_block(struct jaf_env *env, struct jaf_block *block)
{
	env_scope scope(env);
	jaf_analyze_block(&scope.env, block);
}

static void analyze_function(struct jaf_env *env, struct jaf_fundecl *decl)
{
	struct ain *ain = env->ain;
	struct ain_type rt = {};
	rt.data = decl->valuetype.data;
	rt.struc = decl->valuetype.struc;
	rt.rank = decl->valuetype.rank;
	jaf_to_ain_type(ain, &rt, decl->type);
	jaf_set_valuetype(&decl->valuetype, &rt);
	env_scope scope(env);
	scope.env.func_no = decl->func_no;
	scope.env.fundecl = decl;
	struct ain_function *f = &ain->functions[decl->func_no];
	for (int32_t i = 0; i < f->nr_args; i++)
		array_push(scope.env.locals, scope.env.nr_locals) = &f->vars[i];
	// The body's outermost block opens no scope of its own.
	jaf_analyze_block(&scope.env, decl->body);
}

static void analyze_return(struct jaf_env *env, struct jaf_block_item *item)
{
	struct jaf_fundecl *decl = env->fundecl;
	if (!decl)
		ERROR("Return outside of a function");
	if (item->expr) {
		analyze_stored_value(env, &item->expr, &decl->valuetype);
		return;
	}
	// A function with a value must return one.
	if (decl->valuetype.data != AIN_VOID)
		ERROR("Return without a value in a function returning %s",
			ain_strtype(nullptr, decl->valuetype.data, -1));
}

static void analyze_message(struct jaf_env *env, struct jaf_block_item *item)
{
	if (!item->msg.func) {
		item->msg.func_no = -1;
		return;
	}
	char *name = encode_text(item->msg.func->text);
	int no = ain_get_function_no(env->ain, name);
	free(name);
	if (no < 0)
		ERROR("Undefined function: %s", item->msg.func->text);
	item->msg.func_no = no;
}

static void analyze_statement(struct jaf_env *env, struct jaf_block_item *item)
{
	if (!item)
		return;
	switch (item->kind) {
	case JAF_DECL_VAR:
		if (env->func_no < 0)
			analyze_global_declaration(env, &item->var);
		else
			analyze_local_declaration(env, &item->var);
		break;
	case JAF_DECL_FUN:
		analyze_function(env, &item->fun);
		break;
	case JAF_STMT_EXPRESSION:
		item->expr = analyze_expression(env, item->expr);
		break;
	case JAF_STMT_IF:
		item->cond.test = analyze_expression(env, item->cond.test);
		analyze_statement(env, item->cond.consequent);
		analyze_statement(env, item->cond.alternative);
		break;
	case JAF_STMT_SWITCH:
		item->swi.expr = analyze_expression(env, item->swi.expr);
		analyze_block(env, item->swi.body);
		break;
	case JAF_STMT_COMPOUND:
		analyze_block(env, item->block);
		break;
	case JAF_STMT_WHILE:
	case JAF_STMT_DO_WHILE:
		item->while_loop.test = analyze_expression(env, item->while_loop.test);
		analyze_statement(env, item->while_loop.body);
		break;
	case JAF_STMT_LABELED:
		analyze_statement(env, item->label.stmt);
		break;
	case JAF_STMT_CASE:
	case JAF_STMT_DEFAULT:
		analyze_statement(env, item->swi_case.stmt);
		break;
	case JAF_STMT_FOR: {
		// A variable of the first clause lives until the end of the loop.
		env_scope scope(env);
		jaf_analyze_block(&scope.env, item->for_loop.init);
		item->for_loop.test = analyze_expression(&scope.env, item->for_loop.test);
		item->for_loop.after = analyze_expression(&scope.env, item->for_loop.after);
		analyze_statement(&scope.env, item->for_loop.body);
		break;
	}
	case JAF_STMT_RETURN:
		analyze_return(env, item);
		break;
	case JAF_STMT_MESSAGE:
		analyze_message(env, item);
		break;
	default:
		// Function types, structures, jumps, end-of-file items.
		break;
	}
}

struct jaf_block *jaf_static_analyze(struct ain *ain, struct jaf_block *block)
{
	if (!block)
		return nullptr;
	// Nodes made here (conversions, folded constants) join the tree's
	// arena; a tree built without jaf_parse is given one.
	if (!block->arena)
		block->arena = jaf_arena_create();
	struct names_probe {
		names_probe() { jaf_probe_names_verbatim(); }
		~names_probe() { jaf_names_verbatim = false; }
	} probe;
	jaf_resolve_types(ain, block);
	jaf_process_declarations(ain, block);
	struct jaf_env top = {};
	top.ain = ain;
	top.arena = block->arena;
	top.func_no = -1;
	jaf_analyze_block(&top, block);
	free(top.locals);
	return block;
}
