#pragma once
// ModuleHarness: drives the module through its C ABI as a native app would, and records
// everything the module hands to the host.
//
//   class MyTest : public tn::test::ModuleHarness {};
//   TEST_F(MyTest, AnswersAppVersion) {
//     Respond("config.getAppVersion", [](const json::value&) {
//       return json::value{{"appVersion", "1.0.0"}, {"appVersionCode", 1}, {"buildType", "ci"}};
//     });
//     Create();                       // config(): edit before this
//     Frames(10);                     // 10 frames of 1/60 s on the manual clock
//     EXPECT_TRUE(HasConsole("..."));
//     auto sent = Envelopes("system.unityLifecycle");
//   }
//
// The host side is a FakeHost (tests/support/fake_host.h) with the three classes the
// module calls, given as the C ABI's callbacks. Envelopes the module sends through
// "com.tovana.app.unity.bridge.UnityBridge" "onUnityMessage" are kept in order (each must
// be a JSON object); requests with a responder are answered through
// "TNAOTManager"."OnNativeMessage" (so they arrive at the next frame); others wait for
// Reply/ReplyError. Other host calls are recorded; a class can be made missing and a
// method made to fail. Thread safety: the host side may be called from any thread
// (unhandled failures); the recordings are guarded.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "tests/support/fake_host.h"
#include "tovana/module.h"

namespace tn::test {

namespace json = boost::json;

using HostCall = tn::test::HostCall;
using ConsoleLine = tn::test::HostConsoleLine;

class ModuleHarness : public ::testing::Test {
 public:
  static constexpr const char* BridgeClass = "com.tovana.app.unity.bridge.UnityBridge";
  static constexpr const char* RealtimeClass = "com.tovana.app.unity.bridge.UnityRealtimeLogBridge";
  static constexpr const char* CrashClass = "com.tovana.app.utils.UnityCrashlyticsBridge";
  static constexpr const char* Receiver = "TNAOTManager";
  static constexpr const char* kRefusingBaseUrl = "http://127.0.0.1:1";

  // A result, or an error (code, message) for the response.
  using Answer = tn::test::FakeHost::Answer;
  using Responder = tn::test::FakeHost::Responder;

  ModuleHarness() {
    char pattern[] = "/tmp/tn_it_XXXXXX";
    m_Dir = ::mkdtemp(pattern);
    std::filesystem::create_directories(builtinDir());
    // The creator base URLs are a loopback port that refuses connections, so no test
    // reaches (or resolves) a server outside the machine; a test with a server sets its own.
    m_Config = {{"builtinDir", builtinDir().string()},
                {"dataDir", dataDir().string()},
                {"clock", "manual"},
                {"creatorBaseUrlProduction", kRefusingBaseUrl},
                {"creatorBaseUrlNonProduction", kRefusingBaseUrl}};
    m_Host.OnlyClasses({BridgeClass, RealtimeClass, CrashClass});
    m_Host.SetBool(RealtimeClass, "isActive", true);
    m_Host.SetDelivery([this](const std::string& envelope) {
      tn_module_send(m_Module, Receiver, "OnNativeMessage", envelope.c_str());
    });
  }
  void TearDown() override {
    for (const std::string& text : m_Host.RawEnvelopes()) {
      json::error_code ec;
      const json::value doc = json::parse(text, ec);
      EXPECT_TRUE(!ec && doc.is_object())
          << "the module sent an envelope that is not a JSON object: " << text;
    }
  }
  ~ModuleHarness() override {
    Destroy();
    std::error_code ec;
    std::filesystem::remove_all(m_Dir, ec);
  }

  // --- set-up
  const std::filesystem::path& dir() const { return m_Dir; }
  std::filesystem::path builtinDir() const { return m_Dir / "builtin"; }
  std::filesystem::path dataDir() const { return m_Dir / "data"; }
  json::object& config() { return m_Config; }
  void Respond(const std::string& method, Responder responder) {
    m_Host.Respond(method, std::move(responder));
  }
  void SetClassMissing(const std::string& className, bool missing = true) {
    m_Host.SetClassMissing(className, missing);
  }
  void SetMethodFails(const std::string& className, const std::string& method, bool fails = true) {
    m_Host.SetMethodFails(className, method, fails);
  }
  void SetRealtimeActive(bool active) { m_Host.SetBool(RealtimeClass, "isActive", active); }

  // --- driving
  // Creates the module with config(); fails the test when it does not start.
  tn_module* Create() {
    const std::string text = json::serialize(m_Config);
    m_Module = tn_module_create(text.c_str(), &CallStatic, &Console, this);
    EXPECT_NE(m_Module, nullptr) << tn_last_error();
    return m_Module;
  }
  // Tries to create with a configuration text; returns null and the error on failure.
  std::optional<std::string> CreateFails(const std::string& configText) {
    m_Module = tn_module_create(configText.c_str(), &CallStatic, &Console, this);
    if (m_Module != nullptr) return std::nullopt;
    return std::string(tn_last_error());
  }
  void Destroy() {
    tn_module_destroy(m_Module);
    m_Module = nullptr;
  }
  tn_module* module() const { return m_Module; }
  void Frames(int count, double delta = 1.0 / 60) {
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(tn_module_frame(m_Module, delta), 0) << tn_last_error();
  }
  // Runs frames until pred holds (checked after each frame); false after maxFrames.
  bool FramesUntil(const std::function<bool()>& pred, int maxFrames, double delta = 1.0 / 60) {
    for (int i = 0; i < maxFrames; ++i) {
      if (tn_module_frame(m_Module, delta) != 0) return false;
      if (pred()) return true;
    }
    return false;
  }
  // One frame as a host on the manual clock runs it: while the module has background work
  // in flight (file checks and writes, bundle reads, downloads) module time stands still
  // and the workers get a moment of real time, so a slow disk or a loaded machine delays a
  // wait without running its frames (or the module's time-outs) out. A hold that lasts
  // kHoldSeconds of real time lets time move on, so work that never ends still times out.
  // With holdTime false every frame takes delta (a test of what module time does), and a
  // frame with work in flight still waits a moment and counts as held.
  enum class HostFrameRun { Failed, Held, Moved };
  HostFrameRun HostFrame(double delta = 1.0 / 60, bool holdTime = true) {
    const auto now = std::chrono::steady_clock::now();
    bool held = false;
    if (tn_module_background_work(m_Module) > 0) {
      if (!m_HeldSince) m_HeldSince = now;
      held = now - *m_HeldSince < std::chrono::duration<double>(kHoldSeconds);
    } else {
      m_HeldSince.reset();
    }
    if (tn_module_frame(m_Module, held && holdTime ? 0.0 : delta) != 0) return HostFrameRun::Failed;
    if (!held) return HostFrameRun::Moved;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return HostFrameRun::Held;
  }
  // Host frames until pred holds (checked after each frame); false after maxFrames frames
  // in which module time moved, or when a frame failed.
  bool HostFramesUntil(const std::function<bool()>& pred, int maxFrames, double delta = 1.0 / 60,
                       bool holdTime = true) {
    for (int moved = 0; moved < maxFrames;) {
      const HostFrameRun run = HostFrame(delta, holdTime);
      if (run == HostFrameRun::Failed) return false;
      if (pred()) return true;
      moved += run == HostFrameRun::Moved;
    }
    return false;
  }
  static constexpr double kHoldSeconds = 30.0;

  void Send(const std::string& object, const std::string& method, const std::string& argument) {
    ASSERT_EQ(tn_module_send(m_Module, object.c_str(), method.c_str(), argument.c_str()), 0);
  }
  void SendNative(const std::string& envelope) { Send(Receiver, "OnNativeMessage", envelope); }
  void Reply(int64_t id, json::value result) {
    SendNative(json::serialize(json::object{{"id", id}, {"result", std::move(result)}}));
  }
  void ReplyError(int64_t id, const std::string& code, const std::string& message) {
    SendNative(json::serialize(
        json::object{{"id", id}, {"error", json::object{{"code", code}, {"message", message}}}}));
  }

  // --- what the module did
  // Envelopes sent to the host, oldest first; with a method, only those of that method.
  std::vector<json::object> Envelopes(std::string_view method = {}) const {
    return m_Host.Envelopes(method);
  }
  std::vector<std::string> RawEnvelopes() const { return m_Host.RawEnvelopes(); }
  // Calls the host carried out (not lookups, not the bridge's onUnityMessage).
  std::vector<HostCall> Calls(std::string_view className = {}, std::string_view method = {}) const {
    return m_Host.CallsWhere([&](const HostCall& c) {
      return c.status == tn::test::HostStatus::Ok && !c.method.empty() &&
             !(c.className == BridgeClass && c.method == tn::test::FakeHost::BridgeMethod) &&
             (className.empty() || c.className == className) &&
             (method.empty() || c.method == method);
    });
  }
  std::vector<ConsoleLine> ConsoleLines() const { return m_Host.ConsoleLines(); }
  bool HasConsole(std::string_view part, std::optional<int> channel = std::nullopt) const {
    return m_Host.ConsoleCount(part, channel) > 0;
  }
  void ClearRecords() { m_Host.ClearRecords(); }

  static std::string MethodOf(const json::object& envelope) {
    return tn::test::FakeHost::MethodOf(envelope);
  }

 private:
  static int CallStatic(void* user, const char* className, const char* method, int argc,
                        const char* const* argv, int* outBool) {
    static_assert(static_cast<int>(tn::test::HostStatus::NoClass) == TN_CALL_NO_CLASS);
    static_assert(static_cast<int>(tn::test::HostStatus::Failed) == TN_CALL_FAILED);
    return static_cast<int>(
        static_cast<ModuleHarness*>(user)->m_Host.Call(className, method, argc, argv, outBool));
  }
  static void Console(void* user, int channel, const char* text) {
    static_cast<ModuleHarness*>(user)->m_Host.WriteConsole(channel, text ? text : "");
  }

  std::filesystem::path m_Dir;
  json::object m_Config;
  tn_module* m_Module = nullptr;
  tn::test::FakeHost m_Host;
  std::optional<std::chrono::steady_clock::time_point> m_HeldSince;
};

}  // namespace tn::test
