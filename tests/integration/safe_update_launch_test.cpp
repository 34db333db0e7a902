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
    // As a manual-clock host waits: a loaded machine's slow downloads and hashes delay the
    // preparation without running its frames out.
    ASSERT_TRUE(HostFramesUntil(
        [&] { return HasConsole("DefaultPackage " + version + " is ready for the next launch"); },
        3000));
    Close();
    ASSERT_EQ(SavedPref(dataDir(), NextVersionKey), version);
  }
  // One launch in a child process, killed by SIGKILL as soon as `reached` holds (asked
  // before the first frame and after each one), or ended by the module crashing first; how
  // it ended. A launch that does neither within 3000 frames exits with NeverReached.
  static constexpr int NeverReached = 4;
  int KilledLaunch(const std::function<bool()>& reached) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      Create();
      for (int i = 0; i < 3000 && !reached(); ++i) Frame();
      if (reached()) ::kill(::getpid(), SIGKILL);
      ::_exit(NeverReached);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
  static std::string StatusText(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) == NeverReached)
      return "the launch ran 3000 frames without reaching the point or crashing";
    return "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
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
    ASSERT_TRUE(HostFramesUntil([&] { return Lifecycle("updateCheckEnded").has_value(); }, 3000));
    EXPECT_EQ(Lifecycle("updateCheckEnded")->at("nextVersion"), "");
    const std::string reason = std::string(failed.at("reason").as_string());
    Close();
    EXPECT_EQ(SavedTrial().at("launches"), 1);

    ASSERT_EQ(RunLaunch(), End::Completed);
    ExpectRollback("1.1.0", "1.0.0", "launch_stopped: " + reason);
    EXPECT_EQ(ReportedVersion(), "1.0.0");
    EXPECT_FALSE(Lifecycle("launchFailed"));
    ASSERT_TRUE(HeldUntilConsole("[PackageUpdate] DefaultPackage 1.1.0 not prepared: "));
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
  ASSERT_TRUE(HeldUntilConsole("[PackageUpdate] DefaultPackage 1.1.0 not prepared: "));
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

  const auto untilItCrashes = [] { return false; };
  const int first = KilledLaunch(untilItCrashes);
  ASSERT_TRUE(WIFSIGNALED(first) && WTERMSIG(first) == SIGABRT) << StatusText(first);
  EXPECT_EQ(SavedPref(dataDir(), CurrentVersionKey), "1.1.0");
  EXPECT_EQ(SavedTrial().at("launches"), 1);
  const int second = KilledLaunch(untilItCrashes);
  ASSERT_TRUE(WIFSIGNALED(second) && WTERMSIG(second) == SIGABRT) << StatusText(second);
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
    ASSERT_TRUE(HostFramesUntil(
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

// A first launch killed in its first frames, while its start-up saves (the cached built-in
// version, the fresh-launch marker, the install id) are on their way to the disk, leaves
// no preferences or whole ones; the next launch saves what is missing and completes.
TEST_F(SafeUpdateLaunchTest, AFirstLaunchKilledDuringItsStartUpSavesIsRedoneByTheNext) {
  const std::string cachedKey = std::string("CachedBuildinPackageVersion") + ResourceVersion;
  const std::string installIdKey = "AssetPkg_InstallId";
  int killedBeforeTheSaves = 0;
  for (const int frames : {0, 0, 1, 1, 2, 4}) {
    SCOPED_TRACE("killed after " + std::to_string(frames) + " frames");
    fs::remove_all(dataDir());
    int asked = 0;
    const int status = KilledLaunch([&] { return asked++ >= frames; });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << StatusText(status);
    if (!fs::exists(PrefsFile(dataDir()))) {
      ++killedBeforeTheSaves;
    } else {
      const std::optional<std::string> cached = SavedPref(dataDir(), cachedKey);
      EXPECT_TRUE(!cached || *cached == "1.0.0") << *cached;
    }
    ASSERT_EQ(RunLaunch(), End::Completed);
    EXPECT_EQ(ReportedVersion(), "1.0.0");
    Close();
    EXPECT_EQ(SavedPref(dataDir(), cachedKey), "1.0.0");
    EXPECT_EQ(SavedPref(dataDir(), installIdKey).value_or("").size(), 32u);
    EXPECT_EQ(SavedList(CompletedKey), std::vector<std::string>{"1.0.0"});
  }
  // Kills before the first frame land before any save.
  EXPECT_GT(killedBeforeTheSaves, 0);
}

// Kills at each step of a trial launch, once and twice in a row: whatever the step, the
// next launch ends in a version that completes. Two kills between the saved attempt and
// the saved completion roll the version back, one never does, and kills before the
// adoption or after the completion leave no trial to blame. Each kill waits for its step
// (the launch's frames vary with the workers' real time and the disk's).
TEST_F(SafeUpdateLaunchTest, KillsAtAnyPointOfATrialLaunchLeaveALaunchThatCompletes) {
  Serve(BuildNewVersion());
  LaunchAndPrepare(kNewVersion);
  // The trial needs nothing from the server: it goes, and the remembered address becomes
  // one that refuses (its freed port could be another program's server by then).
  m_Server.reset();
  SetSavedPref(dataDir(), RemoteUrlKey, std::string(kNoServer) + "/cdn");
  const fs::path snapshot = dir() / "snapshot";
  fs::copy(dataDir(), snapshot, fs::copy_options::recursive);

  enum class Step { BeforeTrial, InTrial, AfterTrial };
  struct Point {
    const char* what;
    Step step;
    // Whether the n-th launch of the trial is there (n = 1 for the first kill).
    std::function<bool(int n)> reached;
  };
  const Point points[] = {
      {"before its first frame", Step::BeforeTrial, [](int) { return true; }},
      {"once its attempt is saved", Step::InTrial,
       [&](int n) {
         const json::object trial = SavedTrial();
         return !trial.empty() && trial.at("lastEnd") == 1 && trial.at("launches") == n;
       }},
      {"once the host is told its version", Step::InTrial,
       [&](int) { return ReportedVersion() == kNewVersion; }},
      {"once its start scene is active, a frame before the completion", Step::InTrial,
       [&](int) { return HasConsole("AssetLoadStartSceneNode: scene activated"); }},
      {"once its completion is saved", Step::AfterTrial,
       [&](int) {
         const std::vector<std::string> completed = SavedList(CompletedKey);
         return LogoCompleted() && SavedTrial().empty() && !completed.empty() &&
                completed.front() == kNewVersion;
       }},
      {"once its update check ended after the completion", Step::AfterTrial,
       [&](int) { return LogoCompleted() && UpdateCheckEnded(); }},
  };
  for (const Point& point : points) {
    for (int kills = 1; kills <= 2; ++kills) {
      SCOPED_TRACE("killed " + std::to_string(kills) + "x " + point.what);
      fs::remove_all(dataDir());
      fs::copy(snapshot, dataDir(), fs::copy_options::recursive);
      for (int n = 1; n <= kills; ++n) {
        const int status = KilledLaunch([&] { return point.reached(n); });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << StatusText(status);
      }
      // What the kills left.
      const json::object trial = SavedTrial();
      switch (point.step) {
        case Step::BeforeTrial:
          EXPECT_TRUE(trial.empty());
          EXPECT_EQ(SavedPref(dataDir(), NextVersionKey), kNewVersion);
          break;
        case Step::InTrial:
          ASSERT_FALSE(trial.empty());
          EXPECT_EQ(trial.at("lastEnd"), 1) << "the last launch shows as running";
          EXPECT_EQ(trial.at("launches"), kills);
          EXPECT_EQ(trial.at("kills"), kills - 1);
          break;
        case Step::AfterTrial:
          EXPECT_TRUE(trial.empty());
          EXPECT_EQ(SavedList(CompletedKey), (std::vector<std::string>{kNewVersion, "1.0.0"}));
          break;
      }

      const bool rollBack = point.step == Step::InTrial && kills == 2;
      ASSERT_EQ(RunLaunch(), End::Completed);
      if (rollBack) {
        ExpectRollback(kNewVersion, "1.0.0", "killed_before_completion");
      } else {
        EXPECT_FALSE(HasConsole("rolled back to"));
      }
      const std::string inUse = rollBack ? "1.0.0" : kNewVersion;
      EXPECT_EQ(ReportedVersion(), inUse);
      Close();
      // Either way the trial is over: rolled back, or completed by this launch.
      EXPECT_EQ(SavedPref(dataDir(), TrialKey), std::nullopt);
      EXPECT_EQ(Rejected(kNewVersion), rollBack);
      EXPECT_EQ(SavedPref(dataDir(), CurrentVersionKey), inUse);
    }
  }
}

}  // namespace
}  // namespace tn::test
