#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/hostcall.h"
#include "engine/scene.h"
#include "engine/static_reset.h"
#include "tests/support/engine_fixture.h"

namespace tn::engine {
namespace {

using EngineTest = tn::test::EngineFixture;

TEST_F(EngineTest, HostClassLookupCallAndFailuresAreDistinct) {
  host.OnlyClasses({"com.example.Known"});
  host.SetBool("com.example.Known", "isActive", true);
  host.SetMethodFails("com.example.Known", "broken");
  EXPECT_TRUE(HostClass::Exists("com.example.Known"));
  EXPECT_FALSE(HostClass::Exists("com.example.Missing"));
  EXPECT_THROW(HostClass("com.example.Missing"), HostClassNotFound);

  HostClass known("com.example.Known");
  known.CallStatic("send", {"one", std::nullopt, ""});
  EXPECT_TRUE(known.CallStaticBool("isActive", {}));
  EXPECT_THROW(known.CallStatic("broken", {}), HostCallFailed);
  const auto calls = host.CallsWhere([](const tn::test::HostCall& c) {
    return c.className == "com.example.Known" && !c.method.empty();
  });
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, (std::vector<std::optional<std::string>>{"one", std::nullopt, ""}));
}

TEST(StaticResetTest, DestroyingTheEngineStartsTheNextAsANewProcess) {
  int unobserved = 0;
  tn::test::FakeHost host;  // has every class
  {
    Engine first(EngineOptions{});
    ComponentTypes::Register("Kept", [] { return std::unique_ptr<Component>(); });
    Console::AddCallback([](std::string_view, std::string_view, LogType) {});
    HostClass::SetCallFunction(tn::test::HostCallsTo(host));
    UnhandledFailures::SubscribeUnobservedTask([&](const std::exception_ptr&) { ++unobserved; });
    EXPECT_TRUE(HostClass::Exists("any"));
  }
  Engine second(EngineOptions{});
  EXPECT_FALSE(ComponentTypes::Has("Kept"));
  EXPECT_FALSE(HostClass::Exists("any"));
  UnhandledFailures::RaiseUnobservedTask(std::make_exception_ptr(1));
  EXPECT_EQ(unobserved, 0);
  EXPECT_EQ(Engine::Current(), &second);
  EXPECT_EQ(second.frameCount(), 0);
}

}  // namespace
}  // namespace tn::engine
