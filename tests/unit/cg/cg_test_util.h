// Helpers shared by the image tests: owned images, captured warnings, generated pictures.
#pragma once

#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tessel/cg.h"

struct cg_deleter {
	void operator()(struct cg *c) const { cg_free(c); }
};
using cg_ptr = std::unique_ptr<struct cg, cg_deleter>;

inline cg_ptr cg_decode(const std::vector<uint8_t> &bytes)
{
	return cg_ptr(cg_load_data(bytes.data(), bytes.size()));
}

// Collects what the statement prints on stderr (warnings), also when it
// ends in a fatal error.
struct stderr_capture {
	bool active = true;
	stderr_capture() { testing::internal::CaptureStderr(); }
	std::string text()
	{
		active = false;
		return testing::internal::GetCapturedStderr();
	}
	~stderr_capture()
	{
		if (active)
			testing::internal::GetCapturedStderr();
	}
};

template <class F> std::string warnings_of(F f)
{
	stderr_capture cap;
	f();
	return cap.text();
}

// A deterministic picture: gradients, a hard-edged block, noise, and alpha
// covering 0, 255 and values between.
inline std::vector<uint8_t> test_picture(int w, int h, uint32_t seed = 1)
{
	std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
	uint32_t s = seed * 2654435761u + 12345;
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			s = s * 1103515245u + 12345;
			uint8_t *p = &px[(static_cast<size_t>(y) * w + x) * 4];
			bool block = x > w / 4 && x < w / 2 && y > h / 3;
			p[0] = static_cast<uint8_t>(block ? 200 : x * 255 / (w > 1 ? w - 1 : 1));
			p[1] = static_cast<uint8_t>(block ? 10 : y * 7 + (s >> 28));
			p[2] = static_cast<uint8_t>(s >> 24);
			p[3] = static_cast<uint8_t>(x % 3 == 0 ? 255 : x % 3 == 1 ? 0 : (s >> 16));
		}
	}
	return px;
}

inline std::vector<uint8_t> cg_rgba(const struct cg *c)
{
	const uint8_t *p = static_cast<const uint8_t *>(c->pixels);
	return std::vector<uint8_t>(p, p + static_cast<size_t>(c->metrics.w) * c->metrics.h * 4);
}

inline void put_le32(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t le32(const std::vector<uint8_t> &b, size_t off)
{
	return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}
