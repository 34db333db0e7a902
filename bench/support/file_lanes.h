#pragma once
// Work on a list of files spread over lanes, as the library spreads its verification and
// bundle reads over worker threads: a baseline that runs its part with the same
// parallelism as the code it is compared with. Lanes never outnumber the files or the
// CPUs the process may run on (more threads than cores only add switches).
//
//   const size_t lanes = tn::bench::Lanes(32, files.size());
//   tn::bench::OnLanes(files, lanes, [](const fs::path& f) { Hash(Read(f)); });

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace tn::bench {

// CPUs of the process's affinity mask (taskset), at least one.
inline size_t AffinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// min(concurrency, files, CPUs), at least one.
inline size_t Lanes(size_t concurrency, size_t files) {
  return std::max<size_t>(1, std::min({concurrency, files, AffinityCpus()}));
}

// work(i) once for every i below count, on lanes threads (the calling thread is one of
// them), each taking the next i as it is free.
inline void OnLanes(size_t count, size_t lanes, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  const auto lane = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
  };
  std::vector<std::thread> others;
  others.reserve(lanes - 1);
  for (size_t i = 1; i < lanes; ++i) others.emplace_back(lane);
  lane();
  for (std::thread& t : others) t.join();
}

// work once for every file, the same way.
inline void OnLanes(const std::vector<std::filesystem::path>& files, size_t lanes,
                    const std::function<void(const std::filesystem::path&)>& work) {
  OnLanes(files.size(), lanes, [&](size_t i) { work(files[i]); });
}

}  // namespace tn::bench
