#pragma once
// StaticResets: process-wide services register how to return to their first-use state,
// so that destroying the module and creating it again behaves as a new process. Most
// state registers itself through ProcessWide<T> (engine/process_wide.h); Register is for
// the few statics that must stay plain variables (a public flag of a class).
//
// Resets run by rank, from the top layer down, so a reset may still use the services of
// the layers below it (an asset package stopping its threads still has the engine's
// clock). Resets of one rank must not depend on each other; they run in reverse order
// of registration.
//
// Thread safety: Register and RunAll may be called from any thread.

#include <functional>

namespace tn::engine {

// In the order the resets run.
enum class ResetRank {
  Host,
  Launch,
  Diagnostics,
  Rendering,
  Bridge,
  Assets,
  CodeRuntime,
  Engine,
};

class StaticResets {
 public:
  // Returns true so it can initialise a static flag.
  static bool Register(ResetRank rank, std::function<void()> reset);
  static void RunAll();
};

}  // namespace tn::engine
