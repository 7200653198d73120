// The disassembler: byte code as assembly text.
#include "scrutor.h"
#include "tessel/system.h"

void dasm_print(FILE *, struct ain *, unsigned)
{
	ERROR("Code listing not available yet");
}
