// JAF workloads: generates a large JAF program deterministically, and times the JAF front end on it.
//
//   bench_jaf_gen OUT.jaf [LINES]      a program of LINES lines (default 200,000):
//                                      structures, a function type, globals; scenes of
//                                      messages, flag tests and calls; functions with
//                                      locals, arithmetic, if/while/for, strings,
//                                      structures and system calls; it compiles into a
//                                      new version-4 model
//   bench_jaf_gen --decls OUT.jaf [LINES]
//                                      the declaration-heavy mix of LINES lines: runs of
//                                      globals with initial values, structures, function
//                                      types and short functions
//   bench_jaf_gen --parse FILE.jaf [ROUNDS]
//                                      parses FILE.jaf into a new model ROUNDS times
//                                      (default 5); prints per round "parse <seconds>
//                                      <lines/s>", then "memory <peak bytes per line>
//                                      <tree bytes per line>" for the first round
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "jaf.h"
#include "ain_text.h"
#include "tessel/ain.h"
#include "tessel/system.h"

namespace {

// The seed is fixed, so the random sequence does not vary from run to run.
struct rng : bench_rng {
	rng() : bench_rng(0x9e3779b97f4a7c15ULL) {}
};

const char *const words[] = {
	"the", "door", "opens", "slowly", "and", "a", "cold", "wind", "blows", "through",
	"hall", "you", "hear", "steps", "behind", "it", "is", "late", "night", "again",
};
// Message text that converts to CP932.
const char *const japanese[] = {
	"扉がゆっくりと開いた。", "冷たい風が吹き抜ける。", "後ろから足音が聞こえる。",
	"もう夜も遅い。", "「誰かいるの？」", "静かな廊下が続いている。",
};

struct generator {
	std::string out;
	rng r;
	long lines = 0;
	int nr_int_funcs = 0;  // int fK(int a, int b), K < nr_int_funcs
	int nr_pages = 0;      // void pageK()
	int nr_scenes = 0;     // void sceneK()

	// Adds exactly one to the count, so s must hold no line break; the generating loops rely on
	// lines to know when to stop.
	void line(const std::string &s)
	{
		out += s;
		out += '\n';
		lines++;
	}

	std::string sentence(int words_min, int words_max)
	{
		// Both bounds are inclusive: sentence(4, 10) draws below(7) and gives 4 to 10 words.
		// words_max must not be less than words_min.
		int n = words_min + static_cast<int>(r.below(static_cast<uint32_t>(words_max - words_min + 1)));
		std::string s;
		for (int i = 0; i < n; i++) {
			if (i)
				s += ' ';
			s += words[r.below(sizeof words / sizeof words[0])];
		}
		return s;
	}

	// Callers put the result between single quotes, so neither word table may contain a quote or a
	// backslash.
	std::string message_text()
	{
		if (r.below(4) == 0)
			return japanese[r.below(sizeof japanese / sizeof japanese[0])];
		std::string s = sentence(4, 10);
		// Works because each entry of words starts with a lowercase ASCII letter, and at least
		// four words are asked for, so s is not empty.
		s[0] = static_cast<char>(s[0] - 'a' + 'A');
		return s + ".";
	}

	// Yields 1 to below inclusive and so never 0, which lets arith and int_function use it as a
	// divisor.
	std::string num(uint32_t below) { return std::to_string(r.below(below) + 1); }

	// A parameter, a local or a constant; `locals` says how many of x and y
	// exist yet.
	std::string int_operand(int locals = 2)
	{
		static const char *const names[] = { "a", "b", "x", "y" };
		// The range covers a, b, the locals that exist and one slot for a constant. With locals =
		// 1 the draw is 0 to 3: a, b, x, or a number from 1 to 100.
		uint32_t pick = r.below(static_cast<uint32_t>(3 + locals));
		return pick < static_cast<uint32_t>(2 + locals) ? names[pick] : num(100);
	}

	std::string arith(int locals = 2)
	{
		static const char *const ops[] = { " + ", " - ", " * " };
		std::string e = int_operand(locals);
		// One to three more operands follow the first, so an expression has two to four.
		int n = 1 + static_cast<int>(r.below(3));
		for (int i = 0; i < n; i++)
			e += ops[r.below(3)] + int_operand(locals);
		// The brackets make the division apply to the whole expression, as in "(a + x * 7) / 4".
		if (r.below(4) == 0)
			e = "(" + e + ") / " + num(9);
		return e;
	}

	// Uses the default of two locals, so it may only be called for a place where x and y are both
	// declared.
	std::string compare()
	{
		static const char *const ops[] = { " < ", " > ", " <= ", " >= ", " == ", " != " };
		return int_operand() + ops[r.below(6)] + int_operand();
	}

	// Has to come first: the generated functions refer to gCounter, gScale, gFlag0 to gFlag7,
	// Point, BinaryOp and add, all declared here. It takes 30 lines.
	void header()
	{
		line("// Generated JAF program for the compiler benchmark.");
		line("struct Point {");
		line("\tint x;");
		line("\tint y;");
		line("};");
		line("struct Actor {");
		line("\tstring name;");
		line("\tint hp;");
		line("\tfloat speed;");
		line("};");
		line("functype int BinaryOp(int a, int b);");
		line("int gCounter = 0;");
		line("int gLimit = 100 * 4 + 2;");
		line("float gScale = 1.5;");
		line("string gTitle = \"Benchmark\";");
		for (int i = 0; i < 8; i++)
			line("int gFlag" + std::to_string(i) + ";");
		line("void message(int nr, int nr_lines, string text) {");
		line("\tgCounter = gCounter + nr_lines;");
		line("}");
		line("int add(int a, int b) {");
		line("\treturn a + b;");
		line("}");
		line("");
	}

	void page_function()
	{
		int k = nr_pages++;
		line("void page" + std::to_string(k) + "() {");
		int n = 2 + static_cast<int>(r.below(4));
		for (int i = 0; i < n; i++)
			line("\t'" + message_text() + "';");
		// Only pages with a lower number are named, so pages never call each other in a circle.
		// The test on k also keeps below from dividing by zero for page0.
		if (k > 0 && r.below(2) == 0)
			line("\t'" + message_text() + "' page" + std::to_string(r.below(static_cast<uint32_t>(k))) + ";");
		line("}");
		line("");
	}

	// A scenario scene: mostly messages, with flag tests, scene calls and
	// the odd computation, as game scripts are.
	void scene_function()
	{
		// Scenes call only scenes numbered below k: scene3 may call scene0 to scene2, while scene0
		// sets a flag instead. That keeps the calls free of cycles.
		int k = nr_scenes++;
		line("// Scene " + std::to_string(k) + ": " + sentence(2, 6));
		line("void scene" + std::to_string(k) + "() {");
		int n = 3 + static_cast<int>(r.below(6));
		for (int i = 0; i < n; i++) {
			switch (r.below(6)) {
			case 0:
				line("\tif (gFlag" + std::to_string(r.below(8)) + " " + (r.below(2) ? ">" : "==") + " " + num(3) + ") {");
				line("\t\t'" + message_text() + "';");
				line("\t\tgFlag" + std::to_string(r.below(8)) + " = gFlag" + std::to_string(r.below(8)) + " + 1;");
				if (r.below(2)) {
					line("\t} else {");
					line("\t\t'" + message_text() + "';");
				}
				line("\t}");
				break;
			case 1:
				if (k > 0)
					line("\tscene" + std::to_string(r.below(static_cast<uint32_t>(k))) + "();");
				else
					line("\tgFlag0 = 0;");
				break;
			case 2:
				// nr_int_funcs counts finished functions, so any number below it names one already
				// written; before the first, a plain increment stands in.
				if (nr_int_funcs > 0)
					line("\tgCounter = f" + std::to_string(r.below(static_cast<uint32_t>(nr_int_funcs)))
						+ "(gCounter, " + num(9) + ");");
				else
					line("\tgCounter = gCounter + 1;");
				break;
			case 3:
				if (nr_pages > 0) {
					line("\t'" + message_text() + "' page" + std::to_string(r.below(static_cast<uint32_t>(nr_pages))) + ";");
					break;
				}
				// Until a page exists this case becomes an ordinary message, so messages get three
				// draws in six instead of two.
				[[fallthrough]];
			default:
				line("\t'" + message_text() + "';");
				break;
			}
		}
		line("}");
		line("");
	}

	void int_function()
	{
		// The counter is only read here and goes up at the end, once the body is complete.
		int k = nr_int_funcs;
		line("// " + sentence(3, 8));
		line("int f" + std::to_string(k) + "(int a, int b) {");
		// No local exists yet, so x is built from a, b and constants; the next line passes 1
		// because y may already use x.
		line("\tint x = " + arith(0) + ";");
		line("\tint y = " + arith(1) + ";");
		line("\tfloat r = " + num(9) + ".5;");
		line("\tstring s = \"" + sentence(1, 3) + "\";");
		line("\tif (" + compare() + ") {");
		line("\t\tx = " + arith() + ";");
		line("\t} else {");
		line("\t\ty = y - x + " + num(20) + ";");
		line("\t}");
		// The step is a constant of 1 to 5, so x keeps falling and the loop ends even if the break
		// value is never hit.
		line("\twhile (x > 0) {");
		line("\t\tx = x - " + num(5) + ";");
		line("\t\tif (x == " + num(10) + ")");
		line("\t\t\tbreak;");
		line("\t}");
		line("\tfor (int i = 0; i < " + num(20) + "; i++) {");
		line("\t\ty += i * " + num(4) + ";");
		line("\t\tr = r * gScale + 0.25;");
		line("\t}");
		line("\ts = s + \"" + sentence(1, 2) + "\";");
		line("\tif (s == \"" + sentence(1, 1) + "\") {");
		line("\t\t'" + message_text() + "';");
		line("\t}");
		if (k > 0) {
			// The callee's number is below k, so a function never calls itself or a later one, and
			// the call graph has no cycles.
			std::string callee = "f" + std::to_string(r.below(static_cast<uint32_t>(k)));
			line("\tgCounter = gCounter + " + callee + "(x, y % " + num(7) + ");");
		}
		if (r.below(3) == 0) {
			line("\tPoint p;");
			line("\tp.x = x;");
			line("\tp.y = y + p.x;");
			line("\ty = y + (p.x - p.y) / 2;");
		}
		if (r.below(4) == 0) {
			// add has the two int parameters and int result that BinaryOp declares, which the
			// assignment needs.
			line("\tBinaryOp op = &add;");
			line("\tx = op(x, " + num(50) + ");");
		}
		// The doubled backslash puts the two characters \n into the JAF string, not a real line
		// break, so the line count stays right.
		if (r.below(3) == 0)
			line("\tsystem.Output(s + \"\\n\");");
		if (nr_pages > 0 && r.below(2) == 0)
			line("\t'" + message_text() + "' page" + std::to_string(r.below(static_cast<uint32_t>(nr_pages))) + ";");
		line("\tx = x + (int)r;");
		line("\treturn x + y;");
		line("}");
		line("");
		nr_int_funcs++;
	}

	void generate(long target)
	{
		header();
		// Stops short of the target because the function drawn last runs past this bound and main
		// still has to follow; the padding below makes up the rest.
		while (lines < target - 60) {
			// Of ten draws, five give a scene, four an int function and one a page.
			uint32_t pick = r.below(10);
			if (pick < 5)
				scene_function();
			else if (pick < 9)
				int_function();
			else
				page_function();
		}
		line("int main() {");
		line("\tint total = 0;");
		// Also bounded by nr_int_funcs, so main names only functions that were written, even in a
		// short program.
		for (int i = 0; i < 8 && i < nr_int_funcs; i++)
			line("\ttotal = total + f" + std::to_string(i) + "(" + std::to_string(i) + ", 3);");
		line("\treturn total;");
		line("}");
		// Comment lines fill up to the target without adding code.
		while (lines < target)
			line("// end");
	}

	// The declaration-heavy mix: runs of globals with initial values (of
	// either numeric type, strings, folded expressions, some converted to
	// the other numeric type), structures, function types and short
	// functions, with hardly a statement between them.
	int nr_globals = 0;
	int nr_structs = 0;
	int nr_short = 0;

	// Each call uses up a number, so call it once per declaration. The names are g and digits,
	// which cannot clash with the header's gFlag names.
	std::string global_name() { return "g" + std::to_string(nr_globals++); }

	void globals_run()
	{
		// Gives 4 to 15 declarations, one to a line.
		int n = 4 + static_cast<int>(r.below(12));
		for (int i = 0; i < n; i++) {
			switch (r.below(7)) {
			case 0: line("int " + global_name() + " = " + num(100000) + ";"); break;
			case 1: line("int " + global_name() + " = " + num(100) + " * " + num(50) + " - " + num(9) + ";"); break;
			case 2: line("float " + global_name() + " = " + num(1000) + "." + num(99) + ";"); break;
			case 3: line("float " + global_name() + " = " + num(1000) + ";"); break;
			// A negative fraction such as -37.4 for an int, so the initial value has to be
			// converted; the case above does the opposite, a whole number for a float.
			case 4: line("int " + global_name() + " = -" + num(500) + "." + num(9) + ";"); break;
			case 5: line("string " + global_name() + " = \"" + sentence(1, 4) + "\";"); break;
			default: {
				// One line with two globals, as in "int g5, g6 = 12;", where only the second has
				// an initial value. nr_globals can therefore exceed the number of lines.
				std::string a = global_name(), b = global_name();
				line("int " + a + ", " + b + " = " + num(64) + ";");
				break;
			}
			}
		}
	}

	void struct_definition()
	{
		int k = nr_structs++;
		static const char *const types[] = { "int", "float", "string", "bool", "array@int" };
		line("struct S" + std::to_string(k) + " {");
		int n = 2 + static_cast<int>(r.below(6));
		// The first member is drawn from the first four types, so a structure never begins with an
		// array and always has a scalar or string member.
		for (int i = 0; i < n; i++)
			line(std::string("	") + types[r.below(i == 0 ? 4 : 5)] + " m" + std::to_string(i) + ";");
		line("};");
		// Each structure also gets a global of its type. These are not counted in nr_globals.
		line("S" + std::to_string(k) + " gs" + std::to_string(k) + ";");
	}

	void short_function()
	{
		// The number is shared with the function types, which also take theirs from nr_short, so
		// the final count covers both.
		int k = nr_short++;
		switch (r.below(4)) {
		case 0:
			line("int get" + std::to_string(k) + "() { return " + num(1000) + "; }");
			break;
		case 1:
			line("void set" + std::to_string(k) + "(int v) { gCounter = v + " + num(9) + "; }");
			break;
		case 2:
			line("float scale" + std::to_string(k) + "(float v) {");
			line("	return v * gScale;");
			line("}");
			break;
		default:
			line("int sum" + std::to_string(k) + "(int a, int b) {");
			line("	int c = a + b;");
			line("	return c * " + num(5) + ";");
			line("}");
			break;
		}
	}

	void generate_declarations(long target)
	{
		header();
		while (lines < target - 10) {
			// About two fifths of the lines are globals, a third structure
			// members, the rest function types and short functions.
			uint32_t pick = r.below(10);
			// A run averages 9.5 lines and a structure 7.5, so two draws in ten of each give 1.9
			// and 1.5 lines of the 4.6 or so that an average draw adds.
			if (pick < 2)
				globals_run();
			else if (pick < 4)
				struct_definition();
			else if (pick < 5)
				line("functype int Op" + std::to_string(nr_short++) + "(int a, float b);");
			else
				short_function();
		}
		line("int main() {");
		line("	return 0;");
		line("}");
		while (lines < target)
			line("// end");
	}
};

// Counts line breaks, so a last line without one is left out. Reading in blocks matters to
// time_parse, whose peak figure covers the whole process: a buffer for the entire file could show
// up in it.
long count_lines(const char *path)
{
	FILE *f = fopen(path, "rb");
	if (!f)
		ERROR("Opening '%s'", path);
	long n = 0;
	char buf[65536];
	size_t got;
	while ((got = fread(buf, 1, sizeof buf, f)) > 0)
		for (size_t i = 0; i < got; i++)
			n += buf[i] == '\n';
	fclose(f);
	return n;
}

int time_parse(const char *path, int rounds)
{
	scrivo_set_converters("UTF-8", "CP932");
	long nr_lines = count_lines(path);
	// Taken after the count and before the first model, so the growth reported below includes the
	// model as well as the tree.
	size_t base_rss = status_bytes("VmRSS");
	for (int round = 0; round < rounds; round++) {
		struct ain *ain = ain_new(4);
		const char *files[] = { path };
		auto t0 = std::chrono::steady_clock::now();
		struct jaf_block *block = jaf_parse(ain, files, 1);
		double s = seconds_since(t0);
		printf("parse %.4f %.0f\n", s, static_cast<double>(nr_lines) / s);
		// Only the first round is used: later ones can reuse memory the process kept, and the peak
		// never falls, so their growth would mean little.
		if (round == 0) {
			size_t peak = status_bytes("VmHWM");
			size_t rss = status_bytes("VmRSS");
			printf("memory %.1f %.1f\n", static_cast<double>(peak - base_rss) / static_cast<double>(nr_lines),
				static_cast<double>(rss - base_rss) / static_cast<double>(nr_lines));
		}
		// Freed only after the resident size has been read, since the second memory figure is
		// meant to include the live tree.
		jaf_free_block(block);
		ain_free(ain);
	}
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc >= 3 && !strcmp(argv[1], "--parse"))
		return time_parse(argv[2], argc > 3 ? atoi(argv[3]) : 5);
	const bool decls = argc >= 2 && !strcmp(argv[1], "--decls");
	if (decls) {
		// Drops the flag so that argv[1] is the output path and argv[2] the line count in both
		// modes.
		argc--;
		argv++;
	}
	if (argc < 2 || argc > 3) {
		fprintf(stderr, "Usage: bench_jaf_gen [--decls] OUT.jaf [LINES]\n       bench_jaf_gen --parse FILE.jaf [ROUNDS]\n");
		return 1;
	}
	long target = argc > 2 ? atol(argv[2]) : 200000;
	// Header and main need room, and atol returns 0 for text that is not a number, which also ends
	// up as 100 here.
	if (target < 100)
		target = 100;
	generator g;
	if (decls)
		g.generate_declarations(target);
	else
		g.generate(target);
	if (file_write(argv[1], g.out.data(), g.out.size(), FILE_WRITE_REPLACE) != FILE_WRITE_DONE)
		ERROR("Writing '%s': %s", argv[1], strerror(errno));
	if (decls)
		printf("%ld lines, %zu bytes, %d globals, %d structures, %d functions and function types\n", g.lines,
			g.out.size(), g.nr_globals, g.nr_structs, g.nr_short);
	else
		printf("%ld lines, %zu bytes, %d functions, %d scenes, %d pages\n", g.lines, g.out.size(), g.nr_int_funcs,
			g.nr_scenes, g.nr_pages);
	return 0;
}
