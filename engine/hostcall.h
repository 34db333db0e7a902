#pragma once
// HostClass: a class of the host app whose static methods the module calls (the
// engine's Java-style interop). The embedding supplies the call function.
//
//   HostClass bridge("com.tovana.app.unity.bridge.UnityBridge");   // throws HostClassNotFound
//   bridge.CallStatic("onUnityMessage", {envelope});               // throws HostCallFailed
//   bool active = console.CallStaticBool("isActive", {});
//
// Thread safety: any thread; the call function must accept calls from the calling thread.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/failure.h"

namespace tn::engine {

enum class HostCallStatus { Ok = 0, NoClass = 1, Failed = 2 };

// (class, method or null for a class lookup, arguments (null for an absent one), out bool)
using HostCallFunction = std::function<HostCallStatus(
    const char* className, const char* method, int argc, const char* const* argv, int* outBool)>;

class HostClassNotFound : public std::runtime_error, public TracedFailure {
 public:
  explicit HostClassNotFound(const std::string& className);
};

class HostCallFailed : public std::runtime_error, public TracedFailure {
 public:
  HostCallFailed(const std::string& className, const std::string& method);
};

using HostArg = std::optional<std::string_view>;

class HostClass {
 public:
  // Looks the class up; throws HostClassNotFound when the host has none.
  explicit HostClass(std::string className);
  // True when the host has the class.
  static bool Exists(const std::string& className);

  const std::string& name() const { return m_Name; }
  void CallStatic(const char* method, std::initializer_list<HostArg> args) const;
  // A handle for one call: looks the class up and calls the static method, as
  // HostClass(className).CallStatic(method, args) does (the same throws), without keeping
  // a handle or copying the name; the call function is fetched once for both.
  static void CallStaticOnce(const std::string& className, const char* method,
                             std::initializer_list<HostArg> args);
  bool CallStaticBool(const char* method, std::initializer_list<HostArg> args) const;

  // The process-wide call function (set by the embedding; none: every class is missing).
  static void SetCallFunction(HostCallFunction function);

 private:
  bool Call(const char* method, std::initializer_list<HostArg> args) const;
  static bool Call(const HostCallFunction& fn, const std::string& className, const char* method,
                   std::initializer_list<HostArg> args);
  std::string m_Name;
};

}  // namespace tn::engine
