// Frame loop costs against a plain baseline measured in the same run: 10,000 calls of
// std::function. Printed after the table as ratios (goal: resuming 10,000 tasks waiting
// for the next frame within 3x of the plain calls). The goal's ratio comes from one
// benchmark that alternates the two sides and compares their fastest rounds: the plain
// calls alone vary by half between processes and moments on a shared machine.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/alternating_rounds.h"
#include "bench/support/baselines.h"
#include "bench/support/ratio_reporter.h"
#include "engine/engine.h"
#include "engine/task.h"

namespace {

using namespace tn::engine;

constexpr int kCount = 10'000;

std::unique_ptr<Engine> BootedEngine() {
  EngineOptions options;
  options.clock = std::make_shared<ManualClock>();
  auto engine = std::make_unique<Engine>(std::move(options));
  engine->Boot(nullptr);
  return engine;
}

void BM_PlainFunctionCalls(benchmark::State& state) {
  tn::bench::PlainFunctionCalls(state, kCount);
}
BENCHMARK(BM_PlainFunctionCalls);

void BM_EmptyFrame(benchmark::State& state) {
  auto engine = BootedEngine();
  for (auto _ : state) engine->RunFrame();
}
BENCHMARK(BM_EmptyFrame);

// The same frame with the launch timeline on: its one frame event, written whole.
void BM_EmptyFrameTraced(benchmark::State& state) {
  const std::string file = "/tmp/tn_engine_bench_trace_" + std::to_string(::getpid()) + ".json";
  {
    EngineOptions options;
    options.clock = std::make_shared<ManualClock>();
    options.traceFile = file;
    auto engine = std::make_unique<Engine>(std::move(options));
    engine->Boot(nullptr);
    for (auto _ : state) engine->RunFrame();
  }
  std::remove(file.c_str());
}
BENCHMARK(BM_EmptyFrameTraced);

Task<void> EveryFrame(int64_t& counter) {
  for (;;) {
    co_await NextFrame();
    ++counter;
  }
}

void BM_ResumeNextFrameTasks(benchmark::State& state) {
  auto engine = BootedEngine();
  int64_t counter = 0;
  for (int i = 0; i < kCount; ++i) FireAndForget(EveryFrame(counter));
  engine->RunFrame();  // the parking queues reach their steady size
  for (auto _ : state) {
    engine->RunFrame();
    benchmark::DoNotOptimize(counter);
  }
  state.counters["tasks"] = kCount;
}
BENCHMARK(BM_ResumeNextFrameTasks);

// Rounds of the plain calls and of one frame resuming the tasks, alternating; counters:
// each side's fastest round and their ratio.
void BM_ResumeAgainstPlainCalls(benchmark::State& state) {
  auto engine = BootedEngine();
  int64_t taskCounter = 0;
  for (int i = 0; i < kCount; ++i) FireAndForget(EveryFrame(taskCounter));
  engine->RunFrame();
  int64_t counter = 0;
  std::vector<std::function<void()>> calls;
  calls.reserve(kCount);
  for (int i = 0; i < kCount; ++i) calls.emplace_back([&counter, i] { counter += i & 1; });
  tn::bench::AlternatingRounds rounds;
  for (auto _ : state) {
    rounds.Run(
        [&] {
          for (auto& call : calls) call();
          benchmark::DoNotOptimize(counter);
        },
        [&] {
          engine->RunFrame();
          benchmark::DoNotOptimize(taskCounter);
        });
  }
  rounds.Report(state, "plain_min_ns", "resume_min_ns");
}
// One long run: its minimums already are the fastest of many rounds.
BENCHMARK(BM_ResumeAgainstPlainCalls)->Iterations(10000)->Repetitions(1);

}  // namespace

int main(int argc, char** argv) {
  return tn::bench::RunWithRatios(argc, argv, 5, [](const tn::bench::RatioReporter& r) {
    r.PrintRatio("BM_EmptyFrame", "BM_PlainFunctionCalls", 0);
    r.PrintRatio("BM_EmptyFrameTraced", "BM_EmptyFrame", 0);
    r.PrintRatio("BM_ResumeNextFrameTasks", "BM_PlainFunctionCalls", 0);
    // Goal: resuming 10000 next-frame tasks within 3x of 10000 plain calls, fastest against
    // fastest of interleaved rounds.
    const std::string interleaved = "BM_ResumeAgainstPlainCalls/iterations:10000/repeats:1";
    const std::optional<double> plain = r.Counter(interleaved + ".plain_min_ns");
    const std::optional<double> resume = r.Counter(interleaved + ".resume_min_ns");
    if (plain && resume) {
      std::printf(
          "ratio of minimums, interleaved: resume %.1f us / plain calls %.1f us = %.3f "
          "(goal <= 3.0: %s)\n",
          *resume / 1e3, *plain / 1e3, *resume / *plain,
          *resume / *plain <= 3.0 ? "met" : "NOT met");
    }
  });
}
