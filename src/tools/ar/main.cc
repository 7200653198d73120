// kistor: list, extract, create and change the entries of AFA, ALD and FLAT archives.
#include <new>

#include "kistor.h"
#include "tessel/system.h"

int main(int argc, char *argv[])
{
	try {
		return kistor_main(argc, argv);
	} catch (const std::bad_alloc &) {
		sys_error("*ERROR*(%s): Out of memory\n", "main");
	}
}
