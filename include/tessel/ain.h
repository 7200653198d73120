// The AIN script file: its wrappings and its in-memory model.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Container: the two wrappings around the plain section stream ----

enum ain_error {
	AIN_SUCCESS,
	AIN_FILE_ERROR,
	AIN_UNRECOGNIZED_FORMAT,
	AIN_INVALID,
	AIN_MAX_ERROR,
};

// Reads a file and unwraps it ("AI2" compressed or enciphered). The buffer
// is allocated at least 4 bytes larger than the plain data; the caller owns
// it. Null with *error set on failure.
uint8_t *ain_read(const char *path, long *len, int *error);
// The same on bytes already in memory (the data is not modified); the
// result is a new buffer.
uint8_t *ain_unwrap(const uint8_t *data, size_t size, long *len, int *error);
// True when the buffer (at least 8 bytes) starts with enciphered "VERS".
bool ain_is_encrypted(const uint8_t *buf);
// Applies the keystream in place from keystream byte 0; its own inverse.
void ain_decrypt(uint8_t *buf, size_t len);
const char *ain_strerror(int error);
