// Loading the demo assemblies (as the package ships them) from bytes in memory against
// the dynamic loader opening the same files from disk (page cache warm), in one run.
// Prints the ratios. Argument 0 is HotUpdate, 1 is GameTemplateAppBridge.
//
//   BM_DiskDlopen        dlopen(path) + entry lookup + dlclose: the baseline
//   BM_MemoryImage       memory file + dlopen + entry lookup + dlclose: the mechanism
//   BM_MemoryFileWrite   memory file + write + close alone: the part disk loading skips
//   BM_RuntimeLoad       Runtime::LoadAssembly(bytes): the whole load (check, memory file,
//                        loader, table, registration); images stay mapped, so the
//                        iteration count is fixed
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "coderuntime/memory_image.h"
#include "coderuntime/runtime.h"
#include "tovana/assembly.h"

namespace {

const char* const Paths[] = {TN_BENCH_HOT_UPDATE, TN_BENCH_APP_BRIDGE};

std::vector<std::uint8_t> ReadBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const std::vector<std::uint8_t>& Bytes(int64_t which) {
  static const std::vector<std::uint8_t> bytes[] = {ReadBytes(Paths[0]), ReadBytes(Paths[1])};
  return bytes[which];
}

void BM_DiskDlopen(benchmark::State& state) {
  for (auto _ : state) {
    void* handle = ::dlopen(Paths[state.range(0)], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      state.SkipWithError(::dlerror());
      break;
    }
    benchmark::DoNotOptimize(::dlsym(handle, TN_ASSEMBLY_ENTRY_NAME));
    ::dlclose(handle);
  }
}

void BM_MemoryImage(benchmark::State& state) {
  for (auto _ : state) {
    tn::code::MemoryImage image(Bytes(state.range(0)), "bench");
    benchmark::DoNotOptimize(image.Symbol(TN_ASSEMBLY_ENTRY_NAME));
    image.Unload();
  }
}

void BM_MemoryFileWrite(benchmark::State& state) {
  const auto& bytes = Bytes(state.range(0));
  for (auto _ : state) {
    const int fd = ::memfd_create("bench", MFD_CLOEXEC);
    benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
    ::close(fd);
  }
}

void BM_DiskDlopenFixed(benchmark::State& state) { BM_DiskDlopen(state); }

void BM_RuntimeLoad(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(&tn::code::Runtime::LoadAssembly(Bytes(state.range(0))));
  }
}

constexpr int FixedIterations = 200;
BENCHMARK(BM_DiskDlopen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryImage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryFileWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiskDlopenFixed)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(FixedIterations)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RuntimeLoad)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(FixedIterations)
    ->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration for the ratios.
void PrintRatio(const tn::bench::RatioReporter& r, const char* what, const std::string& measured,
                const std::string& baseline) {
  const std::optional<double> ratio = r.Ratio(measured, baseline);
  if (!ratio) return;
  std::printf("%-40s %8.1f us vs %8.1f us from disk = %.2fx (goal <= 1.5x)\n", what,
              *r.Nanoseconds(measured) / 1e3, *r.Nanoseconds(baseline) / 1e3, *ratio);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 0; i < 2; ++i)
    std::printf("assembly %d: %s, %zu bytes\n", i, Paths[i], Bytes(i).size());
  tn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const std::string arg : {"0", "1"}) {
    PrintRatio(reporter, ("memory image, assembly " + arg).c_str(), "BM_MemoryImage/" + arg,
               "BM_DiskDlopen/" + arg);
    PrintRatio(reporter, ("runtime load, assembly " + arg).c_str(),
               "BM_RuntimeLoad/" + arg + "/iterations:200",
               "BM_DiskDlopenFixed/" + arg + "/iterations:200");
  }
  benchmark::Shutdown();
  return 0;
}
