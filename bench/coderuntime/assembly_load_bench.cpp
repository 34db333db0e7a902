// Loading the demo assemblies (as the package ships them) from bytes in memory against
// the dynamic loader opening the same files from disk (page cache warm), in one run.
// Prints the ratios for comparison (no goal: the difference is the memory file's fresh
// pages). Argument 0 is HotUpdate, 1 is GameTemplateAppBridge. Each pair does the same
// work on both sides:
//
//   BM_DiskDlopen        dlopen(path) + entry lookup + dlclose
//   BM_MemoryImage       memory file + dlopen + entry lookup + dlclose
//   BM_MemoryFileWrite   memory file + write + close alone: the part disk loading skips
//
//   BM_DiskDlopenKept    dlopen of a fresh copy of the file + entry lookup, never closed
//   BM_RuntimeLoad       Runtime::LoadAssembly(bytes): the whole load (check, memory file,
//                        loader, table, registration), never unloaded
// The last two keep every image mapped, so their iteration count is fixed.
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

constexpr int FixedIterations = 200;

// One copy of the file per load: the loader maps a new image for each, as it does for each
// assembly loaded from bytes (opening a path that is already open only counts a
// reference). The copies are written and read once before the timing, so they come from
// the page cache as the original does; they are removed at exit.
class DiskCopies {
 public:
  DiskCopies() {
    char pattern[] = "/tmp/tn-assembly-bench-XXXXXX";
    if (const char* dir = ::mkdtemp(pattern)) m_Dir = dir;
    for (int which = 0; which < 2 && !m_Dir.empty(); ++which) {
      for (int i = 0; i < FixedIterations; ++i) {
        const std::string path =
            m_Dir + "/a" + std::to_string(which) + "_" + std::to_string(i) + ".so";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(Bytes(which).data()),
                  static_cast<std::streamsize>(Bytes(which).size()));
        out.close();
        (void)ReadBytes(path.c_str());
        m_Paths[which].push_back(path);
      }
    }
  }
  ~DiskCopies() {
    for (const auto& paths : m_Paths)
      for (const std::string& path : paths) ::unlink(path.c_str());
    if (!m_Dir.empty()) ::rmdir(m_Dir.c_str());
  }
  const std::vector<std::string>& Paths(int64_t which) const { return m_Paths[which]; }

 private:
  std::string m_Dir;
  std::vector<std::string> m_Paths[2];
};

const DiskCopies& Copies() {
  static const DiskCopies copies;
  return copies;
}

void BM_DiskDlopenKept(benchmark::State& state) {
  const std::vector<std::string>& paths = Copies().Paths(state.range(0));
  size_t next = 0;
  for (auto _ : state) {
    if (next == paths.size()) {
      state.SkipWithError("no fresh copy left");
      break;
    }
    void* handle = ::dlopen(paths[next++].c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      state.SkipWithError(::dlerror());
      break;
    }
    benchmark::DoNotOptimize(::dlsym(handle, TN_ASSEMBLY_ENTRY_NAME));
  }
}

void BM_RuntimeLoad(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(&tn::code::Runtime::LoadAssembly(Bytes(state.range(0))));
  }
}

BENCHMARK(BM_DiskDlopen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryImage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryFileWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiskDlopenKept)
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
  std::printf("%-40s %8.1f us vs %8.1f us from disk = %.2fx (for comparison)\n", what,
              *r.Nanoseconds(measured) / 1e3, *r.Nanoseconds(baseline) / 1e3, *ratio);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 0; i < 2; ++i)
    std::printf("assembly %d: %s, %zu bytes\n", i, Paths[i], Bytes(i).size());
  (void)Copies();
  tn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const std::string arg : {"0", "1"}) {
    PrintRatio(reporter, ("memory image, assembly " + arg).c_str(), "BM_MemoryImage/" + arg,
               "BM_DiskDlopen/" + arg);
    PrintRatio(reporter, ("runtime load, assembly " + arg).c_str(),
               "BM_RuntimeLoad/" + arg + "/iterations:200",
               "BM_DiskDlopenKept/" + arg + "/iterations:200");
  }
  benchmark::Shutdown();
  return 0;
}
