// Host play mode on a disk that fails: the package's cache lives on the in-memory file
// system, which fills up or fails renames on cue, while the server is real. Whatever
// fails, the running version keeps loading, the previous manifests and bundles stay as
// they were, and the same update goes through once the disk is well again. Nor can a
// server fill the disk: one that sends more than a bundle's declared size is cut off
// before the download's file outgrows it.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <ostream>
#include <string>

#include "assets/crypto.h"
#include "assets/names.h"
#include "engine/engine.h"
#include "tests/assets/test_support.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/package_launch_fixture.h"

namespace tn::assets {
namespace {

using namespace tn::test;

class DiskFaultTest : public PackageLaunchFixture {
 protected:
  void SetUp() override {
    m_Fixture.Build("1.0", ContentSpec{4, 4096, ""});
    m_Builtin = m_Fixture.LayOut("1.0");
    m_Fixture.Build("2.0", ContentSpec{6, 64 * 1024, "v2"});
    // The app's built-in files are on the memory disk only, so every read shows it is used.
    m_Files->ImportTree(m_Builtin);
    fs::remove_all(m_Builtin);
    m_DataDir = m_Fixture.temp.path() / "memory-data";
    m_FileSystem = m_Files;
    StartServer();
    StartEngine();
  }
  // The next launch of the app, on the same disk.
  void Relaunch() {
    m_Package.reset();
    EndEngine();
    logLines.clear();
    StartEngine();
  }
  // The console's warnings that contain part.
  int Warnings(std::string_view part) const {
    int n = 0;
    for (const auto& line : logLines) {
      n += line.type == engine::LogType::Warning && line.text.find(part) != std::string::npos;
    }
    return n;
  }
  void TearDown() override {
    PackageLaunchFixture::TearDown();
    // Nothing of the package reached the real disk.
    EXPECT_FALSE(fs::exists(m_DataDir));
  }

  fs::path StateRoot() const { return m_DataDir / "tn_assets/DefaultPackage"; }
  OperationStatus Load(const std::string& location) {
    AssetHandle h = m_Package->LoadAssetAsync(location);
    EXPECT_TRUE(Frames([&] { return h.isDone(); }));
    return h.status();
  }

  // Initialized in host mode and running the built-in version 1.0.
  // manifests/active once the engine's durable-write lane has written what it was given.
  std::optional<std::string> ActiveFile() {
    engine->durableWrites().WaitForAll();
    return m_Files->Contents(StateRoot() / "manifests/active");
  }

  void RunVersion1() {
    m_Package = AssetLibrary::CreatePackage("DefaultPackage");
    auto init = InitHostMode(
        *m_Package,
        {.builtin = {{FileSystemParametersDefine::COPY_BUILDIN_PACKAGE_MANIFEST, true}}});
    ASSERT_TRUE(init->succeeded()) << init->error();
    ASSERT_TRUE(Wait(m_Package->UpdatePackageManifestAsync("1.0", 5))->succeeded());
    ASSERT_EQ(Load("Blob1"), OperationStatus::Succeeded);
  }

  // The manifests folder and every cached bundle, with their bytes.
  std::map<fs::path, std::string> Kept() const {
    std::map<fs::path, std::string> kept;
    for (const fs::path& file : m_Files->Files()) {
      const std::string folder = file.parent_path().filename().string();
      if (folder == "manifests" || folder == "bundles") kept[file] = *m_Files->Contents(file);
    }
    return kept;
  }

  // What must hold after any failed update: the running version still loads, the files
  // of before are there byte for byte, and nothing half written is left under any name.
  void ExpectNothingLost(const std::map<fs::path, std::string>& before,
                         const std::string& failedVersion = "2.0") {
    EXPECT_EQ(m_Package->activeVersion(), "1.0");
    EXPECT_EQ(Load("Blob2"), OperationStatus::Succeeded);
    EXPECT_EQ(ActiveFile(), "1.0");
    const auto after = Kept();
    for (const auto& [file, bytes] : before) {
      const auto it = after.find(file);
      ASSERT_NE(it, after.end()) << file << " was lost";
      EXPECT_EQ(it->second, bytes) << file << " changed";
    }
    for (const auto& [file, bytes] : after) {
      const std::string name = file.filename().string();
      EXPECT_EQ(name.find("_" + failedVersion + ".manifest"), std::string::npos) << file;
      EXPECT_FALSE(name.ends_with(".tmp") || name.ends_with(".part")) << file;
      if (IsBundleFileName(name)) {
        EXPECT_EQ(Sha256Hex(bytes) + ".bundle", name);
      }
    }
  }

  // With the disk well again, version 2.0 is readied and then run.
  void ExpectVersion2Succeeds() {
    m_Files->ClearFaults();
    m_Files->ShortWrites(4000);  // a slow disk that takes a little at a time is no fault
    auto prepare = Wait(m_Package->PrepareVersionAsync("2.0", 5));
    EXPECT_TRUE(prepare->succeeded()) << prepare->error();
    auto update = Wait(m_Package->UpdatePackageManifestAsync("2.0", 5));
    ASSERT_TRUE(update->succeeded()) << update->error();
    EXPECT_EQ(Load("Blob5"), OperationStatus::Succeeded);
    EXPECT_EQ(ActiveFile(), "2.0");
  }

  std::shared_ptr<test::MemoryFileSystem> m_Files = std::make_shared<test::MemoryFileSystem>();
  std::shared_ptr<ResourcePackage> m_Package;
};

// One failure of the disk during an update (of the active manifest) or a preparation (of
// version 2.0 for a later launch, its bundles downloaded), and the error it must end with:
// what failed on which file (under the state root), and the system's reason.
struct DiskFault {
  const char* name;
  void (*strike)(test::MemoryFileSystem&);
  bool prepare;  // else the manifest update
  std::string (*what)(const fs::path& state);
  const char* reason;
};

void PrintTo(const DiskFault& fault, std::ostream* out) { *out << fault.name; }

const DiskFault kDiskFaults[] = {
    {"FullDiskAtTheManifest", [](test::MemoryFileSystem& f) { f.FillDiskAfter(16); }, false,
     [](const fs::path& state) {
       return "update package manifest to 2.0 failed: cannot write " +
              (state / "manifests/DefaultPackage_2.0.manifest.sig").string() + ": ";
     },
     "No space left on device"},
    // One 64 KiB bundle fits, the next does not.
    {"FullDiskInABundleDownload", [](test::MemoryFileSystem& f) { f.FillDiskAfter(100 * 1024); },
     true, [](const fs::path& state) { return "cannot write " + (state / "bundles/").string(); },
     ".bundle.part: No space left on device"},
    // The signature goes in first and renames fine; the manifest's rename then fails and
    // takes the signature along.
    {"FailedRenameOfTheManifest",
     [](test::MemoryFileSystem& f) { f.FailRenames(EXDEV, ".manifest"); }, false,
     [](const fs::path& state) {
       return "update package manifest to 2.0 failed: cannot rename to " +
              (state / "manifests/DefaultPackage_2.0.manifest").string() + ": ";
     },
     "Invalid cross-device link"},
    {"FailedRenameOfADownloadedBundle",
     [](test::MemoryFileSystem& f) { f.FailRenames(EIO, ".bundle"); }, true,
     [](const fs::path& state) { return "cannot rename to " + (state / "bundles/").string(); },
     ".bundle: Input/output error"},
};

class DiskFaultCaseTest : public DiskFaultTest, public ::testing::WithParamInterface<DiskFault> {};

TEST_P(DiskFaultCaseTest, FailsWithTheSystemsReasonLosesNothingAndGoesThroughLater) {
  const DiskFault& fault = GetParam();
  RunVersion1();
  const auto before = Kept();
  fault.strike(*m_Files);
  std::shared_ptr<AsyncOperation> op;
  if (fault.prepare) {
    op = Wait(m_Package->PrepareVersionAsync("2.0", 5));
  } else {
    op = Wait(m_Package->UpdatePackageManifestAsync("2.0", 5));
  }
  ASSERT_EQ(op->status(), OperationStatus::Failed);
  EXPECT_GT(m_Files->faultsHit(), 0);
  const size_t what = op->error().find(fault.what(StateRoot()));
  ASSERT_NE(what, std::string::npos) << op->error();
  EXPECT_NE(op->error().find(fault.reason, what), std::string::npos) << op->error();
  ExpectNothingLost(before);
  ExpectVersion2Succeeds();
}

INSTANTIATE_TEST_SUITE_P(DuringAnUpdate, DiskFaultCaseTest, ::testing::ValuesIn(kDiskFaults),
                         [](const ::testing::TestParamInfo<DiskFault>& param) {
                           return std::string(param.param.name);
                         });

// A disk the package's state cannot be written to: full, or remounted read-only. The
// launch goes on with one warning, on the built-in version or the cached one, damages
// nothing stored, and the next launch with room writes the state again.
struct StateFault {
  const char* name;
  void (*strike)(test::MemoryFileSystem&);
  const char* reason;
};

void PrintTo(const StateFault& fault, std::ostream* out) { *out << fault.name; }

const StateFault kStateFaults[] = {
    {"FullDisk", [](test::MemoryFileSystem& f) { f.FillDiskAfter(0); }, "No space left on device"},
    {"ReadOnly", [](test::MemoryFileSystem& f) { f.MakeReadOnly(EROFS); }, "Read-only file system"},
};

class StateFaultTest : public DiskFaultTest, public ::testing::WithParamInterface<StateFault> {};

constexpr std::string_view kReadOnlyState = "DefaultPackage: cannot write the package's state (";

TEST_P(StateFaultTest, TheFirstLaunchStartsOnTheBuiltInFilesAndTheNextWritesTheState) {
  GetParam().strike(*m_Files);
  RunVersion1();  // initialized, updated to the built-in 1.0, a bundle loaded
  EXPECT_EQ(Warnings(kReadOnlyState), 1);
  EXPECT_EQ(Warnings(GetParam().reason), 1);
  EXPECT_EQ(Load("Blob2"), OperationStatus::Succeeded);
  EXPECT_TRUE(Kept().empty());

  m_Files->ClearFaults();
  Relaunch();
  RunVersion1();
  EXPECT_EQ(Warnings(kReadOnlyState), 0);
  EXPECT_EQ(m_Files->Contents(StateRoot() / "install.stamp"),
            InstallStamp("1.0", m_Files
                                    ->Contents(m_Builtin / "DefaultPackage" /
                                               SignatureFileName("DefaultPackage", "1.0"))
                                    .value_or("")));
  EXPECT_EQ(ActiveFile(), "1.0");
  // The record is saved on a worker: it lands a few frames later on a busy machine.
  EXPECT_TRUE(Frames([&] { return m_Files->Exists(StateRoot() / "builtin-verified.json"); }));
}

TEST_P(StateFaultTest, DuringAnUpdateTheCachedVersionStillRunsAndNothingStoredIsDamaged) {
  RunVersion1();
  auto prepare = Wait(m_Package->PrepareVersionAsync("2.0", 5));
  ASSERT_TRUE(prepare->succeeded()) << prepare->error();
  // The disk gives out in the middle of this run: the update to the prepared version holds
  // without its bookkeeping.
  GetParam().strike(*m_Files);
  ASSERT_TRUE(Wait(m_Package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  EXPECT_EQ(Load("Blob5"), OperationStatus::Succeeded);
  // The active version is written on the durable-write lane: its failure is told at the
  // package's update after the write ended, a few frames later on a busy machine.
  EXPECT_TRUE(Frames([&] { return Warnings(kReadOnlyState) > 0; }));
  EXPECT_EQ(Warnings(kReadOnlyState), 1);
  const auto stored = Kept();

  // The next launch finds it so from the start and runs the cached version.
  Relaunch();
  m_Package = AssetLibrary::CreatePackage("DefaultPackage");
  auto init = InitHostMode(*m_Package);
  ASSERT_TRUE(init->succeeded()) << init->error();
  EXPECT_LE(Warnings(kReadOnlyState), 1);
  ASSERT_TRUE(Wait(m_Package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  EXPECT_EQ(Load("Blob5"), OperationStatus::Succeeded);
  EXPECT_EQ(Load("Blob0"), OperationStatus::Succeeded);
  EXPECT_EQ(Kept(), stored);

  m_Files->ClearFaults();
  Relaunch();
  RunVersion1();
  ASSERT_TRUE(Wait(m_Package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  EXPECT_EQ(ActiveFile(), "2.0");
}

// A first start makes its install stamp and the copies of the built-in manifests durable
// on a worker, not on the thread that runs the frames; the initialization ends once they
// are there.
TEST_F(DiskFaultTest, AFirstStartWritesItsStateOffTheMainThread) {
  m_Package = AssetLibrary::CreatePackage("DefaultPackage");
  auto init = InitHostMode(
      *m_Package, {.builtin = {{FileSystemParametersDefine::COPY_BUILDIN_PACKAGE_MANIFEST, true}}});
  ASSERT_TRUE(init->succeeded()) << init->error();
  EXPECT_EQ(m_Files->SyncsOn(std::this_thread::get_id()), 0);
  EXPECT_EQ(m_Files->Contents(StateRoot() / "install.stamp"),
            InstallStamp("1.0", m_Files
                                    ->Contents(m_Builtin / "DefaultPackage" /
                                               SignatureFileName("DefaultPackage", "1.0"))
                                    .value_or("")));
  for (const std::string& file :
       {ManifestFileName("DefaultPackage", "1.0"), SignatureFileName("DefaultPackage", "1.0")}) {
    EXPECT_EQ(m_Files->Contents(StateRoot() / "manifests" / file),
              m_Files->Contents(m_Builtin / "DefaultPackage" / file))
        << file;
  }
  EXPECT_EQ(Warnings(kReadOnlyState), 0);
  ASSERT_TRUE(Wait(m_Package->UpdatePackageManifestAsync("1.0", 5))->succeeded());
  EXPECT_EQ(Load("Blob1"), OperationStatus::Succeeded);
}

// A copy that fails on the worker makes the package's state read-only as a failure on the
// main thread did: one warning with the reason, the built-in version runs, and the next
// start writes the state.
TEST_F(DiskFaultTest, AFirstStartWhoseCopyFailsOnTheWorkerGoesOnReadOnly) {
  m_Files->FailRenames(EIO, ".manifest");
  RunVersion1();
  EXPECT_EQ(Warnings(kReadOnlyState), 1);
  EXPECT_EQ(Warnings("Input/output error"), 1);
  EXPECT_EQ(ActiveFile(), std::nullopt);

  m_Files->ClearFaults();
  Relaunch();
  RunVersion1();
  EXPECT_EQ(Warnings(kReadOnlyState), 0);
  EXPECT_TRUE(
      m_Files->Exists(StateRoot() / "manifests" / ManifestFileName("DefaultPackage", "1.0")));
  EXPECT_EQ(ActiveFile(), "1.0");
}

INSTANTIATE_TEST_SUITE_P(PackageState, StateFaultTest, ::testing::ValuesIn(kStateFaults),
                         [](const ::testing::TestParamInfo<StateFault>& param) {
                           return std::string(param.param.name);
                         });

// A server that sends a bundle and more: from the main address, and from the fallback
// address (where the fetch starts over once) either the same or the right bytes; the
// main download either starts empty or continues a part file holding the first half.
struct OversizedBody {
  const char* name;
  Fault fallback;
  bool continuesHalf;
};

void PrintTo(const OversizedBody& c, std::ostream* out) { *out << c.name; }

const OversizedBody kOversizedBodies[] = {
    {"FromBothAddresses", Fault::SendsMore, false},
    {"ContinuingAPartFileFromBothAddresses", Fault::SendsMore, true},
    {"FromTheMainAddressOnly", Fault::None, false},
};

class OversizedBodyTest : public DiskFaultTest,
                          public ::testing::WithParamInterface<OversizedBody> {};

TEST_P(OversizedBodyTest, TheDownloadStopsAtTheDeclaredSizeAndKeepsNothingOfIt) {
  const OversizedBody& c = GetParam();
  // A bundle of 2 MiB: far more than one network read, so a bound that came late would show.
  const PackageManifest v3 = m_Fixture.Build("3.0", ContentSpec{1, 2 << 20, "v3"});
  const ManifestBundle& big = v3.bundles[v3.FindAsset("Blob0")->bundleIndex];
  const fs::path part = StateRoot() / "bundles" / (big.file + ".part");
  RunVersion1();
  const auto before = Kept();
  if (c.continuesHalf) {
    m_Files->AddFile(part, ReadText(m_Fixture.packageFolder() / big.file).substr(0, big.size / 2));
  }
  m_Server->SetFault("main", Fault::SendsMore, big.file);
  m_Server->SetFault("fb", c.fallback, big.file);
  auto prepare = Wait(m_Package->PrepareVersionAsync("3.0", 5));

  // Never more on the disk than the manifest says, whatever the server sent.
  EXPECT_GT(m_Files->LargestWritten(part), 0u);
  EXPECT_LE(m_Files->LargestWritten(part), big.size);
  auto cutOff = [&](const std::string& route) {
    return "size mismatch: " + big.file + " from " + m_Server->base(route) + "/" + big.file +
           " sent more than the " + std::to_string(big.size) + " bytes the manifest says (";
  };
  EXPECT_TRUE(Logged(engine::LogType::Warning, cutOff("main"))) << "no warning " << cutOff("main");
  if (c.continuesHalf) {
    bool resumed = false;
    for (const RecordedRequest& r : m_Server->requests()) {
      resumed = resumed || (r.route == "main" && r.file == big.file &&
                            r.range == "bytes=" + std::to_string(big.size / 2) + "-");
    }
    EXPECT_TRUE(resumed) << "the main address was not asked to continue the part file";
  }
  if (c.fallback == Fault::None) {
    EXPECT_TRUE(prepare->succeeded()) << prepare->error();
    EXPECT_EQ(Sha256Hex(*m_Files->Contents(StateRoot() / "bundles" / big.file)), big.sha256);
    return;
  }
  ASSERT_EQ(prepare->status(), OperationStatus::Failed);
  const size_t at = prepare->error().find(cutOff("fb"));
  ASSERT_NE(at, std::string::npos) << prepare->error();
  EXPECT_NE(prepare->error().find(" bytes arrived; the download was stopped)", at),
            std::string::npos)
      << prepare->error();
  EXPECT_FALSE(m_Files->Exists(part));
  EXPECT_FALSE(m_Files->Exists(StateRoot() / "bundles" / big.file));
  EXPECT_EQ(m_Files->Contents(StateRoot() / "verified.json").value_or("").find(big.file),
            std::string::npos);
  ExpectNothingLost(before, "3.0");
  // A server that sends the right bytes again is taken.
  m_Server->SetFault("main", Fault::None);
  m_Server->SetFault("fb", Fault::None);
  auto again = Wait(m_Package->PrepareVersionAsync("3.0", 5));
  EXPECT_TRUE(again->succeeded()) << again->error();
}

INSTANTIATE_TEST_SUITE_P(ABundleFromAServer, OversizedBodyTest,
                         ::testing::ValuesIn(kOversizedBodies),
                         [](const ::testing::TestParamInfo<OversizedBody>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace tn::assets
