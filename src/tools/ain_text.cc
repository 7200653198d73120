// The converters of a run that writes AIN text: user text into the AIN encoding, user text into UTF-8, AIN text into UTF-8.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ain_text.h"
#include "convert.h"
#include "convert_report.h"
#include "tessel/system.h"

namespace {

const libiconv_t NO_CONV = reinterpret_cast<libiconv_t>(-1);

libiconv_t ain_conv = NO_CONV;      // input encoding -> AIN encoding
libiconv_t print_conv = NO_CONV;    // input encoding -> UTF-8
libiconv_t ain_utf8_conv = NO_CONV; // AIN encoding -> UTF-8
libiconv_t utf8_ain_conv = NO_CONV; // UTF-8 -> AIN encoding, opened when first used
std::string input_name = "UTF-8";
std::string ain_name = "CP932";
// Whether ain_conv, and a conversion from UTF-8 into the AIN encoding,
// leave ASCII alone: -1 until asked.
int input_keeps_ascii = -1;
int utf8_keeps_ascii = -1;

void close_conv(libiconv_t &cd)
{
	if (cd != NO_CONV)
		iconv_close(cd);
	cd = NO_CONV;
}

// Code that converts before main has chosen the encodings (tests of a
// single operation) gets the program's defaults: UTF-8 input, CP932 AIN.
void ensure_converters()
{
	if (ain_conv == NO_CONV)
		scrivo_set_converters("UTF-8", "CP932");
}

} // namespace

void scrivo_set_converters(const char *input_encoding, const char *output_encoding)
{
	close_conv(ain_conv);
	close_conv(print_conv);
	close_conv(ain_utf8_conv);
	close_conv(utf8_ain_conv);
	input_name = input_encoding;
	ain_name = output_encoding;
	input_keeps_ascii = -1;
	utf8_keeps_ascii = -1;
	ain_conv = tessel_iconv_open(output_encoding, input_encoding);
	print_conv = tessel_iconv_open("UTF-8", input_encoding);
	ain_utf8_conv = tessel_iconv_open("UTF-8", output_encoding);
}

bool encode_text_keeps_ascii(void)
{
	ensure_converters();
	if (input_keeps_ascii < 0)
		input_keeps_ascii = tessel_iconv_ascii_transparent(ain_name.c_str(), input_name.c_str());
	return input_keeps_ascii != 0;
}

char *encode_text(const char *text)
{
	ensure_converters();
	return convert_text(ain_conv, text);
}

char *encode_text_n(const char *text, size_t len, size_t *out_len)
{
	ensure_converters();
	return convert_text_n(ain_conv, text, len, out_len);
}

char *encode_text_for_print(const char *text)
{
	ensure_converters();
	return convert_text(print_conv, text);
}

char *encode_ain_to_utf8(const char *text)
{
	ensure_converters();
	return convert_text(ain_utf8_conv, text);
}

const char *scrivo_input_encoding(void)
{
	ensure_converters();
	return input_name.c_str();
}

const char *scrivo_ain_encoding(void)
{
	ensure_converters();
	return ain_name.c_str();
}

char *encode_text_report(const char *text, size_t len, size_t *out_len, std::vector<convert_failure> *failures)
{
	ensure_converters();
	return convert_text_report(ain_conv, input_name.c_str(), text, len, out_len, failures);
}

char *encode_utf8_report(const char *text, size_t len, size_t *out_len, std::vector<convert_failure> *failures)
{
	ensure_converters();
	if (utf8_ain_conv == NO_CONV)
		utf8_ain_conv = tessel_iconv_open(ain_name.c_str(), "UTF-8");
	return convert_text_report(utf8_ain_conv, "UTF-8", text, len, out_len, failures);
}

char *encode_ain_to_utf8_try(const char *text, size_t len, size_t *out_len)
{
	ensure_converters();
	int error;
	return convert_text_try(ain_utf8_conv, text, len, out_len, &error);
}

bool scrivo_ain_encoding_keeps_ascii(void)
{
	ensure_converters();
	if (utf8_keeps_ascii < 0)
		utf8_keeps_ascii = tessel_iconv_ascii_transparent(ain_name.c_str(), "UTF-8");
	return utf8_keeps_ascii != 0;
}
