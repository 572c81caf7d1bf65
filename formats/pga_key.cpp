/*
 * Restores a scrambled PNG image in place, trying the chosen key first and then, where allowed,
 * one worked out from the data.
 */
#include "formats/pga_key.h"

#include "formats/extractor.h"
#include "media/sniffing.h"
#include "runtime/memory.h"

namespace tova {

const uint8_t PGA_KEY[8] = {0x5A, 0x3C, 0xE1, 0x07, 0x9B, 0x42, 0xD8, 0x6F};

namespace {

// The bytes that follow the PNG signature in every PNG image.
const uint8_t kIhdrStart[8] = {0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52};

// Unscrambles with `key`, completes and checks; the image length or 0.
uint32_t TryKey(uint8_t* block, uint32_t stored, const uint8_t scrambled[8], uint32_t keyed,
                const uint8_t key[8]) {
  for (uint32_t k = 0; k < keyed; ++k) block[8 + k] = scrambled[k] ^ key[k];
  PutPngSignature(block);
  const uint32_t length = AppendIendIfMissing(block, stored);
  return IsPngBlock(block, length) ? length : 0;
}

}  // namespace

void RecoverPgaKey(const uint8_t scrambled[8], uint8_t key[8]) {
  // XOR undoes itself, so scrambled ^ plain gives the key: a fourth byte of 0x0A against 0x0D
  // yields 0x07.
  for (int k = 0; k < 8; ++k) key[k] = scrambled[k] ^ kIhdrStart[k];
}

uint32_t RestorePgaImage(uint8_t* block, uint32_t stored, const PgaKeySetting& setting) {
  if (!block) return 0;
  const uint32_t keyed = stored < 8 ? stored : 8;
  uint8_t scrambled[8] = {};
  // TryKey overwrites these bytes in the block, and a second try needs them as stored.
  MemCopy(scrambled, block + 8, keyed);

  const uint8_t* key = setting.hasOverride ? setting.key : PGA_KEY;
  const uint32_t length = TryKey(block, stored, scrambled, keyed, key);
  // An override is final, and fewer than 8 stored bytes cannot yield a whole key.
  if (length || setting.hasOverride || keyed < 8) return length;

  uint8_t recovered[8];
  RecoverPgaKey(scrambled, recovered);
  // The same key would only repeat the try that just failed.
  if (MemCompare(recovered, PGA_KEY, sizeof recovered) == 0) return 0;
  return TryKey(block, stored, scrambled, keyed, recovered);
}

}  // namespace tova
