#include "launch/asset_bundle_loading_concurrency_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "assets/asset_library.h"
#include "diagnostics/tn_aot_crashlytics_bridge.h"
#include "tests/assets/test_support.h"
#include "tests/support/log_host_fixture.h"

namespace TovaCommon {
namespace {

using Monitor = AssetBundleLoadingConcurrencyMonitor;
using namespace tn::assets;
using tn::test::ContentSpec;
using tn::test::PackageFixture;

// The trailing space belongs to the tag: once it is cut off, a line begins directly with
// "platform=".
constexpr std::string_view kPrefix = "[PkgBundleConcurrency] ";

// A booted module with the crash bridge (for the context lines) and real offline
// packages over a built-in copy of twelve bundles.
class MonitorTest : public tn::test::LogHostFixture {
 protected:
  void SetUp() override {
    Engine().AddStartupHook(tn::engine::StartupPhase::Earliest,
                            &TNAOTCrashlyticsBridge::ResetBootState);
    Engine().AddStartupHook(tn::engine::StartupPhase::Earliest, &Monitor::ResetRuntimeState);
    Engine().AddStartupHook(tn::engine::StartupPhase::BeforeSceneLoad,
                            &TNAOTCrashlyticsBridge::Boot);
    Engine().Boot(nullptr);
    AssetLibrary::Initialize(tn::assets::AssetLibraryContext::ForEngine(Engine()));
    m_Fixture.Build("1.0", ContentSpec{12, 2048, ""});
    m_Builtin = m_Fixture.LayOut("1.0") / "DefaultPackage";
  }

  // An offline package of the name over the built-in copy, initialized.
  std::shared_ptr<ResourcePackage> Offline(const std::string& name) {
    auto package = AssetLibrary::CreatePackage(name);
    auto params = InitializeParameters::OfflinePlayMode(
        FileSystemParameters::CreateDefaultBuildinFileSystemParameters(m_Builtin),
        m_Fixture.publicPem);
    // State is kept per package name, so two packages in one test share the built-in copy but not
    // their state.
    params.stateRoot = m_Fixture.temp.path() / ("state_" + name);
    // Zero-length frames drive the initialization without spending time, so a package made while
    // the monitor runs brings it no nearer to a checkpoint.
    auto init = package->InitializeAsync(params);
    while (!init->isDone()) Frame(0.0);
    EXPECT_TRUE(init->succeeded()) << init->error();
    return package;
  }

  // Editor simulation reads loose files and has no bundle slots to count.
  std::shared_ptr<ResourcePackage> EditorSimulated() {
    auto package = AssetLibrary::CreatePackage("DefaultPackage");
    // The recipe is the one SetUp's Build wrote for version 1.0, so this works only after it.
    const auto root = AssetLibrary::SimulateBuild(
        "DefaultPackage", m_Fixture.temp.path() / "content_1.0" / "recipe.json");
    auto init = package->InitializeAsync(InitializeParameters::EditorSimulateMode(
        FileSystemParameters::CreateDefaultEditorFileSystemParameters(root)));
    // No frame runs before this check: the simulated initialization has to be complete when the
    // call returns.
    EXPECT_TRUE(init->succeeded()) << init->error();
    return package;
  }

  // The monitor's console lines without the tag, in order.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const auto& line : host.ConsoleLines()) {
      // Searching backwards from position 0 can match only at the start, so a line that merely
      // mentions the tag later is skipped.
      if (line.text.rfind(kPrefix, 0) == 0) out.push_back(line.text.substr(kPrefix.size()));
    }
    return out;
  }
  std::vector<std::string> LinesWith(std::string_view op) {
    std::vector<std::string> out;
    for (const std::string& line : Lines()) {
      if (line.find(op) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  // Reads the clock when called, so call it before the next Frame. Time has two decimals: 15 s
  // gives "elapsed=15.00".
  std::string FrameElapsed() {
    return "frame=" + std::to_string(Engine().frameCount()) +
           " elapsed=" + fmt::format("{:.2f}", Engine().realtimeSinceStartup());
  }

  PackageFixture m_Fixture;
  std::filesystem::path m_Builtin;
};

TEST_F(MonitorTest, AFullWindowEmitsStartThreeCheckpointsAndOneFinalLine) {
  auto package = Offline("DefaultPackage");
  Monitor::Start(package);
  const std::string start =
      "platform=Linux editor=False op=start package=DefaultPackage configuredLimit=4 " +
      FrameElapsed();
  ASSERT_EQ(Lines(), std::vector<std::string>{start});
  // The same text is left in the crash reporter's context.
  const auto breadcrumbs = Calls(tn::test::CrashClass, "log");
  ASSERT_FALSE(breadcrumbs.empty());
  EXPECT_EQ(*breadcrumbs.back().args.at(0), "[CrashCtx][PkgBundleConcurrency] " + start);

  for (int second = 0; second < 14; ++second) Frame(1.0);
  EXPECT_EQ(LinesWith("op=checkpoint").size(), 0u);
  Frame(1.0);  // 15 s since start, at the end of this frame
  ASSERT_EQ(LinesWith("op=checkpoint").size(), 1u);
  EXPECT_EQ(LinesWith("op=checkpoint")[0],
            "platform=Linux editor=False op=checkpoint package=DefaultPackage checkpoint=15 "
            "current=0 peak=0 configuredLimit=4 " +
                FrameElapsed());
  // A long frame passes two checkpoints at once.
  Frame(31.0);
  const auto checkpoints = LinesWith("op=checkpoint");
  ASSERT_EQ(checkpoints.size(), 3u);
  EXPECT_NE(checkpoints[1].find("checkpoint=30 "), std::string::npos) << checkpoints[1];
  EXPECT_NE(checkpoints[2].find("checkpoint=45 "), std::string::npos) << checkpoints[2];
  EXPECT_TRUE(LinesWith("op=final").empty());

  Frame(14.0);  // 60 s: the loop ends at this frame's end
  Frame(1.0);
  ASSERT_EQ(LinesWith("op=final").size(), 1u);
  EXPECT_EQ(LinesWith("op=checkpoint").size(), 3u);
  const std::string final = LinesWith("op=final")[0];
  EXPECT_EQ(final.find("platform=Linux editor=False op=final package=DefaultPackage checkpoint=60 "
                       "current=0 peak=0 configuredLimit=4 frame="),
            0u)
      << final;
  const size_t count = Lines().size();
  for (int i = 0; i < 5; ++i) Frame(1.0);
  EXPECT_EQ(Lines().size(), count);  // ended
  EXPECT_EQ(Lines().front(), start);
}

TEST_F(MonitorTest, FourBundlesLoadingAtOnceGiveANewPeakAtTheLimit) {
  auto package = Offline("DefaultPackage");
  auto manifest = package->UpdatePackageManifestAsync("1.0", 60);
  ASSERT_TRUE(manifest->succeeded()) << manifest->error();
  Monitor::Start(package);
  std::vector<AssetHandle> handles;
  for (int i = 0; i < 12; ++i)
    handles.push_back(package->LoadAssetAsync("Blob" + std::to_string(i)));
  // Bundles are read on worker threads: frames go on in real time until all are loaded.
  ASSERT_TRUE(tn::test::PumpUntil(
      [&] {
        return std::all_of(handles.begin(), handles.end(),
                           [](const AssetHandle& h) { return h.isDone(); });
      },
      [&] { Frame(0.001); }));
  for (const AssetHandle& h : handles) ASSERT_EQ(h.status(), OperationStatus::Succeeded);
  const auto peaks = LinesWith("op=new_peak");
  ASSERT_FALSE(peaks.empty());
  EXPECT_NE(peaks.back().find("op=new_peak package=DefaultPackage current=4 peak=4 "
                              "configuredLimit=4 frame="),
            std::string::npos)
      << peaks.back();
  for (const std::string& line : peaks) EXPECT_EQ(line.find("peak=5"), std::string::npos);
  Frame(60.0);
  ASSERT_EQ(LinesWith("op=final").size(), 1u);
  EXPECT_NE(LinesWith("op=final")[0].find(" current=0 peak=4 configuredLimit=4 "),
            std::string::npos)
      << LinesWith("op=final")[0];
}

TEST_F(MonitorTest, StartedTwiceKeepsItsFirstPackageAndRebindBeforeStartDoesNothing) {
  auto first = Offline("DefaultPackage");
  auto second = Offline("Second");
  Monitor::Rebind(first);
  EXPECT_FALSE(Monitor::started());
  Frame(0.02);
  EXPECT_TRUE(Lines().empty());

  Monitor::Start(first);
  // The second Start is ignored: one start line remains, and it names the first package.
  Monitor::Start(second);
  Frame(0.02);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NE(Lines()[0].find("op=start package=DefaultPackage "), std::string::npos);

  // A rebind is picked up at the next end of frame.
  Monitor::Rebind(second);
  // The null does not cancel the pending rebind, so the next frame still switches to "Second".
  Monitor::Rebind(nullptr);  // ignored
  Frame(0.02);
  ASSERT_EQ(LinesWith("op=rebind").size(), 1u);
  EXPECT_EQ(LinesWith("op=rebind")[0],
            "platform=Linux editor=False op=rebind package=Second configuredLimit=4 peak=0 " +
                FrameElapsed());
  Frame(60.0);
  EXPECT_NE(LinesWith("op=final")[0].find("op=final package=Second "), std::string::npos);
}

TEST_F(MonitorTest, APackageWithoutCountersGivesExactlyOneUnavailableLine) {
  auto simulated = EditorSimulated();
  Monitor::Start(simulated);
  const std::vector<std::string> expected{
      "platform=Linux editor=False op=unavailable package=DefaultPackage "
      "reason=counter_reflection_failed " +
      FrameElapsed()};
  // The line is written inside Start, and the 65 s that follow add neither checkpoints nor a final
  // line.
  EXPECT_EQ(Lines(), expected);
  Frame(20.0);
  Frame(45.0);
  EXPECT_EQ(Lines(), expected);
  EXPECT_TRUE(Monitor::started());  // it ran once; only the start-up reset rearms it
}

TEST_F(MonitorTest, ARebindToAPackageWithoutCountersEndsTheMonitor) {
  auto package = Offline("DefaultPackage");
  Monitor::Start(package);
  auto destroyed = Offline("Second");
  // Once destroyed, the package offers no counters, which the monitor finds out when it takes up
  // the rebind.
  destroyed->DestroyAsync();
  Monitor::Rebind(destroyed);
  Frame(0.02);
  const auto unavailable = LinesWith("op=unavailable");
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_EQ(unavailable[0],
            "platform=Linux editor=False op=unavailable package=Second "
            "reason=counter_reflection_failed_after_rebind peak=0 " +
                FrameElapsed());
  Frame(60.0);
  // Stopping this way replaces the final line, even after the full window has passed.
  EXPECT_TRUE(LinesWith("op=final").empty());
}

TEST_F(MonitorTest, TheStartUpResetRearmsTheMonitor) {
  auto package = Offline("DefaultPackage");
  Monitor::Start(package);
  Frame(61.0);
  ASSERT_EQ(LinesWith("op=final").size(), 1u);
  Monitor::ResetRuntimeState();
  EXPECT_FALSE(Monitor::started());
  Monitor::Start(package);
  // The log covers the whole test, so the count is the first start plus the one after the reset.
  EXPECT_EQ(LinesWith("op=start").size(), 2u);
}

}  // namespace
}  // namespace TovaCommon
