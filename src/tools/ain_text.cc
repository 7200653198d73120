// The converters of a run that writes AIN text: user text into the AIN encoding, user text into UTF-8, AIN text into UTF-8.
#include <cerrno>
#include <cstring>
#include <string>

#include "convert.h"
#include "ain_text.h"
#include "tessel/system.h"

namespace {

const libiconv_t NO_CONV = reinterpret_cast<libiconv_t>(-1);

libiconv_t ain_conv = NO_CONV;      // input encoding -> AIN encoding
libiconv_t print_conv = NO_CONV;    // input encoding -> UTF-8
libiconv_t ain_utf8_conv = NO_CONV; // AIN encoding -> UTF-8
// Whether ain_conv leaves ASCII alone: -1 until asked.
int ain_conv_keeps_ascii = -1;
std::string ain_conv_from, ain_conv_to;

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
	ain_conv = tessel_iconv_open(output_encoding, input_encoding);
	print_conv = tessel_iconv_open("UTF-8", input_encoding);
	ain_utf8_conv = tessel_iconv_open("UTF-8", output_encoding);
	ain_conv_from = input_encoding;
	ain_conv_to = output_encoding;
	ain_conv_keeps_ascii = -1;
}

bool encode_text_keeps_ascii(void)
{
	ensure_converters();
	if (ain_conv_keeps_ascii < 0)
		ain_conv_keeps_ascii = tessel_iconv_ascii_transparent(ain_conv_to.c_str(), ain_conv_from.c_str());
	return ain_conv_keeps_ascii;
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
