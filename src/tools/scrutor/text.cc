// The text dump of strings and messages.
#include "scrutor.h"
#include "tessel/system.h"

void ain_dump_text(FILE *, struct ain *)
{
	ERROR("Text listing not available yet");
}
