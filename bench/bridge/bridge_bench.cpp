// The envelope core against plain Boost.JSON work on the same text, measured in one run.
// Goals, printed after the table:
//   a small inbound notification dispatched to a host that returns at once <= 1.5x its
//     default-heap parse, and >= 1M a second on one core
//   a 1 MiB / 5 MiB inbound response completing a pending request     <= 1.1x parsing it
//     into the same per-envelope arena the dispatch uses
//   the peak extra heap of dispatching a 5 MiB response             <= that of a raw
//     default-heap parse of the same text into a DOM
//   an outbound request envelope built and handed to a discarding host  <= 1.5x building
//     the same envelope DOM and boost::json::serialize (params copied alike, untimed)
//   the module's JSON writer on the DOM of a 1 MiB envelope         <= 1.2x
//     boost::json::serialize of it
// The two inbound time goals compare the fastest of alternating rounds of both sides; the
// separate benchmarks in the table show the same work for comparison.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "bench/support/alloc_counter.h"
#include "bench/support/alternating_rounds.h"
#include "bench/support/ratio_reporter.h"
#include "bridge/envelope_arena.h"
#include "bridge/unity_bridge.h"
#include "engine/engine.h"
#include "engine/json_writer.h"

namespace {

using namespace Tovana::UnityBridge;
namespace json = boost::json;
using tn::engine::Task;

constexpr const char* kSmallNotification =
    R"({"method":"system.appStateChanged","params":{"state":"foreground","since":1734921600}})";

// Requests per outer iteration of the outbound benchmark: the cleanup between batches runs
// outside the timing.
constexpr int kBatch = 64;

class InstantHost : public IUnityBridgeHost {
 public:
  Task<json::value> HandleUnityBridgeMethod(std::string_view, const json::value*) override {
    ++calls;
    co_return json::value();
  }
  long calls = 0;
};

// An engine whose host takes every envelope and drops it.
struct BenchEngine {
  BenchEngine() {
    tn::engine::EngineOptions options;
    options.clock = std::make_shared<tn::engine::ManualClock>();
    options.hostCall = [this](const char*, const char* method, int, const char* const*, int*) {
      if (method != nullptr) ++sent;
      return tn::engine::HostCallStatus::Ok;
    };
    engine = std::make_unique<tn::engine::Engine>(std::move(options));
    engine->Boot(nullptr);
  }
  long sent = 0;
  std::unique_ptr<tn::engine::Engine> engine;
};

// A response of about `bytes` bytes with a realistic mix of members. The id is written
// right-aligned in a fixed-width field so each iteration can patch it in place.
struct LargeResponse {
  explicit LargeResponse(size_t bytes) {
    text = R"({"id":                    ,"result":{"items":[)";
    idEnd = text.find(',');
    for (int i = 0; text.size() < bytes; ++i) {
      if (i > 0) text += ',';
      text += R"({"id":)" + std::to_string(i) + R"(,"title":"Lesson )" + std::to_string(i) +
              R"( \u00e9t\u00e9","score":)" + std::to_string(i * 0.25) +
              R"(,"done":true,"tags":["phonics","level-2"],"progress":{"step":3,"of":12}})";
    }
    text += "]}}";
  }
  void SetId(int64_t id) {
    const std::string digits = std::to_string(id);
    std::fill(text.begin() + 6, text.begin() + static_cast<std::ptrdiff_t>(idEnd), ' ');
    text.replace(idEnd - digits.size(), digits.size(), digits);
  }
  std::string text;
  size_t idEnd = 0;
};

json::value SessionParams() {
  return json::parse(R"({"lessonInstanceId":"5f0c7d2e-9a41-4c1b-8f5e-2b7d9e3a6c10",
    "courseSessionId":"cs-20261223-000417","courseId":"course-phonics-level-2",
    "courseName":"Phonics Adventures: Level 2","courseType":"phonics","sectionId":"section-07",
    "levelNumber":"2","unitNumber":"7","partNumber":"3","entryType":"map","scene":"HomePage",
    "branchCode":"A","branchLevelNumber":"2","playGameIds":"g1,g2,g3","isTrialLesson":false,
    "commonParamAfter":{"source":"map","abGroup":"b","retry":0},"score":97.5})");
}

void BM_ParseSmallNotification(benchmark::State& state) {
  for (auto _ : state) {
    json::value v = json::parse(kSmallNotification);
    benchmark::DoNotOptimize(v);
  }
}

void BM_DispatchSmallNotification(benchmark::State& state) {
  BenchEngine bench;
  auto host = std::make_shared<InstantHost>();
  UnityBridge::AttachHost(host);
  for (auto _ : state) UnityBridge::DispatchInbound(kSmallNotification);
  if (host->calls != static_cast<long>(state.iterations()))
    state.SkipWithError("host missed calls");
  state.SetItemsProcessed(state.iterations());
}

// Raw parse into the default heap, dropped node by node; its peak heap is the memory
// goal's baseline.
void BM_ParseLargeResponse(benchmark::State& state) {
  LargeResponse response(static_cast<size_t>(state.range(0)));
  response.SetId(1);
  for (auto _ : state) {
    json::value v = json::parse(response.text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(response.text.size()));
  tn::bench::AllocScope scope;
  { json::value v = json::parse(response.text); }
  state.counters["peak_x_payload"] =
      static_cast<double>(scope.peakBytes()) / static_cast<double>(response.text.size());
}

// The parse the dispatch does: into the per-envelope arena, freed in one step.
void BM_ArenaParseLargeResponse(benchmark::State& state) {
  LargeResponse response(static_cast<size_t>(state.range(0)));
  response.SetId(1);
  for (auto _ : state) {
    json::value v = json::parse(response.text, EnvelopeArena(response.text.size()));
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(response.text.size()));
}

// The response is dispatched and the waiting request sees it at the next frame; both the
// dispatch and that frame (which hands over and drops the result) are timed.
void BM_DispatchLargeResponse(benchmark::State& state) {
  BenchEngine bench;
  LargeResponse response(static_cast<size_t>(state.range(0)));
  int64_t id = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Task<json::value> request = UnityBridge::RequestRaw("offline.getCachedList");
    response.SetId(++id);
    state.ResumeTiming();
    UnityBridge::DispatchInbound(response.text);
    bench.engine->RunFrame();
    if (!request.IsDone()) state.SkipWithError("request did not complete");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(response.text.size()));
  // Peak heap from the dispatch until the caller has taken and dropped the result.
  Task<json::value> request = UnityBridge::RequestRaw("offline.getCachedList");
  response.SetId(++id);
  tn::bench::AllocScope scope;
  UnityBridge::DispatchInbound(response.text);
  bench.engine->RunFrame();
  if (!request.IsDone()) state.SkipWithError("request did not complete");
  { Task<json::value> taken = std::move(request); }
  state.counters["peak_x_payload"] =
      static_cast<double>(scope.peakBytes()) / static_cast<double>(response.text.size());
}

// The two goals on inbound time, each side measured in alternating rounds (see
// AlternatingRounds): the table's separate benchmarks run minutes apart on a busy machine.
constexpr int kSmallRound = 256;

void BM_SmallNotificationRounds(benchmark::State& state) {
  BenchEngine bench;
  auto host = std::make_shared<InstantHost>();
  UnityBridge::AttachHost(host);
  tn::bench::AlternatingRounds rounds;
  for (auto _ : state) {
    rounds.Run(
        [] {
          for (int i = 0; i < kSmallRound; ++i) {
            json::value v = json::parse(kSmallNotification);
            benchmark::DoNotOptimize(v);
          }
        },
        [] {
          for (int i = 0; i < kSmallRound; ++i) UnityBridge::DispatchInbound(kSmallNotification);
        });
  }
  if (host->calls != static_cast<long>(state.iterations()) * kSmallRound)
    state.SkipWithError("host missed calls");
  state.counters["parse_min_ns"] = rounds.baselineNs() / kSmallRound;
  state.counters["dispatch_min_ns"] = rounds.measuredNs() / kSmallRound;
  state.counters["ratio"] = rounds.measuredNs() / rounds.baselineNs();
}

void BM_LargeResponseRounds(benchmark::State& state) {
  BenchEngine bench;
  LargeResponse response(static_cast<size_t>(state.range(0)));
  int64_t id = 0;
  tn::bench::AlternatingRounds rounds;
  for (auto _ : state) {
    Task<json::value> request = UnityBridge::RequestRaw("offline.getCachedList");
    response.SetId(++id);
    rounds.Run(
        [&] {
          json::value v = json::parse(response.text, EnvelopeArena(response.text.size()));
          benchmark::DoNotOptimize(v);
        },
        [&] {
          // The caller takes the result and drops it, as the parse side drops its DOM.
          UnityBridge::DispatchInbound(response.text);
          bench.engine->RunFrame();
          Task<json::value> taken = std::move(request);
          if (!taken.IsDone()) state.SkipWithError("request did not complete");
        });
  }
  rounds.Report(state, "arena_parse_min_ns", "dispatch_min_ns");
}

// The DOM of a 1 MiB envelope, written by Boost's serializer and by the module's writer.
const json::value& EnvelopeDom() {
  static const json::value dom = [] {
    LargeResponse response(1 << 20);
    response.SetId(1);
    return json::parse(response.text);
  }();
  return dom;
}

void BM_BoostSerializeEnvelope(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = json::serialize(EnvelopeDom());
    benchmark::DoNotOptimize(text);
  }
}

void BM_SerializeEnvelope(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = tn::json::Serialize(EnvelopeDom());
    benchmark::DoNotOptimize(text);
  }
}

// The writer goal: both serializers on the 1 MiB DOM in alternating rounds.
void BM_EnvelopeWritingRounds(benchmark::State& state) {
  tn::bench::AlternatingRounds rounds;
  for (auto _ : state) {
    rounds.Run(
        [] {
          std::string text = json::serialize(EnvelopeDom());
          benchmark::DoNotOptimize(text);
        },
        [] {
          std::string text = tn::json::Serialize(EnvelopeDom());
          benchmark::DoNotOptimize(text);
        });
  }
  rounds.Report(state, "boost_min_ns", "writer_min_ns");
}

// The baseline a user would write for an outbound request: the envelope as a DOM and
// Boost's serializer. The caller's params are copied with the timing paused and moved in,
// as for the measured side.
void BM_SerializeRequestDom(benchmark::State& state) {
  const json::value params = SessionParams();
  std::vector<json::value> inputs;
  int64_t id = 0;
  for (auto _ : state) {
    state.PauseTiming();
    inputs.assign(kBatch, params);
    state.ResumeTiming();
    for (int i = 0; i < kBatch; ++i) {
      json::object envelope;
      envelope.reserve(3);
      envelope.emplace("method", "lesson.setSession");
      envelope.emplace("params", std::move(inputs[i]));
      envelope.emplace("id", ++id);
      std::string text = json::serialize(envelope);
      benchmark::DoNotOptimize(text);
    }
  }
}

// Only building and sending is timed: the caller's DOM is made beforehand (it is moved
// into the request, never copied) and the batch is cancelled between timings.
void BM_SendRequest(benchmark::State& state) {
  BenchEngine bench;
  const json::value params = SessionParams();
  std::vector<json::value> inputs;
  std::vector<Task<json::value>> requests;
  requests.reserve(kBatch);
  for (auto _ : state) {
    state.PauseTiming();
    inputs.assign(kBatch, params);
    state.ResumeTiming();
    for (int i = 0; i < kBatch; ++i) {
      requests.push_back(UnityBridge::RequestRaw("lesson.setSession", std::move(inputs[i])));
    }
    state.PauseTiming();
    UnityBridge::CancelAllPending();
    bench.engine->RunFrame();
    requests.clear();
    state.ResumeTiming();
  }
  if (bench.sent != static_cast<long>(state.iterations()) * kBatch)
    state.SkipWithError("sends missing");
}

BENCHMARK(BM_ParseSmallNotification);
BENCHMARK(BM_DispatchSmallNotification);
BENCHMARK(BM_ParseLargeResponse)->Arg(1 << 20)->Arg(5 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArenaParseLargeResponse)->Arg(1 << 20)->Arg(5 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatchLargeResponse)->Arg(1 << 20)->Arg(5 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallNotificationRounds)->Iterations(4000)->Repetitions(1);
BENCHMARK(BM_LargeResponseRounds)
    ->Arg(1 << 20)
    ->Arg(5 << 20)
    ->Iterations(20)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvelopeWritingRounds)->Iterations(100)->Repetitions(1);
BENCHMARK(BM_BoostSerializeEnvelope)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerializeEnvelope)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerializeRequestDom);
BENCHMARK(BM_SendRequest);

// The ratio line, and how many the measured piece manages per second on one core.
void PrintRatio(const tn::bench::RatioReporter& r, const char* name, const char* baseline,
                double goal, double perIteration = 1) {
  const std::optional<double> ratio = r.Ratio(name, baseline);
  if (!ratio) return;
  std::printf("ratio %s / %s = %.3f (goal <= %.1f: %s); %.0f per second on one core\n", name,
              baseline, *ratio, goal, *ratio <= goal ? "met" : "NOT met",
              1e9 * perIteration / *r.Nanoseconds(name));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The goals on inbound time, from the alternating rounds.
  const std::string small = "BM_SmallNotificationRounds/iterations:4000/repeats:1";
  const std::optional<double> parseNs = reporter.Counter(small + ".parse_min_ns");
  const std::optional<double> dispatchNs = reporter.Counter(small + ".dispatch_min_ns");
  if (parseNs && dispatchNs) {
    std::printf(
        "small notification, fastest rounds: dispatch %.0f ns / default-heap parse %.0f ns = "
        "%.3f (goal <= 1.5: %s); %.2fM per second on one core (goal >= 1M: %s)\n",
        *dispatchNs, *parseNs, *dispatchNs / *parseNs,
        *dispatchNs / *parseNs <= 1.5 ? "met" : "NOT met", 1e3 / *dispatchNs,
        1e9 / *dispatchNs >= 1e6 ? "met" : "NOT met");
  }
  for (const char* size : {"1048576", "5242880"}) {
    const std::string large =
        std::string("BM_LargeResponseRounds/") + size + "/iterations:20/repeats:1";
    const std::optional<double> parse = reporter.Counter(large + ".arena_parse_min_ns");
    const std::optional<double> dispatch = reporter.Counter(large + ".dispatch_min_ns");
    if (!parse || !dispatch) continue;
    std::printf(
        "%s-byte response, fastest rounds: dispatch %.2f ms / arena parse %.2f ms = %.3f "
        "(goal <= 1.1: %s)\n",
        size, *dispatch / 1e6, *parse / 1e6, *dispatch / *parse,
        *dispatch / *parse <= 1.1 ? "met" : "NOT met");
  }
  reporter.PrintRatio("BM_DispatchSmallNotification", "BM_ParseSmallNotification", 0);
  reporter.PrintRatio("BM_DispatchLargeResponse/1048576", "BM_ArenaParseLargeResponse/1048576", 0);
  reporter.PrintRatio("BM_DispatchLargeResponse/5242880", "BM_ArenaParseLargeResponse/5242880", 0);
  reporter.PrintRatio("BM_ArenaParseLargeResponse/5242880", "BM_ParseLargeResponse/5242880", 0);
  const std::optional<double> dispatchPeak =
      reporter.Counter("BM_DispatchLargeResponse/5242880.peak_x_payload");
  const std::optional<double> parsePeak =
      reporter.Counter("BM_ParseLargeResponse/5242880.peak_x_payload");
  if (dispatchPeak && parsePeak) {
    std::printf(
        "peak extra heap, 5 MiB response: dispatch %.2fx the payload, raw parse %.2fx "
        "(goal: dispatch <= raw parse: %s)\n",
        *dispatchPeak, *parsePeak, *dispatchPeak <= *parsePeak ? "met" : "NOT met");
  }
  PrintRatio(reporter, "BM_SendRequest", "BM_SerializeRequestDom", 1.5, kBatch);
  if (const std::optional<double> r =
          reporter.Counter("BM_EnvelopeWritingRounds/iterations:100/repeats:1.ratio")) {
    std::printf(
        "module's writer / boost::json::serialize on a 1 MiB envelope DOM, fastest rounds = "
        "%.3f (goal <= 1.2: %s)\n",
        *r, *r <= 1.2 ? "met" : "NOT met");
  }
  reporter.PrintRatio("BM_SerializeEnvelope", "BM_BoostSerializeEnvelope", 0);
  benchmark::Shutdown();
  return 0;
}
