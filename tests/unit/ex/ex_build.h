// Test support: EX sources built in process, through the parser and the writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <zlib.h>

#include "tabulo.h"
#include "tessel/buffer.h"
#include "tessel/ex.h"

// Parses a UTF-8 source into a model with CP932 texts.
inline struct ex *ex_build_parse(const std::string &src)
{
	tabulo_open_converter("CP932", "UTF-8");
	FILE *f = tmpfile();
	fwrite(src.data(), 1, src.size(), f);
	rewind(f);
	struct ex *ex = ex_parse(f);
	fclose(f);
	return ex;
}

struct ex_image {
	std::string file;    // header and compressed stream (unscrambled)
	std::string payload; // inflated
};

// The file image of a model, in the old layout when `old`.
inline ex_image ex_build_image(struct ex *ex, bool old = false)
{
	columns_first = old;
	size_t size;
	uint8_t *buf = ex_flatten(ex, &size);
	columns_first = false;
	ex_image im;
	im.file.assign(reinterpret_cast<char *>(buf), size);
	free(buf);
	uLongf len = le_get32(reinterpret_cast<const uint8_t *>(im.file.data()) + 28);
	im.payload.resize(len);
	EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(im.payload.data()), &len,
		reinterpret_cast<const Bytef *>(im.file.data()) + 32, im.file.size() - 32), Z_OK);
	return im;
}

inline ex_image ex_build(const std::string &src, bool old = false)
{
	struct ex *ex = ex_build_parse(src);
	ex_image im = ex_build_image(ex, old);
	ex_free(ex);
	return im;
}
