// The project builder.
#include "scrivo.h"
#include "tessel/system.h"

void pje_build(const char *, int)
{
	ERROR("Project builder not available yet");
}
