#include "tessel/code_reader.h"
