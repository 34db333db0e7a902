// AssetLoadMetadataNode on the demo package (and variants of it), on the manual clock:
// catalog order one step per frame, failures and released handles, the warm-up modes by
// device class, the prefetch, the pre-JIT budget and the cleanup's warnings.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "coderuntime/runtime.h"
#include "engine/prefs.h"
#include "launch/nodes/asset_load_metadata_node.h"
#include "launch/policy/launch_shader_warmup_circuit_breaker.h"
#include "tests/launch/metadata_node_fixture.h"

namespace tn::test {

// The helpers use the names of what they test as its own code does.
using namespace TovaCommon;
namespace {

using tn::engine::PlayerPrefs;

// Compares simple names, which carry no ".dll", unlike the asset locations: HotUpdate here is
// HotUpdate.dll in the package.
bool IsLoaded(std::string_view simpleName) {
  for (const tn::code::Assembly* a : tn::code::Runtime::GetAssemblies())
    if (a->simpleName() == simpleName) return true;
  return false;
}

// The ull suffix is needed: shifting a 32-bit int by 32 is undefined, while the 64-bit shift gives
// 4294967296.
std::string ReadFile(const fs::path& path) {
  return tn::assets::ReadWholeFile(path, 1ull << 32, *tn::engine::PosixFileSystem::Instance());
}

// GoogleTest makes a new fixture object for each test, so loadedAt starts empty there. It is not
// cleared between two runs inside one test, so a test that loops over cases should not read frames
// from it.
struct MetadataNodeTest : MetadataNodeFixture {
  // Frames at which each hot-update assembly first showed up in the runtime's list.
  std::map<std::string, int64_t> loadedAt;
  // Does what RunNode does but also watches the runtime's list. The result of Until is dropped, so
  // a node that is still busy after 5000 frames shows up only when the caller checks isDone or
  // hasFailed.
  void RunNodeWatchingAssemblies(AssetLoadMetadataNode& node) {
    node.Start();
    Until(
        [&] {
          // The check sits in the condition that Until evaluates before each frame and once after
          // the last, so an assembly is seen right after the frame that loaded it. The count test
          // keeps the first frame and stops later passes from overwriting it.
          for (const char* name : {"GameTemplateAppBridge", "HotUpdate"})
            if (!loadedAt.count(name) && IsLoaded(name)) loadedAt[name] = engine->frameCount();
          return node.hasFailed() || node.isDone();
        },
        5000);
  }
};

TEST_F(MetadataNodeTest, LoadsTheDemoInCatalogOrderOneStepPerFrameAndReleasesEverything) {
  Boot(Device("Linux", 16384));
  OpenPackage(DemoBuiltin());
  AssetLoadMetadataNode node;
  RunNodeWatchingAssemblies(node);
  ASSERT_TRUE(node.isDone()) << node.failureReason();
  EXPECT_FALSE(node.hasFailed());

  std::vector<int64_t> okFrames;
  for (const LoggedLine& l : lines)
    if (l.channel == 0 && l.text == "OK") okFrames.push_back(l.frame);
  // Has to be an ASSERT: the loop and okFrames.back() below rely on the entries being there.
  ASSERT_EQ(okFrames.size(), 7u);
  for (size_t i = 1; i < okFrames.size(); ++i) EXPECT_EQ(okFrames[i], okFrames[i - 1] + 1);
  // The code bundle may still be on its way when the metadata is in; the two assemblies
  // come from the same bundle, a frame apart.
  EXPECT_GT(loadedAt["GameTemplateAppBridge"], okFrames.back());
  // An assembly that was never seen reads as frame 0 through operator[], which makes the
  // comparison with the last OK frame fail instead of passing unnoticed.
  EXPECT_EQ(loadedAt["HotUpdate"], loadedAt["GameTemplateAppBridge"] + 1);

  // Every handle released; the code and metadata bundles unloaded; the shader collection
  // stays loaded for the scenes.
  EXPECT_EQ(package->handlesCreated(), 10);
  // Ten handles are the seven metadata assets, the two assemblies and the shader collection. The
  // one not released is the collection's, kept in s_ShaderVariantsHandle, and it accounts for the
  // one bundle still loaded.
  EXPECT_EQ(package->handlesReleased(), 9);
  EXPECT_TRUE(AssetLoadMetadataNode::s_ShaderVariantsHandle().isValid());
  EXPECT_EQ(package->loadedBundleCount(), 1u);

  // Off the phones: overlapped immediate warm-up, pre-JIT skipped, no prefetch.
  EXPECT_TRUE(
      Logged("AssetLoadMetadataNode: Shader warmup ended, mode:immediate, completed:True, "
             "variants:",
             0));
  EXPECT_TRUE(Logged(", steps:1, yieldedFrames:0, cost:", 0));
  ASSERT_EQ(CrashContext("op=prejit").size(), 1u);
  EXPECT_NE(CrashContext("op=prejit")[0].find(
                "[CrashCtx][PreJit] op=prejit_skip budgetMs=0 platform=Linux systemMemoryMb=16384 "
                "processors=8 lowMemory=False"),
            std::string::npos);
  EXPECT_FALSE(Logged("NewGameHomeOfflineBundlePrefetch"));
  // HasKey is stricter than reading the value: it shows that this warm-up wrote nothing at all,
  // not even a 0.
  EXPECT_FALSE(PlayerPrefs::HasKey(LaunchShaderWarmupCircuitBreaker::InFlightKey));
}

TEST_F(MetadataNodeTest, AMissingOrRefusedAssemblyFailsTheNodeAndReleasesEveryHandle) {
  enum class Edit { LeaveOutBridge, EmptyBridge, HotUpdateNoAssembly };
  struct Case {
    const char* name;
    Edit edit;
    const char* reason;
    bool bridgeLoaded;  // the steps before the failed one were applied
  };
  const Case cases[] = {
      {"bridge asset left out", Edit::LeaveOutBridge,
       "Metadata load failed: Required launch asset is missing or empty: "
       "GameTemplateAppBridge.dll",
       false},
      {"bridge asset empty", Edit::EmptyBridge,
       "Metadata load failed: Required launch asset is missing or empty: "
       "GameTemplateAppBridge.dll",
       false},
      {"HotUpdate bytes the runtime refuses", Edit::HotUpdateNoAssembly,
       "Metadata load failed: Assembly bytes are not a shared object (no ELF signature)", true},
  };
  // Gives each case its own folder name. All variants live in the same test folder, and copying
  // the stage over an earlier one would fail on the files already there.
  int variant = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path builtin =
        BuildVariant("variant" + std::to_string(variant++), [&c](const fs::path& stage) {
          switch (c.edit) {
            case Edit::LeaveOutBridge: {
              std::string recipe = ReadFile(stage / "recipe.json");
              // The recipe is edited as text, so this depends on its layout: one asset per line,
              // indented by two spaces. If the line is not found, erase throws std::out_of_range,
              // so the case cannot go on with an unchanged recipe.
              const size_t at = recipe.find("  {\"location\": \"GameTemplateAppBridge.dll\"");
              recipe.erase(at, recipe.find('\n', at) + 1 - at);
              std::ofstream(stage / "recipe.json", std::ios::trunc)
                  << WithoutRequiredLocations(recipe);
              break;
            }
            case Edit::EmptyBridge:
              // Opening with trunc and writing nothing leaves a file of length 0. The recipe still
              // lists it, so the asset exists but is empty, and the node gives the same reason as
              // for a missing one.
              std::ofstream(stage / "GameTemplateAppBridge.so", std::ios::trunc);
              break;
            case Edit::HotUpdateNoAssembly:
              // These bytes are not empty, so they get past the check for a missing or empty asset
              // and fail only when the runtime tries to load them.
              std::ofstream(stage / "HotUpdate.so", std::ios::trunc) << "not an assembly";
              break;
          }
        });
    // The fake host outlives each Boot and keeps its console lines; without this the OK count
    // below would add up over the cases, 7 and then 14.
    lines.clear();
    Boot(Device("Android", 4096));
    OpenPackage(builtin);
    AssetLoadMetadataNode node;
    RunNodeWatchingAssemblies(node);
    ASSERT_TRUE(node.hasFailed());
    EXPECT_FALSE(node.isDone());
    EXPECT_EQ(node.failureReason(), c.reason);
    const auto plain = Texts(0);
    // The metadata steps come before both assemblies in the catalog, so all seven succeed
    // whichever assembly fails.
    EXPECT_EQ(std::count(plain.begin(), plain.end(), "OK"), 7);
    EXPECT_EQ(IsLoaded("GameTemplateAppBridge"), c.bridgeLoaded);
    EXPECT_FALSE(IsLoaded("HotUpdate"));
    // The handles are counted three frames after the failure and not at it, so a handle requested
    // or released late would show in the numbers.
    Frames(3);
    EXPECT_EQ(package->handlesCreated(), 9);
    // Nine is the count of the successful run without the shader collection, which is not
    // requested after a failed load.
    EXPECT_EQ(package->handlesReleased(), 9);
    // Android warms up after the reads: a failed load never got there.
    EXPECT_TRUE(CrashContext("op=warmup").empty());
  }
}

// Boot without OpenPackage is the point here: the engine runs, but no package has been
// initialized.
TEST_F(MetadataNodeTest, WithoutThePackageTheNodeFailsAtStartAndLoadsNothing) {
  Boot(Device("Android", 4096));
  AssetLoadMetadataNode node;
  node.Start();
  EXPECT_TRUE(node.hasFailed());
  EXPECT_EQ(node.failureReason(), "Package 'DefaultPackage' is missing");
  // The message says that the resource package DefaultPackage does not exist and should have been
  // initialized before this point.
  EXPECT_TRUE(Logged("资源包DefaultPackage不存在！应该在这之前初始化资源包！", 2));
  EXPECT_TRUE(Logged("<color=#FF0000>", 2));
  // Further frames must not turn the failure into a finished node.
  Frames(5);
  EXPECT_FALSE(node.isDone());
}

TEST_F(MetadataNodeTest, InTheEditorTheNodeIsDoneAtOnceWithNothingRequested) {
  auto device = Device("OSX", 16384);
  // Set before Boot, which takes the profile by value; a change made afterwards would not reach
  // the engine.
  device.isEditor = true;
  Boot(device);
  // The package is opened although the node does not need it, so that the zero handles below come
  // from the editor check and not from a missing package.
  OpenPackage(DemoBuiltin());
  AssetLoadMetadataNode node;
  node.Start();
  EXPECT_TRUE(node.isDone());
  EXPECT_EQ(package->handlesCreated(), 0);
  EXPECT_FALSE(IsLoaded("HotUpdate"));
}

TEST_F(MetadataNodeTest, WarmUpModesByDeviceClass) {
  struct Case {
    const char* name;
    tn::engine::DeviceProfile device;
    const char* begin;  // what op=warmup_begin says, up to the budget
    bool progressive;
    int peakBatch;
    bool breakerWrites;
  };
  // Vulkan on Android warms up in one go, while GLES on Android and the small iOS device spread
  // the work over frames. Only the Android GLES row expects the breaker to write, so a progressive
  // warm-up alone does not imply it.
  const Case cases[] = {
      {"Android Vulkan", Device("Android", 4096, 8, "Vulkan"),
       "op=warmup_begin mode=immediate variants=", false, 0, false},
      {"Android GLES 4096 MB 8 cores", Device("Android", 4096, 8, "OpenGLES3"),
       "op=warmup_begin mode=progressive variants=", true, 8, true},
      {"iOS 2048 MB", Device("iOS", 2048, 6, "Metal"),
       "op=warmup_begin mode=progressive variants=", true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The records outlive Boot, and each case expects exactly one begin line and one end line of
    // its own.
    host.ClearRecords();
    Boot(c.device);
    // The cases share one data folder, so the key that the GLES case writes could still be there
    // for the iOS case, which expects none. It comes after Boot because the engine has to be
    // running on that folder first.
    PlayerPrefs::DeleteKey(LaunchShaderWarmupCircuitBreaker::InFlightKey);
    OpenPackage(DemoBuiltin());
    AssetLoadMetadataNode node;
    ASSERT_TRUE(RunNode(node));
    ASSERT_TRUE(node.isDone()) << node.failureReason();
    const auto begin = CrashContext("op=warmup_begin");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_NE(begin[0].find(c.begin), std::string::npos) << begin[0];
    const auto end = CrashContext("op=warmup_end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_NE(end[0].find("completed=True"), std::string::npos) << end[0];
    // The space at the end makes the number match whole: without it peakBatch=1 would also match a
    // peak of 10.
    EXPECT_NE(end[0].find("peakBatch=" + std::to_string(c.peakBatch) + " "), std::string::npos)
        << end[0];
    // Reads as a double negative: a progressive run must not contain "yieldedFrames=0 ", an
    // immediate one must.
    EXPECT_EQ(end[0].find("yieldedFrames=0 ") == std::string::npos, c.progressive) << end[0];
    EXPECT_EQ(PlayerPrefs::HasKey(LaunchShaderWarmupCircuitBreaker::InFlightKey), c.breakerWrites);
    // After the metadata load: the warm-up begins once HotUpdate is in.
    EXPECT_TRUE(IsLoaded("HotUpdate"));
  }
}

TEST_F(MetadataNodeTest, AdaptiveRunOnAndroidGlesIsInFlightUntilTwoFramesAfterItsEnd) {
  Boot(Device("Android", 4096, 8, "OpenGLES3"));
  OpenPackage(DemoBuiltin());
  AssetLoadMetadataNode node;
  node.Start();
  ASSERT_TRUE(Until([&] { return !CrashContext("op=warmup_begin").empty(); }, 5000));
  const std::string begin = CrashContext("op=warmup_begin")[0];
  // The budget is half a frame: at the default 60 frames per second a frame is 1000 / 60 = 16.7
  // ms, and half of that is 8.3.
  EXPECT_NE(begin.find("perFrame=2 adaptive=True maxPerFrame=8 budgetMs=8.3 unfinishedRuns=0 "
                       "targetFrameMs=16.7 systemMemoryMb=4096 processors=8 lowMemory=False "
                       "gfx=OpenGLES3 frame="),
            std::string::npos)
      << begin;
  EXPECT_EQ(PlayerPrefs::GetInt(LaunchShaderWarmupCircuitBreaker::InFlightKey), 1);
  ASSERT_TRUE(Until([&] { return !CrashContext("op=warmup_end").empty(); }, 5000));
  // The end line alone does not clear the flag. It holds for one more frame and drops to 0 on the
  // second, so the three reads pin the exact frame.
  EXPECT_EQ(PlayerPrefs::GetInt(LaunchShaderWarmupCircuitBreaker::InFlightKey), 1);
  Frames(1);
  EXPECT_EQ(PlayerPrefs::GetInt(LaunchShaderWarmupCircuitBreaker::InFlightKey), 1);
  Frames(1);
  EXPECT_EQ(PlayerPrefs::GetInt(LaunchShaderWarmupCircuitBreaker::InFlightKey), 0);
  EXPECT_EQ(PlayerPrefs::GetInt(LaunchShaderWarmupCircuitBreaker::UnfinishedRunsKey), 0);
}

TEST_F(MetadataNodeTest, AdaptiveBudgetHalvesAfterALongFrameAndDoublesBack) {
  Boot(Device("Android", 4096, 8, "OpenGLES3"));
  OpenPackage(DemoBuiltin());
  AssetLoadMetadataNode node;
  node.Start();
  ASSERT_TRUE(Until([&] { return !CrashContext("op=warmup_begin").empty(); }, 5000));
  // The first batch ran at the end of that frame; the next frame takes 40 ms (over 1.5 x
  // the 16.7 ms target), the one after is normal again.
  Frames(1, 0.040);
  Frames(1);  // back to normal
  Until([&] { return !CrashContext("op=warmup_end").empty(); }, 5000);
  const auto budget = CrashContext("op=warmup_budget");
  // At least two, since the budget may change again later in the run; only the first halving and
  // the doubling after it are pinned.
  ASSERT_GE(budget.size(), 2u);
  // 40 ms is over 1.5 x 16.7 = 25 ms, so 8.33 is halved to 4.17, printed as 4.2. callMs is 0.0
  // because the manual clock does not move while the warm-up calls run.
  EXPECT_NE(budget[0].find("op=warmup_budget from=8.3 to=4.2 frameMs=40.0 callMs=0.0 warmed=8 "),
            std::string::npos)
      << budget[0];
  // Frame time is back at 16.7 ms, so the budget doubles: 4.17 x 2 = 8.33.
  EXPECT_NE(budget[1].find("op=warmup_budget from=4.2 to=8.3 frameMs=16.7 "), std::string::npos)
      << budget[1];
}

TEST_F(MetadataNodeTest, PrefetchOnlyOnAndroidOutsideLowMemory) {
  for (const int memoryMb : {3072, 4096}) {
    SCOPED_TRACE(memoryMb);
    lines.clear();
    Boot(Device("Android", memoryMb, 8, "Vulkan"));
    OpenPackage(DemoBuiltin());
    AssetLoadMetadataNode node;
    ASSERT_TRUE(RunNode(node));
    ASSERT_TRUE(node.isDone()) << node.failureReason();
    // Comparing the two booleans covers both directions: the line has to be there at 4096 MB and
    // has to be absent at 3072 MB.
    EXPECT_EQ(Logged("NewGameHomeOfflineBundlePrefetch: "), memoryMb == 4096);
  }
  // A hot-update build without the prefetch type only says so.
  lines.clear();
  Boot(Device("Android", 4096, 8, "Vulkan"));
  // The entry point is static and looks for its type in the loaded assemblies, so loading one test
  // assembly is enough and no node or package is needed.
  tn::code::Runtime::LoadAssembly(ReadFile(TN_PREJIT_TEST_ASSEMBLY));
  AssetLoadMetadataNode::TryStartHomeOfflineBundlePrefetch();
  EXPECT_EQ(Texts(0),
            std::vector<std::string>{
                "AssetLoadMetadataNode: Home offline bundle prefetch entry not found, skipped"});
  // An entry that fails as it starts is a warning; the launch goes on.
  lines.clear();
  Boot(Device("Android", 4096, 8, "Vulkan"));
  tn::code::Runtime::LoadAssembly(ReadFile(TN_FAILING_PREFETCH_TEST_ASSEMBLY));
  EXPECT_NO_THROW(AssetLoadMetadataNode::TryStartHomeOfflineBundlePrefetch());
  EXPECT_EQ(Texts(1), std::vector<std::string>{"AssetLoadMetadataNode: Home offline bundle "
                                               "prefetch failed to start: offline bundle index "
                                               "is unreadable"});
  // A failed start must not also be reported as a missing entry, which would be a plain line.
  EXPECT_TRUE(Texts(0).empty());
}

TEST_F(MetadataNodeTest, PreJitStopsAfterTheSliceThatPassesTheBudget) {
  struct Case {
    const char* name;
    tn::engine::DeviceProfile device;
    const char* end;
  };
  // The budget is compared between slices, so it can be overrun by the last one: the third slice
  // brings the total to 1200 ms, over 1000, and the run stops at 3 of 10. In slices of four, ten
  // types take 4 + 4 + 2, which gives two yields, and 3200 ms stays under 4000.
  const Case cases[] = {
      {"3072 MB: 1000 ms in slices of 1", Device("Android", 3072),
       "op=prejit_end jited=3 missing=0 failed=0 processed=3/10 yieldedFrames=2 costMs=1200 "
       "budgetMs=1000 frame="},
      {"8192 MB: 4000 ms in slices of 4", Device("Android", 8192),
       "op=prejit_end jited=7 missing=1 failed=1 processed=10/10 yieldedFrames=2 costMs=3200 "
       "budgetMs=4000 frame="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the second case would find the first case's end line as well and fail the count
    // of one.
    host.ClearRecords();
    Boot(c.device);
    tn::code::Runtime::LoadAssembly(ReadFile(TN_PREJIT_TEST_ASSEMBLY));
    auto task = AssetLoadMetadataNode::PreJitHotUpdateTypesAsync();
    // Frames take no time here: the budget sees the types' time only.
    ASSERT_TRUE(Until([&] { return task.IsDone(); }, 20, 0.0));
    const auto end = CrashContext("op=prejit_end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_NE(end[0].find(c.end), std::string::npos) << end[0];
  }
  // The second case walked every kind of type.
  EXPECT_FALSE(CrashContext("op=prejit_type name=TovaCommon.TNMinigameManager resolved=1 "
                            "jited=True costMs=400")
                   .empty());
  EXPECT_FALSE(CrashContext("op=prejit_type name=NewGameS3LevelItem resolved=0").empty());
  // This type was found but not compiled, and it counts as neither missing nor failed. It is the
  // tenth one in 7 jited + 1 missing + 1 failed = 9 of 10 processed.
  EXPECT_FALSE(
      CrashContext("op=prejit_type name=TNLessonLoaderWindow resolved=1 jited=False costMs=0")
          .empty());
  EXPECT_TRUE(Logged("AssetLoadMetadataNode: PreJit type not found: NewGameS3LevelItem", 1));
  EXPECT_TRUE(
      Logged("AssetLoadMetadataNode: PreJit failed for TovaCommon.TNPlayZonePanel: panel "
             "layout table is corrupt",
             1));
  EXPECT_TRUE(
      Logged("AssetLoadMetadataNode: PreJit ended, jited:7, missing:1, failed:1, "
             "processed:10/10, yieldedFrames:2, cost:3200ms, budget:4000ms",
             0));
}

TEST_F(MetadataNodeTest, PreJitRunsOneSlicePerFrameWhenItBeginsInTheUpdatePhase) {
  // The launch reaches the pre-JIT in a frame's update phase when the warm-up's last wait
  // resumed there; the next slice must still wait for a later frame.
  Boot(Device("Android", 3072));
  tn::code::Runtime::LoadAssembly(ReadFile(TN_PREJIT_TEST_ASSEMBLY));
  // The lambda is gone once the call returns, while the coroutine runs on. That works because it
  // captures nothing; a capture would be read from a destroyed object after the first wait.
  auto task = []() -> tn::engine::Task<void> {
    co_await tn::engine::NextFrame();
    co_await AssetLoadMetadataNode::PreJitHotUpdateTypesAsync();
  }();
  ASSERT_TRUE(Until([&] { return task.IsDone(); }, 20, 0.0));
  const auto frameOf = [](const std::string& line) {
    // Takes the last "frame=" in the line and skips its six characters; stoll then reads the
    // digits and stops at the first other character.
    return std::stoll(line.substr(line.rfind("frame=") + 6));
  };
  const auto begin = CrashContext("op=prejit_begin");
  const auto end = CrashContext("op=prejit_end");
  ASSERT_EQ(begin.size(), 1u);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_NE(end[0].find("processed=3/10 yieldedFrames=2 "), std::string::npos) << end[0];
  // Three slices in three frames put the end 2 frames after the begin. The yield count alone would
  // not show two slices sharing a frame, as it counts the waits and not the frames that passed.
  EXPECT_EQ(frameOf(end[0]) - frameOf(begin[0]), 2) << begin[0] << "\n" << end[0];
}

// A library whose unload and release calls fail, as a real one might.
struct FailingLibrary {
  // Copied as the member is initialized, before the constructor's body replaces the calls, so it
  // holds the real ones. Library() hands out shared state, and without the destructor's restore
  // later tests would run with the failing calls.
  AssetLoadMetadataNode::LibraryCalls saved = AssetLoadMetadataNode::Library();
  FailingLibrary() {
    AssetLoadMetadataNode::Library().tryUnloadUnusedAsset =
        [](tn::assets::ResourcePackage&, const std::string& location, int loopCount) {
          // Pins the number of passes that the node asks for: any other value fails for every
          // location, and the test's count of one warning would no longer hold.
          if (loopCount != 10) throw std::logic_error("pass bound");
          // Only this location fails. The others return without unloading anything, which is
          // enough to show that the loop goes on past a failure.
          if (location == "Tovana.Json.dll") throw std::runtime_error("bundle metadata is busy");
        };
    AssetLoadMetadataNode::Library().releaseHandle = [](tn::assets::AssetHandle&) {
      throw std::runtime_error("handle table is locked");
    };
  }
  ~FailingLibrary() { AssetLoadMetadataNode::Library() = saved; }
};

TEST_F(MetadataNodeTest, CleanupFailuresAreWarningsAndTheNodeCarriesOn) {
  Boot(Device("Linux", 16384));
  OpenPackage(DemoBuiltin());
  // Declared before the node, so it is destroyed after it: the node is torn down with the failing
  // calls still in place, and the real ones are back before the fixture cleans up.
  FailingLibrary failing;
  AssetLoadMetadataNode node;
  ASSERT_TRUE(RunNode(node));
  EXPECT_TRUE(node.isDone()) << node.failureReason();
  const auto warnings = Texts(1);
  // Counted by prefix because the list may hold other warnings too. Exactly one means that the
  // failure at one location did not spread to the rest.
  ASSERT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& w) {
                            return w.rfind(
                                       "AssetLoadMetadataNode: Failed to unload assembly "
                                       "source bundle. location:",
                                       0) == 0;
                          }),
            1);
  EXPECT_TRUE(
      Logged("AssetLoadMetadataNode: Failed to unload assembly source bundle. "
             "location:Tovana.Json.dll, error:std::runtime_error: bundle metadata is busy",
             1));

  // A release that fails is a warning, and the handle is forgotten anyway.
  AssetLoadMetadataNode::ReleaseShaderVariantsHandle();
  EXPECT_TRUE(Logged(
      "AssetLoadMetadataNode: Release shader variants handle failed: handle table is locked", 1));
  EXPECT_FALSE(AssetLoadMetadataNode::s_ShaderVariantsHandle().isValid());

  // Without a package the whole cleanup fails once.
  AssetLoadMetadataNode unstarted;
  // This node was never started and so has no package. The error is caught around the whole
  // cleanup, which is why the warning names no location and nothing reaches the caller.
  unstarted.TryUnloadAssemblySourceBundles(
      {LaunchAssemblyLoadStep("HotUpdate.dll", LaunchAssemblyStepKind::LoadAssembly)});
  EXPECT_TRUE(
      Logged("AssetLoadMetadataNode: Unexpected assembly source bundle cleanup failure: "
             "std::runtime_error: package 'DefaultPackage' is not available",
             1));
}

// A collection that is missing, or that the package holds as another kind, skips the
// warm-up with a warning that says why, and lets go of its handle.
TEST_F(MetadataNodeTest, AnUnusableCollectionSkipsTheWarmUpSaysWhyAndReleasesItsHandle) {
  const struct {
    const char* variant;
    const char* replacement;  // for the collection's recipe line, without its line end
    const char* warning;
  } cases[] = {
      {"no_shaders", "", "missing location: \"DefaultPackage_ShaderVariants\""},
      {"raw_shaders",
       R"(  {"location": "DefaultPackage_ShaderVariants", "kind": "raw", )"
       R"("file": "DefaultPackage_ShaderVariants.json", "bundle": "shaders"},)",
       "type mismatch: asset \"DefaultPackage_ShaderVariants\" is a raw asset, not a "
       "shaderVariants asset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    const fs::path builtin = BuildVariant(c.variant, [&](const fs::path& stage) {
      std::string recipe = ReadFile(stage / "recipe.json");
      const size_t at = recipe.find("  {\"location\": \"DefaultPackage_ShaderVariants\"");
      // An ASSERT here leaves only the lambda, not the test: BuildVariant goes on with the
      // unedited recipe, though the test is already marked as failed.
      ASSERT_NE(at, std::string::npos);
      const size_t end = recipe.find('\n', at);
      // The search below took the line with its line end, so a replacement gets one back, while an
      // empty replacement removes the line without leaving a blank one.
      const std::string line = *c.replacement ? std::string(c.replacement) + "\n" : "";
      recipe.replace(at, end + 1 - at, line);
      std::ofstream(stage / "recipe.json", std::ios::trunc) << recipe;
    });
    Boot(Device("iOS", 8192, 6, "Metal"));
    OpenPackage(builtin);
    AssetLoadMetadataNode node;
    ASSERT_TRUE(RunNode(node));
    // Unlike a missing assembly, a missing or unusable collection does not stop the launch: the
    // node still ends as done.
    EXPECT_TRUE(node.isDone()) << node.failureReason();
    EXPECT_TRUE(
        Logged(std::string("AssetLoadMetadataNode: Shader warmup skipped: ") + c.warning, 1));
    EXPECT_FALSE(AssetLoadMetadataNode::s_ShaderVariantsHandle().isValid());
    // Compares the two counts with each other and not with a number, so it holds however many
    // handles a case makes.
    EXPECT_EQ(package->handlesCreated(), package->handlesReleased());
  }
}

}  // namespace
}  // namespace tn::test
