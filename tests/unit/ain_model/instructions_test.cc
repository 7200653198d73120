// Tests of the instruction and system-call tables and the version adjustment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessel/instructions.h"

// Every test starts from the table as the process starts.
class instructions_test : public ::testing::Test {
protected:
	// The table is shared by the whole process and a version adjustment stays in force until a
	// reset, so it is reset before and after each test to keep results independent of test order.
	void SetUp() override { instructions_reset(); }
	void TearDown() override { instructions_reset(); }
};

TEST_F(instructions_test, rows_are_indexed_by_opcode_and_names_round_trip)
{
	// The loops and the fixed indexes in these tests rely on this size, so the test stops here if
	// it differs.
	ASSERT_EQ(NR_OPCODES, 273);
	for (int i = 0; i < NR_OPCODES; i++) {
		EXPECT_EQ(instructions[i].opcode, i);
		EXPECT_EQ(instruction_lookup(instructions[i].name), i) << instructions[i].name;
		EXPECT_LE(instructions[i].nr_args, 3);
	}
	// The constant is _EOF but the table text is "EOF", and lookup goes by the table text. It is
	// also case-sensitive, so "push" is not found.
	EXPECT_EQ(_EOF, 98);
	EXPECT_STREQ(instructions[_EOF].name, "EOF");
	EXPECT_EQ(instruction_lookup("EOF"), 98);
	EXPECT_EQ(instruction_lookup("_EOF"), -1);
	EXPECT_EQ(instruction_lookup("push"), -1);
	EXPECT_EQ(instruction_lookup(""), -1);
	EXPECT_STREQ(instructions[OP_0X110].name, "OP_0X110");
	EXPECT_EQ(OP_0X110, 272);
}

TEST_F(instructions_test, widths_and_argument_kinds)
{
	// A width is 2 bytes for the opcode plus 4 for each argument: SH_IF_LOC_LT_IMM has three
	// arguments, giving 2 + 3 * 4 = 14.
	struct {
		int op;
		int width;
		std::vector<instruction_argtype> kinds;
	} cases[] = {
		{ PUSH, 6, { T_INT } },
		{ RETURN, 2, {} },
		{ SH_IF_LOC_LT_IMM, 14, { T_LOCAL, T_INT, T_ADDR } },
		{ CALLHLL, 10, { T_HLL, T_HLLFUNC } },
		{ CALLMETHOD, 6, { T_FUNC } },
		{ NEW, 2, {} },
		{ S_MOD, 2, {} },
		{ OBJSWAP, 2, {} },
		{ DG_STR_TO_METHOD, 2, {} },
		{ _EOF, 6, { T_FILE } },
		{ SH_LOCALCREATE, 10, { T_LOCAL, T_STRUCT } },
		{ DG_CALL, 10, { T_DLG, T_ADDR } },
		{ SH_IF_SREF_NE_STR0, 10, { T_STRING, T_ADDR } },
		{ OP_0X105, 6, { T_STRUCT } },
		{ OP_0X10B, 10, { T_INT, T_INT } },
		{ OP_0X10F, 2, {} },
	};
	for (const auto &c : cases) {
		const instruction &in = instructions[c.op];
		EXPECT_EQ(instruction_width(c.op), c.width) << in.name;
		// An assertion rather than an expectation, because the loop below reads as many arguments
		// as the expected list holds.
		ASSERT_EQ(in.nr_args, static_cast<int>(c.kinds.size())) << in.name;
		for (size_t i = 0; i < c.kinds.size(); i++)
			EXPECT_EQ(in.args[i], c.kinds[i]) << in.name << " argument " << i;
	}
	// The later kinds are already in place before the adjustment.
	EXPECT_EQ(instructions[NEW].args[0], T_STRUCT);
	EXPECT_EQ(instructions[NEW].args[1], T_INT);
	EXPECT_EQ(instructions[DG_STR_TO_METHOD].args[0], T_DLG);
}

TEST_F(instructions_test, ip_inc_is_zero_only_for_instructions_that_jump)
{
	// These 11 opcodes must have a zero ip_inc, and the scan below must count exactly 11 zeros in
	// the table. Together the two checks rule out a zero in any other row.
	const int jumping[] = { JUMP, IFZ, IFNZ, RETURN, CALLFUNC, MSG, CALLMETHOD,
		SWITCH, STRSWITCH, SJUMP, CALLFUNC2 };
	int zero = 0;
	for (int i = 0; i < NR_OPCODES; i++) {
		if (instructions[i].ip_inc == 0)
			zero++;
		else
			EXPECT_EQ(instructions[i].ip_inc, instruction_width(i)) << instructions[i].name;
	}
	EXPECT_EQ(zero, 11);
	for (int op : jumping)
		EXPECT_EQ(instructions[op].ip_inc, 0) << instructions[op].name;
}

TEST_F(instructions_test, implemented_flags)
{
	// The same counting proof is used here: 16 rows below 177 are unimplemented and these 16 are
	// among them, so the other rows below 177 are implemented.
	const int missing[] = { 43, 69, 71, 74, 75, 76, 80, 117, 120, 125, 127, 128,
		145, 146, 151, 152 };
	int nr_missing_below_177 = 0;
	for (int i = 0; i < 177; i++) {
		if (!instructions[i].implemented)
			nr_missing_below_177++;
	}
	EXPECT_EQ(nr_missing_below_177, 16);
	for (int op : missing)
		EXPECT_FALSE(instructions[op].implemented) << op;
	for (int i = 177; i < NR_OPCODES; i++)
		EXPECT_FALSE(instructions[i].implemented) << i;
	EXPECT_TRUE(instructions[PUSH].implemented);
	EXPECT_TRUE(instructions[A_REVERSE].implemented);
}

TEST_F(instructions_test, version_adjustment_applies_once_from_version_11)
{
	// Version 10 is the last one below the threshold and must leave the table alone. It must also
	// not use up the one adjustment, since version 11 below still has to take effect.
	instructions_set_version(10);
	EXPECT_EQ(instruction_width(CALLHLL), 10);
	EXPECT_EQ(instructions[CALLMETHOD].args[0], T_FUNC);

	instructions_set_version(11);
	struct {
		int op;
		int nr_args;
	} after[] = {
		{ CALLHLL, 3 }, { NEW, 2 }, { S_MOD, 1 }, { OBJSWAP, 1 }, { DG_STR_TO_METHOD, 1 },
		{ CALLMETHOD, 1 }, { PUSH, 1 }, { RETURN, 0 },
	};
	for (const auto &c : after) {
		EXPECT_EQ(instructions[c.op].nr_args, c.nr_args) << instructions[c.op].name;
		EXPECT_EQ(instruction_width(c.op), 2 + 4 * c.nr_args);
	}
	EXPECT_EQ(instruction_width(CALLHLL), 14);
	EXPECT_EQ(instructions[CALLHLL].ip_inc, 14);
	EXPECT_EQ(instructions[CALLHLL].args[2], T_INT);
	EXPECT_EQ(instructions[NEW].args[0], T_STRUCT);
	EXPECT_EQ(instructions[DG_STR_TO_METHOD].args[0], T_DLG);
	// CALLMETHOD keeps its width of 6 but its argument changes from a function to an integer. Its
	// ip_inc stays 0 because it still jumps, whereas that of CALLHLL grows with the width to 14.
	EXPECT_EQ(instructions[CALLMETHOD].args[0], T_INT);
	EXPECT_EQ(instructions[CALLMETHOD].ip_inc, 0);

	// A second adjustment, or a lower version later on, changes nothing.
	instructions_set_version(14);
	instructions_set_version(4);
	EXPECT_EQ(instruction_width(CALLHLL), 14);
	EXPECT_EQ(instructions[NEW].nr_args, 2);

	// The reset restores the rows and also allows a new adjustment; otherwise version 12 below
	// would have no effect.
	instructions_reset();
	EXPECT_EQ(instruction_width(CALLHLL), 10);
	EXPECT_EQ(instructions[NEW].nr_args, 0);
	EXPECT_EQ(instructions[CALLMETHOD].args[0], T_FUNC);
	instructions_set_version(12);
	EXPECT_EQ(instruction_width(CALLHLL), 14);
}

TEST(syscalls, table_rows_and_lookup)
{
	ASSERT_EQ(NR_SYSCALLS, 29);
	for (int i = 0; i < NR_SYSCALLS; i++) {
		// A row's position equals its code, and its full name leads back to the same number. The
		// "system." prefix is part of the name, so lookup without it fails.
		EXPECT_EQ(syscalls[i].code, i);
		EXPECT_EQ(std::string(syscalls[i].name).rfind("system.", 0), 0u);
		EXPECT_EQ(syscall_lookup(syscalls[i].name), i);
		EXPECT_EQ(syscalls[i].return_type.struc, -1);
		EXPECT_EQ(syscalls[i].return_type.rank, 0);
		EXPECT_LE(syscalls[i].nr_args, 4u);
	}
	EXPECT_EQ(syscall_lookup("system.GroupSave"), SYS_GROUP_SAVE);
	EXPECT_EQ(syscall_lookup("GroupSave"), -1);
	const struct syscall &g = syscalls[SYS_GROUP_SAVE];
	EXPECT_EQ(g.nr_args, 4u);
	EXPECT_EQ(g.argtypes[3], AIN_REF_INT);
	EXPECT_EQ(syscalls[SYS_RESUME_READ_COMMENT].return_type.data, AIN_BOOL);
	EXPECT_EQ(syscalls[SYS_RESUME_READ_COMMENT].argtypes[2], AIN_REF_ARRAY_STRING);
	EXPECT_FALSE(syscalls[SYS_COPY_SAVE_FILE].implemented);
	EXPECT_TRUE(syscalls[SYS_SLEEP].implemented);
	int unimplemented = 0;
	// Each negated flag adds 1 for a row without an implementation, giving 7 of the 29.
	for (const struct syscall &s : syscalls)
		unimplemented += !s.implemented;
	EXPECT_EQ(unimplemented, 7);
}
