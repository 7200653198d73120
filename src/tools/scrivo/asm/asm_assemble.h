// The assembler: assembly text assembled into the code section of an AIN model.
#pragma once

#include <cstdint>

struct ain;

enum {
	// Read every argument as a number, as the raw listing writes them.
	ASM_RAW = 1,
};

// Reads the assembly text at `path` (user encoding) and replaces the
// model's code with it. Every error is fatal.
void asm_assemble_jam(const char *path, struct ain *ain, uint32_t flags);
