#pragma once
// Artboard: a vector drawing of filled paths, and LinearAnimation: keyframed offsets of
// its shapes over time. Pose() gives the paths at a time of the animation, which is what
// a renderer queues for drawing.
//
//   Artboard board{"Banner", 512, 256, {{"sun", 0xFFB000FF, {{0, 0}, {64, 0}, {32, 64}}}}};
//   LinearAnimation rise{"rise", 2.0, true, {{0, {{0.0, 0, 0}, {2.0, 0, -40}}}}};
//   std::vector<Path> paths = Pose(board, &rise, 0.5);
//
// Plain values; any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace tn::vector {

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

struct Shape {
  std::string name;
  uint32_t fill = 0x000000FF;  // RGBA
  std::vector<Point> outline;  // a closed polygon
};

struct Artboard {
  std::string name;
  float width = 0;
  float height = 0;
  std::vector<Shape> shapes;
};

struct Keyframe {
  double time = 0;  // seconds
  float x = 0;      // offset of the shape
  float y = 0;
};

// The keyframes of one shape, in time order.
struct Track {
  int shape = 0;  // index into Artboard::shapes
  std::vector<Keyframe> keys;
};

struct LinearAnimation {
  std::string name;
  double duration = 0;  // seconds
  bool loop = true;
  std::vector<Track> tracks;
};

// One path as drawn: its outline placed at the posed offset.
struct Path {
  uint32_t fill = 0;
  std::vector<Point> outline;
};

// The animation's time after advancing by seconds: wrapped when it loops, else held at
// the end. A zero-length animation stays at 0.
double AdvanceTime(const LinearAnimation& animation, double time, double seconds);
// The artboard's paths at the time (animation null: the paths as drawn). Between two
// keyframes offsets are interpolated linearly; before the first and after the last the
// nearest keyframe holds. Tracks naming no shape are skipped.
std::vector<Path> Pose(const Artboard& artboard, const LinearAnimation* animation, double time);
// The same into paths, reusing what it holds (no allocation once it has the artboard's
// shape).
void PoseInto(const Artboard& artboard, const LinearAnimation* animation, double time,
              std::vector<Path>& paths);

}  // namespace tn::vector
