// Instruction macros: known instruction sequences printed as one
// pseudo-instruction line.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dasm.h"
#include "tessel/system.h"

// Recognises known instruction sequences at the listing's cursor and prints each as one line
// holding the macro's name and operands. A table of definitions is merged on first use into a
// prefix tree keyed by opcode, so sequences with the same beginning share nodes. A match walks the
// tree as deep as the code follows it, collecting arguments, then backs up to the deepest macro
// end whose check accepts them. The check has to pass before the emitter runs, because emitters
// print names by number without testing the numbers. The tree is process-wide and also records the
// cursor positions of the current match.
enum { MACRO_MAX_INSTRUCTIONS = 64, MACRO_MAX_CHILDREN = 16, MACRO_MAX_OPERANDS = 64 };

using macro_check = bool (*)(struct dasm_state *dasm, const int32_t *a);
using macro_emit = void (*)(struct dasm_state *dasm, const int32_t *a);

struct macrodef {
	const char *name;
	// Ended by the first value of NR_OPCODES or above.
	int instructions[MACRO_MAX_INSTRUCTIONS];
	// Both callbacks get the arguments of the matched instructions flattened in code order:
	// PUSHLOCALPAGE, PUSH 3, PUSH 7, ASSIGN, POP gives a[0] = 3 and a[1] = 7.
	macro_check check;
	macro_emit emit;
};

// ---- Checks ----

static bool is_local(struct dasm_state *dasm, int32_t n)
{
	// A negative func has to be refused before it is used to index the functions.
	return dasm->func >= 0 && n >= 0 && n < dasm->ain->functions[dasm->func].nr_vars;
}

static bool is_global(struct dasm_state *dasm, int32_t n)
{
	return n >= 0 && n < dasm->ain->nr_globals;
}

static bool is_struct(struct dasm_state *dasm, int32_t n)
{
	return n >= 0 && n < dasm->ain->nr_structures;
}

// The structure the current function is a method of, or -1.
static int32_t current_struct(struct dasm_state *dasm)
{
	if (dasm->func < 0)
		return -1;
	int32_t s = dasm->ain->functions[dasm->func].struct_type;
	return s >= 0 && s < dasm->ain->nr_structures ? s : -1;
}

static bool is_member(struct dasm_state *dasm, int32_t n)
{
	int32_t s = current_struct(dasm);
	return s >= 0 && n >= 0 && n < dasm->ain->structures[s].nr_members;
}

static bool check_local(struct dasm_state *dasm, const int32_t *a)
{
	return is_local(dasm, a[0]);
}

static bool check_stack_local(struct dasm_state *dasm, const int32_t *a)
{
	// The two PUSH operands must agree because the line prints only the first; a sequence that
	// deletes one local and assigns another would lose the second number.
	return is_local(dasm, a[0]) && a[1] == a[0];
}

// The string number is checked here so that a bad one prints the single
// instructions, where S_PUSH reports it.
static bool check_s_local(struct dasm_state *dasm, const int32_t *a)
{
	return is_local(dasm, a[0]) && a[1] >= 0 && a[1] < dasm->ain->nr_strings;
}

static bool check_local_create(struct dasm_state *dasm, const int32_t *a)
{
	// a[1] and a[2] are the arguments of NEW. The line shows only the local and the structure, so
	// any a[2] other than -1 would vanish from the listing.
	return is_local(dasm, a[0]) && is_struct(dasm, a[1]) && a[2] == -1;
}

static bool check_local_delete(struct dasm_state *dasm, const int32_t *a)
{
	return is_local(dasm, a[0]) && a[1] == -1;
}

static bool check_global(struct dasm_state *dasm, const int32_t *a)
{
	return is_global(dasm, a[0]);
}

static bool check_member(struct dasm_state *dasm, const int32_t *a)
{
	return is_member(dasm, a[0]);
}

static bool check_vmethod(struct dasm_state *dasm, const int32_t *a)
{
	// The line leaves out a[1], so it must be the member with this one name. is_member comes
	// first: it guarantees a valid structure and member number for the name lookup.
	return a[0] >= 0 && is_member(dasm, a[1]) && a[2] >= 0
		&& dasm_member_name_is(dasm, current_struct(dasm), a[1], "<vtable>");
}

// ---- Operand writers ----

static void emit_local(struct dasm_state *dasm, const int32_t *a)
{
	dasm_print_local_variable(dasm, dasm->func, a[0]);
}

static void emit_local_int(struct dasm_state *dasm, const int32_t *a)
{
	emit_local(dasm, a);
	dasm_putc(dasm, ' ');
	dasm_put_int(dasm, a[1]);
}

static void emit_local_float(struct dasm_state *dasm, const int32_t *a)
{
	emit_local(dasm, a);
	dasm_putc(dasm, ' ');
	// The operand holds the float's raw bits, so the cast passes them on unchanged instead of
	// converting the integer's value.
	dasm_put_float(dasm, static_cast<uint32_t>(a[1]));
}

static void emit_local_string(struct dasm_state *dasm, const int32_t *a)
{
	emit_local(dasm, a);
	dasm_putc(dasm, ' ');
	dasm_print_string_number(dasm, a[1]);
}

static void emit_local_struct(struct dasm_state *dasm, const int32_t *a)
{
	emit_local(dasm, a);
	dasm_putc(dasm, ' ');
	dasm_print_struct(dasm, a[1]);
}

static void emit_global(struct dasm_state *dasm, const int32_t *a)
{
	dasm_print_global(dasm, a[0]);
}

static void emit_global_int(struct dasm_state *dasm, const int32_t *a)
{
	emit_global(dasm, a);
	dasm_putc(dasm, ' ');
	dasm_put_int(dasm, a[1]);
}

static void emit_global_float(struct dasm_state *dasm, const int32_t *a)
{
	emit_global(dasm, a);
	dasm_putc(dasm, ' ');
	dasm_put_float(dasm, static_cast<uint32_t>(a[1]));
}

static void emit_member(struct dasm_state *dasm, const int32_t *a)
{
	// Cannot be -1 here, since check_member has already required a valid structure.
	int32_t s = current_struct(dasm);
	dasm_print_struct(dasm, s);
	dasm_putc(dasm, ' ');
	dasm_print_member(dasm, s, a[0]);
}

static void emit_member_int(struct dasm_state *dasm, const int32_t *a)
{
	emit_member(dasm, a);
	dasm_putc(dasm, ' ');
	dasm_put_int(dasm, a[1]);
}

static void emit_member_float(struct dasm_state *dasm, const int32_t *a)
{
	emit_member(dasm, a);
	dasm_putc(dasm, ' ');
	dasm_put_float(dasm, static_cast<uint32_t>(a[1]));
}

static void emit_vmethod(struct dasm_state *dasm, const int32_t *a)
{
	dasm_put_int(dasm, a[0]);
	dasm_putc(dasm, ' ');
	dasm_put_int(dasm, a[2]);
}

// Each sequence needs this terminator: unlisted array slots are zero, and 0 is the opcode PUSH, so
// without it a sequence would appear to go on with a run of PUSHes.
#define END NR_OPCODES

// Row order matters only when two rows have the same sequence, where the first is kept. Otherwise
// the longest accepted sequence wins, wherever its row stands.
static const struct macrodef macrodefs[] = {
	{ ".LOCALREF", { PUSHLOCALPAGE, PUSH, REF, END }, check_local, emit_local },
	{ ".LOCALREFREF", { PUSHLOCALPAGE, PUSH, REFREF, END }, check_local, emit_local },
	{ ".LOCALINC", { PUSHLOCALPAGE, PUSH, INC, END }, check_local, emit_local },
	{ ".LOCALINC2", { PUSHLOCALPAGE, PUSH, DUP2, REF, DUP_X2, POP, INC, POP, END },
		check_local, emit_local },
	{ ".LOCALDEC", { PUSHLOCALPAGE, PUSH, DEC, END }, check_local, emit_local },
	{ ".LOCALDEC2", { PUSHLOCALPAGE, PUSH, DUP2, REF, DUP_X2, POP, DEC, POP, END },
		check_local, emit_local },
	{ ".LOCALPLUSA", { PUSHLOCALPAGE, PUSH, PUSH, PLUSA, POP, END }, check_local, emit_local_int },
	{ ".LOCALMINUSA", { PUSHLOCALPAGE, PUSH, PUSH, MINUSA, POP, END }, check_local, emit_local_int },
	{ ".LOCALASSIGN", { PUSHLOCALPAGE, PUSH, PUSH, ASSIGN, POP, END }, check_local, emit_local_int },
	{ ".LOCALASSIGN2", { PUSHLOCALPAGE, SWAP, PUSH, SWAP, ASSIGN, END }, check_local, emit_local },
	{ ".STACK_LOCALASSIGN",
		{ PUSHLOCALPAGE, PUSH, REF, DELETE, PUSHLOCALPAGE, SWAP, PUSH, SWAP, ASSIGN, END },
		check_stack_local, emit_local },
	{ ".F_LOCALASSIGN", { PUSHLOCALPAGE, PUSH, F_PUSH, F_ASSIGN, POP, END },
		check_local, emit_local_float },
	{ ".S_LOCALASSIGN", { PUSHLOCALPAGE, PUSH, REF, S_PUSH, S_ASSIGN, DELETE, END },
		check_s_local, emit_local_string },
	{ ".LOCALCREATE",
		{ PUSHLOCALPAGE, PUSH, DUP2, REF, DELETE, DUP2, NEW, ASSIGN, POP, POP, POP, END },
		check_local_create, emit_local_struct },
	{ ".LOCALDELETE", { PUSHLOCALPAGE, PUSH, DUP2, REF, DELETE, PUSH, ASSIGN, POP, END },
		check_local_delete, emit_local },
	{ ".GLOBALREF", { PUSHGLOBALPAGE, PUSH, REF, END }, check_global, emit_global },
	{ ".GLOBALREFREF", { PUSHGLOBALPAGE, PUSH, REFREF, END }, check_global, emit_global },
	{ ".GLOBALINC", { PUSHGLOBALPAGE, PUSH, INC, END }, check_global, emit_global },
	{ ".GLOBALDEC", { PUSHGLOBALPAGE, PUSH, DEC, END }, check_global, emit_global },
	{ ".GLOBALASSIGN", { PUSHGLOBALPAGE, PUSH, PUSH, ASSIGN, POP, END }, check_global, emit_global_int },
	{ ".F_GLOBALASSIGN", { PUSHGLOBALPAGE, PUSH, F_PUSH, F_ASSIGN, POP, END },
		check_global, emit_global_float },
	{ ".STRUCTREF", { PUSHSTRUCTPAGE, PUSH, REF, END }, check_member, emit_member },
	{ ".STRUCTREFREF", { PUSHSTRUCTPAGE, PUSH, REFREF, END }, check_member, emit_member },
	{ ".STRUCTINC", { PUSHSTRUCTPAGE, PUSH, INC, END }, check_member, emit_member },
	{ ".STRUCTDEC", { PUSHSTRUCTPAGE, PUSH, DEC, END }, check_member, emit_member },
	{ ".STRUCTASSIGN", { PUSHSTRUCTPAGE, PUSH, PUSH, ASSIGN, POP, END }, check_member, emit_member_int },
	{ ".F_STRUCTASSIGN", { PUSHSTRUCTPAGE, PUSH, F_PUSH, F_ASSIGN, POP, END },
		check_member, emit_member_float },
	{ ".PUSHVMETHOD", { PUSHSTRUCTPAGE, PUSH, DUP_U2, PUSH, REF, SWAP, PUSH, ADD, REF, END },
		check_vmethod, emit_vmethod },
};

#undef END

// ---- The matching tree ----

struct macro_node {
	// -1 on the root, which stands for no instruction.
	int opcode;
	int nr_children;
	struct macro_node *children[MACRO_MAX_CHILDREN];
	struct macro_node *parent;
	// Where the cursor stood on this node's instruction in the current match.
	struct dasm_save_t pos;
	// Set on a node that ends a macro.
	const char *name;
	macro_check check;
	macro_emit emit;
};

static struct macro_node *macros;

static struct macro_node *macro_child(struct macro_node *node, int opcode)
{
	for (int i = 0; i < node->nr_children; i++)
		if (node->children[i]->opcode == opcode)
			return node->children[i];
	return nullptr;
}

static void macros_build(void)
{
	// Zeroed memory matters here: a null name marks a node where no macro ends, and the child
	// count starts at 0.
	macros = static_cast<struct macro_node *>(xcalloc(1, sizeof *macros));
	macros->opcode = -1;
	for (const struct macrodef &def : macrodefs) {
		struct macro_node *node = macros;
		for (int i = 0; i < MACRO_MAX_INSTRUCTIONS && def.instructions[i] < NR_OPCODES; i++) {
			struct macro_node *child = macro_child(node, def.instructions[i]);
			if (!child) {
				if (node->nr_children >= MACRO_MAX_CHILDREN)
					ERROR("Exceeded macro branch limit");
				child = static_cast<struct macro_node *>(xcalloc(1, sizeof *child));
				child->opcode = def.instructions[i];
				child->parent = node;
				node->children[node->nr_children++] = child;
			}
			node = child;
		}
		if (node->name) {
			WARNING("Conflicting macro definitions (when adding %s)", def.name);
			continue;
		}
		node->name = def.name;
		node->check = def.check;
		node->emit = def.emit;
	}
}

static void macro_free(struct macro_node *node)
{
	for (int i = 0; i < node->nr_children; i++)
		macro_free(node->children[i]);
	// The name is not freed, as it points at a string literal of the table.
	free(node);
}

void dasm_macros_reset(void)
{
	// Clearing the pointer makes the next dasm_print_macro build the tree anew instead of using
	// freed nodes.
	if (macros)
		macro_free(macros);
	macros = nullptr;
}

// The nearest node from `node` upwards that ends a macro (not the root).
static struct macro_node *macro_rewind(struct macro_node *node)
{
	// A node that itself ends a macro is returned as it is, so a caller looking for a shorter
	// macro must start from the node's parent.
	while (node && node != macros && !node->name)
		node = node->parent;
	return node == macros ? nullptr : node;
}

static bool match_macro(struct dasm_state *dasm)
{
	int32_t operands[MACRO_MAX_OPERANDS] = {};
	int nr_operands = 0;
	struct macro_node *node = macros;
	for (;;) {
		// Past the end of the code the current instruction is a PUSH sentinel, which can match a
		// child; the end test below stops that, and runs before the jump test because that one is
		// valid only inside the code. The first instruction may be a jump target, since the macro
		// line stands at its address.
		struct macro_node *child = macro_child(node, dasm->instr->opcode);
		if (!child)
			break;
		// Never swallow an instruction that something jumps to.
		if (node != macros && (dasm_eof(dasm) || dasm_is_jump_target(dasm)))
			return false;
		// Arguments gathered beyond the macro finally chosen do no harm: they come after its own,
		// so its indexes stay the same.
		for (int i = 0; i < dasm->instr->nr_args && nr_operands < MACRO_MAX_OPERANDS; i++)
			operands[nr_operands++] = dasm_arg(dasm, i);
		node = child;
		// Saved before advancing, so that backing up to this node can put the cursor on its
		// instruction.
		node->pos = dasm_save(dasm);
		dasm_next(dasm);
	}
	// For PUSHLOCALPAGE, PUSH 3, REF, DELETE, PUSHLOCALPAGE, PUSH 3 the walk follows
	// .STACK_LOCALASSIGN for five instructions and stops, as only SWAP may come next. Rewinding
	// passes DELETE and ends at REF, giving .LOCALREF with operand 3.
	node = macro_rewind(node);
	// A refused check falls back to a shorter macro on the same path: .S_LOCALASSIGN with a bad
	// string number becomes .LOCALREF, and S_PUSH is left to be listed by itself.
	while (node && !node->check(dasm, operands))
		node = macro_rewind(node->parent);
	if (!node)
		return false;
	// The walk left the cursor after the last instruction it matched, possibly well beyond this
	// macro. Going back to the macro's last instruction keeps the ones after it in the listing.
	dasm_restore(dasm, node->pos);
	dasm_write(dasm, node->name, strlen(node->name));
	dasm_putc(dasm, ' ');
	node->emit(dasm, operands);
	dasm_putc(dasm, '\n');
	return true;
}

bool dasm_print_macro(struct dasm_state *dasm)
{
	// Every row of the table starts with one of these three opcodes, so other instructions are
	// turned away without touching the tree. A macro with a different first opcode must be added
	// here too, or it is never tried.
	switch (dasm->instr->opcode) {
	case PUSHGLOBALPAGE:
	case PUSHLOCALPAGE:
	case PUSHSTRUCTPAGE:
		break;
	default:
		return false;
	}
	if (!macros)
		macros_build();
	// match_macro may return false with the cursor already advanced, so the starting position is
	// kept to undo that.
	struct dasm_save_t save = dasm_save(dasm);
	if (match_macro(dasm))
		return true;
	dasm_restore(dasm, save);
	return false;
}
