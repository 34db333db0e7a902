#pragma once
// StaticResets: process-wide services register how to return to their first-use state,
// so that destroying the module and creating it again behaves as a new process.
//
//   static const bool registered = tn::engine::StaticResets::Register([] { s_Seq = 0; });
//
// Thread safety: Register and RunAll may be called from any thread; RunAll runs the
// resets in reverse order of registration.

#include <functional>

namespace tn::engine {

class StaticResets {
 public:
  // Returns true so it can initialise a static flag.
  static bool Register(std::function<void()> reset);
  static void RunAll();
};

}  // namespace tn::engine
