#pragma once
// FakeHost: the native app as the tests play it. It answers the module's host-class calls
// the way a host does (a class it lacks, a method that fails, a boolean method's answer,
// each scripted per class and method), records every call and every console line it is
// given, keeps the envelopes the bridge sends, and answers the module's bridge requests
// with the responders a test gives it.
//
//   tn::test::FakeHost host;
//   host.OnlyClasses({FakeHost::BridgeClass});              // every other class is missing
//   host.SetMethodFails(FakeHost::BridgeClass, "onUnityMessage");
//   host.SetBool(FakeHost::RealtimeClass, "isActive", false);
//   host.Respond("config.getAppVersion", [](const json::value&) {
//     return json::value{{"appVersion", "1.0.0"}};
//   });
//   host.Calls(FakeHost::CrashClass, "log");               // in order, with their arguments
//
// It knows nothing of the engine: the engine fixture plugs it in as the engine's host-call
// function and console sink (tests/support/engine_fixture.h), the module harness as the C
// ABI's callbacks (tests/integration/module_harness.h), fake_host_transport.h as the
// bridge's transport. Answers to requests go to the delivery function the plug gives it,
// which hands them to the module's receiver, so they arrive at the next frame.
//
// Thread safety: Call and WriteConsole may come from any thread; the accessors lock. The
// public records are for a test reading them on its own thread while nothing else calls.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json.hpp>

namespace tn::test {

// What the host answers a call: the values of the C ABI's TN_CALL_* and of the engine's
// HostCallStatus.
enum class HostStatus { Ok = 0, NoClass = 1, Failed = 2 };

struct HostCall {
  std::string className;
  std::string method;  // empty for a class lookup
  std::vector<std::optional<std::string>> args;
  HostStatus status = HostStatus::Ok;
  int64_t frame = -1;  // the frame source's frame when it came; -1 without one
};

struct HostConsoleLine {
  int channel;  // 0 plain, 1 warning, 2 error
  std::string text;
  int64_t frame = -1;
};

class FakeHost {
 public:
  static constexpr std::string_view BridgeClass = "com.tovana.app.unity.bridge.UnityBridge";
  static constexpr std::string_view BridgeMethod = "onUnityMessage";
  static constexpr std::string_view RealtimeClass =
      "com.tovana.app.unity.bridge.UnityRealtimeLogBridge";
  static constexpr std::string_view CrashClass = "com.tovana.app.utils.UnityCrashlyticsBridge";
  // Where answers to the module's requests go.
  static constexpr std::string_view Receiver = "TNAOTManager";
  static constexpr std::string_view ReceiverMethod = "OnNativeMessage";

  // A responder's answer: a result, or an error (code, message).
  struct Answer {
    boost::json::value result;
    std::optional<std::pair<std::string, std::string>> error;
    Answer(boost::json::value r = nullptr) : result(std::move(r)) {}  // NOLINT: implicit on purpose
    static Answer Error(std::string code, std::string message) {
      Answer a;
      a.error.emplace(std::move(code), std::move(message));
      return a;
    }
  };
  // Gets the request's "params" (null when it has none).
  using Responder = std::function<Answer(const boost::json::value& params)>;

  // --- scripting (before or between the calls it shapes)
  // The host has these classes and no other (by default it has every class).
  void OnlyClasses(std::initializer_list<std::string_view> classes) {
    std::lock_guard lock(mutex);
    m_OnlyClasses.emplace();
    for (std::string_view c : classes) m_OnlyClasses->emplace(c);
  }
  // The host has every class but the ones made missing.
  void AllClasses() {
    std::lock_guard lock(mutex);
    m_OnlyClasses.reset();
  }
  void SetClassMissing(std::string_view className, bool missing = true) {
    std::lock_guard lock(mutex);
    Toggle(m_MissingClasses, std::string(className), missing);
  }
  // Calls of the method fail; with argc, only calls with that many arguments.
  void SetMethodFails(std::string_view className, std::string_view method, bool fails = true,
                      std::optional<int> argc = std::nullopt) {
    std::lock_guard lock(mutex);
    Toggle(m_FailingMethods, MethodKey(className, method, argc), fails);
  }
  // What a boolean method answers (unscripted: the caller's default).
  void SetBool(std::string_view className, std::string_view method, bool value) {
    std::lock_guard lock(mutex);
    m_Bools[MethodKey(className, method, std::nullopt)] = value;
  }
  // Requests of the method are answered; the others wait for the test.
  void Respond(const std::string& method, Responder responder) {
    std::lock_guard lock(mutex);
    m_Responders[method] = std::move(responder);
  }
  // Where answers go (set by the plug; called without the lock held).
  void SetDelivery(std::function<void(const std::string& envelope)> deliver) {
    std::lock_guard lock(mutex);
    m_Deliver = std::move(deliver);
  }
  // What stamps the records with a frame.
  void SetFrameSource(std::function<int64_t()> frame) {
    std::lock_guard lock(mutex);
    m_Frame = std::move(frame);
  }

  // --- what the plugs call
  // One host-class call; method null is a class lookup. outBool may be null.
  HostStatus Call(const char* className, const char* method, int argc, const char* const* argv,
                  int* outBool) {
    HostCall call{className != nullptr ? className : "", method != nullptr ? method : "", {}};
    for (int i = 0; i < argc; ++i) {
      call.args.push_back(argv[i] != nullptr ? std::optional<std::string>(argv[i]) : std::nullopt);
    }
    Request request;
    {
      std::lock_guard lock(mutex);
      call.frame = m_Frame ? m_Frame() : -1;
      call.status = StatusOf(call);
      if (call.status == HostStatus::Ok && method != nullptr) {
        if (outBool != nullptr) {
          const auto b = m_Bools.find(MethodKey(call.className, call.method, std::nullopt));
          if (b != m_Bools.end()) *outBool = b->second ? 1 : 0;
        }
        if (call.className == BridgeClass && call.method == BridgeMethod && !call.args.empty() &&
            call.args[0]) {
          envelopes.push_back(*call.args[0]);
          request = ToAnswer(*call.args[0]);
        }
      }
      calls.push_back(call);
    }
    // Outside the lock: the responder and the delivery may call the host again.
    if (request.responder && request.deliver) request.deliver(request.Respond());
    return call.status;
  }
  // One line of the embedding's console.
  void WriteConsole(int channel, std::string_view text) {
    std::lock_guard lock(mutex);
    console.push_back({channel, std::string(text), m_Frame ? m_Frame() : -1});
  }

  // --- records
  // Calls of one method of a class, in order (method empty: the class lookups).
  std::vector<HostCall> Calls(std::string_view className, std::string_view method) const {
    return CallsWhere(
        [&](const HostCall& c) { return c.className == className && c.method == method; });
  }
  std::vector<HostCall> CallsWhere(const std::function<bool(const HostCall&)>& keep) const {
    std::lock_guard lock(mutex);
    std::vector<HostCall> out;
    for (const HostCall& c : calls) {
      if (keep(c)) out.push_back(c);
    }
    return out;
  }
  size_t Lookups(std::string_view className) const { return Calls(className, "").size(); }
  // The first argument of each successful call of the method, in order.
  std::vector<std::string> FirstArgs(std::string_view className, std::string_view method) const {
    std::vector<std::string> out;
    for (const HostCall& c : Calls(className, method)) {
      if (c.status == HostStatus::Ok && !c.args.empty() && c.args[0]) out.push_back(*c.args[0]);
    }
    return out;
  }

  // The envelopes the bridge handed over, oldest first, as sent.
  std::vector<std::string> RawEnvelopes() const {
    std::lock_guard lock(mutex);
    return envelopes;
  }
  // The same parsed (envelopes that are not JSON objects left out); with a method, only
  // those of that method.
  std::vector<boost::json::object> Envelopes(std::string_view method = {}) const {
    std::vector<boost::json::object> out;
    for (const std::string& text : RawEnvelopes()) {
      boost::json::object envelope;
      if (!Parse(text, envelope)) continue;
      if (method.empty() || MethodOf(envelope) == method) out.push_back(std::move(envelope));
    }
    return out;
  }
  static std::string MethodOf(const boost::json::object& envelope) {
    const boost::json::value* m = envelope.if_contains("method");
    return m != nullptr && m->is_string() ? std::string(m->get_string()) : std::string();
  }

  std::vector<HostConsoleLine> ConsoleLines() const {
    std::lock_guard lock(mutex);
    return console;
  }
  // Console lines containing part (on a channel, when given).
  size_t ConsoleCount(std::string_view part, std::optional<int> channel = std::nullopt) const {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const HostConsoleLine& l : console) {
      n += (!channel || l.channel == *channel) && l.text.find(part) != std::string::npos;
    }
    return n;
  }

  void ClearRecords() {
    std::lock_guard lock(mutex);
    calls.clear();
    envelopes.clear();
    console.clear();
  }

  mutable std::mutex mutex;
  std::vector<HostCall> calls;         // every call, lookups and refused ones included
  std::vector<std::string> envelopes;  // the first argument of each accepted onUnityMessage
  std::vector<HostConsoleLine> console;

 private:
  static std::string MethodKey(std::string_view className, std::string_view method,
                               std::optional<int> argc) {
    std::string key = std::string(className) + "." + std::string(method);
    if (argc) key += "/" + std::to_string(*argc);
    return key;
  }
  static void Toggle(std::set<std::string, std::less<>>& set, std::string key, bool on) {
    if (on) {
      set.insert(std::move(key));
    } else {
      set.erase(key);
    }
  }
  static bool Parse(const std::string& text, boost::json::object& out) {
    boost::system::error_code ec;
    boost::json::value doc = boost::json::parse(text, ec);
    if (ec || !doc.is_object()) return false;
    out = std::move(doc.get_object());
    return true;
  }

  // Called with the lock held.
  HostStatus StatusOf(const HostCall& call) const {
    if (m_MissingClasses.count(call.className) != 0) return HostStatus::NoClass;
    if (m_OnlyClasses && m_OnlyClasses->count(call.className) == 0) return HostStatus::NoClass;
    if (call.method.empty()) return HostStatus::Ok;
    const std::string key = MethodKey(call.className, call.method, std::nullopt);
    const bool fails = m_FailingMethods.count(key) != 0 ||
                       m_FailingMethods.count(key + "/" + std::to_string(call.args.size())) != 0;
    return fails ? HostStatus::Failed : HostStatus::Ok;
  }
  // A request that has a responder, and how its answer is sent.
  struct Request {
    boost::json::value id;
    boost::json::value params;
    Responder responder;
    std::function<void(const std::string&)> deliver;

    std::string Respond() const {
      const Answer a = responder(params);
      boost::json::object response{{"id", id}};
      if (a.error) {
        response["error"] =
            boost::json::object{{"code", a.error->first}, {"message", a.error->second}};
      } else {
        response["result"] = a.result;
      }
      return boost::json::serialize(response);
    }
  };
  // Called with the lock held; an empty request when nothing answers the envelope.
  Request ToAnswer(const std::string& text) const {
    Request request;
    if (m_Responders.empty()) return request;
    boost::json::object envelope;
    if (!Parse(text, envelope)) return request;
    const boost::json::value* id = envelope.if_contains("id");
    if (id == nullptr || id->is_null()) return request;
    const auto it = m_Responders.find(MethodOf(envelope));
    if (it == m_Responders.end()) return request;
    const boost::json::value* params = envelope.if_contains("params");
    request.id = *id;
    request.params = params != nullptr ? *params : boost::json::value();
    request.responder = it->second;
    request.deliver = m_Deliver;
    return request;
  }

  std::optional<std::set<std::string, std::less<>>> m_OnlyClasses;
  std::set<std::string, std::less<>> m_MissingClasses;
  std::set<std::string, std::less<>> m_FailingMethods;  // "class.method" or "class.method/argc"
  std::map<std::string, bool, std::less<>> m_Bools;
  std::map<std::string, Responder, std::less<>> m_Responders;
  std::function<void(const std::string&)> m_Deliver;
  std::function<int64_t()> m_Frame;
};

}  // namespace tn::test
