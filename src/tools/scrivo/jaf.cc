// The JAF compiler's entry point.
#include "scrivo.h"
#include "tessel/system.h"

void jaf_build(struct ain *, const char **, unsigned)
{
	ERROR("JAF compiler not available yet");
}
