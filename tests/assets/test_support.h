#pragma once
// Shared fixtures of the asset tests: temporary folders, real packages built with the
// library's builder, and pumping the library until a condition holds. A launch of the
// engine over such versions is PackageLaunchFixture (tests/support/package_launch_fixture.h).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assets/asset_library.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
#include "assets/package_builder.h"
#include "assets/recipe.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_dir.h"

namespace tn::test {

// The helpers use the names of what they test as its own code does.
using namespace tn::assets;

namespace fs = std::filesystem;

inline void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const fs::path& path) {
  return ReadWholeFile(path, 1ull << 32, *engine::PosixFileSystem::Instance());
}

// What install.stamp holds for a built-in version with that signature file: the version
// and the digest of the file.
inline std::string InstallStamp(const std::string& version, const std::string& signatureFile) {
  return version + " " + Sha256Hex(signatureFile);
}

// Flips one bit of the file and puts its modification time back, as storage bit rot or a
// tool that keeps times would: its size and time still match any record of it.
inline void FlipBitKeepingTime(const fs::path& path, size_t offset) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0) << path;
  std::string bytes = ReadText(path);
  ASSERT_LT(offset, bytes.size());
  bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
  WriteText(path, bytes);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// A content folder with a recipe: code, a scene, a template, shader variants and
// `extraBundles` raw bundles of `extraSize` bytes each.
struct ContentSpec {
  int extraBundles = 0;
  size_t extraSize = 1024;
  std::string salt;  // changes every file, so versions differ
};

inline fs::path WriteContent(const fs::path& folder, const ContentSpec& spec) {
  WriteText(folder / "bin/HotUpdate.dll", "code of the home page " + spec.salt);
  WriteText(folder / "scenes/home.json",
            R"({"name":"HomePage","objects":[{"name":"Root","components":["TestMarker"]},)"
            R"({"name":"Second","active":false}]})");
  WriteText(
      folder / "ui/prefabs.json",
      R"({"name":"UIPrefabsManager","objects":[{"name":"UIPrefabsManager","position":[1,2,3]}]})");
  WriteText(folder / "shaders/variants.json",
            R"({"name":"DefaultPackage_ShaderVariants","variants":[)"
            R"({"shader":"UI/Default","keywords":["A"],"source":"float4 frag() { return 1; })" +
                spec.salt + R"("},{"shader":"UI/Default","keywords":["B"],"source":"x + y"}]})");
  std::string assets =
      R"({"location":"HotUpdate.dll","kind":"raw","file":"bin/HotUpdate.dll"},)"
      R"({"location":"HomePage","kind":"scene","file":"scenes/home.json","bundle":"scenes"},)"
      R"({"location":"UIPrefabsManager","kind":"template","file":"ui/prefabs.json","bundle":"scenes"},)"
      R"({"location":"DefaultPackage_ShaderVariants","kind":"shaderVariants","file":"shaders/variants.json"})";
  for (int i = 0; i < spec.extraBundles; ++i) {
    const std::string name = "data/blob" + std::to_string(i) + ".bin";
    WriteText(folder / name,
              RandomBytes(spec.extraSize, static_cast<uint32_t>(i * 7919 + spec.salt.size())) +
                  spec.salt);
    assets +=
        R"(,{"location":"Blob)" + std::to_string(i) + R"(","kind":"raw","file":")" + name + R"("})";
  }
  WriteText(folder / "recipe.json", R"({"package":"DefaultPackage","assets":[)" + assets + "]}");
  return folder / "recipe.json";
}

// Keys, a ROOT with built versions, and helpers.
struct PackageFixture {
  TempDir temp{"tn_assets"};
  Ed25519PrivateKey key = Ed25519PrivateKey::Generate();
  std::string publicPem = key.PublicKeyPem();
  fs::path root = temp.path() / "root";

  PackageManifest Build(const std::string& version, const ContentSpec& spec = {},
                        const PublishOptions& options = {}) {
    const fs::path content = temp.path() / ("content_" + version);
    const fs::path recipe = WriteContent(content, spec);
    return BuildPackage(Recipe::Load(recipe), version, key, root, options).manifest;
  }
  fs::path packageFolder() const { return root / "DefaultPackage"; }
  fs::path LayOut(const std::string& version) {
    const fs::path builtin = temp.path() / "builtin";
    LayOutBuiltin(root, "DefaultPackage", version, builtin);
    return builtin;
  }
};

// Runs the library's update until done() or about 20 s of real time passed (network and
// worker threads are real).
inline bool PumpUntil(const std::function<bool()>& done,
                      const std::function<void()>& update = AssetLibrary::Update) {
  for (int i = 0; i < 20000; ++i) {
    update();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

inline bool PumpOp(const std::shared_ptr<AsyncOperation>& op) {
  return PumpUntil([&] { return op->isDone(); });
}

}  // namespace tn::test
