// The whole launch of the demo through the C ABI, with the demo content's own package
// update check, over real tn-pack packages and a real HTTP server on loopback, on the
// manual clock: cold and warm launches, a newer version downloaded by one launch and
// adopted by the next, a server that is down, silent or failing, a tampered bundle, a
// package signed by another key, a module destroyed in the middle of a download, an
// update whose code bundle arrives as a patch, the
// low-memory device classes, and the launch timeline.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_library.h"
#include "assets/bundle.h"
#include "tests/integration/package_launch_harness.h"

namespace tn::test {
namespace {

class PackageUpdateLaunchTest : public PackageLaunchHarness {};

TEST_F(PackageUpdateLaunchTest, AColdFirstLaunchHashesTheBuiltInFilesAndTheSecondHashesNothing) {
  const int cold = Launch();
  ASSERT_GT(cold, 0);
  const auto [cacheHashed, builtinHashed] = Hashed();
  EXPECT_EQ(cacheHashed, 0);
  EXPECT_GT(builtinHashed, 0);
  ASSERT_GT(FramesUntilConsole(kOldGreeting), 0);
  EXPECT_EQ(ReportedVersion(), "1.0.0");
  EXPECT_TRUE(HasConsole("[WorkEntranceNode::OnEnd]AssetLoadMetadataNode"));
  Close();

  const fs::path record = Cache() / "builtin-verified.json";
  ASSERT_TRUE(fs::exists(record));
  const auto written = fs::last_write_time(record);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a rewrite would show

  ASSERT_GT(Launch(), 0);
  EXPECT_EQ(Hashed(), std::make_pair(0, 0)) << "a warm launch trusts its verification record";
  EXPECT_EQ(fs::last_write_time(record), written) << "and leaves it as it is (no flush)";
  EXPECT_GT(FramesUntilConsole(kOldGreeting), 0);
}

// The data folder on a 4 KiB disk that is full (a tmpfs, where this machine lets the test
// mount one): every launch starts on the built-in version, with one warning of why.
TEST_F(PackageUpdateLaunchTest, ADataFolderOnAFullDiskStillLaunchesTheBuiltInVersion) {
  fs::create_directories(dataDir());
  if (::mount("tmpfs", dataDir().c_str(), "tmpfs", 0, "size=4k") != 0) {
    GTEST_SKIP() << "cannot mount a 4 KiB tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{dataDir()};
  {
    std::ofstream fill(dataDir() / "fill", std::ios::binary);
    fill << std::string(64 * 1024, 'x');  // takes what there is
  }
  for (int launch = 0; launch < 2; ++launch) {
    SCOPED_TRACE(launch);
    ASSERT_GT(Launch(), 0) << tn_last_error();
    EXPECT_TRUE(HasConsole("DefaultPackage: cannot write the package's state ("));
    EXPECT_TRUE(HasConsole("No space left on device"));
    EXPECT_GT(FramesUntilConsole(kOldGreeting), 0);
    EXPECT_EQ(ReportedVersion(), "1.0.0");
    Close();
  }
}

TEST_F(PackageUpdateLaunchTest, ANewerVersionDownloadedByOneLaunchIsAdoptedByTheNext) {
  Serve(BuildNewVersion());
  ASSERT_GT(Launch(), 0);
  ASSERT_TRUE(HeldUntilConsole(kReady));
  Frames(10);  // the verification record of the downloads is saved once they end
  EXPECT_TRUE(HasConsole(kOldGreeting));  // this launch keeps its version
  EXPECT_FALSE(HasConsole(kNews));
  EXPECT_TRUE(
      HasConsole("[PackageUpdate] preparing DefaultPackage 1.1.0 for the next launch (in use: "
                 "1.0.0)"));
  // Only what the built-in files lack: the greeting's bundle and the news bundle.
  EXPECT_EQ(BundleRequests(), 2u);
  Close();
  EXPECT_EQ(SavedPref(dataDir(), NextVersionKey), kNewVersion);
  EXPECT_TRUE(fs::exists(Cache() / "manifests/DefaultPackage_1.1.0.manifest"));

  const size_t before = BundleRequests();
  ASSERT_GT(Launch(), 0);
  EXPECT_TRUE(
      HasConsole("已经下载完成的包版本号与当前资源包版本号不同, currentPackageVersion: 1.0.0, "
                 "downloadedPackageVersion: 1.1.0"));
  ASSERT_GT(FramesUntilConsole(kNews), 0);
  EXPECT_TRUE(HasConsole(kNewGreeting));
  EXPECT_EQ(ReportedVersion(), kNewVersion);
  ASSERT_TRUE(HeldUntilConsole("[PackageUpdate] DefaultPackage 1.1.0 is up to date"));
  EXPECT_EQ(BundleRequests(), before) << "the adopted version is read from the cache";
  EXPECT_EQ(Hashed().first, 0) << "downloads were verified once, before they were kept";
  Close();
  EXPECT_EQ(SavedPref(dataDir(), CurrentVersionKey), kNewVersion);
  EXPECT_EQ(SavedPref(dataDir(), NextVersionKey), std::nullopt);
}

// A version whose code bundle changed is patched from the built-in one: the device
// downloads the patch instead of the bundle, and the next launch runs the new version's
// greeting and assembly from the bundle the patch made.
TEST_F(PackageUpdateLaunchTest, AnUpdateThatPatchesTheCodeBundleAdoptsTheNewBytes) {
  const std::string marker = "HotUpdate built for 1.1.0";
  const fs::path folder = BuildEditedVersion(
      kNewVersion, PublishedRoot(),
      [&](const fs::path& stage, json::object&) {
        WriteFile(stage / "home_greeting.txt", "Hello again from 1.1.0\n");
        // Bytes after the end of the shared object: it still loads, and it differs.
        std::ofstream(stage / "HotUpdate.so", std::ios::binary | std::ios::app) << marker;
      },
      DemoContent / "keys/demo_private.pem", " --patch-from 1.0.0");
  std::string code, patch;
  {
    std::ifstream in(folder / ("DefaultPackage_" + std::string(kNewVersion) + ".manifest"));
    const json::value m = json::parse(std::string((std::istreambuf_iterator<char>(in)), {}));
    for (const json::value& b : m.at("bundles").as_array()) {
      if (b.at("name") != "code") continue;
      code = json::value_to<std::string>(b.at("file"));
      patch = json::value_to<std::string>(b.at("patches").at(0).at("file"));
    }
  }
  ASSERT_FALSE(code.empty());
  ASSERT_FALSE(patch.empty());
  Serve(folder);
  ASSERT_GT(Launch(), 0);
  // The patch is applied and its entries compressed again on a worker, in real time,
  // while the preparation's time-out runs on the manual clock: frames leave the worker
  // more real time than usual (a sanitizer build's assemblies are many megabytes).
  bool ready = false;
  for (int i = 0; i < 3000 && !ready; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    Frame();
    ready = HasConsole(kReady);
  }
  ASSERT_TRUE(ready);
  Frames(10);
  Close();
  size_t codeRequests = 0, patchRequests = 0;
  for (const auto& r : m_Server->requests()) {
    codeRequests += r.file == code;
    patchRequests += r.file == patch;
  }
  EXPECT_EQ(codeRequests, 0u) << "patched, not downloaded";
  EXPECT_EQ(patchRequests, 1u);
  std::ifstream in(Cache() / "bundles" / code, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const assets::BundleView view = assets::BundleView::Parse(bytes);
  ASSERT_NE(view.Find("HotUpdate.dll"), nullptr);
  EXPECT_TRUE(view.Find("HotUpdate.dll")->data.ends_with(marker))
      << "the new assembly, in the bundle kept";

  ASSERT_GT(Launch(), 0);
  ASSERT_GT(FramesUntilConsole(kNewGreeting), 0);
  EXPECT_EQ(ReportedVersion(), kNewVersion);
  ASSERT_TRUE(HeldUntilConsole("[PackageUpdate] DefaultPackage 1.1.0 is up to date"));
  Close();
}

// The version file is a hint: a server (a stale mirror, an operator's slip) that names an
// older signed version gets it refused once its manifest is read, and the device stays on
// its version; a newer one still goes through.
TEST_F(PackageUpdateLaunchTest, AnOlderSignedVersionIsNeverPreparedAndANewerOneStillIs) {
  const fs::path served = BuildNewVersion();  // 1.1.0, release 2
  Serve(served);
  ASSERT_GT(Launch(), 0);
  ASSERT_TRUE(HeldUntilConsole(kReady));
  Close();
  ASSERT_GT(Launch(), 0);  // adopts 1.1.0, which completes: the floor is its release
  ASSERT_TRUE(HeldUntilConsole("[PackageUpdate] DefaultPackage 1.1.0 is up to date"));
  Close();
  const json::value floor = json::parse([&] {
    std::ifstream in(Cache() / "release-floor.json");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }());
  EXPECT_EQ(floor.at("floors").at(ResourceVersion), 2) << floor;

  // 1.0.5, signed by the same key but published as release 1 in another folder, named by
  // the version file.
  const fs::path older = BuildVersion("1.0.5", "An old greeting", dir() / "older_root");
  for (const auto& entry : fs::directory_iterator(older)) {
    if (!fs::exists(served / entry.path().filename()))
      fs::copy_file(entry.path(), served / entry.path().filename());
  }
  WriteFile(served / "DefaultPackage.version", "1.0.5\n");
  const size_t bundlesBefore = BundleRequests();
  for (int launch = 0; launch < 2; ++launch) {
    SCOPED_TRACE(launch);
    ASSERT_GT(Launch(), 0);
    ASSERT_TRUE(
        HeldUntilConsole("[PackageUpdate] DefaultPackage 1.0.5 not prepared: prepare "
                         "package version 1.0.5 failed: DefaultPackage 1.0.5 release 1 "
                         "is older than release 2 already used; refusing a downgrade"));
    EXPECT_TRUE(HasConsole(kNewGreeting));
    EXPECT_EQ(ReportedVersion(), kNewVersion);
    Close();
    EXPECT_EQ(SavedPref(dataDir(), NextVersionKey), std::nullopt);
    EXPECT_FALSE(fs::exists(Cache() / "manifests/DefaultPackage_1.0.5.manifest"));
  }
  EXPECT_EQ(BundleRequests(), bundlesBefore) << "a refused version's bundles are not fetched";

  BuildVersion("1.2.0", "Hello from 1.2.0", dir() / "root");  // release 3, named by the file
  ASSERT_GT(Launch(), 0);
  ASSERT_TRUE(
      HeldUntilConsole("[PackageUpdate] DefaultPackage 1.2.0 is ready for the next launch"));
  Close();
  ASSERT_GT(Launch(), 0);
  ASSERT_GT(FramesUntilConsole("TNHomePage: greeting: Hello from 1.2.0"), 0);
  EXPECT_EQ(ReportedVersion(), "1.2.0");
}

// A server that cannot deliver never delays the launch, and the check records nothing.
// The frames a launch runs without file work in flight are its own steps (about 25); a
// busy machine's disk adds frames on files only, while a wait on the server adds frames
// without: at least a time-out of 5 s of module time (300 frames).
TEST_F(PackageUpdateLaunchTest, AServerThatIsDownFailingOrSilentNeitherDelaysNorRecords) {
  constexpr int kOwnSteps = 60;  // a second of module time
  ASSERT_GT(Launch(), 0);        // no server at all
  EXPECT_LT(m_LaunchFramesOffFiles, kOwnSteps);
  ASSERT_GT(FramesUntilConsole("[PackageUpdate] no update: the newest version is unknown: "), 0);
  Close();
  EXPECT_EQ(SavedPref(dataDir(), NextVersionKey), std::nullopt);

  struct Case {
    const char* name;
    Fault fault;
    const char* filter;
    const char* line;  // the check's last line
  };
  const Case cases[] = {
      {"version file 500", Fault::ServerError, ".version",
       "no update: the newest version is unknown"},
      {"manifest 404", Fault::NotFound, ".manifest", "DefaultPackage 1.1.0 not prepared: "},
      {"bundle cut mid-body", Fault::CutMidBody, ".bundle", "DefaultPackage 1.1.0 not prepared: "},
      {"silent", Fault::Silent, "", "time-out"},
  };
  const fs::path root = BuildNewVersion();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dataDir());
    Serve(root).SetFault("cdn", c.fault, c.filter);
    ASSERT_GT(Launch(), 0);
    EXPECT_LT(m_LaunchFramesOffFiles, kOwnSteps);
    if (c.fault == Fault::Silent) {
      EXPECT_FALSE(UpdateCheckEnded());
    }
    EXPECT_TRUE(HasConsole(kOldGreeting) || FramesUntilConsole(kOldGreeting) > 0);
    // The version request gives up after 20 s of module time; the rest fail sooner.
    ASSERT_GT(FramesUntilConsole(c.line, 60 * 25), 0);
    EXPECT_TRUE(UpdateCheckEnded());
    EXPECT_FALSE(HasConsole(kReady));
    Close();
    m_Server.reset();
    EXPECT_EQ(SavedPref(dataDir(), NextVersionKey), std::nullopt);
    EXPECT_FALSE(fs::exists(Cache() / "manifests/DefaultPackage_1.1.0.manifest"));
  }
}

TEST_F(PackageUpdateLaunchTest, ATamperedRemoteBundleIsNeverAdoptedNorLoaded) {
  FaultServer& server = Serve(BuildNewVersion());
  server.SetFault("cdn", Fault::WrongBytes, ".bundle");
  ASSERT_GT(Launch(), 0);
  ASSERT_TRUE(HeldUntilConsole("[PackageUpdate] DefaultPackage 1.1.0 not prepared: "));
  EXPECT_TRUE(HasConsole("hash mismatch"));
  Close();
  EXPECT_EQ(SavedPref(dataDir(), NextVersionKey), std::nullopt);
  EXPECT_FALSE(fs::exists(Cache() / "manifests/DefaultPackage_1.1.0.manifest"));
  for (const auto& entry : fs::directory_iterator(Cache() / "bundles"))
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();

  // Even a launch told to use 1.1.0 (its signed manifest is genuine) never loads the
  // tampered bytes: the home page has no greeting rather than a forged one.
  WritePrefs(dataDir(), {{RemoteUrlKey, server.base("cdn")}, {NextVersionKey, kNewVersion}});
  ASSERT_GT(Launch(), 0);
  EXPECT_EQ(ReportedVersion(), kNewVersion);
  ASSERT_GT(FramesUntilConsole("TNHomePage: no greeting in package 1.1.0: "), 0);
  EXPECT_TRUE(HasConsole("hash mismatch"));
  EXPECT_FALSE(HasConsole(kNewGreeting));
}

TEST_F(PackageUpdateLaunchTest, APackageSignedByAnotherKeyIsRefused) {
  ASSERT_EQ(RunPack("keygen " + (dir() / "other.pem").string() + " " +
                    (dir() / "other_pub.pem").string()),
            0);
  Serve(BuildNewVersion(dir() / "other.pem"));
  ASSERT_GT(Launch(), 0);
  ASSERT_TRUE(HeldUntilConsole("[PackageUpdate] DefaultPackage 1.1.0 not prepared: "));
  EXPECT_TRUE(HasConsole("signature mismatch"));
  EXPECT_EQ(BundleRequests(), 0u) << "nothing a refused manifest names is fetched";
  Close();
  EXPECT_EQ(SavedPref(dataDir(), NextVersionKey), std::nullopt);
  EXPECT_FALSE(fs::exists(Cache() / "manifests/DefaultPackage_1.1.0.manifest"));
}

TEST_F(PackageUpdateLaunchTest, AModuleDestroyedInTheMiddleOfADownloadLeavesASoundNextLaunch) {
  FaultServer& server = Serve(BuildNewVersion());
  server.SetSlowDelay(std::chrono::milliseconds(400));
  server.SetFault("cdn", Fault::Slow, ".bundle");
  ASSERT_GT(Launch(), 0);
  ASSERT_TRUE(HeldUntilConsole("[PackageUpdate] preparing DefaultPackage 1.1.0"));
  Frames(3);
  EXPECT_FALSE(HasConsole(kReady));
  Close();  // quit and destroy while the bundles are on their way
  EXPECT_EQ(SavedPref(dataDir(), NextVersionKey), std::nullopt);
  EXPECT_FALSE(fs::exists(Cache() / "manifests/DefaultPackage_1.1.0.manifest"));

  server.SetFault("cdn", Fault::None);
  ASSERT_GT(Launch(), 0);
  EXPECT_EQ(ReportedVersion(), "1.0.0");
  EXPECT_GT(FramesUntilConsole(kOldGreeting), 0);
  ASSERT_TRUE(HeldUntilConsole(kReady));
  Close();
  EXPECT_EQ(SavedPref(dataDir(), NextVersionKey), kNewVersion);
  ASSERT_GT(Launch(), 0);
  EXPECT_GT(FramesUntilConsole(kNewGreeting), 0);
}

// Low-memory devices verify fewer files at once, warm shaders in smaller batches and give
// pre-JIT less time, and each choice shows in the lines the host receives.
TEST_F(PackageUpdateLaunchTest, LowMemoryDeviceClassesShowTheirChoicesInTheTelemetry) {
  struct Case {
    const char* name;
    int memoryMb;
    int processors;
    const char* gfx;
    bool lowMemoryWarning;
    int verify;
    const char* warmup;  // part of op=warmup_begin
    const char* prejit;  // part of the pre-JIT's first line
  };
  const Case cases[] = {
      {"2 GB, 4 cores, GLES", 2048, 4, "OpenGLES3", false, 2,
       "mode=progressive variants=48 perFrame=1 adaptive=True maxPerFrame=4 ",
       "op=prejit_begin budgetMs=1000 perSlice=1 "},
      {"4 GB, 8 cores, GLES", 4096, 8, "OpenGLES3", false, 32,
       "mode=progressive variants=48 perFrame=2 adaptive=True maxPerFrame=8 ",
       "op=prejit_begin budgetMs=2000 perSlice=2 "},
      {"6 GB after a low-memory warning", 6144, 8, "Vulkan", true, 2,
       "mode=immediate variants=48 perFrame=0 adaptive=False ",
       "op=prejit_skip budgetMs=0 platform=Android systemMemoryMb=6144 processors=8 "
       "lowMemory=True"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Close();
    fs::remove_all(dataDir());
    Device(c.memoryMb, c.processors, c.gfx);
    ASSERT_NE(Create(), nullptr);
    if (c.lowMemoryWarning) tn_module_low_memory(module());  // before the first frame
    ASSERT_GT(FramesUntilConsole("[WorkEntranceNode::OnEnd]AssetLoadMetadataNode"), 0);
    EXPECT_TRUE(HasConsole(", verifying " + std::to_string(c.verify) + " files at once"));
    bool warmup = false;
    bool prejit = false;
    for (const HostCall& call : Calls(CrashClass, "log")) {
      if (call.args.empty() || !call.args[0]) continue;
      warmup |= call.args[0]->find(std::string("op=warmup_begin ") + c.warmup) != std::string::npos;
      prejit |= call.args[0]->find(c.prejit) != std::string::npos;
    }
    EXPECT_TRUE(warmup);
    EXPECT_TRUE(prejit);
  }
}

// The launch timeline a host asks for with "traceFile".
TEST_F(PackageUpdateLaunchTest, TheTraceHasEveryNodeEveryAssemblyStepAndTheProgress) {
  const fs::path trace = dir() / "launch.trace.json";
  config()["traceFile"] = trace.string();
  Device(4096, 8, "Metal", "iOS");  // fixed batches of two variants, two types a slice
  ASSERT_GT(Launch(), 0);
  ASSERT_GT(FramesUntilConsole(kOldGreeting), 0);
  Frames(30);
  Close();
  std::ifstream in(trace);
  const json::value events = json::parse(std::string((std::istreambuf_iterator<char>(in)), {}));
  std::multiset<std::string> nodes;
  std::vector<std::string> steps;
  std::multiset<std::string> counters;
  int warmupSlices = 0;
  int prejitSlices = 0;
  for (const json::value& v : events.as_array()) {
    const json::object& e = v.as_object();
    const std::string ph(e.at("ph").as_string());
    const std::string name(e.at("name").as_string());
    if (ph == "C") counters.insert(name);
    if (ph != "X") continue;
    const std::string category(e.at("cat").as_string());
    if (category == "launch") nodes.insert(name);
    if (category == "assembly") steps.push_back(name);
    warmupSlices += category == "warmup";
    prejitSlices += category == "prejit";
  }
  EXPECT_EQ(nodes, (std::multiset<std::string>{
                       "EntranceLaunchNode", "AssetPrepareRemoteAndVersionNode", "AssetInitNode",
                       "AssetLoadMetadataNode", "AssetLoadStartSceneNode"}));
  ASSERT_EQ(steps.size(), 9u);
  EXPECT_EQ(steps[7], "GameTemplateAppBridge.dll");
  EXPECT_EQ(steps[8], "HotUpdate.dll");
  EXPECT_EQ(warmupSlices, 24) << "48 variants, two a frame";
  EXPECT_EQ(prejitSlices, 5) << "ten types, two a slice";
  EXPECT_GE(counters.count("launch progress"), 8u);
  EXPECT_GE(counters.count("bundle loads in progress"), 2u);
}

}  // namespace
}  // namespace tn::test
