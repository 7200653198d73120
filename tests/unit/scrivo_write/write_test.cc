// The AIN writer: every fixture written back byte for byte, both wrappings, presence flags, record edge cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <zlib.h>

#include "ain_builder.h"
#include "fixtures.h"
#include "tessel/ain_writer.h"
#include "support/fatal.h"
#include "tessel/ain.h"
#include "tessel/buffer.h"
#include "tessel/format_constants.h"
#include "tessel/instructions.h"
#include "tessel/string.h"
#include "tessel/system.h"
#include "write_test_support.h"

namespace {

class scrivo_write : public ::testing::Test {
protected:
	void TearDown() override { instructions_reset(); }
};

// The offset of a section's tag in a plain stream (the first match), or npos.
size_t tag_offset(const std::vector<uint8_t> &plain, const char *tag)
{
	for (size_t i = 0; i + 4 <= plain.size(); i++)
		if (!memcmp(plain.data() + i, tag, 4))
			return i;
	return std::string::npos;
}

// Reading a fixture and writing it back gives its plain stream: every
// fixture is in canonical section order. The one with an unknown tag after
// its last section loses the tag and what follows.
TEST_F(scrivo_write, every_fixture_flattens_to_its_plain_stream)
{
	for (size_t i = 0; i < aib_nr_fixtures; i++) {
		SCOPED_TRACE(aib_fixtures[i].name);
		std::vector<uint8_t> plain = aib_fixtures[i].build();
		ain_ptr a = open_plain(plain);
		ASSERT_NE(a, nullptr);
		if (!strcmp(aib_fixtures[i].name, "unknown-tag") && plain.size() > 8)
			plain.erase(plain.end() - 8, plain.end());
		EXPECT_EQ(flatten(a.get()), plain);
	}
}

// A new model writes exactly the sections of its version, each empty but
// for the "NULL" function, one empty message and one empty string.
TEST_F(scrivo_write, new_models_write_the_sections_of_their_version)
{
	for (int v : {4, 5, 6, 7, 8, 11, 12, 14}) {
		SCOPED_TRACE(v);
		ain_ptr a(ain_new(v), ain_free);
		// The stored sizes of FNCT and DELG are written as the model holds them.
		a->fnct_size = 4;
		a->delg_size = 4;
		aib_program p(v);
		aib_function null_function;
		null_function.name = "NULL";
		p.functions = {null_function};
		p.messages = {""};
		p.strings = {""};
		EXPECT_EQ(flatten(a.get()), aib_program_write(p).out);
	}
}

// Up to version 5 the file is the plain stream enciphered in place.
TEST_F(scrivo_write, version_5_and_lower_write_the_enciphered_stream)
{
	scratch_dir dir;
	for (const char *name : {"v4", "v5"}) {
		SCOPED_TRACE(name);
		ain_ptr a = open_plain(fixture_plain(name));
		std::vector<uint8_t> plain = flatten(a.get());
		std::string path = dir.file("out.ain");
		ain_write(path.c_str(), a.get());
		std::vector<uint8_t> file = read_file(path);
		ASSERT_EQ(file.size(), plain.size());
		EXPECT_NE(memcmp(file.data(), "VERS", 4), 0);
		EXPECT_TRUE(ain_is_encrypted(file.data()));
		ain_decrypt(file.data(), file.size());
		EXPECT_EQ(file, plain);
	}
}

// From version 6: "AI2", a NUL, four zero bytes, the plain length, the
// stream length, then zlib's stream at its fastest level.
TEST_F(scrivo_write, version_6_and_later_write_the_compressed_container)
{
	scratch_dir dir;
	for (const char *name : {"v6", "v12", "v14"}) {
		SCOPED_TRACE(name);
		ain_ptr a = open_plain(fixture_plain(name));
		std::vector<uint8_t> plain = flatten(a.get());
		std::string path = dir.file("out.ain");
		ain_write(path.c_str(), a.get());
		std::vector<uint8_t> file = read_file(path);
		ASSERT_GE(file.size(), 18u);
		EXPECT_EQ(memcmp(file.data(), "AI2\0\0\0\0\0", 8), 0);
		EXPECT_EQ(le_get32(file.data() + 8), plain.size());
		uint32_t stream = le_get32(file.data() + 12);
		EXPECT_EQ(file.size(), stream + 16u);
		EXPECT_EQ(file[16], 0x78);
		EXPECT_EQ(file[17], 0x01); // level 1
		std::vector<uint8_t> inflated(plain.size());
		uLongf n = static_cast<uLongf>(inflated.size());
		ASSERT_EQ(uncompress(inflated.data(), &n, file.data() + 16, stream), Z_OK);
		EXPECT_EQ(n, plain.size());
		EXPECT_EQ(inflated, plain);
		size_t len = plain.size();
		uint8_t *buf = static_cast<uint8_t *>(xmalloc(len));
		memcpy(buf, plain.data(), len);
		uint8_t *container = ain_compress(buf, &len);
		EXPECT_EQ(file, std::vector<uint8_t>(container, container + len));
		free(container);
	}
}

// The file holds the container that ain_compress makes of the plain
// stream, byte for byte, also when the stream is far larger than the
// blocks it is compressed in as it is written.
TEST_F(scrivo_write, written_container_is_the_compressed_plain_stream)
{
	ain_ptr a = open_plain(fixture_plain("v12"));
	uint32_t x = 1;
	std::vector<uint8_t> code(a->code, a->code + a->code_size);
	for (int i = 0; i < 700000; i++) {
		x = x * 1103515245u + 12345u;
		code.push_back(static_cast<uint8_t>(i % 7 ? x >> 28 : x >> 24));
	}
	free(a->code);
	a->code = static_cast<uint8_t *>(xmalloc(code.size()));
	memcpy(a->code, code.data(), code.size());
	a->code_size = code.size();
	// Texts of every length, repeated often enough to give long matches.
	const int32_t n = 60000;
	ain_free_strings(a.get());
	ain_free_messages(a.get());
	a->strings = static_cast<struct string **>(xcalloc(n, sizeof(struct string *)));
	a->messages = static_cast<struct string **>(xcalloc(n, sizeof(struct string *)));
	static const char letters[] = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz";
	for (int32_t i = 0; i < n; i++) {
		x = x * 1103515245u + 12345u;
		char text[64];
		int len = snprintf(text, sizeof text, "text %u %.*s", x % 5000, static_cast<int>(x % 37), &letters[i % 26]);
		a->strings[i] = make_string(text, static_cast<size_t>(len));
		a->messages[i] = make_string(text, static_cast<size_t>(len));
	}
	a->nr_strings = n;
	a->nr_messages = n;
	std::vector<uint8_t> plain = flatten(a.get());
	ASSERT_GT(plain.size(), 4u << 20);
	size_t len = plain.size();
	uint8_t *buf = static_cast<uint8_t *>(xmalloc(len));
	memcpy(buf, plain.data(), len);
	uint8_t *container = ain_compress(buf, &len);
	std::vector<uint8_t> expect(container, container + len);
	free(container);

	scratch_dir dir;
	std::string path = dir.file("out.ain");
	ain_write(path.c_str(), a.get());
	EXPECT_EQ(read_file(path), expect);
}

// ain_compress replaces the plain buffer and its length by the container's.
TEST_F(scrivo_write, compress_wraps_even_a_stream_that_does_not_shrink)
{
	// Bytes zlib cannot shrink need more than the plain length.
	std::vector<uint8_t> noise(3000);
	uint32_t x = 12345;
	for (uint8_t &b : noise) {
		x = x * 1103515245u + 12345u;
		b = static_cast<uint8_t>(x >> 24);
	}
	for (size_t size : {size_t(8), size_t(1), noise.size()}) {
		SCOPED_TRACE(size);
		size_t len = size;
		uint8_t *buf = static_cast<uint8_t *>(xmalloc(len));
		memcpy(buf, noise.data(), len);
		uint8_t *out = ain_compress(buf, &len);
		ASSERT_GE(len, 16u);
		EXPECT_EQ(le_get32(out + 8), size);
		EXPECT_EQ(le_get32(out + 12) + 16u, len);
		long plain_len = 0;
		int error = -1;
		uint8_t *back = ain_unwrap(out, len, &plain_len, &error);
		ASSERT_NE(back, nullptr);
		EXPECT_EQ(std::vector<uint8_t>(back, back + plain_len), std::vector<uint8_t>(noise.begin(), noise.begin() + static_cast<long>(size)));
		free(back);
		free(out);
	}
}

// A section with its flag clear is not written, whatever the model holds;
// VERS always is. Both message sections, when present, carry the messages.
TEST_F(scrivo_write, sections_follow_their_present_flags)
{
	ain_ptr a = open_plain(fixture_plain("v8"));
	ASSERT_GT(a->nr_strings, 1);
	a->VERS.present = false;
	a->STR0.present = false;
	a->GSET.present = false;
	a->MSG0.present = true;
	std::vector<uint8_t> plain = flatten(a.get());
	EXPECT_EQ(memcmp(plain.data(), "VERS", 4), 0);
	EXPECT_EQ(tag_offset(plain, "STR0"), std::string::npos);
	EXPECT_EQ(tag_offset(plain, "GSET"), std::string::npos);
	ASSERT_NE(tag_offset(plain, "MSG0"), std::string::npos);
	EXPECT_LT(tag_offset(plain, "MSG0"), tag_offset(plain, "MSG1"));

	ain_ptr back = open_plain(plain);
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->version, 8);
	EXPECT_FALSE(back->STR0.present);
	EXPECT_EQ(back->nr_strings, 0);
	EXPECT_TRUE(back->MSG0.present);
	EXPECT_TRUE(back->MSG1.present);
	ASSERT_EQ(back->nr_messages, a->nr_messages);
	for (int32_t i = 0; i < a->nr_messages; i++)
		EXPECT_STREQ(back->messages[i]->text, a->messages[i]->text);
}

// Records built by hand, compared with the test-side builder: a function
// without variables, GSET values of type string and int, a MSG1 message of
// length 0, a version 11 structure without interfaces.
TEST_F(scrivo_write, hand_built_records_match_the_builder)
{
	{
		ain_ptr a(ain_new(8), ain_free);
		a->delg_size = 4;
		struct ain_function f = {};
		f.name = xstrdup("f");
		f.return_type = {AIN_INT, -1, 0, nullptr};
		f.crc = 9;
		ain_add_function(a.get(), &f);
		struct ain_variable *gs = ain_add_global(a.get(), "gs");
		gs->type = {AIN_STRING, -1, 0, nullptr};
		struct ain_variable *gi = ain_add_global(a.get(), "gi");
		gi->type = {AIN_INT, -1, 0, nullptr};
		struct ain_initval s_init = {0, AIN_STRING, {}};
		s_init.value.s = xstrdup("hi");
		struct ain_initval i_init = {1, AIN_INT, {}};
		i_init.value.i = -2;
		ain_add_initval(a.get(), &s_init);
		ain_add_initval(a.get(), &i_init);
		ain_add_message(a.get(), "ab");

		aib_program p(8);
		aib_function null_function, fn;
		null_function.name = "NULL";
		fn.name = "f";
		fn.return_type = aib_simple(AIN_INT);
		fn.crc = 9;
		p.functions = {null_function, fn};
		p.globals = {aib_var("gs", aib_simple(AIN_STRING)), aib_var("gi", aib_simple(AIN_INT))};
		p.initvals = {{0, AIN_STRING, "hi", 0}, {1, AIN_INT, "", -2}};
		p.messages = {"", "ab"};
		p.strings = {""};
		std::vector<uint8_t> plain = flatten(a.get());
		EXPECT_EQ(plain, aib_program_write(p).out);

		// GSET: the string with its NUL, the int as 4 bytes.
		size_t gset = tag_offset(plain, "GSET");
		ASSERT_NE(gset, std::string::npos);
		const uint8_t expect_gset[] = {'G', 'S', 'E', 'T', 2, 0, 0, 0,
			0, 0, 0, 0, 12, 0, 0, 0, 'h', 'i', 0,
			1, 0, 0, 0, 10, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff};
		ASSERT_GE(plain.size(), gset + sizeof expect_gset);
		EXPECT_EQ(memcmp(plain.data() + gset, expect_gset, sizeof expect_gset), 0);
		// MSG1: count, the extra value, then the empty message as its
		// length alone and "ab" scrambled.
		size_t msg1 = tag_offset(plain, "MSG1");
		ASSERT_NE(msg1, std::string::npos);
		const uint8_t expect_msg1[] = {'M', 'S', 'G', '1', 2, 0, 0, 0, 0, 0, 0, 0,
			0, 0, 0, 0,
			2, 0, 0, 0, static_cast<uint8_t>('a' + AIN_MSG1_KEY), static_cast<uint8_t>('b' + 1 + AIN_MSG1_KEY),
			'M', 'A', 'I', 'N'};
		ASSERT_GE(plain.size(), msg1 + sizeof expect_msg1);
		EXPECT_EQ(memcmp(plain.data() + msg1, expect_msg1, sizeof expect_msg1), 0);
	}
	{
		ain_ptr a(ain_new(11), ain_free);
		a->delg_size = 4;
		ain_add_struct(a.get(), "S");
		aib_program p(11);
		aib_function null_function;
		null_function.name = "NULL";
		p.functions = {null_function};
		aib_struct s;
		s.name = "S";
		p.structures = {s};
		p.messages = {""};
		p.strings = {""};
		EXPECT_EQ(flatten(a.get()), aib_program_write(p).out);
	}
}

// What the format cannot carry: a string or message holding a NUL ends
// there (the reader would otherwise see an extra text), a text never set
// is written empty. Reading the result back keeps every count.
TEST_F(scrivo_write, texts_the_format_cannot_carry)
{
	ain_ptr a(ain_new(6), ain_free);
	free_string(a->strings[0]);
	a->strings[0] = make_string("ab\0cd", 5);
	free_string(a->messages[0]);
	a->messages[0] = make_string("x\0y", 3);
	struct ain_variable *g = ain_add_global(a.get(), "g");
	free(g->name);
	g->name = nullptr;
	ain_ptr back = open_plain(flatten(a.get()));
	ASSERT_NE(back, nullptr);
	ASSERT_EQ(back->nr_strings, 1);
	EXPECT_EQ(back->strings[0]->size, 2);
	EXPECT_STREQ(back->strings[0]->text, "ab");
	ASSERT_EQ(back->nr_messages, 1);
	EXPECT_STREQ(back->messages[0]->text, "x");
	ASSERT_EQ(back->nr_globals, 1);
	EXPECT_STREQ(back->globals[0].name, "");

	// MSG1 carries the whole message, NUL bytes included.
	ain_ptr b(ain_new(7), ain_free);
	free_string(b->messages[0]);
	b->messages[0] = make_string("x\0y", 3);
	ain_ptr back7 = open_plain(flatten(b.get()));
	ASSERT_NE(back7, nullptr);
	ASSERT_EQ(back7->nr_messages, 1);
	EXPECT_EQ(back7->messages[0]->size, 3);
	EXPECT_EQ(memcmp(back7->messages[0]->text, "x\0y", 3), 0);
}

// Each stage of writing the file reports its own failure; the mode and
// links of the file replaced are kept.
TEST_F(scrivo_write, file_writing_stages_and_replaced_files)
{
	scratch_dir dir;
	ain_ptr a(ain_new(4), ain_free);
	std::string missing = dir.file("no-such-dir/out.ain");
	EXPECT_FATAL(ain_write(missing.c_str(), a.get()), "Failed to open '" + missing + "': No such file or directory");
	EXPECT_FATAL(ain_write("/dev/full", a.get()), "Failed to write to '/dev/full': No space left on device");

	// A new file gets the mode an ordinary create gives; a replaced one
	// keeps its own.
	std::string path = dir.file("out.ain");
	mode_t mask = umask(022);
	ain_write(path.c_str(), a.get());
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0644u);
	ASSERT_EQ(chmod(path.c_str(), 0640), 0);
	ain_write(path.c_str(), a.get());
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0640u);
	umask(mask);

	// Written through a link, the file it names is replaced and the link stays.
	std::string link = dir.file("link.ain");
	ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
	ain_ptr b(ain_new(12), ain_free);
	ain_write(link.c_str(), b.get());
	struct stat lst;
	ASSERT_EQ(lstat(link.c_str(), &lst), 0);
	EXPECT_TRUE(S_ISLNK(lst.st_mode));
	EXPECT_EQ(memcmp(read_file(path).data(), "AI2", 4), 0);
}

} // namespace
