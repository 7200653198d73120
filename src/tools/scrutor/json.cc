// The JSON declaration listing.
#include "scrutor.h"
#include "tessel/system.h"

void ain_dump_json(FILE *, struct ain *)
{
	ERROR("JSON listing not available yet");
}
