// The module through its C ABI only: start-up, bad configurations, and a destroy/create
// cycle that behaves as a new process.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/module_harness.h"

namespace tn::test {
namespace {

class ModuleLifecycleTest : public ModuleHarness {};

TEST_F(ModuleLifecycleTest, BootsAndRunsFramesOnTheSharedLibrary) {
  ASSERT_NE(Create(), nullptr);
  EXPECT_TRUE(HasConsole("Module start: platform=Linux", 0));
  Frames(120);
  // Undeliverable host messages are warned about, never fatal.
  Send("NoSuchObject", "OnNativeMessage", "{}");
  Frames(1);
  EXPECT_TRUE(HasConsole("NoSuchObject", 1));
}

TEST_F(ModuleLifecycleTest, BadConfigurationIsRefusedWithoutCrashing) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "not valid JSON"},
      {"null", "must be a JSON object"},
      {R"({"builtinDir":"/no/such","dataDir":"/tmp"})", "not an existing directory"},
      {R"({"builtinDir":")" + builtinDir().string() + R"(","dataDir":")" + dataDir().string() +
           R"(","clock":"sundial"})",
       "\"clock\" must be one of steady, manual"},
      {R"({"builtinDir":")" + builtinDir().string() + R"(","dataDir":")" + dataDir().string() +
           R"(","device":{"screenWidth":"wide"}})",
       "\"device.screenWidth\" must be an integer"},
  };
  for (const auto& [text, expected] : cases) {
    const std::optional<std::string> error = CreateFails(text);
    ASSERT_TRUE(error.has_value()) << text;
    EXPECT_NE(error->find(expected), std::string::npos) << *error;
  }
  // A refused configuration leaves nothing behind: a good one starts.
  EXPECT_NE(Create(), nullptr);
}

TEST_F(ModuleLifecycleTest, DestroyThenCreateIsANewProcess) {
  ASSERT_NE(Create(), nullptr);
  Frames(30);
  Destroy();
  ClearRecords();
  ASSERT_NE(Create(), nullptr);
  // The new module boots again from the start.
  EXPECT_TRUE(HasConsole("Module start:", 0));
  Frames(30);
}

TEST_F(ModuleLifecycleTest, MessagesFromHostThreadsDuringFramesAreSafe) {
  ASSERT_NE(Create(), nullptr);
  constexpr int kPerThread = 1000;
  std::atomic<int> running{3};
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string text = std::to_string(t) + ":" + std::to_string(i);
        tn_module_send(module(), "Nobody", "OnNativeMessage", text.c_str());
        if (i % 100 == 0) tn_module_low_memory(module());
      }
      --running;
    });
  }
  while (running > 0) Frames(1);
  for (auto& s : senders) s.join();
  Frames(1);
  // Every message was handled (here: warned about as undeliverable), none lost.
  int warnings = 0;
  for (const ConsoleLine& line : ConsoleLines())
    warnings += line.text.find("Nobody") != std::string::npos;
  EXPECT_EQ(warnings, 3 * kPerThread);
}

}  // namespace
}  // namespace tn::test
