// Shared pieces of the export tests: converters, captured output, models.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "fixtures.h"
#include "listings.h"
#include "scrutor.h"
#include "support/capture.h"
#include "support/model.h"
#include "tessel/ain.h"
#include "tessel/system.h"

// Converters from CP932 to the chosen output encoding, as scrutor opens them.
struct exports_converters {
	libiconv_t output, utf8;
	explicit exports_converters(const char *output_encoding = "UTF-8")
	{
		output = tessel_iconv_open(output_encoding, "CP932");
		utf8 = tessel_iconv_open("UTF-8", "CP932");
		scrutor_set_converters(output, utf8);
		scrutor_set_encodings("CP932", output_encoding);
	}
	~exports_converters()
	{
		iconv_close(output);
		iconv_close(utf8);
	}
};

// A model read from a named fixture.
static inline struct ain *exports_open_fixture(const char *name)
{
	const aib_fixture *f = aib_find_fixture(name);
	if (!f)
		return nullptr;
	std::vector<uint8_t> plain = f->build();
	int error = 0;
	return ain_open_plain(plain.data(), plain.size(), &error);
}

// Byte code written by hand: a 16-bit opcode, then int32 arguments.
struct exports_code {
	std::vector<uint8_t> bytes;

	exports_code &op(int opcode, std::initializer_list<int32_t> args = {})
	{
		bytes.push_back(static_cast<uint8_t>(opcode));
		bytes.push_back(static_cast<uint8_t>(opcode >> 8));
		for (int32_t a : args)
			for (int i = 0; i < 4; i++)
				bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(a) >> (8 * i)));
		return *this;
	}
};

static inline void exports_set_code(struct ain *ain, const std::vector<uint8_t> &bytes)
{
	free(ain->code);
	ain->code = static_cast<uint8_t *>(xmalloc(bytes.size() + 1));
	if (!bytes.empty())
		memcpy(ain->code, bytes.data(), bytes.size());
	ain->code_size = bytes.size();
}

