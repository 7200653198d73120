// CP932 texts into UTF-8 by table, for the listings of a run.
#pragma once

#include <cstddef>
#include <string>

// The encodings of the run (texts that live as long as the process). Only
// CP932 into UTF-8 has a table; it is made on first use.
void sjis_table_set_encodings(const char *input_encoding, const char *output_encoding);
// Appends the text converted by the table to `out`; false when the run has no
// table or the text holds anything the table does not know (a bad code, a
// lead byte at the end; `out` is then as it was), so that iconv converts it
// and reports what it reports.
bool sjis_table_convert(const char *text, std::string &out);
// Whether the run converts by table.
bool sjis_table_active();
// Converts `len` bytes (none of them NUL) into `out`, which has room for
// 4 * len + 4 bytes; returns the end of what was written, or null when the
// run has no table or the text holds anything the table does not know.
char *sjis_table_convert_to(const char *text, size_t len, char *out);
