// Writing PGA images: a PNG image whose signature gives way to "PGA" and whose
// first eight bytes after it are scrambled with a key.
#pragma once

#include <cstdint>
#include <vector>

#include "job/error_text.h"

namespace tova {

// The PGA form of the PNG image `png` (signature included), appended to
// *out. An image that does not start with the PNG signature is refused with
// a message. 1/0.
int EncodePga(const uint8_t* png, uint32_t length, const uint8_t key[8], std::vector<uint8_t>* out,
              ErrorText* errorText);

// The key with which `stored` (the PGA data, "PGA" included, `length`
// bytes) was scrambled, given the image it restores to (signature
// included). 0 when either is too short to tell.
int PgaKeyOf(const uint8_t* stored, uint32_t length, const uint8_t* image, uint32_t imageLength,
             uint8_t key[8]);

}  // namespace tova
