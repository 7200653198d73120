// AIN wrappings: the "AI2" zlib container and the MT19937 keystream cipher.
#include "tessel/ain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tessel/buffer.h"
#include "tessel/deflate.h"
#include "tessel/format_constants.h"
#include "tessel/pages.h"
#include "tessel/system.h"

static const char *const errtab[AIN_MAX_ERROR] = {
	"Success",
	"Error opening AIN file",
	"Unrecognized or invalid AIN format",
	"Invalid AIN file",
};

const char *ain_strerror(int error)
{
	if (error < AIN_SUCCESS || error >= AIN_MAX_ERROR)
		return "Invalid error code";
	return errtab[error];
}

namespace {

// MT19937 with the 1998 reference seeding (state[i] = state[i-1] * 69069).
// The keystream is produced a block of 624 bytes at a time: regenerate the
// state, temper every word into one byte of `key`; each loop has a fixed
// trip count and no dependence between iterations, so it vectorises.
struct mt19937 {
	static constexpr int N = 624;
	static constexpr int M = 397;
	uint32_t state[N];
	uint8_t key[N];

	explicit mt19937(uint32_t seed)
	{
		state[0] = seed;
		for (int i = 1; i < N; i++)
			state[i] = state[i - 1] * 69069u;
	}

	static uint32_t twist(uint32_t upper, uint32_t lower, uint32_t far)
	{
		uint32_t y = (upper & 0x80000000u) | (lower & 0x7FFFFFFFu);
		return far ^ (y >> 1) ^ (-(y & 1u) & 0x9908B0DFu);
	}

	// Regenerates the state and tempers it into the next 624 key bytes.
	void next_block()
	{
		for (int k = 0; k < N - M; k++)
			state[k] = twist(state[k], state[k + 1], state[k + M]);
		for (int k = N - M; k < N - 1; k++)
			state[k] = twist(state[k], state[k + 1], state[k + M - N]);
		state[N - 1] = twist(state[N - 1], state[0], state[M - 1]);
		for (int k = 0; k < N; k++) {
			uint32_t y = state[k];
			y ^= y >> 11;
			y ^= (y << 7) & 0x9D2C5680u;
			y ^= (y << 15) & 0xEFC60000u;
			y ^= y >> 18;
			key[k] = static_cast<uint8_t>(y);
		}
	}
};

} // namespace

void ain_decrypt(uint8_t *buf, size_t len)
{
	mt19937 mt(AIN_KEYSTREAM_SEED);
	for (size_t i = 0; i < len; i += mt19937::N) {
		mt.next_block();
		size_t run = len - i < mt19937::N ? len - i : mt19937::N;
		uint8_t *p = buf + i;
		size_t j = 0;
		for (; j + 8 <= run; j += 8) {
			uint64_t d, k;
			memcpy(&d, p + j, 8);
			memcpy(&k, mt.key + j, 8);
			d ^= k;
			memcpy(p + j, &d, 8);
		}
		for (; j < run; j++)
			p[j] ^= mt.key[j];
	}
}

bool ain_is_encrypted(const uint8_t *buf)
{
	uint8_t head[8];
	memcpy(head, buf, 8);
	ain_decrypt(head, 8);
	return !memcmp(head, "VERS", 4) && head[5] == 0 && head[6] == 0 && head[7] == 0;
}

// zlib expands at most about 1032 to 1; anything claiming more is not a
// stream that could inflate to the stated size.
static constexpr uint64_t ZLIB_MAX_RATIO = 1032;

static uint8_t *ain_inflate(const uint8_t *data, size_t size, long *len, int *error)
{
	*error = AIN_INVALID;
	if (size < 16)
		return nullptr;
	int32_t plain_size = static_cast<int32_t>(le_get32(data + 8));
	int32_t stream_size = static_cast<int32_t>(le_get32(data + 12));
	if (plain_size < 0 || stream_size < 0)
		return nullptr;
	if (static_cast<uint64_t>(stream_size) > size - 16)
		return nullptr;
	if (static_cast<uint64_t>(plain_size) > static_cast<uint64_t>(stream_size) * ZLIB_MAX_RATIO + 64)
		return nullptr;
	// Four spare bytes, so that a tag read at the very end stays inside.
	// The whole block is written at once: huge pages save most faults.
	size_t plain = static_cast<size_t>(plain_size);
	uint8_t *out = static_cast<uint8_t *>(xmalloc(plain + 4));
	pages_advise_huge(out, plain);
	size_t dest_len = 0;
	enum deflate_status rc = deflate_zlib_inflate(data + 16, static_cast<size_t>(stream_size), out, plain, &dest_len);
	// The plain length is what the stream holds, up to the stated size.
	if (rc != DEFLATE_OK) {
		switch (rc) {
		case DEFLATE_BUF_ERROR: WARNING("uncompress failed: Z_BUF_ERROR"); break;
		case DEFLATE_MEM_ERROR: WARNING("uncompress failed: Z_MEM_ERROR"); break;
		case DEFLATE_DATA_ERROR: WARNING("uncompress failed: Z_DATA_ERROR"); break;
		default: break;
		}
		free(out);
		return nullptr;
	}
	memset(out + dest_len, 0, 4);
	*len = static_cast<long>(dest_len);
	*error = AIN_SUCCESS;
	return out;
}

static bool is_ai2(const uint8_t *data, size_t size)
{
	return size >= 4 && !memcmp(data, "AI2\0", 4);
}

static uint8_t *unrecognized(const uint8_t *data, int *error)
{
	printf("%.4s\n", reinterpret_cast<const char *>(data));
	*error = AIN_UNRECOGNIZED_FORMAT;
	return nullptr;
}

// Unwraps a whole file held in `buf` (size + 4 bytes, owned): inflated
// into a new buffer, or deciphered in place.
static uint8_t *ain_unwrap_owned(uint8_t *buf, size_t size, long *len, int *error)
{
	uint8_t *out = nullptr;
	if (size < 8) {
		*error = AIN_INVALID;
	} else if (is_ai2(buf, size)) {
		out = ain_inflate(buf, size, len, error);
	} else if (ain_is_encrypted(buf)) {
		ain_decrypt(buf, size);
		*len = static_cast<long>(size);
		*error = AIN_SUCCESS;
		return buf;
	} else {
		unrecognized(buf, error);
	}
	free(buf);
	return out;
}

uint8_t *ain_unwrap(const uint8_t *data, size_t size, long *len, int *error)
{
	if (size < 8) {
		*error = AIN_INVALID;
		return nullptr;
	}
	if (is_ai2(data, size))
		return ain_inflate(data, size, len, error);
	if (!ain_is_encrypted(data))
		return unrecognized(data, error);
	uint8_t *copy = static_cast<uint8_t *>(xmalloc(size + 4));
	memcpy(copy, data, size);
	memset(copy + size, 0, 4);
	return ain_unwrap_owned(copy, size, len, error);
}

static bool read_all(int fd, uint8_t *dst, size_t n)
{
	while (n > 0) {
		ssize_t got = read(fd, dst, n);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return false;
		dst += got;
		n -= static_cast<size_t>(got);
	}
	return true;
}

uint8_t *ain_read(const char *path, long *len, int *error)
{
	*error = AIN_FILE_ERROR;
	int fd = file_open_read_fd(path);
	if (fd < 0)
		return nullptr;
	// Only a regular file has a length to read: a directory opens, but
	// reports a meaningless length and cannot be read.
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
		close(fd);
		return nullptr;
	}
	size_t size = static_cast<size_t>(st.st_size);

	// The compressed form is only the source of the inflation: it is mapped
	// rather than copied in, which saves the copy and most page faults.
	uint8_t head[4];
	if (size >= 16 && pread(fd, head, 4, 0) == 4 && is_ai2(head, 4)) {
		void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
		if (map != MAP_FAILED) {
			close(fd);
			uint8_t *out = ain_unwrap(static_cast<const uint8_t *>(map), size, len, error);
			munmap(map, size);
			return out;
		}
	}

	uint8_t *buf = static_cast<uint8_t *>(xmalloc(size + 4));
	bool ok = read_all(fd, buf, size);
	close(fd);
	if (!ok) {
		free(buf);
		return nullptr;
	}
	memset(buf + size, 0, 4);
	return ain_unwrap_owned(buf, size, len, error);
}
