#pragma once
// Failures: what the module knows of a C++ exception (type, message, stack), the base
// that captures a stack trace where our own failures are made, and the process-wide
// unhandled-failure and unobserved-task-failure events.
//
//   class MyError : public std::runtime_error, public tn::engine::TracedFailure { ... };
//   FailureInfo info = DescribeFailure(std::current_exception());
//   int id = UnhandledFailures::Subscribe([](const std::exception_ptr& e, bool fatal) {...});

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tn::engine {

// Mixed into our own failure types: the stack where the failure was constructed. The
// frames are captured at once (cheap); their text, which needs symbol lookup, is made the
// first time somebody reads it, since most failures are caught and never reported.
class TracedFailure {
 public:
  TracedFailure();
  const std::string& StackTraceText() const;

 private:
  struct Trace;
  std::shared_ptr<Trace> m_Trace;  // shared by the copies the runtime makes
};

struct FailureInfo {
  std::string typeName;       // demangled, e.g. "std::runtime_error"
  std::string shortTypeName;  // last "::" component, e.g. "runtime_error"
  std::string message;        // what(), or empty for non-std failures
  std::string stackTrace;     // empty where none is known
};

FailureInfo DescribeFailure(const std::exception_ptr& failure);
// The failure's what(), or `otherwise` for one that is no std::exception (or none).
std::string FailureMessage(const std::exception_ptr& failure, std::string_view otherwise = {});
// Type, message and stack, as a failure prints in full: "std::runtime_error: boom\n<stack>".
std::string FailureFullText(const FailureInfo& info);
// Short name of a demangled type name: its last "::" component (template arguments kept).
std::string ShortTypeName(const std::string& typeName);
// Demangled type name of a type_info.
std::string DemangledName(const std::type_info& type);

// Process-wide events; subscribers may be called on any thread (the thread where the
// failure escaped). Subscribers must not throw; a throwing one is skipped.
class UnhandledFailures {
 public:
  using Handler = std::function<void(const std::exception_ptr& failure, bool isTerminating)>;
  using TaskHandler = std::function<void(const std::exception_ptr& failure)>;

  static int Subscribe(Handler handler);
  static void Unsubscribe(int id);
  static int SubscribeUnobservedTask(TaskHandler handler);
  static void UnsubscribeUnobservedTask(int id);

  // A failure escaped a routine, a worker thread or a host callback.
  static void RaiseUnhandled(const std::exception_ptr& failure, bool isTerminating = false);
  // A task failed and nobody observed its failure (fire-and-forget, or dropped).
  static void RaiseUnobservedTask(const std::exception_ptr& failure);
};

}  // namespace tn::engine
