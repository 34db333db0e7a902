#pragma once
// A headless engine on a manual clock whose host plays the three host classes the
// logging and crash-reporting code calls: it records every call (any thread), answers
// isActive, and can be told to lack a class or fail a method. Shared by the bridge
// logging tests and the diagnostics tests.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "engine/engine.h"
#include "engine/log.h"

namespace tn::testing {

inline constexpr std::string_view BridgeClass = "com.tovana.app.unity.bridge.UnityBridge";
inline constexpr std::string_view RealtimeClass =
    "com.tovana.app.unity.bridge.UnityRealtimeLogBridge";
inline constexpr std::string_view CrashClass = "com.tovana.app.utils.UnityCrashlyticsBridge";

struct HostCall {
  std::string className;
  std::string method;  // empty for a class lookup
  std::vector<std::optional<std::string>> args;
};

struct ConsoleLine {
  int channel;
  std::string text;
};

class LogHostFixture : public ::testing::Test {
 protected:
  LogHostFixture() {
    engine::EngineOptions options;
    options.clock = clock;
    options.hostCall = [this](const char* className, const char* method, int argc,
                              const char* const* argv, int* outBool) {
      return OnHostCall(className, method, argc, argv, outBool);
    };
    m_Engine = std::make_unique<engine::Engine>(std::move(options));
    engine::Console::SetSink([this](int channel, std::string_view text) {
      std::lock_guard lock(m_Mutex);
      console.push_back({channel, std::string(text)});
    });
  }

  engine::Engine& Engine() { return *m_Engine; }

  void Frame(double seconds = 0.02) {
    clock->Advance(seconds);
    m_Engine->RunFrame();
  }

  // Calls of a method of a class, in order.
  std::vector<HostCall> Calls(std::string_view className, std::string_view method) {
    std::lock_guard lock(m_Mutex);
    std::vector<HostCall> out;
    for (const HostCall& c : calls) {
      if (c.className == className && c.method == method) out.push_back(c);
    }
    return out;
  }
  size_t Lookups(std::string_view className) { return Calls(className, "").size(); }

  // The "params" of every "logging.write" envelope, in order.
  std::vector<boost::json::object> HostLogRecords() {
    std::vector<boost::json::object> out;
    for (const HostCall& c : Calls(BridgeClass, "onUnityMessage")) {
      const boost::json::value envelope = boost::json::parse(*c.args.at(0));
      if (envelope.at("method") == "logging.write")
        out.push_back(envelope.at("params").as_object());
    }
    return out;
  }
  // The "json" member of every host log record, parsed.
  std::vector<boost::json::object> HostLogObjects() {
    std::vector<boost::json::object> out;
    for (const auto& record : HostLogRecords()) {
      out.push_back(boost::json::parse(record.at("json").as_string()).as_object());
    }
    return out;
  }

  size_t ConsoleCount(std::string_view text) {
    std::lock_guard lock(m_Mutex);
    size_t n = 0;
    for (const auto& line : console) n += line.text.find(text) != std::string::npos;
    return n;
  }

  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  // Host behaviour, set by each test before the calls it shapes.
  std::atomic<bool> realtimeActive{true};
  std::set<std::string, std::less<>> missingClasses;
  std::set<std::string, std::less<>> failingMethods;  // "class.method/argc"

  std::mutex m_Mutex;
  std::vector<HostCall> calls;
  std::vector<ConsoleLine> console;

 private:
  engine::HostCallStatus OnHostCall(const char* className, const char* method, int argc,
                                    const char* const* argv, int* outBool) {
    HostCall call{className, method != nullptr ? method : "", {}};
    for (int i = 0; i < argc; ++i) {
      call.args.push_back(argv[i] != nullptr ? std::optional<std::string>(argv[i]) : std::nullopt);
    }
    bool missing;
    bool fails;
    {
      std::lock_guard lock(m_Mutex);
      calls.push_back(call);
      missing = missingClasses.count(call.className) > 0;
      fails =
          failingMethods.count(call.className + "." + call.method + "/" + std::to_string(argc)) > 0;
    }
    if (missing) return engine::HostCallStatus::NoClass;
    if (method == nullptr) return engine::HostCallStatus::Ok;
    if (fails) return engine::HostCallStatus::Failed;
    if (call.method == "isActive") *outBool = realtimeActive ? 1 : 0;
    return engine::HostCallStatus::Ok;
  }

  std::unique_ptr<engine::Engine> m_Engine;
};

}  // namespace tn::testing
