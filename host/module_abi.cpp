// The C ABI of include/tovana/module.h over the engine: configuration, the host's
// callbacks as the engine's host classes and console sink, and the frame loop.
// No failure crosses the ABI: every entry point is admitted by one AbiCall (handle,
// thread and callback rules; host/abi_call.h) and catches and reports what fails.

#include "tovana/module.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "assets/asset_library.h"
#include "engine/data_folder_lock.h"
#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/log.h"
#include "host/abi_call.h"
#include "host/live_module.h"
#include "host/module_config.h"
#include "host/module_startup.h"
#include "launch/launch_settings.h"
#include "launch/package_trial.h"

namespace {

using namespace tn;

// tn_module_frame checks a delta against the ABI constant before handing it to the clock, so the
// two limits have to stay equal.
static_assert(TN_MAX_FRAME_DELTA_SECONDS == engine::ManualClock::MaxAdvanceSeconds);

using host::AbiCall;
using host::CallRule;

constexpr host::AbiEntry kSend{"tn_module_send", CallRule::AnyThread};
constexpr host::AbiEntry kFrame{"tn_module_frame", CallRule::MainThreadNoCallback};
constexpr host::AbiEntry kTargetFrameRate{"tn_module_target_frame_rate", CallRule::MainThread};
constexpr host::AbiEntry kLowMemory{"tn_module_low_memory", CallRule::AnyThread};
constexpr host::AbiEntry kQuit{"tn_module_quit", CallRule::MainThreadNoCallback};
constexpr host::AbiEntry kDestroy{"tn_module_destroy", CallRule::MainThreadNoCallback};
constexpr host::AbiEntry kBackgroundWork{"tn_module_background_work",
                                         CallRule::MainThreadNoCallback};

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

// What the configuration ignored, among the module's first lines, where its host reads.
void LogConfigWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) engine::Debug::LogWarning(warning);
}

std::unique_ptr<host::LiveModule> Create(const char* configJson, tn_call_static_fn call,
                                         tn_console_fn console, void* user) {
  if (configJson == nullptr) throw host::ConfigError("config: config_json is NULL");
  host::ModuleConfig config = host::ParseModuleConfig(configJson);

  auto module = std::make_unique<host::LiveModule>();
  // Before anything reads the folder; a second module fails here, without waiting.
  module->dataLock = std::make_unique<engine::DataFolderLock>(config.dataDir);
  engine::EngineOptions options;
  if (config.clock == host::ClockKind::Manual) {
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
  options.traceFile = std::move(config.traceFile);

  module->engine = std::make_unique<engine::Engine>(std::move(options));
  // A host that asks for a timeline and gets none would find out only when it looks.
  if (!module->engine->traceError().empty())
    throw host::ConfigError("config: \"traceFile\": " + module->engine->traceError());
  TovaCommon::LaunchSettings::Set(std::move(config.settings));
  engine::Console::SetSink(WrapConsole(console, user));
  LogConfigWarnings(config.warnings);
  host::BootModule(*module->engine);
  return module;
}

}  // namespace

extern "C" {

tn_module* tn_module_create(const char* config_json, tn_call_static_fn call, tn_console_fn console,
                            void* user) {
  host::ModuleSlot slot;
  if (!slot) return nullptr;
  try {
    return slot.Publish(Create(config_json, call, console, user));
  } catch (...) {
    host::SetLastError(FailureText(std::current_exception()));
    return nullptr;
  }
}

int tn_module_send(tn_module* m, const char* object_name, const char* method,
                   const char* argument) {
  AbiCall abi(m, kSend);
  if (!abi) return abi.status();
  if (object_name == nullptr || method == nullptr)
    return abi.Fail(TN_ERR_NULL_ARGUMENT, "object_name and method must not be NULL");
  // Each text is measured once: for the room check and for its copy into the queue.
  const std::string_view object(object_name);
  const std::string_view name(method);
  const std::string_view text(argument != nullptr ? argument : "");
  engine::Engine& e = *abi.module().engine;
  const size_t cost = engine::Engine::MessageCost(object.size(), name.size(), text.size());
  if (cost > e.messageQueueMaxBytes()) {
    return abi.Fail(TN_ERR_TOO_LARGE,
                    fmt::format("the message needs {} bytes of queue room, more than the whole "
                                "queue holds (messageQueueMaxBytes {}); it was not queued, and "
                                "sending it again cannot help",
                                cost, e.messageQueueMaxBytes()));
  }
  try {
    if (!e.PostMessage(std::string(object), std::string(name), std::string(text))) {
      return abi.Fail(TN_ERR_QUEUE_FULL,
                      fmt::format("the message queue is full ({} bytes queued, room for {}); the "
                                  "message was not queued, send it again after a frame",
                                  e.queuedMessageBytes(), e.messageQueueMaxBytes()));
    }
    return abi.Succeed();
  } catch (...) {
    return abi.Fail(TN_ERR_FAILED, FailureText(std::current_exception()));
  }
}

int tn_module_frame(tn_module* m, double delta_seconds) {
  AbiCall abi(m, kFrame);
  if (!abi) return abi.status();
  host::LiveModule& module = abi.module();
  if (module.manualClock && !(delta_seconds <= TN_MAX_FRAME_DELTA_SECONDS)) {
    return abi.Fail(TN_ERR_BAD_DELTA,
                    fmt::format("delta_seconds must be a number of at most {} seconds, got {}; "
                                "the frame did not run",
                                TN_MAX_FRAME_DELTA_SECONDS, delta_seconds));
  }
  try {
    if (module.manualClock) module.manualClock->Advance(delta_seconds);
    module.engine->RunFrame();
    return abi.Succeed();
  } catch (...) {
    // The engine logs script failures itself; this is a failure of the loop.
    engine::Debug::LogException(std::current_exception());
    return abi.Fail(TN_ERR_FAILED, FailureText(std::current_exception()));
  }
}

int tn_module_target_frame_rate(tn_module* m) {
  constexpr int kDefaultFrameRate = 60;
  AbiCall abi(m, kTargetFrameRate);
  if (!abi) return kDefaultFrameRate;
  // The engine's "no preference" (-1) is paced as the usual rate.
  const int rate = abi.module().engine->targetFrameRate();
  abi.Succeed();
  return rate > 0 ? rate : kDefaultFrameRate;
}

void tn_module_low_memory(tn_module* m) {
  AbiCall abi(m, kLowMemory);
  if (!abi) return;
  abi.module().engine->NotifyLowMemory();
  abi.Succeed();
}

void tn_module_quit(tn_module* m) {
  AbiCall abi(m, kQuit);
  if (!abi) return;
  try {
    // The app ends the launch on purpose: a version on trial was not killed.
    TovaCommon::PackageTrial::RecordCleanEnd();
    abi.module().engine->Quit();
    abi.Succeed();
  } catch (...) {
    engine::Debug::LogException(std::current_exception());
    abi.Fail(TN_ERR_FAILED, FailureText(std::current_exception()));
  }
}

void tn_module_destroy(tn_module* m) {
  // As free(NULL): clean-up code destroys what a failed create returned, then reads why.
  if (m == nullptr) return;
  AbiCall abi(m, kDestroy);
  if (!abi) return;
  try {
    TovaCommon::PackageTrial::RecordCleanEnd();
  } catch (...) {
    engine::Debug::LogException(std::current_exception());
  }
  abi.EndModule();  // the engine's destructor runs every static reset
  abi.Succeed();
}

int tn_module_background_work(tn_module* m) {
  AbiCall abi(m, kBackgroundWork);
  if (!abi) return -1;
  // The package's file and download work, and the preference and record writes on their
  // way to the disk.
  const size_t work =
      (assets::AssetLibrary::initialized() ? assets::AssetLibrary::BackgroundWork() : 0) +
      abi.module().engine->durableWrites().pending();
  abi.Succeed();
  return static_cast<int>(std::min<size_t>(work, INT_MAX));
}

int tn_module_abi_version(void) {
  host::SetLastError({});
  return TN_ABI_VERSION;
}

const char* tn_last_error(void) { return host::LastError(); }

}  // extern "C"
