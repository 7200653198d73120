// scrivo: edit AIN files.
#include <new>

#include "scrivo.h"
#include "tessel/system.h"

int main(int, char *[])
{
	try {
		ERROR("scrivo is not available yet");
	} catch (const std::bad_alloc &) {
		sys_error("*ERROR*(%s): Out of memory\n", "main");
	}
}
