/*
 * Keeps the launch's progress arithmetic free of state: Resolve puts both values through the same
 * clamp before comparing them, while the scene functions work on the start scene's raw load
 * progress.
 */
#include "launch/policy/launch_progress_policy.h"

#include <algorithm>
#include <cmath>

namespace TovaCommon {

float LaunchProgressPolicy::ClampAotProgress(float progress) {
  // NaN fails the comparison, so it lands here with the negatives (and -0 becomes 0).
  if (!(progress > 0.0f)) return 0.0f;
  return std::min(progress, MaxAotProgress);
}

LaunchProgressDecision LaunchProgressPolicy::Resolve(float currentProgress,
                                                     float requestedProgress) {
  const float current = ClampAotProgress(currentProgress);
  // NaN is caught before the clamp, which would turn it into 0 and so apply it whenever the
  // current progress is 0.
  if (std::isnan(requestedProgress)) return {false, current};
  const float requested = ClampAotProgress(requestedProgress);
  if (requested >= current) return {true, requested};
  return {false, current};
}

float LaunchProgressPolicy::MapSceneProgress(float handleProgress) {
  // Without this a NaN would pass the test below and come back out of std::min.
  const float h = std::isnan(handleProgress) ? 0.0f : handleProgress;
  if (h < 0.0f) return SceneProgressStart;
  return SceneProgressStart + SceneProgressSpan * std::min(h, 1.0f);
}

bool LaunchProgressPolicy::ShouldUnsuspendScene(bool hasUnsuspended, float handleProgress) {
  if (hasUnsuspended) return false;
  return !std::isnan(handleProgress) && handleProgress >= SceneUnsuspendThreshold;
}

}  // namespace TovaCommon
