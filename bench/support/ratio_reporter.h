#pragma once
// A console reporter that also keeps each benchmark's real time per iteration (the
// fastest of its repetitions: a shared machine only ever adds time) and its counters, so a
// benchmark's main can print ratios against a baseline measured in the same run.
//
//   tn::bench::RatioReporter reporter;
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   reporter.PrintRatio("BM_Dispatch", "BM_Parse", 2.0);  // ratio BM_Dispatch / BM_Parse = ...

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tn::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      const double ns = run.GetAdjustedRealTime() * NanosecondsIn(run.time_unit);
      auto [it, added] = m_Nanoseconds.emplace(run.benchmark_name(), ns);
      if (!added && ns < it->second) it->second = ns;
      for (const auto& [name, counter] : run.counters) {
        m_Counters[run.benchmark_name() + "." + name] = counter.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Real nanoseconds per iteration of a benchmark that ran.
  std::optional<double> Nanoseconds(const std::string& name) const {
    const auto it = m_Nanoseconds.find(name);
    if (it == m_Nanoseconds.end()) return std::nullopt;
    return it->second;
  }

  // A counter of a benchmark that ran, named "BM_Name.counter".
  std::optional<double> Counter(const std::string& key) const {
    const auto it = m_Counters.find(key);
    if (it == m_Counters.end()) return std::nullopt;
    return it->second;
  }

  // measured / baseline, when both ran and the baseline took time.
  std::optional<double> Ratio(const std::string& measured, const std::string& baseline) const {
    const std::optional<double> m = Nanoseconds(measured);
    const std::optional<double> b = Nanoseconds(baseline);
    if (!m || !b || *b <= 0) return std::nullopt;
    return *m / *b;
  }

  // "ratio A / B = 1.234 (goal <= 2.0: met)"; with no goal (<= 0) "(for comparison)".
  void PrintRatio(const std::string& measured, const std::string& baseline, double goal) const {
    const std::optional<double> ratio = Ratio(measured, baseline);
    if (!ratio) return;
    if (goal <= 0) {
      std::printf("ratio %s / %s = %.3f (for comparison)\n", measured.c_str(), baseline.c_str(),
                  *ratio);
    } else {
      std::printf("ratio %s / %s = %.3f (goal <= %.1f: %s)\n", measured.c_str(), baseline.c_str(),
                  *ratio, goal, *ratio <= goal ? "met" : "NOT met");
    }
  }

  // "BM_Name = 123.4 ns (goal <= 200 ns: met)"
  void PrintAbsolute(const std::string& name, double goalNs) const {
    const std::optional<double> ns = Nanoseconds(name);
    if (!ns) return;
    std::printf("%s = %.1f ns (goal <= %.0f ns: %s)\n", name.c_str(), *ns, goalNs,
                *ns <= goalNs ? "met" : "NOT met");
  }

  // "BM_Name.counter = 2 (goal 1..4: met)"
  void PrintCounter(const std::string& key, double low, double high) const {
    const std::optional<double> value = Counter(key);
    if (!value) return;
    std::printf("%s = %.3g (goal %.0f..%.0f: %s)\n", key.c_str(), *value, low, high,
                *value >= low && *value <= high ? "met" : "NOT met");
  }

 private:
  static double NanosecondsIn(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond:
        return 1e9;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kMicrosecond:
        return 1e3;
      case benchmark::kNanosecond:
        break;
    }
    return 1;
  }

  std::map<std::string, double> m_Nanoseconds;
  std::map<std::string, double> m_Counters;
};

// A benchmark program's main: runs its benchmarks with `repetitions` repetitions unless
// the command line names its own, then lets `report` print the ratio lines.
//
//   int main(int argc, char** argv) {
//     return tn::bench::RunWithRatios(argc, argv, 5, [](const tn::bench::RatioReporter& r) {
//       r.PrintRatio("BM_EmptyFrame", "BM_PlainFunctionCalls", 0);
//     });
//   }
inline int RunWithRatios(int argc, char** argv, int repetitions,
                         const std::function<void(const RatioReporter&)>& report) {
  std::vector<char*> args(argv, argv + argc);
  std::string flag = "--benchmark_repetitions=" + std::to_string(repetitions);
  bool given = false;
  for (char* a : args) given = given || std::string_view(a).starts_with("--benchmark_repetitions");
  if (!given) args.insert(args.begin() + 1, flag.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  report(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tn::bench
