// The pure decisions of the metadata node: load plan, required assets, warm-up and
// pre-JIT sizing by device class, and the circuit breaker's arithmetic.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "coderuntime/own_assemblies.h"
#include "launch/policy/launch_assembly_load_policy.h"
#include "launch/policy/launch_interpreter_prejit_policy.h"
#include "launch/policy/launch_shader_warmup_circuit_breaker.h"
#include "launch/policy/launch_shader_warmup_policy.h"

namespace TovaCommon {
namespace {

using Kind = LaunchAssemblyStepKind;
using Locations = std::vector<std::optional<std::string>>;

// Flattens a plan to texts such as "meta A.dll" or "load A.dll", so one comparison covers kind,
// location and order.
std::vector<std::string> Describe(const std::vector<LaunchAssemblyLoadStep>& plan) {
  std::vector<std::string> out;
  for (const auto& step : plan)
    out.push_back((step.Kind() == Kind::SupplementMetadata ? "meta " : "load ") + step.Location());
  return out;
}

TEST(LaunchAssemblyCatalog, MetadataIsTheOwnAssembliesInOrderThenTheTwoHotUpdateAssemblies) {
  const auto metadata = LaunchAssemblyCatalog::SupplementalMetadataAssemblies();
  const auto own = tn::code::OwnAssemblies::All();
  ASSERT_EQ(metadata.size(), 7u);
  ASSERT_EQ(own.size(), 7u);
  // The own assemblies carry simple names without an extension, while the catalog lists file
  // names; the order must match as well.
  for (size_t i = 0; i < own.size(); ++i) EXPECT_EQ(metadata[i], own[i].simpleName + ".dll");
  EXPECT_EQ(metadata.front(), "Tovana.Core.dll");
  EXPECT_EQ(metadata.back(), "Tovana.Animation.dll");
  const auto hot = LaunchAssemblyCatalog::HotUpdateAssemblies();
  ASSERT_EQ(hot.size(), 2u);
  EXPECT_EQ(hot[0], "GameTemplateAppBridge.dll");
  EXPECT_EQ(hot[1], "HotUpdate.dll");

  const auto plan = LaunchAssemblyLoadPolicy::BuildLoadPlan(metadata, hot);
  // 7 metadata steps and 2 load steps: the lists share no name, so nothing is dropped as a
  // duplicate.
  ASSERT_EQ(plan.size(), 9u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(plan[i].Kind(), Kind::SupplementMetadata);
  EXPECT_EQ(plan[7], LaunchAssemblyLoadStep("GameTemplateAppBridge.dll", Kind::LoadAssembly));
  EXPECT_EQ(plan[8], LaunchAssemblyLoadStep("HotUpdate.dll", Kind::LoadAssembly));
}

// One set of seen names covers both lists, with metadata handled first. X.dll in both lists
// therefore stays a metadata step at its first position and is not loaded again. Names are
// compared exactly and are not trimmed: " M.dll" is a different entry from "M.dll", although a
// name of nothing but whitespace is skipped.
TEST(LaunchAssemblyLoadPolicy, SkipsBlanksAndKeepsTheFirstOccurrenceAcrossBothLists) {
  struct Case {
    const char* name;
    std::optional<Locations> metadata;
    std::optional<Locations> hotUpdate;
    std::vector<std::string> plan;
  };
  const std::vector<Case> cases = {
      {"both absent", std::nullopt, std::nullopt, {}},
      {"metadata absent", std::nullopt, Locations{"A.dll"}, {"load A.dll"}},
      {"blanks and nulls skipped",
       Locations{std::nullopt, "", " \t", "M.dll"},
       Locations{"\n", "H.dll"},
       {"meta M.dll", "load H.dll"}},
      {"twice in one list",
       Locations{"M.dll", "N.dll", "M.dll"},
       Locations{},
       {"meta M.dll", "meta N.dll"}},
      {"in both lists: first position and kind win",
       Locations{"X.dll", "M.dll"},
       Locations{"H.dll", "X.dll"},
       {"meta X.dll", "meta M.dll", "load H.dll"}},
      {"ordinal: case and spaces differ",
       Locations{"m.dll", "M.dll", " M.dll"},
       std::nullopt,
       {"meta m.dll", "meta M.dll", "meta  M.dll"}},
  };
  for (const Case& c : cases) {
    // An absent list is passed on as nullopt rather than as an empty list, so the table exercises
    // both forms.
    std::optional<LaunchLocationList> metadata, hotUpdate;
    if (c.metadata) metadata = LaunchLocationList(*c.metadata);
    if (c.hotUpdate) hotUpdate = LaunchLocationList(*c.hotUpdate);
    EXPECT_EQ(Describe(LaunchAssemblyLoadPolicy::BuildLoadPlan(metadata, hotUpdate)), c.plan)
        << c.name;
  }
}

TEST(LaunchAssemblyLoadPolicy, AppendStepsSharesTheSeenSetWithEarlierCalls) {
  std::vector<LaunchAssemblyLoadStep> steps;
  // The set is both input and output: "Seen.dll" blocks a step from the start, and "New.dll" must
  // be in it after the call.
  LaunchAssemblyLoadPolicy::SeenSet seen{"Seen.dll"};
  const Locations more{"Seen.dll", "New.dll"};
  LaunchAssemblyLoadPolicy::AppendSteps(steps, seen, LaunchLocationList(more), Kind::LoadAssembly);
  LaunchAssemblyLoadPolicy::AppendSteps(steps, seen, std::nullopt, Kind::LoadAssembly);
  EXPECT_EQ(Describe(steps), (std::vector<std::string>{"load New.dll"}));
  EXPECT_EQ(seen.count("New.dll"), 1u);
  // A step built without a location holds an empty string.
  EXPECT_EQ(LaunchAssemblyLoadStep(std::nullopt, Kind::LoadAssembly).Location(), "");
}

TEST(LaunchMetadataPolicy, AbsentOrEmptyBytesAreMissing) {
  EXPECT_EQ(LaunchMetadataPolicy::ResolveRequiredAsset(std::nullopt),
            LaunchRequiredAssetResult::Missing);
  EXPECT_EQ(LaunchMetadataPolicy::ResolveRequiredAsset(std::string_view()),
            LaunchRequiredAssetResult::Missing);
  // The explicit length matters, since building the view from the literal alone would stop at the
  // zero byte and give an empty view. One zero byte counts as content: the size decides, not the
  // value.
  EXPECT_EQ(LaunchMetadataPolicy::ResolveRequiredAsset(std::string_view("\0", 1)),
            LaunchRequiredAssetResult::Ready);
}

// On iOS the limit is inclusive: 3072 MB waits for the metadata load and 3073 MB overlaps with it.
// A memory size of 0 is not treated as small there, but the low-memory flag forces waiting
// whatever the size. The Android rows wait even with 8192 MB, and the desktop rows overlap even
// with the flag set.
TEST(LaunchShaderWarmupPolicy, Schedule) {
  struct Case {
    const char* platform;
    int memoryMb;
    bool lowMemory;
    LaunchShaderWarmupSchedule expected;
  };
  using S = LaunchShaderWarmupSchedule;
  const Case cases[] = {
      {"Android", 8192, false, S::AfterMetadataLoad},
      {"Android", 0, false, S::AfterMetadataLoad},
      {"iOS", 3072, false, S::AfterMetadataLoad},
      {"iOS", 3073, false, S::OverlapWithMetadataIo},
      {"iOS", 8192, true, S::AfterMetadataLoad},
      {"iOS", 0, false, S::OverlapWithMetadataIo},
      {"Linux", 1024, true, S::OverlapWithMetadataIo},
      {"OSX", 2048, false, S::OverlapWithMetadataIo},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LaunchShaderWarmupPolicy::Resolve(c.platform, c.memoryMb, c.lowMemory), c.expected)
        << c.platform << " " << c.memoryMb << " " << c.lowMemory;
  }
}

// A batch of 0 means immediate mode. On Android OpenGL ES the cap follows memory and not the
// batch: with 4096 MB, 4 processors cut the batch from 2 to 1 while the cap stays 8. Processor
// counts of 0 and -1 do not reduce the batch, and a memory size of 0 gets the middle values. The
// low-memory flag brings both numbers down to 1.
TEST(LaunchShaderWarmupPolicy, VariantsPerFrameAndAdaptiveCap) {
  struct Case {
    const char* platform;
    const char* gfx;
    int memoryMb;
    int processors;
    bool lowMemory;
    int perFrame;
    int cap;
  };
  const Case cases[] = {
      // Immediate mode off iOS and Android OpenGL ES.
      {"Android", "Vulkan", 4096, 8, false, 0, 0},
      {"Linux", "OpenGLES3", 4096, 8, false, 0, 0},
      {"OSX", "Metal", 16384, 8, false, 0, 0},
      // Android OpenGL ES: the only adaptive class.
      {"Android", "OpenGLES3", 4096, 8, false, 2, 8},
      {"Android", "OpenGLES2", 4096, 4, false, 1, 8},
      {"Android", "OpenGLES3", 4096, 0, false, 2, 8},
      {"Android", "OpenGLES3", 4096, -1, false, 2, 8},
      {"Android", "OpenGLES3", 4096, 5, false, 2, 8},
      {"Android", "OpenGLES3", 3072, 8, false, 1, 4},
      {"Android", "OpenGLES3", 1, 8, false, 1, 4},
      {"Android", "OpenGLES3", 6144, 8, false, 4, 16},
      {"Android", "OpenGLES3", 0, 8, false, 2, 8},
      {"Android", "OpenGLES3", 8192, 8, true, 1, 1},
      // iOS: fixed batches only.
      {"iOS", "Metal", 2048, 6, false, 1, 1},
      {"iOS", "Metal", 8192, 6, false, 4, 4},
      {"iOS", "Metal", 4096, 2, false, 1, 1},
      {"iOS", "Metal", 4096, 6, true, 1, 1},
  };
  for (const Case& c : cases) {
    // The batch is resolved first because it is an input to the cap; on iOS the cap simply equals
    // it.
    const int perFrame = LaunchShaderWarmupPolicy::ResolveVariantsPerFrame(
        c.platform, c.gfx, c.memoryMb, c.processors, c.lowMemory);
    EXPECT_EQ(perFrame, c.perFrame) << c.platform << " " << c.gfx << " " << c.memoryMb << " "
                                    << c.processors << " " << c.lowMemory;
    EXPECT_EQ(LaunchShaderWarmupPolicy::ResolveMaxAdaptiveVariantsPerFrame(
                  c.platform, c.gfx, perFrame, c.memoryMb, c.lowMemory),
              c.cap)
        << c.platform << " " << c.gfx << " " << c.memoryMb << " " << c.lowMemory;
  }
  // The cap never shrinks a larger fixed batch, and a zero batch stays immediate.
  EXPECT_EQ(LaunchShaderWarmupPolicy::ResolveMaxAdaptiveVariantsPerFrame("Android", "OpenGLES3", 20,
                                                                         4096, false),
            20);
  EXPECT_EQ(LaunchShaderWarmupPolicy::ResolveMaxAdaptiveVariantsPerFrame("Android", "OpenGLES3", 0,
                                                                         4096, false),
            0);
  // Both conditions must hold: the Android platform and an OpenGL ES graphics device.
  EXPECT_TRUE(LaunchShaderWarmupPolicy::IsAndroidGles("Android", "OpenGLES2"));
  EXPECT_FALSE(LaunchShaderWarmupPolicy::IsAndroidGles("iOS", "OpenGLES3"));
  EXPECT_FALSE(LaunchShaderWarmupPolicy::IsAndroidGles("Android", "Vulkan"));
}

TEST(LaunchShaderWarmupPolicy, FrameTimesAndBudget) {
  EXPECT_FLOAT_EQ(LaunchShaderWarmupPolicy::ResolveTargetFrameMs(60), 1000.0f / 60);
  EXPECT_FLOAT_EQ(LaunchShaderWarmupPolicy::ResolveTargetFrameMs(30), 1000.0f / 30);
  // A frame rate of zero or below gives the frame time of 30 frames per second instead of a
  // division by zero or a negative time.
  EXPECT_EQ(LaunchShaderWarmupPolicy::ResolveTargetFrameMs(0), 33.333332f);
  EXPECT_EQ(LaunchShaderWarmupPolicy::ResolveTargetFrameMs(-1), 33.333332f);
  // The budget is half of the target frame time.
  EXPECT_FLOAT_EQ(LaunchShaderWarmupPolicy::ResolveFrameBudgetMs(20), 10);

  // Comparisons with NaN are false, so a frame time of NaN can meet neither the halving nor the
  // doubling condition.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float current, max, lastFrame, target, expected;
  };
  const Case cases[] = {
      {8, 8, 30.1f, 20, 4},  // over 1.5 x target: halve
      {8, 8, 30, 20, 8},     // exactly 1.5 x: unchanged
      {4, 8, 22, 20, 8},     // at most 1.1 x: double
      {4, 8, 22.1f, 20, 4},  // between: unchanged
      {6, 8, 10, 20, 8},     // doubling stops at the max
      {2, 8, nan, 20, 2},    // NaN: unchanged
      {0.5f, 8, 1000, 20, 0.25f},
  };
  // With a 20 ms target the limits are 30 ms and 22 ms. A budget of 6 after a 10 ms frame would
  // double to 12 and is held at the maximum of 8. Halving does not stop at a round minimum: 0.5
  // becomes 0.25.
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(
        LaunchShaderWarmupPolicy::NextFrameBudgetMs(c.current, c.max, c.lastFrame, c.target),
        c.expected)
        << c.current << " " << c.lastFrame;
  }
}

// The two results use different inputs. The budget depends on platform and the low-memory flag as
// well, and is 0 on desktop or when the flag is set; the slice size sees only memory and
// processors, so it can be 4 beside a budget of 0. One or two processors give the smallest class
// even with 8192 MB, while 0 processors does not lower the class. 6143 MB is still in the middle
// class and 6144 MB enters the top one.
TEST(LaunchInterpreterPreJitPolicy, BudgetAndSliceByDeviceClass) {
  struct Case {
    const char* platform;
    int memoryMb;
    int processors;
    bool lowMemory;
    int budgetMs;
    int perSlice;
  };
  const Case cases[] = {
      {"Linux", 8192, 8, false, 0, 4},      {"OSX", 2048, 2, false, 0, 1},
      {"Android", 8192, 8, true, 0, 4},     {"Android", 3072, 8, false, 1000, 1},
      {"iOS", 8192, 2, false, 1000, 1},     {"iOS", 8192, 1, false, 1000, 1},
      {"Android", 4096, 8, false, 2000, 2}, {"Android", 6143, 0, false, 2000, 2},
      {"Android", 0, 8, false, 2000, 2},    {"Android", 6144, 8, false, 4000, 4},
      {"iOS", 6144, 0, false, 4000, 4},     {"Android", 6144, 3, false, 4000, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LaunchInterpreterPreJitPolicy::ResolveBudgetMs(c.platform, c.memoryMb, c.processors,
                                                             c.lowMemory),
              c.budgetMs)
        << c.platform << " " << c.memoryMb << " " << c.processors << " " << c.lowMemory;
    EXPECT_EQ(LaunchInterpreterPreJitPolicy::ResolveTypesPerSlice(c.memoryMb, c.processors),
              c.perSlice)
        << c.memoryMb << " " << c.processors;
  }
  EXPECT_TRUE(LaunchInterpreterPreJitPolicy::HasBudgetLeft(999, 1000));
  EXPECT_FALSE(LaunchInterpreterPreJitPolicy::HasBudgetLeft(1000, 1000));
  EXPECT_FALSE(LaunchInterpreterPreJitPolicy::HasBudgetLeft(0, 0));
  // -5 is less than -1, so comparing elapsed time with the budget would not be enough; a budget of
  // zero or below leaves no time at all.
  EXPECT_FALSE(LaunchInterpreterPreJitPolicy::HasBudgetLeft(-5, -1));

  const auto names = LaunchInterpreterPreJitPolicy::WarmupTypeNames();
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "TovaCommon.TNMinigameManager");
  // Checks a position inside the list as well as both ends, so a reordering there is noticed too.
  EXPECT_EQ(names[3], "TNSearchPageCellView");
  EXPECT_EQ(names.back(), "TNLessonLoaderWindow");
}

// A different build id resets the count to 0 even when the last run was unfinished. For the same
// build an unfinished run adds one, while a finished run leaves the count as it is instead of
// clearing it. A negative stored count is raised to 0 first, so -3 becomes 1.
TEST(LaunchShaderWarmupCircuitBreaker, CountsUnfinishedRunsPerBuild) {
  struct Case {
    bool lastUnfinished;
    int stored;
    const char* storedBuild;
    const char* build;
    int expected;
  };
  const Case cases[] = {
      {true, 5, "old", "new", 0}, {false, 0, "b", "b", 0}, {true, 0, "b", "b", 1},
      {true, 1, "b", "b", 2},     {false, 2, "b", "b", 2}, {true, -3, "b", "b", 1},
      {true, 1, "B", "b", 0},  // ordinal
      {true, 1, "", "", 2},    // an empty build id is an id like any other
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LaunchShaderWarmupCircuitBreaker::ResolveUnfinishedRuns(c.lastUnfinished, c.stored,
                                                                      c.storedBuild, c.build),
              c.expected)
        << c.lastUnfinished << " " << c.stored << " " << c.storedBuild << " " << c.build;
  }
  // One unfinished run is tolerated; the second turns adaptive batches off. A stored count of 1
  // plus another unfinished run gives 2 and so reaches that limit.
  EXPECT_TRUE(LaunchShaderWarmupCircuitBreaker::AllowsAdaptive(1));
  EXPECT_FALSE(LaunchShaderWarmupCircuitBreaker::AllowsAdaptive(2));
}

}  // namespace
}  // namespace TovaCommon
