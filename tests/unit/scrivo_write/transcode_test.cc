// Transcoding: which texts change, GSET texts shared with their globals, enum symbols, indexes, the way back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ain_builder.h"
#include "ain_text.h"
#include "scrivo.h"
#include "support/fatal.h"
#include "tessel/ain.h"
#include "tessel/instructions.h"
#include "tessel/string.h"
#include "tessel/system.h"
#include "write_test_support.h"

namespace {

class scrivo_transcode : public ::testing::Test {
protected:
	void TearDown() override
	{
		scrivo_set_converters("UTF-8", "CP932");
		instructions_reset();
	}
};

std::string function_named(struct ain *ain, const char *name)
{
	std::string copy = name;
	struct ain_function *f = ain_get_function(ain, copy.data());
	return f ? f->name : "";
}

TEST_F(scrivo_transcode, every_model_text_but_libraries_changes_encoding)
{
	std::vector<uint8_t> plain = fixture_plain("cp932");
	ain_ptr a = open_plain(plain);
	ASSERT_NE(a, nullptr);
	std::vector<uint8_t> code(a->code, a->code + a->code_size);
	scrivo_set_converters("CP932", "UTF-8");
	ain_transcode(a.get());

	EXPECT_STREQ(a->functions[1].vars[0].name, "挨拶");
	EXPECT_STREQ(a->functions[1].vars[0].initval.s, "ようこそ");
	EXPECT_STREQ(a->functions[2].name, "主人公@0");
	EXPECT_STREQ(a->globals[0].name, "所持金");
	EXPECT_STREQ(a->globals[1].name2, "ソフト");
	EXPECT_STREQ(a->structures[0].name, "主人公");
	EXPECT_STREQ(a->structures[0].members[0].name, "名前");
	EXPECT_STREQ(a->structures[0].members[0].name2, "なまえ");
	EXPECT_STREQ(a->messages[0]->text, "「おはよう」\n");
	EXPECT_EQ(a->messages[0]->size, static_cast<int32_t>(strlen("「おはよう」\n")));
	EXPECT_STREQ(a->strings[1]->text, "こんにちは");
	EXPECT_STREQ(a->delegates[0].name, "通知");
	EXPECT_STREQ(a->delegates[0].variables[0].name, "値");
	EXPECT_STREQ(a->global_group_names[0], "システム");
	EXPECT_STREQ(a->enums[0].name, "色");
	// Libraries and the code stay as they were.
	EXPECT_EQ(a->libraries[0].name, aib_cp932("画面"));
	EXPECT_EQ(a->libraries[0].functions[0].arguments[0].name, aib_cp932("文字"));
	EXPECT_EQ(std::vector<uint8_t>(a->code, a->code + a->code_size), code);

	// Enum symbols follow their strings to the converted copies.
	ASSERT_EQ(a->enums[0].nr_symbols, 3);
	EXPECT_STREQ(a->enums[0].symbols[0], "赤");
	bool points_into_strings = false;
	for (int32_t i = 0; i < a->nr_strings; i++)
		points_into_strings |= a->enums[0].symbols[0] == a->strings[i]->text;
	EXPECT_TRUE(points_into_strings);

	// The name indexes know the new names.
	EXPECT_EQ(function_named(a.get(), "主人公@表示"), "主人公@表示");
	EXPECT_EQ(ain_get_struct_no(a.get(), "主人公"), 0);

	// And back again: the original stream.
	scrivo_set_converters("UTF-8", "CP932");
	ain_transcode(a.get());
	EXPECT_EQ(flatten(a.get()), plain);
}

// GSET string values end up sharing their global's converted text: the
// record the reader made shared, one that had a text of its own, and one
// whose global has no string value (converted alone).
TEST_F(scrivo_transcode, gset_texts_share_their_globals_text)
{
	ain_ptr a(ain_new(8), ain_free);
	struct ain_variable *g = ain_add_global(a.get(), "g");
	g->type.data = AIN_STRING;
	g->has_initval = 1;
	g->initval.s = xstrdup(aib_cp932("表示").c_str());
	ain_add_global(a.get(), "h")->type.data = AIN_INT;
	struct ain_initval shared = {0, AIN_STRING, {}};
	shared.value.s = a->globals[0].initval.s;
	struct ain_initval own = {0, AIN_STRING, {}};
	own.value.s = xstrdup(aib_cp932("古い").c_str());
	struct ain_initval lone = {1, AIN_STRING, {}};
	lone.value.s = xstrdup(aib_cp932("単独").c_str());
	ain_add_initval(a.get(), &shared);
	ain_add_initval(a.get(), &own);
	ain_add_initval(a.get(), &lone);

	scrivo_set_converters("CP932", "UTF-8");
	ain_transcode(a.get());
	EXPECT_STREQ(a->globals[0].initval.s, "表示");
	EXPECT_EQ(a->global_initvals[0].value.s, a->globals[0].initval.s);
	EXPECT_EQ(a->global_initvals[1].value.s, a->globals[0].initval.s);
	EXPECT_STREQ(a->global_initvals[2].value.s, "単独");
	// Freeing the model (at the end of the test) frees each text once.
}

TEST_F(scrivo_transcode, messages_are_converted_whole_and_bad_text_is_fatal)
{
	ain_ptr a(ain_new(7), ain_free);
	std::string text = aib_cp932("あ") + std::string("\0", 1) + aib_cp932("い");
	free_string(a->messages[0]);
	a->messages[0] = make_string(text.data(), text.size());
	scrivo_set_converters("CP932", "UTF-8");
	ain_transcode(a.get());
	std::string expect = std::string("あ") + std::string("\0", 1) + "い";
	ASSERT_EQ(a->messages[0]->size, static_cast<int32_t>(expect.size()));
	EXPECT_EQ(memcmp(a->messages[0]->text, expect.data(), expect.size()), 0);

	// A lead byte with no trail byte is no CP932 text.
	ain_add_string(a.get(), "\x82");
	EXPECT_FATAL(ain_transcode(a.get()), "iconv: ");
}

} // namespace
