#include "engine/hostcall.h"

#include <mutex>

#include "engine/process_wide.h"

namespace tn::engine {

namespace {
ProcessWide<HostCallFunction>& CallFunction() {
  static ProcessWide<HostCallFunction> function(ResetRank::Engine);
  return function;
}

HostCallFunction CurrentFunction() { return *CallFunction().Lock(); }
}  // namespace

HostClassNotFound::HostClassNotFound(const std::string& className)
    : std::runtime_error("host class not found: " + className) {}

HostCallFailed::HostCallFailed(const std::string& className, const std::string& method)
    : std::runtime_error("host call failed: " + className + "." + method) {}

void HostClass::SetCallFunction(HostCallFunction function) {
  *CallFunction().Lock() = std::move(function);
}

bool HostClass::Exists(const std::string& className) {
  const HostCallFunction fn = CurrentFunction();
  if (!fn) return false;
  int ignored = 0;
  return fn(className.c_str(), nullptr, 0, nullptr, &ignored) == HostCallStatus::Ok;
}

HostClass::HostClass(std::string className) : m_Name(std::move(className)) {
  if (!Exists(m_Name)) throw HostClassNotFound(m_Name);
}

bool HostClass::Call(const char* method, std::initializer_list<HostArg> args) const {
  const HostCallFunction fn = CurrentFunction();
  if (!fn) throw HostClassNotFound(m_Name);
  // Arguments arrive as views; the host wants NUL-terminated strings.
  std::vector<std::string> storage;
  storage.reserve(args.size());
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const HostArg& arg : args) {
    if (arg) {
      storage.emplace_back(*arg);
      argv.push_back(storage.back().c_str());
    } else {
      argv.push_back(nullptr);
    }
  }
  int result = 0;
  const HostCallStatus status =
      fn(m_Name.c_str(), method, static_cast<int>(argv.size()), argv.data(), &result);
  if (status == HostCallStatus::NoClass) throw HostClassNotFound(m_Name);
  if (status != HostCallStatus::Ok) throw HostCallFailed(m_Name, method);
  return result != 0;
}

void HostClass::CallStatic(const char* method, std::initializer_list<HostArg> args) const {
  Call(method, args);
}

bool HostClass::CallStaticBool(const char* method, std::initializer_list<HostArg> args) const {
  return Call(method, args);
}

}  // namespace tn::engine
