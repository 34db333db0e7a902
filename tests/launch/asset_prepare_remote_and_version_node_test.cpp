#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/tn_aot_bridge.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/prefs.h"
#include "launch/app_config.h"
#include "launch/launch_settings.h"
#include "launch/nodes/asset_prepare_remote_and_version_node.h"
#include "launch/string_const.h"
#include "tests/support/engine_fixture.h"

namespace TovaCommon {
namespace {

namespace fs = std::filesystem;
using TN::AOT::StringConst;
using tn::engine::PlayerPrefs;

constexpr std::string_view kVersionKey = AssetPrepareRemoteAndVersionNode::PackageVersionKey;
constexpr std::string_view kUrlKey = AssetPrepareRemoteAndVersionNode::RemoteBaseUrlKey;

class RemoteVersionNodeTest : public tn::test::EngineFixture {
 protected:
  RemoteVersionNodeTest() : EngineFixture(NoEngineYet{}) {
    // A writable array, because mkdtemp replaces the X characters in place; the path member copies
    // the result before the array goes out of scope.
    char pattern[] = "/tmp/tn_remote_XXXXXX";
    m_Dir = ::mkdtemp(pattern);
    fs::create_directories(builtinDir());
    fs::create_directories(dataDir());
  }
  ~RemoteVersionNodeTest() override {
    // The engine keeps its preferences in this folder, so it ends before the folder is removed.
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    EndEngine();
    std::error_code ec;
    fs::remove_all(m_Dir, ec);
  }

  fs::path builtinDir() const { return m_Dir / "builtin"; }
  fs::path dataDir() const { return m_Dir / "data"; }
  fs::path prefsFile() const { return dataDir() / "player_prefs.json"; }
  // The preferences on disk once the saves of the launch so far are written.
  tn::engine::PrefsStore Saved() const {
    engine->durableWrites().WaitForAll();
    return tn::engine::PrefsStore(prefsFile());
  }
  void WriteBuiltinVersion(std::string_view text) const {
    std::ofstream(builtinDir() / "InnerResourceVersion", std::ios::binary) << text;
  }
  // Preferences as an earlier run left them.
  void Remember(const std::string& key, const std::string& value) const {
    tn::engine::PrefsStore store(prefsFile());
    store.SetString(key, value);
    ASSERT_TRUE(store.Save());
  }

  void StartEngine(int32_t playMode = 2,
                   std::string productionBase = "https://creator.prod.example") {
    clock = std::make_shared<tn::engine::ManualClock>();
    tn::test::EngineFixtureOptions options;
    options.dataDir = dataDir();
    options.builtinDir = builtinDir();
    options.device.platform = "Android";
    CreateEngine(std::move(options));
    // After the engine: replacing the previous one resets the settings.
    LaunchSettings settings;
    // One base comes without a trailing slash and the other with one, so the expected URLs also
    // show that joining the path yields exactly one slash either way.
    settings.creatorBaseUrlProduction = std::move(productionBase);
    settings.creatorBaseUrlNonProduction = "https://creator.test.example/";
    LaunchSettings::Set(std::move(settings));
    Boot(nullptr);
    TNAOTBridge::SetPlayMode(playMode);
  }

  // Runs the node's start; it is done at once and never fails.
  AssetPrepareRemoteAndVersionNode& RunNode() {
    node = std::make_unique<AssetPrepareRemoteAndVersionNode>();
    node->Start();
    EXPECT_TRUE(node->isDone());
    EXPECT_FALSE(node->hasFailed());
    return *node;
  }

  // A negative channel means lines on any channel count.
  bool Logged(std::string_view part, int channel = -1) const {
    return host.ConsoleCount(part, channel < 0 ? std::nullopt : std::optional<int>(channel)) > 0;
  }

  std::unique_ptr<AssetPrepareRemoteAndVersionNode> node;

 private:
  fs::path m_Dir;
};

TEST_F(RemoteVersionNodeTest, HostPlayModeOnAFreshInstallUsesTheStaticBaseAndTheBuiltinVersion) {
  WriteBuiltinVersion("1.2.3\n");  // a version file may end in a newline
  StartEngine();
  RunNode();
  const std::string url = "https://static.prod.example/tova/android/873528655868294";
  EXPECT_EQ(node->remoteBaseUrl(), url);
  EXPECT_EQ(TNAOTBridge::GetData(kUrlKey), url);
  EXPECT_TRUE(Logged("[资源初始化]</color> <color=#00FFFF>使用远端地址，source=AppConfig, url=" +
                     url + "</color>"));
  EXPECT_EQ(TNAOTBridge::GetData(kVersionKey), "1.2.3");
  EXPECT_TRUE(Logged("无缓存版本号，使用首包 InnerResourceVersion：1.2.3</color>"));
  EXPECT_EQ(AppConfig::appFirstResVersion(), "1.2.3");
  // The first launch remembers the built-in version as seen and as current.
  EXPECT_TRUE(Logged("首包资源版本号与缓存不同，更新缓存： >>> 1.2.3"));
  const tn::engine::PrefsStore saved = Saved();
  EXPECT_EQ(saved.GetString("CachedBuildinPackageVersion1.44.0"), "1.2.3");
  EXPECT_EQ(saved.GetString("CurrentDefaultPackageVersion1.44.0"), "1.2.3");
  // The decision path never remembers the URL it derived.
  EXPECT_FALSE(saved.HasKey(StringConst::K_PlayerPrefsRemoteBaseUrl()));
}

// Only the exact text "Prod" selects the production base; "prod" differs in case and gets the
// non-production one, as "Dev" does. With no preference stored the production base is used, as the
// fresh-install test shows.
TEST_F(RemoteVersionNodeTest, TheEnvironmentPreferenceSelectsTheCreatorBase) {
  for (const auto& [env, url] :
       {std::pair<std::string, std::string>{"Prod", "https://static.prod.example"},
        {"Dev", "https://static.test.example"},
        {"prod", "https://static.test.example"}}) {
    Remember("AssetPkg_MainEnv", env);
    StartEngine();
    EXPECT_EQ(RunNode().remoteBaseUrl(), url + "/tova/android/873528655868294") << env;
    engine.reset();
  }
}

TEST_F(RemoteVersionNodeTest, ARememberedUrlIsUsedTrimmedAndABadOneSkipped) {
  // Both the surrounding blanks and the trailing slash are dropped before use.
  Remember("AssetPkg_RemoteBaseUrl1.44.0", " \thttps://cdn.example.com/pkg/ ");
  StartEngine();
  EXPECT_EQ(RunNode().remoteBaseUrl(), "https://cdn.example.com/pkg");
  EXPECT_TRUE(Logged("使用远端地址，source=Cached, url=https://cdn.example.com/pkg"));
  engine.reset();

  // A scheme other than http or https disqualifies the remembered value, and the choice moves on
  // to the configured base.
  Remember("AssetPkg_RemoteBaseUrl1.44.0", "ftp://cdn.example.com/pkg");
  StartEngine();
  EXPECT_EQ(RunNode().remoteBaseUrl(), "https://static.prod.example/tova/android/873528655868294");
}

TEST_F(RemoteVersionNodeTest, TheValueAlreadyPublishedIsTheLastResort) {
  // Without a scheme the creator base yields no URL, and no URL is remembered either, so only the
  // published value is left. It is published again without its trailing slash.
  StartEngine(2, "creator.prod.example");  // no usable main URL
  TNAOTBridge::SetData(kUrlKey, "http://127.0.0.1:8080/");
  EXPECT_EQ(RunNode().remoteBaseUrl(), "http://127.0.0.1:8080");
  EXPECT_EQ(TNAOTBridge::GetData(kUrlKey), "http://127.0.0.1:8080");
}

// Every source that could supply a value is filled in here: a built-in version, a remembered URL
// and a published URL. Offline mode must ignore them all and overwrite the stale published URL
// with an empty one.
TEST_F(RemoteVersionNodeTest, OfflinePlayModePublishesAnEmptyUrlAndNoVersion) {
  WriteBuiltinVersion("5");
  Remember("AssetPkg_RemoteBaseUrl1.44.0", "https://cdn.example.com");
  StartEngine(1);
  TNAOTBridge::SetData(kUrlKey, "https://stale.example");
  RunNode();
  EXPECT_EQ(node->remoteBaseUrl(), "");
  EXPECT_EQ(TNAOTBridge::GetData(kUrlKey), "");
  EXPECT_TRUE(Logged("远端地址初始化，mode=OfflinePlayMode, source=LocalMode, url=</color>"));
  EXPECT_EQ(TNAOTBridge::GetData(kVersionKey), "");
  EXPECT_FALSE(Logged("无缓存版本号"));
}

TEST_F(RemoteVersionNodeTest, AVersionTheHostNamedIsLeftUntouched) {
  WriteBuiltinVersion("5");
  StartEngine();
  TNAOTBridge::SetData(kVersionKey, "9.9.9");
  RunNode();
  EXPECT_EQ(TNAOTBridge::GetData(kVersionKey), "9.9.9");
  EXPECT_FALSE(Logged("无缓存版本号"));
}

TEST_F(RemoteVersionNodeTest, ANewBuildResetsBothRememberedVersions) {
  Remember("CachedBuildinPackageVersion1.44.0", "1.0.0");
  Remember("CurrentDefaultPackageVersion1.44.0", "1.0.5");
  WriteBuiltinVersion("  1.1.0\r\n");
  StartEngine();
  RunNode();
  EXPECT_TRUE(Logged("<color=#00FFFF>首包资源版本号与缓存不同，更新缓存：1.0.0 >>> 1.1.0</color>"));
  const tn::engine::PrefsStore saved = Saved();
  EXPECT_EQ(saved.GetString("CachedBuildinPackageVersion1.44.0"), "1.1.0");
  EXPECT_EQ(saved.GetString("CurrentDefaultPackageVersion1.44.0"), "1.1.0");
}

TEST_F(RemoteVersionNodeTest, TheSameBuildKeepsTheAppliedUpdate) {
  Remember("CachedBuildinPackageVersion1.44.0", "1.1.0");
  // Newer than the built-in version, as after a downloaded update; it has to survive because the
  // built-in version has not changed.
  Remember("CurrentDefaultPackageVersion1.44.0", "1.2.0");
  WriteBuiltinVersion("1.1.0\n");  // equal once trimmed
  StartEngine();
  RunNode();
  EXPECT_FALSE(Logged("首包资源版本号与缓存不同"));
  EXPECT_EQ(PlayerPrefs::GetString(StringConst::K_CurrentDefaultPackageVersion()), "1.2.0");
}

TEST_F(RemoteVersionNodeTest, AMissingOrUnreadableBuiltinVersionNeverErasesTheCurrentVersion) {
  // The missing case has to run first: the folder made for the unreadable case stays in place for
  // the rest of the test.
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "unreadable" : "missing");
    Remember("CachedBuildinPackageVersion1.44.0", "1.1.0");
    Remember("CurrentDefaultPackageVersion1.44.0", "1.2.0");
    // A folder where the text resource should be cannot be read as one.
    if (unreadable) fs::create_directories(builtinDir() / "InnerResourceVersion");
    StartEngine();
    // Drops the lines logged up to here, so the checks below see only what the node's own run
    // writes.
    host.ClearRecords();
    RunNode();
    EXPECT_FALSE(Logged("首包资源版本号与缓存不同"));
    EXPECT_EQ(PlayerPrefs::GetString(StringConst::K_CurrentDefaultPackageVersion()), "1.2.0");
    EXPECT_EQ(PlayerPrefs::GetString(StringConst::K_CachedBuildinPackageVersion()), "1.1.0");
    EXPECT_EQ(AppConfig::appFirstResVersion(), "");
    EXPECT_EQ(TNAOTBridge::GetData(kVersionKey), "");
    // A missing file is an ordinary state and logs neither message; only the unreadable one is
    // reported on channel 2.
    EXPECT_EQ(Logged("AssetPrepareRemoteAndVersionNode: 获取首包资源版本号失败：", 2), unreadable);
    EXPECT_EQ(Logged("<color=#FF0000>加载首包版本号失败：", 2), unreadable);
    engine.reset();
  }
}

TEST_F(RemoteVersionNodeTest, VersionedKeysFollowTheTestOverrideFixedAtFirstUse) {
  Remember("AssetPkg_TestAppResVersion", "9.0.0");
  StartEngine();
  EXPECT_EQ(AppConfig::appResVersion(), "9.0.0");
  EXPECT_EQ(AppConfig::oridgeAppResVersion(), "1.44.0");
  EXPECT_EQ(StringConst::K_NextDefaultPackageVersion(), "NextDefaultPackageVersion9.0.0");
  // An empty override counts as none: appResVersion reads the preference again and returns to
  // 1.44.0, while the keys keep the 9.0.0 suffix. Following the change midway would split one
  // run's values between two sets of keys.
  PlayerPrefs::SetString("AssetPkg_TestAppResVersion", "");
  // Saved so that the engine started at the end finds the override already cleared in the file.
  PlayerPrefs::Save();
  EXPECT_EQ(AppConfig::appResVersion(), "1.44.0");
  EXPECT_EQ(StringConst::K_NextDefaultPackageVersion(), "NextDefaultPackageVersion9.0.0");
  EXPECT_EQ(StringConst::K_PlayerPrefsVersionFileRemoteBaseUrl(),
            "AssetPkg_VersionFileRemoteBaseUrl9.0.0");
  engine.reset();
  StartEngine();  // a new module builds them afresh
  EXPECT_EQ(StringConst::K_NextDefaultPackageVersion(), "NextDefaultPackageVersion1.44.0");
}

}  // namespace
}  // namespace TovaCommon
