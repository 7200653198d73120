// Helpers shared by the image decoders.
#pragma once

#include <cstdlib>

#include "tessel/cg.h"

// Deleters for guards over decoder memory: fatal errors can unwind when an
// exit handler throws (tests, fuzzers), and nothing may leak then.
struct cg_free_delete {
	void operator()(void *p) const { free(p); }
};
struct cg_delete {
	void operator()(struct cg *cg) const { cg_free(cg); }
};
