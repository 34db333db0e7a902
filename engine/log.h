#pragma once
// Console: the engine's console log with plain, warning and error channels.
//
// Every line reaches the embedding's sink (any thread, its text exactly as logged). Lines
// logged on the main thread are also handed to the registered log callbacks, in order of
// registration; a line logged from inside a callback reaches the sink only, so a callback
// that logs cannot recurse.
//
//   tn::engine::Debug::LogWarning("UnityBridge: large payload size=1048577");
//   int id = Console::AddCallback([](std::string_view text, std::string_view stack,
//                                    LogType type) { ... });

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace tn::engine {

// Numbered as the engine numbers its log kinds.
enum class LogType : int { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 };

// Channel of the embedding's console: 0 plain, 1 warning, 2 error (error, assert and
// exception kinds).
int ConsoleChannel(LogType type);

class Console {
 public:
  using Sink = std::function<void(int channel, std::string_view text)>;
  using Callback =
      std::function<void(std::string_view condition, std::string_view stackTrace, LogType type)>;

  // Replaces the embedding's sink (none: lines are discarded).
  static void SetSink(Sink sink);
  // Returns an id for RemoveCallback.
  static int AddCallback(Callback callback);
  static void RemoveCallback(int id);

  static void Write(LogType type, std::string_view text, std::string_view stackTrace = {});
};

namespace Debug {
void Log(std::string_view text);
void LogWarning(std::string_view text);
void LogError(std::string_view text);
// Logs "<short type name>: <message>" on the error channel with the failure's stack.
void LogException(const std::exception_ptr& failure);
}  // namespace Debug

}  // namespace tn::engine
