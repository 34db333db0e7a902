// Safe hot updates through the C ABI, over real tn-pack packages and a real HTTP server on
// loopback: a downloaded version runs on trial until its logo completion; a trial launch
// that stops, or two killed before the completion, roll back to the last version that
// completed, and the bad version is never prepared again; a version that lacks what the
// launch loads is never prepared at all. Kills run in child processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/package_launch_harness.h"

namespace tn::test {
namespace {

const std::string TrialKey = std::string("PackageTrialState") + ResourceVersion;
const std::string RejectedKey = std::string("RejectedPackageVersions") + ResourceVersion;
const std::string CompletedKey = std::string("CompletedPackageVersions") + ResourceVersion;

class SafeUpdateLaunchTest : public PackageLaunchHarness {
 protected:
  // The params of the first lifecycle notification with `phase`, or none.
  std::optional<json::object> Lifecycle(std::string_view phase) const {
    for (const json::object& e : Envelopes("system.unityLifecycle")) {
      const json::object& params = e.at("params").as_object();
      if (params.at("phase").as_string() == phase) return params;
    }
    return std::nullopt;
  }
  // Creates the module and runs it until the logo completes or the launch stops.
  enum class End { Completed, Stopped, Neither };
  End RunLaunch(int maxFrames = 3000) {
    if (Create() == nullptr) return End::Neither;
    for (int i = 0; i < maxFrames; ++i) {
      Frame();
      if (LogoCompleted()) return End::Completed;
      if (Lifecycle("launchFailed")) return End::Stopped;
    }
    return End::Neither;
  }
  // The demo's built-in 1.0.0 launches, its update check prepares what the server names.
  void LaunchAndPrepare(const std::string& version) {
    ASSERT_EQ(RunLaunch(), End::Completed);
    ASSERT_GT(FramesUntilConsole("DefaultPackage " + version + " is ready for the next launch"), 0);
    Close();
    ASSERT_EQ(SavedPref(dataDir(), NextVersionKey), version);
  }
  // One launch in a child process, killed by SIGKILL after `frames` frames (or ended by
  // the module crashing first); how it ended.
  int KilledLaunch(int frames) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      Create();
      for (int i = 0; i < frames; ++i) Frame();
      ::kill(::getpid(), SIGKILL);
      ::_exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
  std::vector<std::string> SavedList(const std::string& key) const {
    const std::optional<std::string> text = SavedPref(dataDir(), key);
    if (!text) return {};
    const json::value doc = json::parse(*text);
    std::vector<std::string> list;
    for (const json::value& v : doc.as_array()) list.emplace_back(v.as_string());
    return list;
  }
  json::object SavedTrial() const {
    const std::optional<std::string> text = SavedPref(dataDir(), TrialKey);
    return text ? json::parse(*text).as_object() : json::object();
  }
  bool Rejected(const std::string& version) const {
    const auto list = SavedList(RejectedKey);
    return std::find(list.begin(), list.end(), version) != list.end();
  }
  // The rollback's console line and structured warning of this launch.
  void ExpectRollback(const std::string& from, const std::string& to, const std::string& reason) {
    EXPECT_TRUE(HasConsole("package version " + from + " failed on trial (" + reason +
                           "); rolled back to " + to));
    bool warned = false;
    for (const ConsoleLine& l : ConsoleLines()) {
      if (l.text.find("\"package_rollback\"") == std::string::npos) continue;
      const json::value line = json::parse(l.text);
      const json::object& attributes = line.at("attributes").as_object();
      warned = attributes.at("from").as_string() == from && attributes.at("to").as_string() == to &&
               std::string_view(attributes.at("reason").as_string()).starts_with(reason);
    }
    EXPECT_TRUE(warned) << "no package_rollback warning from " << from << " to " << to;
  }
};

// Versions that cannot start: each is prepared and adopted, stops its trial launch once,
// and the next launch rolls back to 1.0.0, which the host is told; the version is never
// prepared again while the server keeps offering it.
TEST_F(SafeUpdateLaunchTest, AVersionWhoseLaunchStopsIsRolledBackAtTheNextLaunch) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&, json::object&)> edit;
    const char* stopReason;
  };
  const Case cases[] = {
      {"an assembly that is not a shared object",
       [](const fs::path& stage, json::object&) {
         WriteFile(stage / "HotUpdate.so", "this is not a shared object\n");
       },
       "AssetLoadMetadataNode: "},
      {"a start scene that fails to load",
       [](const fs::path&, json::object& recipe) {
         for (json::value& a : recipe.at("assets").as_array()) {
           if (a.at("location") == "HomePage") a.as_object()["kind"] = "raw";
         }
       },
       "AssetLoadStartSceneNode: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dataDir());
    fs::remove_all(dir() / "root");
    Serve(BuildEditedVersion("1.1.0", PublishedRoot(), c.edit));
    LaunchAndPrepare("1.1.0");

    ASSERT_EQ(RunLaunch(), End::Stopped);
    EXPECT_EQ(ReportedVersion(), "1.1.0");
    const json::object failed = *Lifecycle("launchFailed");
    EXPECT_TRUE(std::string_view(failed.at("reason").as_string()).starts_with(c.stopReason))
        << failed.at("reason");
    EXPECT_EQ(failed.at("packageVersion"), "1.1.0");
    EXPECT_EQ(failed.at("rollbackNext"), true);
    EXPECT_EQ(failed.at("updateCheck"), "running");
    // The server still names the version in use: the check ends with nothing prepared.
    ASSERT_TRUE(FramesUntil([&] { return Lifecycle("updateCheckEnded").has_value(); }, 3000));
    EXPECT_EQ(Lifecycle("updateCheckEnded")->at("nextVersion"), "");
    const std::string reason = std::string(failed.at("reason").as_string());
    Close();
    EXPECT_EQ(SavedTrial().at("launches"), 1);

    ASSERT_EQ(RunLaunch(), End::Completed);
    ExpectRollback("1.1.0", "1.0.0", "launch_stopped: " + reason);
    EXPECT_EQ(ReportedVersion(), "1.0.0");
    EXPECT_FALSE(Lifecycle("launchFailed"));
    ASSERT_GT(FramesUntilConsole("[PackageUpdate] DefaultPackage 1.1.0 not prepared: "), 0);
    EXPECT_TRUE(HasConsole("version 1.1.0 was rejected on this device"));
    Close();
    EXPECT_EQ(SavedPref(dataDir(), CurrentVersionKey), "1.0.0");
    EXPECT_EQ(SavedPref(dataDir(), NextVersionKey), std::nullopt);
    EXPECT_EQ(SavedPref(dataDir(), TrialKey), std::nullopt);
    EXPECT_TRUE(Rejected("1.1.0"));
  }

  // The fix: a good 1.2.0 published beside it is prepared and adopted, and completes its
  // trial.
  BuildEditedVersion("1.2.0", PublishedRoot(), [](const fs::path& stage, json::object&) {
    WriteFile(stage / "home_greeting.txt", "Fixed in 1.2.0\n");
  });
  LaunchAndPrepare("1.2.0");
  ASSERT_EQ(RunLaunch(), End::Completed);
  EXPECT_EQ(ReportedVersion(), "1.2.0");
  ASSERT_GT(FramesUntilConsole("TNHomePage: greeting: Fixed in 1.2.0"), 0);
  Close();
  EXPECT_EQ(SavedPref(dataDir(), TrialKey), std::nullopt);
  EXPECT_EQ(SavedList(CompletedKey).front(), "1.2.0");

  // A stale record naming the rejected version is dropped, and never adopted.
  WritePrefs(dataDir(), {{RemoteUrlKey, m_Server->base("cdn")},
                         {CurrentVersionKey, "1.2.0"},
                         {NextVersionKey, "1.1.0"},
                         {RejectedKey, "[\"1.1.0\"]"},
                         {CachedBuiltinKey, "1.0.0"}});
  ASSERT_EQ(RunLaunch(), End::Completed);
  EXPECT_TRUE(HasConsole("downloadedPackageVersion 1.1.0 was rejected on this device"));
  EXPECT_EQ(ReportedVersion(), "1.2.0");
}

// A version lacking what the launch loads is never prepared, so never adopted.
TEST_F(SafeUpdateLaunchTest, AVersionWithoutTheHotUpdateAssemblyIsNeverPrepared) {
  Serve(BuildEditedVersion("1.1.0", PublishedRoot(), [](const fs::path&, json::object& recipe) {
    recipe.erase("requiredLocations");  // tn-pack would refuse it otherwise
    json::array& assets = recipe.at("assets").as_array();
    assets.erase(
        std::remove_if(assets.begin(), assets.end(),
                       [](const json::value& a) { return a.at("location") == "HotUpdate.dll"; }),
        assets.end());
  }));
  ASSERT_EQ(RunLaunch(), End::Completed);
  ASSERT_GT(FramesUntilConsole("[PackageUpdate] DefaultPackage 1.1.0 not prepared: "), 0);
  EXPECT_TRUE(HasConsole("its manifest lacks locations the app must load: HotUpdate.dll"));
  Close();
  EXPECT_EQ(SavedPref(dataDir(), NextVersionKey), std::nullopt);
  EXPECT_FALSE(fs::exists(Cache() / "manifests/DefaultPackage_1.1.0.manifest"));
  ASSERT_EQ(RunLaunch(), End::Completed);
  EXPECT_EQ(ReportedVersion(), "1.0.0");
}

// A version whose start crashes the process: the first kill is survived on trial, the
// second rolls it back.
TEST_F(SafeUpdateLaunchTest, AVersionThatCrashesInItsStartIsRolledBackAfterTwoKills) {
  Serve(BuildEditedVersion("1.1.0", PublishedRoot(), [](const fs::path& stage, json::object&) {
    fs::copy_file(TN_CRASHING_START_ASSEMBLY, stage / "HotUpdate.so",
                  fs::copy_options::overwrite_existing);
  }));
  LaunchAndPrepare("1.1.0");

  const int first = KilledLaunch(3000);
  ASSERT_TRUE(WIFSIGNALED(first) && WTERMSIG(first) == SIGABRT) << first;
  EXPECT_EQ(SavedPref(dataDir(), CurrentVersionKey), "1.1.0");
  EXPECT_EQ(SavedTrial().at("launches"), 1);
  const int second = KilledLaunch(3000);
  ASSERT_TRUE(WIFSIGNALED(second) && WTERMSIG(second) == SIGABRT) << second;
  // Killed once is no reason yet: the second launch ran it again.
  EXPECT_EQ(SavedTrial().at("launches"), 2);
  EXPECT_EQ(SavedTrial().at("kills"), 1);

  ASSERT_EQ(RunLaunch(), End::Completed);
  ExpectRollback("1.1.0", "1.0.0", "killed_before_completion");
  EXPECT_EQ(ReportedVersion(), "1.0.0");
  Close();
  EXPECT_TRUE(Rejected("1.1.0"));
  EXPECT_EQ(SavedPref(dataDir(), CurrentVersionKey), "1.0.0");
}

// A launch the app quits on purpose is not a kill; a trial that completed once is over,
// and a launch of a version that completed before saves nothing for the trial.
TEST_F(SafeUpdateLaunchTest, AQuitIsNotAKillAndACompletedTrialIsOver) {
  Serve(BuildNewVersion());
  LaunchAndPrepare(kNewVersion);
  for (int i = 1; i <= 2; ++i) {
    ASSERT_NE(Create(), nullptr);
    // Quit once the attempt is saved, before the logo completes.
    ASSERT_TRUE(FramesUntil(
        [&] {
          const json::object trial = SavedTrial();
          return trial.contains("launches") && trial.at("launches") == i;
        },
        3000));
    EXPECT_FALSE(LogoCompleted());
    Close();
  }
  EXPECT_EQ(SavedTrial().at("kills"), 0);
  EXPECT_EQ(SavedTrial().at("launches"), 2);
  ASSERT_EQ(RunLaunch(), End::Completed);
  EXPECT_FALSE(HasConsole("rolled back to"));
  EXPECT_EQ(ReportedVersion(), kNewVersion);
  Close();
  EXPECT_EQ(SavedPref(dataDir(), TrialKey), std::nullopt);
  EXPECT_EQ(SavedList(CompletedKey), (std::vector<std::string>{kNewVersion, "1.0.0"}));

  const auto before = fs::last_write_time(PrefsFile(dataDir()));
  ASSERT_EQ(RunLaunch(), End::Completed);
  EXPECT_EQ(fs::last_write_time(PrefsFile(dataDir())), before)
      << "a warm launch of a completed version writes no preferences";
}

// A data folder that takes no writes: the trial cannot be saved, so the launch runs the
// version it has (one warning), and adopts the prepared one once it can save again.
TEST_F(SafeUpdateLaunchTest, ALaunchThatCannotSaveTheTrialKeepsTheVersionItHas) {
  Serve(BuildNewVersion());
  LaunchAndPrepare(kNewVersion);
  const fs::path prefs = PrefsFile(dataDir());
  const std::string saved = [&] {
    std::ifstream in(prefs);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }();
  ASSERT_NE(Create(), nullptr);  // the preferences are read
  fs::remove(prefs);
  fs::create_directory(prefs);  // every save's rename now fails, also for root
  for (int i = 0; i < 3000 && !LogoCompleted(); ++i) Frame();
  ASSERT_TRUE(LogoCompleted());
  EXPECT_EQ(ReportedVersion(), "1.0.0");
  EXPECT_TRUE(HasConsole("the trial of downloadedPackageVersion 1.1.0 could not be saved"));
  Close();
  fs::remove(prefs);
  WriteFile(prefs, saved);

  ASSERT_EQ(RunLaunch(), End::Completed);
  EXPECT_EQ(ReportedVersion(), kNewVersion);
}

// Kills at many points of a trial launch, once and twice: whatever the point, the next
// launch ends in a version that completes, and a rollback only ever follows two kills
// before the completion.
TEST_F(SafeUpdateLaunchTest, KillsAtAnyPointOfATrialLaunchLeaveALaunchThatCompletes) {
  Serve(BuildNewVersion());
  LaunchAndPrepare(kNewVersion);
  m_Server.reset();  // the trial needs nothing from the server
  const fs::path snapshot = dir() / "snapshot";
  fs::copy(dataDir(), snapshot, fs::copy_options::recursive);
  const auto restore = [&] {
    fs::remove_all(dataDir());
    fs::copy(snapshot, dataDir(), fs::copy_options::recursive);
  };

  // Frames to the completion of the trial launch.
  ASSERT_NE(Create(), nullptr);
  const int completion = [&] {
    for (int i = 1; i <= 3000; ++i) {
      Frame();
      if (LogoCompleted()) return i;
    }
    return -1;
  }();
  ASSERT_GT(completion, 0);
  Close();

  const int points = 6;
  int rollbacks = 0;
  for (int p = 0; p < points; ++p) {
    const int at = 1 + p * (completion + 2) / (points - 1);
    for (int kills = 1; kills <= 2; ++kills) {
      SCOPED_TRACE("killed " + std::to_string(kills) + "x at frame " + std::to_string(at) + " of " +
                   std::to_string(completion));
      restore();
      for (int k = 0; k < kills; ++k) {
        const int status = KilledLaunch(at);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      }
      // What the kills left: no trial (killed before the adoption was saved, or after the
      // completion), or its launches so far, the last one killed when it shows as running.
      // Frame counts vary with the workers' real time, so the state says where kills fell.
      const json::object trial = SavedTrial();
      const bool noTrial = trial.empty();
      const bool killedTwice = !noTrial && trial.at("lastEnd") == 1 && trial.at("kills") == 1;
      ASSERT_EQ(RunLaunch(), End::Completed);
      const bool rolledBack = HasConsole("rolled back to 1.0.0");
      EXPECT_EQ(rolledBack, killedTwice);
      EXPECT_EQ(ReportedVersion(), rolledBack ? "1.0.0" : kNewVersion);
      if (kills == 1 || noTrial) {
        EXPECT_FALSE(rolledBack);
      }
      rollbacks += rolledBack;
      Close();
      if (rolledBack) {
        EXPECT_TRUE(Rejected(kNewVersion));
      }
    }
  }
  EXPECT_GT(rollbacks, 0) << "kills during the trial launch are counted";
}

}  // namespace
}  // namespace tn::test
