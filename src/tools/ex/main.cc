// tabulo: build EX data-table files from their text description.
#include <new>

#include "tabulo.h"
#include "tessel/system.h"

int main(int argc, char *argv[])
{
	try {
		return tabulo_main(argc, argv);
	} catch (const std::bad_alloc &) {
		sys_error("*ERROR*(%s): Out of memory\n", "main");
	}
}
