// The disassembler's own formatting against the library's: "%f" of floats
// and the function declarations of the function listing.
#include <gtest/gtest.h>

#include <cstring>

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

struct converters : ::testing::Environment {
	void SetUp() override
	{
		scrutor_set_converters(tessel_iconv_open("UTF-8", "CP932"), tessel_iconv_open("UTF-8", "CP932"));
		scrutor_set_encodings("CP932", "UTF-8");
	}
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new converters);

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
		std::string mine = capture_stream([&](FILE *out) {
			struct dasm_state dasm;
			dasm_init(&dasm, out, ain, 0);
			for (int32_t i = 0; i < ain->nr_functions; i++) {
				dasm_print_declaration(&dasm, i);
				dasm_putc(&dasm, '\n');
			}
			dasm_flush(&dasm);
			dasm_fini(&dasm);
		});
		std::string theirs = capture_stream([&](FILE *out) {
			for (int32_t i = 0; i < ain->nr_functions; i++) {
				ain_dump_function(out, ain, &ain->functions[i]);
				fputc('\n', out);
			}
		});
		EXPECT_EQ(mine, theirs) << fx.name;
		ain_free(ain);
		instructions_reset();
	}
}

} // namespace
