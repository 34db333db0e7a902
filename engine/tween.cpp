/*
 * Keeps the running tweens in one list and moves each along from an end-of-frame hook. To reads
 * the start value and time, adds the tween and hands back its id; Update computes the value for
 * the current time and passes it to the setter. Ending a tween only marks it, and Update alone
 * removes marked ones, so setters may start or kill tweens while the list is being walked.
 */
#include "engine/tween.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/process_wide.h"

namespace tn::engine {

namespace {

struct ActiveTween {
  uint64_t id = 0;
  TweenSpec spec;
  bool checksLifetime = false;
  float from = 0;
  double startTime = 0;
  bool ended = false;
};

struct TweenState {
  // Pointers stay put while a setter starts new tweens during an update.
  std::vector<std::unique_ptr<ActiveTween>> tweens;
  // Starts at 1, so id 0 of an empty handle matches no tween.
  uint64_t nextId = 1;
  Engine* hookedEngine = nullptr;
};

// Main thread only.
TweenState& State() {
  static ProcessWide<TweenState> state(ResetRank::Engine);
  return state.Unguarded();
}

// Tells a weak_ptr that was never set from one that has expired: expired() is true for both, but
// only the unset one is equivalent to an empty pointer in owner order.
bool HasOwner(const std::weak_ptr<const void>& w) {
  const std::weak_ptr<const void> empty;
  return w.owner_before(empty) || empty.owner_before(w);
}

ActiveTween* FindActive(uint64_t id) {
  for (auto& t : State().tweens) {
    if (t->id == id && !t->ended) return t.get();
  }
  return nullptr;
}

void End(ActiveTween& t, bool complete) {
  if (t.ended) return;
  // Marked before the setter runs, so a setter that kills its own tween does not get called again.
  t.ended = true;
  if (complete && !(t.checksLifetime && t.spec.lifetime.expired())) t.spec.setter(t.spec.endValue);
}

}  // namespace

float Evaluate(Ease ease, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::Default:
    case Ease::OutQuad:
      // At t = 0.5 this gives 1 - 0.5 * 0.5 = 0.75.
      return 1.0f - (1.0f - t) * (1.0f - t);
  }
  return t;
}

bool TweenHandle::IsActive() const { return m_Id != 0 && FindActive(m_Id) != nullptr; }

void TweenHandle::Kill(bool complete) {
  if (ActiveTween* t = FindActive(m_Id)) End(*t, complete);
}

TweenHandle Tweens::To(TweenSpec spec) {
  if (!spec.setter) throw std::invalid_argument("a tween needs a setter");
  Engine& engine = Engine::Instance();
  TweenState& s = State();
  // The hook is added once per engine, when its first tween starts.
  if (s.hookedEngine != &engine) {
    engine.AddFrameHook(FramePhase::EndOfFrame, &Tweens::Update);
    s.hookedEngine = &engine;
  }
  auto t = std::make_unique<ActiveTween>();
  t->id = s.nextId++;
  t->checksLifetime = HasOwner(spec.lifetime);
  // Without a getter the tween starts at its end value and holds it for the whole duration. Getter
  // and lifetime are read before the spec is moved away below.
  t->from = spec.getter ? spec.getter() : spec.endValue;
  t->startTime = engine.time();
  t->spec = std::move(spec);
  const uint64_t id = t->id;
  s.tweens.push_back(std::move(t));
  return TweenHandle(id);
}

int Tweens::Kill(const void* target, bool complete) {
  int count = 0;
  // Index loop: a completing setter may start tweens.
  auto& tweens = State().tweens;
  for (size_t i = 0; i < tweens.size(); ++i) {
    ActiveTween& t = *tweens[i];
    // A null target matches the tweens that were given none.
    if (t.ended || t.spec.target != target) continue;
    End(t, complete);
    ++count;
  }
  return count;
}

int Tweens::ActiveCount() {
  const auto& tweens = State().tweens;
  return static_cast<int>(
      std::count_if(tweens.begin(), tweens.end(), [](const auto& t) { return !t->ended; }));
}

bool Tweens::IsTweening(const void* target) {
  const auto& tweens = State().tweens;
  return std::any_of(tweens.begin(), tweens.end(),
                     [&](const auto& t) { return !t->ended && t->spec.target == target; });
}

void Tweens::Update() {
  TweenState& s = State();
  if (s.tweens.empty()) return;
  const Engine* engine = Engine::Current();
  if (engine == nullptr) return;
  const double now = engine->time();
  const size_t count = s.tweens.size();  // tweens started by setters wait for the next frame
  for (size_t i = 0; i < count; ++i) {
    ActiveTween& t = *s.tweens[i];
    if (t.ended) continue;
    if (t.checksLifetime && t.spec.lifetime.expired()) {
      t.ended = true;
      continue;
    }
    const double elapsed = now - t.startTime;
    const float progress =
        t.spec.duration <= 0 ? 1.0f
                             : static_cast<float>(std::clamp(elapsed / t.spec.duration, 0.0, 1.0));
    // From 0 to 10 over 2 seconds with the default easing, 1 second in: progress 0.5 eases to
    // 0.75, so the value is 7.5. At full progress the end value is used as it is, free of
    // rounding.
    const float value = progress >= 1.0f
                            ? t.spec.endValue
                            : t.from + (t.spec.endValue - t.from) * Evaluate(t.spec.ease, progress);
    // Set before the last setter call, so IsActive() is already false inside it.
    if (progress >= 1.0f) t.ended = true;
    try {
      t.spec.setter(value);
    } catch (...) {
      // A failing setter ends its own tween, not the frame.
      t.ended = true;
      Debug::LogException(std::current_exception());
    }
  }
  std::erase_if(s.tweens, [](const auto& t) { return t->ended; });
}

}  // namespace tn::engine
