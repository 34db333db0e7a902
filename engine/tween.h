#pragma once
// Value tweens: animate a float towards an end value over a duration with an easing.
// A tween reads its start value when created and is advanced once per frame, at the end
// of the frame, by the frame time of the current engine (so tests with the manual clock
// cost no real time). Tweens are killable one by one or per target.
//
//   TweenSpec spec;
//   spec.target = &bar;                       // what Tweens::Kill(&bar) stops
//   spec.lifetime = bar.lifetime();           // dropped silently once the bar is gone
//   spec.getter = [&bar] { return bar.fillAmount(); };
//   spec.setter = [&bar](float v) { bar.SetFillAmount(v); };
//   spec.endValue = 0.5f;
//   spec.duration = 0.3f;
//   TweenHandle h = Tweens::To(std::move(spec));
//
// The UI shortcuts (TweenAnchoredY, TweenLocalY, TweenFillAmount) are in engine/ui.h.
// Thread safety: main thread only.

#include <cstdint>
#include <functional>
#include <memory>

namespace tn::engine {

enum class Ease {
  Default,  // the library's default: the quadratic ease-out
  Linear,
  OutQuad,  // 1 - (1 - t)^2
};

// Eased progress for t in [0, 1] (t is clamped).
float Evaluate(Ease ease, float t);

struct TweenSpec {
  const void* target = nullptr;        // identity for Kill(target); may be null
  std::weak_ptr<const void> lifetime;  // when set, the tween ends quietly once it expires
  std::function<float()> getter;       // read once, for the start value
  std::function<void(float)> setter;   // called at every update
  float endValue = 0;
  float duration = 0;  // seconds; <= 0 jumps to the end value at the next update
  Ease ease = Ease::Default;
};

class TweenHandle {
 public:
  TweenHandle() = default;
  // True until the tween completes or is killed.
  bool IsActive() const;
  // Stops the tween; with complete, its end value is applied first.
  void Kill(bool complete = false);

 private:
  friend class Tweens;
  explicit TweenHandle(uint64_t id) : m_Id(id) {}
  uint64_t m_Id = 0;
};

class Tweens {
 public:
  // Starts a tween on the current engine (std::logic_error when there is none; a spec
  // without a setter is refused with std::invalid_argument). The first tween of an
  // engine registers the end-of-frame update.
  static TweenHandle To(TweenSpec spec);
  // Stops every active tween of the target; returns how many.
  static int Kill(const void* target, bool complete = false);
  static int ActiveCount();
  static bool IsTweening(const void* target);
  // Advances every tween to the current engine frame time; the frame hook calls it.
  static void Update();
};

}  // namespace tn::engine
