// Host play mode against an in-process HTTP server with injected faults.

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "assets/limits.h"
#include "assets/names.h"
#include "engine/engine.h"
#include "engine/trace.h"
#include "tests/assets/test_support.h"
#include "tests/support/package_launch_fixture.h"

namespace tn::assets {
namespace {

using namespace tn::test;

// Runs a package in host play mode against a local HTTP server with a main and a fallback address.
// Version 1.0 is laid out as the built-in files and also published, 2.0 is published on the
// server, and what is fetched goes into a cache under the data folder. A typical test initializes
// the package, activates a version and then loads assets, while SetFault spoils the answers of one
// address. Calling StartEngine again within a test plays the next launch: the files on disk stay.
// Frames and Wait run the engine until something is done, and engine time moves when a test
// advances the clock.
class HostTest : public PackageLaunchFixture {
 protected:
  // The built-in layout is taken from 1.0, and the version file is written by hand after the last
  // Build, so that the server names 2.0. Version 2.0 has two blobs more than 1.0, which gives the
  // tests locations that the built-in package cannot serve. The server and the engine start once
  // the files are in place.
  void SetUp() override {
    m_V1 = m_Fixture.Build("1.0", ContentSpec{4, 4096, ""});
    m_Builtin = m_Fixture.LayOut("1.0");
    m_V2 = m_Fixture.Build("2.0", ContentSpec{6, 64 * 1024, "v2"});
    // The version file as a hand-edited server copy might hold it.
    WriteText(m_Fixture.packageFolder() / "DefaultPackage.version", "  2.0 \r\n");
    StartServer();
    StartEngine();
  }

  // For tests that need a working package. A failure is recorded with EXPECT because ASSERT cannot
  // be used in a function that returns a value; the package is returned even then.
  std::shared_ptr<ResourcePackage> InitHost(InstallClearMode clearMode = InstallClearMode::None) {
    std::shared_ptr<ResourcePackage> package;
    auto init = Wait(StartHost(package, clearMode));
    EXPECT_TRUE(init->succeeded()) << init->error();
    return package;
  }
  // Returns the operation without running a frame, so a test can look at the package while it is
  // still verifying, or expect the initialization to fail. The new package comes back through the
  // reference.
  std::shared_ptr<InitializationOperation> StartHost(std::shared_ptr<ResourcePackage>& package,
                                                     InstallClearMode clearMode) {
    using namespace FileSystemParametersDefine;
    package = AssetLibrary::CreatePackage("DefaultPackage");
    return package->InitializeAsync(HostMode({
        .builtin = {{FILE_VERIFY_MAX_CONCURRENCY, 4}, {COPY_BUILDIN_PACKAGE_MANIFEST, true}},
        .cache = {{INSTALL_CLEAR_MODE, static_cast<int>(clearMode)},
                  {FILE_VERIFY_MAX_CONCURRENCY, 4}},
    }));
  }

  // Runs frames until the handle is done, which it also is after a failed load. Callers check the
  // status themselves, since several tests expect the failure.
  AssetHandle Load(ResourcePackage& package, const std::string& location) {
    AssetHandle h = package.LoadAssetAsync(location);
    EXPECT_TRUE(Frames([&] { return h.isDone(); }));
    return h;
  }

  fs::path CacheBundles() const {
    return m_Fixture.temp.path() / "data/tn_assets/DefaultPackage/bundles";
  }
  // The location must be in the manifest, as the result of FindAsset is used without a check. The
  // name is the bundle's hash plus ".bundle", so it serves both to find the file and to check its
  // bytes.
  std::string FileOf(const PackageManifest& m, const std::string& location) const {
    return m.bundles[m.FindAsset(location)->bundleIndex].file;
  }

  // The manifests as Build returned them. They tell the tests which files to expect without asking
  // the package under test.
  PackageManifest m_V1;
  PackageManifest m_V2;
};

TEST_F(HostTest, UpdatesFromTheServerAndWarmLaunchesFromTheVerifiedCache) {
  {
    auto package = InitHost();
    auto version = Wait(package->RequestPackageVersionAsync(true, 60));
    ASSERT_TRUE(version->succeeded()) << version->error();
    EXPECT_EQ(version->packageVersion(), "2.0");
    const auto requests = m_Server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().cacheControl, "no-cache");
    // rfind with position 0 looks at the start alone, so this checks that the query begins with
    // "t=". The query comes with the first argument being true; a test below passes false and sees
    // the plain URL.
    EXPECT_EQ(requests.back().query.rfind("t=", 0), 0u) << requests.back().query;

    ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
    AssetHandle blob = Load(*package, "Blob5");
    ASSERT_EQ(blob.status(), OperationStatus::Succeeded) << blob.lastError();
    EXPECT_EQ(blob.GetAsset<RawDataAsset>()->bytes().size(), 64u * 1024 + 2);
    EXPECT_TRUE(fs::exists(CacheBundles() / FileOf(m_V2, "Blob5")));
    // The partial file must be gone once the bundle has its final name.
    EXPECT_FALSE(fs::exists(CacheBundles() / (FileOf(m_V2, "Blob5") + ".part")));
    // The built-in version still loads from the built-in files without the network.
    ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("1.0", 5))->succeeded());
    EXPECT_EQ(Load(*package, "Blob1").status(), OperationStatus::Succeeded);
  }
  // Next launch: the server is gone; the cache serves 2.0 and hashes nothing.
  m_Server->SetFault("main", Fault::ServerError);
  m_Server->SetFault("fb", Fault::ServerError);
  // A new engine on the same data folder, with both addresses answering errors from here on:
  // whatever succeeds now comes from local files.
  StartEngine();
  auto package = InitHost();
  // No file is hashed at this start because the cached bundle still matches its record and is
  // counted as trusted instead.
  EXPECT_EQ(package->cacheVerificationStats().hashed, 0u);
  EXPECT_GE(package->cacheVerificationStats().trusted, 1u);
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  EXPECT_EQ(Load(*package, "Blob5").status(), OperationStatus::Succeeded);
  // Blob4 of 2.0 was not loaded in the launch before, so it needs the server. Its failure shows
  // that the success of Blob5 came from the cache.
  AssetHandle notCached = Load(*package, "Blob4");
  EXPECT_EQ(notCached.status(), OperationStatus::Failed);
  EXPECT_NE(notCached.lastError().find("HTTP 500"), std::string::npos) << notCached.lastError();

  // The version the active file already names is not written again (a warm launch's
  // update); another one is.
  const fs::path active = m_Fixture.temp.path() / "data/tn_assets/DefaultPackage/manifests/active";
  // Replacing a file by renaming a new one over it changes the inode behind the path, so an equal
  // number shows that no such write took place, even if the text would be the same. A missing file
  // gives 0.
  const auto inode = [&] {
    struct stat st {};
    return ::stat(active.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  // The write goes to the engine's durable-write lane.
  engine->durableWrites().WaitForAll();
  const auto before = inode();
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  // Nothing is queued either, so the inode compared next cannot change a moment later.
  EXPECT_EQ(engine->durableWrites().pending(), 0u);
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(ReadText(active), "2.0");
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("1.0", 5))->succeeded());
  // The active file is written in the background after the update has succeeded, so the test waits
  // for the lane before reading it.
  engine->durableWrites().WaitForAll();
  EXPECT_EQ(ReadText(active), "1.0");
}

// While a download or the initial verification is in flight the package counts it as
// background work (a manual-clock host holds module time meanwhile), and the timeline
// gets one event per download on a lane of its own, with its URL, bytes and status, and
// the error of one that failed.
TEST_F(HostTest, DownloadsCountAsBackgroundWorkAndReachTheTimelineWithTheirOutcome) {
  const fs::path file = m_Fixture.temp.path() / "trace.json";
  std::string error;
  // The recorder is opened before the package exists, so it covers the transfers that follow.
  ASSERT_NE(engine::TraceRecorder::Open(file, engine->clock(), error), nullptr) << error;
  std::shared_ptr<ResourcePackage> package;
  auto init = StartHost(package, InstallClearMode::None);
  // Checked before any frame has run: the work counts from the call that starts it.
  EXPECT_GT(package->backgroundWork(), 0u) << "the built-in files are being verified";
  ASSERT_TRUE(Frames([&] { return init->isDone(); }));
  // Waited for on its own, so that the count of at least 1 after the next request can come from
  // that request alone.
  ASSERT_TRUE(Frames([&] { return package->backgroundWork() == 0; }));
  // With false the address carries no "t=" query, which is why the URL in the timeline can be
  // compared as a whole further down.
  auto ok = package->RequestPackageVersionAsync(false, 60);
  EXPECT_GE(package->backgroundWork(), 1u) << "the version file's transfer";
  ASSERT_TRUE(Wait(ok)->succeeded()) << ok->error();
  ASSERT_TRUE(Frames([&] { return package->backgroundWork() == 0; }));
  m_Server->SetFault("main", Fault::NotFound);
  m_Server->SetFault("fb", Fault::NotFound);
  EXPECT_EQ(Wait(package->RequestPackageVersionAsync(false, 60))->status(),
            OperationStatus::Failed);
  // Closed before the file is read, because the parser below needs the complete JSON array.
  engine::TraceRecorder::Close();

  const std::string text = ReadText(file);
  const boost::json::array events = boost::json::parse(text).as_array();
  std::vector<boost::json::object> downloads;
  for (const auto& v : events) {
    const auto& e = v.as_object();
    // "X" marks a complete event, one with a start and a duration. Filtering by the file name
    // leaves out other work on the timeline.
    if (e.at("ph") == "X" && e.at("cat") == "download" && e.at("name") == "DefaultPackage.version")
      downloads.push_back(e);
  }
  // Two requests give two events, although the second one had both addresses to try: an event
  // stands for a download with its final outcome, not for an attempt.
  ASSERT_EQ(downloads.size(), 2u) << text;
  EXPECT_GE(downloads[0].at("tid").as_int64(), 10);
  EXPECT_EQ(downloads[0].at("args").at("url").as_string(),
            m_Server->base("main") + "/DefaultPackage.version");
  EXPECT_EQ(downloads[0].at("args").at("status"), 200);
  EXPECT_GT(downloads[0].at("args").at("bytes").as_int64(), 0);
  EXPECT_FALSE(downloads[0].at("args").as_object().contains("error"));
  EXPECT_EQ(downloads[1].at("args").at("status"), 404);
  EXPECT_NE(std::string_view(downloads[1].at("args").at("error").as_string()).find("HTTP 404"),
            std::string_view::npos)
      << downloads[1];
}

TEST_F(HostTest, FallsBackAfterAFailureAndNamesEveryAddressTried) {
  auto package = InitHost();
  m_Server->SetFault("main", Fault::NotFound);
  // The main address answers 404 and the fallback still works, so the request succeeds as a whole.
  auto ok = Wait(package->RequestPackageVersionAsync(false, 60));
  EXPECT_EQ(ok->packageVersion(), "2.0") << ok->error();

  m_Server->SetFault("fb", Fault::ServerError);
  auto failed = Wait(package->RequestPackageVersionAsync(false, 60));
  EXPECT_EQ(failed->status(), OperationStatus::Failed);
  EXPECT_EQ(failed->packageVersion(), "");
  // When both addresses fail the error must show each with its own status, 404 for main and 500
  // for the fallback, so that a log tells which server has which problem.
  EXPECT_NE(failed->error().find(m_Server->base("main") + "/DefaultPackage.version: HTTP 404"),
            std::string::npos)
      << failed->error();
  EXPECT_NE(failed->error().find(m_Server->base("fb") + "/DefaultPackage.version: HTTP 500"),
            std::string::npos)
      << failed->error();
  auto manifest = Wait(package->UpdatePackageManifestAsync("2.0", 5));
  EXPECT_EQ(manifest->status(), OperationStatus::Failed);
  // No version had been activated before, and a failed update must not leave 2.0 half active.
  EXPECT_EQ(package->activeVersion(), "");
}

TEST_F(HostTest, TotalTimeOutsRunOnTheEngineClock) {
  auto package = InitHost();
  // The delay is real time while the time-outs count engine time. The answers are held back 300 ms
  // so that they are not in when the first frame has run.
  m_Server->SetSlowDelay(std::chrono::milliseconds(300));
  m_Server->SetFault("main", Fault::Slow);
  m_Server->SetFault("fb", Fault::Slow);
  auto version = package->RequestPackageVersionAsync(true, 5);
  auto manifest = package->UpdatePackageManifestAsync("2.0", 5);
  engine->RunFrame();
  EXPECT_FALSE(version->isDone());
  // Both operations have 5 s, so one step of 5.5 s ends the two of them in the next frame without
  // a real wait.
  clock->Advance(5.5);
  engine->RunFrame();
  ASSERT_TRUE(version->isDone());
  ASSERT_TRUE(manifest->isDone());
  EXPECT_NE(version->error().find("time-out"), std::string::npos) << version->error();
  EXPECT_NE(manifest->error().find("time-out"), std::string::npos) << manifest->error();
}

// A launch with the server down must not wait for it when the version it asks for is
// known locally: in the cache from an earlier run, or among the built-in files (copied
// into the cache at initialization or not). Only a version found nowhere asks the server.
TEST_F(HostTest, ALocallyKnownVersionUpdatesWithoutTheNetworkAndOnlyAnUnknownOneTimesOut) {
  {
    // An earlier run fetched 2.0 from the server.
    auto package = InitHost();
    ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  }
  m_Server->SetFault("main", Fault::Silent);
  m_Server->SetFault("fb", Fault::Silent);
  const fs::path cachedManifests =
      m_Fixture.temp.path() / "data/tn_assets/DefaultPackage/manifests";
  struct Case {
    const char* what;
    bool copyBuiltinManifest;
    bool dropCachedBuiltinManifest;
    std::string version;
  };
  // The order matters. The first two launches copy the 1.0 manifest into the cache, so the third
  // has to delete it and switch the copying off; otherwise it would be answered from the cache and
  // not from the built-in files.
  const Case cases[] = {
      {"next version cached by an earlier run", true, false, "2.0"},
      {"built-in version, manifest copied into the cache", true, false, "1.0"},
      {"built-in version, read from the built-in files", false, true, "1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.dropCachedBuiltinManifest) {
      // The manifest goes together with its signature, so nothing of the pair is left in the cache
      // for the third case.
      fs::remove(cachedManifests / ManifestFileName("DefaultPackage", "1.0"));
      fs::remove(cachedManifests / SignatureFileName("DefaultPackage", "1.0"));
    }
    StartEngine();
    auto package = AssetLibrary::CreatePackage("DefaultPackage");
    auto init = InitHostMode(
        *package, {.builtin = {{FileSystemParametersDefine::COPY_BUILDIN_PACKAGE_MANIFEST,
                                c.copyBuiltinManifest}}});
    ASSERT_TRUE(init->succeeded()) << init->error();
    const size_t requestsBefore = m_Server->requests().size();
    // No request and no time on the clock: read, checked and recorded on the file workers
    // within frames that take none.
    const double before = clock->MonotonicSeconds();
    // The servers stay silent, so an update that waited for them could end only by its time-out,
    // and the clock does not move here. Success therefore means that the version was found
    // locally.
    auto update = Wait(package->UpdatePackageManifestAsync(c.version, 5));
    ASSERT_TRUE(update->isDone());
    EXPECT_EQ(clock->MonotonicSeconds(), before);
    EXPECT_TRUE(update->succeeded()) << update->error();
    EXPECT_EQ(package->activeVersion(), c.version);
    EXPECT_EQ(m_Server->requests().size(), requestsBefore);
    // Reading the manifest from the built-in files must not copy it into the cache when the
    // parameter is off. In the first two cases the copy is expected.
    EXPECT_EQ(fs::exists(cachedManifests / ManifestFileName("DefaultPackage", "1.0")),
              c.copyBuiltinManifest);
  }

  // 3.0 is nowhere: the server is asked and the silence ends with the 5 s time-out.
  auto package = AssetLibrary::GetPackage("DefaultPackage");
  const size_t requestsBefore = m_Server->requests().size();
  auto unknown = package->UpdatePackageManifestAsync("3.0", 5);
  // The manifest and its signature both reach the server, which never answers.
  ASSERT_TRUE(Frames([&] { return m_Server->requests().size() >= requestsBefore + 2; }));
  // 4.9 s is still inside the 5 s and must change nothing; another 0.2 s makes 5.1 and ends it.
  clock->Advance(4.9);
  engine->RunFrame();
  EXPECT_FALSE(unknown->isDone());
  clock->Advance(0.2);
  engine->RunFrame();
  ASSERT_TRUE(unknown->isDone());
  EXPECT_EQ(unknown->status(), OperationStatus::Failed);
  EXPECT_NE(unknown->error().find("time-out"), std::string::npos) << unknown->error();
  // The last case of the loop left 1.0 active, and the failed update must keep it so.
  EXPECT_EQ(package->activeVersion(), "1.0");
}

TEST_F(HostTest, ACutDownloadResumesFromItsPartialFile) {
  auto package = InitHost();
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  // The filter limits the cut to bundles. The fallback address has no fault, so it can supply the
  // rest.
  m_Server->SetFault("main", Fault::CutMidBody, ".bundle");
  AssetHandle blob = Load(*package, "Blob2");
  ASSERT_EQ(blob.status(), OperationStatus::Succeeded) << blob.lastError();
  bool resumed = false;
  for (const auto& r : m_Server->requests()) {
    // A resumed request has a range that starts past byte 0. "bytes=0-" would fetch the whole file
    // again and does not count.
    if (r.route == "fb" && r.file == FileOf(m_V2, "Blob2"))
      resumed = r.range.rfind("bytes=", 0) == 0 && r.range != "bytes=0-";
  }
  EXPECT_TRUE(resumed);
  // Bundles are named after their own SHA-256, so hashing the joined file and adding ".bundle"
  // must give its name. A wrong seam between the two parts would show here.
  EXPECT_EQ(
      Sha256File(CacheBundles() / FileOf(m_V2, "Blob2"), *engine::PosixFileSystem::Instance()) +
          ".bundle",
      FileOf(m_V2, "Blob2"));
}

TEST_F(HostTest, AResumeTheServerDoesNotHonourNeverKeepsAWrongFile) {
  auto package = InitHost();
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  const std::string file = FileOf(m_V2, "Blob4");
  // Half of some other download left behind by an earlier run.
  WriteText(CacheBundles() / (file + ".part"), RandomBytes(1000, 5));
  // This fault answers a range request with the whole file. Appending that answer to the 1000
  // bytes already on disk would give a file with a wrong start and a wrong length.
  m_Server->SetFault("main", Fault::IgnoreRanges, ".bundle");
  AssetHandle blob = Load(*package, "Blob4");
  ASSERT_EQ(blob.status(), OperationStatus::Succeeded) << blob.lastError();
  EXPECT_EQ(Sha256File(CacheBundles() / file, *engine::PosixFileSystem::Instance()) + ".bundle",
            file);
  // The main address was asked to resume and answered with the whole file.
  bool askedToResume = false;
  for (const auto& r : m_Server->requests()) {
    // 1000 is the size of the leftover partial file, the point from which the download tries to go
    // on.
    if (r.file == file && r.route == "main") askedToResume = r.range == "bytes=1000-";
  }
  EXPECT_TRUE(askedToResume);
  EXPECT_FALSE(fs::exists(CacheBundles() / (file + ".part")));
}

TEST_F(HostTest, WrongBytesAreNeverKept) {
  auto package = InitHost();
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  m_Server->SetFault("main", Fault::WrongBytes, ".bundle");
  // The main address sends wrong bytes, which the hash reveals, and the load goes on to the
  // fallback.
  EXPECT_EQ(Load(*package, "Blob1").status(), OperationStatus::Succeeded);  // the fallback is right
  m_Server->SetFault("fb", Fault::WrongBytes, ".bundle");
  AssetHandle bad = Load(*package, "Blob3");
  EXPECT_EQ(bad.status(), OperationStatus::Failed);
  EXPECT_NE(bad.lastError().find("hash mismatch"), std::string::npos) << bad.lastError();
  EXPECT_FALSE(fs::exists(CacheBundles() / FileOf(m_V2, "Blob3")));
  // The partial file has to go as well: a later download would otherwise resume from bytes that
  // are known to be wrong.
  EXPECT_FALSE(fs::exists(CacheBundles() / (FileOf(m_V2, "Blob3") + ".part")));
}

TEST_F(HostTest, AManifestWithABadSignatureLeavesThePreviousVersionActive) {
  auto package = InitHost();
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  const fs::path sig = m_Fixture.packageFolder() / SignatureFileName("DefaultPackage", "3.0");
  m_Fixture.Build("3.0", ContentSpec{1, 100, "v3"});
  // Written after Build, so that it replaces the signature made there. It is well formed and
  // covers the real manifest bytes, but comes from a key made on the spot, so the refusal must
  // come from the check against the package's public key.
  WriteText(sig, FormatSignatureFile(Ed25519PrivateKey::Generate().Sign(ReadText(
                     m_Fixture.packageFolder() / ManifestFileName("DefaultPackage", "3.0")))));
  auto update = Wait(package->UpdatePackageManifestAsync("3.0", 5));
  EXPECT_EQ(update->status(), OperationStatus::Failed);
  EXPECT_NE(update->error().find("signature mismatch"), std::string::npos) << update->error();
  EXPECT_EQ(package->activeVersion(), "2.0");
  // A cached manifest makes a version known locally and lets it start without the server, so a
  // refused one must not get there.
  EXPECT_FALSE(fs::exists(m_Fixture.temp.path() / "data/tn_assets/DefaultPackage/manifests" /
                          ManifestFileName("DefaultPackage", "3.0")));
  EXPECT_EQ(Load(*package, "HotUpdate.dll").status(), OperationStatus::Succeeded);
}

TEST_F(HostTest, AFlippedCachedFileIsRemovedAtInitializationAndFetchedAgain) {
  {
    auto package = InitHost();
    ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
    ASSERT_EQ(Load(*package, "Blob0").status(), OperationStatus::Succeeded);
  }
  const fs::path cached = CacheBundles() / FileOf(m_V2, "Blob0");
  std::string bytes = ReadText(cached);
  // One bit changes and the size stays. WriteText gives the file a new time, so it no longer
  // matches its record and is hashed at the next start; the test after this one keeps the time.
  bytes[7] ^= 0x20;
  WriteText(cached, bytes);
  StartEngine();
  auto package = InitHost();
  EXPECT_EQ(package->cacheVerificationStats().removed, 1u);
  EXPECT_FALSE(fs::exists(cached));
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  // The bundle was removed at initialization, so this load has to fetch it again, and the hash
  // below shows that the new copy is whole.
  ASSERT_EQ(Load(*package, "Blob0").status(), OperationStatus::Succeeded);
  EXPECT_EQ(Sha256File(cached, *engine::PosixFileSystem::Instance()) + ".bundle",
            FileOf(m_V2, "Blob0"));
}

TEST_F(HostTest, BitRotUnderAnUnchangedTimeIsNeverServedButFetchedAgain) {
  {
    auto package = InitHost();
    ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
    ASSERT_EQ(Load(*package, "Blob0").status(), OperationStatus::Succeeded);
  }
  // One bit each, in a cached file and a built-in one; sizes and times as recorded.
  const fs::path cached = CacheBundles() / FileOf(m_V2, "Blob0");
  const fs::path builtin = m_Builtin / "DefaultPackage" / FileOf(m_V1, "Blob1");
  // Size and time stay as recorded, which is what the start-up check compares before it decides to
  // hash.
  FlipBitKeepingTime(cached, 7);
  FlipBitKeepingTime(builtin, 9);
  const std::string rotten = ReadText(builtin);
  StartEngine();
  auto package = InitHost();
  // Neither place hashes anything, so the start does not notice the damage. It has to be found
  // when the asset is loaded.
  EXPECT_EQ(package->cacheVerificationStats().hashed, 0u);
  EXPECT_EQ(package->builtinVerificationStats().hashed, 0u);

  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  AssetHandle fromCache = Load(*package, "Blob0");
  ASSERT_EQ(fromCache.status(), OperationStatus::Succeeded) << fromCache.lastError();
  // Compared with the source file the content was built from, so damaged bytes cannot pass by
  // matching a damaged copy.
  EXPECT_EQ(fromCache.GetAsset<RawDataAsset>()->bytes(),
            ReadText(m_Fixture.temp.path() / "content_2.0/data/blob0.bin"));
  EXPECT_EQ(Sha256File(cached, *engine::PosixFileSystem::Instance()) + ".bundle",
            FileOf(m_V2, "Blob0"));

  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("1.0", 5))->succeeded());
  // The built-in copy fails its check, and the good one comes from the server, which still
  // publishes 1.0.
  AssetHandle fromBuiltin = Load(*package, "Blob1");
  ASSERT_EQ(fromBuiltin.status(), OperationStatus::Succeeded) << fromBuiltin.lastError();
  EXPECT_EQ(fromBuiltin.GetAsset<RawDataAsset>()->bytes(),
            ReadText(m_Fixture.temp.path() / "content_1.0/data/blob1.bin"));
  // Fetched into the cache; the built-in file is the app's and stays as it is.
  EXPECT_EQ(
      Sha256File(CacheBundles() / FileOf(m_V1, "Blob1"), *engine::PosixFileSystem::Instance()) +
          ".bundle",
      FileOf(m_V1, "Blob1"));
  EXPECT_EQ(ReadText(builtin), rotten);
}

TEST_F(HostTest, AnInstallOverTheAppAppliesTheClearMode) {
  {
    auto package = InitHost();
    ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
    ASSERT_EQ(Load(*package, "Blob0").status(), OperationStatus::Succeeded);
  }
  const fs::path cached = CacheBundles() / FileOf(m_V2, "Blob0");
  ASSERT_TRUE(fs::exists(cached));
  // Same built-in package: nothing is cleared, whatever the mode.
  StartEngine();
  // The mode asks for clearing, yet it applies only when the built-in package differs from the one
  // of the launch before.
  InitHost(InstallClearMode::ClearAllBundleFiles);
  EXPECT_TRUE(fs::exists(cached));
  // A new app build with another built-in version: "none" keeps the cache ...
  WriteText(m_Builtin / "DefaultPackage/DefaultPackage.version", "1.1\n");
  StartEngine();
  InitHost(InstallClearMode::None);
  EXPECT_TRUE(fs::exists(cached));
  // ... and clearing the bundles removes them (they are fetched again when needed).
  WriteText(m_Builtin / "DefaultPackage/DefaultPackage.version", "1.2\n");
  // The version has moved on from 1.1 to 1.2 because the launch before has already seen 1.1, and
  // an unchanged built-in package clears nothing.
  StartEngine();
  auto package = InitHost(InstallClearMode::ClearAllBundleFiles);
  EXPECT_FALSE(fs::exists(cached));
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  EXPECT_EQ(Load(*package, "Blob0").status(), OperationStatus::Succeeded);
}

// The install stamp is the library's own: one that cannot be read counts as changed (the
// clear mode applies and it is written again). The built-in version file is the content
// team's: one that cannot be read fails the initialization, naming it.
TEST_F(HostTest, AnUnreadableInstallStampCountsAsChangedAndABadBuiltInVersionFailsClearly) {
  {
    auto package = InitHost();
    ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
    ASSERT_EQ(Load(*package, "Blob0").status(), OperationStatus::Succeeded);
  }
  const fs::path cached = CacheBundles() / FileOf(m_V2, "Blob0");
  const fs::path stamp = m_Fixture.temp.path() / "data/tn_assets/DefaultPackage/install.stamp";
  // The stamp is made of the version and the text of the manifest's signature, so it changes when
  // the package is rebuilt under the same version.
  const std::string written =
      InstallStamp("1.0", ReadText(m_Builtin / "DefaultPackage/DefaultPackage_1.0.manifest.sig"));
  ASSERT_EQ(ReadText(stamp), written);
  // Filled up with spaces to 4097 bytes, one more than may be read. The stamp at its start is
  // still right, so the size alone makes it unreadable.
  WriteText(stamp, written + std::string(4097 - written.size(), ' '));
  StartEngine();
  auto package = InitHost(InstallClearMode::ClearAllBundleFiles);
  EXPECT_TRUE(Logged(engine::LogType::Warning,
                     "DefaultPackage: file too large: " + stamp.string() +
                         " (4097 bytes, at most 4096); the install stamp is taken as changed "
                         "and written again"));
  EXPECT_FALSE(fs::exists(cached));
  // The new stamp equals the short one from before, so the next launch can read it and sees no
  // change.
  EXPECT_EQ(ReadText(stamp), written);
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  EXPECT_EQ(Load(*package, "Blob0").status(), OperationStatus::Succeeded);

  const fs::path version = m_Builtin / "DefaultPackage/DefaultPackage.version";
  // The four characters of "1.0" and its line break plus 4093 spaces make 4097 bytes. Trimmed, the
  // text would be a good version, so again only the size is at fault.
  WriteText(version, "1.0\n" + std::string(4093, ' '));
  StartEngine();
  std::shared_ptr<ResourcePackage> failed;
  // StartHost and not InitHost, which would record the expected failure as an error of the test.
  auto init = StartHost(failed, InstallClearMode::ClearAllBundleFiles);
  ASSERT_TRUE(Frames([&] { return init->isDone(); }));
  EXPECT_EQ(init->status(), OperationStatus::Failed);
  EXPECT_EQ(init->error(), "file too large: " + version.string() + " (4097 bytes, at most 4096)");
  // Nothing of the cache was touched.
  EXPECT_TRUE(fs::exists(cached));
  // Although the mode asks for clearing, the initialization fails before it clears the cache or
  // writes the stamp.
  EXPECT_EQ(ReadText(stamp), written);
}

// A new app build may ship its built-in package under the version of the one before with
// other bytes. The cache's copy of the old manifest names bundles the new build lacks (and
// a device offline cannot fetch): every launch of the new build must run its own built-in
// package, also where the stamp holds only the version (as modules before wrote it). The
// clear mode stays for a new built-in version, and a downloaded version stays cached.
TEST_F(HostTest, ARebuiltBuiltInPackageOfTheSameVersionIsANewInstall) {
  const fs::path state = m_Fixture.temp.path() / "data/tn_assets/DefaultPackage";
  const ContentSpec before{4, 4096, ""};
  const ContentSpec rebuilt{4, 4096, "rebuilt"};
  PublishOptions replace;
  // Version 1.0 is already published by SetUp, so building it again has to replace it.
  replace.force = true;
  struct Case {
    const char* name;
    bool versionOnlyStamp;
    InstallClearMode clearMode;
  };
  for (const Case& c : {Case{"stamp of this module", false, InstallClearMode::None},
                        Case{"stamp of the version alone, clearing bundles", true,
                             InstallClearMode::ClearAllBundleFiles}}) {
    SCOPED_TRACE(c.name);
    // The engine ends first, as its workers may still be writing into the data folder that is
    // deleted next.
    EndEngine();
    fs::remove_all(m_DataDir);
    fs::remove_all(m_Builtin);
    m_Fixture.Build("1.0", before, replace);
    m_Builtin = m_Fixture.LayOut("1.0");
    // The second case would otherwise start with the NotFound faults left by the first, and could
    // not fetch 2.0.
    m_Server->SetFault("main", Fault::None);
    m_Server->SetFault("fb", Fault::None);
    StartEngine();
    {
      auto package = InitHost();
      // Puts 2.0 and one of its bundles into the cache. Later launches must still find them there,
      // although the stale copy of the 1.0 manifest is dropped.
      ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
      ASSERT_EQ(Load(*package, "Blob0").status(), OperationStatus::Succeeded);
      ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("1.0", 5))->succeeded());
      // The tag of this build is empty, so the text ends with the space before it. The rebuilt
      // package has "rebuilt" there, which tells the two builds of 1.0 apart.
      ASSERT_EQ(Load(*package, "HotUpdate.dll").GetAsset<RawDataAsset>()->bytes(),
                "code of the home page ");
    }
    // Replaces the stamp after the old build has run and before the new one starts. It names the
    // same version as the new build, so the version alone could not reveal the change.
    if (c.versionOnlyStamp) WriteText(state / "install.stamp", "1.0");

    // The next app build, on a device that reaches no server.
    m_Fixture.Build("1.0", rebuilt, replace);
    fs::remove_all(m_Builtin);
    m_Builtin = m_Fixture.LayOut("1.0");
    m_Server->SetFault("main", Fault::NotFound);
    m_Server->SetFault("fb", Fault::NotFound);
    const size_t requestsBefore = m_Server->requests().size();
    // The first launch finds the change and writes the new stamp. The second must run the rebuilt
    // package too, but has nothing left to drop.
    for (int launch = 0; launch < 2; ++launch) {
      SCOPED_TRACE(launch == 0 ? "first launch of the new build" : "the launch after");
      // Cleared for each launch, or the second would find the message of the first and the check
      // that it is logged just once would fail.
      logLines.clear();
      StartEngine();
      auto package = InitHost(c.clearMode);
      auto update = Wait(package->UpdatePackageManifestAsync("1.0", 5));
      ASSERT_TRUE(update->succeeded()) << update->error();
      AssetHandle code = Load(*package, "HotUpdate.dll");
      ASSERT_EQ(code.status(), OperationStatus::Succeeded) << code.lastError();
      EXPECT_EQ(code.GetAsset<RawDataAsset>()->bytes(), "code of the home page rebuilt");
      EXPECT_EQ(Logged(engine::LogType::Log,
                       "DefaultPackage: the built-in package changed; dropped the cached "
                       "DefaultPackage_1.0.manifest, which is not the built-in one of that "
                       "version"),
                launch == 0);
      EXPECT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
      // Holds in the case that clears bundles too: the built-in version is still 1.0, so the clear
      // mode does not apply.
      EXPECT_TRUE(fs::exists(CacheBundles() / FileOf(m_V2, "Blob0")));
      EXPECT_EQ(ReadText(state / "install.stamp"),
                InstallStamp(
                    "1.0", ReadText(m_Builtin / "DefaultPackage/DefaultPackage_1.0.manifest.sig")));
    }
    // Both launches got along with local files. A request would have failed, but it would still be
    // counted here.
    EXPECT_EQ(m_Server->requests().size(), requestsBefore);
  }
}

TEST_F(HostTest, VersionRequestsDoNotQueueBehindBundleDownloads) {
  auto package = InitHost();
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  m_Server->SetSlowDelay(std::chrono::milliseconds(150));
  // Only bundles are slowed, so the version file itself is answered at once and could be late only
  // by waiting for them.
  m_Server->SetFault("main", Fault::Slow, ".bundle");
  auto download = package->DownloadAllAsync(1);
  auto version = Wait(package->RequestPackageVersionAsync(true, 60));
  EXPECT_TRUE(version->succeeded()) << version->error();
  // The bundles are still on their way when the version is in, which shows that the request
  // overtook them.
  EXPECT_FALSE(download->isDone());
  ASSERT_TRUE(Frames([&] { return download->isDone(); }));
  EXPECT_TRUE(download->succeeded()) << download->error();
  EXPECT_EQ(download->currentDownloadCount, download->totalDownloadCount);
}

// A manifest too large to walk in the call: what the download lacks is picked on a worker,
// and only that is fetched.
TEST_F(HostTest, ADownloadOfALargeManifestPicksWhatIsMissingOnAWorker) {
  const PackageManifest v3 = m_Fixture.Build("3.0", ContentSpec{300, 64, "v3"});
  // The test is about the path for large manifests. Should the limit grow past this one, it stops
  // here instead of testing the other path unnoticed.
  ASSERT_GT(v3.bundles.size(), kInlineBundleWalk);
  auto package = InitHost();
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("3.0", 5))->succeeded());
  ASSERT_EQ(Load(*package, "Blob7").status(), OperationStatus::Succeeded);  // cached now
  int missing = 0;
  uint64_t missingBytes = 0;
  // Works out the expected numbers from the files on disk. This has to happen before the download
  // starts, as it fills the same folder.
  for (const ManifestBundle& b : v3.bundles) {
    if (fs::exists(m_Builtin / "DefaultPackage" / b.file) || fs::exists(CacheBundles() / b.file))
      continue;
    ++missing;
    missingBytes += b.size;
  }
  // Something must be missing, and some bundles must be there already; without both, picking the
  // missing ones would prove nothing.
  ASSERT_GT(missing, 0);
  ASSERT_LT(missing, static_cast<int>(v3.bundles.size()));

  auto download = package->DownloadAllAsync(8);
  // No frame has run since the call, so unknown totals mean that the walk was handed over.
  EXPECT_FALSE(download->totalsKnown) << "the manifest was walked in the call";
  ASSERT_TRUE(Frames([&] { return download->isDone(); }));
  ASSERT_TRUE(download->succeeded()) << download->error();
  EXPECT_TRUE(download->totalsKnown);
  EXPECT_EQ(download->totalDownloadCount, missing);
  EXPECT_EQ(download->totalDownloadBytes, missingBytes);
  EXPECT_EQ(download->currentDownloadCount, missing);
  for (const ManifestBundle& b : v3.bundles) {
    EXPECT_TRUE(fs::exists(m_Builtin / "DefaultPackage" / b.file) ||
                fs::exists(CacheBundles() / b.file))
        << b.name;
  }
  // Now that every bundle is in place, a second run finds nothing to fetch and still succeeds.
  auto again = Wait(package->DownloadAllAsync(8));
  ASSERT_TRUE(again->succeeded()) << again->error();
  EXPECT_EQ(again->totalDownloadCount, 0);
}

TEST_F(HostTest, AFullDiskFailsCleanlyAndKeepsThePreviousVersion) {
  auto package = InitHost();
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("1.0", 5))->succeeded());
  // A file-size limit makes every write past it fail, as a full disk does.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit returns an error; by default the signal would end
  // the test process.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit tiny = old;
  // Only the soft limit is lowered. The hard one stays as it was, so the old value can be restored
  // without special rights.
  tiny.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &tiny);
  auto update = Wait(package->UpdatePackageManifestAsync("2.0", 5));
  AssetHandle blob;
  if (update->succeeded()) blob = Load(*package, "Blob5");
  // Restored before the first check, so that the test's own output and the tests after it can
  // write again.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(update->status(), OperationStatus::Failed);
  EXPECT_NE(update->error().find("cannot write"), std::string::npos) << update->error();
  EXPECT_EQ(package->activeVersion(), "1.0");
  engine->durableWrites().WaitForAll();  // the active version's write, between its steps
  const fs::path manifests = m_Fixture.temp.path() / "data/tn_assets/DefaultPackage/manifests";
  for (const auto& entry : fs::directory_iterator(manifests)) {
    // Neither the manifest nor a temporary file of the failed write may stay: the first would make
    // 2.0 look cached, the second would be litter.
    EXPECT_EQ(entry.path().string().find("2.0"), std::string::npos) << entry.path();
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  EXPECT_EQ(Load(*package, "Blob1").status(), OperationStatus::Succeeded);
}

TEST_F(HostTest, DestroyingMidDownloadThenSwitchingToOfflineWorks) {
  auto package = InitHost();
  AssetLibrary::SetDefaultPackage(package);
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  m_Server->SetSlowDelay(std::chrono::milliseconds(100));
  m_Server->SetFault("main", Fault::Slow, ".bundle");
  AssetHandle pending = package->LoadAssetAsync("Blob5");
  auto download = package->DownloadAllAsync(2);
  // One frame lets the load and the download get under way before the package is destroyed beneath
  // them.
  engine->RunFrame();
  auto destroy = package->DestroyAsync();
  EXPECT_TRUE(destroy->succeeded());  // complete at once: nothing is left to release
  // Operations still open end as failed at once, so code that waits for them does not hang.
  EXPECT_EQ(pending.status(), OperationStatus::Failed);
  EXPECT_EQ(download->status(), OperationStatus::Failed);
  EXPECT_FALSE(package->initialized());
  EXPECT_TRUE(AssetLibrary::RemovePackage("DefaultPackage"));
  // Removing the package also ends its role as the default one, and its name is free for the
  // offline package created next.
  EXPECT_EQ(AssetLibrary::GetDefaultPackage(), nullptr);

  auto offline = AssetLibrary::CreatePackage("DefaultPackage");
  AssetLibrary::SetDefaultPackage(offline);
  auto init = Wait(offline->InitializeAsync(InitializeParameters::OfflinePlayMode(
      FileSystemParameters::CreateDefaultBuildinFileSystemParameters(), m_Fixture.publicPem)));
  ASSERT_TRUE(init->succeeded()) << init->error();
  auto version = Wait(offline->RequestPackageVersionAsync(true, 60));
  // The server offers 2.0, but offline mode answers with the built-in version.
  EXPECT_EQ(version->packageVersion(), "1.0");
  ASSERT_TRUE(Wait(offline->UpdatePackageManifestAsync("1.0", 60))->succeeded());
  EXPECT_EQ(Load(*offline, "Blob0").status(), OperationStatus::Succeeded);
  // No partial download was left where a bundle would be trusted.
  for (const auto& entry : fs::directory_iterator(CacheBundles())) {
    const std::string name = entry.path().filename().string();
    // Partial files have other names and are passed over. A file with a bundle's name must hash to
    // that name, even after a download that was broken off.
    if (IsBundleFileName(name)) {
      EXPECT_EQ(Sha256File(entry.path(), *engine::PosixFileSystem::Instance()) + ".bundle", name);
    }
  }
}

}  // namespace
}  // namespace tn::assets

namespace tn::assets {
namespace {

using namespace tn::test;

// A version readied for the next launch: everything it needs is verified in the cache,
// the running launch keeps its version, and a next launch needs no server for it.
TEST_F(HostTest, APreparedVersionStartsTheNextLaunchWithoutTheServer) {
  {
    auto package = InitHost();
    ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("1.0", 5))->succeeded());
    auto prepare = Wait(package->PrepareVersionAsync("2.0", 5));
    ASSERT_TRUE(prepare->succeeded()) << prepare->error();
    EXPECT_EQ(package->activeVersion(), "1.0") << "preparing never switches the running version";
    EXPECT_EQ(prepare->totalDownloadCount, prepare->currentDownloadCount);
    // Six blobs of 64 KiB are 393,216 bytes, and the other bundles of 2.0 come on top.
    EXPECT_GT(prepare->totalDownloadBytes, 6u * 64 * 1024);
    // Bundles that 2.0 shares with the built-in package need no copy in the cache, so either place
    // will do.
    for (const ManifestBundle& b : m_V2.bundles) {
      const bool builtin = fs::exists(m_Builtin / "DefaultPackage" / b.file);
      EXPECT_TRUE(builtin || fs::exists(CacheBundles() / b.file)) << b.name;
    }
    // Preparing a version already in place fetches nothing.
    auto again = Wait(package->PrepareVersionAsync("2.0", 5));
    ASSERT_TRUE(again->succeeded()) << again->error();
    EXPECT_EQ(again->totalDownloadCount, 0);
  }
  m_Server->SetFault("main", Fault::ServerError);
  m_Server->SetFault("fb", Fault::ServerError);
  StartEngine();
  auto package = InitHost();
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("2.0", 5))->succeeded());
  // The first launch loaded none of these, so with both addresses failing they can come only from
  // what the preparation stored or from the built-in files.
  for (const char* location : {"Blob0", "Blob5", "HotUpdate.dll"}) {
    AssetHandle h = Load(*package, location);
    EXPECT_EQ(h.status(), OperationStatus::Succeeded) << location << ": " << h.lastError();
  }
}

TEST_F(HostTest, APreparationThatFailsLeavesNoManifestOfThatVersion) {
  const fs::path cachedManifest = m_Fixture.temp.path() /
                                  "data/tn_assets/DefaultPackage/manifests" /
                                  ManifestFileName("DefaultPackage", "2.0");
  struct Case {
    const char* what;
    Fault fault;
    const char* filter;
    const char* error;
  };
  // The first two fail after the manifest has arrived, the third before it. Both addresses get the
  // same fault, so the fallback cannot help.
  const Case cases[] = {
      {"a tampered bundle", Fault::WrongBytes, ".bundle", "hash mismatch"},
      {"bundles not found", Fault::NotFound, ".bundle", "download failed"},
      {"no manifest", Fault::NotFound, ".manifest", "prepare package version 2.0 failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EndEngine();  // its workers may still be writing the verification record
    // Starts each case with an empty cache, or a bundle fetched earlier could hide the fault.
    fs::remove_all(m_Fixture.temp.path() / "data");
    StartEngine();
    m_Server->SetFault("main", c.fault, c.filter);
    m_Server->SetFault("fb", c.fault, c.filter);
    auto package = InitHost();
    ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("1.0", 5))->succeeded());
    auto prepare = Wait(package->PrepareVersionAsync("2.0", 5));
    EXPECT_EQ(prepare->status(), OperationStatus::Failed);
    EXPECT_NE(prepare->error().find(c.error), std::string::npos) << prepare->error();
    // A manifest left behind would let a later launch activate 2.0 without the server while some
    // of its bundles are missing.
    EXPECT_FALSE(fs::exists(cachedManifest));
    EXPECT_EQ(package->activeVersion(), "1.0");
    m_Server->SetFault("main", Fault::None);
    m_Server->SetFault("fb", Fault::None);
  }
}

// A preparation's time-out bounds all of it, not just its manifest: on a link that stalls
// it ends in time, keeps what arrived, and the next preparation continues from there.
TEST_F(HostTest, APreparationsTimeOutBoundsItsBundlesAndTheNextOneGoesOnFromThere) {
  const PackageManifest v3 = m_Fixture.Build("3.0", ContentSpec{40, 16 * 1024, "v3"});
  const ManifestBundle& stalled = v3.bundles[v3.FindAsset("Blob7")->bundleIndex];
  const fs::path part = CacheBundles() / (stalled.file + ".part");
  auto package = InitHost();
  // Only the bundle of Blob7 stalls, after half of its bytes. The others come through and must
  // count as progress.
  m_Server->SetFault("main", Fault::StallsMidBody, stalled.file);
  auto prepare = package->PrepareVersionAsync("3.0", 10, 4);
  // Real time for the rest to arrive; the engine's clock stands still meanwhile.
  const auto othersIn = [&] {
    // True once every other bundle is in the cache or built in and the partial file holds exactly
    // half of the stalled one. The size is asked for only after the file is known to exist.
    for (const ManifestBundle& b : v3.bundles) {
      const bool in = fs::exists(CacheBundles() / b.file) ||
                      fs::exists(m_Builtin / "DefaultPackage" / b.file);  // shared with 1.0
      if (b.file != stalled.file && !in) return false;
    }
    return fs::exists(part) && fs::file_size(part) == stalled.size / 2;
  };
  ASSERT_TRUE(Frames(othersIn));
  EXPECT_FALSE(prepare->isDone());
  // 10.5 s is past the limit of 10. The manifest arrived long before, so this time-out ends the
  // wait for a bundle.
  clock->Advance(10.5);
  engine->RunFrame();
  ASSERT_TRUE(prepare->isDone());
  EXPECT_NE(prepare->error().find("prepare package version 3.0 failed: time-out: 10 s passed"),
            std::string::npos)
      << prepare->error();
  const fs::path manifests = m_Fixture.temp.path() / "data/tn_assets/DefaultPackage/manifests";
  EXPECT_FALSE(fs::exists(manifests / "DefaultPackage_3.0.manifest"));
  EXPECT_EQ(fs::file_size(part), stalled.size / 2);  // kept for a ranged resume

  m_Server->SetFault("main", Fault::None);
  const size_t before = m_Server->requests().size();
  auto again = Wait(package->PrepareVersionAsync("3.0", 10, 4));
  ASSERT_TRUE(again->succeeded()) << again->error();
  EXPECT_TRUE(fs::exists(manifests / "DefaultPackage_3.0.manifest"));
  const auto requests = m_Server->requests();
  std::vector<RecordedRequest> bundles;
  // Starts at the count taken before the second preparation, so the requests of the first are left
  // out.
  for (size_t i = before; i < requests.size(); ++i) {
    if (requests[i].file.ends_with(".bundle")) bundles.push_back(requests[i]);
  }
  ASSERT_EQ(bundles.size(), 1u) << "only the stalled bundle is fetched again";
  EXPECT_EQ(bundles[0].file, stalled.file);
  // The range starts at the size of the kept partial file, so only the second half travels again.
  EXPECT_EQ(bundles[0].range, "bytes=" + std::to_string(stalled.size / 2) + "-");
}

TEST_F(HostTest, PreparingNeedsHostPlayModeAndAVersionName) {
  auto package = InitHost();
  auto bad = package->PrepareVersionAsync("../2.0");
  // No frame has run: a bad version name is refused in the call itself.
  EXPECT_EQ(bad->status(), OperationStatus::Failed);
  EXPECT_NE(bad->error().find("invalid package version"), std::string::npos) << bad->error();
  auto offline = AssetLibrary::CreatePackage("Other");
  // This package was never initialized, so it is not in host play mode and cannot prepare a
  // version.
  EXPECT_EQ(offline->PrepareVersionAsync("2.0")->status(), OperationStatus::Failed);
}

}  // namespace
}  // namespace tn::assets

namespace tn::assets {
namespace {

using namespace tn::test;

// Counts the bundle requests since the server started, to either address; the comparison adds 1
// for a match and 0 otherwise.
size_t BundleRequests(const FaultServer& server) {
  size_t n = 0;
  for (const auto& r : server.requests()) n += r.file.ends_with(".bundle");
  return n;
}

// The app's rules hold whoever prepares: a rejected version is refused before any
// request, a version lacking a location the app loads is refused once its manifest is
// known (downloaded or cached), before any bundle is fetched, and leaves no manifest.
TEST_F(HostTest, PreparingRefusesRejectedVersionsAndVersionsThatLackARequiredLocation) {
  const fs::path cachedManifest = m_Fixture.temp.path() /
                                  "data/tn_assets/DefaultPackage/manifests" /
                                  ManifestFileName("DefaultPackage", "2.0");
  auto package = InitHost();
  ASSERT_TRUE(Wait(package->UpdatePackageManifestAsync("1.0", 5))->succeeded());

  package->SetRejectedVersions({"1.5", "2.0"});
  const size_t requestsBefore = m_Server->requests().size();
  auto rejected = Wait(package->PrepareVersionAsync("2.0", 5));
  EXPECT_EQ(rejected->status(), OperationStatus::Failed);
  EXPECT_NE(rejected->error().find("prepare package version 2.0 failed: version 2.0 was rejected"),
            std::string::npos)
      << rejected->error();
  EXPECT_EQ(m_Server->requests().size(), requestsBefore) << "nothing asked of the server";
  package->SetRejectedVersions({"1.5"});

  package->SetRequiredLocations({"HotUpdate.dll", "Missing.dll", "HomePage", "Gone"});
  // Two of the four locations exist in 2.0. The error must list just the missing two, in the order
  // in which they were required.
  auto incomplete = Wait(package->PrepareVersionAsync("2.0", 5));
  EXPECT_EQ(incomplete->status(), OperationStatus::Failed);
  EXPECT_NE(incomplete->error().find("lacks locations the app must load: Missing.dll, Gone"),
            std::string::npos)
      << incomplete->error();
  // Holds for the whole test so far: 1.0 was activated without loading anything, and both refusals
  // came before the first bundle.
  EXPECT_EQ(BundleRequests(*m_Server), 0u);
  EXPECT_FALSE(fs::exists(cachedManifest));

  package->SetRequiredLocations({"HotUpdate.dll", "HomePage", "Blob5"});
  // A refusal does not stick. Once the rules are met, the same version can be prepared, and only
  // then is its manifest kept.
  auto complete = Wait(package->PrepareVersionAsync("2.0", 5));
  ASSERT_TRUE(complete->succeeded()) << complete->error();
  ASSERT_TRUE(fs::exists(cachedManifest));

  // The cached manifest meets the same rule.
  package->SetRequiredLocations({"Blob6"});
  // The blobs of 2.0 end at Blob5. The version is fully prepared by now, yet the changed rule
  // still refuses it.
  auto cached = Wait(package->PrepareVersionAsync("2.0", 5));
  EXPECT_EQ(cached->status(), OperationStatus::Failed);
  EXPECT_NE(cached->error().find("lacks locations the app must load: Blob6"), std::string::npos)
      << cached->error();
}

}  // namespace
}  // namespace tn::assets
