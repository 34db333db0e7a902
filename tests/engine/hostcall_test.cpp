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

struct Call {
  std::string className;
  std::string method;
  std::vector<std::optional<std::string>> args;
};

TEST_F(EngineTest, HostClassLookupCallAndFailuresAreDistinct) {
  std::vector<Call> calls;
  HostClass::SetCallFunction(
      [&](const char* cls, const char* method, int argc, const char* const* argv, int* out) {
        if (std::string(cls) != "com.example.Known") return HostCallStatus::NoClass;
        if (method == nullptr) return HostCallStatus::Ok;
        Call c{cls, method, {}};
        for (int i = 0; i < argc; ++i)
          c.args.push_back(argv[i] ? std::optional<std::string>(argv[i]) : std::nullopt);
        calls.push_back(c);
        if (c.method == "isActive") *out = 1;
        return c.method == "broken" ? HostCallStatus::Failed : HostCallStatus::Ok;
      });
  EXPECT_TRUE(HostClass::Exists("com.example.Known"));
  EXPECT_FALSE(HostClass::Exists("com.example.Missing"));
  EXPECT_THROW(HostClass("com.example.Missing"), HostClassNotFound);

  HostClass known("com.example.Known");
  known.CallStatic("send", {"one", std::nullopt, ""});
  EXPECT_TRUE(known.CallStaticBool("isActive", {}));
  EXPECT_THROW(known.CallStatic("broken", {}), HostCallFailed);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, (std::vector<std::optional<std::string>>{"one", std::nullopt, ""}));
}

TEST(StaticResetTest, DestroyingTheEngineStartsTheNextAsANewProcess) {
  int unobserved = 0;
  {
    Engine first(EngineOptions{});
    ComponentTypes::Register("Kept", [] { return std::unique_ptr<Component>(); });
    Console::AddCallback([](std::string_view, std::string_view, LogType) {});
    HostClass::SetCallFunction(
        [](const char*, const char*, int, const char* const*, int*) { return HostCallStatus::Ok; });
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
