#pragma once
// Guarded: runs one script callback; a failure is logged as an exception and the caller
// goes on, as the engine does for every component callback. Internal to engine/.

#include <exception>
#include <utility>

#include "engine/log.h"

namespace tn::engine {

template <typename F>
void Guarded(F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
  } catch (...) {
    Debug::LogException(std::current_exception());
  }
}

}  // namespace tn::engine
