#pragma once
// Baselines that several benchmark programs measure their code against, written once.
//
//   void BM_PlainFunctionCalls(benchmark::State& s) { tn::bench::PlainFunctionCalls(s, 10'000); }
//   void BM_Dlopen(benchmark::State& s) { tn::bench::DlopenEach(s, files, "entry_symbol"); }

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>

namespace tn::bench {

// `count` calls through std::function per iteration: the plainest per-item work there is.
inline void PlainFunctionCalls(benchmark::State& state, int count) {
  int64_t counter = 0;
  std::vector<std::function<void()>> calls;
  calls.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) calls.emplace_back([&counter, i] { counter += i & 1; });
  for (auto _ : state) {
    for (auto& call : calls) call();
    benchmark::DoNotOptimize(counter);
  }
}

// The dynamic loader opening each shared object from its file with every reference bound,
// looking one symbol up, and closing it again: what loading code from files costs.
inline void DlopenEach(benchmark::State& state, const std::vector<std::filesystem::path>& files,
                       const char* symbol) {
  for (auto _ : state) {
    for (const std::filesystem::path& file : files) {
      void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        state.SkipWithError(::dlerror());
        return;
      }
      benchmark::DoNotOptimize(::dlsym(handle, symbol));
      ::dlclose(handle);
    }
  }
}

}  // namespace tn::bench
