// Test support: a plain-text rendering of an EX model, for comparisons.
#pragma once

#include <string>

#include "tessel/ex.h"

// One line per block, field, row, list item and tree node, nested by
// indentation. Stored sizes are left out unless `sizes` is true.
std::string ex_dump(const struct ex *ex, bool sizes = false);
