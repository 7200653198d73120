// Test support: what the EX block reader makes of a payload on a given number
// of threads (the model, every message in order, the layout it leaves), so
// that the plain reader and the threaded one can be held to each other.
#pragma once

#include <cstdint>
#include <string>

#include "ex_dump.h"
#include "tessel/ex.h"
#include "tessel/system.h"

struct ex_read_outcome {
	std::string model;    // ex_dump with sizes; empty when the read failed
	std::string messages; // the warnings and the fatal message, as printed
	enum table_layout layout;
	bool operator==(const ex_read_outcome &) const = default;
};

namespace ex_read_paths {
struct stop {};
inline void write(void *user, bool, const char *text, size_t len)
{
	static_cast<std::string *>(user)->append(text, len);
}
[[noreturn]] inline void fatal(void *user, const char *text)
{
	static_cast<std::string *>(user)->append(text);
	throw stop();
}
} // namespace ex_read_paths

// Reads the payload with table_layout set to `from` first; table_layout is
// put back as it was.
inline ex_read_outcome ex_read_with(const std::string &payload, uint32_t nr_blocks, int threads,
		enum table_layout from = TABLE_DEFAULT)
{
	enum table_layout saved = table_layout;
	table_layout = from;
	ex_read_outcome o;
	struct sys_capture capture = { ex_read_paths::write, ex_read_paths::fatal, &o.messages };
	struct sys_capture *old = sys_set_capture(&capture);
	try {
		struct ex *ex = ex_read_payload_threads(reinterpret_cast<const uint8_t *>(payload.data()),
			payload.size(), nr_blocks, threads);
		o.model = ex_dump(ex, true);
		ex_free(ex);
	} catch (const ex_read_paths::stop &) {
	}
	sys_set_capture(old);
	o.layout = table_layout;
	table_layout = saved;
	return o;
}
