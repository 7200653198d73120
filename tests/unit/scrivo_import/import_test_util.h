// Shared pieces of the import tests: models from fixtures, the JSON document and text dump of a model.
#pragma once

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "json.h"
#include "json_import.h"
#include "listings.h"
#include "scrutor.h"
#include "support/capture.h"
#include "tessel/ain.h"
#include "tessel/string.h"
#include "tessel/system.h"
#include "text_import.h"

// A model read from a named fixture (null when there is no such fixture).
static inline struct ain *import_open_fixture(const char *name)
{
	const aib_fixture *f = aib_find_fixture(name);
	if (!f)
		return nullptr;
	std::vector<uint8_t> plain = f->build();
	int error = 0;
	return ain_open_plain(plain.data(), plain.size(), &error);
}

// The JSON document of a model, as scrutor prints it.
static inline std::string import_json_of(struct ain *ain)
{
	cJSON *doc = ain_json_document(ain);
	char *text = cJSON_Print(doc);
	std::string s = text;
	cJSON_free(text);
	cJSON_Delete(doc);
	return s;
}

static inline void import_json(struct ain *ain, const std::string &text)
{
	read_declarations_memory(text.data(), text.size(), "test.json", ain);
}

static inline void import_text(struct ain *ain, const std::string &text)
{
	read_text_memory(text.data(), text.size(), ain);
}

// The text dump of a model in UTF-8, as scrutor writes it.
static inline std::string import_text_dump_of(struct ain *ain)
{
	static const bool converters = [] {
		scrutor_set_converters(tessel_iconv_open("UTF-8", "CP932"), tessel_iconv_open("UTF-8", "CP932"));
		scrutor_set_encodings("CP932", "UTF-8");
		return true;
	}();
	(void)converters;
	return capture_stream([&](FILE *f) { ain_dump_text(f, ain); });
}

// A model with strings "" and "s1" to "s9" and messages "" and "m1" to
// "m4", for the text and PO imports.
static inline struct ain *small_model()
{
	struct ain *ain = ain_new(12);
	for (int i = 1; i < 10; i++)
		ain_add_string(ain, ("s" + std::to_string(i)).c_str());
	for (int i = 1; i < 5; i++)
		ain_add_message(ain, ("m" + std::to_string(i)).c_str());
	return ain;
}

static inline std::string import_bytes(const struct string *s)
{
	return std::string(s->text, static_cast<size_t>(s->size));
}

// Every string and message of a model, in order.
static inline std::vector<std::string> import_texts(const struct ain *ain)
{
	std::vector<std::string> out;
	for (int32_t i = 0; i < ain->nr_strings; i++)
		out.push_back("s" + import_bytes(ain->strings[i]));
	for (int32_t i = 0; i < ain->nr_messages; i++)
		out.push_back("m" + import_bytes(ain->messages[i]));
	return out;
}
