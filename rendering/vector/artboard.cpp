/*
 * Turns an animation time into drawable outlines: AdvanceTime moves the clock, and PoseInto copies
 * each shape's outline and then shifts it by the offsets its tracks give at that time.
 */
#include "rendering/vector/artboard.h"

#include <algorithm>
#include <cmath>

namespace tn::vector {

double AdvanceTime(const LinearAnimation& animation, double time, double seconds) {
  if (!(animation.duration > 0)) return 0;
  const double next = time + seconds;
  if (animation.loop) {
    // fmod keeps the sign of its dividend, so stepping back needs the correction below: with
    // duration 2, time 0.5 and seconds -1 give -0.5, which becomes 1.5.
    const double wrapped = std::fmod(next, animation.duration);
    return wrapped < 0 ? wrapped + animation.duration : wrapped;
  }
  return std::clamp(next, 0.0, animation.duration);
}

namespace {
Point OffsetAt(const std::vector<Keyframe>& keys, double time) {
  if (keys.empty()) return {};
  if (time <= keys.front().time) return {keys.front().x, keys.front().y};
  for (size_t i = 1; i < keys.size(); ++i) {
    const Keyframe& a = keys[i - 1];
    const Keyframe& b = keys[i];
    // Stops at the first keyframe at or after time. With keys at 0 (y 0) and 2 (y -40), time 0.5
    // gives t = 0.25 and y = -10.
    if (time > b.time) continue;
    const double span = b.time - a.time;
    const float t = span > 0 ? static_cast<float>((time - a.time) / span) : 1.0f;
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
  }
  return {keys.back().x, keys.back().y};
}
}  // namespace

std::vector<Path> Pose(const Artboard& artboard, const LinearAnimation* animation, double time) {
  std::vector<Path> paths;
  PoseInto(artboard, animation, time, paths);
  return paths;
}

void PoseInto(const Artboard& artboard, const LinearAnimation* animation, double time,
              std::vector<Path>& paths) {
  paths.resize(artboard.shapes.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    paths[i].fill = artboard.shapes[i].fill;
    // The outline is restored on every call because offsets are added in place below; otherwise
    // they would pile up from one call to the next. Two tracks for one shape do add up within a
    // call.
    paths[i].outline.assign(artboard.shapes[i].outline.begin(), artboard.shapes[i].outline.end());
  }
  if (animation == nullptr) return;
  for (const Track& track : animation->tracks) {
    if (track.shape < 0 || static_cast<size_t>(track.shape) >= paths.size()) continue;
    const Point offset = OffsetAt(track.keys, time);
    for (Point& p : paths[static_cast<size_t>(track.shape)].outline) {
      p.x += offset.x;
      p.y += offset.y;
    }
  }
}

}  // namespace tn::vector
