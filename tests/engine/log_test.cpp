/*
 * Follows a log line from Debug or Console::Write to its two receivers: the sink, which gets a
 * channel number and text, and the callbacks, which get text, stack and type. The sink hears every
 * thread, while callbacks are held to the main thread and are not re-entered. The remaining tests
 * cover how an exception pointer is turned into a type name, a message and a full text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/failure.h"
#include "tests/support/engine_fixture.h"

namespace tn::engine {
namespace {

using EngineTest = tn::test::EngineFixture;

TEST_F(EngineTest, EveryKindReachesTheSinkOnItsChannelAndTheCallback) {
  std::vector<std::pair<int, std::string>> sink;
  Console::SetSink([&](int channel, std::string_view text) { sink.emplace_back(channel, text); });
  const struct {
    LogType type;
    int channel;
  } kinds[] = {{LogType::Log, 0},
               {LogType::Warning, 1},
               {LogType::Error, 2},
               {LogType::Assert, 2},
               {LogType::Exception, 2}};
  for (const auto& k : kinds) {
    // Both lists are emptied each round, so a size of exactly one catches a lost line as well as a
    // doubled one.
    sink.clear();
    logLines.clear();
    Console::Write(k.type, "line", "stack");
    ASSERT_EQ(sink.size(), 1u);
    EXPECT_EQ(sink[0], std::make_pair(k.channel, std::string("line")));
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0].type, k.type);
  }
}

TEST_F(EngineTest, CallbackRunsOnTheMainThreadOnlyAndCannotRecurse) {
  std::vector<std::string> sink;
  // The worker's line reaches the sink too, so the list is locked; calls needs no lock because the
  // callback must not run on the worker.
  std::mutex sinkMutex;
  Console::SetSink([&](int, std::string_view text) {
    std::lock_guard lock(sinkMutex);
    sink.emplace_back(text);
  });
  int calls = 0;
  Console::AddCallback([&](std::string_view text, std::string_view, LogType) {
    ++calls;
    Debug::Log(std::string("echo ") + std::string(text));  // reaches the sink only
  });
  std::thread([] { Debug::LogWarning("from worker"); }).join();
  EXPECT_EQ(calls, 0);
  Debug::Log("main");
  // The echo logged inside the callback does not call it again; otherwise this count would keep
  // growing.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sink, (std::vector<std::string>{"from worker", "main", "echo main"}));
}

TEST_F(EngineTest, LogExceptionNamesTheShortTypeAndCarriesOurStack) {
  std::string stack;
  Console::AddCallback([&](std::string_view, std::string_view s, LogType) { stack = s; });
  Debug::LogException(std::make_exception_ptr(HostCallFailed("a.B", "m")));
  EXPECT_TRUE(Logged(LogType::Exception, "HostCallFailed: host call failed: a.B.m"));
  // The top frame is where the failure was made, named.
  EXPECT_EQ(stack.rfind(" 0# tn::engine::HostCallFailed::HostCallFailed(", 0), 0u) << stack;
}

TEST(FailureNames, ShortNameIsTheLastTopLevelComponent) {
  EXPECT_EQ(ShortTypeName("std::runtime_error"), "runtime_error");
  // The "::" inside the angle brackets does not count as a separator, so the cut falls after
  // "a::".
  EXPECT_EQ(ShortTypeName("a::b<c::d>"), "b<c::d>");
  EXPECT_EQ(ShortTypeName("plain"), "plain");
  const FailureInfo info = DescribeFailure(std::make_exception_ptr(42));
  EXPECT_EQ(info.typeName, "int");
  EXPECT_TRUE(info.message.empty());
}

TEST(FailureTexts, MessageWithAFallbackAndTheFullText) {
  const auto boom = std::make_exception_ptr(std::runtime_error("boom"));
  EXPECT_EQ(FailureMessage(boom, "unknown failure"), "boom");
  EXPECT_EQ(FailureMessage(std::make_exception_ptr(42), "unknown failure"), "unknown failure");
  EXPECT_EQ(FailureMessage(nullptr), "");
  EXPECT_EQ(FailureFullText(DescribeFailure(boom)), "std::runtime_error: boom");
  // With an empty message the ": " is left out too, and the stack follows on a new line.
  EXPECT_EQ(FailureFullText({"int", "int", "", "frame 0\nframe 1"}), "int\nframe 0\nframe 1");
}

}  // namespace
}  // namespace tn::engine
