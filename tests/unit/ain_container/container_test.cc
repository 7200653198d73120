// The two AIN wrappings and the ways a file is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "tessel/ain.h"
#include "tessel/format_constants.h"

namespace {

using bytes = std::vector<uint8_t>;

// Appends the value low byte first, the byte order of the numbers in both wrappings: 1500 (0x5DC)
// becomes DC 05 00 00. The cast keeps the low eight bits of each shifted value.
void put32(bytes &b, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A small plain section stream, longer than one keystream block of 624.
bytes plain_stream(int32_t version = 4, size_t code_size = 1500)
{
	// The three parts take 8 bytes for the version, 8 plus code_size for the code and 8 for the
	// jump entry, so the result is code_size + 24 bytes long, 1524 by default.
	bytes b = { 'V', 'E', 'R', 'S' };
	put32(b, static_cast<uint32_t>(version));
	b.insert(b.end(), { 'C', 'O', 'D', 'E' });
	put32(b, static_cast<uint32_t>(code_size));
	// The i >> 3 term shifts the pattern by one every eight bytes, so a byte copied to the wrong
	// place is likely to show up in a comparison.
	for (size_t i = 0; i < code_size; i++)
		b.push_back(static_cast<uint8_t>(i * 7 + (i >> 3)));
	b.insert(b.end(), { 'O', 'J', 'M', 'P' });
	put32(b, 0xFFFFFFFF);
	return b;
}

bytes zlib_stream(const bytes &plain)
{
	// len goes in as the room available, the worst case for this input, and comes back as the
	// length written. The vector must then be cut to it, or unused bytes would follow the stream.
	uLongf len = compressBound(plain.size());
	bytes z(len);
	EXPECT_EQ(compress2(z.data(), &len, plain.data(), plain.size(), 1), Z_OK);
	z.resize(len);
	return z;
}

// The "AI2" container with the given header sizes around a stream.
bytes ai2(const bytes &stream, int64_t plain_size, int64_t stream_size)
{
	// The header is 16 bytes: the magic with its NUL, four zero bytes, the plain size at offset 8
	// and the stream size at offset 12. The sizes are not checked against the stream, so callers
	// can pass wrong ones; -1 is stored as FF FF FF FF.
	bytes b = { 'A', 'I', '2', 0, 0, 0, 0, 0 };
	put32(b, static_cast<uint32_t>(plain_size));
	put32(b, static_cast<uint32_t>(stream_size));
	b.insert(b.end(), stream.begin(), stream.end());
	return b;
}

bytes compressed(const bytes &plain)
{
	bytes z = zlib_stream(plain);
	return ai2(z, static_cast<int64_t>(plain.size()), static_cast<int64_t>(z.size()));
}

// Takes its argument by value, so the caller's plain bytes stay as they were. Deciphering also
// enciphers, because applying the keystream twice gives the input back.
bytes enciphered(bytes plain)
{
	ain_decrypt(plain.data(), plain.size());
	return plain;
}

// The outcome of one unwrap call. error starts at -1, which is no valid code, so a call that
// leaves it unset cannot pass for one that reported something.
struct unwrapped {
	bytes data;
	int error = -1;
	bool ok = false;
	std::string out, err;
};

unwrapped unwrap(const bytes &file)
{
	unwrapped u;
	long len = -1;
	// Both streams are captured around the one call and collected right after it, before any
	// expectation can print into them.
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	uint8_t *buf = ain_unwrap(file.data(), file.size(), &len, &u.error);
	u.out = testing::internal::GetCapturedStdout();
	u.err = testing::internal::GetCapturedStderr();
	// A null buffer means the file was refused; data then stays empty and ok stays false.
	// Otherwise the buffer belongs to this function, which copies len bytes and frees it.
	if (buf) {
		u.ok = true;
		u.data.assign(buf, buf + len);
		// The buffer reaches four bytes past the data.
		EXPECT_EQ(memcmp(buf + len, "\0\0\0\0", 4), 0);
		free(buf);
	}
	return u;
}

} // namespace

TEST(ain_container, error_texts)
{
	EXPECT_STREQ(ain_strerror(AIN_SUCCESS), "Success");
	EXPECT_STREQ(ain_strerror(AIN_FILE_ERROR), "Error opening AIN file");
	EXPECT_STREQ(ain_strerror(AIN_UNRECOGNIZED_FORMAT), "Unrecognized or invalid AIN format");
	EXPECT_STREQ(ain_strerror(AIN_INVALID), "Invalid AIN file");
	EXPECT_STREQ(ain_strerror(AIN_MAX_ERROR), "Invalid error code");
	EXPECT_STREQ(ain_strerror(-1), "Invalid error code");
}

TEST(ain_container, keystream_is_mt19937_with_the_1998_seeding)
{
	// The 1998 seeding fills the state by multiplying by 69069; the rest is
	// the standard generator, here the library's own implementation.
	std::ostringstream state;
	// Successive words are the seed times powers of 69069, wrapping at 32 bits through unsigned
	// arithmetic. They are written as decimal text because the library generator can load its
	// state from a stream.
	uint32_t word = AIN_KEYSTREAM_SEED;
	for (int i = 0; i < 624; i++) {
		state << word << ' ';
		word *= 69069u;
	}
	state << 624;  // the position: regenerate before the first output
	std::mt19937 reference;
	std::istringstream(state.str()) >> reference;

	// Deciphering zero bytes yields the keystream itself. The 1877 bytes span three full blocks
	// and five bytes more, so the state has to be regenerated several times. Each keystream byte
	// is the low byte of one 32-bit output.
	bytes keystream(624 * 3 + 5, 0);
	ain_decrypt(keystream.data(), keystream.size());
	for (size_t i = 0; i < keystream.size(); i++)
		ASSERT_EQ(keystream[i], static_cast<uint8_t>(reference())) << "byte " << i;
}

TEST(ain_container, cipher_is_its_own_inverse)
{
	// These are code sizes; the streams are 24 bytes longer. The inequality below is needed
	// because a cipher that did nothing would also pass the round trip.
	for (size_t n : { 0u, 1u, 623u, 624u, 625u, 5000u }) {
		bytes plain = plain_stream(4, n);
		bytes twice = enciphered(enciphered(plain));
		EXPECT_EQ(twice, plain) << n;
		EXPECT_NE(enciphered(plain), plain) << n;
	}
}

TEST(ain_container, recognises_enciphered_vers_with_a_small_version)
{
	// The check gets a pointer without a length, so the tag and version must be readable there.
	// The temporary vector lives until the end of the full expression, which keeps the pointer
	// valid during the call.
	EXPECT_TRUE(ain_is_encrypted(enciphered(plain_stream(4)).data()));
	EXPECT_TRUE(ain_is_encrypted(enciphered(plain_stream(255)).data()));
	EXPECT_FALSE(ain_is_encrypted(enciphered(plain_stream(256)).data()));
	// The low version byte is 4 here, but the top byte is set, so looking at the low byte alone
	// would wrongly accept it.
	EXPECT_FALSE(ain_is_encrypted(enciphered(plain_stream(0x01000004)).data()));
	EXPECT_FALSE(ain_is_encrypted(plain_stream(4).data()));
}

TEST(ain_container, both_wrappings_unwrap_to_the_same_plain_data)
{
	bytes plain = plain_stream(4, 3000);
	unwrapped c = unwrap(compressed(plain));
	unwrapped e = unwrap(enciphered(plain));
	ASSERT_TRUE(c.ok);
	ASSERT_TRUE(e.ok);
	EXPECT_EQ(c.data, plain);
	EXPECT_EQ(e.data, plain);
	EXPECT_EQ(c.error, AIN_SUCCESS);
	// Joining the four captured texts checks at once that neither wrapping prints anything on
	// success.
	EXPECT_EQ(c.out + c.err + e.out + e.err, "");
}

TEST(ain_container, plain_length_is_what_inflation_produced)
{
	// A header that claims more than the stream holds: the stream ends
	// first, and the plain data is what it gave.
	bytes plain = plain_stream();
	bytes z = zlib_stream(plain);
	// The claimed size is 100 bytes above the real one. It serves as an upper limit for the
	// output, and the returned length is the number of bytes inflated.
	unwrapped u = unwrap(ai2(z, static_cast<int64_t>(plain.size()) + 100, static_cast<int64_t>(z.size())));
	ASSERT_TRUE(u.ok);
	EXPECT_EQ(u.data, plain);
	// Bytes after the stream are ignored.
	bytes trailing = ai2(z, static_cast<int64_t>(plain.size()), static_cast<int64_t>(z.size()));
	trailing.insert(trailing.end(), { 'x', 'y' });
	u = unwrap(trailing);
	ASSERT_TRUE(u.ok);
	EXPECT_EQ(u.data, plain);
}

TEST(ain_container, refusals)
{
	bytes plain = plain_stream();
	bytes z = zlib_stream(plain);
	int64_t n = static_cast<int64_t>(plain.size()), zn = static_cast<int64_t>(z.size());
	bytes corrupt = z;
	// One flip lands in the middle of the stream and the other on byte 2, the first byte after the
	// two-byte zlib header.
	corrupt[corrupt.size() / 2] ^= 0x55;
	corrupt[2] ^= 0xFF;
	// 15 bytes, one short of the full header, so the last size field cannot be read whole.
	bytes ai2_header_only = { 'A', 'I', '2', 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0 };

	struct case_ {
		const char *what;
		bytes file;
		int error;
		const char *out, *err;
	} cases[] = {
		{ "empty file", {}, AIN_INVALID, "", "" },
		{ "shorter than 8 bytes", { 'V', 'E', 'R', 'S', 4, 0, 0 }, AIN_INVALID, "", "" },
		{ "AI2 magic in 7 bytes", { 'A', 'I', '2', 0, 0, 0, 0 }, AIN_INVALID, "", "" },
		{ "AI2 header cut short", ai2_header_only, AIN_INVALID, "", "" },
		{ "plain VERS", plain, AIN_UNRECOGNIZED_FORMAT, "VERS\n", "" },
		{ "unknown bytes", { 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h' }, AIN_UNRECOGNIZED_FORMAT, "abcd\n", "" },
		{ "negative plain size", ai2(z, -1, zn), AIN_INVALID, "", "" },
		{ "negative stream size", ai2(z, n, -5), AIN_INVALID, "", "" },
		{ "stream size beyond the file", ai2(z, n, zn + 1), AIN_INVALID, "", "" },
		{ "stream size far beyond the file", ai2(z, n, 0x7FFFFFFF), AIN_INVALID, "", "" },
		{ "plain size impossible for the stream", ai2(z, 0x7FFFFFFF, zn), AIN_INVALID, "", "" },
		{ "plain size too small", ai2(z, n - 1, zn), AIN_INVALID, "", "uncompress failed: Z_BUF_ERROR\n" },
		{ "corrupt stream", ai2(corrupt, n, zn), AIN_INVALID, "", "uncompress failed: Z_DATA_ERROR\n" },
		{ "stream cut short", ai2(bytes(z.begin(), z.end() - 10), n, zn - 10), AIN_INVALID, "",
			"uncompress failed: Z_DATA_ERROR\n" },
	};
	// Impossible sizes are refused without a warning, while streams that fail during inflation
	// also name the zlib error. Unrecognised files print their first four bytes on stdout.
	for (const case_ &c : cases) {
		unwrapped u = unwrap(c.file);
		EXPECT_FALSE(u.ok) << c.what;
		EXPECT_EQ(u.error, c.error) << c.what;
		EXPECT_EQ(u.out, c.out) << c.what;
		if (*c.err) {
			// rfind with position 0 tests for a prefix. The source location after it varies, so
			// the comparison resumes behind "): ".
			EXPECT_EQ(u.err.rfind("*WARNING*(", 0), 0u) << c.what << ": " << u.err;
			EXPECT_EQ(u.err.substr(u.err.find("): ") + 3), c.err) << c.what;
		} else {
			EXPECT_EQ(u.err, "") << c.what;
		}
	}
}

TEST(ain_container, enciphered_vers_with_a_large_version_is_unrecognised)
{
	bytes file = enciphered(plain_stream(256));
	unwrapped u = unwrap(file);
	EXPECT_FALSE(u.ok);
	EXPECT_EQ(u.error, AIN_UNRECOGNIZED_FORMAT);
	// The first four bytes, as they are in the file, up to any NUL.
	std::string head(reinterpret_cast<const char *>(file.data()), 4);
	EXPECT_EQ(u.out, head.substr(0, head.find('\0')) + "\n");
}

TEST(ain_container, read_unwraps_files_and_names_what_cannot_be_opened)
{
	// mkdtemp replaces the X characters in place, so this must be a writable array.
	char dir[] = "/tmp/tessel-ain-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string path = std::string(dir) + "/file.ain";
	bytes plain = plain_stream(4, 700);
	for (const bytes &file : { compressed(plain), enciphered(plain) }) {
		// Both wrappings use the same path; opening with "wb" empties the file before the second
		// one is written.
		FILE *f = fopen(path.c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fwrite(file.data(), 1, file.size(), f);
		fclose(f);
		long len = -1;
		int error = -1;
		uint8_t *buf = ain_read(path.c_str(), &len, &error);
		ASSERT_NE(buf, nullptr);
		EXPECT_EQ(bytes(buf, buf + len), plain);
		EXPECT_EQ(memcmp(buf + len, "\0\0\0\0", 4), 0);
		free(buf);
	}
	long len;
	int error = -1;
	EXPECT_EQ(ain_read((std::string(dir) + "/missing.ain").c_str(), &len, &error), nullptr);
	EXPECT_EQ(error, AIN_FILE_ERROR);
	// Reset so that the code left by the missing file cannot satisfy the check for the directory.
	error = -1;
	EXPECT_EQ(ain_read(dir, &len, &error), nullptr);
	EXPECT_EQ(error, AIN_FILE_ERROR);
	// The file has to go first, since rmdir removes only an empty directory.
	unlink(path.c_str());
	rmdir(dir);
}
