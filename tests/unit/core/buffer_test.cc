// Byte buffers: checked little-endian reads and growing writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/fatal.h"
#include "tessel/buffer.h"
#include "tessel/string.h"

namespace {

// Copies the written part of the buffer, from the start up to index. Spare capacity behind index
// is left out, so its contents can't affect a comparison.
std::vector<uint8_t> bytes_of(const struct buffer &b)
{
	return std::vector<uint8_t>(b.buf, b.buf + b.index);
}

} // namespace

TEST(buffer, capacity_starts_at_64_and_doubles_past_the_data)
{
	// A zeroed struct is a valid empty writer: the first write allocates the block. The test
	// releases that block itself with free(b.buf).
	struct buffer b = {};
	buffer_write_int32(&b, 1);
	EXPECT_EQ(b.size, 64u);
	EXPECT_EQ(b.index, 4u);
	// 4 + 59 = 63 bytes used, which leaves exactly the one spare byte, so the capacity stays at
	// 64.
	std::vector<uint8_t> filler(59, 0xAA);
	buffer_write_bytes(&b, filler.data(), filler.size());
	EXPECT_EQ(b.size, 64u);
	// The 64th byte would leave no spare byte: the capacity doubles.
	buffer_write_u8(&b, 0xBB);
	EXPECT_EQ(b.index, 64u);
	EXPECT_EQ(b.size, 128u);
	// A large write doubles as often as needed, still leaving a spare byte.
	std::vector<uint8_t> big(1000, 1);
	// 64 + 1000 = 1064 bytes are needed. Doubling from 128 passes 256, 512 and 1024, which are all
	// too small, and stops at 2048.
	buffer_write_bytes(&b, big.data(), big.size());
	EXPECT_EQ(b.size, 2048u);
	free(b.buf);
}

TEST(buffer, writes_are_little_endian)
{
	struct buffer b = {};
	buffer_write_int32(&b, 0x01020304);
	buffer_write_int16(&b, 0xA0B0);
	buffer_write_u8(&b, 0x7F);
	buffer_write_float(&b, 1.0f);
	struct string *s = cstr_to_string("ab");
	buffer_write_string(&b, s);
	free_string(s);
	buffer_write_cstring(&b, "cd");
	// A null source is accepted when the length is zero, and it adds no bytes to the expected list
	// below.
	buffer_write_bytes(&b, nullptr, 0);
	// 1.0f is stored as 0x3F800000, hence 0, 0, 0x80, 0x3F. Both string writers add the bare
	// characters, with no length prefix and no terminator.
	EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{ 4, 3, 2, 1, 0xB0, 0xA0, 0x7F, 0, 0, 0x80, 0x3F, 'a', 'b', 'c', 'd' }));
	free(b.buf);
}

TEST(buffer, write_int32_at_patches_without_moving_the_position)
{
	struct buffer b = {};
	std::vector<uint8_t> ten(10, 0);
	buffer_write_bytes(&b, ten.data(), ten.size());
	buffer_write_int32_at(&b, 0, 0xDDCCBBAA);
	EXPECT_EQ(b.index, 10u);
	EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{ 0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 0, 0, 0 }));
	// An offset beyond the capacity grows the block first.
	buffer_write_int32_at(&b, 200, 7);
	// The patch ends at 200 + 4 = 204, and the strict comparison also demands a spare byte after
	// it.
	EXPECT_GT(b.size, 204u);
	// Read straight from the block, because bytes_of stops at index, which is still 10.
	EXPECT_EQ(le_get32(b.buf + 200), 7u);
	EXPECT_EQ(b.index, 10u);
	free(b.buf);
}

TEST(buffer, reads_are_little_endian_and_checked)
{
	uint8_t data[] = { 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x34, 0x12, 0x99 };
	struct buffer b;
	buffer_init(&b, data, sizeof data);
	// The bytes FE FF FF FF form 0xFFFFFFFE, which is -2 as a signed 32-bit value.
	EXPECT_EQ(buffer_read_int32(&b), -2);
	EXPECT_EQ(buffer_read_float(&b), 1.0f);
	EXPECT_EQ(buffer_read_int16(&b), 0x1234);
	EXPECT_EQ(buffer_remaining(&b), 1u);
	EXPECT_EQ(buffer_read_u8(&b), 0x99);
	EXPECT_EQ(buffer_remaining(&b), 0u);
	EXPECT_FATAL(buffer_read_u8(&b), "Out of bounds buffer read");
}

TEST(buffer, read_int32_needs_four_remaining_bytes)
{
	uint8_t data[7] = { 0, 0, 0, 1, 2, 3, 4 };
	struct buffer b;
	buffer_init(&b, data, sizeof data);
	// Position 3 of 7 leaves exactly four bytes, the smallest remainder that is enough, at an
	// offset that is not a multiple of four.
	buffer_skip(&b, 3);
	EXPECT_EQ(buffer_read_int32(&b), 0x04030201);
	buffer_init(&b, data, sizeof data);
	buffer_skip(&b, 4);
	EXPECT_FATAL(buffer_read_int32(&b), "Out of bounds buffer read");
	// A refused read must not move the position. The refusals that follow therefore face the same
	// three bytes, and the final three-byte read can still take them.
	EXPECT_EQ(b.index, 4u);
	EXPECT_FATAL(buffer_read_float(&b), "Out of bounds buffer read");
	uint8_t copy[4];
	EXPECT_FATAL(buffer_read_bytes(&b, copy, 4), "Out of bounds buffer read");
	buffer_read_bytes(&b, copy, 3);
	EXPECT_EQ(memcmp(copy, data + 4, 3), 0);
}

TEST(buffer, skip_past_the_end_stops_at_the_end)
{
	uint8_t data[8] = {};
	struct buffer b;
	buffer_init(&b, data, sizeof data);
	buffer_skip(&b, 5);
	EXPECT_EQ(buffer_strdata(&b), reinterpret_cast<char *>(data + 5));
	// Added to position 5, SIZE_MAX would wrap round to 4 and move backwards. The skip has to be
	// limited by what remains, which gives 8.
	buffer_skip(&b, SIZE_MAX);
	EXPECT_EQ(b.index, 8u);
	EXPECT_EQ(buffer_remaining(&b), 0u);
}

TEST(buffer, pascal_string_reads_its_length_and_bytes)
{
	uint8_t data[] = { 3, 0, 0, 0, 'a', '\0', 'c', 'X', 0, 0, 0, 0 };
	struct buffer b;
	buffer_init(&b, data, sizeof data);
	struct string *s = buffer_read_pascal_string(&b);
	EXPECT_EQ(s->size, 3);
	// The fourth byte compared is the terminator. It can't come from the input, where 'X' follows
	// the text.
	EXPECT_EQ(memcmp(s->text, "a\0c\0", 4), 0);
	EXPECT_EQ(b.index, 7u);
	free_string(s);
	// Steps over the 'X' at offset 7, so that the zero length at offsets 8 to 11 is read next.
	buffer_skip(&b, 1);
	s = buffer_read_pascal_string(&b);
	EXPECT_EQ(s->size, 0);
	EXPECT_EQ(b.index, 12u);
	free_string(s);
}

TEST(buffer, pascal_string_refuses_bad_lengths)
{
	// Negative lengths have a message of their own that prints the value. A length above the
	// remaining bytes, or a length field that is itself cut short, gives the ordinary read error.
	struct case_ {
		std::vector<uint8_t> data;
		const char *message;
	} cases[] = {
		{ { 0xFF, 0xFF, 0xFF, 0xFF }, "Invalid string length: -1" },
		{ { 0x00, 0x00, 0x00, 0x80 }, "Invalid string length: -2147483648" },
		// Longer than what remains, by one byte and by far.
		{ { 3, 0, 0, 0, 'a', 'b' }, "Out of bounds buffer read" },
		{ { 0xFF, 0xFF, 0xFF, 0x7F, 'a' }, "Out of bounds buffer read" },
		{ { 1, 0, 0 }, "Out of bounds buffer read" },
	};
	for (case_ &c : cases) {
		struct buffer b;
		buffer_init(&b, c.data.data(), c.data.size());
		EXPECT_FATAL(buffer_read_pascal_string(&b), c.message);
	}
}
