// What the C ABI adds to the module's hot calls: its admission (handle, thread and
// callback rules, a lease for calls of other threads, tn_last_error() cleared on success).
//
// BM_SendThroughTheAbi: the road of 10,000 small envelopes to a receiver, sent with
// tn_module_send and delivered by frames, against the same road with Engine::PostMessage,
// the call the ABI wraps (given the texts as pointers, as the ABI is), on the same engine, in
// alternating rounds; goal within 1.1x. Its counters also give the send alone per message, both
// ways (send_ns, post_ns). BM_FrameThroughTheAbi: tn_module_frame of an idle module against
// Engine::RunFrame on it, alternating; goal within 1.2x (the frame is nearly empty, so this is the
// admission's whole cost per frame).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "bench/support/alternating_rounds.h"
#include "bench/support/ratio_reporter.h"
#include "engine/engine.h"
#include "tovana/module.h"

namespace {

constexpr int kCount = 10'000;
constexpr char kEnvelope[] = R"({"method":"system.ping","params":{"seq":12345}})";

class Receiver : public tn::engine::Component {
 public:
  int64_t received = 0;

 protected:
  void Awake() override {
    ExposeMethod("OnNativeMessage", [this](const std::string& s) { received += !s.empty(); });
  }
};

// A module on the manual clock over an empty built-in folder, in a temporary folder.
class BenchModule {
 public:
  BenchModule() {
    char pattern[] = "/tmp/tn_abi_bench_XXXXXX";
    m_Dir = ::mkdtemp(pattern);
    std::filesystem::create_directories(m_Dir / "builtin");
    const std::string config = R"({"builtinDir":")" + (m_Dir / "builtin").string() +
                               R"(","dataDir":")" + (m_Dir / "data").string() +
                               R"(","clock":"manual"})";
    m_Module = tn_module_create(config.c_str(), nullptr, nullptr, nullptr);
    for (int i = 0; i < 3; ++i) tn_module_frame(m_Module, 1.0 / 60);  // the launch starts
  }
  ~BenchModule() {
    tn_module_destroy(m_Module);
    std::error_code ec;
    std::filesystem::remove_all(m_Dir, ec);
  }
  BenchModule(const BenchModule&) = delete;
  BenchModule& operator=(const BenchModule&) = delete;
  tn_module* handle() const { return m_Module; }
  tn::engine::Engine& engine() const { return *tn::engine::Engine::Current(); }
  void Drain() const {
    while (engine().queuedMessageBytes() > 0) tn_module_frame(m_Module, 1.0 / 60);
  }

 private:
  std::filesystem::path m_Dir;
  tn_module* m_Module = nullptr;
};

void BM_SendThroughTheAbi(benchmark::State& state) {
  BenchModule module;
  if (module.handle() == nullptr) {
    state.SkipWithError(tn_last_error());
    return;
  }
  auto& receiver = module.engine().CreateObject("Receiver").AddComponent<Receiver>();
  double postNs = 1e300;
  double sendNs = 1e300;
  // Sends (timed apart as well), then frames until the receiver has every message.
  auto road = [&](auto send, double& sendMinNs) {
    const int64_t target = receiver.received + kCount;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCount; ++i) send();
    const std::chrono::duration<double, std::nano> sent = std::chrono::steady_clock::now() - start;
    sendMinNs = std::min(sendMinNs, sent.count() / kCount);
    while (receiver.received < target) tn_module_frame(module.handle(), 1.0 / 60);
  };
  tn::bench::AlternatingRounds rounds;
  for (auto _ : state) {
    rounds.Run(
        [&] {
          road(
              [&] {
                // As the ABI gets them: pointers whose texts the compiler does not know.
                const char* object = "Receiver";
                const char* method = "OnNativeMessage";
                const char* argument = kEnvelope;
                benchmark::DoNotOptimize(object);
                benchmark::DoNotOptimize(method);
                benchmark::DoNotOptimize(argument);
                module.engine().PostMessage(object, method, argument);
              },
              postNs);
        },
        [&] {
          road([&] { tn_module_send(module.handle(), "Receiver", "OnNativeMessage", kEnvelope); },
               sendNs);
        });
  }
  rounds.Report(state, "post_road_min_ns", "send_road_min_ns");
  state.counters["post_ns"] = postNs;
  state.counters["send_ns"] = sendNs;
}
BENCHMARK(BM_SendThroughTheAbi)->Iterations(30);

void BM_FrameThroughTheAbi(benchmark::State& state) {
  BenchModule module;
  if (module.handle() == nullptr) {
    state.SkipWithError(tn_last_error());
    return;
  }
  tn::bench::AlternatingRounds rounds;
  for (auto _ : state) {
    rounds.Run(
        [&] {
          for (int i = 0; i < 100; ++i) module.engine().RunFrame();
        },
        [&] {
          for (int i = 0; i < 100; ++i) tn_module_frame(module.handle(), 0);
        });
  }
  rounds.Report(state, "run_frame_min_ns", "abi_frame_min_ns");
}
BENCHMARK(BM_FrameThroughTheAbi)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  return tn::bench::RunWithRatios(argc, argv, 3, [](const tn::bench::RatioReporter& r) {
    for (const auto& [name, goal] :
         {std::pair<std::string, double>{"BM_SendThroughTheAbi/iterations:30", 1.1},
          {"BM_FrameThroughTheAbi/iterations:200", 1.2}}) {
      const std::optional<double> ratio = r.Counter(name + ".ratio");
      if (ratio) {
        std::printf("%s: through the ABI / direct = %.3f (goal <= %.1f: %s)\n", name.c_str(),
                    *ratio, goal, *ratio <= goal ? "met" : "NOT met");
      }
    }
  });
}
