// Constants of the engine's file formats, kept together. These are properties
// of the formats as the engine writes and reads them, not choices of ours:
// files made with other values are not the engine's files.
#pragma once

#include <cstdint>

// AIN: seed of the MT19937 keystream that enciphers files of version 5 and
// lower (the same for reading and writing).
constexpr uint32_t AIN_KEYSTREAM_SEED = 0x5D3E3;

// AIN: the constant K of the MSG1 message scramble.
constexpr uint8_t AIN_MSG1_KEY = 0x60;

// AJP: the 16-byte key applied to the JPEG and mask data.
constexpr uint8_t AJP_KEY[16] = {
	0x5d, 0x91, 0xae, 0x87, 0x4a, 0x56, 0x41, 0xcd,
	0x83, 0xec, 0x4c, 0x92, 0xb5, 0xcb, 0x16, 0x34,
};

// ---- EX ----
// The byte substitution that scrambles an EX file's compressed stream is a
// fixed table of the engine's. We do not have it: the rule below is a
// stand-in permutation (an affine map modulo 256; the odd multiplier makes it
// a bijection) so that reader and writer agree with each other. Files built
// with it are not the engine's files, and reading the engine's own files
// needs the engine's table here instead.
constexpr uint8_t EX_DECODE_MUL = 0x4d;
constexpr uint8_t EX_DECODE_ADD = 0x9b;
// ex_decode_table[i]: the plain byte for the stored byte i.
constexpr uint8_t ex_decode_rule(uint8_t i)
{
	return static_cast<uint8_t>(i * EX_DECODE_MUL + EX_DECODE_ADD);
}
