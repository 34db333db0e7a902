// Bundle containers and the scene, template and shader-variant payloads inside them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assets/asset_error.h"
#include "assets/asset_objects.h"
#include "assets/bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    // A lower bound on what entries decode to than a device's: the fuzzer's memory limit.
    const auto view = tn::assets::BundleView::Parse(bytes, uint64_t{64} << 20);
    for (const auto& e : view.entries()) {
      if (e.codec == tn::assets::Codec::None &&
          (e.data.data() < bytes.data() ||
           e.data.data() + e.data.size() > bytes.data() + bytes.size())) {
        __builtin_trap();
      }
      try {
        tn::assets::DecodeAsset(e.kind, e.location, e.data);
      } catch (const tn::assets::AssetError&) {
      }
    }
  } catch (const tn::assets::AssetError&) {
  }
  for (auto kind : {tn::assets::AssetKind::Scene, tn::assets::AssetKind::ShaderVariants}) {
    try {
      tn::assets::DecodeAsset(kind, "fuzz", bytes);
    } catch (const tn::assets::AssetError&) {
    }
  }
  return 0;
}
