// Host message delivery, on the steady clock as a device runs it.
//
// BM_DeliverMessages: 10,000 queued messages delivered to a receiver, against 10,000
// plain std::function calls measured in the same run (delivery per message, as a ratio).
// BM_FloodWorstFrame: eight threads send flat out while the main thread runs frames at
// 60 a second for one second;
// the counters say how long the worst frame took (in real time, and in the main thread's
// own processor time, which leaves out a loaded machine's preemption), how many messages
// a frame delivered,
// how many sends the full queue refused and how much the queue held at most (goals: the
// worst frame within one 60 fps frame, the queue within its 64 MiB).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/support/baselines.h"
#include "bench/support/ratio_reporter.h"
#include "engine/engine.h"

namespace {

using namespace tn::engine;

constexpr int kCount = 10'000;
constexpr char kEnvelope[] = R"({"method":"system.ping","params":{"seq":12345}})";

class Receiver : public Component {
 public:
  int64_t received = 0;

 protected:
  void Awake() override {
    ExposeMethod("OnNativeMessage", [this](const std::string& s) { received += !s.empty(); });
  }
};

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::unique_ptr<Engine> BootedEngine() {
  EngineOptions options;
  options.clock = std::make_shared<SteadyClock>();
  auto engine = std::make_unique<Engine>(std::move(options));
  engine->Boot(nullptr);
  // Objects the content would have, so the receiver's lookup is not the only one.
  for (int i = 0; i < 20; ++i) engine->CreateObject("Object" + std::to_string(i));
  return engine;
}

void BM_PlainFunctionCalls(benchmark::State& state) {
  tn::bench::PlainFunctionCalls(state, kCount);
}
BENCHMARK(BM_PlainFunctionCalls);

void BM_DeliverMessages(benchmark::State& state) {
  auto engine = BootedEngine();
  auto& receiver = engine->CreateObject("TNAOTManager").AddComponent<Receiver>();
  engine->RunFrame();
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kCount; ++i)
      engine->PostMessage("TNAOTManager", "OnNativeMessage", kEnvelope);
    const int64_t target = receiver.received + kCount;
    state.ResumeTiming();
    while (receiver.received < target) {
      engine->RunFrame();
      ++frames;
    }
  }
  state.counters["messages"] = kCount;
  state.counters["frames_per_batch"] =
      static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DeliverMessages);

void BM_FloodWorstFrame(benchmark::State& state) {
  constexpr int kSenders = 8;
  constexpr auto kFlood = std::chrono::seconds(1);
  for (auto _ : state) {
    auto engine = BootedEngine();
    auto& receiver = engine->CreateObject("TNAOTManager").AddComponent<Receiver>();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> refused{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
      senders.emplace_back([&] {
        while (!stop.load(std::memory_order_relaxed)) {
          if (!engine->PostMessage("TNAOTManager", "OnNativeMessage", kEnvelope))
            refused.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    // The flood is on once the senders run.
    while (engine->queuedMessageBytes() == 0) std::this_thread::yield();
    double worstMs = 0;
    double worstCpuMs = 0;  // the main thread's own work, without the machine's preemption
    size_t peakBytes = 0;
    int64_t frames = 0;
    // Paced at 60 frames a second, as a host runs them: the senders fill the queue
    // between frames.
    const auto end = std::chrono::steady_clock::now() + kFlood;
    auto nextFrame = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_until(nextFrame);
      nextFrame += std::chrono::microseconds(16'667);
      peakBytes = std::max(peakBytes, engine->queuedMessageBytes());
      const auto begin = std::chrono::steady_clock::now();
      const double cpuBegin = ThreadCpuMs();
      engine->RunFrame();
      worstCpuMs = std::max(worstCpuMs, ThreadCpuMs() - cpuBegin);
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - begin;
      worstMs = std::max(worstMs, took.count());
      ++frames;
    }
    stop = true;
    for (auto& s : senders) s.join();
    state.counters["worst_frame_ms"] = worstMs;
    state.counters["worst_frame_cpu_ms"] = worstCpuMs;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["delivered_per_frame"] =
        static_cast<double>(receiver.received) / static_cast<double>(frames);
    state.counters["refused_sends"] = static_cast<double>(refused.load());
    state.counters["peak_queue_mb"] = static_cast<double>(peakBytes) / (1 << 20);
  }
}
BENCHMARK(BM_FloodWorstFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tn::bench::RunWithRatios(argc, argv, 3, [](const tn::bench::RatioReporter& r) {
    // Delivery of one message against one plain call (both per 10,000).
    r.PrintRatio("BM_DeliverMessages", "BM_PlainFunctionCalls", 0);
    r.PrintCounter("BM_FloodWorstFrame/iterations:1/real_time.worst_frame_ms", 0, 17);
    r.PrintCounter("BM_FloodWorstFrame/iterations:1/real_time.worst_frame_cpu_ms", 0, 17);
    r.PrintCounter("BM_FloodWorstFrame/iterations:1/real_time.peak_queue_mb", 0, 64);
    r.PrintCounter("BM_FloodWorstFrame/iterations:1/real_time.delivered_per_frame", 1, 1e9);
  });
}
