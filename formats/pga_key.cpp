#include "formats/pga_key.h"

#include "runtime/memory.h"

namespace tova {

namespace {

PgaKeySetting g_setting{};  // no override until a front end sets one

}  // namespace

void SetPgaKeyOverride(const uint8_t key[8]) {
  if (!key) return;
  MemCopy(g_setting.key, key, sizeof(g_setting.key));
  g_setting.hasOverride = true;
}

const PgaKeySetting& CurrentPgaKeySetting() { return g_setting; }

}  // namespace tova
