// One printed form for a JSON value as the import's reader sees it and as cJSON sees it, to compare the two.
#pragma once

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "json_import_parser.h"

// Numbers in hexadecimal (exact, minus zero kept), texts with their length.
inline void json_render_number(std::string &out, double d)
{
	char buf[64];
	snprintf(buf, sizeof buf, "%a", d);
	out += "d";
	out += buf;
	out += ";";
}

inline void json_render_text(std::string &out, const char *s, size_t n)
{
	out += "s" + std::to_string(n) + ":";
	out.append(s, n);
}

inline size_t json_render_tape(std::string &out, const char *text, const std::vector<jp_node> &tape, size_t i)
{
	const jp_node &n = tape[i];
	std::string scratch;
	size_t len;
	switch (n.kind) {
	case JP_NULL: out += "n"; return i + 1;
	case JP_FALSE: out += "f"; return i + 1;
	case JP_TRUE: out += "t"; return i + 1;
	case JP_NUMBER: json_render_number(out, n.number); return i + 1;
	case JP_STRING: {
		const char *s = jp_string(text, n.str.begin, n.str.end, n.escaped, &scratch, &len);
		json_render_text(out, s, len);
		return i + 1;
	}
	case JP_ARRAY: {
		out += "[";
		size_t c = i + 1;
		for (uint32_t k = 0; k < n.count; k++)
			c = json_render_tape(out, text, tape, c);
		out += "]";
		return c;
	}
	case JP_OBJECT: {
		out += "{";
		size_t c = i + 1;
		for (uint32_t k = 0; k < n.count; k++) {
			c = json_render_tape(out, text, tape, c);
			c = json_render_tape(out, text, tape, c);
		}
		out += "}";
		return c;
	}
	}
	return i + 1;
}

// The whole text read by the import's reader; false when it refuses it.
inline bool json_render_ours(const char *text, size_t len, std::string *out)
{
	jp_stream s;
	std::vector<jp_node> tape;
	if (!jp_begin(&s, text, len) || !jp_value(&s, &tape))
		return false;
	json_render_tape(*out, text, tape, 0);
	return true;
}

inline void json_render_cjson(std::string &out, const cJSON *item)
{
	if (cJSON_IsNull(item)) {
		out += "n";
	} else if (cJSON_IsFalse(item)) {
		out += "f";
	} else if (cJSON_IsTrue(item)) {
		out += "t";
	} else if (cJSON_IsNumber(item)) {
		json_render_number(out, item->valuedouble);
	} else if (cJSON_IsString(item)) {
		json_render_text(out, item->valuestring, strlen(item->valuestring));
	} else if (cJSON_IsArray(item)) {
		out += "[";
		for (const cJSON *c = item->child; c; c = c->next)
			json_render_cjson(out, c);
		out += "]";
	} else if (cJSON_IsObject(item)) {
		out += "{";
		for (const cJSON *c = item->child; c; c = c->next) {
			json_render_text(out, c->string, strlen(c->string));
			json_render_cjson(out, c);
		}
		out += "}";
	}
}

// The whole text read by cJSON; false when it refuses it. The text is
// copied with a NUL after it, as cJSON may look one byte past the end.
inline bool json_render_theirs(const char *text, size_t len, std::string *out)
{
	std::string copy(text, len);
	cJSON *doc = cJSON_ParseWithLength(copy.c_str(), len);
	if (!doc)
		return false;
	json_render_cjson(*out, doc);
	cJSON_Delete(doc);
	return true;
}
