// kistor's refusals of entry names and paths that must not be written.
#include <gtest/gtest.h>

#include <climits>
#include <utility>

#include "kistor.h"
#include "tessel/string.h"

namespace {

TEST(kistor_names, unsafe_entry_names)
{
	struct name_case {
		std::string raw;
		bool safe;
	};
	const name_case cases[] = {
		{ "cg/a.qnt", true },
		{ "a\\b.txt", true },
		{ "..x/y..", true },
		{ "...", true },
		{ "x/./y", true },
		// CP932 with 0x5C as its trail byte: no backslash in the UTF-8 name.
		{ "\x83\x5c..\x83\x5c", true },
		{ "../x", false },
		{ "..\\..\\x", false },
		{ "a/../../x", false },
		{ "a\\..", false },
		{ "..", false },
		{ "/tmp/x", false },
		{ "\\x", false },
		{ "C:x", false },
		{ "z:\\x", false },
		{ "a\nb", false },
		{ "tab\there", false },
		{ "del\x7f", false },
		{ std::string("nul\0after", 9), false },
		{ "", false },
		{ "dir/", false },
		{ "dir\\", false },
		{ "dir/.", false },
		{ ".", false },
		{ ".hidden", true },
	};
	for (const name_case &c : cases) {
		struct string *raw = make_string(c.raw.data(), c.raw.size());
		// The names here are ASCII apart from the CP932 case, whose UTF-8
		// form is written out.
		std::string utf8 = c.raw[0] == '\x83' ? "\xe3\x82\xbd..\xe3\x82\xbd" : std::string(c.raw.c_str());
		EXPECT_EQ(kistor_name_is_safe(raw, utf8.c_str()), c.safe) << c.raw;
		free_string(raw);
	}
}

// A backslash in an entry name separates directories; the name's other
// bytes stay (the UTF-8 form of a CP932 character ending in 0x5C has none).
TEST(kistor_names, backslashes_separate_directories)
{
	const std::pair<const char *, const char *> cases[] = {
		{ "CG\\BACK.QNT", "CG/BACK.QNT" },
		{ "a\\b/c\\d.txt", "a/b/c/d.txt" },
		{ "\xe3\x82\xbd\\x", "\xe3\x82\xbd/x" },
		{ "\\\\server", "//server" },
		{ "plain.txt", "plain.txt" },
	};
	for (const auto &[name, path] : cases)
		EXPECT_EQ(kistor_entry_path(name), path) << name;
}

TEST(kistor_names, path_limits)
{
	EXPECT_TRUE(kistor_path_fits("out/" + std::string(NAME_MAX, 'a')));
	EXPECT_FALSE(kistor_path_fits("out/" + std::string(NAME_MAX + 1, 'a') + "/x"));
	std::string deep;
	while (deep.size() < PATH_MAX)
		deep += "abcdefgh/";
	EXPECT_FALSE(kistor_path_fits(deep + "x"));
	EXPECT_TRUE(kistor_path_fits(deep.substr(0, PATH_MAX - 10) + "x"));
}

} // namespace
