// The C ABI of include/tovana/module.h over the engine: configuration, the host's
// callbacks as the engine's host classes and console sink, and the frame loop.
// No failure crosses the ABI: every entry point catches and reports.

#include "tovana/module.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/log.h"
#include "host/module_config.h"
#include "host/module_startup.h"
#include "launch/launch_settings.h"

// What the host's opaque handle points to. Members are destroyed in reverse order, so the engine
// goes first, while the manual clock it was given is still alive. Keep the engine last when adding
// members.
struct tn_module {
  std::shared_ptr<tn::engine::ManualClock> manualClock;  // null with the steady clock
  // A copy of the configured limit, kept so that the queue-full text in tn_module_send can name
  // it.
  size_t queueMaxBytes = 0;
  std::unique_ptr<tn::engine::Engine> engine;
};

namespace {

using namespace tn;

// tn_module_frame checks a delta against the ABI constant before handing it to the clock, so the
// two limits have to stay equal.
static_assert(TN_MAX_FRAME_DELTA_SECONDS == engine::ManualClock::MaxAdvanceSeconds);

// Each thread has its own text, so a failure has to be read on the thread whose call failed.
thread_local std::string t_LastError;
// Static services are process-wide, so only one module may live at a time.
std::atomic<bool> g_ModuleLive{false};

void SetLastError(std::string text) { t_LastError = std::move(text); }

// An exception without a message is reported by its type name, so the error text is not left
// blank.
std::string FailureText(const std::exception_ptr& failure) {
  const engine::FailureInfo info = engine::DescribeFailure(failure);
  return info.message.empty() ? info.typeName : info.message;
}

// A missing callback becomes an empty function rather than a wrapper that would call through null.
// The user pointer is captured as it is, so the host must keep its target alive as long as calls
// can arrive.
engine::HostCallFunction WrapHostCall(tn_call_static_fn call, void* user) {
  if (call == nullptr) return nullptr;
  return [call, user](const char* className, const char* method, int argc, const char* const* argv,
                      int* outBool) {
    // The host's callback gets a valid place for its answer even when the engine passes no
    // outBool.
    int ignored = 0;
    const int status = call(user, className, method, argc, argv, outBool ? outBool : &ignored);
    switch (status) {
      case TN_CALL_OK:
        return engine::HostCallStatus::Ok;
      case TN_CALL_NO_CLASS:
        return engine::HostCallStatus::NoClass;
      default:
        return engine::HostCallStatus::Failed;  // any other answer is a failure
    }
  };
}

engine::Console::Sink WrapConsole(tn_console_fn console, void* user) {
  if (console == nullptr) return nullptr;
  return [console, user](int channel, std::string_view text) {
    // The copy lives only for this call, so a host that keeps the text must copy it.
    const std::string line(text);  // the host wants a NUL-terminated string
    console(user, channel, line.c_str());
  };
}

// Parsing comes first, so a bad configuration throws before an engine exists. The settings and the
// console sink are in place before BootModule, whose hooks and scene builders may use both. If a
// step throws, the unique_ptr frees the half-built module.
std::unique_ptr<tn_module> Create(const char* configJson, tn_call_static_fn call,
                                  tn_console_fn console, void* user) {
  if (configJson == nullptr) throw host::ConfigError("config: config_json is NULL");
  host::ModuleConfig config = host::ParseModuleConfig(configJson);

  auto module = std::make_unique<tn_module>();
  engine::EngineOptions options;
  if (config.clock == host::ClockKind::Manual) {
    // The module and the engine share one clock object, so what tn_module_frame advances is the
    // time the engine reads.
    module->manualClock = std::make_shared<engine::ManualClock>();
    options.clock = module->manualClock;
  } else {
    options.clock = std::make_shared<engine::SteadyClock>();
  }
  options.device = std::move(config.device);
  options.dataDir = std::move(config.dataDir);
  options.builtinDir = std::move(config.builtinDir);
  options.hostCall = WrapHostCall(call, user);
  options.messageQueueMaxBytes = config.messageQueueMaxBytes;
  module->queueMaxBytes = config.messageQueueMaxBytes;
  options.traceFile = std::move(config.traceFile);

  module->engine = std::make_unique<engine::Engine>(std::move(options));
  TovaCommon::LaunchSettings::Set(std::move(config.settings));
  engine::Console::SetSink(WrapConsole(console, user));
  host::BootModule(*module->engine);
  return module;
}

}  // namespace

extern "C" {

// Claims the process-wide flag, builds the module and hands ownership to the caller, who returns
// it through tn_module_destroy. A failed creation gives the flag back, so the host can correct its
// configuration and try again.
tn_module* tn_module_create(const char* config_json, tn_call_static_fn call, tn_console_fn console,
                            void* user) {
  bool expected = false;
  // Test and set are one atomic step, so of two threads creating at once only one gets past here.
  if (!g_ModuleLive.compare_exchange_strong(expected, true)) {
    SetLastError("a module is already running in this process; destroy it first");
    return nullptr;
  }
  try {
    std::unique_ptr<tn_module> module = Create(config_json, call, console, user);
    SetLastError({});
    return module.release();
  } catch (...) {
    SetLastError(FailureText(std::current_exception()));
    g_ModuleLive.store(false);
    return nullptr;
  }
}

int tn_module_send(tn_module* m, const char* object_name, const char* method,
                   const char* argument) {
  if (m == nullptr) {
    SetLastError("tn_module_send: module is NULL");
    return TN_ERR_NULL_MODULE;
  }
  if (object_name == nullptr || method == nullptr) {
    SetLastError("tn_module_send: object_name and method must not be NULL");
    return TN_ERR_NULL_ARGUMENT;
  }
  try {
    // The message is only queued here. A null argument is sent as an empty string, while a null
    // object name or method was refused above.
    if (!m->engine->PostMessage(object_name, method, argument ? argument : "")) {
      SetLastError(fmt::format(
          "tn_module_send: the message queue is full ({} bytes queued, room for {}); the "
          "message was not queued, send it again after a frame",
          m->engine->queuedMessageBytes(), m->queueMaxBytes));
      return TN_ERR_QUEUE_FULL;
    }
    return TN_OK;
  } catch (...) {
    SetLastError(FailureText(std::current_exception()));
    return TN_ERR_FAILED;
  }
}

int tn_module_frame(tn_module* m, double delta_seconds) {
  if (m == nullptr) {
    SetLastError("tn_module_frame: module is NULL");
    return TN_ERR_NULL_MODULE;
  }
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too. With the steady clock the delta is not used, so it is not checked.
  if (m->manualClock && !(delta_seconds <= TN_MAX_FRAME_DELTA_SECONDS)) {
    SetLastError(fmt::format(
        "tn_module_frame: delta_seconds must be a number of at most {} seconds, got {}; "
        "the frame did not run",
        TN_MAX_FRAME_DELTA_SECONDS, delta_seconds));
    return TN_ERR_BAD_DELTA;
  }
  try {
    // The clock moves before the frame runs, so the frame already sees the new time.
    if (m->manualClock) m->manualClock->Advance(delta_seconds);
    m->engine->RunFrame();
    return TN_OK;
  } catch (...) {
    // The engine logs script failures itself; this is a failure of the loop.
    engine::Debug::LogException(std::current_exception());
    SetLastError(FailureText(std::current_exception()));
    return TN_ERR_FAILED;
  }
}

int tn_module_target_frame_rate(tn_module* m) {
  constexpr int kDefaultFrameRate = 60;
  if (m == nullptr) {
    SetLastError("tn_module_target_frame_rate: module is NULL");
    return kDefaultFrameRate;
  }
  // The engine's "no preference" (-1) is paced as the usual rate.
  const int rate = m->engine->targetFrameRate();
  // Zero is treated like the negative "no preference" and gives 60, so the caller gets a rate it
  // can divide by.
  return rate > 0 ? rate : kDefaultFrameRate;
}

void tn_module_low_memory(tn_module* m) {
  if (m != nullptr) m->engine->NotifyLowMemory();
}

void tn_module_quit(tn_module* m) {
  if (m == nullptr) return;
  try {
    m->engine->Quit();
  } catch (...) {
    // There is no return value to carry a failure, so it goes to the log and the last error stays
    // as it was.
    engine::Debug::LogException(std::current_exception());
  }
}

void tn_module_destroy(tn_module* m) {
  if (m == nullptr) return;
  delete m;  // the engine's destructor runs every static reset
  // Cleared only after the delete: a module created earlier would start while the old one is still
  // resetting the static services.
  g_ModuleLive.store(false);
}

// The pointer is into this thread's string and holds until the next call on the thread that sets
// the error. A successful send or frame does not clear an older text, so read it only after a call
// has reported failure.
const char* tn_last_error(void) { return t_LastError.c_str(); }

}  // extern "C"
