// Generated RGBA images for the image benchmarks: CG-like artwork and photograph-like pictures.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// The artwork cycles through a few variants of smooth content (gradients,
// bands, a disc and an alpha ramp), as game artwork mostly is.
constexpr int BENCH_ARTWORK_VARIANTS = 16;

inline std::vector<uint8_t> bench_artwork(int v, int w, int h)
{
	std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
	int cx = w / 2 + (v - 8) * w / 40, cy = h / 2, r = h / 3;
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			uint8_t *p = &px[(static_cast<size_t>(y) * w + x) * 4];
			int dx = x - cx, dy = y - cy;
			bool disc = dx * dx + dy * dy < r * r;
			p[0] = static_cast<uint8_t>((x * 255 / w + v * 13) & 0xFF);
			p[1] = static_cast<uint8_t>(disc ? 255 - y * 255 / h : y * 255 / h);
			p[2] = static_cast<uint8_t>(((x / 32 + y / 32 + v) % 3) * 100);
			p[3] = static_cast<uint8_t>(x < w / 4 ? x * 255 / (w / 4) : 255);
		}
	}
	return px;
}

// A photograph-like picture: soft shapes of light and colour under sensor
// grain (a few levels of noise, partly shared by the channels), opaque.
inline std::vector<uint8_t> bench_photo(int v, int w, int h)
{
	std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
	uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(v + 1);
	auto next = [&seed] {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		return seed;
	};
	const double fx = 6.2831853 / w, fy = 6.2831853 / h;
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			uint8_t *p = &px[(static_cast<size_t>(y) * w + x) * 4];
			double light = 0.5 + 0.25 * std::sin(x * fx * (1.3 + 0.1 * v) + y * fy * 0.7) +
				0.2 * std::cos(y * fy * 2.1 - x * fx * 0.4 + v);
			double tint = 0.5 + 0.5 * std::sin(x * fx * 3.7 + y * fy * 1.9 + 0.3 * v);
			uint32_t n = next();
			int grain = static_cast<int>(n & 15) - 8;
			for (int c = 0; c < 3; c++) {
				int own = static_cast<int>((n >> (4 + 4 * c)) & 7) - 4;
				double base = 255.0 * light * (c == 0 ? 0.7 + 0.3 * tint : c == 1 ? 0.8 : 1.0 - 0.4 * tint);
				int value = static_cast<int>(base) + grain + own;
				p[c] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
			}
			p[3] = 255;
		}
	}
	return px;
}
