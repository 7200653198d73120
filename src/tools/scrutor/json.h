// The JSON declaration document of a model, as one cJSON tree.
#pragma once

#include <cjson/cJSON.h>

struct ain;

// Builds the whole document as one tree (caller frees with cJSON_Delete).
// Printed formatted, it is byte for byte what ain_dump_json writes; the
// listing itself never holds more than a batch of records at once.
cJSON *ain_json_document(struct ain *ain);
