#pragma once
// Baselines that several benchmark programs measure their code against, written once.
//
//   void BM_PlainFunctionCalls(benchmark::State& s) { tn::bench::PlainFunctionCalls(s, 10'000); }
//   void BM_Dlopen(benchmark::State& s) { tn::bench::DlopenEach(s, files, "entry_symbol"); }
//   tn::bench::DecompressEntries(bundleBytes);   // what a loader must do before use

#include <dlfcn.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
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

// Every zstd entry of a bundle file decompressed by the zstd library into a buffer of its
// original size, as any loader of these files must before it uses them (the container,
// TNBNDL02, is laid out in assets/FORMAT.md; version 1 files store their entries as they
// are). Walks the table without the library's checks: the files are the package's own.
inline void DecompressEntries(std::string_view bytes) {
  if (bytes.substr(0, 8) != "TNBNDL02") return;
  size_t at = 8;
  const auto take = [&](size_t n) {
    if (at + n > bytes.size()) throw std::runtime_error("a bundle's table is truncated");
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
      v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    at += n;
    return v;
  };
  const uint64_t count = take(4);
  for (uint64_t i = 0; i < count; ++i) {
    at += take(2);  // the location
    take(1);        // the kind
    const uint64_t codec = take(1);
    const uint64_t offset = take(8);
    const uint64_t stored = take(8);
    const uint64_t original = take(8);
    if (codec != 1) continue;
    if (offset + stored > bytes.size()) throw std::runtime_error("an entry lies outside its file");
    const auto out = std::make_unique_for_overwrite<char[]>(original);
    const size_t n = ZSTD_decompress(out.get(), original, bytes.data() + offset, stored);
    if (ZSTD_isError(n) || n != original) throw std::runtime_error("an entry does not decompress");
    benchmark::DoNotOptimize(out.get());
  }
}

}  // namespace tn::bench
