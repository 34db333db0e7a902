/*
 * Defines the home banner's drawing and the components that show it. File builds the drawing once;
 * Awake of the banner attaches a view of it, and Start then reports whether that view got a
 * texture. The camera component only adds a main camera to its own object.
 */
#include "game_template_app_bridge/home_banner.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "tovana/sdk.h"

namespace TovaCommon {

namespace {
using tn::vector::Point;

std::vector<Point> Disc(float cx, float cy, float r, int corners) {
  std::vector<Point> outline;
  for (int i = 0; i < corners; ++i) {
    // Spreads the corners evenly over a full turn without repeating the first. For the sun, i = 4
    // of 16 is a quarter turn, which gives the point (380, 126).
    const float a =
        2 * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(corners);
    outline.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return outline;
}
}  // namespace

std::shared_ptr<const tn::vector::VectorFile> TNHomeBanner::File() {
  // Built on the first call and shared by later ones, so several banners use the same data.
  static const auto file = std::make_shared<const tn::vector::VectorFile>(tn::vector::VectorFile{
      {"HomeBanner",
       Width,
       Height,
       {{"sky", 0x8FD3FFFF, {{0, 0}, {Width, 0}, {Width, Height}, {0, Height}}},
        {"sun", 0xFFC83DFF, Disc(380, 90, 36, 16)},
        {"hill",
         0x5DBB63FF,
         {{0, 256}, {0, 190}, {160, 150}, {320, 175}, {512, 140}, {512, 256}}}}},
      {{"sunrise", 4.0, true, {{1, {{0.0, 0, 80}, {2.0, 0, 0}, {4.0, 0, 80}}}}}}});
  return file;
}

void TNHomeCamera::Awake() { gameObject().AddComponent<tn::engine::Camera>().SetMainCamera(true); }

void TNHomeBanner::Awake() {
  gameObject().AddComponent<tn::vector::VectorAnimationView>(File(), 0, Width, Height);
}

void TNHomeBanner::Start() {
  const auto* view = gameObject().GetComponent<tn::vector::VectorAnimationView>();
  // A view without a texture counts as not drawn, so it takes the warning path just like a missing
  // view.
  if (view != nullptr && view->texture()) {
    tn::engine::Debug::Log(
        fmt::format("TNHomeBanner: vector animation {} drawn into a {}x{} texture",
                    File()->artboard.name, view->width(), view->height()));
  } else {
    tn::engine::Debug::LogWarning(
        "TNHomeBanner: no render pipeline handler took the vector animation; it is not drawn");
  }
}

}  // namespace TovaCommon
