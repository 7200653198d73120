// The disassembler's own formatting against the library's: "%f" of floats,
// and its function headers against the function listing's declarations.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "dasm.h"
#include "dasm_test_util.h"
#include "fixtures.h"
#include "listings.h"
#include "scrutor.h"

namespace {

std::string printf_float(float f)
{
	char buf[128];
	snprintf(buf, sizeof buf, "%f", static_cast<double>(f));
	return buf;
}

std::string dasm_float(float f)
{
	char buf[128];
	char *end = dasm_format_float(buf, f);
	return std::string(buf, end);
}

float from_bits(uint32_t bits)
{
	float f;
	memcpy(&f, &bits, 4);
	return f;
}

TEST(dasm_format, float_matches_printf)
{
	const uint32_t special[] = {
		0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x007fffff, 0x00800000,
		0x3dcccccd, 0x3fc00000, 0xbfc00000, 0x358637bd, 0x35a7c5ac, 0x3500000,
		0x7f7fffff, 0xff7fffff, 0x4b800000, 0x4f000000, 0x5f000000, 0x7f800000,
		0xff800000, 0x7fc00000, 0xffc00000,
	};
	for (uint32_t bits : special)
		EXPECT_EQ(dasm_float(from_bits(bits)), printf_float(from_bits(bits))) << std::hex << bits;
	// Six decimals round half to even: 0.0000005 lies just below or above
	// the tie in binary; exact ties come from small multiples of 2^-k.
	for (float f : { 0.0000005f, 0.0000015f, 0.0000025f, 1.0000005f, 2.5e-7f, 7.62939453125e-6f })
		EXPECT_EQ(dasm_float(f), printf_float(f)) << f;
	uint32_t x = 12345;
	for (int i = 0; i < 200000; i++) {
		x = x * 1664525u + 1013904223u;
		float f = from_bits(x);
		ASSERT_EQ(dasm_float(f), printf_float(f)) << std::hex << x;
	}
}

// Integers and "0x" hexadecimal as printf writes them, at every change of
// digit count.
TEST(dasm_format, numbers_match_printf)
{
	std::vector<int64_t> values = { 0, INT32_MIN, INT32_MIN + 1, INT32_MAX };
	for (int64_t p = 1; p <= INT32_MAX; p *= 10)
		for (int64_t v : { p - 1, p, p + 1 })
			values.insert(values.end(), { v, -v });
	for (int shift = 0; shift < 32; shift += 4)
		for (int64_t v : { (int64_t(1) << shift) - 1, int64_t(1) << shift })
			values.push_back(static_cast<int32_t>(static_cast<uint32_t>(v)));
	values.push_back(static_cast<int32_t>(0xFFFFFFFFu));
	for (int64_t v64 : values) {
		int32_t v = static_cast<int32_t>(v64);
		char expected[64];
		snprintf(expected, sizeof expected, "%d 0x%x", v, static_cast<uint32_t>(v));
		std::string mine = capture_stream([&](FILE *out) {
			struct ain ain = {};
			struct dasm_state dasm;
			dasm_init(&dasm, out, &ain, 0);
			dasm_put_int(&dasm, v);
			dasm_putc(&dasm, ' ');
			dasm_put_hex(&dasm, static_cast<uint32_t>(v));
			dasm_flush(&dasm);
			dasm_fini(&dasm);
		});
		EXPECT_EQ(mine, expected);
	}
}

struct converters : ::testing::Environment {
	void SetUp() override
	{
		scrutor_set_converters(tessel_iconv_open("UTF-8", "CP932"), tessel_iconv_open("UTF-8", "CP932"));
		scrutor_set_encodings("CP932", "UTF-8");
	}
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new converters);

// Every function's header as the code listing writes it, and as the
// function listing does, each `times` times in a row.
std::string listing_headers(struct ain *ain, int times)
{
	return capture_stream([&](FILE *out) {
		struct dasm_state dasm;
		dasm_init(&dasm, out, ain, 0);
		for (int32_t i = 0; i < ain->nr_functions; i++) {
			for (int k = 0; k < times; k++) {
				dasm_print_declaration(&dasm, i);
				dasm_putc(&dasm, '\n');
			}
		}
		dasm_flush(&dasm);
		dasm_fini(&dasm);
	});
}

std::string function_listing(struct ain *ain, int times)
{
	return capture_stream([&](FILE *out) {
		for (int32_t i = 0; i < ain->nr_functions; i++) {
			for (int k = 0; k < times; k++) {
				ain_dump_function(out, ain, &ain->functions[i]);
				fputc('\n', out);
			}
		}
	});
}

// The headers of the code listing are those of the function listing, for
// every function of every fixture (every type and initial value kind).
TEST(dasm_format, declarations_match_the_function_listing)
{
	for (size_t k = 0; k < aib_nr_fixtures; k++) {
		const aib_fixture &fx = aib_fixtures[k];
		std::vector<uint8_t> plain = fx.build();
		int error;
		struct ain *ain = ain_open_plain(plain.data(), plain.size(), &error);
		ASSERT_NE(ain, nullptr) << fx.name;
		ain_init_member_functions(ain, encode_text_utf8);
		EXPECT_EQ(listing_headers(ain, 1), function_listing(ain, 1)) << fx.name;
		ain_free(ain);
		instructions_reset();
	}
}

// The headers are the function listing's declarations in every output
// encoding, also those that are not ASCII-compatible (UTF-16, where a text
// holds NUL bytes) or keep a shift state between texts (ISO-2022-JP, where
// a declaration converted in pieces would differ from one converted
// whole).
TEST(dasm_format, declarations_match_the_function_listing_in_any_output_encoding)
{
	const aib_fixture *fx = aib_find_fixture("cp932");
	ASSERT_NE(fx, nullptr);
	std::vector<uint8_t> plain = fx->build();
	// The local 挨拶 of "main" in each encoding.
	const std::pair<const char *, std::string> encodings[] = {
		{ "UTF-16LE", std::string("\x28\x63\xf6\x62", 4) },
		{ "ISO-2022-JP", "\x1b$B0';\"" },
		{ "EUC-JP", "\xb0\xa7\xbb\xa2" },
	};
	for (const auto &entry : encodings) {
		const char *encoding = entry.first;
		const std::string &name = entry.second;
		SCOPED_TRACE(encoding);
		int error;
		struct ain *ain = ain_open_plain(plain.data(), plain.size(), &error);
		ASSERT_NE(ain, nullptr);
		ain_init_member_functions(ain, encode_text_utf8);
		// Each side from converters as a run opens them.
		auto with_converters = [&](auto list) {
			scrutor_set_converters(tessel_iconv_open(encoding, "CP932"), tessel_iconv_open("UTF-8", "CP932"));
			scrutor_set_encodings("CP932", encoding);
			return list(ain, 1);
		};
		std::string headers = with_converters(listing_headers);
		std::string listing = with_converters(function_listing);
		EXPECT_EQ(headers, listing);
		EXPECT_NE(headers.find(name), std::string::npos);
		ain_free(ain);
		instructions_reset();
	}
	scrutor_set_converters(tessel_iconv_open("UTF-8", "CP932"), tessel_iconv_open("UTF-8", "CP932"));
	scrutor_set_encodings("CP932", "UTF-8");
}

// Declarations whose names and initial texts lie on either side of the
// short-name path: long, not plain, or needing escapes, and texts that are
// absent or empty.
TEST(dasm_format, declarations_with_awkward_names_match_the_function_listing)
{
	const std::string long63(63, 'n'), long64(64, 'm'), long65(65, 'l'), long200(200, 'k');
	struct var_case {
		const char *name;
		int32_t data;
		const char *text;
	};
	const var_case cases[] = {
		{ long63.c_str(), AIN_INT, nullptr },
		{ long64.c_str(), AIN_STRING, long63.c_str() },
		{ long65.c_str(), AIN_STRING, long64.c_str() },
		{ long200.c_str(), AIN_STRING, long200.c_str() },
		{ "s", AIN_STRING, "q\"uote\\ and\nline" },
		{ "e", AIN_STRING, "" },
		{ "\x95\x5c", AIN_STRING, "\x95\x5c\x95\x5c" },
		{ "with space", AIN_FLOAT, nullptr },
		{ "f", AIN_FLOAT, nullptr },
		{ "r", AIN_REF_INT, nullptr },
		{ "", AIN_INT, nullptr },
	};
	struct ain *ain = ain_new(8);
	for (int round = 0; round < 2; round++) {
		// Once with every variable an argument, once with every one a local.
		int f = test_add_function(ain, round ? "locals" : "args", {});
		struct ain_function *fn = &ain->functions[f];
		fn->nr_vars = static_cast<int32_t>(std::size(cases));
		fn->nr_args = round ? 0 : fn->nr_vars;
		free(fn->vars);
		fn->vars = static_cast<struct ain_variable *>(xcalloc(std::size(cases), sizeof(struct ain_variable)));
		for (size_t i = 0; i < std::size(cases); i++) {
			struct ain_variable *v = &fn->vars[i];
			v->name = xstrdup(cases[i].name);
			v->type.data = static_cast<enum ain_data_type>(cases[i].data);
			v->type.struc = -1;
			v->has_initval = cases[i].data != AIN_REF_INT && (i % 2 == 0 || cases[i].data == AIN_STRING);
			if (cases[i].data == AIN_STRING)
				v->initval.s = cases[i].text ? xstrdup(cases[i].text) : nullptr;
			else if (cases[i].data == AIN_FLOAT)
				v->initval.f = 1.5f;
			else
				v->initval.i = -12345;
		}
	}
	// Twice: the second header finds the type texts already made.
	EXPECT_EQ(listing_headers(ain, 2), function_listing(ain, 2));
	ain_free(ain);
}

} // namespace
