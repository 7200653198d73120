// DCF images: three chunks ("dcf ", "dfdl", "dcgd"), the last holding a QNT image.
#include <cstring>

#include "tessel/buffer.h"
#include "tessel/cg.h"
#include "tessel/system.h"

bool dcf_checkfmt(const uint8_t *data, size_t size)
{
	return size >= 4 && !memcmp(data, "dcf ", 4);
}

int64_t dcf_get_qnt(const uint8_t *data, size_t size)
{
	if (size < 8 || !dcf_checkfmt(data, size))
		return -1;
	// Chunk sizes are 32-bit, so these sums cannot overflow 64 bits.
	uint64_t second = 8 + static_cast<uint64_t>(le_get32(data + 4));
	if (second + 8 > size || memcmp(data + second, "dfdl", 4))
		return -1;
	uint64_t third = second + 8 + le_get32(data + second + 4);
	if (third + 12 > size || memcmp(data + third, "dcgd", 4) || memcmp(data + third + 8, "QNT\0", 4))
		return -1;
	return static_cast<int64_t>(third + 8);
}

void dcf_extract(const uint8_t *data, size_t size, struct cg *cg)
{
	int64_t off = dcf_get_qnt(data, size);
	if (off < 0) {
		WARNING("DCF holds no QNT image");
		return;
	}
	qnt_extract(data + off, size - off, cg);
}
