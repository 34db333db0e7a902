#pragma once
// A table a type builds on first use. Warm() builds it now (the type's pre-compile hook)
// and says whether it had to; Get() builds it when nobody warmed it first.

#include <optional>

namespace TovaCommon {

template <typename T, T (*Build)()>
class WarmCache {
 public:
  static bool Warm() {
    if (Slot().has_value()) return false;
    Slot().emplace(Build());
    return true;
  }
  static const T& Get() {
    Warm();
    return *Slot();
  }

 private:
  static std::optional<T>& Slot() {
    static std::optional<T> slot;
    return slot;
  }
};

}  // namespace TovaCommon
