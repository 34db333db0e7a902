// Offline play mode over a real built-in copy, editor simulation, the builder, loads,
// bundle-load concurrency, verification records and the code re-hash.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "assets/asset_error.h"
#include "assets/names.h"
#include "engine/engine.h"
#include "tests/assets/test_support.h"
#include "tests/support/package_launch_fixture.h"

namespace tn::assets {
namespace {

using namespace tn::test;

// These tests run packages from built-in files on disk, mostly in offline play mode, and check
// loads, error texts, load limits and file verification. The fixture builds version 1.0, lays it
// out as the built-in copy and starts an engine; most tests then initialize the package, activate
// the manifest and load, in that order, since a load without a manifest fails. Operations that do
// not finish within their call are waited for by pumping frames. Verification tests change files
// between or during launches, where another StartEngine stands for the next launch. The empty
// component exists so that a loaded scene can be checked for a type registered by name.
class Marker : public engine::Component {};

// Adds to the launch fixture the three steps most tests share: InitOffline, then
// UpdateToBuiltinVersion, then Load. The helpers that return a value use EXPECT, because ASSERT
// can only be used in functions returning void, so a test goes on after a helper fails.
class OfflineTest : public PackageLaunchFixture {
 protected:
  // The component type is registered before any scene can ask for it by name, and the built-in
  // files are in place before the engine starts.
  void SetUp() override {
    engine::ComponentTypes::Register("TestMarker", [] { return std::make_unique<Marker>(); });
    m_Manifest = m_Fixture.Build("1.0", ContentSpec{12, 2048, ""});
    m_Builtin = m_Fixture.LayOut("1.0");
    StartEngine();
  }

  // Creates the package anew, so within one launch it can be called again only after the earlier
  // package of that name is removed: a second CreatePackage with a name in use throws. bundleLoads
  // becomes the limit on concurrent bundle loads.
  std::shared_ptr<ResourcePackage> InitOffline(int bundleLoads = 4) {
    auto package = AssetLibrary::CreatePackage("DefaultPackage");
    auto fs = FileSystemParameters::CreateDefaultBuildinFileSystemParameters();
    fs.AddParameter(FileSystemParametersDefine::FILE_VERIFY_MAX_CONCURRENCY, 4);
    auto params = InitializeParameters::OfflinePlayMode(fs, m_Fixture.publicPem);
    params.bundleLoadingMaxConcurrency = bundleLoads;
    auto init = package->InitializeAsync(params);
    EXPECT_TRUE(Frames([&] { return init->isDone(); }));
    EXPECT_EQ(init->status(), OperationStatus::Succeeded) << init->error();
    return package;
  }

  // Asks the package which version it holds and activates that one, so it also serves editor
  // simulation, where the answer is "Simulate". Returns the version for the caller to compare.
  std::string UpdateToBuiltinVersion(ResourcePackage& package) {
    auto version = package.RequestPackageVersionAsync(true, 60);
    EXPECT_TRUE(Frames([&] { return version->isDone(); }));
    auto manifest = package.UpdatePackageManifestAsync(version->packageVersion(), 60);
    EXPECT_TRUE(Frames([&] { return manifest->isDone(); }));
    EXPECT_TRUE(manifest->succeeded()) << manifest->error();
    return version->packageVersion();
  }

  // Waits until the load is done, not until it succeeds: callers use it for expected failures too
  // and must check the status themselves.
  AssetHandle Load(ResourcePackage& package, const std::string& location) {
    AssetHandle h = package.LoadAssetAsync(location);
    EXPECT_TRUE(Frames([&] { return h.isDone(); }));
    return h;
  }

  // The manifest as the builder returned it. Tests use it to count bundles and to find the file
  // behind a location, through the asset's bundleIndex; references into its bundles stay valid for
  // the whole test.
  PackageManifest m_Manifest;
};

TEST_F(OfflineTest, LoadsEveryKindFromTheBuiltInFiles) {
  auto package = InitOffline();
  EXPECT_EQ(UpdateToBuiltinVersion(*package), "1.0");
  EXPECT_EQ(package->activeVersion(), "1.0");

  AssetHandle raw = Load(*package, "HotUpdate.dll");
  ASSERT_EQ(raw.status(), OperationStatus::Succeeded) << raw.lastError();
  EXPECT_EQ(raw.GetAsset<RawDataAsset>()->bytes(), "code of the home page ");
  EXPECT_FLOAT_EQ(raw.progress(), 1.0f);

  AssetHandle svc = Load(*package, "DefaultPackage_ShaderVariants");
  ASSERT_NE(svc.GetAsset<ShaderVariantsAsset>(), nullptr);
  EXPECT_EQ(svc.GetAsset<ShaderVariantsAsset>()->collection().variantCount(), 2);

  AssetHandle tmpl = Load(*package, "UIPrefabsManager");
  ASSERT_NE(tmpl.GetAsset<ObjectTemplate>(), nullptr);
  // The fixture's engine member and the engine namespace share a name. Before "::" the compiler
  // looks up only namespaces and types, so both can be used in one statement.
  engine::GameObject& go = tmpl.GetAsset<ObjectTemplate>()->Instantiate(*engine);
  EXPECT_EQ(go.name(), "UIPrefabsManager");
  EXPECT_EQ(go.GetComponent<engine::Transform>()->position()[2], 3.0f);

  raw.Release();
  // Release ends this handle at once: it turns invalid and gives no object, even though the load
  // had succeeded.
  EXPECT_FALSE(raw.isValid());
  EXPECT_EQ(raw.assetObject(), nullptr);
}

// Raw bytes are not copied out of their bundle, and shader collections are decoded on a
// worker: an object held past its release and the bundle's unload stays whole, and two
// requests of one collection never share the collection they warm.
TEST_F(OfflineTest, LoadedObjectsOutliveTheirBundleAndAreNeverShared) {
  auto package = InitOffline();
  UpdateToBuiltinVersion(*package);

  AssetHandle first = package->LoadAssetAsync("DefaultPackage_ShaderVariants");
  AssetHandle second = package->LoadAssetAsync("DefaultPackage_ShaderVariants");
  AssetHandle raw = package->LoadAssetAsync("HotUpdate.dll");
  ASSERT_TRUE(Frames([&] { return first.isDone() && second.isDone() && raw.isDone(); }));
  auto* a = first.GetAsset<ShaderVariantsAsset>();
  auto* b = second.GetAsset<ShaderVariantsAsset>();
  ASSERT_NE(a, nullptr) << first.lastError();
  ASSERT_NE(b, nullptr) << second.lastError();
  ASSERT_NE(a, b);
  // Warming changes the collection itself. If both requests had been given one object, the second
  // would show warmed variants below.
  a->collection().WarmUp();
  EXPECT_TRUE(a->collection().isWarmedUp());
  EXPECT_EQ(b->collection().warmedVariantCount(), 0);
  EXPECT_EQ(b->collection().variantCount(), 2);
  EXPECT_EQ(b->collection().variants()[1].source, "x + y");

  // The shared pointer is taken before the release, since a released handle returns null. From
  // here it is what keeps the object alive.
  const std::shared_ptr<Asset> code = raw.assetObject();
  raw.Release();
  package->TryUnloadUnusedAsset("HotUpdate.dll", 10);
  first.Release();
  second.Release();
  package->TryUnloadUnusedAsset("DefaultPackage_ShaderVariants", 10);
  // Zero shows that the bundle is really gone, so the read below cannot be served by a bundle that
  // is still loaded.
  EXPECT_EQ(package->loadedBundleCount(), 0u);
  EXPECT_EQ(code->As<RawDataAsset>()->bytes(), "code of the home page ");
}

TEST_F(OfflineTest, SuspendedSceneStopsAtNinetyPercentUntilResumed) {
  auto package = InitOffline();
  UpdateToBuiltinVersion(*package);
  // The last argument starts the scene suspended: loading goes on, but the scene is not put into
  // the engine until UnSuspend.
  SceneHandle scene = package->LoadSceneAsync("HomePage", engine::LoadSceneMode::Single, true);
  ASSERT_TRUE(Frames([&] { return scene.progress() >= 0.9f; }));
  // Extra frames tell a real hold from a load that merely happened to pass 0.9 at that moment.
  for (int i = 0; i < 5; ++i) engine->RunFrame();
  EXPECT_FALSE(scene.isDone());
  EXPECT_FLOAT_EQ(scene.progress(), 0.9f);
  EXPECT_EQ(engine->FindScene("HomePage"), nullptr);

  scene.UnSuspend();
  ASSERT_TRUE(Frames([&] { return scene.isDone(); }));
  ASSERT_EQ(scene.status(), OperationStatus::Succeeded) << scene.lastError();
  ASSERT_NE(scene.sceneObject(), nullptr);
  EXPECT_TRUE(scene.ActivateScene());
  EXPECT_EQ(engine->activeScene()->name(), "HomePage");
  engine::GameObject* root = engine->Find("Root");
  ASSERT_NE(root, nullptr);
  // Finding the component shows that the scene's type name was resolved through the registration
  // in SetUp.
  EXPECT_NE(root->GetComponent<Marker>(), nullptr);
  // Find also returns inactive objects, otherwise this would dereference null.
  EXPECT_FALSE(engine->Find("Second")->activeSelf());
}

TEST_F(OfflineTest, ClearErrorsForMissingLocationsWrongKindsAndMissingManifests) {
  auto package = InitOffline();
  // This has to come before UpdateToBuiltinVersion, as it checks a load made while no manifest is
  // active.
  AssetHandle early = Load(*package, "HotUpdate.dll");
  EXPECT_EQ(early.status(), OperationStatus::Failed);
  EXPECT_NE(early.lastError().find("no manifest"), std::string::npos) << early.lastError();

  auto missing = package->UpdatePackageManifestAsync("9.9", 60);
  ASSERT_TRUE(Frames([&] { return missing->isDone(); }));
  EXPECT_NE(missing->error().find("DefaultPackage_9.9.manifest is not in the built-in files"),
            std::string::npos)
      << missing->error();
  // The version becomes part of a file name, so one with a path in it is refused. The status is
  // read without running a frame: the refusal happens within the call.
  auto hostile = package->UpdatePackageManifestAsync("../1.0", 60);
  EXPECT_EQ(hostile->status(), OperationStatus::Failed);

  UpdateToBuiltinVersion(*package);
  AssetHandle none = Load(*package, "Nope");
  EXPECT_NE(none.lastError().find("missing location: \"Nope\""), std::string::npos)
      << none.lastError();
  // A load that asks for a kind fails on any other, before a bundle is read.
  SceneHandle notScene = package->LoadSceneAsync("HotUpdate.dll");
  // No frame has run since the call, so the kind is checked against the manifest at the request
  // itself.
  EXPECT_EQ(notScene.lastError(),
            "type mismatch: asset \"HotUpdate.dll\" is a raw asset, not a scene asset");
  AssetHandle notShaders = package->LoadAssetAsync("HotUpdate.dll", AssetKind::ShaderVariants);
  EXPECT_EQ(notShaders.lastError(),
            "type mismatch: asset \"HotUpdate.dll\" is a raw asset, not a shaderVariants asset");
  // Still zero after both mismatches, which shows that neither got as far as loading the bundle.
  EXPECT_EQ(package->loadedBundleCount(), 0u);
  AssetHandle raw = package->LoadAssetAsync("HotUpdate.dll", AssetKind::Raw);
  ASSERT_TRUE(Frames([&] { return raw.isDone(); }));
  EXPECT_NE(raw.GetAsset<RawDataAsset>(), nullptr) << raw.lastError();
}

// Twelve loads compete for three slots. The peak must equal 3, which checks two things at once:
// the limit is never passed in any sample, and it is really used.
TEST_F(OfflineTest, BundleLoadsNeverExceedTheConfiguredMaximum) {
  auto package = InitOffline(3);
  UpdateToBuiltinVersion(*package);
  EXPECT_EQ(package->maxConcurrentBundleLoads(), 3);
  std::vector<AssetHandle> handles;
  for (int i = 0; i < 12; ++i)
    handles.push_back(package->LoadAssetAsync("Blob" + std::to_string(i)));
  int peak = 0;
  // The condition runs on every check of the wait, so it doubles as the sampling point for the
  // counters. EXPECT is used because the lambda returns bool.
  ASSERT_TRUE(Frames([&] {
    const auto counters = package->bundleLoadCounters();
    EXPECT_TRUE(counters.has_value());
    if (counters) {
      EXPECT_EQ(counters->inProgress, package->bundleLoadsInProgress());
      EXPECT_EQ(counters->maxConcurrent, 3);
    }
    peak = std::max(peak, counters ? counters->inProgress : 0);
    return std::all_of(handles.begin(), handles.end(),
                       [](const AssetHandle& h) { return h.isDone(); });
  }));
  EXPECT_EQ(peak, 3);
  EXPECT_EQ(package->bundleLoadsInProgress(), 0);
  for (auto& h : handles) EXPECT_EQ(h.status(), OperationStatus::Succeeded) << h.lastError();

  // Unloading waits for the last reference.
  EXPECT_EQ(package->loadedBundleCount(), 12u);
  package->TryUnloadUnusedAsset("Blob0", 10);
  // The handle for Blob0 is still held, so the request to unload changes nothing; after its
  // release the same call brings 12 down to 11.
  EXPECT_EQ(package->loadedBundleCount(), 12u);
  handles[0].Release();
  package->TryUnloadUnusedAsset("Blob0", 10);
  EXPECT_EQ(package->loadedBundleCount(), 11u);
}

// The first launch has no record and hashes every bundle; the second trusts them all by size and
// time. Code bundles get a further check at load, which the altered file must fail.
TEST_F(OfflineTest, WarmInitializationHashesNothingAndCodeIsHashedAtEveryLoad) {
  {
    auto package = InitOffline();
    EXPECT_EQ(package->builtinVerificationStats().hashed, m_Manifest.bundles.size());
  }
  // The first package handle went out of scope above, so this launch starts with only what was
  // saved on disk.
  StartEngine();
  auto package = InitOffline();
  EXPECT_EQ(package->builtinVerificationStats().hashed, 0u);
  EXPECT_EQ(package->builtinVerificationStats().trusted, m_Manifest.bundles.size());
  UpdateToBuiltinVersion(*package);

  // Tamper with the code bundle without changing its size or modification time: the
  // record still vouches for it, but code is hashed again before it is used.
  const ManifestBundle& code =
      m_Manifest.bundles[m_Manifest.FindAsset("HotUpdate.dll")->bundleIndex];
  const fs::path path = m_Builtin / "DefaultPackage" / code.file;
  struct stat before {};
  // The times must be taken before the write, which would otherwise replace the modification time.
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string bytes = ReadText(path);
  // Flipping the lowest bit of the last byte changes the content and keeps the length.
  bytes[bytes.size() - 1] ^= 1;
  WriteText(path, bytes);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // Puts both times back to the nanosecond. Without this the changed modification time would give
  // the file away at verification, and the check at load would go untested.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  AssetHandle h = Load(*package, "HotUpdate.dll");
  EXPECT_EQ(h.status(), OperationStatus::Failed);
  EXPECT_NE(h.lastError().find("hash mismatch"), std::string::npos) << h.lastError();
}

// The file is damaged before the first launch, so there is no record to trust and every bundle is
// hashed. The bad one is kept out of the built-in files, which is why its load reports it as
// absent and not as a hash mismatch.
TEST_F(OfflineTest, AFlippedBuiltInBundleFailsVerificationAndIsNeverLoaded) {
  const ManifestBundle& blob = m_Manifest.bundles[m_Manifest.FindAsset("Blob3")->bundleIndex];
  const fs::path path = m_Builtin / "DefaultPackage" / blob.file;
  std::string bytes = ReadText(path);
  bytes[100] ^= 0x40;
  WriteText(path, bytes);
  auto package = InitOffline();
  EXPECT_EQ(package->builtinVerificationStats().hashed, m_Manifest.bundles.size());
  UpdateToBuiltinVersion(*package);
  AssetHandle bad = Load(*package, "Blob3");
  EXPECT_EQ(bad.status(), OperationStatus::Failed);
  EXPECT_NE(bad.lastError().find("not in the built-in files"), std::string::npos)
      << bad.lastError();
  // One bad file does not fail the initialization or the other bundles.
  EXPECT_EQ(Load(*package, "Blob4").status(), OperationStatus::Succeeded);
}

// Follows one damaged file over three launches: recorded while whole, then trusted by size and
// time until its load fails, then hashed again and left out.
TEST_F(OfflineTest, BitRotUnderAnUnchangedTimeFailsItsLoadAndIsHashedAgainNextLaunch) {
  { InitOffline(); }  // records every built-in file with its checksum
  const ManifestBundle& blob = m_Manifest.bundles[m_Manifest.FindAsset("Blob3")->bundleIndex];
  const fs::path path = m_Builtin / "DefaultPackage" / blob.file;
  FlipBitKeepingTime(path, 100);
  {
    StartEngine();
    auto package = InitOffline();
    EXPECT_EQ(package->builtinVerificationStats().hashed, 0u);  // size and time vouch for it
    UpdateToBuiltinVersion(*package);
    AssetHandle bad = Load(*package, "Blob3");
    EXPECT_EQ(bad.status(), OperationStatus::Failed);
    EXPECT_NE(bad.lastError().find("hash mismatch: " + path.string()), std::string::npos)
        << bad.lastError();
    EXPECT_EQ(Load(*package, "Blob4").status(), OperationStatus::Succeeded);
  }
  // The record forgot the file: the next launch hashes it and keeps it out.
  StartEngine();
  auto package = InitOffline();
  // Exactly one: the failed load dropped only this file's entry, and the others are still trusted.
  EXPECT_EQ(package->builtinVerificationStats().hashed, 1u);
  UpdateToBuiltinVersion(*package);
  EXPECT_NE(Load(*package, "Blob3").lastError().find("not in the built-in files"),
            std::string::npos);
}

// With N bundles the launches hash N, then N again once the checksums are gone from the record,
// then 1. Entries that lack a checksum are not trusted even if size and time match.
TEST_F(OfflineTest, ARecordWithoutChecksumsIsHashedOnceSoEarlierRotIsNotVouchedFor) {
  { InitOffline(); }
  StartEngine();  // the first launch ends and saves its record
  // The record as a version without checksums wrote it, over a file that rotted since.
  const fs::path record =
      m_Fixture.temp.path() / "data/tn_assets/DefaultPackage/builtin-verified.json";
  boost::json::value doc = boost::json::parse(ReadText(record));
  for (auto& [name, entry] : doc.at("files").as_object()) {
    // erase returns how many keys it removed, so this also proves that each entry had a checksum
    // to begin with.
    ASSERT_EQ(entry.as_object().erase("xxh3"), 1u) << name;
  }
  WriteText(record, boost::json::serialize(doc));
  const ManifestBundle& blob = m_Manifest.bundles[m_Manifest.FindAsset("Blob3")->bundleIndex];
  FlipBitKeepingTime(m_Builtin / "DefaultPackage" / blob.file, 5);
  {
    StartEngine();
    auto package = InitOffline();
    EXPECT_EQ(package->builtinVerificationStats().hashed, m_Manifest.bundles.size());
    UpdateToBuiltinVersion(*package);
    // The damage came after the first launch recorded the file as good, so only the full hash of
    // this launch can find it.
    EXPECT_EQ(Load(*package, "Blob3").status(), OperationStatus::Failed);
    EXPECT_EQ(Load(*package, "Blob4").status(), OperationStatus::Succeeded);
  }
  // One cold-like launch: after it only the bad file is hashed again.
  StartEngine();
  auto package = InitOffline();
  // The good files were recorded again with checksums, so they are trusted; Blob3 failed and has
  // no entry to rely on.
  EXPECT_EQ(package->builtinVerificationStats().hashed, 1u);
}

// Initialization succeeds first and the files change afterwards, so the signature must be checked
// at the manifest update. Each case alters one file and restores the other, to leave a single
// cause for the failure.
TEST_F(OfflineTest, AManifestSignedByAnotherKeyOrAlteredIsRejected) {
  const fs::path manifest =
      m_Builtin / "DefaultPackage" / ManifestFileName("DefaultPackage", "1.0");
  const fs::path sig = m_Builtin / "DefaultPackage" / SignatureFileName("DefaultPackage", "1.0");
  const std::string original = ReadText(manifest);
  const std::string originalSig = ReadText(sig);
  auto package = InitOffline();

  // A well-formed signature over the right bytes, but from a key made on the spot: only the
  // comparison with the package's public key can refuse it.
  WriteText(sig, FormatSignatureFile(Ed25519PrivateKey::Generate().Sign(original)));
  auto wrongKey = package->UpdatePackageManifestAsync("1.0", 60);
  EXPECT_EQ(wrongKey->status(), OperationStatus::Failed);

  WriteText(sig, originalSig);
  std::string flipped = original;
  // The searched text is 7 characters long with its quotes and colon, so the flip hits the
  // character right after it. A digit there changes by one, as 2 becomes 3.
  flipped[flipped.find("\"size\":") + 7] ^= 1;
  WriteText(manifest, flipped);
  auto altered = package->UpdatePackageManifestAsync("1.0", 60);
  EXPECT_EQ(altered->status(), OperationStatus::Failed);
  // Neither refused update left a version active.
  EXPECT_EQ(package->activeVersion(), "");

  WriteText(manifest, original);
  // The original pair is accepted by the same package, so the failures came from the changes and
  // did not leave it unusable.
  EXPECT_TRUE(package->UpdatePackageManifestAsync("1.0", 60)->succeeded());
}

// Failures of an initialization arrive in its operation, with a status and an error text. Misuse
// of package names is different: a duplicate name, or one that contains a path, throws AssetError
// from CreatePackage.
TEST_F(OfflineTest, InitializationFailuresAreReportedNotThrown) {
  auto package = AssetLibrary::CreatePackage("DefaultPackage");
  auto fs = FileSystemParameters::CreateDefaultBuildinFileSystemParameters();
  auto noKey = package->InitializeAsync(InitializeParameters::OfflinePlayMode(fs, ""));
  EXPECT_EQ(noKey->status(), OperationStatus::Failed);
  EXPECT_NE(noKey->error().find("public key"), std::string::npos) << noKey->error();

  auto other = AssetLibrary::CreatePackage("Other");
  // The key is valid here, so initialization gets past the key check and fails on the folder,
  // which was laid out only for DefaultPackage.
  auto missingFolder =
      other->InitializeAsync(InitializeParameters::OfflinePlayMode(fs, m_Fixture.publicPem));
  EXPECT_NE(missingFolder->error().find("built-in package folder is missing"), std::string::npos);
  EXPECT_THROW(AssetLibrary::CreatePackage("Other"), AssetError);
  EXPECT_THROW(AssetLibrary::CreatePackage("../x"), AssetError);
  EXPECT_TRUE(AssetLibrary::RemovePackage("Other"));
  EXPECT_EQ(AssetLibrary::TryGetPackage("Other"), nullptr);
}

TEST_F(OfflineTest, EditorSimulationLoadsTheLooseFilesOfARecipe) {
  const fs::path recipe = m_Fixture.temp.path() / "content_1.0" / "recipe.json";
  auto package = AssetLibrary::CreatePackage("DefaultPackage");
  const fs::path root = AssetLibrary::SimulateBuild("DefaultPackage", recipe);
  // Simulation takes no public key, unlike the offline mode, and is done when the call returns, so
  // no frames are run.
  auto init = package->InitializeAsync(InitializeParameters::EditorSimulateMode(
      FileSystemParameters::CreateDefaultEditorFileSystemParameters(root)));
  ASSERT_TRUE(init->succeeded()) << init->error();
  EXPECT_EQ(UpdateToBuiltinVersion(*package), "Simulate");
  // Loose files are read without bundle slots: there is nothing to count.
  EXPECT_FALSE(package->bundleLoadCounters().has_value());
  // A loose file changed after the build is what the editor sees.
  WriteText(m_Fixture.temp.path() / "content_1.0/bin/HotUpdate.dll", "edited");
  AssetHandle h = Load(*package, "HotUpdate.dll");
  ASSERT_EQ(h.status(), OperationStatus::Succeeded) << h.lastError();
  // The edited bytes are returned without a hash failure: simulation reads the source file at load
  // time.
  EXPECT_EQ(h.GetAsset<RawDataAsset>()->bytes(), "edited");
}

// The counters are an optional that holds a value only between a successful initialization and the
// destruction of the package. An idle package therefore reports 0 of 4, while one that cannot load
// bundles reports nothing.
TEST_F(OfflineTest, BundleLoadCountersExistOnlyWhileThePackageLoadsBundles) {
  auto fresh = AssetLibrary::CreatePackage("DefaultPackage");
  EXPECT_FALSE(fresh->bundleLoadCounters().has_value());
  // The name has to be freed, because InitOffline creates a package with the same name.
  AssetLibrary::RemovePackage("DefaultPackage");

  auto package = InitOffline(4);
  const auto counters = package->bundleLoadCounters();
  ASSERT_TRUE(counters.has_value());
  EXPECT_EQ(counters->inProgress, 0);
  EXPECT_EQ(counters->maxConcurrent, 4);
  package->DestroyAsync();
  EXPECT_FALSE(package->bundleLoadCounters().has_value());

  AssetLibrary::RemovePackage("DefaultPackage");

  // A failed initialization loads nothing either.
  auto failed = AssetLibrary::CreatePackage("DefaultPackage");
  // The key is not empty but cannot be parsed as one, so the initialization fails after it was
  // asked for, unlike the package above that was never initialized.
  auto init = failed->InitializeAsync(InitializeParameters::OfflinePlayMode(
      FileSystemParameters::CreateDefaultBuildinFileSystemParameters(), "not a key"));
  ASSERT_EQ(init->status(), OperationStatus::Failed);
  EXPECT_FALSE(failed->bundleLoadCounters().has_value());
}

// A read ahead is the load's own read, done earlier: the load takes it (a file changed
// after it was read ahead is not read again) and keeps its slot and frames; one that no
// load took goes with the bundle's unload, and the next load reads the file again.
TEST_F(OfflineTest, ALoadTakesTheReadAheadOfItsBundleUnlessItWasUnloaded) {
  const std::string location = "DefaultPackage_ShaderVariants";
  const ManifestBundle& bundle = m_Manifest.bundles[m_Manifest.FindAsset(location)->bundleIndex];
  const fs::path path = m_Builtin / "DefaultPackage" / bundle.file;
  // In both rounds the file is damaged after the read ahead. The first load must succeed, as it
  // uses the bytes read earlier; the second must fail, as the unload dropped those bytes and the
  // file is read again.
  for (const bool unload : {false, true}) {
    SCOPED_TRACE(unload ? "unloaded before the load" : "loaded after the read ahead");
    StartEngine();
    auto package = InitOffline();
    UpdateToBuiltinVersion(*package);
    package->ReadAhead(location);
    // With no file work left, the read ahead is complete, so the damage below cannot slip into it.
    ASSERT_TRUE(Frames([&] { return package->fileWork() == 0; }));
    if (unload) package->TryUnloadUnusedAsset(location, 1);
    FlipBitKeepingTime(path, bundle.size - 1);

    AssetHandle h = package->LoadAssetAsync(location);
    int frames = 0;
    // The comma operator counts each check of the condition before asking whether the load is
    // done, which gives the number used below.
    ASSERT_TRUE(Frames([&] { return ++frames, h.isDone(); }));
    FlipBitKeepingTime(path, bundle.size - 1);  // back as it was for the next round
    if (unload) {
      EXPECT_NE(h.lastError().find("hash mismatch"), std::string::npos) << h.lastError();
      continue;
    }
    ASSERT_EQ(h.status(), OperationStatus::Succeeded) << h.lastError();
    EXPECT_EQ(h.GetAsset<ShaderVariantsAsset>()->collection().variantCount(), 2);
    // Its slot for a frame, its read taken the next, seen done the one after.
    EXPECT_EQ(frames, 3);
  }
}

// Nothing is read ahead before a manifest, for a location it lacks, or for a bundle a
// load holds already.
TEST_F(OfflineTest, AReadAheadWithoutAManifestOrOfALoadedBundleReadsNothing) {
  auto package = InitOffline();
  // Each case after the package's own file work (its record's save) is done.
  const auto idle = [&] { return Frames([&] { return package->fileWork() == 0; }); };
  // Starting from zero matters: work left from the initialization would hide whether ReadAhead
  // added any.
  ASSERT_TRUE(idle());
  package->ReadAhead("HotUpdate.dll");
  // No frame runs between the request and this check, so a read that had been queued would still
  // be counted.
  EXPECT_EQ(package->fileWork(), 0u);
  UpdateToBuiltinVersion(*package);
  ASSERT_TRUE(idle());
  package->ReadAhead("NoSuchLocation");
  EXPECT_EQ(package->fileWork(), 0u);
  AssetHandle h = Load(*package, "HotUpdate.dll");
  ASSERT_EQ(h.status(), OperationStatus::Succeeded) << h.lastError();
  ASSERT_TRUE(idle());
  package->ReadAhead("HotUpdate.dll");
  // The handle is still held, so the bundle is loaded and a read ahead would have no use.
  EXPECT_EQ(package->fileWork(), 0u);
}

}  // namespace
}  // namespace tn::assets
