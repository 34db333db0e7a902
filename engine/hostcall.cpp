/*
 * Sends calls from the module to static methods of host classes through one process-wide function
 * that the embedding installs. A call copies that function, packs its arguments into
 * NUL-terminated strings, invokes the host and turns any status but Ok into an exception. Class
 * lookups go through the same function with a null method and no arguments. The packed strings
 * live in a per-thread buffer, so calls on different threads share only the installed function.
 */
#include "engine/hostcall.h"

#include <cstring>
#include <mutex>

#include "engine/process_wide.h"

namespace tn::engine {

namespace {
ProcessWide<HostCallFunction>& CallFunction() {
  static ProcessWide<HostCallFunction> function(ResetRank::Engine);
  return function;
}

// Returns a copy, so a call under way keeps its function even if SetCallFunction replaces it
// meanwhile.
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
  // Failed counts as absent here, just like NoClass.
  return fn(className.c_str(), nullptr, 0, nullptr, &ignored) == HostCallStatus::Ok;
}

HostClass::HostClass(std::string className) : m_Name(std::move(className)) {
  if (!Exists(m_Name)) throw HostClassNotFound(m_Name);
}

namespace {
// The host wants NUL-terminated strings and the arguments arrive as views, so each call
// copies them into one buffer. The thread's buffer is reused from call to call (an
// envelope a line); a call the host makes back into the module while one runs gets a
// buffer of its own, and a buffer grown by a large argument gives its memory back.
struct ArgumentBuffer {
  std::string bytes;
  std::vector<const char*> argv;
  bool inUse = false;
};
thread_local ArgumentBuffer t_Arguments;
constexpr size_t kKeptArgumentBytes = size_t{64} << 10;

// The pointers from argv() last only as long as this object, so it must outlive the host call.
class Arguments {
 public:
  explicit Arguments(std::initializer_list<HostArg> args)
      : m_Buffer(t_Arguments.inUse ? m_Nested : t_Arguments) {
    m_Buffer.inUse = true;
    size_t total = 0;
    // Each present argument takes its size plus a NUL, an absent one nothing: {"ab", null, ""}
    // needs 3 + 0 + 1 = 4 bytes, with pointers to offset 0, null and offset 3.
    for (const HostArg& arg : args) total += arg ? arg->size() + 1 : 0;
    m_Buffer.bytes.clear();
    m_Buffer.bytes.reserve(total);  // nothing below reallocates, so the pointers stay valid
    m_Buffer.argv.clear();
    for (const HostArg& arg : args) {
      if (!arg) {
        m_Buffer.argv.push_back(nullptr);
        continue;
      }
      m_Buffer.argv.push_back(m_Buffer.bytes.data() + m_Buffer.bytes.size());
      m_Buffer.bytes.append(*arg);
      m_Buffer.bytes.push_back('\0');
    }
  }
  ~Arguments() {
    // Swapping with an empty string releases the memory; clear() would keep the capacity.
    if (m_Buffer.bytes.capacity() > kKeptArgumentBytes) std::string().swap(m_Buffer.bytes);
    m_Buffer.inUse = false;
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  int argc() const { return static_cast<int>(m_Buffer.argv.size()); }
  const char* const* argv() const { return m_Buffer.argv.data(); }

 private:
  // Declared before m_Buffer, which may refer to it and is initialized after it.
  ArgumentBuffer m_Nested;
  ArgumentBuffer& m_Buffer;
};
}  // namespace

bool HostClass::Call(const HostCallFunction& fn, const std::string& className, const char* method,
                     std::initializer_list<HostArg> args) {
  if (!fn) throw HostClassNotFound(className);
  const Arguments arguments(args);
  int result = 0;
  const HostCallStatus status =
      fn(className.c_str(), method, arguments.argc(), arguments.argv(), &result);
  // A class found earlier can still be reported missing here, since the function is fetched anew
  // for each call on a handle.
  if (status == HostCallStatus::NoClass) throw HostClassNotFound(className);
  if (status != HostCallStatus::Ok) throw HostCallFailed(className, method);
  return result != 0;
}

bool HostClass::Call(const char* method, std::initializer_list<HostArg> args) const {
  return Call(CurrentFunction(), m_Name, method, args);
}

void HostClass::CallStaticOnce(const std::string& className, const char* method,
                               std::initializer_list<HostArg> args) {
  const HostCallFunction fn = CurrentFunction();
  int ignored = 0;
  // A lookup that returns Failed throws HostClassNotFound; only the method call itself can throw
  // HostCallFailed.
  if (!fn || fn(className.c_str(), nullptr, 0, nullptr, &ignored) != HostCallStatus::Ok)
    throw HostClassNotFound(className);
  Call(fn, className, method, args);
}

void HostClass::CallStatic(const char* method, std::initializer_list<HostArg> args) const {
  Call(method, args);
}

bool HostClass::CallStaticBool(const char* method, std::initializer_list<HostArg> args) const {
  return Call(method, args);
}

}  // namespace tn::engine
