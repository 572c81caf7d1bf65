// The key that unscrambles PGA images. By default the format's built-in key
// is used, and a key recovered from the image's own bytes when that fails; a
// job may instead fix one key (its PgaKeySetting, job/job_context.h).
#pragma once

#include <cstdint>

#include "job/job_context.h"

namespace tova {

// The format's built-in key; the sample files are scrambled with it.
extern const uint8_t PGA_KEY[8];

// The key that turns the eight scrambled bytes into the start of a PNG
// image without its signature: the IHDR chunk's length and type
// (00 00 00 0D 49 48 44 52) are always there.
void RecoverPgaKey(const uint8_t scrambled[8], uint8_t key[8]);

// Restores a PGA image in place. `block` holds the `stored` bytes that follow
// the magic from offset 8 on and has room for stored + 20 bytes. The first
// min(stored, 8) bytes are unscrambled with the job's key, the PNG
// signature is put in front and an IEND chunk appended when there is none.
// Without an override, a result that IsPngBlock rejects is tried once more
// with the key recovered from the stored bytes. Returns the image length when
// the image passes IsPngBlock, else 0.
uint32_t RestorePgaImage(uint8_t* block, uint32_t stored, const PgaKeySetting& setting);

}  // namespace tova
