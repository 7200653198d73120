// Declarations imported from a JSON document.
#include "scrivo.h"
#include "tessel/system.h"

void read_declarations(const char *, struct ain *)
{
	ERROR("JSON import not available yet");
}
