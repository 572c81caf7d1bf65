/*
 * Scrambles a PNG image into PGA form and works the key back out of a stored and restored pair,
 * both by XOR.
 */
#include "formats/pga_writer.h"

#include "media/sniffing.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"

namespace tova {
namespace {

const SjisText kNotPng{u8"PNG画像ではありません(PGA書き出し)"};
const SjisText kTooLarge{u8"画像が4GiBを超える(PGA書き出し)"};

}  // namespace

int EncodePga(const uint8_t* png, uint32_t length, const uint8_t key[8], std::vector<uint8_t>* out,
              ErrorText* errorText) {
  // The length test keeps the compare in bounds and length - 8 below from wrapping.
  if (!png || length < 8 || MemCompare(png, PNG_SIGNATURE, 8) != 0) {
    SetError(errorText, kNotPng);
    return 0;
  }
  // The reader takes 3 + n bytes with n + 20 within 32 bits.
  if (length - 8 > 0xFFFFFFFFu - 23) {
    SetError(errorText, kTooLarge);
    return 0;
  }
  // The 8-byte signature becomes 3 bytes, so a 33-byte image adds 28.
  out->reserve(out->size() + length - 5);
  out->insert(out->end(), {'P', 'G', 'A'});
  for (uint32_t i = 8; i < length; ++i) {
    const uint32_t k = i - 8;
    out->push_back(k < 8 ? static_cast<uint8_t>(png[i] ^ key[k]) : png[i]);
  }
  return 1;
}

int PgaKeyOf(const uint8_t* stored, uint32_t length, const uint8_t* image, uint32_t imageLength,
             uint8_t key[8]) {
  // A whole key needs 3 + 8 stored bytes and 8 + 8 image bytes.
  if (!stored || !image || length < 11 || imageLength < 16) return 0;
  for (int k = 0; k < 8; ++k) key[k] = stored[3 + k] ^ image[8 + k];
  return 1;
}

}  // namespace tova
