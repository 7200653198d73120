// Test support: EX models dumped as source (on one thread and on several),
// and the round trip source -> file -> source -> file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ex_build.h"
#include "support/capture.h"
#include "support/fatal.h"
#include "tabulo.h"
#include "tessel/ex.h"
#include "tessel/system.h"

struct dump_layout_guard {
	dump_layout_guard() { table_layout = TABLE_DEFAULT; }
	~dump_layout_guard() { table_layout = TABLE_DEFAULT; }
};

struct dumped {
	std::string text;
	uint32_t inexact;
	std::string warnings;
};

// The model as source on the given number of threads; a fatal error comes
// back as its message in `failure`.
inline dumped dump_on(const struct ex *ex, int threads, const char *to, const char *from, std::string *failure)
{
	struct ex_source_options o{};
	tabulo_source_options(&o, to, from);
	o.layout = ex_layout_read(ex);
	o.threads = threads;
	dumped d{};
	testing::internal::CaptureStderr();
	try {
		fatal_guard g;
		d.text = capture_stream([&](FILE *out) { d.inexact = ex_print_source(out, ex, &o); });
	} catch (const fatal_error &e) {
		*failure = e.what();
	}
	d.warnings = testing::internal::GetCapturedStderr();
	return d;
}

// The model as source, its texts from CP932 into UTF-8 (or `to`). The dump
// runs on one thread and on three, which must agree in everything.
inline dumped dump_model(const struct ex *ex, const char *to = "UTF-8", const char *from = "CP932")
{
	std::string failure, failure3;
	dumped d = dump_on(ex, 1, to, from, &failure);
	dumped d3 = dump_on(ex, 3, to, from, &failure3);
	EXPECT_EQ(d.text, d3.text);
	EXPECT_EQ(d.warnings, d3.warnings);
	EXPECT_EQ(d.inexact, d3.inexact);
	EXPECT_EQ(failure, failure3);
	if (!failure.empty())
		sys_error("%s", failure.c_str());
	return d;
}

// The text after its first line (the layout comment).
inline std::string body(const std::string &text)
{
	return text.substr(text.find('\n') + 1);
}

// Reads a file image (unscrambled stream, as ex_flatten gives it).
inline struct ex *read_image(const std::string &unscrambled)
{
	std::string file = unscrambled;
	ex_encode(reinterpret_cast<uint8_t *>(file.data()) + EX_HEADER_SIZE, file.size() - EX_HEADER_SIZE);
	return ex_read_mem(reinterpret_cast<const uint8_t *>(file.data()), file.size());
}

// Builds the source, reads the file, dumps it; the dump must build the same
// payload and dump to the same text again.
inline void check_round_trip(const std::string &src, bool old)
{
	dump_layout_guard g;
	ex_image a = ex_build(src, old);
	struct ex *ex = read_image(a.file);
	dumped d = dump_model(ex);
	ex_free(ex);
	EXPECT_EQ(d.inexact, 0u) << d.warnings;
	ex_image b = ex_build(d.text, old);
	EXPECT_EQ(a.payload, b.payload) << d.text;
	EXPECT_EQ(a.file, b.file);
	table_layout = TABLE_DEFAULT;
	ex = read_image(b.file);
	dumped again = dump_model(ex);
	ex_free(ex);
	EXPECT_EQ(d.text, again.text);
	// Either the layout it was built in, or either layout.
	EXPECT_NE(d.text.rfind(old ? "// EX tables read in the rows-first layout" : "// EX tables read in the columns-first layout", 0), 0u)
		<< d.text;
}

