#include "engine/failure.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>
#include <boost/stacktrace.hpp>

#include "engine/static_reset.h"

namespace tn::engine {

struct TracedFailure::Trace {
  boost::stacktrace::stacktrace frames;
  std::once_flag formatted;
  std::string text;
};

TracedFailure::TracedFailure() : m_Trace(std::make_shared<Trace>()) {
  m_Trace->frames = boost::stacktrace::stacktrace(1, 64);
}

namespace {
std::string Demangled(const char* symbol) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(symbol, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(symbol);
}

// One line a frame: " 3# function+0x2a in /path/lib.so+0x1c2b8". Names come from the
// dynamic symbol table (no child process per frame, as source-line lookup would need);
// the module offset lets a developer resolve the rest offline.
std::string FormatFrames(const boost::stacktrace::stacktrace& frames) {
  std::string out;
  for (size_t i = 0; i < frames.size(); ++i) {
    const void* address = frames[i].address();
    Dl_info info{};
    const bool known = ::dladdr(address, &info) != 0;
    const auto at = reinterpret_cast<uintptr_t>(address);
    fmt::format_to(std::back_inserter(out), "{:2}# ", i);
    if (known && info.dli_sname != nullptr) {
      fmt::format_to(std::back_inserter(out), "{}+0x{:x}", Demangled(info.dli_sname),
                     at - reinterpret_cast<uintptr_t>(info.dli_saddr));
    } else {
      fmt::format_to(std::back_inserter(out), "0x{:x}", at);
    }
    if (known && info.dli_fname != nullptr) {
      fmt::format_to(std::back_inserter(out), " in {}+0x{:x}", info.dli_fname,
                     at - reinterpret_cast<uintptr_t>(info.dli_fbase));
    }
    out.push_back('\n');
  }
  return out;
}
}  // namespace

const std::string& TracedFailure::StackTraceText() const {
  std::call_once(m_Trace->formatted, [this] { m_Trace->text = FormatFrames(m_Trace->frames); });
  return m_Trace->text;
}

std::string DemangledName(const std::type_info& type) { return Demangled(type.name()); }

std::string ShortTypeName(const std::string& typeName) {
  // Skip "::" inside template arguments: cut at the last top-level separator.
  int depth = 0;
  size_t cut = 0;
  for (size_t i = 0; i + 1 < typeName.size(); ++i) {
    const char c = typeName[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (depth == 0 && c == ':' && typeName[i + 1] == ':') cut = i + 2;
  }
  return typeName.substr(cut);
}

FailureInfo DescribeFailure(const std::exception_ptr& failure) {
  FailureInfo info;
  if (!failure) return info;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    info.typeName = DemangledName(typeid(e));
    info.message = e.what();
    if (const auto* traced = dynamic_cast<const TracedFailure*>(&e)) {
      info.stackTrace = traced->StackTraceText();
    }
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    info.typeName = type ? DemangledName(*type) : "unknown";
  }
  info.shortTypeName = ShortTypeName(info.typeName);
  return info;
}

namespace {
template <typename H>
struct HandlerList {
  std::mutex mutex;
  std::vector<std::pair<int, H>> handlers;
  int nextId = 1;

  int Add(H h) {
    std::lock_guard lock(mutex);
    handlers.emplace_back(nextId, std::move(h));
    return nextId++;
  }
  void Remove(int id) {
    std::lock_guard lock(mutex);
    std::erase_if(handlers, [id](const auto& e) { return e.first == id; });
  }
  std::vector<std::pair<int, H>> Snapshot() {
    std::lock_guard lock(mutex);
    return handlers;
  }
  void Clear() {
    std::lock_guard lock(mutex);
    handlers.clear();
    nextId = 1;
  }
};

struct FailureEvents {
  HandlerList<UnhandledFailures::Handler> unhandled;
  HandlerList<UnhandledFailures::TaskHandler> unobserved;
};

FailureEvents& Events() {
  // Never destroyed: an engine destroyed by a static destructor still resets it.
  static FailureEvents& events = *new FailureEvents;
  static const bool registered = StaticResets::Register([] {
    events.unhandled.Clear();
    events.unobserved.Clear();
  });
  (void)registered;
  return events;
}
}  // namespace

int UnhandledFailures::Subscribe(Handler handler) {
  return Events().unhandled.Add(std::move(handler));
}
void UnhandledFailures::Unsubscribe(int id) { Events().unhandled.Remove(id); }
int UnhandledFailures::SubscribeUnobservedTask(TaskHandler handler) {
  return Events().unobserved.Add(std::move(handler));
}
void UnhandledFailures::UnsubscribeUnobservedTask(int id) { Events().unobserved.Remove(id); }

void UnhandledFailures::RaiseUnhandled(const std::exception_ptr& failure, bool isTerminating) {
  for (auto& [id, handler] : Events().unhandled.Snapshot()) {
    try {
      handler(failure, isTerminating);
    } catch (...) {
    }
  }
}

void UnhandledFailures::RaiseUnobservedTask(const std::exception_ptr& failure) {
  for (auto& [id, handler] : Events().unobserved.Snapshot()) {
    try {
      handler(failure);
    } catch (...) {
    }
  }
}

}  // namespace tn::engine
