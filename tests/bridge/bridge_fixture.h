#pragma once
// A headless engine on a manual clock whose host records every envelope the bridge
// hands to "onUnityMessage" and every console line, for the bridge's own tests.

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

namespace Tovana::UnityBridge::Testing {

namespace json = boost::json;
using tn::engine::Task;

struct ConsoleLine {
  int channel;
  std::string text;
};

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

class BridgeFixture : public ::testing::Test {
 protected:
  BridgeFixture() {
    tn::engine::EngineOptions options;
    options.clock = clock;
    options.hostCall = [this](const char* className, const char* method, int argc,
                              const char* const* argv, int*) {
      if (std::string_view(className) != UnityBridge::AndroidBridgeClass || !classPresent) {
        return tn::engine::HostCallStatus::NoClass;
      }
      if (method == nullptr) return tn::engine::HostCallStatus::Ok;
      if (callFails) return tn::engine::HostCallStatus::Failed;
      EXPECT_STREQ(method, "onUnityMessage");
      EXPECT_EQ(argc, 1);
      sent.emplace_back(argv[0]);
      return tn::engine::HostCallStatus::Ok;
    };
    engine = std::make_unique<tn::engine::Engine>(std::move(options));
    tn::engine::Console::SetSink([this](int channel, std::string_view text) {
      console.push_back({channel, std::string(text)});
    });
    tn::engine::UnhandledFailures::SubscribeUnobservedTask(
        [this](const std::exception_ptr& failure) {
          unobserved.push_back(tn::engine::DescribeFailure(failure).message);
        });
  }

  void Boot(const std::function<void(tn::engine::Engine&, tn::engine::Scene&)>& build = nullptr) {
    engine->Boot(build);
  }

  // One frame after the clock moved on by seconds.
  void Frame(double seconds = 0.02) {
    clock->Advance(seconds);
    engine->RunFrame();
  }

  json::value Sent(size_t index) const { return json::parse(sent.at(index)); }
  const std::string& LastSent() const { return sent.back(); }

  // Console lines containing the text.
  size_t Logged(std::string_view text) const {
    size_t n = 0;
    for (const auto& line : console) n += line.text.find(text) != std::string::npos;
    return n;
  }
  // The structured records with this message, parsed.
  std::vector<json::object> Records(std::string_view message) const {
    std::vector<json::object> records;
    for (const auto& line : console) {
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

  std::shared_ptr<tn::engine::ManualClock> clock = std::make_shared<tn::engine::ManualClock>();
  std::vector<std::string> sent;
  std::vector<ConsoleLine> console;
  std::vector<std::string> unobserved;
  bool classPresent = true;
  bool callFails = false;
  std::unique_ptr<tn::engine::Engine> engine;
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

}  // namespace Tovana::UnityBridge::Testing
