// Manifests, version files, signature files and verification records from outside.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assets/asset_error.h"
#include "assets/manifest.h"
#include "assets/names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto m = tn::assets::PackageManifest::Parse(text, "DefaultPackage", "1");
    for (const auto& b : m.bundles) {
      if (!tn::assets::IsBundleFileName(b.file))
        __builtin_trap();  // a manifest may never name another path
    }
    // The content digest is compared with the builder's: only a SHA-256 in hex is one.
    if (!m.content.empty() && !tn::assets::IsSha256Hex(m.content)) __builtin_trap();
  } catch (const tn::assets::AssetError&) {
  }
  try {
    const std::string v = tn::assets::ParseVersionFile(text);
    if (!tn::assets::IsValidVersion(v)) __builtin_trap();
  } catch (const tn::assets::AssetError&) {
  }
  try {
    if (tn::assets::ParseSignatureFile(text).size() != 64) __builtin_trap();
  } catch (const tn::assets::AssetError&) {
  }
  return 0;
}
