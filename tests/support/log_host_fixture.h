#pragma once
// A headless engine on a manual clock (not booted: the test adds its start-up hooks and
// boots) whose fake host plays the three host classes the logging and crash-reporting code
// calls: it has every class, answers isActive with true, records every call (any thread)
// and can be told to lack a class or fail a method. Shared by the diagnostics tests and
// the launch's monitor tests.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "engine/engine.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_host.h"

namespace tn::test {

inline constexpr std::string_view BridgeClass = tn::test::FakeHost::BridgeClass;
inline constexpr std::string_view RealtimeClass = tn::test::FakeHost::RealtimeClass;
inline constexpr std::string_view CrashClass = tn::test::FakeHost::CrashClass;

using HostCall = tn::test::HostCall;

class LogHostFixture : public tn::test::EngineFixture {
 protected:
  LogHostFixture() : EngineFixture(NoEngineYet{}) {
    host.AllClasses();
    host.SetBool(RealtimeClass, "isActive", true);
    CreateEngine();
  }

  engine::Engine& Engine() { return *engine; }

  void Frame(double seconds = 0.02) { EngineFixture::Frame(seconds); }

  // Calls of a method of a class, in order (lookups: method empty), refused ones included.
  std::vector<HostCall> Calls(std::string_view className, std::string_view method) {
    return host.Calls(className, method);
  }
  size_t Lookups(std::string_view className) { return host.Lookups(className); }

  // The "params" of every "logging.write" envelope offered to the host, in order.
  std::vector<boost::json::object> HostLogRecords() {
    std::vector<boost::json::object> out;
    for (const HostCall& c : Calls(BridgeClass, tn::test::FakeHost::BridgeMethod)) {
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

  size_t ConsoleCount(std::string_view text) { return host.ConsoleCount(text); }

  // Read directly once the threads that call the host are done.
  std::vector<HostCall>& calls = host.calls;
  std::vector<tn::test::HostConsoleLine>& console = host.console;
};

}  // namespace tn::test
