// Staged rollout and recall through the C ABI, over real tn-pack packages, a release
// document signed by tn-pack and a real HTTP server on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/integration/package_launch_harness.h"

namespace tn::test {
namespace {

const char* kDemoKey = "keys/demo_private.pem";

class RolloutLaunchTest : public PackageLaunchHarness {
 protected:
  // A release document on the built-in 1.0.0 at 100%, then 1.1.0 built (the version file
  // stays on 1.0.0) and served.
  void Publish() {
    EXPECT_EQ(RunPack("rollout " + PublishedRoot().string() +
                      " --package DefaultPackage --version 1.0.0 --percent 100 --key " +
                      (DemoContent / kDemoKey).string()),
              0);
    BuildNewVersion();
    Serve(PublishedRoot() / "DefaultPackage");
  }
  int Rollout(int percent, const std::string& extra = "") {
    return RunPack("rollout " + PublishedRoot().string() +
                   " --package DefaultPackage --version 1.1.0 --percent " +
                   std::to_string(percent) + " --key " + (DemoContent / kDemoKey).string() + extra);
  }
  // A launch to the logo completion whose update check has ended; then closed.
  void LaunchAndCheck() {
    ASSERT_GT(Launch(), 0);
    ASSERT_TRUE(HeldUntilConsole("[PackageUpdate] DefaultPackage"));
    HostFramesUntil([&] { return UpdateCheckEnded(); }, 600);
  }
  bool Warned(const std::string& part) const {
    for (const ConsoleLine& l : ConsoleLines()) {
      if (l.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(RolloutLaunchTest, ADeviceOutsideTheRolloutStaysAndTakesItOnceWidened) {
  Publish();
  ASSERT_EQ(Rollout(0), 0);
  LaunchAndCheck();
  EXPECT_TRUE(HasConsole("outside the 0% rollout of 1.1.0; staying on 1.0.0"));
  EXPECT_TRUE(HasConsole("[PackageUpdate] DefaultPackage 1.0.0 is up to date"));
  Close();
  EXPECT_FALSE(SavedPref(dataDir(), NextVersionKey).has_value());

  ASSERT_EQ(Rollout(100), 0);
  LaunchAndCheck();
  EXPECT_TRUE(HasConsole(kReady));
  Close();
  ASSERT_GT(Launch(), 0);
  EXPECT_EQ(ReportedVersion(), "1.1.0");
  Close();
}

TEST_F(RolloutLaunchTest, ARecallRollsBackAtTheNextLaunchAndTheReleaseIsNeverPreparedAgain) {
  Publish();
  ASSERT_EQ(Rollout(100), 0);
  LaunchAndCheck();
  ASSERT_TRUE(HasConsole(kReady));
  Close();
  LaunchAndCheck();  // adopts 1.1.0, completes its trial
  ASSERT_EQ(ReportedVersion(), "1.1.0");
  Close();

  ASSERT_EQ(
      RunPack("recall " + PublishedRoot().string() +
              " --package DefaultPackage --release 2 --key " + (DemoContent / kDemoKey).string()),
      0);
  LaunchAndCheck();  // the check reads the recall; this launch still runs 1.1.0
  EXPECT_EQ(ReportedVersion(), "1.1.0");
  Close();

  LaunchAndCheck();
  EXPECT_TRUE(HasConsole("package version 1.1.0 (release 2) was recalled; rolled back to 1.0.0"));
  bool warned = false;
  for (const ConsoleLine& l : ConsoleLines()) {
    if (l.text.find("\"package_rollback\"") == std::string::npos) continue;
    const json::value line = json::parse(l.text);
    const json::object& a = line.at("attributes").as_object();
    warned =
        a.at("from") == "1.1.0" && a.at("to") == "1.0.0" && a.at("reason") == "recalled: release 2";
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(ReportedVersion(), "1.0.0");
  EXPECT_FALSE(HasConsole(kReady));
  Close();
  EXPECT_FALSE(SavedPref(dataDir(), NextVersionKey).has_value());
}

TEST_F(RolloutLaunchTest, DocumentsThatCannotBeTrustedAreIgnoredAndAnExpiredOneWarns) {
  BuildNewVersion();
  Serve(PublishedRoot() / "DefaultPackage");
  const fs::path folder = PublishedRoot() / "DefaultPackage";
  const fs::path otherKey = dir() / "other_private.pem";
  ASSERT_EQ(RunPack("keygen " + otherKey.string() + " " + (dir() / "other_public.pem").string()),
            0);
  // Signed by a key the app does not trust: the device has never seen a document, so the
  // version file (1.1.0, the newest build) decides.
  ASSERT_EQ(
      RunPack("rollout " + PublishedRoot().string() +
              " --package DefaultPackage --version 1.1.0 --percent 0 --key " + otherKey.string()),
      0);
  LaunchAndCheck();
  EXPECT_TRUE(Warned("is not signed by the package key; ignored, the version file decides"));
  EXPECT_TRUE(HasConsole(kReady));
  Close();

  // Expired: no new version, one warning, the launch runs as before.
  fs::remove(folder / "DefaultPackage.release.json");
  fs::remove(folder / "DefaultPackage.release.json.sig");
  WritePrefs(dataDir(), {{RemoteUrlKey, m_Server->base("cdn")}});
  ASSERT_EQ(Rollout(100, " --expires 2001-01-01T00:00:00Z"), 0);
  ASSERT_GT(Launch(), 0);
  for (int i = 0; i < 600 && !UpdateCheckEnded(); ++i) Frame();
  EXPECT_TRUE(Warned("expired at 2001-01-01T00:00:00Z"));
  EXPECT_TRUE(HasConsole("[PackageUpdate] DefaultPackage 1.0.0 is up to date"));
  Close();
}

}  // namespace
}  // namespace tn::test
