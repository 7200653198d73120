// Strings and messages imported from a text dump.
#include "scrivo.h"
#include "tessel/system.h"

void read_text(const char *, struct ain *)
{
	ERROR("Text import not available yet");
}
