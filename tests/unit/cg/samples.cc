// tessel-cg-samples: writes one small image of every supported format into a directory
// (fuzzing seeds, demo inputs). Usage: tessel-cg-samples DIR [WIDTH HEIGHT]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/cg/cg_encoders.h"

// Red rises from 0 to 255 across the width and green down the height. A side of one pixel divides
// by 1 instead of 0 and gives 0. Blue wraps at 256; alpha is opaque in the left half and 128 + y
// in the right.
static std::vector<uint8_t> picture(int w, int h)
{
	std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			uint8_t *p = &px[(static_cast<size_t>(y) * w + x) * 4];
			p[0] = static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
			p[1] = static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
			p[2] = static_cast<uint8_t>((x ^ y) * 8);
			p[3] = static_cast<uint8_t>(x < w / 2 ? 255 : 128 + y);
		}
	}
	return px;
}

static void put(const std::string &path, const std::vector<uint8_t> &bytes)
{
	FILE *f = fopen(path.c_str(), "wb");
	// The order gives fclose last, so a write that fails only when buffers are flushed is reported
	// too.
	if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f)) {
		fprintf(stderr, "tessel-cg-samples: cannot write %s\n", path.c_str());
		exit(1);
	}
}

int main(int argc, char **argv)
{
	if (argc != 2 && argc != 4) {
		fprintf(stderr, "Usage: tessel-cg-samples DIR [WIDTH HEIGHT]\n");
		return 2;
	}
	const std::string dir = std::string(argv[1]) + "/";
	const int w = argc == 4 ? atoi(argv[2]) : 24, h = argc == 4 ? atoi(argv[3]) : 16;
	// This also catches arguments that are not numbers, for which atoi returns 0.
	if (w <= 0 || h <= 0) {
		fprintf(stderr, "tessel-cg-samples: bad size\n");
		return 2;
	}
	std::vector<uint8_t> px = picture(w, h);
	cgenc_qnt_options v0;
	v0.version = 0;
	put(dir + "sample.qnt", cgenc_qnt(px.data(), w, h));
	put(dir + "sample-v0.qnt", cgenc_qnt(px.data(), w, h, v0));
	put(dir + "sample.ajp", cgenc_ajp(px.data(), w, h, CGENC_AJP_MASK_PMS));
	put(dir + "sample-zlib-mask.ajp", cgenc_ajp(px.data(), w, h, CGENC_AJP_MASK_ZLIB));
	// An 8-bit file has 256 palette entries, while the default 24x16 picture has 384 different
	// colours. This sample therefore uses its own 16x1 picture, whatever size was asked for.
	put(dir + "sample8.pms", cgenc_pms8_rgba(picture(16, 1).data(), 16, 1));
	put(dir + "sample16.pms", cgenc_pms16_rgba(px.data(), w, h));
	put(dir + "sample.dcf", cgenc_dcf(px.data(), w, h));
	put(dir + "sample.webp", cgenc_webp(px.data(), w, h));
	put(dir + "overlay.webp", cgenc_webp_overlay(px.data(), w, h, 1));
	return 0;
}
