/*
 * Checks how the module calls static methods on host classes, and that destroying an Engine clears
 * what was registered during its life. A HostClass looks its class up before a method is called on
 * it; the call function sees that lookup as a null method, and the recorded calls show it as an
 * empty method name. Two tests script the fixture's `host` and read back what it recorded, one
 * installs its own call function to re-enter the module, and the last runs two engines one after
 * the other.
 */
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
  // A null argument and an empty string must reach the host as different things, so both are sent
  // here and compared below.
  known.CallStatic("send", {"one", std::nullopt, ""});
  EXPECT_TRUE(known.CallStaticBool("isActive", {}));
  EXPECT_THROW(known.CallStatic("broken", {}), HostCallFailed);
  // Dropping lookups leaves send, isActive and broken: a call that fails is recorded too.
  const auto calls = host.CallsWhere([](const tn::test::HostCall& c) {
    return c.className == "com.example.Known" && !c.method.empty();
  });
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, (std::vector<std::optional<std::string>>{"one", std::nullopt, ""}));
}

// A handle for one call looks the class up first and fails as a kept handle does.
TEST_F(EngineTest, CallStaticOnceLooksUpThenCallsAndFailsAsAHandleDoes) {
  host.OnlyClasses({"com.example.Known"});
  host.SetMethodFails("com.example.Known", "broken");
  HostClass::CallStaticOnce("com.example.Known", "send", {"one", std::nullopt});
  EXPECT_THROW(HostClass::CallStaticOnce("com.example.Missing", "send", {"x"}), HostClassNotFound);
  EXPECT_THROW(HostClass::CallStaticOnce("com.example.Known", "broken", {}), HostCallFailed);
  // Lookups stay in this list, so their order against the calls can be checked. The missing class
  // adds one entry, its lookup, and no send after it.
  const auto calls = host.CallsWhere(
      [](const tn::test::HostCall& c) { return c.className.starts_with("com.example."); });
  ASSERT_EQ(calls.size(), 5u);  // lookup, send; lookup; lookup, broken
  EXPECT_TRUE(calls[0].method.empty());
  EXPECT_EQ(calls[1].method, "send");
  EXPECT_EQ(calls[1].args, (std::vector<std::optional<std::string>>{"one", std::nullopt}));
  EXPECT_EQ(calls[2].className, "com.example.Missing");
  EXPECT_TRUE(calls[2].method.empty());
  EXPECT_EQ(calls[4].method, "broken");
}

// The host may call back into the module while it handles a call; the outer call's
// arguments must survive the inner one, and a large argument must not leave garbage for
// the next, smaller call.
TEST_F(EngineTest, ArgumentsSurviveACallTheHostMakesBackAndEachCallGetsItsOwnText) {
  std::vector<std::string> seen;
  HostClass::SetCallFunction(
      [&](const char*, const char* method, int argc, const char* const* argv, int*) {
        // Answering Ok to a lookup makes any class exist for this test.
        if (method == nullptr) return HostCallStatus::Ok;
        const auto text = [&] {
          std::string all;
          for (int i = 0; i < argc; ++i) all += argv[i] ? std::string(argv[i]) + "|" : "null|";
          return all;
        };
        // Copied before re-entering, because the inner call's 100000-byte argument would overwrite
        // or move a buffer shared by both calls.
        const std::string before = text();
        if (std::string_view(method) == "outer") {
          HostClass("com.example.Host").CallStatic("inner", {std::string(100000, 'i'), "x"});
        }
        // The inner call reaches this line before the outer one resumes, so "inner" is recorded
        // first.
        seen.push_back(std::string(method) + ":" + (text() == before ? before : "CHANGED"));
        return HostCallStatus::Ok;
      });
  HostClass host("com.example.Host");
  const std::string big(200000, 'b');
  host.CallStatic("outer", {"first", std::nullopt, "third"});
  host.CallStatic("large", {big});
  host.CallStatic("small", {"ab", ""});
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "inner:" + std::string(100000, 'i') + "|x|");
  EXPECT_EQ(seen[1], "outer:first|null|third|");
  EXPECT_EQ(seen[2], "large:" + big + "|");
  EXPECT_EQ(seen[3], "small:ab||");
}

TEST(StaticResetTest, DestroyingTheEngineStartsTheNextAsANewProcess) {
  int unobserved = 0;
  tn::test::FakeHost host;  // has every class
  {
    // The inner scope ends the first engine before the second is built; the fake host stands
    // outside it and so outlives the call function that uses it.
    Engine first(EngineOptions{});
    ComponentTypes::Register("Kept", [] { return std::unique_ptr<Component>(); });
    Console::AddCallback([](std::string_view, std::string_view, LogType) {});
    HostClass::SetCallFunction(tn::test::HostCallsTo(host));
    UnhandledFailures::SubscribeUnobservedTask([&](const std::exception_ptr&) { ++unobserved; });
    EXPECT_TRUE(HostClass::Exists("any"));
  }
  Engine second(EngineOptions{});
  EXPECT_FALSE(ComponentTypes::Has("Kept"));
  // The fake host has every class, so false here means its call function is gone.
  EXPECT_FALSE(HostClass::Exists("any"));
  UnhandledFailures::RaiseUnobservedTask(std::make_exception_ptr(1));
  EXPECT_EQ(unobserved, 0);
  EXPECT_EQ(Engine::Current(), &second);
  EXPECT_EQ(second.frameCount(), 0);
}

}  // namespace
}  // namespace tn::engine
