/*
 * Each line goes through Console::Write, which takes the sink and the callback list under one
 * lock, then calls them with the lock released. The sink runs first, on the logging thread;
 * callbacks follow only on the main thread and outside another callback. Registration swaps in a
 * new list, so a delivery under way keeps its own.
 */
#include "engine/log.h"

#include <memory>
#include <mutex>
#include <vector>

#include "engine/failure.h"
#include "engine/main_thread.h"
#include "engine/process_wide.h"

namespace tn::engine {

namespace {
// Sink and callbacks are immutable snapshots replaced on change, so a line takes two
// reference counts under the lock instead of copying every callback.
using CallbackList = std::vector<std::pair<int, Console::Callback>>;
struct ConsoleState {
  std::shared_ptr<const Console::Sink> sink;
  std::shared_ptr<const CallbackList> callbacks = std::make_shared<const CallbackList>();
  int nextId = 1;
};

ProcessWide<ConsoleState>& State() {
  static ProcessWide<ConsoleState> state(ResetRank::Engine);
  return state;
}

thread_local bool t_InCallback = false;
}  // namespace

int ConsoleChannel(LogType type) {
  switch (type) {
    case LogType::Log:
      return 0;
    case LogType::Warning:
      return 1;
    case LogType::Error:
    case LogType::Assert:
    case LogType::Exception:
      return 2;
  }
  // Reached only by a value outside the enumerators, which goes to the plain channel.
  return 0;
}

void Console::SetSink(Sink sink) {
  // An empty function is stored as null, so Write needs to test only the pointer.
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  const auto s = State().Lock();
  s->sink = std::move(next);
}

int Console::AddCallback(Callback callback) {
  const auto s = State().Lock();
  const int id = s->nextId++;
  auto next = std::make_shared<CallbackList>(*s->callbacks);
  next->emplace_back(id, std::move(callback));
  s->callbacks = std::move(next);
  return id;
}

// An unknown id changes nothing. A callback removed during a delivery, even by an earlier
// callback, still runs for that line, because Write walks the list it took beforehand.
void Console::RemoveCallback(int id) {
  const auto s = State().Lock();
  auto next = std::make_shared<CallbackList>(*s->callbacks);
  std::erase_if(*next, [id](const auto& entry) { return entry.first == id; });
  s->callbacks = std::move(next);
}

void Console::Write(LogType type, std::string_view text, std::string_view stackTrace) {
  std::shared_ptr<const Sink> sink;
  std::shared_ptr<const CallbackList> callbacks;
  const bool deliver = IsMainThread() && !t_InCallback;
  {
    const auto s = State().Lock();
    sink = s->sink;
    // Left null when not delivering, so the test below must check deliver before it reads the
    // list.
    if (deliver) callbacks = s->callbacks;
  }
  if (sink) (*sink)(ConsoleChannel(type), text);
  if (!deliver || callbacks->empty()) return;
  t_InCallback = true;
  for (const auto& [id, callback] : *callbacks) {
    try {
      callback(text, stackTrace, type);
    } catch (...) {
      // A failing log callback must not take the logging caller down with it.
    }
  }
  t_InCallback = false;
}

namespace Debug {
void Log(std::string_view text) { Console::Write(LogType::Log, text); }
void LogWarning(std::string_view text) { Console::Write(LogType::Warning, text); }
void LogError(std::string_view text) { Console::Write(LogType::Error, text); }
void LogException(const std::exception_ptr& failure) {
  const FailureInfo info = DescribeFailure(failure);
  Console::Write(LogType::Exception, info.shortTypeName + ": " + info.message, info.stackTrace);
}
}  // namespace Debug

}  // namespace tn::engine
