// Public keys from a configured file: any text gives one key, a set of keys, or an
// AssetError, and keys read from it verify nothing they did not sign.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assets/asset_error.h"
#include "assets/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string noSignature(64, '\0');
  try {
    const auto key = tn::assets::Ed25519PublicKey::FromPemText(text);
    if (key.Verify(text, noSignature)) __builtin_trap();
  } catch (const tn::assets::AssetError&) {
  }
  try {
    const auto keys = tn::assets::TrustedKeys::FromPemText(text);
    if (keys.size() == 0 || keys.Verify(text, noSignature)) __builtin_trap();
  } catch (const tn::assets::AssetError&) {
  }
  return 0;
}
