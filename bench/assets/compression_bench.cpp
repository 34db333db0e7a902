// Compressed bundles and patches against the same content stored as it is, in one run:
// package size (by kind of asset), reading and decoding every bundle warm and cold, and
// the bytes an update downloads with patches against without.
//
// The content sample: JSON scenes and templates, shader sources, text, a few images
// (incompressible bytes, as PNG and JPEG are), and the demo's two assemblies.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "assets/asset_objects.h"
#include "assets/bundle.h"
#include "assets/bundle_patch.h"
#include "assets/file_util.h"
#include "assets/package_builder.h"
#include "assets/recipe.h"
#include "bench/support/alternating_rounds.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tn::assets;

tn::engine::FileSystem& Disk() { return *tn::engine::PosixFileSystem::Instance(); }

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a recipe build reads it back.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Object names start at n * 1000, so with 400 objects per scene no two scenes share a name.
// Positions cycle with periods 17 and 29: object 20 of a scene gets [3,20,0]. The salt goes only
// into the scene's name, so a salted scene differs from the unsalted one by those few bytes.
std::string Scene(int n, const std::string& salt) {
  std::string objects;
  for (int i = 0; i < 400; ++i) {
    if (i) objects += ",";
    objects += R"({"name":"Object)" + std::to_string(n * 1000 + i) + R"(","active":)" +
               (i % 3 ? "true" : "false") +
               R"(,"components":["LessonCard","Tween","Button"],"position":[)" +
               std::to_string(i % 17) + "," + std::to_string(i % 29) + ",0]}";
  }
  return R"({"name":"Scene)" + std::to_string(n) + salt + R"(","objects":[)" + objects + "]}";
}

// The variants differ only in the number used as keyword and added in the source. The source text
// holds no quotes or backslashes, so it can stand in the JSON unescaped.
std::string Shaders() {
  std::string variants;
  for (int i = 0; i < 200; ++i) {
    if (i) variants += ",";
    variants +=
        R"({"shader":"UI/Default","pass":"ForwardBase","keywords":["K)" + std::to_string(i) +
        R"("],"source":"float4 frag(v2f i) : SV_Target { float4 c = tex2D(_MainTex, i.uv) * _Color; c.rgb *= c.a; return c + )" +
        std::to_string(i) + R"(; }"})";
  }
  return R"({"name":"Sample_ShaderVariants","variants":[)" + variants + "]}";
}

// The fixed seed makes the same bytes on every call, so an image is identical in content 0 and
// content 1 and does not count as changed.
std::string Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// State shared by all the benchmarks. plain and zstd are built from content 0 and nextPatched from
// content 1, all with one key and into one root.
struct Sample {
  tn::test::TempDir dir{"tn_compress_bench"};
  Ed25519PrivateKey key = Ed25519PrivateKey::Generate();
  std::map<std::string, std::string> kindOf;  // bundle name -> kind of asset
  PackageManifest plain, zstd, nextPatched;
  fs::path root() const { return dir.path() / "root"; }
};

// Content v (0 or 1): 1 changes one function of HotUpdate.so and one scene.
fs::path WriteSample(Sample& s, int v) {
  // Each content has its own folder, so writing content 1 leaves the files of content 0 as they
  // were.
  const fs::path c = s.dir.path() / ("content" + std::to_string(v));
  std::string assets;
  // Writes one file, appends its recipe entry and records its kind. The bundle is named after the
  // location, giving one bundle per asset and letting BM_PackageSize look up kindOf by bundle
  // name. Nothing is escaped, so locations and file names must be free of quotes and backslashes.
  auto add = [&](const std::string& location, const char* kind, const std::string& file,
                 const std::string& bytes, const std::string& what) {
    Write(c / file, bytes);
    if (!assets.empty()) assets += ",";
    assets += R"({"location":")" + location + R"(","kind":")" + kind + R"(","file":")" + file +
              R"(","bundle":")" + location + R"("})";
    s.kindOf[location] = what;
  };
  // In content 1 only scene 3 gets the salt and is named "Scene3changed"; the other seven come out
  // byte for byte the same.
  for (int i = 0; i < 8; ++i)
    add("Scene" + std::to_string(i), "scene", "scenes/" + std::to_string(i) + ".json",
        Scene(i, v && i == 3 ? "changed" : ""), "scenes and templates (JSON)");
  add("Template", "template", "ui/template.json", Scene(99, ""), "scenes and templates (JSON)");
  add("Shaders", "shaderVariants", "shaders.json", Shaders(), "shader sources");
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += "lesson." + std::to_string(i) + ".title = Count the apples in basket " +
            std::to_string(i % 50) + "\n";
  add("Texts", "raw", "texts.txt", text, "text");
  for (int i = 0; i < 3; ++i)
    add("Image" + std::to_string(i), "raw", "img/" + std::to_string(i) + ".png",
        Random(300000, static_cast<uint32_t>(i)), "images");
  for (const char* name : {"HotUpdate.so", "GameTemplateAppBridge.so"}) {
    // The edit for content 1 overwrites 8 bytes with 8 others, so the length stays the same and
    // the code after it does not shift.
    std::string bytes = ReadWholeFile(fs::path(TN_DEMO_ASSEMBLIES) / name, 1 << 30, Disk());
    // One function changed: a few bytes of code in the middle.
    if (v && std::string(name) == "HotUpdate.so") bytes.replace(bytes.size() / 2, 8, "changed!");
    add(name, "raw", std::string("bin/") + name, bytes, "assemblies");
  }
  Write(c / "recipe.json", R"({"package":"Sample","assets":[)" + assets + "]}");
  return c / "recipe.json";
}

Sample& TheSample() {
  static Sample sample;
  // A static initializer runs once, so whichever benchmark comes first pays for the builds and the
  // later ones reuse them. Version 1 has to be built before version 2, whose patchFrom names it.
  static const bool built = [] {
    PublishOptions plain;
    plain.compression = Compression::None;
    const Recipe r0 = Recipe::Load(WriteSample(sample, 0));
    sample.plain = BuildPackage(r0, "plain", sample.key, sample.root(), plain).manifest;
    sample.zstd = BuildPackage(r0, "1", sample.key, sample.root()).manifest;
    const Recipe r1 = Recipe::Load(WriteSample(sample, 1));
    PublishOptions patched;
    patched.patchFrom = {"1"};
    sample.nextPatched = BuildPackage(r1, "2", sample.key, sample.root(), patched).manifest;
    return true;
  }();
  (void)built;
  return sample;
}

void BM_PackageSize(benchmark::State& state) {
  Sample& s = TheSample();
  // Gives the library a loop to run; the figures come from the manifests afterwards, so the
  // reported time means nothing here.
  for (auto _ : state) benchmark::DoNotOptimize(s.zstd.bundles.size());
  std::map<std::string, std::pair<uint64_t, uint64_t>> byKind;  // plain, zstd
  uint64_t plain = 0, zstd = 0;
  // Bundles are paired by index, which relies on both manifests listing the same bundles in the
  // same order; both are built from recipe r0.
  for (size_t i = 0; i < s.plain.bundles.size(); ++i) {
    auto& k = byKind[s.kindOf[s.plain.bundles[i].name]];
    k.first += s.plain.bundles[i].size;
    k.second += s.zstd.bundles[i].size;
    plain += s.plain.bundles[i].size;
    zstd += s.zstd.bundles[i].size;
  }
  state.counters["plain_bytes"] = static_cast<double>(plain);
  state.counters["zstd_bytes"] = static_cast<double>(zstd);
  // Below 1 means compression helped: 25 bytes for 100 plain ones gives 0.25.
  state.counters["ratio"] = static_cast<double>(zstd) / static_cast<double>(plain);
  for (const auto& [kind, sizes] : byKind) {
    std::printf("package size: %-28s %10llu -> %10llu bytes (%.3fx)\n", kind.c_str(),
                static_cast<unsigned long long>(sizes.first),
                static_cast<unsigned long long>(sizes.second),
                static_cast<double>(sizes.second) / static_cast<double>(sizes.first));
  }
}
BENCHMARK(BM_PackageSize)->Iterations(1);

// Reads every bundle of a version, parses it (decompressing what is compressed) and
// decodes its assets; cold
// drops each file from the page cache first.
void ReadAll(const Sample& s, const PackageManifest& m, bool cold) {
  const fs::path folder = s.root() / "Sample";
  for (const ManifestBundle& b : m.bundles) {
    const fs::path path = folder / b.file;
    if (cold) {
      // Dirty pages are not dropped by POSIX_FADV_DONTNEED, so fdatasync has to write them out
      // first. Offset 0 with length 0 covers the whole file.
      const int fd = ::open(path.c_str(), O_RDONLY);
      ::fdatasync(fd);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    }
    // The view is parsed over this buffer, so the buffer must outlive it; it is shared because
    // DecodeAsset takes the owner along with the entry's data.
    const auto bytes = std::make_shared<const std::string>(ReadWholeFile(path, b.size + 1, Disk()));
    const BundleView view = BundleView::Parse(*bytes);
    // As a load does: every asset decoded (scenes, templates and shader collections parsed).
    for (const BundleEntry& e : view.entries())
      benchmark::DoNotOptimize(DecodeAsset(e.kind, e.location, e.data, bytes));
  }
}

void BM_LoadEveryBundle(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  Sample& s = TheSample();
  tn::bench::AlternatingRounds rounds;
  // Plain runs as the first function and zstd as the second, matching the order of the counter
  // names given to Report.
  for (auto _ : state)
    rounds.Run([&] { ReadAll(s, s.plain, cold); }, [&] { ReadAll(s, s.zstd, cold); });
  rounds.Report(state, "plain_min_ns", "zstd_min_ns");
  // On tmpfs the files live in memory, so even the cold rounds read no disk; the label says so to
  // keep those times from being taken for disk reads.
  struct statfs fs {};
  ::statfs(s.root().c_str(), &fs);
  state.SetLabel(std::string(cold ? "cold" : "warm") +
                 (fs.f_type == 0x01021994 ? " (tmpfs: no disk reads)" : ""));
}
BENCHMARK(BM_LoadEveryBundle)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_UpdateBytes(benchmark::State& state) {
  Sample& s = TheSample();
  for (auto _ : state) benchmark::DoNotOptimize(s.nextPatched.bundles.size());
  uint64_t whole = 0, patched = 0;
  for (size_t i = 0; i < s.nextPatched.bundles.size(); ++i) {
    const ManifestBundle& b = s.nextPatched.bundles[i];
    // An unchanged hash means the device already has the bundle, so it adds nothing to either
    // total.
    if (b.sha256 == s.zstd.bundles[i].sha256) continue;
    whole += b.size;
    // patchFrom lists only version 1, so the front patch is the one from that version. A bundle of
    // 1000 bytes with a patch of 50 adds 1000 and 50; without a patch it adds 1000 to both.
    patched += b.patches.empty() ? b.size : b.patches.front().size;
    std::printf(
        "update: %-26s %8llu bytes whole, %8llu as a patch\n", b.name.c_str(),
        static_cast<unsigned long long>(b.size),
        static_cast<unsigned long long>(b.patches.empty() ? b.size : b.patches.front().size));
  }
  state.counters["whole_bytes"] = static_cast<double>(whole);
  state.counters["patch_bytes"] = static_cast<double>(patched);
  // whole is not zero, since content 1 changes Scene3 and HotUpdate.so.
  state.counters["ratio"] = static_cast<double>(patched) / static_cast<double>(whole);
}
BENCHMARK(BM_UpdateBytes)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
