/*
 * Tests the queue that takes texts posted from any thread to a method that a component has
 * exposed, addressed by object name and method name. PostMessage only queues, and RunFrame hands
 * the texts over, so nothing arrives until a frame is run. Two limits apply: a byte limit that
 * makes PostMessage return false, and a time budget that ends one frame's delivery and leaves the
 * rest for later frames. The inbox components note each text with its frame number, which lets the
 * tests check order, delay and loss.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace tn::engine {
namespace {

using EngineTest = tn::test::EngineFixture;

// Both vectors grow by one per message, so frames[i] is the frame in which received[i] arrived.
class Inbox : public Component {
 public:
  std::vector<std::string> received;
  std::vector<int64_t> frames;

 protected:
  void Awake() override {
    ExposeMethod("OnNativeMessage", [this](const std::string& s) {
      received.push_back(s);
      frames.push_back(gameObject().engine().frameCount());
    });
  }
};

TEST_F(EngineTest, MessagesFromManyThreadsArriveAtTheNextFrameInOrderPerSender) {
  auto& inbox = engine->CreateObject("TNAOTManager").AddComponent<Inbox>();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        engine->PostMessage("TNAOTManager", "OnNativeMessage",
                            std::to_string(t) + ":" + std::to_string(i));
      }
    });
  }
  for (auto& s : senders) s.join();
  // Every sender has finished, yet nothing may have arrived: posting alone never calls the
  // handler.
  EXPECT_TRUE(inbox.received.empty());
  engine->RunFrame();
  ASSERT_EQ(inbox.received.size(), size_t{kThreads * kPerThread});
  std::map<int, int> nextPerThread;
  for (const std::string& m : inbox.received) {
    const int t = std::stoi(m.substr(0, m.find(':')));
    const int i = std::stoi(m.substr(m.find(':') + 1));
    // The map starts each sender at 0, so a gap, a repeat or a swap fails here. "2:17" is right
    // only as the eighteenth text from thread 2; how the threads interleave is left open.
    EXPECT_EQ(i, nextPerThread[t]++) << "out of order from thread " << t;
  }
  for (int64_t f : inbox.frames) EXPECT_EQ(f, 1);
}

TEST_F(EngineTest, MessagesPostedWhileSendersRunAndFramesTurnAreAllDelivered) {
  auto& inbox = engine->CreateObject("TNAOTManager").AddComponent<Inbox>();
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 0; i < 2000; ++i)
      engine->PostMessage("TNAOTManager", "OnNativeMessage", std::to_string(i));
    done = true;
  });
  while (!done) engine->RunFrame();
  sender.join();
  // The sender may post its last texts after the loop's final frame has delivered and before done
  // is seen, so one more frame is needed to collect them.
  engine->RunFrame();
  ASSERT_EQ(inbox.received.size(), 2000u);
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(inbox.received[i], std::to_string(i));
}

// An engine of its own, for queue and budget settings of the test's choosing.
std::unique_ptr<Engine> EngineWith(std::shared_ptr<ManualClock> clock, size_t queueBytes,
                                   double budgetSeconds) {
  EngineOptions options;
  options.clock = std::move(clock);
  options.messageQueueMaxBytes = queueBytes;
  options.messageDeliveryBudgetSeconds = budgetSeconds;
  auto engine = std::make_unique<Engine>(std::move(options));
  engine->Boot(nullptr);
  return engine;
}

TEST(MessageQueueTest, AFullQueueRefusesTheSenderAndLosesNothingItTook) {
  auto engine = EngineWith(std::make_shared<ManualClock>(), 4096, 1.0);
  auto& inbox = engine->CreateObject("TNAOTManager").AddComponent<Inbox>();
  const std::string text(1000, 'x');
  int accepted = 0;
  // The loop stops at the first refusal, so accepted counts only texts the queue took. Each is
  // 1001 bytes, and four make 4004, so the limit of 4096 can never hold a fifth.
  while (engine->PostMessage("TNAOTManager", "OnNativeMessage", text + std::to_string(accepted)))
    ++accepted;
  // Texts and a fixed cost per message count, so a few fit and never more than the room.
  EXPECT_GE(accepted, 3);
  EXPECT_LE(engine->queuedMessageBytes(), 4096u);
  // This text is 1013 bytes, longer than the 1001 just refused, so it cannot fit in the room left
  // either.
  EXPECT_FALSE(engine->PostMessage("TNAOTManager", "OnNativeMessage", "small enough?" + text));
  engine->RunFrame();
  ASSERT_EQ(inbox.received.size(), static_cast<size_t>(accepted));
  for (int i = 0; i < accepted; ++i) EXPECT_EQ(inbox.received[i], text + std::to_string(i));
  EXPECT_EQ(engine->queuedMessageBytes(), 0u);
  // Delivered messages free their room.
  EXPECT_TRUE(engine->PostMessage("TNAOTManager", "OnNativeMessage", text));
  // A message larger than the whole room is never taken.
  EXPECT_FALSE(engine->PostMessage("TNAOTManager", "OnNativeMessage", std::string(5000, 'y')));
}

// Each message takes 3 ms of the clock's time to handle.
class SlowInbox : public Component {
 public:
  // Set by the test after AddComponent returns. The handler reads it only on delivery, so it must
  // be assigned before the first frame that has a message.
  std::shared_ptr<ManualClock> clock;
  std::vector<std::pair<std::string, int64_t>> received;  // text, frame

 protected:
  void Awake() override {
    ExposeMethod("OnNativeMessage", [this](const std::string& s) {
      received.emplace_back(s, gameObject().engine().frameCount());
      // Handling a message is what moves the time on, which makes the point where the budget runs
      // out exact and independent of the machine's speed.
      clock->Advance(0.003);
    });
  }
};

TEST(MessageQueueTest, OneFrameDeliversWithinItsBudgetAndTheBacklogFollowsInOrder) {
  auto clock = std::make_shared<ManualClock>();
  auto engine = EngineWith(clock, EngineOptions::DefaultMessageQueueMaxBytes, 0.008);
  auto& inbox = engine->CreateObject("TNAOTManager").AddComponent<SlowInbox>();
  inbox.clock = clock;
  for (int i = 0; i < 8; ++i)
    engine->PostMessage("TNAOTManager", "OnNativeMessage", std::to_string(i));
  engine->RunFrame();  // 3, 6, 9 ms: the third message ends the frame's delivery
  EXPECT_EQ(inbox.received.size(), 3u);
  // Messages 3 to 7 are still waiting, so this one must queue behind them and arrive last, in
  // frame 3.
  engine->PostMessage("TNAOTManager", "OnNativeMessage", "late");
  // The clock already stands at 9 ms, past the 8 ms budget, so three more messages can arrive only
  // if the budget counts from each frame's own start.
  engine->RunFrame();
  engine->RunFrame();
  const std::vector<std::pair<std::string, int64_t>> expected{
      {"0", 1}, {"1", 1}, {"2", 1}, {"3", 2}, {"4", 2}, {"5", 2}, {"6", 3}, {"7", 3}, {"late", 3}};
  EXPECT_EQ(inbox.received, expected);

  // A message slower than the whole budget still moves the queue by one each frame.
  auto slow = EngineWith(clock, EngineOptions::DefaultMessageQueueMaxBytes, 0.001);
  auto& slowInbox = slow->CreateObject("TNAOTManager").AddComponent<SlowInbox>();
  slowInbox.clock = clock;
  for (int i = 0; i < 3; ++i)
    slow->PostMessage("TNAOTManager", "OnNativeMessage", std::to_string(i));
  // One message costs 3 ms against a budget of 1 ms; if the budget were checked before the first
  // message, the queue could stall for good.
  for (int frame = 1; frame <= 3; ++frame) {
    slow->RunFrame();
    EXPECT_EQ(slowInbox.received.size(), static_cast<size_t>(frame));
  }
}

TEST_F(EngineTest, MessagePostedDuringAFrameWaitsForTheNextOne) {
  auto& inbox = engine->CreateObject("TNAOTManager").AddComponent<Inbox>();
  engine->AddFrameHook(FramePhase::Update, [&] {
    // The frame check makes the hook post once; without it the second frame would post another
    // copy.
    if (engine->frameCount() == 1) engine->PostMessage("TNAOTManager", "OnNativeMessage", "late");
  });
  engine->RunFrame();
  EXPECT_TRUE(inbox.received.empty());
  engine->RunFrame();
  EXPECT_EQ(inbox.received, std::vector<std::string>{"late"});
  EXPECT_EQ(inbox.frames, std::vector<int64_t>{2});
}

TEST_F(EngineTest, UndeliverableMessagesAreWarnedAbout) {
  engine->CreateObject("TNAOTManager").AddComponent<Inbox>();
  engine->PostMessage("Nobody", "OnNativeMessage", "x");
  // The object exists and has an exposed method, so this message fails on the method name alone,
  // while the one before fails on the object name.
  engine->PostMessage("TNAOTManager", "NoSuchMethod", "x");
  engine->RunFrame();
  EXPECT_TRUE(Logged(LogType::Warning, "Nobody"));
  EXPECT_TRUE(Logged(LogType::Warning, "NoSuchMethod"));
}

}  // namespace
}  // namespace tn::engine
