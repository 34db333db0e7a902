#pragma once
// A booted engine on a manual clock with the demo package ("DefaultPackage") initialized
// in offline play mode from a built-in copy, as the asset-init node leaves it; its fake
// host has every class and records the console lines (with their frame) and the
// host-class calls (the crash-context lines).
//
//   struct MyTest : MetadataNodeFixture {};
//   TEST_F(MyTest, Loads) {
//     Boot(Android(4096));
//     OpenPackage(DemoBuiltin());
//     AssetLoadMetadataNode node;
//     RunNode(node);
//   }
//
// Variants of the demo package (an asset emptied or left out) are built with the demo's
// own key into the test's folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "assets/asset_library.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
#include "assets/package_builder.h"
#include "assets/recipe.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/static_reset.h"
#include "launch/nodes/asset_load_metadata_node.h"
#include "tests/launch/offline_package.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_host.h"

namespace tn::test {

// The helpers use the names of what they test as its own code does.
using namespace TovaCommon;

namespace fs = std::filesystem;

inline const fs::path DemoContent = TN_DEMO_CONTENT;

inline tn::engine::DeviceProfile Device(std::string platform, int memoryMb, int processors = 8,
                                        std::string gfx = "OpenGLES3") {
  tn::engine::DeviceProfile d;
  d.platform = std::move(platform);
  d.systemMemoryMb = memoryMb;
  d.processorCount = processors;
  d.graphicsDeviceType = std::move(gfx);
  d.buildGuid = "build-1";
  return d;
}

using LoggedLine = tn::test::HostConsoleLine;

class MetadataNodeFixture : public tn::test::EngineFixture {
 protected:
  MetadataNodeFixture() : EngineFixture(NoEngineYet{}) {
    char pattern[] = "/tmp/tn_metadata_XXXXXX";
    m_Dir = ::mkdtemp(pattern);
    host.AllClasses();
    host.SetFrameSource([this] { return engine ? engine->frameCount() : -1; });
  }
  ~MetadataNodeFixture() override {
    EndEngine();
    std::error_code ec;
    fs::remove_all(m_Dir, ec);
  }

  const fs::path& dir() const { return m_Dir; }
  static fs::path DemoBuiltin() { return DemoContent / "builtin"; }

  void Boot(tn::engine::DeviceProfile device, int targetFrameRate = 60) {
    tn::test::EngineFixtureOptions options;
    options.device = std::move(device);
    options.dataDir = m_Dir / "data";
    options.builtinDir = m_Dir / "unused_builtin";
    StartEngine(std::move(options));
    engine->SetTargetFrameRate(targetFrameRate);
  }

  // Initializes "DefaultPackage" offline from a built-in folder and updates its manifest.
  void OpenPackage(const fs::path& builtin) {
    tn::assets::AssetLibrary::Initialize(tn::assets::AssetLibraryContext::ForEngine(*engine));
    tn::test::OpenOfflinePackage(
        package,
        tn::assets::FileSystemParameters::CreateDefaultBuildinFileSystemParameters(
            builtin / "DefaultPackage"),
        PublicKeyPem(),
        [this](const std::function<bool()>& done) { return UntilWithWorkers(done); });
  }

  static std::string PublicKeyPem() {
    return tn::assets::ReadWholeFile(DemoContent / "package_public.pem", 1 << 20,
                                     *tn::engine::PosixFileSystem::Instance());
  }

  // The staged demo recipe without its "requiredLocations" (the member tn-recipe-locations
  // adds on a line of its own before the closing brace): for a test package that lacks
  // what the launch loads, which tn-pack would otherwise refuse to build.
  static std::string WithoutRequiredLocations(std::string recipe) {
    const size_t at = recipe.find(",\n \"requiredLocations\"");
    if (at != std::string::npos) recipe.erase(at, recipe.find_last_of('}') - at);
    return recipe;
  }

  // A built-in copy of the demo package after edit(stageFolder) changed its files.
  fs::path BuildVariant(const std::string& name, const std::function<void(const fs::path&)>& edit) {
    const fs::path stage = m_Dir / name / "stage";
    fs::create_directories(stage.parent_path());
    fs::copy(DemoContent / "package", stage, fs::copy_options::recursive);
    edit(stage);
    const auto key = tn::assets::Ed25519PrivateKey::FromPemText(
        tn::assets::ReadWholeFile(DemoContent / "keys" / "demo_private.pem", 1 << 20,
                                  *tn::engine::PosixFileSystem::Instance()));
    const fs::path root = m_Dir / name / "root";
    tn::assets::BuildPackage(tn::assets::Recipe::Load(stage / "recipe.json"), "1.0.0", key, root);
    const fs::path builtin = m_Dir / name / "builtin";
    tn::assets::LayOutBuiltin(root, "DefaultPackage", "1.0.0", builtin);
    return builtin;
  }

  bool Until(const std::function<bool()>& done, int maxFrames, double delta = 1.0 / 60) {
    for (int i = 0; i < maxFrames; ++i) {
      if (done()) return true;
      // Bundle reads run on the library's workers: give them real time between frames.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      clock->Advance(delta);
      engine->RunFrame();
    }
    return done();
  }
  // For the library's worker threads (verification, bundle reads): real time passes too.
  bool UntilWithWorkers(const std::function<bool()>& done) {
    for (int i = 0; i < 20000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      engine->RunFrame();
    }
    return done();
  }
  void Frames(int count, double delta = 1.0 / 60) {
    for (int i = 0; i < count; ++i) {
      clock->Advance(delta);
      engine->RunFrame();
    }
  }

  // Starts the node and polls it once per frame until it is done or failed.
  bool RunNode(WorkEntranceNode& node, int maxFrames = 5000) {
    node.Start();
    return Until([&] { return node.hasFailed() || node.isDone(); }, maxFrames);
  }

  std::vector<std::string> Texts(int channel) const {
    std::vector<std::string> out;
    for (const LoggedLine& l : lines)
      if (l.channel == channel) out.push_back(l.text);
    return out;
  }
  bool Logged(std::string_view part, int channel = -1) const {
    for (const LoggedLine& l : lines)
      if ((channel < 0 || l.channel == channel) && l.text.find(part) != std::string::npos)
        return true;
    return false;
  }
  // Crash-context lines whose text contains part.
  std::vector<std::string> CrashContext(std::string_view part) const {
    std::vector<std::string> out;
    for (const std::string& l : host.FirstArgs(tn::test::FakeHost::CrashClass, "log"))
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

  std::shared_ptr<tn::assets::ResourcePackage> package;
  // The console lines (read directly once the workers are done with the step).
  std::vector<LoggedLine>& lines = host.console;

 private:
  fs::path m_Dir;
};

}  // namespace tn::test
