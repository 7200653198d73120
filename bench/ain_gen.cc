// Workload for the AIN benchmarks: a large, deterministic, well-formed AIN file.
//
//   bench_ain_gen OUT.ain [--version N] [--scale F]
//
// At scale 1: 200,000 functions of about 10 variables, 1,000,000 strings,
// 500,000 messages and 32 MiB of byte code with a mix of instructions like
// compiled scripts have (local and global access, arithmetic, branches,
// calls, switches, library and system calls, messages), plus structures,
// globals, libraries, delegates and enums. Every reference in the code is
// valid, so the file lists, disassembles and reassembles cleanly. The file
// is written compressed ("AI2"); the same arguments give the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The test-side section writer, shared with the reader's tests.
#include "../tests/support/ain/ain_builder.cc"

#include "tessel/ain.h"
#include "tessel/instructions.h"
#include "tessel/system.h"

namespace {

// Generates the file in two stages that share one gen_state. gen_shapes, gen_strings, gen_globals
// and gen_code first settle the functions, strings, globals and byte code; gen_plain then goes
// through the sections in the order aib_default_sections gives and writes each from that state.
// The code has to exist before the sections are written, because generating it fills in the
// function addresses and the switch tables. Random choices come from the single gen_rng in the
// state, so adding, dropping or moving a draw changes what is generated after it. main compresses
// the finished bytes and writes them in one go.
[[noreturn]] void gen_usage(const char *msg)
{
	if (msg)
		fprintf(stderr, "bench_ain_gen: %s\n", msg);
	fprintf(stderr, "Usage: bench_ain_gen OUT.ain [--version N] [--scale F]\n");
	exit(2);
}

// splitmix64: the same stream on every machine.
struct gen_rng {
	uint64_t state;
	uint64_t next()
	{
		// Unsigned arithmetic wraps modulo 2^64, which the generator relies on; the state is a
		// plain counter and the mixing below does the scrambling.
		uint64_t z = (state += 0x9E3779B97F4A7C15ull);
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
		return z ^ (z >> 31);
	}
	// Uniform enough in [0, n).
	int32_t below(int64_t n) { return n <= 0 ? 0 : static_cast<int32_t>(next() % static_cast<uint64_t>(n)); }
	// Costs one draw even when the outcome is certain: below(100) gives 0 to 99, so 0 never
	// succeeds and 100 always does.
	bool chance(int percent) { return below(100) < percent; }
};

struct gen_sizes {
	int32_t functions, strings, messages, globals, structures, libraries, delegates, enums, files;
	size_t code_bytes;
};

// Truncates toward zero, then holds the result at the minimum. With a base of 200000, a minimum of
// 8 and a scale of 0.00001, the product of about 2 becomes 8. The minimums keep the ranges passed
// to below(), and the divisors, above zero.
int32_t scaled(double base, double scale, int32_t min)
{
	double v = base * scale;
	return v < min ? min : static_cast<int32_t>(v);
}

// One function's shape, decided before the code is written.
struct gen_function {
	std::string name;
	aib_type return_type;
	// Counts variable slots rather than declared arguments: a reference to int takes two.
	int32_t nr_args;
	std::vector<aib_variable> vars;
	// Filled in by gen_code when the body is placed; write_functions reads it afterwards. Function
	// 0 has no body and keeps 0.
	int32_t address;
};

// gen_word draws an index below 12, the length of this table, so the two have to change together.
const char *const syllables[] = {"ka", "mi", "to", "re", "su", "no", "ha", "ri", "ze", "lo", "un", "ba"};

// Each part adds two ASCII letters, so 3 parts give 6. Words may repeat; callers that want
// distinct names append a number.
std::string gen_word(gen_rng &r, int parts)
{
	std::string s;
	for (int i = 0; i < parts; i++)
		s += syllables[r.below(12)];
	return s;
}

// Everything the generating steps hand to one another. Vectors indexed by function, string or
// switch number must keep their order once code refers to them.
struct gen_state {
	int version;
	gen_sizes n;
	gen_rng rng{0x7E55E1};
	std::vector<gen_function> functions;
	std::vector<aib_switch> switches;
	std::vector<std::string> strings;
	std::vector<std::string> cp932_words;
	// Function numbers of the enum conversion functions, and the first
	// string number of each enum's symbols.
	std::vector<int32_t> enum_functions;
	// Parallel to enum_functions, as is enum_nr_symbols: entry e of each belongs to the same enum.
	std::vector<int32_t> enum_first_symbol;
	std::vector<int32_t> enum_nr_symbols;
	std::vector<aib_variable> globals;
	// Number that the next MSG instruction will use; it carries on from one function to the next.
	int32_t next_message = 0;
};

// One draw picks the type by percentage: 45 int, 15 string, 8 float, 8 structure, 6 bool, 6 array,
// 6 reference to int and 6 reference to structure. Structure numbers are drawn below the structure
// count, so they name an existing one. Callers replace the types that do not suit their context.
aib_type gen_var_type(gen_state &g)
{
	gen_rng &r = g.rng;
	int k = r.below(100);
	if (k < 45)
		return aib_simple(AIN_INT);
	if (k < 60)
		return aib_simple(AIN_STRING);
	if (k < 68)
		return aib_simple(AIN_FLOAT);
	if (k < 76)
		return aib_simple(AIN_STRUCT, r.below(g.n.structures));
	if (k < 82)
		return aib_simple(AIN_BOOL);
	if (k < 88) {
		// From version 11 an array is a container type holding its element type; earlier versions
		// get a dedicated int array type.
		if (g.version >= 11)
			return aib_container(AIN_ARRAY, {aib_simple(r.chance(50) ? AIN_INT : AIN_STRING)});
		return aib_simple(AIN_ARRAY_INT, -1, 1 + r.below(2));
	}
	if (k < 94)
		return aib_simple(AIN_REF_INT);
	return aib_simple(AIN_REF_STRUCT, r.below(g.n.structures));
}

aib_variable gen_variable(gen_state &g, const std::string &name, aib_type t)
{
	gen_rng &r = g.rng;
	aib_variable v = aib_var(name, std::move(t));
	// The version is tested first, so older versions spend no draw here and their random stream
	// differs from that of version 12 and later.
	if (g.version >= 12 && r.chance(10))
		v.name2 = name + "_";
	// The chance is drawn before the type is looked at, so each variable spends this draw whatever
	// its type.
	if (r.chance(30) && !aib_stores_no_value(v.type.data) && v.type.data != AIN_STRUCT) {
		v.has_initval = 1;
		if (v.type.data == AIN_STRING)
			v.initval_s = gen_word(r, 2);
		else
			v.initval_i = r.below(1000);
	}
	return v;
}

// Arguments first; a reference to int takes a second, void slot, which
// counts among the argument slots when the reference is an argument.
std::vector<aib_variable> gen_variables(gen_state &g, int32_t count, int32_t *nr_args)
{
	std::vector<aib_variable> vars;
	// At most 3 arguments, and no more than there are variables.
	int32_t args = std::min<int32_t>(g.rng.below(4), count);
	*nr_args = 0;
	for (int32_t i = 0; i < count; i++) {
		aib_type t = gen_var_type(g);
		// Read before the type is moved into the variable on the next line.
		bool slot2 = t.data == AIN_REF_INT;
		vars.push_back(gen_variable(g, (i < args ? "a" : "v") + std::to_string(i), std::move(t)));
		if (slot2)
			vars.push_back(aib_var("<void>", aib_simple(AIN_VOID)));
		// Taken after the last argument's void slot has been added. With two arguments, a
		// reference to int and then an int, the slots are a0, <void> and a1, and the count is 3.
		// With no arguments this never matches and the count stays 0.
		if (i + 1 == args)
			*nr_args = static_cast<int32_t>(vars.size());
	}
	return vars;
}

// Settles names, return types and variables for every function before any code exists, so that a
// call can look up the argument count of a function whose body comes later.
void gen_shapes(gen_state &g)
{
	gen_rng &r = g.rng;
	g.functions.resize(static_cast<size_t>(g.n.functions));
	// Number 0 is a placeholder: gen_code starts at 1 and the calls it makes never target 0.
	g.functions[0] = {"NULL", aib_simple(AIN_VOID), 0, {}, 0};
	for (int32_t i = 1; i < g.n.functions; i++) {
		gen_function &f = g.functions[i];
		// The name's kind is drawn for main as well, although main does not use it. Names starting
		// with "S" and a number refer to the structures that write_structures names the same way.
		// Copying a neighbour's name starts at function 3, so the name main is not duplicated.
		int k = r.below(100);
		if (i == 1)
			f.name = "main";
		else if (k < 35)
			f.name = "S" + std::to_string(r.below(g.n.structures)) + "@" + gen_word(r, 2);
		else if (k < 38 && i > 2)
			f.name = g.functions[i - 1].name; // names shared by neighbours
		else
			f.name = gen_word(r, 3) + "_" + std::to_string(i);
		f.return_type = r.chance(40) ? aib_simple(AIN_VOID) : aib_simple(r.chance(70) ? AIN_INT : AIN_STRING);
		f.nr_args = 0;
		// Asks for 4 to 16 variables; void slots can make the list longer.
		f.vars = gen_variables(g, 4 + r.below(13), &f.nr_args);
	}
	// Enum conversion functions take the last numbers.
	for (int32_t e = 0; e < g.n.enums; e++) {
		// With 200000 functions and 200 enums these are numbers 199800 to 199999. The ordinary
		// shape already drawn for them is overwritten.
		int32_t no = g.n.functions - g.n.enums + e;
		// Keeps function 0 and main from being replaced when there are few functions. The skipped
		// enums are the lowest ones, so the functions kept still form an unbroken run at the end,
		// which gen_code depends on.
		if (no <= 1)
			continue;
		gen_function &f = g.functions[no];
		// Numbered by the functions kept so far rather than by e, so the names run from E0 without
		// gaps and agree with the symbols and the ENUM section.
		f.name = "E" + std::to_string(g.enum_functions.size()) + (g.version >= 14 ? "::ToString" : "@String");
		f.return_type = aib_simple(AIN_STRING);
		f.vars = {aib_var("value", aib_simple(AIN_INT))};
		f.nr_args = 1;
		g.enum_functions.push_back(no);
	}
}

// Needs enum_functions from gen_shapes. A string's place in the vector is the number that code
// uses to push it.
void gen_strings(gen_state &g)
{
	gen_rng &r = g.rng;
	// Users of this list draw an index below 5, its length.
	g.cp932_words = {aib_cp932("こんにちは"), aib_cp932("表示"), aib_cp932("ソフト"), aib_cp932("能力"), aib_cp932("「はい」")};
	g.strings.reserve(static_cast<size_t>(g.n.strings));
	// String 0 is what functions returning a string push, so it has to be the first entry.
	g.strings.push_back("");
	// Enum symbols first, so that the conversion functions can push them.
	for (size_t e = 0; e < g.enum_functions.size(); e++) {
		int32_t count = 2 + r.below(5);
		// Recorded before the symbols are added, so it is the number of the first; the rest follow
		// consecutively.
		g.enum_first_symbol.push_back(static_cast<int32_t>(g.strings.size()));
		g.enum_nr_symbols.push_back(count);
		for (int32_t k = 0; k < count; k++)
			g.strings.push_back("E" + std::to_string(e) + "_" + gen_word(r, 2));
	}
	while (static_cast<int32_t>(g.strings.size()) < g.n.strings) {
		std::string s = gen_word(r, 1 + r.below(4));
		if (r.chance(20))
			s += g.cp932_words[static_cast<size_t>(r.below(5))];
		if (r.chance(30))
			s += " " + std::to_string(g.strings.size());
		g.strings.push_back(s);
	}
}

// The body of one function: statements until it has its share of the code.
void gen_body(gen_state &g, aib_code &c, int32_t no, size_t budget)
{
	gen_rng &r = g.rng;
	const gen_function &f = g.functions[no];
	int32_t nv = static_cast<int32_t>(f.vars.size());
	// The budget is measured from here, since the buffer already holds the earlier functions.
	size_t start = c.size();
	size_t loop_top = start;
	// Checked between statements, so the last one may run past the budget, and any budget above 0
	// yields at least one statement.
	while (c.size() - start < budget) {
		int k = r.below(100);
		// Drawn for each statement, even for kinds that use no local.
		int32_t local = nv ? r.below(nv) : 0;
		// When a function has no variables, the kinds that need one fail their test and fall
		// through to a later branch: a k of 10, for instance, ends up as the string output below.
		if (k < 22 && nv) {
			// local = local op constant
			c.op(PUSHLOCALPAGE);
			c.op(PUSH, {local});
			c.op(SH_LOCALREF, {r.below(nv)});
			c.op(PUSH, {r.below(100)});
			c.op(r.chance(50) ? ADD : MUL);
			c.op(ASSIGN);
			c.op(POP);
		} else if (k < 32 && nv) {
			c.op(SH_LOCALASSIGN, {local, r.below(1000)});
		} else if (k < 42) {
			c.op(S_PUSH, {r.below(g.n.strings)});
			c.op(CALLSYS, {SYS_OUTPUT});
			c.op(S_POP);
		} else if (k < 52) {
			// Messages are used in order, wrapping to 0 after the last, so every number stays
			// within the message section.
			c.op(MSG, {g.next_message});
			g.next_message = (g.next_message + 1) % g.n.messages;
		} else if (k < 62 && nv) {
			// if (local < constant) { ... }
			c.op(SH_LOCALREF, {local});
			c.op(PUSH, {r.below(50)});
			c.op(LT);
			// The target is not known yet, so 0 stands in until patch_arg writes the address just
			// past the guarded statements.
			size_t at = c.op(IFZ, {0});
			c.op(SH_LOCALINC, {local});
			c.op(PUSH, {r.below(10)});
			c.op(POP);
			c.patch_arg(at, 0, static_cast<int32_t>(c.size()));
		} else if (k < 72) {
			// Gives 1 to functions - 1, leaving out the placeholder at 0.
			int32_t callee = 1 + r.below(g.n.functions - 1);
			for (int32_t a = 0; a < std::min<int32_t>(g.functions[callee].nr_args, 3); a++)
				c.op(PUSH, {a});
			c.op(CALLFUNC, {callee});
			c.op(POP);
		} else if (k < 78) {
			// Function numbers are drawn below 25, the number that write_libraries gives each
			// library.
			int32_t lib = r.below(g.n.libraries);
			c.op(PUSH, {r.below(100)});
			// The instruction carries a third argument from version 11 on.
			if (g.version >= 11)
				c.op(CALLHLL, {lib, r.below(25), 0});
			else
				c.op(CALLHLL, {lib, r.below(25)});
		} else if (k < 84) {
			c.op(SH_GLOBALREF, {r.below(g.n.globals)});
			c.op(F_PUSH, {0x3FC00000});
			c.op(POP);
			c.op(POP);
		} else if (k < 88 && nv) {
			// switch (local) with three cases and a default
			c.op(SH_LOCALREF, {local});
			// The table's number is its future place in g.switches. It holds because nothing else
			// is appended before the push at the end of this branch.
			c.op(SWITCH, {static_cast<int32_t>(g.switches.size())});
			aib_switch sw;
			sw.case_type = AIN_SWITCH_INT;
			std::vector<size_t> ends;
			for (int32_t v = 0; v < 3; v++) {
				// Each case's address is where its code is about to start, so it must be taken
				// before the next instruction is added.
				sw.cases.emplace_back(v, static_cast<int32_t>(c.size()));
				c.op(PUSH, {v});
				c.op(POP);
				ends.push_back(c.op(JUMP, {0}));
			}
			sw.default_address = static_cast<int32_t>(c.size());
			c.op(PUSH, {-1});
			c.op(POP);
			// The jumps that end the cases all land after the default's code, whose end is known
			// only now.
			for (size_t e : ends)
				c.patch_arg(e, 0, static_cast<int32_t>(c.size()));
			g.switches.push_back(sw);
		} else if (k < 90 && nv) {
			// a loop back to the top of the body
			c.op(SH_LOCALREF, {local});
			c.op(IFNZ, {static_cast<int32_t>(loop_top)});
			// The next backward branch returns to just after this one, so the loops of a body
			// follow one another and do not overlap.
			loop_top = c.size();
		} else {
			c.op(PUSH, {r.below(256)});
			c.op(PUSH, {r.below(256)});
			c.op(r.chance(50) ? SUB : EQUALE);
			c.op(POP);
		}
	}
	// Pushes a result that fits the declared return type; a void function pushes nothing.
	if (f.return_type.data == AIN_STRING)
		c.op(S_PUSH, {0});
	else if (f.return_type.data != AIN_VOID)
		c.op(PUSH, {0});
	c.op(RETURN);
}

// Needs the shapes, strings and counts to be final. Besides the code it leaves results in the
// state: each function's address and the switch tables.
aib_code gen_code(gen_state &g)
{
	aib_code c;
	c.bytes.reserve(g.n.code_bytes + 4096);
	// At scale 1 this is 33554432 / 200000 = 167 bytes.
	size_t per_function = g.n.code_bytes / static_cast<size_t>(g.n.functions);
	// The conversion functions occupy the last numbers, so the function at enum_base + e belongs
	// to enum e. Without enums this equals the function count and the branch below is never taken.
	size_t enum_base = static_cast<size_t>(g.n.functions) - g.enum_functions.size();
	int32_t per_file = std::max<int32_t>(1, g.n.functions / g.n.files);
	for (int32_t i = 1; i < g.n.functions; i++) {
		gen_function &f = g.functions[i];
		f.address = c.begin_function(i);
		if (static_cast<size_t>(i) >= enum_base) {
			size_t e = static_cast<size_t>(i) - enum_base;
			c.op(S_PUSH, {0});
			for (int32_t k = 0; k < g.enum_nr_symbols[e]; k++)
				c.op(S_PUSH, {g.enum_first_symbol[e] + k});
			c.op(RETURN);
		} else {
			// Bodies vary around the mean share of the code.
			size_t budget = per_function / 2 + static_cast<size_t>(g.rng.below(static_cast<int64_t>(per_function) + 1));
			// With a share of 167 the budget is 83 to 250 and the body gets 53 to 220. A budget of
			// 30 or less becomes 1, which still produces one statement.
			gen_body(g, c, i, budget > 30 ? budget - 30 : 1);
		}
		c.op(ENDFUNC, {i});
		// At scale 1 a file spans 200000 / 500 = 400 functions, so function 400 ends file 0 and
		// function 800 ends file 1. The upper limit keeps the number within the names written to
		// FNAM.
		if (i % per_file == 0)
			c.op(_EOF, {std::min<int32_t>(i / per_file - 1, g.n.files - 1)});
	}
	return c;
}

void write_functions(gen_state &g, ain_builder &b)
{
	b.tag("FUNC");
	b.i32(g.n.functions);
	for (int32_t i = 0; i < g.n.functions; i++) {
		const gen_function &gf = g.functions[i];
		aib_function f;
		f.address = gf.address;
		f.name = gf.name;
		f.return_type = gf.return_type;
		f.nr_args = gf.nr_args;
		// A random filler, not computed from the function. Drawing it here makes the bytes of
		// later sections depend on the order of sections.
		f.crc = static_cast<int32_t>(g.rng.next());
		f.vars = gf.vars;
		b.function(f);
	}
}

// Globals get their starting values through write_initvals, not through gen_variable.
void gen_globals(gen_state &g)
{
	for (int32_t i = 0; i < g.n.globals; i++) {
		aib_variable v = aib_var("g_" + gen_word(g.rng, 2) + std::to_string(i), gen_var_type(g));
		// References are turned into plain ints, so no global needs the second slot that a
		// reference to int takes.
		if (v.type.data == AIN_REF_INT || v.type.data == AIN_REF_STRUCT)
			v.type = aib_simple(AIN_INT);
		// Stays below 20, the number of group names written to OBJG.
		v.group_index = g.rng.below(20);
		g.globals.push_back(v);
	}
}

// Initial values for about a third of the int, float and string globals.
void write_initvals(gen_state &g, ain_builder &b)
{
	std::vector<aib_initval> values;
	for (int32_t i = 0; i < g.n.globals; i++) {
		int32_t t = g.globals[i].type.data;
		// The type is tested first, so globals of other types spend no draw.
		if ((t != AIN_INT && t != AIN_FLOAT && t != AIN_STRING) || !g.rng.chance(33))
			continue;
		aib_initval iv;
		iv.global_index = i;
		iv.data_type = t;
		if (t == AIN_STRING)
			iv.s = gen_word(g.rng, 3);
		else
			iv.i = t == AIN_FLOAT ? 0x40490FDB : g.rng.below(100000);
		values.push_back(iv);
	}
	b.gset(values);
}

void write_structures(gen_state &g, ain_builder &b)
{
	b.tag("STRT");
	b.i32(g.n.structures);
	for (int32_t i = 0; i < g.n.structures; i++) {
		aib_struct s;
		s.name = "S" + std::to_string(i);
		// Refers only to a structure with a lower number, so interfaces cannot form a cycle;
		// structure 0 has none to choose from.
		if (g.version >= 11 && i > 0 && g.rng.chance(10))
			s.interfaces = {{g.rng.below(i), 0}};
		s.constructor = g.rng.chance(50) ? 1 + g.rng.below(g.n.functions - 1) : -1;
		s.destructor = -1;
		int32_t m = 3 + g.rng.below(10);
		for (int32_t k = 0; k < m; k++) {
			aib_type t = gen_var_type(g);
			// Without structure members no structure can contain itself, directly or through
			// another. A reference to int would need the void slot that gen_variables adds, and
			// this loop does not.
			if (t.data == AIN_STRUCT || t.data == AIN_REF_STRUCT || t.data == AIN_REF_INT)
				t = aib_simple(AIN_INT);
			s.members.push_back(gen_variable(g, "m" + std::to_string(k), std::move(t)));
		}
		b.structure(s);
	}
}

void write_messages(gen_state &g, ain_builder &b, bool msg1)
{
	b.tag(msg1 ? "MSG1" : "MSG0");
	b.i32(g.n.messages);
	// MSG1 has one more integer after the count than MSG0.
	if (msg1)
		b.i32(0);
	for (int32_t i = 0; i < g.n.messages; i++) {
		std::string m = gen_word(g.rng, 2 + g.rng.below(6));
		if (g.rng.chance(40))
			m = g.cp932_words[static_cast<size_t>(g.rng.below(5))] + m;
		m += g.rng.chance(50) ? "\n" : "";
		if (msg1)
			b.msg1_message(m);
		else
			b.cstr(m);
	}
}

void write_libraries(gen_state &g, ain_builder &b)
{
	b.tag("HLL0");
	b.i32(g.n.libraries);
	for (int32_t i = 0; i < g.n.libraries; i++) {
		aib_library l;
		l.name = "Lib" + std::to_string(i);
		// Must match the range gen_body uses for library function numbers.
		for (int32_t k = 0; k < 25; k++) {
			aib_hll_function f;
			f.name = gen_word(g.rng, 2) + std::to_string(k);
			f.return_type = aib_simple(g.rng.chance(50) ? AIN_VOID : AIN_INT);
			for (int32_t a = 0, na = g.rng.below(5); a < na; a++)
				f.arguments.push_back({"p" + std::to_string(a), aib_simple(g.rng.chance(60) ? AIN_INT : AIN_STRING)});
			l.functions.push_back(f);
		}
		b.library(l);
	}
}

// Serves both FNCT and DELG: the tag's first letter picks the name prefix and the builder call.
// Both sections hold g.n.delegates entries.
void write_function_types(gen_state &g, ain_builder &b, const char *tag)
{
	std::vector<aib_function_type> types;
	for (int32_t i = 0; i < g.n.delegates; i++) {
		aib_function_type t;
		t.name = std::string(tag[0] == 'D' ? "dg_" : "ft_") + std::to_string(i);
		t.return_type = aib_simple(AIN_VOID);
		t.nr_arguments = g.rng.below(3);
		for (int32_t a = 0; a < t.nr_arguments; a++)
			t.variables.push_back(aib_var("x" + std::to_string(a), aib_simple(AIN_INT)));
		types.push_back(t);
	}
	if (tag[0] == 'D')
		b.delg(types);
	else
		b.fnct(types);
}

std::vector<uint8_t> gen_plain(int version, double scale)
{
	gen_state g;
	g.version = version;
	g.n.functions = scaled(200000, scale, 8);
	g.n.strings = scaled(1000000, scale, 16);
	g.n.messages = scaled(500000, scale, 4);
	g.n.globals = scaled(20000, scale, 4);
	g.n.structures = scaled(2000, scale, 2);
	g.n.libraries = scaled(40, scale, 1);
	g.n.delegates = scaled(500, scale, 1);
	// With no enums, the enum lists stay empty and the loops over them do nothing.
	g.n.enums = version >= 12 ? scaled(200, scale, 1) : 0;
	g.n.files = scaled(500, scale, 1);
	g.n.code_bytes = static_cast<size_t>(32.0 * 1024 * 1024 * scale);
	// Keeps a small but workable amount of code at tiny scales.
	if (g.n.code_bytes < 1024)
		g.n.code_bytes = 1024;

	// The order matters: strings need the enum functions chosen by the shapes, and code needs
	// both.
	gen_shapes(g);
	gen_strings(g);
	gen_globals(g);
	aib_code code = gen_code(g);

	ain_builder b(version);
	b.out.reserve(code.size() * 3);
	// A tag that no branch knows is passed over without output.
	for (const std::string &tag : aib_default_sections(version)) {
		if (tag == "VERS") b.vers();
		else if (tag == "KEYC") b.keyc(0);
		else if (tag == "CODE") b.code(code);
		else if (tag == "FUNC") write_functions(g, b);
		else if (tag == "GLOB") b.glob(g.globals);
		else if (tag == "GSET") write_initvals(g, b);
		else if (tag == "STRT") write_structures(g, b);
		else if (tag == "MSG0") write_messages(g, b, false);
		else if (tag == "MSG1") write_messages(g, b, true);
		else if (tag == "MAIN") b.main(1);
		else if (tag == "MSGF") b.msgf(-1);
		else if (tag == "HLL0") write_libraries(g, b);
		else if (tag == "SWI0") b.swi0(g.switches);
		else if (tag == "GVER") b.gver(100);
		else if (tag == "STR0") b.str0(g.strings);
		else if (tag == "FNAM") {
			std::vector<std::string> names;
			for (int32_t i = 0; i < g.n.files; i++)
				names.push_back("src/file" + std::to_string(i) + ".jaf");
			b.fnam(names);
		} else if (tag == "OJMP") b.ojmp(-1);
		else if (tag == "FNCT") write_function_types(g, b, "FNCT");
		else if (tag == "DELG") write_function_types(g, b, "DELG");
		else if (tag == "OBJG") {
			std::vector<std::string> groups;
			for (int i = 0; i < 20; i++)
				groups.push_back("group" + std::to_string(i));
			b.objg(groups);
		} else if (tag == "ENUM") {
			std::vector<std::string> names;
			for (size_t e = 0; e < g.enum_functions.size(); e++)
				names.push_back("E" + std::to_string(e));
			b.enum_names(names);
		}
	}
	// A member of a local object is not moved implicitly on return, so without std::move the whole
	// output would be copied.
	return std::move(b.out);
}

} // namespace

int main(int argc, char **argv)
{
	const char *out = nullptr;
	int version = 12;
	double scale = 1.0;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		// An option given last, without its value, fails this test and is reported as unknown
		// further down. A lone "-" is taken as the output path.
		if (a == "--version" && i + 1 < argc) {
			// atoi yields 0 for text that is not a number, which the range check rejects.
			version = atoi(argv[++i]);
			if (version < 1 || version > 14)
				gen_usage("--version takes 1 to 14");
		} else if (a == "--scale" && i + 1 < argc) {
			scale = atof(argv[++i]);
			// Written as a negation so that NaN is refused along with zero and negative numbers.
			if (!(scale > 0))
				gen_usage("--scale takes a positive number");
		} else if (a.size() > 1 && a[0] == '-') {
			gen_usage(("unknown option " + a).c_str());
		} else if (!out) {
			out = argv[i];
		} else {
			gen_usage("one output path only");
		}
	}
	if (!out)
		gen_usage(nullptr);
	std::vector<uint8_t> plain = gen_plain(version, scale);
	std::vector<uint8_t> file = aib_compress(plain);
	// A failed write returns 1, whereas usage errors exit with 2.
	if (file_write(out, file.data(), file.size(), FILE_WRITE_REPLACE) != FILE_WRITE_DONE) {
		fprintf(stderr, "bench_ain_gen: cannot write %s\n", out);
		return 1;
	}
	return 0;
}
