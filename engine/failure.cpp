/*
 * Captures the call stack when a failure is constructed, turns any exception pointer into readable
 * text, and passes failures to subscribers. The stack is kept as raw addresses and becomes text
 * only on the first request, so throwing costs no symbol lookup. DescribeFailure rethrows the
 * pointer to learn its type, message and trace; FailureFullText joins those parts. Subscribers sit
 * in one locked list per handler type, and raising an event works on a copy of that list.
 */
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

#include "engine/process_wide.h"

namespace tn::engine {

// Held by pointer because a once_flag can be neither copied nor moved.
struct TracedFailure::Trace {
  boost::stacktrace::stacktrace frames;
  std::once_flag formatted;
  std::string text;
};

TracedFailure::TracedFailure() : m_Trace(std::make_shared<Trace>()) {
  // Skips one frame, the constructor's own, and keeps at most 64.
  m_Trace->frames = boost::stacktrace::stacktrace(1, 64);
}

namespace {
std::string Demangled(const char* symbol) {
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter. A name it
  // cannot parse gives a nonzero status and is returned unchanged.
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
    // dladdr can find the module yet no symbol, leaving dli_sname null, so the two are tested
    // separately. An address of 0x102a in a symbol starting at 0x1000 prints as name+0x2a.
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
  // Concurrent first callers wait for one formatting run. If it throws, the flag stays unset and
  // the next call tries again.
  std::call_once(m_Trace->formatted, [this] { m_Trace->text = FormatFrames(m_Trace->frames); });
  return m_Trace->text;
}

std::string DemangledName(const std::type_info& type) { return Demangled(type.name()); }

// "a::B<c::D>" gives "B<c::D>": the cut moves to 3 after the first separator, and the second is at
// depth 1. A name without separators comes back whole.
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

// A null pointer gives a default FailureInfo.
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
    // Reached for thrown values not derived from std::exception, such as an int: they have a type
    // name but no message.
    const std::type_info* type = abi::__cxa_current_exception_type();
    info.typeName = type ? DemangledName(*type) : "unknown";
  }
  info.shortTypeName = ShortTypeName(info.typeName);
  return info;
}

// The fallback covers null and non-standard exceptions; a standard one with an empty what() still
// returns the empty text.
std::string FailureMessage(const std::exception_ptr& failure, std::string_view otherwise) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return std::string(otherwise);
}

std::string FailureFullText(const FailureInfo& info) {
  std::string text = info.typeName;
  if (!info.message.empty()) text += ": " + info.message;
  if (!info.stackTrace.empty()) text += "\n" + info.stackTrace;
  return text;
}

namespace {
template <typename H>
struct HandlerList {
  std::vector<std::pair<int, H>> handlers;
  int nextId = 1;
};

// One list per kind of handler.
template <typename H>
ProcessWide<HandlerList<H>>& Handlers() {
  static ProcessWide<HandlerList<H>> list(ResetRank::Engine);
  return list;
}

template <typename H>
int Add(H handler) {
  const auto list = Handlers<H>().Lock();
  list->handlers.emplace_back(list->nextId, std::move(handler));
  return list->nextId++;
}

template <typename H>
void Remove(int id) {
  const auto list = Handlers<H>().Lock();
  std::erase_if(list->handlers, [id](const auto& e) { return e.first == id; });
}

template <typename H>
std::vector<std::pair<int, H>> Snapshot() {
  // The copy is made under the lock and handlers run after its release, so they may subscribe or
  // unsubscribe. One removed meanwhile can still be called from the copy.
  return Handlers<H>().Lock()->handlers;
}
}  // namespace

int UnhandledFailures::Subscribe(Handler handler) { return Add(std::move(handler)); }
void UnhandledFailures::Unsubscribe(int id) { Remove<Handler>(id); }
int UnhandledFailures::SubscribeUnobservedTask(TaskHandler handler) {
  return Add(std::move(handler));
}
void UnhandledFailures::UnsubscribeUnobservedTask(int id) { Remove<TaskHandler>(id); }

void UnhandledFailures::RaiseUnhandled(const std::exception_ptr& failure, bool isTerminating) {
  for (auto& [id, handler] : Snapshot<Handler>()) {
    // A throwing handler is swallowed here so that the remaining ones still run.
    try {
      handler(failure, isTerminating);
    } catch (...) {
    }
  }
}

void UnhandledFailures::RaiseUnobservedTask(const std::exception_ptr& failure) {
  for (auto& [id, handler] : Snapshot<TaskHandler>()) {
    try {
      handler(failure);
    } catch (...) {
    }
  }
}

}  // namespace tn::engine
