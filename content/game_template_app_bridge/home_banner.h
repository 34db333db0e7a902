#pragma once
// The home page's banner: one vector animation (a sun rising and setting over a hill)
// drawn through the vector-animation runtime, and the camera that draws it.
//
// TNHomeCamera makes its object the scene's main camera. TNHomeBanner puts the banner's
// VectorAnimationView on its object; the runtime hands it to the render pipeline
// handler, which records it into the camera's command buffers.

#include <memory>

#include "engine/object.h"

namespace tn::vector {
struct VectorFile;
}

namespace TovaCommon {

class TNHomeCamera final : public tn::engine::Component {
 public:
  static constexpr const char* TypeName = "TNHomeCamera";

 protected:
  void Awake() override;
};

class TNHomeBanner final : public tn::engine::Component {
 public:
  static constexpr const char* TypeName = "TNHomeBanner";
  static constexpr int Width = 512;
  static constexpr int Height = 256;
  // The banner's artboard and its one animation.
  static std::shared_ptr<const tn::vector::VectorFile> File();

 protected:
  void Awake() override;
  void Start() override;
};

}  // namespace TovaCommon
