#pragma once
// A headless engine on a manual clock whose fake host has only the bridge's class: it
// records every envelope the bridge hands to "onUnityMessage" and every console line, for
// the bridge's own tests. The test boots the engine (Boot) when it has set up the scene.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "bridge/unity_bridge.h"
#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/log.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_host.h"

namespace tn::test {

// The helpers use the names of what they test as its own code does.
using namespace Tovana::UnityBridge;

namespace json = boost::json;
using tn::engine::Task;
using tn::test::FakeHost;

// The failure of a finished task as (code, message); empty code when it succeeded.
template <typename T>
std::pair<std::string, std::string> FailureOf(tn::engine::Task<T>& task) {
  try {
    (void)task.Result();
  } catch (const UnityBridgeException& e) {
    return {e.Code(), e.what()};
  }
  return {};
}

class BridgeFixture : public tn::test::EngineFixture {
 protected:
  BridgeFixture() : EngineFixture(NoEngineYet{}) {
    host.OnlyClasses({FakeHost::BridgeClass});
    CreateEngine();
    tn::engine::UnhandledFailures::SubscribeUnobservedTask(
        [this](const std::exception_ptr& failure) {
          unobserved.push_back(tn::engine::DescribeFailure(failure).message);
        });
  }
  // What the engine's end reports still reaches the records below.
  ~BridgeFixture() override { EndEngine(); }
  // The bridge calls nothing of its class but "onUnityMessage", with the one envelope.
  void TearDown() override {
    for (const tn::test::HostCall& call : host.calls) {
      if (call.className != FakeHost::BridgeClass || call.method.empty()) continue;
      EXPECT_EQ(call.method, FakeHost::BridgeMethod);
      EXPECT_EQ(call.args.size(), 1u);
    }
  }

  // One frame after the clock moved on by seconds.
  void Frame(double seconds = 0.02) { EngineFixture::Frame(seconds); }

  // The host's class is there (or not); its method fails (or not).
  void SetClassPresent(bool present) { host.SetClassMissing(FakeHost::BridgeClass, !present); }
  void SetCallFails(bool fails) {
    host.SetMethodFails(FakeHost::BridgeClass, FakeHost::BridgeMethod, fails);
  }

  json::value Sent(size_t index) const { return json::parse(sent.at(index)); }
  const std::string& LastSent() const { return sent.back(); }

  // Console lines containing the text.
  size_t Logged(std::string_view text) const { return host.ConsoleCount(text); }
  // The structured records with this message, parsed.
  std::vector<json::object> Records(std::string_view message) const {
    std::vector<json::object> records;
    for (const auto& line : host.console) {
      boost::system::error_code ec;
      json::value v = json::parse(line.text, ec);
      if (ec || !v.is_object()) continue;
      const json::value* m = v.get_object().if_contains("message");
      if (m && m->is_string() && m->get_string() == message) records.push_back(v.get_object());
    }
    return records;
  }
  // The attributes of the only record with this message.
  json::object OnlyRecord(std::string_view message) const {
    const auto records = Records(message);
    EXPECT_EQ(records.size(), 1u) << "records of '" << message << "'";
    return records.empty() ? json::object() : records.front().at("attributes").as_object();
  }

  // What the host got: the envelopes as sent and the console lines (the bridge's tests run
  // on one thread, so they read them directly).
  std::vector<std::string>& sent = host.envelopes;
  std::vector<tn::test::HostConsoleLine>& console = host.console;
  std::vector<std::string> unobserved;
};

// A host whose behaviour each test scripts; it records every call.
class ScriptedHost : public IUnityBridgeHost {
 public:
  using Script = std::function<Task<json::value>(std::string_view, const json::value*)>;
  explicit ScriptedHost(Script script) : m_Script(std::move(script)) {}

  Task<json::value> HandleUnityBridgeMethod(std::string_view method,
                                            const json::value* parameters) override {
    calls.emplace_back(std::string(method), parameters ? json::serialize(*parameters) : "<none>");
    return m_Script(method, parameters);
  }

  std::vector<std::pair<std::string, std::string>> calls;  // method, params text

 private:
  Script m_Script;
};

inline Task<json::value> Returns(json::value value) { co_return value; }

template <typename E>
Task<json::value> Throws(E failure) {
  throw failure;
  co_return json::value();
}

}  // namespace tn::test
