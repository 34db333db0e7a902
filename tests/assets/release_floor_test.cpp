// The release floor: a device never goes back to a release older than one that completed
// a launch on it, whatever the server or the cache offers, except for the built-in
// version and the target of a rollback the module performs. The floor lives in the state
// folder and survives a write that fails half way or a process killed in the middle of one.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "assets/names.h"
#include "engine/engine.h"
#include "tests/assets/process_support.h"
#include "tests/assets/test_support.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/package_launch_fixture.h"

namespace tn::assets {
namespace {

using namespace tn::test;

constexpr const char* kAppVersion = "1.44.0";

class ReleaseFloorTest : public PackageLaunchFixture {
 protected:
  void SetUp() override {
    // Releases in publishing order: 1.0 (1, built in), 1.5 (2), 2.0 (3), 3.0 (4).
    m_Fixture.Build("1.0", ContentSpec{2, 1024, ""});
    m_Builtin = m_Fixture.LayOut("1.0");
    m_Fixture.Build("1.5", ContentSpec{2, 1024, "v15"});
    m_Fixture.Build("2.0", ContentSpec{2, 1024, "v2"});
    m_Fixture.Build("3.0", ContentSpec{2, 1024, "v3"});
    PublishWithoutRelease("0.9");
    StartServer();
    Launch();
  }

  // A version as manifests were before they carried a release.
  void PublishWithoutRelease(const std::string& version) {
    PackageManifest m = m_Fixture.Build(version, ContentSpec{2, 1024, "old" + version});
    m.release = 0;
    const std::string text = m.ToJson();
    WriteText(m_Fixture.packageFolder() / ManifestFileName("DefaultPackage", version), text);
    WriteText(m_Fixture.packageFolder() / SignatureFileName("DefaultPackage", version),
              FormatSignatureFile(m_Fixture.key.Sign(text)));
  }

  // A launch of the app build kAppVersion, or of another one.
  void Launch(const std::string& appVersion = kAppVersion) { StartEngine(appVersion); }
  std::shared_ptr<ResourcePackage> InitHost() {
    auto package = AssetLibrary::CreatePackage("DefaultPackage");
    auto init = InitHostMode(
        *package, {.builtin = {{FileSystemParametersDefine::COPY_BUILDIN_PACKAGE_MANIFEST, true}}});
    EXPECT_TRUE(init->succeeded()) << init->error();
    return package;
  }
  // A launch that runs version and completes: the floor rises to its release.
  void CompleteLaunchOf(const std::string& version) {
    Launch();
    auto package = InitHost();
    auto update = Wait(package->UpdatePackageManifestAsync(version, 5));
    ASSERT_TRUE(update->succeeded()) << update->error();
    EXPECT_TRUE(package->RaiseReleaseFloor(package->activeManifest()->release));
  }
  void FreshDevice() {
    EndEngine();
    fs::remove_all(m_Fixture.temp.path() / "data");
  }
};

// Downloaded manifests against the floor of a device that completed a launch of 2.0
// (release 3): through the update and through the preparation, and again from the cache.
TEST_F(ReleaseFloorTest, ManifestsBelowTheFloorAreRefusedWhereverTheyComeFrom) {
  struct Case {
    const char* version;
    const char* what;
    bool updates;   // UpdatePackageManifestAsync accepts it
    bool prepares;  // PrepareVersionAsync accepts it
  };
  const Case cases[] = {
      {"3.0", "a higher release", true, true},
      {"2.0", "the same release", true, true},
      {"1.5", "a lower release", false, false},
      {"0.9", "no release (0)", false, false},
      // The launch's fallback; a server naming it for the next launch is a downgrade.
      {"1.0", "the built-in version, release 1", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + ": " + c.what);
    FreshDevice();
    // Prepared while it was still new enough, so the cache holds it too.
    Launch();
    ASSERT_TRUE(Wait(InitHost()->PrepareVersionAsync(c.version, 5))->succeeded());
    CompleteLaunchOf("2.0");

    Launch();
    auto package = InitHost();
    EXPECT_EQ(package->releaseFloor(), 3u);
    auto update = Wait(package->UpdatePackageManifestAsync(c.version, 5));
    auto prepare = Wait(package->PrepareVersionAsync(c.version, 5));
    EXPECT_EQ(update->succeeded(), c.updates) << update->error();
    EXPECT_EQ(prepare->succeeded(), c.prepares) << prepare->error();
    const std::string refusal = fmt::format(
        "DefaultPackage {} release {} is older than release 3 already used; refusing a downgrade",
        c.version,
        Wait(package->LocalReleasesAsync({c.version}))->releases().at(c.version).value_or(99));
    if (!c.updates) {
      EXPECT_EQ(update->error(),
                fmt::format("update package manifest to {} failed: {}", c.version, refusal));
      EXPECT_EQ(package->activeVersion(), "") << "a refused update changes nothing";
    }
    if (!c.prepares) {
      EXPECT_EQ(prepare->error(),
                fmt::format("prepare package version {} failed: {}", c.version, refusal));
    }

    // Offered fresh by the server (nothing cached): the same answer.
    FreshDevice();
    CompleteLaunchOf("2.0");
    fs::remove(m_Fixture.temp.path() / "data/tn_assets/DefaultPackage/manifests" /
               ManifestFileName("DefaultPackage", c.version));
    Launch();
    package = InitHost();
    prepare = Wait(package->PrepareVersionAsync(c.version, 5));
    EXPECT_EQ(prepare->succeeded(), c.prepares) << prepare->error();
    update = Wait(package->UpdatePackageManifestAsync(c.version, 5));
    EXPECT_EQ(update->succeeded(), c.updates) << update->error();
    if (!c.updates) {
      EXPECT_NE(prepare->error().find("refusing a downgrade"), std::string::npos);
      EXPECT_FALSE(fs::exists(m_Fixture.temp.path() / "data/tn_assets/DefaultPackage/manifests" /
                              ManifestFileName("DefaultPackage", c.version)))
          << "a refused manifest is not cached";
    }
  }
}

// The floor only rises with completed launches, is kept per app resource version, and a
// rollback target passes: lowered to its release, or exempted when the floor cannot be
// written.
TEST_F(ReleaseFloorTest, TheFloorRisesLowersOnlyForARollbackAndIsKeptPerAppResourceVersion) {
  CompleteLaunchOf("3.0");
  {
    // A rollback's launch of an older version completes: that raises nothing.
    Launch();
    auto package = InitHost();
    EXPECT_FALSE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
    package->ExemptFromReleaseFloor("2.0");
    ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
    EXPECT_TRUE(package->RaiseReleaseFloor(package->activeManifest()->release));
  }
  Launch();
  EXPECT_EQ(InitHost()->releaseFloor(), 4u);
  Launch("1.45.0");
  auto other = InitHost();
  EXPECT_EQ(other->releaseFloor(), 0u) << "another app resource version has a floor of its own";
  EXPECT_TRUE(Wait(other->UpdatePackageManifestAsync("1.5", 5))->succeeded());
  EXPECT_TRUE(other->RaiseReleaseFloor(2));

  Launch();
  auto package = InitHost();
  EXPECT_EQ(package->releaseFloor(), 4u) << "writing one app resource version's floor kept this";
  const auto releases = Wait(package->LocalReleasesAsync({"2.0", "7.0", "../2.0"}));
  ASSERT_TRUE(releases->succeeded()) << releases->error();
  EXPECT_EQ(releases->releases(),
            (LocalReleasesOperation::Releases{
                {"2.0", 3u}, {"7.0", std::nullopt}, {"../2.0", std::nullopt}}));
  package->ExemptFromReleaseFloor("2.0");
  EXPECT_TRUE(package->LowerReleaseFloor(3));
  EXPECT_FALSE(Wait(package->UpdatePackageManifestAsync("1.5", 5))->succeeded());
  EXPECT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  Launch();
  package = InitHost();
  EXPECT_EQ(package->releaseFloor(), 3u);
  EXPECT_FALSE(Wait(package->UpdatePackageManifestAsync("1.5", 5))->succeeded())
      << "the exemption lasts one package, the floor stays";
  package->ExemptFromReleaseFloor("1.5");
  EXPECT_TRUE(Wait(package->UpdatePackageManifestAsync("1.5", 5))->succeeded());
  Launch("1.45.0");
  EXPECT_EQ(InitHost()->releaseFloor(), 2u);
}

// A package trusts every key of its key file: a manifest signed by either of two passes, a
// key it does not hold is refused, and a bad key among good ones fails the initialization
// with its position.
TEST_F(ReleaseFloorTest, AKeyFileWithSeveralKeysTrustsEachOfThem) {
  const auto newKey = Ed25519PrivateKey::Generate();
  PackageManifest m = m_Fixture.Build("4.0", ContentSpec{2, 1024, "v4"});
  const std::string text = m.ToJson();
  WriteText(m_Fixture.packageFolder() / SignatureFileName("DefaultPackage", "4.0"),
            FormatSignatureFile(newKey.Sign(text)));
  const fs::path keys = m_Fixture.temp.path() / "keys.pem";
  auto initWith = [&](const std::string& pemFile) {
    auto package = AssetLibrary::CreatePackage("DefaultPackage");
    WriteText(keys, pemFile);
    auto init = InitHostMode(*package, {.keys = keys.string()});
    return std::make_pair(package, init);
  };
  {
    auto [package, init] = initWith(m_Fixture.publicPem + newKey.PublicKeyPem());
    ASSERT_TRUE(init->succeeded()) << init->error();
    EXPECT_TRUE(Wait(package->UpdatePackageManifestAsync("4.0", 5))->succeeded());
    auto old = Wait(package->UpdatePackageManifestAsync("3.0", 5));
    EXPECT_TRUE(old->succeeded()) << old->error();
  }
  {
    Launch();
    auto [package, init] = initWith(m_Fixture.publicPem);
    ASSERT_TRUE(init->succeeded()) << init->error();
    auto refused = Wait(package->UpdatePackageManifestAsync("4.0", 5));
    EXPECT_NE(refused->error().find("signature mismatch"), std::string::npos) << refused->error();
  }
  Launch();
  auto [package, init] = initWith(m_Fixture.publicPem +
                                  "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n" +
                                  newKey.PublicKeyPem());
  EXPECT_EQ(init->error(), "key 2 of 3: the manifest public key is not a PEM public key");
}

// The floor record is written atomically: a write that fails part way (a full disk, a
// failed rename or sync, as a kill leaves it) keeps the floor of before on disk, the
// version still runs, and the next launch that can write raises it.
// An offline package of the app build kAppVersion with its state in `state`.
std::shared_ptr<ResourcePackage> OpenOffline(std::shared_ptr<engine::FileSystem> files,
                                             const fs::path& builtin, const fs::path& state,
                                             const std::string& pem) {
  auto context = std::make_shared<AssetLibraryContext>(
      AssetLibraryContext::WithoutEngine(std::make_shared<engine::ManualClock>(), files));
  context->appResourceVersion = kAppVersion;
  auto package = std::make_shared<ResourcePackage>("DefaultPackage", context);
  auto p = InitializeParameters::OfflinePlayMode(
      FileSystemParameters::CreateDefaultBuildinFileSystemParameters(builtin / "DefaultPackage"),
      pem);
  p.stateRoot = state;
  auto init = package->InitializeAsync(p);
  EXPECT_TRUE(PumpUntil([&] { return init->isDone(); }, [&] { package->Update(); }));
  EXPECT_TRUE(init->succeeded()) << init->error();
  return package;
}

TEST(ReleaseFloorRecordTest, AFailedWriteKeepsTheFloorOfBefore) {
  PackageFixture fixture;
  fixture.Build("1.0");
  const fs::path builtin = fixture.LayOut("1.0");
  const fs::path state = "/data/tn_assets/DefaultPackage";
  auto files = std::make_shared<tn::test::MemoryFileSystem>();
  files->ImportTree(builtin);
  auto open = [&] { return OpenOffline(files, builtin, state, fixture.publicPem); };
  ASSERT_TRUE(open()->RaiseReleaseFloor(5));
  const std::string before = *files->Contents(state / "release-floor.json");
  const std::function<void()> faults[] = {
      [&] { files->FillDiskAfter(3); },
      [&] { files->FailRenames(EIO, "release-floor.json"); },
      [&] { files->FailSyncs(EIO); },
  };
  for (size_t i = 0; i < std::size(faults); ++i) {
    SCOPED_TRACE(i);
    auto package = open();
    faults[i]();
    EXPECT_FALSE(package->RaiseReleaseFloor(9));
    EXPECT_EQ(package->releaseFloor(), 5u);
    files->ClearFaults();
    EXPECT_EQ(files->Contents(state / "release-floor.json"), before);
    EXPECT_EQ(open()->releaseFloor(), 5u);
  }
  EXPECT_TRUE(open()->RaiseReleaseFloor(9));
  EXPECT_EQ(open()->releaseFloor(), 9u);
  // A record that does not read is no floor (with a warning) until the next write.
  files->AddFile(state / "release-floor.json", "{\"format\": 1, \"floors\": {\"1.44.0\": -2}}");
  EXPECT_EQ(open()->releaseFloor(), 0u);
}

// Run as a child by the test below: raises the floor release by release until killed.
TEST(ReleaseFloorChild, RaiseUntilKilled) {
  if (!std::getenv("TN_FLOOR_CHILD")) GTEST_SKIP() << "only runs as the kill test's child";
  auto package = OpenOffline(engine::PosixFileSystem::Instance(), std::getenv("TN_BUILTIN"),
                             std::getenv("TN_STATE"), std::getenv("TN_PEM"));
  for (uint64_t release = package->releaseFloor() + 1;; ++release) {
    ASSERT_TRUE(package->RaiseReleaseFloor(release));
  }
}

// A process killed at any point of its floor writes leaves a record that reads, with a
// floor never below the one a write before had stored.
TEST(ReleaseFloorKillTest, AKilledWriteLeavesTheFloorOfBeforeOrAfter) {
  PackageFixture fixture;
  fixture.Build("1.0");
  const fs::path builtin = fixture.LayOut("1.0");
  const fs::path state = fixture.temp.path() / "state";
  const fs::path record = state / "release-floor.json";
  const std::vector<std::string> env = {"TN_FLOOR_CHILD=1", "TN_BUILTIN=" + builtin.string(),
                                        "TN_STATE=" + state.string(),
                                        "TN_PEM=" + fixture.publicPem};
  auto storedFloor = [&]() -> uint64_t {
    if (!fs::exists(record)) return 0;
    return boost::json::parse(ReadText(record)).at("floors").at(kAppVersion).to_number<uint64_t>();
  };
  std::mt19937 rng(20261230);
  std::uniform_int_distribution<int> killAfterUs(0, 20000);
  uint64_t floor = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = Spawn({"/proc/self/exe", "--gtest_filter=ReleaseFloorChild.*"}, env);
    ASSERT_GT(child, 0);
    // Killed while it writes: once its first write of this round is in, at a random moment.
    for (int i = 0; i < 10000 && storedFloor() <= floor; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
    const uint64_t stored = storedFloor();  // the record reads, whatever the kill cut
    EXPECT_GT(stored, floor);
    floor = stored;
    EXPECT_EQ(OpenOffline(engine::PosixFileSystem::Instance(), builtin, state, fixture.publicPem)
                  ->releaseFloor(),
              floor);
    for (const auto& entry : fs::directory_iterator(state))
      EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace tn::assets
