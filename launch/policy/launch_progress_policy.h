#pragma once
// LaunchProgressPolicy: the arithmetic of launch progress, shared by the driver and the
// start-scene node. Progress shown to the player and reported to the host stays in
// 0..0.99 (only the start scene itself completes the launch) and never goes down.
//
//   LaunchProgressDecision d = LaunchProgressPolicy::Resolve(current, 0.7f);
//   if (d.ShouldApply()) current = d.Progress();
//   float bar = LaunchProgressPolicy::MapSceneProgress(handle.progress());  // 0.7..0.9
//
// Pure functions; any thread.

namespace TovaCommon {

// Whether a requested progress is applied, and the progress that then holds.
class LaunchProgressDecision {
 public:
  constexpr LaunchProgressDecision(bool shouldApply, float progress)
      : m_ShouldApply(shouldApply), m_Progress(progress) {}
  constexpr bool ShouldApply() const { return m_ShouldApply; }
  constexpr float Progress() const { return m_Progress; }

 private:
  bool m_ShouldApply;
  float m_Progress;
};

class LaunchProgressPolicy {
 public:
  static constexpr float MaxAotProgress = 0.99f;
  static constexpr float SceneProgressStart = 0.7f;
  static constexpr float SceneProgressSpan = 0.2f;
  static constexpr float SceneUnsuspendThreshold = 0.9f;

  // 0 for NaN, -infinity and anything not above 0; 0.99 for +infinity; else min(x, 0.99).
  static float ClampAotProgress(float progress);
  // The clamped request when it is not below the clamped current progress (an equal one
  // is applied again); the current progress unchanged for NaN or a lower request.
  static LaunchProgressDecision Resolve(float currentProgress, float requestedProgress);
  // The start scene's load progress in the bar range 0.7..0.9 (NaN counts as 0, a
  // negative value gives 0.7, values above 1 count as 1).
  static float MapSceneProgress(float handleProgress);
  // The suspended start scene is let go once its load progress reaches 0.9, once.
  static bool ShouldUnsuspendScene(bool hasUnsuspended, float handleProgress);
  static bool ShouldNotifyCompletion(bool hasNotifiedCompletion) { return !hasNotifiedCompletion; }
};

}  // namespace TovaCommon
