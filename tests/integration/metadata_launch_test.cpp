// The metadata node inside the whole launch, through the C ABI, on the demo package (and
// variants of it built with tn-pack), on the manual clock: catalog order one step per
// frame, progress 0.3 once, a missing assembly stopping the launch with every handle
// released, the warm-up and pre-JIT by device class, and the warm-up circuit breaker over
// launches killed hard (a child process, SIGKILL).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_library.h"
#include "coderuntime/runtime.h"
#include "engine/prefs.h"
#include "tests/integration/launch_test_files.h"
#include "tests/integration/module_harness.h"

// Launches the module on the demo package and follows the metadata node through console lines,
// lifecycle envelopes, crash-reporter breadcrumbs and saved preferences. The fixture sets up the
// built-in files and the device, the test calls Create, and FrameUntil then steps frames while a
// predicate watches the state between them. The circuit breaker tests also start this same binary
// as a child, which launches on the parent's data folder, reports through a file that its warm-up
// is in flight and is killed. The parent then launches in its own process on that folder and reads
// what the killed runs left behind.
extern char** environ;

namespace tn::test {
namespace {

namespace fs = std::filesystem;

// The tests only read from here; what they change, they copy into their own folders first.
const fs::path DemoContent = fs::path(TN_BINARY_DIR) / "content";
// The preference that is 1 while an adaptive warm-up is in flight. A process killed meanwhile
// leaves it behind, which is how a later launch can tell that a run did not finish.
constexpr const char* InFlightKey = "LaunchShaderWarmup_AdaptiveInFlight";

bool IsLoaded(std::string_view simpleName) {
  for (const tn::code::Assembly* a : tn::code::Runtime::GetAssemblies())
    if (a->simpleName() == simpleName) return true;
  return false;
}

// SetUp stops short of Create, so a test can still change the device or the package. Each launch
// reads the config as it stands when Create is called.
class MetadataLaunchTest : public ModuleHarness {
 protected:
  void SetUp() override {
    fs::copy(DemoContent / "builtin", builtinDir(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    config()["packagePublicKeyFile"] = (DemoContent / "package_public.pem").string();
    Device("Android", 4096, 8, "Vulkan");
    Respond("config.setResourceVersion", [](const json::value&) { return Answer(json::object()); });
  }

  // Replaces the whole device object, so nothing from an earlier device remains. It takes effect
  // at the next Create, not on a running module.
  void Device(const std::string& platform, int memoryMb, int processors, const std::string& gfx,
              const std::string& build = "build-1") {
    config()["device"] = json::object{{"platform", platform},
                                      {"systemMemoryMb", memoryMb},
                                      {"processorCount", processors},
                                      {"graphicsDeviceType", gfx},
                                      {"buildGuid", build}};
  }

  // The demo package with its stage folder changed by edit, as the built-in copy.
  void UseVariant(const std::function<void(const fs::path&)>& edit) {
    // The copy below does not overwrite, so a stage folder left by an earlier call makes it throw;
    // a test that calls this twice has to remove stage in between.
    const fs::path stage = dir() / "stage";
    fs::copy(DemoContent / "package", stage, fs::copy_options::recursive);
    // The edit comes before the build, so the changed content is packed and signed like any other.
    // The launch then meets a well-formed package with different content, not a damaged one.
    edit(stage);
    ASSERT_EQ(RunPack("build " + (stage / "recipe.json").string() + " --version 1.0.0 --key " +
                      (DemoContent / "keys/demo_private.pem").string() + " --out " +
                      (dir() / "root").string()),
              0);
    // Emptied first, so that no file of the demo's built-in copy from SetUp remains beside the
    // variant's.
    fs::remove_all(builtinDir());
    ASSERT_EQ(RunPack("builtin " + (dir() / "root").string() +
                      " --package DefaultPackage --version 1.0.0 --out " + builtinDir().string()),
              0);
  }

  // One frame of 1/60 s; the package's worker threads get a moment of real time.
  void Frame(double delta = 1.0 / 60) {
    // The manual clock moves by delta alone, while worker threads need real time. Without the
    // sleep below, thousands of frames could pass before a single file read finished.
    Frames(1, delta);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    ++frame;
  }
  // The predicate runs before each frame and once after the last, so it sees the state after every
  // single frame and may record events as it goes. If it holds already, no frame is run. The
  // default of 3000 frames is 50 seconds on the manual clock.
  bool FrameUntil(const std::function<bool()>& done, int maxFrames = 3000) {
    for (int i = 0; i < maxFrames; ++i) {
      if (done()) return true;
      Frame();
    }
    return done();
  }
  // True for a finished node as well as for a stopped launch, so that a failure ends the wait at
  // once. Callers have to check afterwards which of the two it was.
  bool MetadataNodeEnded() const {
    return HasConsole("[WorkEntranceNode::OnEnd]AssetLoadMetadataNode") ||
           HasConsole("launch flow stopped");
  }

  // Crash-reporter breadcrumbs containing part.
  std::vector<std::string> CrashContext(std::string_view part) const {
    std::vector<std::string> out;
    for (const HostCall& c : Calls(CrashClass, "log"))
      if (!c.args.empty() && c.args[0] && c.args[0]->find(part) != std::string::npos)
        out.push_back(*c.args[0]);
    return out;
  }
  int ProgressCount(double value) const {
    int n = 0;
    for (const json::object& e : Envelopes("system.unityLifecycle")) {
      const json::value* p = e.at("params").as_object().if_contains("progress");
      // Envelopes without a progress member count as no match. The tolerance takes in a value that
      // went through a float: 0.3 becomes about 0.300000012, well within 1e-6.
      n += p != nullptr && std::abs(p->to_number<double>() - value) < 1e-6;
    }
    return n;
  }

  // Frames run through Frame since the test began. It is not reset between launches, so only
  // differences between two readings mean anything.
  int frame = 0;
};

TEST_F(MetadataLaunchTest, TheDemoLoadsInCatalogOrderOneStepPerFrameWithProgressThreeTenthsOnce) {
  Create();
  struct Event {
    int frame;
    std::string what;
  };
  std::vector<Event> events;
  // Remembers how far the console has been read, so each line yields at most one event. This
  // relies on the records not being cleared while the loop runs.
  size_t seenLines = 0;
  int progressBefore = 0;
  bool bridgeSeen = false;
  bool hotSeen = false;
  // Events seen after the same frame are pushed in the order of these checks. The frame numbers,
  // not the list order, therefore tell what happened together: 0.3 and GameTemplateAppBridge share
  // a frame.
  ASSERT_TRUE(FrameUntil([&] {
    const auto lines = ConsoleLines();
    for (; seenLines < lines.size(); ++seenLines)
      if (lines[seenLines].channel == 0 && lines[seenLines].text == "OK")
        events.push_back({frame, "OK"});
    const int progress = ProgressCount(0.3);
    // Two envelopes with 0.3 in one frame would make one event here; the count at the end of the
    // test rules that out.
    if (progress != progressBefore) events.push_back({frame, "0.3"});
    progressBefore = progress;
    // The assignment inside the condition latches the flag, so each assembly is recorded once,
    // after the first frame that shows it loaded.
    if (!bridgeSeen && (bridgeSeen = IsLoaded("GameTemplateAppBridge")))
      events.push_back({frame, "GameTemplateAppBridge"});
    if (!hotSeen && (hotSeen = IsLoaded("HotUpdate"))) events.push_back({frame, "HotUpdate"});
    return MetadataNodeEnded();
  }));
  EXPECT_TRUE(HasConsole("[WorkEntranceNode::OnEnd]AssetLoadMetadataNode"));
  EXPECT_FALSE(HasConsole("launch flow stopped"));
  std::vector<std::string> order;
  for (const Event& e : events) order.push_back(e.what);
  EXPECT_EQ(order, (std::vector<std::string>{"OK", "OK", "OK", "OK", "OK", "OK", "OK", "0.3",
                                             "GameTemplateAppBridge", "HotUpdate"}));
  ASSERT_EQ(events.size(), 10u);
  // Indexes 0 to 6 are the seven OK lines, each exactly one frame after the one before.
  for (size_t i = 1; i < 7; ++i) EXPECT_EQ(events[i].frame, events[i - 1].frame + 1) << i;
  // 0.3 goes out with the first assembly step, at least a frame after the last metadata
  // step (later when the code bundle is still being read).
  EXPECT_GT(events[7].frame, events[6].frame);
  EXPECT_EQ(events[8].frame, events[7].frame);
  EXPECT_EQ(events[9].frame, events[8].frame + 1);
  EXPECT_EQ(ProgressCount(0.2), 1);
  EXPECT_EQ(ProgressCount(0.3), 1);
}

TEST_F(MetadataLaunchTest, AMissingOrEmptyBridgeAssemblyStopsTheLaunchWithEveryHandleReleased) {
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty" : "left out");
    UseVariant([empty](const fs::path& stage) {
      if (empty) {
        // Opening with trunc leaves a file of zero bytes. The recipe still lists it, so the
        // location exists in the package but has no content.
        const std::ofstream truncated(stage / "GameTemplateAppBridge.so", std::ios::trunc);
        return;
      }
      std::ifstream in(stage / "recipe.json");
      // The recipe is read in full before the same file is opened for writing below, which empties
      // it.
      std::string recipe((std::istreambuf_iterator<char>(in)), {});
      const size_t at = recipe.find("  {\"location\": \"GameTemplateAppBridge.dll\"");
      // Erases the entry's whole line, its line break included, so the list stays valid JSON.
      recipe.erase(at, recipe.find('\n', at) + 1 - at);
      std::ofstream(stage / "recipe.json", std::ios::trunc) << WithoutRequiredLocations(recipe);
    });
    Create();
    ASSERT_TRUE(FrameUntil([&] { return MetadataNodeEnded(); }));
    EXPECT_TRUE(HasConsole(
        "[EntranceLaunch] launch flow stopped: AssetLoadMetadataNode: Metadata load failed: "
        "Required launch asset is missing or empty: GameTemplateAppBridge.dll",
        2));
    EXPECT_FALSE(IsLoaded("HotUpdate"));
    // The handles are counted one frame after the stop was seen. Equal numbers of created and
    // released handles mean that the failure path gave back what it had opened.
    Frame();
    const auto package = tn::assets::AssetLibrary::GetPackage("DefaultPackage");
    EXPECT_EQ(package->handlesCreated(), 9);
    EXPECT_EQ(package->handlesReleased(), 9);
    Destroy();
    // Without this the next pass would find the old "launch flow stopped" line and end its wait
    // before a frame had run. The stage folder has to go as well, because UseVariant cannot copy
    // over it.
    ClearRecords();
    fs::remove_all(dir() / "stage");
    fs::remove_all(dir() / "root");
    fs::remove_all(dataDir());
  }
}

TEST_F(MetadataLaunchTest, WarmUpAndPreJitByDeviceClass) {
  struct Case {
    const char* name;
    const char* platform;
    int memoryMb;
    const char* gfx;
    // The mode has to come first, because the checks on the end breadcrumb below are chosen by
    // element 0.
    std::vector<std::string> begin;  // parts of op=warmup_begin
    // False means that either order is accepted, not that the warm-up must come first.
    bool afterMetadata;              // the warm-up began after HotUpdate was in
    bool preJitSkipped;
  };
  const std::vector<Case> cases = {
      {"Android Vulkan",
       "Android",
       4096,
       "Vulkan",
       {"mode=immediate ", "perFrame=0 adaptive=False maxPerFrame=0 "},
       true,
       false},
      {"Android GLES",
       "Android",
       4096,
       "OpenGLES3",
       // 4096 MB is a low-end phone: 30 frames a second, half of 33.3 ms to fill.
       {"mode=progressive ",
        "perFrame=2 adaptive=True maxPerFrame=8 budgetMs=16.7 unfinishedRuns=0 "
        "targetFrameMs=33.3 "},
       true,
       false},
      {"iOS 2048 MB",
       "iOS",
       2048,
       "Metal",
       {"mode=progressive ", "perFrame=1 adaptive=False maxPerFrame=1 "},
       true,
       false},
      {"desktop",
       "Linux",
       16384,
       "Null",
       {"mode=immediate ", "perFrame=0 adaptive=False "},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device(c.platform, c.memoryMb, 8, c.gfx);
    Create();
    bool hotUpdateBeforeWarmUp = false;
    ASSERT_TRUE(FrameUntil([&] {
      // Sampled only while no warm-up has begun, so it keeps the state from the last frame before
      // the breadcrumb. If HotUpdate and the warm-up arrived in the same frame, it would stay
      // false and the check below would fail.
      if (CrashContext("op=warmup_begin").empty()) hotUpdateBeforeWarmUp = IsLoaded("HotUpdate");
      return MetadataNodeEnded();
    }));
    EXPECT_FALSE(HasConsole("launch flow stopped"));
    const auto begin = CrashContext("op=warmup_begin");
    ASSERT_EQ(begin.size(), 1u);
    for (const std::string& part : c.begin)
      EXPECT_NE(begin[0].find(part), std::string::npos) << begin[0];
    // An overlapped warm-up begins whenever its collection arrives; one after the metadata
    // load only once HotUpdate is in.
    if (c.afterMetadata) {
      EXPECT_TRUE(hotUpdateBeforeWarmUp);
    }
    const auto end = CrashContext("op=warmup_end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_NE(end[0].find("completed=True variants=48 "), std::string::npos) << end[0];
    if (std::string(c.begin[0]) == "mode=immediate ") {
      // The space after the number matters: without it, steps=1 would also match steps=12.
      EXPECT_NE(end[0].find(" steps=1 yieldedFrames=0 "), std::string::npos) << end[0];
    } else {
      // A progressive warm-up must have given up at least one frame, or it ran in one go like an
      // immediate one.
      EXPECT_EQ(end[0].find(" yieldedFrames=0 "), std::string::npos) << end[0];
    }
    // Exactly one of the two breadcrumbs is expected: a skip with a budget of 0 on the desktop, a
    // begin on the phones.
    EXPECT_EQ(CrashContext("op=prejit_skip budgetMs=0").size(), c.preJitSkipped ? 1u : 0u);
    EXPECT_EQ(CrashContext("op=prejit_begin").size(), c.preJitSkipped ? 0u : 1u);
    // Tests that the key exists, not its value. Only the adaptive case writes it; the iOS case is
    // progressive too, but with a fixed batch, and leaves no key.
    EXPECT_EQ(tn::engine::PlayerPrefs::HasKey(InFlightKey), std::string(c.gfx) == "OpenGLES3");
    Destroy();
    ClearRecords();
    // Preferences live in this folder, so removing it keeps an in-flight mark of one case from
    // counting as an unfinished run in the next.
    fs::remove_all(dataDir());
  }
}

TEST_F(MetadataLaunchTest, AnAdaptiveRunIsInFlightUntilTwoFramesAfterTheWarmUpEnds) {
  Device("Android", 4096, 8, "OpenGLES3");
  Create();
  ASSERT_TRUE(FrameUntil([&] { return !CrashContext("op=warmup_begin").empty(); }));
  EXPECT_EQ(tn::engine::PlayerPrefs::GetInt(InFlightKey), 1);
  // FrameUntil returns right after the frame that logged the end, so the two single frames below
  // are counted from exactly there.
  ASSERT_TRUE(FrameUntil([&] { return !CrashContext("op=warmup_end").empty(); }));
  // The batch began at 2 per frame and grew to its cap of 8.
  EXPECT_NE(CrashContext("op=warmup_end")[0].find(" adaptive=True peakBatch=8 "),
            std::string::npos);
  // Still 1 although the warm-up is over: a process that dies in the next two frames counts as
  // unfinished too.
  EXPECT_EQ(tn::engine::PlayerPrefs::GetInt(InFlightKey), 1);
  Frame();
  EXPECT_EQ(tn::engine::PlayerPrefs::GetInt(InFlightKey), 1);
  Frame();
  EXPECT_EQ(tn::engine::PlayerPrefs::GetInt(InFlightKey), 0);
}

// --- the circuit breaker over launches killed during an adaptive warm-up

// The child's host: every class answers; the warm-up's first breadcrumb is noted.
std::atomic<bool> g_WarmUpBegan{false};
// A plain function pointer cannot capture state, hence the global flag. Each call is accepted but
// no reply is ever sent, so the child's launch gets as far as the warm-up without answers from its
// host.
int ChildHostCall(void*, const char*, const char* method, int argc, const char* const* argv, int*) {
  if (method != nullptr && std::string_view(method) == "log" && argc >= 1 && argv[0] != nullptr &&
      std::string_view(argv[0]).find("op=warmup_begin") != std::string_view::npos) {
    g_WarmUpBegan = true;
  }
  return TN_CALL_OK;
}

// Run as a child by the test below: launches on an Android OpenGL ES device until the
// adaptive warm-up is in flight, says so in a file, and waits to be killed.
TEST(MetadataLaunchChild, LaunchUntilKilledDuringTheWarmUp) {
  // Set only by KilledLaunch, so an ordinary run of the whole binary skips this test.
  const char* ready = std::getenv("TN_BREAKER_READY");
  if (ready == nullptr) GTEST_SKIP() << "only runs as the circuit breaker test's child";
  // Device and build match the parent's later "build-1" launch, since unfinished runs are counted
  // against the build: another one starts again from 0.
  const json::object config{{"builtinDir", std::getenv("TN_BREAKER_BUILTIN")},
                            {"dataDir", std::getenv("TN_BREAKER_DATA")},
                            {"clock", "manual"},
                            {"packagePublicKeyFile", (DemoContent / "package_public.pem").string()},
                            {"device", json::object{{"platform", "Android"},
                                                    {"systemMemoryMb", 4096},
                                                    {"processorCount", 8},
                                                    {"graphicsDeviceType", "OpenGLES3"},
                                                    {"buildGuid", "build-1"}}}};
  const std::string text = json::serialize(config);
  tn_module* m = tn_module_create(text.c_str(), &ChildHostCall, nullptr, nullptr);
  ASSERT_NE(m, nullptr) << tn_last_error();
  for (int i = 0; i < 5000; ++i) {
    tn_module_frame(m, 1.0 / 60);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    // Waits for both the breadcrumb and the preference, so the kill cannot land between the start
    // of the warm-up and the mark that records it.
    if (g_WarmUpBegan && tn::engine::PlayerPrefs::GetInt(InFlightKey) == 1) {
      std::ofstream(ready) << "in flight\n";
      // No more frames and no Destroy from here on. Two frames after the end of the warm-up would
      // reset the mark, and the run would no longer look interrupted.
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  FAIL() << "the adaptive warm-up never began";
}

class CircuitBreakerLaunchTest : public MetadataLaunchTest {
 protected:
  // One launch in a child process, killed with SIGKILL once its adaptive run is in flight.
  void KilledLaunch() {
    const fs::path ready = dir() / "ready";
    // A file left by the previous killed launch would make this one look ready at once, and the
    // child would be killed too early.
    fs::remove(ready);
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=MetadataLaunchChild.*"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("TN_BREAKER_READY=" + ready.string());
    env.push_back("TN_BREAKER_BUILTIN=" + builtinDir().string());
    env.push_back("TN_BREAKER_DATA=" + dataDir().string());
    // The pointers are taken only once args and env are complete: a later push_back could move the
    // strings and leave the pointers dangling. Both arrays have to end with a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
    // Waits up to 30 seconds, 3000 times 10 ms.
    for (int i = 0; i < 3000 && !fs::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Noted before the kill and asserted only after waitpid. An assert returns from this function,
    // so checking earlier would leave the child running or unreaped.
    const bool wasReady = fs::exists(ready);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(wasReady) << "the child never reached its adaptive warm-up";
    // Confirms that the child died by the signal; one that exited by itself would not stand for a
    // hard kill.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }

  // A launch here until the warm-up ended.
  void LaunchThroughTheWarmUp(const std::string& build) {
    // Memory, processors and graphics type equal the child's, so the build is the only difference
    // a caller can introduce.
    Device("Android", 4096, 8, "OpenGLES3", build);
    Create();
    ASSERT_TRUE(FrameUntil([&] { return !CrashContext("op=warmup_end").empty(); }));
  }
};

TEST_F(CircuitBreakerLaunchTest, TwoLaunchesKilledDuringAdaptiveWarmUpTurnItOffUntilANewBuild) {
  // Both children use this test's data folder, and nothing clears it between launches, so the
  // unfinished runs add up to 2.
  KilledLaunch();
  KilledLaunch();

  LaunchThroughTheWarmUp("build-1");
  EXPECT_TRUE(
      HasConsole("AssetLoadMetadataNode: Adaptive shader warmup disabled by circuit breaker, "
                 "unfinishedRuns:2",
                 1));
  // With the breaker open the warm-up still runs, but with a fixed batch: perFrame and maxPerFrame
  // are both 2, and the peak stays at 2 where an adaptive run reaches 8.
  ASSERT_EQ(CrashContext("op=warmup_begin").size(), 1u);
  EXPECT_NE(CrashContext("op=warmup_begin")[0].find(
                "perFrame=2 adaptive=False maxPerFrame=2 budgetMs=16.7 unfinishedRuns=2 "),
            std::string::npos)
      << CrashContext("op=warmup_begin")[0];
  EXPECT_NE(CrashContext("op=warmup_end")[0].find(" adaptive=False peakBatch=2 "),
            std::string::npos);
  Destroy();
  // Needed for the checks below: the old warning would fail the EXPECT_FALSE, and index 0 would
  // still be the breadcrumb of the build-1 launch.
  ClearRecords();

  // The data folder is the same as before, so the count of 0 and the return to adaptive batches
  // come from the new build alone.
  LaunchThroughTheWarmUp("build-2");
  EXPECT_FALSE(HasConsole("Adaptive shader warmup disabled by circuit breaker"));
  EXPECT_NE(CrashContext("op=warmup_begin")[0].find("adaptive=True maxPerFrame=8 budgetMs=16.7 "
                                                    "unfinishedRuns=0 "),
            std::string::npos);
}

}  // namespace
}  // namespace tn::test
