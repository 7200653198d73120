// The generic instruction walker: visiting, refusing bad code, argument access.
#include <gtest/gtest.h>

#include "tessel/code_reader.h"
#include "dasm_test_util.h"
#include "support/fatal.h"

namespace {

struct visit {
	size_t addr;
	int opcode;
	std::vector<int32_t> args;
};

// Visits and errors are kept in separate lists, so a test can check how far a walk got as well as
// what stopped it.
struct walk_result {
	std::vector<visit> visits;
	std::vector<std::string> errors;
};

void record(struct code_reader *r, void *data)
{
	visit v{r->addr, r->instr->opcode, {}};
	for (int i = 0; i < r->instr->nr_args; i++)
		v.args.push_back(code_reader_get_arg(r, i));
	static_cast<walk_result *>(data)->visits.push_back(v);
}

// The error handler receives no data pointer, so record_error finds its result through this
// global. walk() must set it before the walk starts, and it points at a local of walk(), so it is
// meaningful just while that walk runs.
walk_result *current_walk;

void record_error(struct code_reader *r, const char *message)
{
	current_walk->errors.push_back(std::to_string(r->addr) + ": " + message);
}

// Builds a throwaway model around the bytes and walks it with both recorders, which fill the same
// result: record through the data pointer, record_error through current_walk.
walk_result walk(const std::vector<uint8_t> &bytes)
{
	struct ain *ain = ain_new(4);
	dasm_test_set_code(ain, bytes);
	walk_result result;
	current_walk = &result;
	for_each_instruction(ain, record, record_error, &result);
	ain_free(ain);
	return result;
}

TEST(code_reader, visits_every_instruction_with_its_arguments)
{
	dasm_test_code c;
	c.op(PUSH, {-5});
	c.op(SH_IF_LOC_LT_IMM, {1, 2, 0});
	c.op(RETURN);
	walk_result r = walk(c.bytes);
	ASSERT_EQ(r.visits.size(), 3u);
	EXPECT_TRUE(r.errors.empty());
	EXPECT_EQ(r.visits[0].addr, 0u);
	EXPECT_EQ(r.visits[0].args, std::vector<int32_t>{-5});
	// An opcode takes two bytes and each argument four: PUSH fills 0 to 5, and the three-argument
	// instruction takes 14 bytes, so RETURN starts at 20.
	EXPECT_EQ(r.visits[1].addr, 6u);
	EXPECT_EQ(r.visits[1].args, (std::vector<int32_t>{1, 2, 0}));
	EXPECT_EQ(r.visits[2].addr, 20u);
	EXPECT_EQ(r.visits[2].opcode, RETURN);
}

TEST(code_reader, refuses_bad_code_and_stops)
{
	struct bad_case {
		const char *what;
		std::vector<uint8_t> tail;
		const char *error;
	};
	// Each follows "PUSH 1" at the end of the code.
	const bad_case cases[] = {
		{ "opcode past the table", { 0x11, 0x01, 0x2f, 0x00 }, "6: Unknown/invalid opcode: 273" },
		{ "argument cut short", { 0x00, 0x00, 1, 2, 3 }, "6: CODE section truncated?" },
		{ "half an opcode", { 0x01 }, "6: CODE section truncated?" },
	};
	for (const bad_case &bc : cases) {
		dasm_test_code c;
		c.op(PUSH, {1});
		c.bytes.insert(c.bytes.end(), bc.tail.begin(), bc.tail.end());
		walk_result r = walk(c.bytes);
		// The leading PUSH takes six bytes, so each bad tail starts at address 6. Opcodes are
		// little-endian: 0x11, 0x01 reads as 0x0111, which is 273.
		EXPECT_EQ(r.visits.size(), 1u) << bc.what;
		ASSERT_EQ(r.errors.size(), 1u) << bc.what;
		EXPECT_EQ(r.errors[0], bc.error) << bc.what;
	}
}

void ignore(struct code_reader *, void *) {}

TEST(code_reader, default_error_handler_is_fatal)
{
	struct ain *ain = ain_new(4);
	dasm_test_code c;
	c.op(RETURN);
	// RETURN has no arguments and takes two bytes, which puts this opcode, 512 in decimal, at 0x2.
	c.op(0x200);
	dasm_test_set_code(ain, c.bytes);
	EXPECT_FATAL(for_each_instruction(ain, ignore, nullptr, nullptr),
		"At 0x2: Unknown/invalid opcode: 512");
	ain_free(ain);
}

// The argument number comes in through data, so one visitor can try both ends of the range.
void get_bad_arg(struct code_reader *r, void *data)
{
	code_reader_get_arg(r, *static_cast<int *>(data));
}

TEST(code_reader, argument_number_outside_the_instruction_is_fatal)
{
	struct ain *ain = ain_new(4);
	dasm_test_code c;
	c.op(PUSH, {1});
	dasm_test_set_code(ain, c.bytes);
	// PUSH has one argument, numbered 0, so 1 is the first number past the end.
	int n = 1;
	EXPECT_FATAL(for_each_instruction(ain, get_bad_arg, nullptr, &n),
		"Invalid argument number for 'PUSH': 1");
	n = -1;
	EXPECT_FATAL(for_each_instruction(ain, get_bad_arg, nullptr, &n),
		"Invalid argument number for 'PUSH': -1");
	ain_free(ain);
}

TEST(code_reader, version_11_table_decodes_the_same_bytes_differently)
{
	dasm_test_code c;
	c.op(CALLHLL, {0, 1, 2});
	instructions_reset();
	walk_result before = walk(c.bytes);
	instructions_set_version(11);
	walk_result after = walk(c.bytes);
	// The instruction table is shared by the whole program; without this reset later tests would
	// decode with version 11.
	instructions_reset();
	// Ten bytes of CALLHLL, then the third argument read as REF and the
	// start of a PUSH that does not fit.
	ASSERT_EQ(before.visits.size(), 2u);
	// The third argument is the bytes 2, 0, 0, 0: opcode 2 at address 10, then opcode 0 at 12 with
	// no bytes left for its argument.
	EXPECT_EQ(before.visits[1].opcode, REF);
	EXPECT_EQ(before.errors, std::vector<std::string>{"12: CODE section truncated?"});
	ASSERT_EQ(after.visits.size(), 1u);
	EXPECT_EQ(after.visits[0].args, (std::vector<int32_t>{0, 1, 2}));
}

} // namespace
