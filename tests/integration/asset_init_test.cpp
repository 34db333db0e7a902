// The asset initialization of the launch through the C ABI, over packages built by
// tn-pack and a real HTTP server on loopback: the version chosen on a first launch and
// after an earlier run, the manifest time-out with a silent server, the built-in retry,
// the switch to offline play, the report to the host and its legacy fallback.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_library.h"
#include "bridge/tn_aot_bridge.h"
#include "diagnostics/tn_aot_debug_message.h"
#include "engine/ui.h"
#include "launch/entrance_launch.h"
#include "tests/assets/fault_server.h"
#include "tests/integration/file_work.h"
#include "tests/integration/launch_test_files.h"
#include "tests/integration/module_harness.h"

namespace tn::test {
namespace {

namespace fs = std::filesystem;
using TovaCommon::EntranceLaunch;

class AssetInitTest : public ModuleHarness {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunPack("keygen " + P("priv.pem") + " " + P("pub.pem")), 0);
    for (const char* version : {"1.0", "2.0", "3.0"}) {
      const fs::path content = dir() / ("content_" + std::string(version));
      WriteFile(content / "code.dll", std::string("code of ") + version);
      WriteFile(content / "recipe.json",
                R"({"package":"DefaultPackage","assets":[)"
                R"({"location":"HotUpdate.dll","kind":"raw","file":"code.dll"}]})");
      ASSERT_EQ(RunPack("build " + (content / "recipe.json").string() + " --version " + version +
                        " --key " + P("priv.pem") + " --out " + P("root")),
                0);
    }
    ASSERT_EQ(RunPack("builtin " + P("root") + " --package DefaultPackage --version 1.0 --out " +
                      builtinDir().string()),
              0);
    // The package format allows white space around the version; the launch must not care.
    WriteFile(builtinDir() / "InnerResourceVersion", "1.0\n");
    config()["packagePublicKeyFile"] = P("pub.pem");
    config()["device"] =
        json::object{{"platform", "Android"}, {"systemMemoryMb", 8192}, {"processorCount", 8}};
    if (m_AnswerReports) {
      Respond("config.setResourceVersion",
              [](const json::value&) { return Answer(json::object()); });
    }
  }

  bool m_AnswerReports = true;  // the host answers "config.setResourceVersion" with {}

  std::string P(const std::string& name) const { return (dir() / name).string(); }
  fs::path Manifests() const { return dataDir() / "tn_assets/DefaultPackage/manifests"; }

  // A manifest an earlier run downloaded, in the cache.
  void CacheManifest(const std::string& version) {
    for (const std::string suffix : {".manifest", ".manifest.sig"}) {
      const std::string file = "DefaultPackage_" + version + suffix;
      fs::create_directories(Manifests());
      fs::copy_file(dir() / "root/DefaultPackage" / file, Manifests() / file,
                    fs::copy_options::overwrite_existing);
    }
  }

  // One frame of 1/60 s of module time; the package's verification threads get a moment of
  // real time.
  void Frame() {
    if (!FileWorkInFlight()) ++m_FramesOffFiles;
    Frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::vector<json::object> Reports() const { return Envelopes("config.setResourceVersion"); }
  // Frames of 1/60 s until the host got the version report; how many it took. The frames
  // a busy machine's file workers take vary widely: the bound is on waiting, not a measure.
  int FramesUntilReport(int maxFrames = kReportBound) {
    m_FramesOffFiles = 0;
    for (int i = 1; i <= maxFrames; ++i) {
      Frame();
      if (!Reports().empty()) return i;
    }
    return -1;
  }
  static constexpr int kReportBound = 3000;
  // Of the frames of the last FramesUntilReport, those run with no file work in flight.
  int m_FramesOffFiles = 0;
  static json::object Report(const std::string& packageVersion) {
    return json::object{{"resourceVersion", ResourceVersion},
                        {"appPackageVersion", packageVersion}};
  }
};

TEST_F(AssetInitTest, AFirstLaunchWithoutAServerUsesTheBuiltInVersionAtOnce) {
  Create();
  ASSERT_GT(FramesUntilReport(), 0);
  // Frames on files stretch with the machine's load; the others are the launch's own
  // steps, well under the 5 s manifest time-out (300 frames) a wait on a server would add.
  EXPECT_LT(m_FramesOffFiles, 30);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].at("params"), Report("1.0"));
  EXPECT_TRUE(HasConsole("请求资源包清单文件成功1.0"));
  EXPECT_TRUE(HasConsole("资源包初始化成功！"));
  EXPECT_FALSE(HasConsole("清单更新失败"));
  EXPECT_EQ(EntranceLaunch::Instance()->PlayMode(), 2);
  // An Android device with 8192 MB and 8 processors verifies 32 files at once.
  EXPECT_EQ(tn::assets::AssetLibrary::GetDefaultPackage()->fileVerifyConcurrency(), 32);
  Frames(2);
  EXPECT_TRUE(
      HasConsole("config.setResourceVersion success: resourceVersion=1.44.0, "
                 "appPackageVersion=1.0"));
  EXPECT_TRUE(
      HasConsole("[PkgBundleConcurrency] platform=Android editor=False op=start "
                 "package=DefaultPackage configuredLimit=4 "));
  Destroy();
  EXPECT_EQ(SavedPref(dataDir(), CurrentVersionKey), "1.0");
}

TEST_F(AssetInitTest, ALowMemoryWarningBeforeTheLaunchVerifiesTwoFilesAtOnce) {
  Create();
  tn_module_low_memory(module());  // raised at the start of the first frame
  ASSERT_GT(FramesUntilReport(), 0);
  EXPECT_EQ(tn::assets::AssetLibrary::GetDefaultPackage()->fileVerifyConcurrency(), 2);
}

TEST_F(AssetInitTest, WithoutABuiltInVersionOrARememberedOneTheLaunchGoesOfflineAtOnce) {
  fs::remove(builtinDir() / "InnerResourceVersion");
  Create();
  ASSERT_GT(FramesUntilReport(), 0);
  // An error line without colour, then no version to update to and nothing to retry with.
  EXPECT_TRUE(
      HasConsole("<color=white>[资源初始化]</color> 本地没有缓存的资源版本，加载首包中的版本"
                 "失败：the built-in text resource InnerResourceVersion is missing or empty",
                 2));
  EXPECT_FALSE(HasConsole("清单更新失败"));
  EXPECT_TRUE(HasConsole("模式：HostPlayMode下更新资源包清单文件失败，切换到：OfflinePlayMode"));
  // Offline, the built-in package's own version file names 1.0.
  EXPECT_EQ(Reports()[0].at("params"), Report("1.0"));
  EXPECT_EQ(EntranceLaunch::Instance()->PlayMode(), 1);
}

TEST_F(AssetInitTest, ARememberedNextVersionIsAdoptedAndItsRecordDeleted) {
  struct Case {
    const char* current;
    const char* next;
    const char* expectedLine;
  };
  const Case cases[] = {
      {"1.0", "2.0",
       "已经下载完成的包版本号与当前资源包版本号不同, currentPackageVersion: 1.0, "
       "downloadedPackageVersion: 2.0"},
      {"2.0", "2.0",
       "已经下载完成的包版本号与当前资源包版本号相同, currentPackageVersion: 2.0, "
       "downloadedPackageVersion: 2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    Destroy();
    ClearRecords();
    fs::remove_all(dataDir());
    WritePrefs(
        dataDir(),
        {{CachedBuiltinKey, "1.0"}, {CurrentVersionKey, c.current}, {NextVersionKey, c.next}});
    CacheManifest("2.0");  // downloaded during an earlier run
    Create();
    ASSERT_GT(FramesUntilReport(), 0);
    EXPECT_EQ(Reports()[0].at("params"), Report("2.0"));
    EXPECT_TRUE(HasConsole(c.expectedLine));
    Destroy();
    EXPECT_EQ(SavedPref(dataDir(), CurrentVersionKey), "2.0");
    EXPECT_EQ(SavedPref(dataDir(), NextVersionKey), std::nullopt);
  }
}

TEST_F(AssetInitTest, AHostWithoutTheMethodGetsTheTwoLegacyPreferences) {
  Respond("config.setResourceVersion", [](const json::value&) {
    return Answer::Error("method_not_found", "No handler for config.setResourceVersion");
  });
  Create();
  ASSERT_GT(FramesUntilReport(), 0);
  Frames(3);
  const auto prefs = Envelopes("system.setPref");
  ASSERT_EQ(prefs.size(), 2u);
  EXPECT_EQ(prefs[0].at("params"),
            (json::object{{"key", "CurrentAppResVersion"}, {"value", ResourceVersion}}));
  EXPECT_EQ(prefs[1].at("params"),
            (json::object{{"key", "CurrentAppPackageVersion"}, {"value", "1.0"}}));
  EXPECT_FALSE(HasConsole("failed without fallback"));
  EXPECT_TRUE(HasConsole("[WorkEntranceNode::OnEnd]AssetInitNode"));
  EXPECT_FALSE(HasConsole("launch flow stopped: AssetInitNode"));
}

TEST_F(AssetInitTest, OutsideProductionTheOverlayShowsTheVersionApplied) {
  WritePrefs(dataDir(), {{"AssetPkg_ResourceEnv", "Test"},
                         {CachedBuiltinKey, "1.0"},
                         {CurrentVersionKey, "1.0"},
                         {NextVersionKey, "2.0"}});
  CacheManifest("2.0");
  Create();
  ASSERT_GT(FramesUntilReport(), 0);
  TN::AOT::TNAOTDebugMessage* overlay = TN::AOT::TNAOTDebugMessage::Instance();
  ASSERT_NE(overlay, nullptr);
  std::vector<std::string> texts;
  for (const auto& entry : overlay->visibleMessages()) {
    if (auto* text = tn::engine::GetComponentInChildren<tn::engine::Text>(*entry.Obj.get()))
      texts.push_back(text->text);
  }
  EXPECT_EQ(texts, std::vector<std::string>{
                       "appResVersion: <color=cyan>1.44.0</color>, env: <color=cyan>Test</color>, "
                       "apply new version: <color=cyan>2.0</color>"});
}

TEST_F(AssetInitTest, AFailedPackageInitializationStopsTheLaunchWithTheComposedReason) {
  // A built-in version file that cannot be read (over its 4096-byte bound): the install
  // stamp cannot be compared. (State that cannot be written is no such failure: the
  // package then goes on read-only.)
  WriteFile(builtinDir() / "DefaultPackage/DefaultPackage.version", std::string(5000, ' ') + "1.0");
  Create();
  ASSERT_TRUE(FramesUntil([&] { return HasConsole("launch flow stopped"); }, 60));
  EXPECT_TRUE(HasConsole(
      "[EntranceLaunch] launch flow stopped: AssetInitNode: TnAssets initialization failed: "
      "Package initialization failed in HostPlayMode: "));
  EXPECT_FALSE(HasConsole("资源包初始化成功！"));
  EXPECT_TRUE(Reports().empty());
}

class SilentHostTest : public AssetInitTest {
 protected:
  SilentHostTest() { m_AnswerReports = false; }
};

TEST_F(SilentHostTest, ASilentHostGivesAYellowLineAfter5000MsAndTheNodeCompletes) {
  Create();
  ASSERT_GT(FramesUntilReport(), 0);
  Frames(2);
  // Done at the manifest: the launch moved on while the report waits.
  EXPECT_TRUE(HasConsole("[WorkEntranceNode::OnEnd]AssetInitNode"));
  Frames(60 * 4);
  EXPECT_FALSE(HasConsole("failed without fallback"));
  Frames(60 * 2);
  EXPECT_TRUE(HasConsole(
      "<color=#FFEB04>config.setResourceVersion failed without fallback: "
      "Tovana::UnityBridge::UnityBridgeException: request 'config.setResourceVersion' timed "
      "out after 5000ms</color>"));
  EXPECT_TRUE(Envelopes("system.setPref").empty());
  EXPECT_FALSE(HasConsole("launch flow stopped: AssetInitNode"));
}

// A version nowhere in the cache or the built-in files asks the server, which stays
// silent: 5 s of module time, then the built-in retry or the offline switch.
class SilentServerTest : public AssetInitTest {
 protected:
  void SetUp() override {
    AssetInitTest::SetUp();
    m_Server = std::make_unique<tn::test::FaultServer>(dir() / "root/DefaultPackage");
    m_Server->SetFault("cdn", tn::test::Fault::Silent);
  }
  void TearDown() override {
    Destroy();
    m_Server.reset();
  }
  // Runs frames of 1/60 s until the console has the text; the module seconds it took,
  // counted from the frame that logged `since` when given (a time-out runs from its
  // request, not from the start, which files on a busy machine may delay).
  double SecondsUntil(const std::string& text, double maxSeconds, const std::string& since = {}) {
    int counted = 0;
    for (int i = 1; i <= static_cast<int>(maxSeconds * 60); ++i) {
      const bool counting = since.empty() || HasConsole(since);
      Frame();
      counted += counting;
      if (HasConsole(text)) return counted / 60.0;
    }
    return -1;
  }
  std::unique_ptr<tn::test::FaultServer> m_Server;
};

TEST_F(SilentServerTest, AnUnknownVersionTimesOutThenTheBuiltInVersionIsTried) {
  WritePrefs(dataDir(), {{CachedBuiltinKey, "1.0"},
                         {CurrentVersionKey, "3.5"},
                         {RemoteUrlKey, m_Server->base("cdn")}});
  Create();
  const double retry = SecondsUntil("清单更新失败(3.5),用内置版本号本地重试:1.0", 10,
                                    "开始请求资源包清单文件，版本号：3.5");
  ASSERT_GT(retry, 0);
  EXPECT_GE(retry, 5.0);
  EXPECT_LT(retry, 5.5);
  EXPECT_TRUE(HasConsole("<color=#FFEB04>清单更新失败(3.5),用内置版本号本地重试:1.0</color>"));
  Frames(3);
  EXPECT_TRUE(HasConsole("内置版本清单兜底成功:1.0"));
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].at("params"), Report("1.0"));
  EXPECT_EQ(EntranceLaunch::Instance()->PlayMode(), 2);
  EXPECT_FALSE(m_Server->requests().empty());
}

TEST_F(SilentServerTest, WithoutAUsableBuiltInVersionTheLaunchGoesOffline) {
  // The remembered version is the built-in one, but its manifest is nowhere local: no
  // retry, the switch.
  fs::remove(builtinDir() / "DefaultPackage/DefaultPackage_1.0.manifest");
  WriteFile(builtinDir() / "InnerResourceVersion", "3.5\n");
  WriteFile(builtinDir() / "DefaultPackage/DefaultPackage.version", "1.0\n");
  WritePrefs(dataDir(), {{CachedBuiltinKey, "3.5"},
                         {CurrentVersionKey, "3.5"},
                         {RemoteUrlKey, m_Server->base("cdn")}});
  Create();
  const std::string switchLine =
      "模式：HostPlayMode下更新资源包清单文件失败，切换到：OfflinePlayMode";
  const double switched = SecondsUntil(switchLine, 10);
  ASSERT_GT(switched, 0);
  EXPECT_GE(switched, 5.0);
  EXPECT_FALSE(HasConsole("清单更新失败(3.5)"));
  EXPECT_TRUE(HasConsole("<color=#FF0000>" + switchLine + "</color>"));
  // The offline start verifies its files on a worker: a few frames on a busy machine.
  const std::string stopLine =
      "[EntranceLaunch] launch flow stopped: AssetInitNode: Package manifest update failed in "
      "OfflinePlayMode";
  ASSERT_GT(SecondsUntil(stopLine, 5), 0);
  EXPECT_EQ(EntranceLaunch::Instance()->PlayMode(), 1);
  EXPECT_EQ(TNAOTBridge::PlayMode(), 1);
  EXPECT_TRUE(HasConsole("当前模式：OfflinePlayMode，直接加载本地资源包"));
  EXPECT_TRUE(HasConsole("op=rebind package=DefaultPackage configuredLimit=4 peak=0 "));
  // The offline branch asked the built-in version file (1.0), whose manifest is gone too:
  // that is the stop above.
  EXPECT_TRUE(Reports().empty());
}

TEST_F(SilentServerTest, TheOfflineSwitchCompletesFromTheBuiltInFiles) {
  // The built-in version text names a version the built-in package does not have.
  WriteFile(builtinDir() / "InnerResourceVersion", "3.5");
  WritePrefs(dataDir(), {{CachedBuiltinKey, "3.5"},
                         {CurrentVersionKey, "3.5"},
                         {RemoteUrlKey, m_Server->base("cdn")}});
  Create();
  ASSERT_GT(SecondsUntil("切换到：OfflinePlayMode", 10), 5.0);
  ASSERT_GT(FramesUntilReport(), 0);
  EXPECT_EQ(Reports()[0].at("params"), Report("1.0"));
  EXPECT_EQ(EntranceLaunch::Instance()->PlayMode(), 1);
  EXPECT_FALSE(HasConsole("launch flow stopped: AssetInitNode"));
}

}  // namespace
}  // namespace tn::test
