// Small in-memory models with hand-made byte code for the disassembler tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/model.h"
#include "tessel/ain.h"
#include "tessel/instructions.h"
#include "tessel/system.h"

struct dasm_test_code {
	std::vector<uint8_t> bytes;

	// Appends the opcode and its arguments low byte first and returns the offset where the
	// instruction starts, for checking addresses or patching jumps. The argument count is not
	// checked against the instruction table.
	size_t op(int opcode, std::initializer_list<int32_t> args = {})
	{
		size_t at = bytes.size();
		bytes.push_back(static_cast<uint8_t>(opcode));
		bytes.push_back(static_cast<uint8_t>(opcode >> 8));
		for (int32_t a : args)
			for (int i = 0; i < 4; i++)
				bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(a) >> (8 * i)));
		return at;
	}
};

static inline void dasm_test_set_code(struct ain *ain, const std::vector<uint8_t> &bytes)
{
	free(ain->code);
	// The model gets its own copy, replacing any earlier code. The extra byte keeps the request
	// above zero when there is no code.
	ain->code = static_cast<uint8_t *>(xmalloc(bytes.size() + 1));
	if (!bytes.empty())
		memcpy(ain->code, bytes.data(), bytes.size());
	ain->code_size = bytes.size();
}

