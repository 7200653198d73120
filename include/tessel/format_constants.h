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
