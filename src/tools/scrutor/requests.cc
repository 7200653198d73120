// The request runner: opens the model and serves each request in order.
#include <cstdlib>

#include "scrutor.h"
#include "tessel/ain.h"
#include "tessel/system.h"

void scrutor_run_requests(struct scrutor_run_state *st)
{
	// Until the model reader serves the listings, every request checks that
	// the file unwraps.
	long len;
	int error;
	uint8_t *buf = ain_read(st->path, &len, &error);
	if (!buf)
		ERROR("Failed to open ain file: %s\n", ain_strerror(error));
	free(buf);
}
