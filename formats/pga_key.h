// The key that unscrambles PGA images. By default the format's built-in key
// is used, and a key recovered from the image's own bytes when that fails; a
// front end may instead fix one key for the whole process.
#pragma once

#include <cstdint>

namespace tova {

struct PgaKeySetting {
  bool hasOverride;  // true: use `key` only, no built-in key and no recovery
  uint8_t key[8];
};

// Fixes the key for every PGA image converted from now on. Call it before a
// job starts; the setting is not locked.
void SetPgaKeyOverride(const uint8_t key[8]);
// The setting now in force.
const PgaKeySetting& CurrentPgaKeySetting();

}  // namespace tova
