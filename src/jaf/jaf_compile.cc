// JAF code generation: program layout, functions, statements, loops, messages and local declarations.
#include <cstdlib>
#include <cstring>

#include "jaf_compile.h"
#include "ain_text.h"
#include "tessel/string.h"
#include "tessel/system.h"

// Statements nest: blocks, ifs and loops call back into this function, which in turn dispatches to
// them, so it has to be declared ahead of them all.
static void compile_statement(struct compiler_state *state, struct jaf_block_item *item);

// The boundary lies between 10 and 11: version 10 still takes the old forms, while version 11
// rejects arrays and drops strings with a different instruction.
static bool is_old_model(const struct compiler_state *state)
{
	return state->ain->version <= 10;
}

// The number of the empty string: string 0 in a new model (and in the
// files the engine's own tools write), appended when the model has none.
static int32_t empty_string_no(struct compiler_state *state)
{
	// A negative number means the string has not been looked up yet. The result is kept for the
	// whole compilation, so the pool is searched or extended at most once.
	if (state->empty_string_no < 0)
		state->empty_string_no = get_string_no(state, "");
	return state->empty_string_no;
}

// Pushes the value a function returns when its body ends without "return".
static void compile_nullexpr(struct compiler_state *state, const struct ain_type *type)
{
	// The number of words pushed must match what a caller expects for the type: none for void, one
	// for plain values, two for scalar references.
	switch (type->data) {
	case AIN_VOID:
		break;
	case AIN_INT: case AIN_BOOL: case AIN_LONG_INT:
		write_instruction1(state, PUSH, 0);
		break;
	// The instruction argument is an integer, so the float travels as its bit pattern.
	case AIN_FLOAT:
		write_instruction1(state, F_PUSH, flo2int(0.0f));
		break;
	case AIN_STRING:
		write_instruction1(state, S_PUSH, empty_string_no(state));
		break;
	case AIN_STRUCT: case AIN_REF_STRING: case AIN_REF_STRUCT:
		write_instruction1(state, PUSH, -1);
		break;
	// A scalar reference is a page and a slot, so "no reference" is the pair -1, 0 rather than a
	// single -1.
	case AIN_REF_INT: case AIN_REF_FLOAT: case AIN_REF_BOOL: case AIN_REF_LONG_INT:
		write_instruction1(state, PUSH, -1);
		write_instruction1(state, PUSH, 0);
		break;
	default:
		ERROR("Unsupported type: %s", ain_strtype(nullptr, type->data, -1));
	}
}

// ---- Loops ----

static void start_loop(struct compiler_state *state, size_t loop_addr)
{
	// The loops form a stack with the innermost at the back. Each start_loop needs a matching
	// end_loop, or a later "break" or "continue" would bind to the wrong loop.
	struct loop_state &loop = state->loops.emplace_back();
	loop.loop_addr = static_cast<uint32_t>(loop_addr);
}

// The loop ends here: every "break" of it jumps to this position.
static void end_loop(struct compiler_state *state)
{
	// The jumps were written before the end of the loop was known, so each saved position is an
	// argument waiting for its target. This must run after the loop's last instruction, or a
	// "break" would land inside the loop.
	for (size_t arg : state->loops.back().breaks)
		compiler_patch(state, arg);
	state->loops.pop_back();
}

// The target lies ahead and is unknown, so the jump is only recorded in the innermost loop;
// end_loop fills it in.
static void compile_break(struct compiler_state *state)
{
	if (state->loops.empty())
		ERROR("break outside of loop");
	state->loops.back().breaks.push_back(write_jump(state, JUMP));
}

static void compile_continue(struct compiler_state *state)
{
	if (state->loops.empty())
		ERROR("continue outside of loop");
	// Unlike "break", this needs no patching: every loop kind records its "continue" address
	// before its body is compiled.
	write_instruction1(state, JUMP, static_cast<int32_t>(state->loops.back().loop_addr));
}

// ---- Statements ----

// A test of an if statement or a loop: a number (or function-type value)
// that IFZ / IFNZ can take; nothing else leaves exactly one word to test.
static void compile_test(struct compiler_state *state, struct jaf_expression *test)
{
	// References are judged by the type they refer to, so a reference to an int passes, while a
	// string or a structure is rejected before any code for the test is written.
	switch (compile_strip_ref(test->valuetype.data)) {
	case AIN_INT: case AIN_FLOAT: case AIN_BOOL: case AIN_LONG_INT: case AIN_FUNC_TYPE:
		break;
	default:
		ERROR("Type error (expected int; got %s)", test->valuetype.data == JAF_FUNCTION_REF
			? "function" : ain_strtype(nullptr, test->valuetype.data, -1));
	}
	compile_expression(state, test);
}

static void compile_block(struct compiler_state *state, struct jaf_block *block)
{
	// An absent block, such as a "for" without an init part, produces no code.
	if (!block)
		return;
	for (struct jaf_block_item *item : array_span(block->items, block->nr_items))
		compile_statement(state, item);
}

// The layout is: test, IFNZ to the consequent, JUMP to the alternative, consequent, then, if there
// is an "else", JUMP to the end and the alternative. Each patch sets a jump to the current
// position, so it must stand exactly between the two pieces it separates.
static void compile_if(struct compiler_state *state, struct jaf_block_item *item)
{
	compile_test(state, item->cond.test);
	size_t to_consequent = write_jump(state, IFNZ);
	size_t to_alternative = write_jump(state, JUMP);
	compiler_patch(state, to_consequent);
	compile_statement(state, item->cond.consequent);
	if (item->cond.alternative) {
		// This keeps a finished consequent from running on into the alternative. It has to be
		// written before to_alternative is patched, so that the false path lands after it.
		size_t to_end = write_jump(state, JUMP);
		compiler_patch(state, to_alternative);
		compile_statement(state, item->cond.alternative);
		compiler_patch(state, to_end);
	} else {
		compiler_patch(state, to_alternative);
	}
}

static void compile_while(struct compiler_state *state, struct jaf_block_item *item)
{
	// Both "continue" and the jump at the bottom return here, so the test is evaluated again on
	// every pass.
	size_t top = compiler_pos(state);
	start_loop(state, top);
	compile_test(state, item->while_loop.test);
	size_t to_end = write_jump(state, IFZ);
	compile_statement(state, item->while_loop.body);
	write_instruction1(state, JUMP, static_cast<int32_t>(top));
	// The false test and every "break" leave at the same position, the first one after the jump
	// back.
	compiler_patch(state, to_end);
	end_loop(state);
}

static void compile_do_while(struct compiler_state *state, struct jaf_block_item *item)
{
	// The test sits before the body and is skipped on the first pass, so
	// that "continue" re-evaluates it.
	size_t to_body = write_jump(state, JUMP);
	// Taken after the skipping jump; a "continue" that came back to that jump would enter the body
	// without testing.
	size_t test = compiler_pos(state);
	start_loop(state, test);
	compile_test(state, item->while_loop.test);
	size_t to_end = write_jump(state, IFZ);
	// Only the first pass arrives through this jump. Later passes fall into the body from a true
	// test.
	compiler_patch(state, to_body);
	compile_statement(state, item->while_loop.body);
	write_instruction1(state, JUMP, static_cast<int32_t>(test));
	compiler_patch(state, to_end);
	end_loop(state);
}

// The code is laid out as init, test, step, body, although it runs as init, test, body, step. The
// step comes before the body so that its address is already known when a "continue" in the body is
// compiled.
static void compile_for(struct compiler_state *state, struct jaf_block_item *item)
{
	compile_block(state, item->for_loop.init);
	size_t test = compiler_pos(state);
	size_t to_end = 0;
	bool has_test = item->for_loop.test != nullptr;
	if (has_test) {
		compile_test(state, item->for_loop.test);
		to_end = write_jump(state, IFZ);
	}
	// A true or absent test must skip the step, which follows directly in the code; otherwise the
	// step would run before the first pass.
	size_t to_body = write_jump(state, JUMP);
	// "continue" runs the step, which goes back to the test.
	start_loop(state, compiler_pos(state));
	if (struct jaf_expression *step = item->for_loop.after) {
		// The step is run for its effect, so its value is dropped; otherwise the stack would grow
		// by it on every pass.
		compile_expression(state, step);
		compile_pop(state, step->valuetype.data);
	}
	write_instruction1(state, JUMP, static_cast<int32_t>(test));
	compiler_patch(state, to_body);
	compile_statement(state, item->for_loop.body);
	// Inner loops have been popped by now, so the back entry is this loop again, and its address
	// is that of the step. It must be read before end_loop removes it.
	write_instruction1(state, JUMP, static_cast<int32_t>(state->loops.back().loop_addr));
	// Without a test there is no exit jump to patch, and to_end still holds its initial 0, which
	// is not a jump argument.
	if (has_test)
		compiler_patch(state, to_end);
	end_loop(state);
}

static void compile_return(struct compiler_state *state, struct jaf_expression *expr)
{
	// The type comes from the function being compiled, so func_no must be set, as compile_function
	// does before it compiles the body.
	const struct ain_type *type = &state->ain->functions[state->func_no].return_type;
	if (!expr) {
		if (type->data != AIN_VOID)
			ERROR("Return without a value in a function returning %s",
				ain_strtype(nullptr, type->data, -1));
	} else if (type->data == AIN_VOID) {
		// A void function may return a void expression, such as a call to another void function;
		// the expression is run and leaves nothing to return.
		if (expr->valuetype.data != AIN_VOID)
			ERROR("Type error (expected void; got %s)", ain_strtype(nullptr, expr->valuetype.data, -1));
		compile_expression(state, expr);
	} else if (compile_wide_type(type->data)) {
		// A scalar reference is returned as its page and slot, as the
		// default value is.
		compile_lvalue(state, expr);
	} else {
		compile_expression_as(state, expr, type->data);
	}
	write_instruction0(state, RETURN);
}

static void compile_message(struct compiler_state *state, struct jaf_block_item *item)
{
	struct ain *ain = state->ain;
	// The text as written between the quotes; every message is a new one
	// (kept in the model's pool, see jaf_model_string).
	char *copy;
	const char *text = compiler_model_text(state, item->msg.text->text, &copy);
	// The number is taken before the message is added, so it is the new entry's index: with 5
	// messages in the model, the new one is number 5.
	int32_t no = ain->nr_messages;
	array_push(ain->messages, ain->nr_messages) = jaf_model_string(ain, text, strlen(text));
	free(copy);
	write_instruction1(state, MSG, no);
	if (!item->msg.func)
		return;
	int32_t f = item->msg.func_no;
	if (f < 0 || f >= ain->nr_functions)
		ERROR("Undefined function: %s", item->msg.func->text);
	// Nothing is passed to the function, and what it returns is dropped.
	if (ain->functions[f].nr_args != 0)
		ERROR("Function called after a message takes arguments: %s", item->msg.func->text);
	// The call follows MSG, so the function runs after the message instruction. The result is
	// popped by its type to leave the stack as it was.
	write_instruction1(state, CALLFUNC, f);
	compile_call_result(state, ain->functions[f].return_type.data);
	compile_pop(state, ain->functions[f].return_type.data);
}

// ---- Local declarations ----

static void compile_array_allocation(struct compiler_state *state, struct jaf_vardecl *decl)
{
	if (!is_old_model(state))
		ERROR("Arrays not supported on ain v11+");
	// The page and variable number identify the array for whichever instruction follows, A_FREE or
	// A_ALLOC. An array declared without sizes is emptied.
	write_instruction0(state, PUSHLOCALPAGE);
	write_instruction1(state, PUSH, decl->var_no);
	if (decl->array_rank == 0 || !decl->array_dims) {
		write_instruction0(state, A_FREE);
		return;
	}
	for (unsigned i = 0; i < decl->array_rank; i++) {
		struct jaf_expression *dim = decl->array_dims[i];
		if (!dim || dim->type != JAF_EXP_INT)
			ERROR("Invalid expression as array size");
		write_instruction1(state, PUSH, dim->i);
	}
	// The rank goes on top of the sizes to tell how many there are. For sizes 3 and 4, the stack
	// above the page and variable number is 3, 4, 2.
	write_instruction1(state, PUSH, static_cast<int32_t>(decl->array_rank));
	write_instruction0(state, A_ALLOC);
}

// A reference variable: the old reference is released, then the new one
// (or none) is stored.
static void compile_ref_declaration(struct compiler_state *state, struct jaf_vardecl *decl,
	enum ain_data_type type)
{
	// The page and slot are pushed once and doubled: REF and DELETE use up one pair to release the
	// old reference, and the other pair remains as the target of the assignment below.
	write_instruction0(state, PUSHLOCALPAGE);
	write_instruction1(state, PUSH, decl->var_no);
	write_instruction0(state, DUP2);
	write_instruction0(state, REF);
	write_instruction0(state, DELETE);
	switch (type) {
	case AIN_REF_STRING:
		if (decl->init)
			compile_lvalue(state, decl->init);
		else
			write_instruction1(state, PUSH, -1);
		// ASSIGN leaves the stored value on the stack, and SP_INC uses it up while counting the
		// new reference, so no POP follows.
		write_instruction0(state, ASSIGN);
		write_instruction0(state, SP_INC);
		break;
	case AIN_REF_STRUCT:
		if (decl->init) {
			write_instruction0(state, DUP2);
			compile_lvalue(state, decl->init);
			write_instruction0(state, ASSIGN);
			write_instruction0(state, DUP_X2);
			write_instruction0(state, POP);
			write_instruction0(state, SP_INC);
			write_instruction0(state, POP);
		} else {
			write_instruction1(state, PUSH, -1);
			write_instruction0(state, ASSIGN);
			write_instruction0(state, POP);
		}
		break;
	default:
		if (decl->init) {
			compile_lvalue(state, decl->init);
		} else {
			write_instruction1(state, PUSH, -1);
			write_instruction1(state, PUSH, 0);
		}
		// R_ASSIGN leaves the two-word reference on the stack: POP drops the slot, then SP_INC
		// takes the page and counts the reference.
		write_instruction0(state, R_ASSIGN);
		write_instruction0(state, POP);
		write_instruction0(state, SP_INC);
		break;
	}
}

static void compile_vardecl(struct compiler_state *state, struct jaf_vardecl *decl)
{
	const enum ain_data_type type = jaf_to_ain_data_type(decl->type->type, decl->type->qualifiers);
	const int32_t v = decl->var_no;
	struct jaf_expression *init = decl->init;
	switch (type) {
	case AIN_VOID:
		// No break is needed here, since ERROR does not return.
		ERROR("void variable declaration");
	// A variable without an initializer is still written, so one declared in a loop body goes back
	// to zero on each pass.
	case AIN_INT: case AIN_FUNC_TYPE: case AIN_BOOL: case AIN_LONG_INT:
		write_instruction0(state, PUSHLOCALPAGE);
		write_instruction1(state, PUSH, v);
		if (init)
			compile_expression_as(state, init, type);
		else
			write_instruction1(state, PUSH, 0);
		write_instruction0(state, type == AIN_LONG_INT ? LI_ASSIGN : ASSIGN);
		write_instruction0(state, POP);
		break;
	case AIN_FLOAT:
		write_instruction0(state, PUSHLOCALPAGE);
		write_instruction1(state, PUSH, v);
		if (init)
			compile_expression_as(state, init, type);
		else
			write_instruction1(state, F_PUSH, flo2int(0.0f));
		write_instruction0(state, F_ASSIGN);
		write_instruction0(state, POP);
		break;
	case AIN_STRING:
		write_instruction0(state, PUSHLOCALPAGE);
		write_instruction1(state, PUSH, v);
		// A string is assigned through the string object held in the slot, not through the page
		// and slot, so that object is fetched first.
		write_instruction0(state, REF);
		if (init)
			compile_expression(state, init);
		else
			write_instruction1(state, S_PUSH, empty_string_no(state));
		write_instruction0(state, S_ASSIGN);
		write_instruction0(state, is_old_model(state) ? S_POP : DELETE);
		break;
	case AIN_STRUCT:
		// The structure is made afresh; an initializer is not used.
		write_instruction1(state, SH_LOCALDELETE, v);
		// The delete must come first: in a loop body the declaration runs again while the slot
		// still holds the structure of the previous pass.
		write_instruction2(state, SH_LOCALCREATE, v, decl->type->struct_no);
		break;
	case AIN_ARRAY_INT: case AIN_ARRAY_FLOAT: case AIN_ARRAY_STRING: case AIN_ARRAY_STRUCT:
	case AIN_ARRAY_FUNC_TYPE: case AIN_ARRAY_BOOL: case AIN_ARRAY_LONG_INT: case AIN_ARRAY_DELEGATE:
		compile_array_allocation(state, decl);
		break;
	case AIN_REF_INT: case AIN_REF_FLOAT: case AIN_REF_FUNC_TYPE: case AIN_REF_BOOL:
	case AIN_REF_LONG_INT: case AIN_REF_STRING: case AIN_REF_STRUCT: {
		// Versions 5 and older hold the peek lock while a reference is set.
		bool lock = state->ain->version <= 5;
		if (lock) {
			// The system call leaves a value that nobody uses, hence the POP, here and after the
			// unlock.
			write_instruction1(state, CALLSYS, SYS_LOCK_PEEK);
			write_instruction0(state, POP);
		}
		compile_ref_declaration(state, decl, type);
		// The same flag guards both calls, so a lock taken above is always released after the
		// reference is stored.
		if (lock) {
			write_instruction1(state, CALLSYS, SYS_UNLOCK_PEEK);
			write_instruction0(state, POP);
		}
		break;
	}
	default:
		ERROR("Unsupported variable type: %d", static_cast<int>(type));
	}
}

// ---- Statements ----

static void compile_statement(struct compiler_state *state, struct jaf_block_item *item)
{
	// Empty branches and loop bodies may arrive as null and produce no code.
	if (!item)
		return;
	switch (item->kind) {
	case JAF_DECL_VAR:
		compile_vardecl(state, &item->var);
		break;
	case JAF_STMT_COMPOUND:
		compile_block(state, item->block);
		break;
	case JAF_STMT_EXPRESSION:
		if (item->expr) {
			compile_expression(state, item->expr);
			// An expression statement must leave the stack as it found it, so the value is dropped
			// according to its type.
			compile_pop(state, item->expr->valuetype.data);
		}
		break;
	case JAF_STMT_IF:
		compile_if(state, item);
		break;
	case JAF_STMT_WHILE:
		compile_while(state, item);
		break;
	case JAF_STMT_DO_WHILE:
		compile_do_while(state, item);
		break;
	case JAF_STMT_FOR:
		compile_for(state, item);
		break;
	case JAF_STMT_CONTINUE:
		compile_continue(state);
		break;
	case JAF_STMT_BREAK:
		compile_break(state);
		break;
	case JAF_STMT_RETURN:
		compile_return(state, item->expr);
		break;
	case JAF_STMT_MESSAGE:
		compile_message(state, item);
		break;
	case JAF_EOF:
		write_instruction1(state, _EOF, static_cast<int32_t>(item->file_no));
		break;
	case JAF_STMT_SWITCH: case JAF_STMT_CASE: case JAF_STMT_DEFAULT:
		ERROR("switch not supported");
	case JAF_STMT_GOTO:
		ERROR("goto not supported");
	case JAF_STMT_LABELED:
		ERROR("Labels not supported");
	case JAF_DECL_FUN:
		ERROR("Functions must be defined at top-level");
	case JAF_DECL_FUNCTYPE:
		ERROR("Function types must be declared at top-level");
	case JAF_DECL_STRUCT:
		ERROR("Structs must be defined at top-level");
	default:
		ERROR("Unhandled statement type: %d", static_cast<int>(item->kind));
	}
}

// ---- Program ----

static void compile_function(struct compiler_state *state, struct jaf_fundecl *decl)
{
	struct ain *ain = state->ain;
	const int32_t no = decl->func_no;
	// The number must already have been assigned and its entry must exist in the model; here only
	// the address is filled in.
	if (no < 0 || no >= ain->nr_functions)
		ERROR("Invalid function number: %d", no);
	state->func_no = no;
	write_instruction1(state, FUNC, no);
	// Read after FUNC is written, so calls enter at the first instruction of the body, not at the
	// FUNC marker.
	ain->functions[no].address = static_cast<ain_addr_t>(compiler_pos(state));
	compile_block(state, decl->body);
	// A body that ends without "return" returns the default value.
	struct ain_type type = ain->functions[no].return_type;
	// This is written even after a body that ends in "return", so a return type without a default
	// value is rejected here whatever the body does.
	compile_nullexpr(state, &type);
	write_instruction0(state, RETURN);
	write_instruction1(state, ENDFUNC, no);
	state->func_no = -1;
}

static void compile_declaration(struct compiler_state *state, struct jaf_block_item *item)
{
	switch (item->kind) {
	case JAF_DECL_FUN:
		compile_function(state, &item->fun);
		// Compiling the body rejected any switch statement in it, so the
		// check when the tree is released need not walk it again.
		item->fun.body = nullptr;
		break;
	case JAF_EOF:
		write_instruction1(state, _EOF, static_cast<int32_t>(item->file_no));
		break;
	default:
		// Globals, structures and function types have no code.
		break;
	}
}

// The function "0", which the engine calls to set up the globals, unless
// the model has one already.
static void compile_global_init_function(struct compiler_state *state)
{
	struct ain *ain = state->ain;
	char name[] = "0";
	// An existing function "0" is kept as it is, and then neither a new entry nor any code is
	// written.
	if (ain_get_function_no(ain, name) >= 0)
		return;
	struct ain_function f = {};
	f.name = xstrdup("0");
	f.return_type.data = AIN_VOID;
	f.return_type.struc = -1;
	f.struct_type = -1;
	f.enum_type = -1;
	// Its code starts just past the FUNC instruction written next.
	f.address = static_cast<ain_addr_t>(compiler_pos(state) + instruction_width(FUNC));
	int no = ain_add_function(ain, &f);
	// The model records the number of its global setup function separately, so it is set along
	// with the new entry.
	ain->alloc = no;
	write_instruction1(state, FUNC, no);
	write_instruction0(state, RETURN);
	write_instruction1(state, ENDFUNC, no);
}

void jaf_compile(struct ain *ain, struct jaf_block *toplevel)
{
	struct compiler_state state = {};
	state.ain = ain;
	// New code is appended: writing starts at the end of the existing code, and positions count
	// from the start of the whole code. With 256 bytes present, the first new instruction is at
	// 256.
	state.out.buf = ain->code;
	state.out.size = ain->code_size;
	state.out.index = ain->code_size;
	state.func_no = -1;
	state.empty_string_no = -1;
	state.ascii_verbatim = encode_text_keeps_ascii();

	// The last item is held back until function 0 has been opened. With 3 items, items 0 and 1 are
	// compiled here, then function "0" if it is needed, then FUNC 0, and finally item 2.
	int32_t n = toplevel ? toplevel->nr_items : 0;
	for (int32_t i = 0; i + 1 < n; i++)
		compile_declaration(&state, toplevel->items[i]);
	compile_global_init_function(&state);
	// Function 0's body is the end of the code.
	write_instruction1(&state, FUNC, 0);
	// This replaces any earlier address of function 0, pointing it past the FUNC just written.
	if (ain->nr_functions > 0)
		ain->functions[0].address = static_cast<ain_addr_t>(compiler_pos(&state));
	if (n > 0)
		compile_declaration(&state, toplevel->items[n - 1]);

	// Until this point the model still holds the old buffer and size, so code run during
	// compilation must write and measure through the state.
	ain->code = state.out.buf;
	ain->code_size = state.out.index;

	// No code is generated here for the initial values of globals, so a model without that section
	// gets a warning instead of silently losing them.
	if (ain->nr_initvals > 0 && !ain->GSET.present)
		WARNING("%d global initvals ignored", ain->nr_initvals);
}
