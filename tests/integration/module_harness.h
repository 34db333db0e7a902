#pragma once
// ModuleHarness: drives the module through its C ABI as a native app would, and records
// everything the module hands to the host.
//
//   class MyTest : public tn::testing::ModuleHarness {};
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
// Envelopes the module sends through "com.tovana.app.unity.bridge.UnityBridge"
// "onUnityMessage" are parsed and kept in order; requests with a responder are answered
// through "TNAOTManager"."OnNativeMessage" (so they arrive at the next frame); others wait
// for Reply/ReplyError. Other host classes are recorded as calls; a class can be made
// missing and a method made to fail. Thread safety: the host side may be called from any
// thread (unhandled failures); the recordings are guarded.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "tovana/module.h"

namespace tn::testing {

namespace json = boost::json;

struct HostCall {
  std::string className;
  std::string method;
  std::vector<std::optional<std::string>> args;
};

struct ConsoleLine {
  int channel;  // 0 plain, 1 warning, 2 error
  std::string text;
};

class ModuleHarness : public ::testing::Test {
 public:
  static constexpr const char* BridgeClass = "com.tovana.app.unity.bridge.UnityBridge";
  static constexpr const char* RealtimeClass = "com.tovana.app.unity.bridge.UnityRealtimeLogBridge";
  static constexpr const char* CrashClass = "com.tovana.app.utils.UnityCrashlyticsBridge";
  static constexpr const char* Receiver = "TNAOTManager";

  // A result, or an error (code, message) for the response.
  struct Answer {
    json::value result;
    std::optional<std::pair<std::string, std::string>> error;
    Answer(json::value r = nullptr) : result(std::move(r)) {}  // NOLINT: implicit on purpose
    static Answer Error(std::string code, std::string message) {
      Answer a;
      a.error.emplace(std::move(code), std::move(message));
      return a;
    }
  };
  using Responder = std::function<Answer(const json::value& params)>;

  ModuleHarness() {
    char pattern[] = "/tmp/tn_it_XXXXXX";
    m_Dir = ::mkdtemp(pattern);
    std::filesystem::create_directories(builtinDir());
    m_Config = {{"builtinDir", builtinDir().string()},
                {"dataDir", dataDir().string()},
                {"clock", "manual"}};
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
    std::lock_guard lock(m_Mutex);
    m_Responders[method] = std::move(responder);
  }
  void SetClassMissing(const std::string& className, bool missing = true) {
    std::lock_guard lock(m_Mutex);
    if (missing) {
      m_MissingClasses.insert(className);
    } else {
      m_MissingClasses.erase(className);
    }
  }
  void SetMethodFails(const std::string& className, const std::string& method, bool fails = true) {
    std::lock_guard lock(m_Mutex);
    if (fails) {
      m_FailingMethods.insert(className + "." + method);
    } else {
      m_FailingMethods.erase(className + "." + method);
    }
  }
  void SetRealtimeActive(bool active) {
    std::lock_guard lock(m_Mutex);
    m_RealtimeActive = active;
  }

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
    std::lock_guard lock(m_Mutex);
    std::vector<json::object> out;
    for (const json::object& e : m_Envelopes) {
      if (method.empty() || MethodOf(e) == method) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> RawEnvelopes() const {
    std::lock_guard lock(m_Mutex);
    return m_RawEnvelopes;
  }
  // Calls of a host class other than the bridge's onUnityMessage.
  std::vector<HostCall> Calls(std::string_view className = {}, std::string_view method = {}) const {
    std::lock_guard lock(m_Mutex);
    std::vector<HostCall> out;
    for (const HostCall& c : m_Calls) {
      if ((className.empty() || c.className == className) &&
          (method.empty() || c.method == method)) {
        out.push_back(c);
      }
    }
    return out;
  }
  std::vector<ConsoleLine> ConsoleLines() const {
    std::lock_guard lock(m_Mutex);
    return m_Console;
  }
  bool HasConsole(std::string_view part, std::optional<int> channel = std::nullopt) const {
    std::lock_guard lock(m_Mutex);
    return std::any_of(m_Console.begin(), m_Console.end(), [&](const ConsoleLine& l) {
      return (!channel || l.channel == *channel) && l.text.find(part) != std::string::npos;
    });
  }
  void ClearRecords() {
    std::lock_guard lock(m_Mutex);
    m_Envelopes.clear();
    m_RawEnvelopes.clear();
    m_Calls.clear();
    m_Console.clear();
  }

  static std::string MethodOf(const json::object& envelope) {
    const json::value* m = envelope.if_contains("method");
    return m && m->is_string() ? std::string(m->get_string()) : std::string();
  }

 private:
  static int CallStatic(void* user, const char* className, const char* method, int argc,
                        const char* const* argv, int* outBool) {
    return static_cast<ModuleHarness*>(user)->OnCall(className, method, argc, argv, outBool);
  }
  static void Console(void* user, int channel, const char* text) {
    auto* self = static_cast<ModuleHarness*>(user);
    std::lock_guard lock(self->m_Mutex);
    self->m_Console.push_back({channel, text ? text : ""});
  }

  int OnCall(const char* className, const char* method, int argc, const char* const* argv,
             int* outBool) {
    const std::string cls = className ? className : "";
    std::optional<std::string> answer;
    {
      std::lock_guard lock(m_Mutex);
      if (m_MissingClasses.count(cls) != 0) return TN_CALL_NO_CLASS;
      const bool known = cls == BridgeClass || cls == RealtimeClass || cls == CrashClass;
      if (!known) return TN_CALL_NO_CLASS;
      if (method == nullptr) return TN_CALL_OK;
      if (m_FailingMethods.count(cls + "." + method) != 0) return TN_CALL_FAILED;
      if (cls == BridgeClass && std::string_view(method) == "onUnityMessage" && argc >= 1 &&
          argv[0]) {
        answer = OnEnvelope(argv[0]);
      } else {
        HostCall call{cls, method, {}};
        for (int i = 0; i < argc; ++i) {
          call.args.push_back(argv[i] ? std::optional<std::string>(argv[i]) : std::nullopt);
        }
        m_Calls.push_back(std::move(call));
        if (cls == RealtimeClass && std::string_view(method) == "isActive" && outBool) {
          *outBool = m_RealtimeActive ? 1 : 0;
        }
      }
    }
    if (answer) tn_module_send(m_Module, Receiver, "OnNativeMessage", answer->c_str());
    return TN_CALL_OK;
  }

  // Called with m_Mutex held; returns the response to deliver, if any.
  std::optional<std::string> OnEnvelope(const char* text) {
    m_RawEnvelopes.emplace_back(text);
    json::error_code ec;
    json::value doc = json::parse(text, ec);
    if (ec || !doc.is_object()) {
      ADD_FAILURE() << "the module sent an envelope that is not a JSON object: " << text;
      return std::nullopt;
    }
    json::object envelope = doc.get_object();
    m_Envelopes.push_back(envelope);
    const json::value* id = envelope.if_contains("id");
    if (id == nullptr || id->is_null()) return std::nullopt;
    auto it = m_Responders.find(MethodOf(envelope));
    if (it == m_Responders.end()) return std::nullopt;
    const json::value* params = envelope.if_contains("params");
    const Answer a = it->second(params ? *params : json::value());
    json::object response{{"id", *id}};
    if (a.error) {
      response["error"] = json::object{{"code", a.error->first}, {"message", a.error->second}};
    } else {
      response["result"] = a.result;
    }
    return json::serialize(response);
  }

  std::filesystem::path m_Dir;
  json::object m_Config;
  tn_module* m_Module = nullptr;

  mutable std::mutex m_Mutex;
  std::map<std::string, Responder> m_Responders;
  std::set<std::string> m_MissingClasses;
  std::set<std::string> m_FailingMethods;
  bool m_RealtimeActive = true;
  std::vector<json::object> m_Envelopes;
  std::vector<std::string> m_RawEnvelopes;
  std::vector<HostCall> m_Calls;
  std::vector<ConsoleLine> m_Console;
};

}  // namespace tn::testing
