// Pieces shared by an archive reader and its writer.
#pragma once

#include <cstddef>
#include <cstdint>

// The extension of a FLAT entry's made name: ".ajp" or ".qnt" for images
// of those magics, ".img" for other image data, ".z.dat" for compressed
// entries, ".dat" for the rest.
const char *flat_entry_ext(int type, const uint8_t *data, size_t size);

// Whether the bytes start with the magic of an image a FLAT image entry holds.
bool flat_has_image_magic(const uint8_t *p, size_t size);
