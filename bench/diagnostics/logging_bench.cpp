// Logging and crash reporting against plain work on the same lines, measured in one run.
// Goals, printed after the table:
//   a warning line dropped by the 0.3 s flood throttle         <= 200 ns in the handler,
//                                                                 and no heap allocation
//   WriteCaptured of a 10,000-unit prefixed message            <= 4 shrink rounds and
//                                                                 <= 3x one
//                                                                 boost::json::serialize
//                                                                 of the final wrapper
//   WriteCaptured of the short lines most often sent           <= 3x one
//   (a tagged line, a JSON object, a realtime tagged line)        boost::json::serialize
//                                                                 of the same wrapper
//   100,000 identical error lines in one manual-clock second   exactly 1 breadcrumb call
// The heap allocations of each WriteCaptured call are counters, to compare builds by.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "bench/support/alloc_counter.h"
#include "bench/support/ratio_reporter.h"
#include "bridge/unity_bridge.h"
#include "diagnostics/host_log_normalizer.h"
#include "diagnostics/tn_aot_crashlytics_bridge.h"
#include "diagnostics/tn_unity_log.h"
#include "engine/engine.h"
#include "engine/log.h"

namespace {

using tn::engine::LogType;
using TovaCommon::TNAOTCrashlyticsBridge;
using Tovana::UnityBridge::TNUnityLog;
namespace HostLogNormalizer = Tovana::UnityBridge::HostLogNormalizer;
using Tovana::UnityBridge::TNUnityLogLevel;
namespace json = boost::json;

constexpr std::string_view kCrashClass = "com.tovana.app.utils.UnityCrashlyticsBridge";
constexpr std::string_view kBridgeClass = "com.tovana.app.unity.bridge.UnityBridge";

// An engine booted with the crash bridge, whose host drops every call but counts them.
struct BenchEngine {
  explicit BenchEngine(bool withCrashBridge = true) {
    tn::engine::EngineOptions options;
    options.clock = clock;
    options.hostCall = [this](const char* cls, const char* method, int, const char* const*,
                              int* out) {
      if (method == nullptr) return tn::engine::HostCallStatus::Ok;
      const std::string_view c(cls);
      if (c == kCrashClass && std::string_view(method) == "log") ++breadcrumbs;
      if (c == kBridgeClass) ++envelopes;
      *out = 0;  // realtime capture off, as on most devices
      return tn::engine::HostCallStatus::Ok;
    };
    engine = std::make_unique<tn::engine::Engine>(std::move(options));
    if (withCrashBridge) {
      engine->AddStartupHook(tn::engine::StartupPhase::Earliest,
                             &TNAOTCrashlyticsBridge::ResetBootState);
      engine->AddStartupHook(tn::engine::StartupPhase::BeforeSceneLoad,
                             &TNAOTCrashlyticsBridge::Boot);
    }
    engine->Boot(nullptr);
    Frame(5.0);
  }
  void Frame(double seconds) {
    clock->Advance(seconds);
    engine->RunFrame();
  }
  std::shared_ptr<tn::engine::ManualClock> clock = std::make_shared<tn::engine::ManualClock>();
  std::atomic<long> breadcrumbs{0};
  long envelopes = 0;
  std::unique_ptr<tn::engine::Engine> engine;
};

const std::string kWarning = "UIPrefabsManager: template cache miss for LessonCard, loading again";

// --- flood throttle

// Heap allocations per call of f, counted over a thousand calls.
template <typename F>
double AllocationsPerCall(F&& f) {
  constexpr int kCalls = 1000;
  tn::bench::AllocScope scope;
  for (int i = 0; i < kCalls; ++i) f();
  return static_cast<double>(scope.allocations()) / kCalls;
}

// The handler alone, for a warning inside the window of an accepted one.
void BM_DroppedWarningHandler(benchmark::State& state) {
  BenchEngine bench;
  TNAOTCrashlyticsBridge::OnUnityLog("accepted", "", LogType::Warning);
  const long before = bench.breadcrumbs;
  const auto drop = [] { TNAOTCrashlyticsBridge::OnUnityLog(kWarning, "", LogType::Warning); };
  for (auto _ : state) drop();
  if (bench.breadcrumbs != before) state.SkipWithError("a dropped line reached the host");
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_line"] = AllocationsPerCall(drop);
}

// A whole engine warning line (console, callbacks, the bridge dropping it) ...
void BM_DroppedWarningLine(benchmark::State& state) {
  BenchEngine bench;
  tn::engine::Debug::LogWarning("accepted");
  const auto line = [] { tn::engine::Debug::LogWarning(kWarning); };
  for (auto _ : state) line();
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_line"] = AllocationsPerCall(line);
}

// ... against the same line on an engine nobody listens to.
void BM_WarningLineNoListener(benchmark::State& state) {
  BenchEngine bench(false);
  for (auto _ : state) tn::engine::Debug::LogWarning(kWarning);
  state.SetItemsProcessed(state.iterations());
}

// --- the host log's shrink loop

// A 10,000-unit prefixed line: plain prose (0), or one dense with quotes that the JSON
// text must escape (1), which makes the first fitting round overflow.
std::string LongPrefixedMessage(int kind) {
  std::string m = "[LOG] ";
  for (int i = 0; m.size() < 10006; ++i) {
    m += kind == 0 ? "lesson " + std::to_string(i) + " step done, next page loaded; "
                   : "lesson " + std::to_string(i) + " \"step\" done; ";
  }
  m.resize(10006);
  return m;
}

// WriteCaptured of line against one compact serialization of the JSON it sends by Boost's
// serializer (what a caller without the module would use), interleaved in one loop so
// that a machine whose load changes between two benchmarks cannot skew the ratio.
// Counters: ratio, each side's nanoseconds and WriteCaptured's heap allocations per call.
void WriteCapturedAgainstSerialize(benchmark::State& state, const std::string& line,
                                   bool realtime) {
  BenchEngine bench(false);
  std::string sent;
  HostLogNormalizer::TryNormalizeMessageJson(
      line,
      realtime ? TNUnityLog::MaxHostLogJsonLengthBeforeMarker : TNUnityLog::MaxHostLogJsonLength,
      sent);
  if (realtime) HostLogNormalizer::AppendRealtimeCapturedMarkerInPlace(sent);
  const json::value dom = json::parse(sent);
  const auto write = [&] {
    benchmark::DoNotOptimize(TNUnityLog::WriteCaptured(TNUnityLogLevel::Info, line, realtime));
  };
  using Clock = std::chrono::steady_clock;
  Clock::duration serializeTime{};
  Clock::duration writeTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(json::serialize(dom));
    const auto t1 = Clock::now();
    write();
    const auto t2 = Clock::now();
    serializeTime += t1 - t0;
    writeTime += t2 - t1;
  }
  if (bench.envelopes != static_cast<long>(state.iterations()))
    state.SkipWithError("records missing");
  const auto n = static_cast<double>(state.iterations());
  state.counters["ratio"] =
      static_cast<double>(writeTime.count()) / static_cast<double>(serializeTime.count());
  state.counters["writeNs"] = std::chrono::duration<double, std::nano>(writeTime).count() / n;
  state.counters["serializeNs"] =
      std::chrono::duration<double, std::nano>(serializeTime).count() / n;
  state.counters["allocs_per_call"] = AllocationsPerCall(write);
}

// The long lines, and the shrink rounds their wrapper takes.
void BM_WriteCapturedAgainstSerialize(benchmark::State& state) {
  const std::string message = LongPrefixedMessage(static_cast<int>(state.range(0)));
  WriteCapturedAgainstSerialize(state, message, false);
  // The rounds depend on the message only: one normalisation tells them.
  HostLogNormalizer::Effort effort;
  std::string wrapper;
  HostLogNormalizer::TryNormalizeMessageJson(message, TNUnityLog::MaxHostLogJsonLength, wrapper,
                                             &effort);
  state.counters["rounds"] = effort.wrapRounds;
}

// The lines most often sent: a short tagged line (0), a short JSON object (1) and a tagged
// line already shown on the realtime console (2).
void BM_WriteCapturedShortLine(benchmark::State& state) {
  const std::string tagged = "[Net] retry 2 after a timeout of 30 s";
  const std::string object =
      R"({"message":"lesson saved","eventName":"lesson_saved","attributes":{}})";
  const int64_t kind = state.range(0);
  WriteCapturedAgainstSerialize(state, kind == 1 ? object : tagged, kind == 2);
}

// The bridge's share of WriteCaptured: sending the finished record.
void BM_SendFinalRecord(benchmark::State& state) {
  BenchEngine bench(false);
  std::string wrapper;
  HostLogNormalizer::TryNormalizeMessageJson(LongPrefixedMessage(static_cast<int>(state.range(0))),
                                             TNUnityLog::MaxHostLogJsonLength, wrapper);
  json::object params;
  params["level"] = "info";
  params["json"] = wrapper;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Tovana::UnityBridge::UnityBridge::TrySendRaw("logging.write", params));
  }
}

// --- error flood

constexpr int kFloodLines = 100000;

void BM_ErrorFloodOneSecond(benchmark::State& state) {
  BenchEngine bench;
  const std::string line =
      "NullReferenceException: Object reference not set to an instance of an object";
  const std::string stack = "LessonPlayer.Update () (at Assets/Scripts/LessonPlayer.cs:42)";
  long worstBreadcrumbs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TNAOTCrashlyticsBridge::ResetBootState();
    bench.Frame(2.0);
    const long before = bench.breadcrumbs;
    state.ResumeTiming();
    for (int i = 0; i < kFloodLines; ++i) {
      tn::engine::Console::Write(LogType::Error, line, stack);
      bench.clock->Advance(0.99 / kFloodLines);  // all inside one second of manual time
    }
    worstBreadcrumbs = std::max(worstBreadcrumbs, bench.breadcrumbs - before);
  }
  state.counters["breadcrumbs"] = static_cast<double>(worstBreadcrumbs);
  if (worstBreadcrumbs != 1) state.SkipWithError("the flood did not reach the host exactly once");
  state.SetItemsProcessed(state.iterations() * kFloodLines);
}

// First: run after the benchmarks that boot the crash bridge, this one reads 10-20%
// slower within the same program (not pinned down; a fresh process does not show it).
BENCHMARK(BM_WriteCapturedAgainstSerialize)->Arg(0)->Arg(1);
BENCHMARK(BM_WriteCapturedShortLine)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_DroppedWarningHandler);
BENCHMARK(BM_DroppedWarningLine);
BENCHMARK(BM_WarningLineNoListener);
BENCHMARK(BM_SendFinalRecord)->Arg(0)->Arg(1);
BENCHMARK(BM_ErrorFloodOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintAbsolute("BM_DroppedWarningHandler", 200);
  reporter.PrintAbsolute("BM_DroppedWarningLine", 200);
  reporter.PrintCounter("BM_DroppedWarningHandler.allocs_per_line", 0, 0);
  reporter.PrintCounter("BM_DroppedWarningLine.allocs_per_line", 0, 0);
  // What listening costs.
  reporter.PrintRatio("BM_DroppedWarningLine", "BM_WarningLineNoListener", 0);
  for (const char* run :
       {"BM_WriteCapturedAgainstSerialize/0", "BM_WriteCapturedAgainstSerialize/1"}) {
    reporter.PrintCounter(std::string(run) + ".rounds", 1, 4);
    reporter.PrintCounter(std::string(run) + ".ratio", 0, 3);
  }
  for (const char* run : {"BM_WriteCapturedShortLine/0", "BM_WriteCapturedShortLine/1",
                          "BM_WriteCapturedShortLine/2"})
    reporter.PrintCounter(std::string(run) + ".ratio", 0, 3);
  reporter.PrintCounter("BM_ErrorFloodOneSecond.breadcrumbs", 1, 1);
  benchmark::Shutdown();
  return 0;
}
