#pragma once
// Two sides of a comparison measured in alternating rounds inside one benchmark (which
// side goes first alternates too), keeping each side's fastest round: both meet the same
// moments of a shared machine, and only ever lose time to it. The benchmark's counters
// then carry both minimums and their ratio.
//
//   tn::bench::AlternatingRounds rounds;
//   for (auto _ : state) rounds.Run([&] { Parse(); }, [&] { Dispatch(); });
//   rounds.Report(state, "parse_min_ns", "dispatch_min_ns");  // and "ratio" = second/first

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

namespace tn::bench {

class AlternatingRounds {
 public:
  // One round of each.
  template <typename Baseline, typename Measured>
  void Run(Baseline&& baseline, Measured&& measured) {
    if (m_BaselineFirst) {
      m_Baseline = std::min(m_Baseline, Time(baseline));
      m_Measured = std::min(m_Measured, Time(measured));
    } else {
      m_Measured = std::min(m_Measured, Time(measured));
      m_Baseline = std::min(m_Baseline, Time(baseline));
    }
    m_BaselineFirst = !m_BaselineFirst;
  }

  double baselineNs() const { return m_Baseline; }
  double measuredNs() const { return m_Measured; }

  void Report(benchmark::State& state, const std::string& baselineName,
              const std::string& measuredName) const {
    state.counters[baselineName] = m_Baseline;
    state.counters[measuredName] = m_Measured;
    state.counters["ratio"] = m_Measured / m_Baseline;
  }

 private:
  template <typename F>
  static double Time(F& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
  }

  double m_Baseline = std::numeric_limits<double>::infinity();
  double m_Measured = std::numeric_limits<double>::infinity();
  bool m_BaselineFirst = true;
};

}  // namespace tn::bench
