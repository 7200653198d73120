// The assembler: assembly text into byte code.
#include "scrivo.h"
#include "tessel/system.h"

void asm_assemble_jam(const char *, struct ain *, uint32_t)
{
	ERROR("Assembler not available yet");
}
