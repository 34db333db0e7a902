#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace tn::engine {
namespace {

using testing::EngineTest;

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
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        engine->PostMessage("TNAOTManager", "OnNativeMessage",
                            std::to_string(t) + ":" + std::to_string(i));
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_TRUE(inbox.received.empty());
  engine->RunFrame();
  ASSERT_EQ(inbox.received.size(), size_t{kThreads * kPerThread});
  std::map<int, int> nextPerThread;
  for (const std::string& m : inbox.received) {
    const int t = std::stoi(m.substr(0, m.find(':')));
    const int i = std::stoi(m.substr(m.find(':') + 1));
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
  engine->RunFrame();
  ASSERT_EQ(inbox.received.size(), 2000u);
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(inbox.received[i], std::to_string(i));
}

TEST_F(EngineTest, MessagePostedDuringAFrameWaitsForTheNextOne) {
  auto& inbox = engine->CreateObject("TNAOTManager").AddComponent<Inbox>();
  engine->AddFrameHook(FramePhase::Update, [&] {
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
  engine->PostMessage("TNAOTManager", "NoSuchMethod", "x");
  engine->RunFrame();
  EXPECT_TRUE(Logged(LogType::Warning, "Nobody"));
  EXPECT_TRUE(Logged(LogType::Warning, "NoSuchMethod"));
}

}  // namespace
}  // namespace tn::engine
