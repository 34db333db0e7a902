/*
 * Boots a simulated device through the engine and checks which screen resolution the first scene
 * sees and what the console received, then calls the scaler's static helpers directly to pin down
 * their arithmetic. In the two boot tests a table row's device goes through BootWith, which
 * returns a Seen for comparison with the row. The engine and the console sink are shared state
 * reached through static calls, so each row builds its own engine and the sink is removed after
 * each boot. The helper tests cover the low-end check, the memory pressure limit, the tier table,
 * even rounding and the scale text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/sysinfo.h"
#include "rendering/tn_mobile_render_resolution_scaler.h"

namespace TovaCommon {
namespace {

using tn::engine::AndroidMemoryInfo;
using tn::engine::Console;
using tn::engine::DeviceProfile;
using tn::engine::Engine;
using tn::engine::EngineOptions;
using tn::engine::ManualClock;

// Both constants are 64-bit so that products such as 16 * GiB are computed without overflowing a
// 32-bit int.
constexpr int64_t MiB = 1048576;
constexpr int64_t GiB = 1024 * MiB;

// One console message. The defaulted equality is what lets a whole std::vector of lines be
// compared in a single expectation.
struct Line {
  int channel;  // 0 plain, 1 warning
  std::string text;
  bool operator==(const Line&) const = default;
};
// GoogleTest finds this operator through argument-dependent lookup, so it has to stay in the same
// namespace as Line; it makes a failed comparison print readable text.
std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << "{" << l.channel << ", " << l.text << "}";
}

// Memory is given here in megabytes, while the Android info carries bytes. The two are independent
// inputs and both show up in the log, as systemMemoryMb and totalMb. Passing std::nullopt
// describes a device without Android memory data, which the boot rows pair with platform Linux.
DeviceProfile Device(std::string platform, std::string model, int memoryMb, int w, int h,
                     std::optional<AndroidMemoryInfo> android) {
  DeviceProfile d;
  d.platform = std::move(platform);
  d.model = std::move(model);
  d.systemMemoryMb = memoryMb;
  d.screenWidth = w;
  d.screenHeight = h;
  d.androidMemoryInfo = android;
  return d;
}

// Takes byte counts in the order available, total, threshold. Both flags default to false, so a
// low-RAM device has to spell out the low-memory flag first.
AndroidMemoryInfo Memory(int64_t avail, int64_t total, int64_t threshold, bool low = false,
                         bool lowRam = false) {
  return AndroidMemoryInfo{avail, total, threshold, low, lowRam};
}

// One boot scenario. The expected lines are the complete console output in order, not a selection
// from it.
struct ScalerCase {
  const char* name;
  DeviceProfile device;
  int expectedWidth;
  int expectedHeight;
  std::vector<Line> lines;
};

// The text ends in the platform name, so it fits only rows whose device has platform Linux.
const char* kUnavailableWarning =
    "[MobileRenderResolution] Android startup memory query failed; fallback to total-memory "
    "tier. error=android.app.ActivityManager is not available on platform Linux";

// The sizes start at -1 so that a boot whose scene callback never ran cannot pass; 0 would not do,
// because the unusable-screen row really expects a width of 0.
struct Seen {
  int width = -1;
  int height = -1;
  std::vector<Line> lines;
};

// Boots an engine with the device, the scaler registered as a start-up hook, and reports
// the resolution the first scene saw and every console line.
Seen BootWith(const DeviceProfile& device) {
  Seen seen;
  // The sink is set before the engine is constructed, so output from construction would be
  // recorded too. The text arrives as a view and is copied into a std::string, which keeps the
  // line valid after the call.
  Console::SetSink([&](int channel, std::string_view text) {
    seen.lines.push_back(Line{channel, std::string(text)});
  });
  EngineOptions options;
  options.clock = std::make_shared<ManualClock>();
  options.device = device;
  Engine engine(std::move(options));
  // The hook must be registered before Boot, because the scene callback passed to Boot reads the
  // size that the hook is expected to have already changed.
  TNMobileRenderResolutionScaler::RegisterStartupHook(engine);
  engine.Boot([&](Engine&, tn::engine::Scene&) {
    seen.width = tn::engine::Screen::width();
    seen.height = tn::engine::Screen::height();
  });
  // The sink holds a reference to the local seen, so it has to be replaced before this function
  // returns.
  Console::SetSink(nullptr);
  return seen;
}

// Compares the full log text, so changing the wording, the order of fields or the number
// formatting in the scaler means updating these rows. The keep-native message has two forms: one
// names the screen size and tier cap for a low-end device that needs no reduction, the other is
// for a device that is neither low-end nor under pressure.
TEST(TNMobileRenderResolutionScaler, AppliesTheTierBeforeTheFirstScene) {
  // The target short side divided by the source short side gives the scale for both sides. The
  // 6144 MB phone is over the memory limit but matches the model table: 0.8 * 1080 = 864, so 2400
  // becomes 1920. The 3000 MB phone would get 0.6 * 720 = 432, is raised to 540, and 540 / 720 =
  // 0.75 turns 1600 into 1200. The tablet's 0.8 * 1536 is capped at 1080, a scale of 0.703125, so
  // 2048 becomes 1440.
  const std::vector<ScalerCase> cases = {
      {"6 GB phone with a listed fragment in lower case",
       Device("Android", "xiaomi 24075rp89 global", 6144, 2400, 1080,
              Memory(4 * GiB, 6 * GiB, 256 * MiB)),
       1920,
       864,
       {{0,
         "[MobileRenderResolution] Requested platform=Android, model=xiaomi 24075rp89 global, "
         "systemMemoryMb=6144, 2400x1080 -> 1920x864, scale=0.8, severe=False, tablet=False, "
         "criticallyLowAvailableMemory=False, startupMemoryPressure=False, availableMb=4096, "
         "totalMb=6144, lowMemoryThresholdMb=256, isLowMemory=False, isLowRamDevice=False"}}},
      {"3000 MB phone: low-end and severe, floor 540",
       Device("Linux", "Phone", 3000, 1600, 720, std::nullopt),
       1200,
       540,
       {{1, kUnavailableWarning},
        {0,
         "[MobileRenderResolution] Requested platform=Linux, model=Phone, systemMemoryMb=3000, "
         "1600x720 -> 1200x540, scale=0.75, severe=True, tablet=False, "
         "criticallyLowAvailableMemory=False, startupMemoryPressure=False, "
         "androidMemoryInfo=unavailable"}}},
      {"4096 MB phone at 1280x540: target not below the short side",
       Device("Android", "M1", 4096, 1280, 540, Memory(2 * GiB, 4 * GiB, 200 * MiB)),
       1280,
       540,
       {{0,
         "[MobileRenderResolution] Keep native resolution platform=Android, model=M1, "
         "systemMemoryMb=4096, 1280x540 within tier cap, severe=False, tablet=False"}}},
      {"4096 MB tablet at 2048x1536: capped at 1080",
       Device("Android", "Tab", 4096, 2048, 1536, Memory(2 * GiB, 4 * GiB, 200 * MiB)),
       1440,
       1080,
       {{0,
         "[MobileRenderResolution] Requested platform=Android, model=Tab, systemMemoryMb=4096, "
         "2048x1536 -> 1440x1080, scale=0.7, severe=False, tablet=True, "
         "criticallyLowAvailableMemory=False, startupMemoryPressure=False, availableMb=2048, "
         "totalMb=4096, lowMemoryThresholdMb=200, isLowMemory=False, isLowRamDevice=False"}}},
      {"8 GiB with 3 GiB available and a 900 MiB threshold: no pressure, native",
       Device("Android", "Big", 8192, 2400, 1080, Memory(3 * GiB, 8 * GiB, 900 * MiB)),
       2400,
       1080,
       {{0,
         "[MobileRenderResolution] Keep native resolution platform=Android, model=Big, "
         "systemMemoryMb=8192, availableMb=3072, totalMb=8192, lowMemoryThresholdMb=900, "
         "isLowMemory=False, isLowRamDevice=False"}}},
      {"8 GiB with 900 MiB available: critical, severe tier",
       Device("Android", "Big", 8192, 2400, 1080, Memory(900 * MiB, 8 * GiB, 200 * MiB)),
       1440,
       648,
       {{0,
         "[MobileRenderResolution] Requested platform=Android, model=Big, systemMemoryMb=8192, "
         "2400x1080 -> 1440x648, scale=0.6, severe=True, tablet=False, "
         "criticallyLowAvailableMemory=True, startupMemoryPressure=True, availableMb=900, "
         "totalMb=8192, lowMemoryThresholdMb=200, isLowMemory=False, isLowRamDevice=False"}}},
      {"no Android classes: warning, then the total-memory decision",
       Device("Linux", "Desktop", 16384, 1920, 1080, std::nullopt),
       1920,
       1080,
       {{1, kUnavailableWarning},
        {0,
         "[MobileRenderResolution] Keep native resolution platform=Linux, model=Desktop, "
         "systemMemoryMb=16384, androidMemoryInfo=unavailable"}}},
      {"8 GiB low-RAM device: pressure without severity",
       Device("Android", "Big", 8192, 2400, 1080, Memory(5 * GiB, 8 * GiB, 200 * MiB, false, true)),
       1920,
       864,
       {{0,
         "[MobileRenderResolution] Requested platform=Android, model=Big, systemMemoryMb=8192, "
         "2400x1080 -> 1920x864, scale=0.8, severe=False, tablet=False, "
         "criticallyLowAvailableMemory=False, startupMemoryPressure=True, availableMb=5120, "
         "totalMb=8192, lowMemoryThresholdMb=200, isLowMemory=False, isLowRamDevice=True"}}},
      {"scale 0.625 prints with the half rounded away from zero",
       Device("Android", "P", 3000, 1920, 864, Memory(2 * GiB, 3000 * MiB, 100 * MiB)),
       1200,
       540,
       {{0,
         "[MobileRenderResolution] Requested platform=Android, model=P, systemMemoryMb=3000, "
         "1920x864 -> 1200x540, scale=0.63, severe=True, tablet=False, "
         "criticallyLowAvailableMemory=False, startupMemoryPressure=False, availableMb=2048, "
         "totalMb=3000, lowMemoryThresholdMb=100, isLowMemory=False, isLowRamDevice=False"}}},
      {"no available memory reported: no info, no warning",
       Device("Android", "Big", 8192, 2400, 1080, Memory(0, 8 * GiB, 200 * MiB)),
       2400,
       1080,
       {{0,
         "[MobileRenderResolution] Keep native resolution platform=Android, model=Big, "
         "systemMemoryMb=8192, androidMemoryInfo=unavailable"}}},
      {"unusable screen size",
       Device("Android", "Small", 2048, 0, 1080, Memory(1500 * MiB, 2 * GiB, 100 * MiB)),
       0,
       1080,
       {{1, "[MobileRenderResolution] Skip invalid source size 0x1080"}}},
  };
  // Expectations do not stop the loop, so one failing row still lets the later ones run; the trace
  // adds the row's name to the failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = BootWith(c.device);
    EXPECT_EQ(seen.width, c.expectedWidth);
    EXPECT_EQ(seen.height, c.expectedHeight);
    // Vector equality also checks count and order, so an extra or missing message fails the row.
    EXPECT_EQ(seen.lines, c.lines);
  }
}

// Each bound of the decision at its exact value: the severe memory range is 1..3072 MB
// (0 is an unknown size, low-end but not severe), 1 GiB available is critical, and a
// short side of exactly 1/1.7 of the long one is still a phone.
TEST(TNMobileRenderResolutionScaler, DecisionBoundsHoldAtTheirExactValues) {
  struct Case {
    const char* name;
    DeviceProfile device;
    int expectedWidth;
    int expectedHeight;
  };
  // 2040 / 1.7 is exactly 1200, which still counts as a phone: 0.8 * 1200 = 960 is capped at 864,
  // the scale is 0.72, and 2040 * 0.72 = 1468.8 rounds to 1469 and then drops to the even 1468.
  // One pixel less makes it a tablet, where 960 stands and 2039 * 0.8 = 1631.2 ends as 1630. These
  // rows are portrait, so the short side is the width.
  const std::vector<Case> cases = {
      {"unknown memory size: not severe", Device("Linux", "P", 0, 2400, 1080, std::nullopt), 1920,
       864},
      {"3072 MB: severe", Device("Linux", "P", 3072, 2400, 1080, std::nullopt), 1440, 648},
      {"3073 MB: not severe", Device("Linux", "P", 3073, 2400, 1080, std::nullopt), 1920, 864},
      {"exactly 1 GiB available: critical, severe",
       Device("Android", "Big", 8192, 2400, 1080, Memory(GiB, 8 * GiB, 100 * MiB)), 1440, 648},
      {"1 GiB and a byte available: pressure only",
       Device("Android", "Big", 8192, 2400, 1080, Memory(GiB + 1, 8 * GiB, 100 * MiB)), 1920, 864},
      {"1200x2040 is a phone (cap 864)", Device("Linux", "P", 4096, 1200, 2040, std::nullopt), 864,
       1468},
      {"1200x2039 is a tablet (0.8 of 1200)", Device("Linux", "P", 4096, 1200, 2039, std::nullopt),
       960, 1630},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = BootWith(c.device);
    EXPECT_EQ(seen.width, c.expectedWidth);
    EXPECT_EQ(seen.height, c.expectedHeight);
  }
}

// Memory of up to 4096 MB, including an unknown 0, is enough to be low-end. Above that the model
// decides: a listed fragment may sit anywhere in the name and in either case. A name holding only
// part of a fragment does not match, nor does an empty one.
TEST(TNMobileRenderResolutionScaler, LowEndTestUsesMemoryThenTheModelTable) {
  struct Case {
    int memoryMb;
    const char* model;
    bool lowEnd;
  };
  const std::vector<Case> cases = {
      {4096, "Any", true},       {4097, "Any", false},          {0, "Any", true},
      {8192, "23073RPBF", true}, {8192, "ab23073rpbfcd", true}, {8192, "24075RP8", false},
      {8192, "", false},
  };
  for (const auto& c : cases) {
    EngineOptions options;
    options.clock = std::make_shared<ManualClock>();
    options.device.systemMemoryMb = c.memoryMb;
    options.device.model = c.model;
    // IsLowEndDevice takes no arguments and reads the device of the engine alive at that moment.
    // Constructing the engine is enough; no boot is needed.
    Engine engine(std::move(options));
    EXPECT_EQ(TNMobileRenderResolutionScaler::IsLowEndDevice(), c.lowEnd)
        << c.memoryMb << " " << c.model;
  }
}

// The limit is 30% of total memory, at most 2 GiB, or twice the threshold if that is larger;
// available memory at or below it is pressure. With 4 GiB total the limit is about 1229 MiB, so
// 1200 is pressure and 1300 is not. With 16 GiB total the cap gives 2 GiB, but a 1536 MiB
// threshold lifts it to 3 GiB, and exactly 3 GiB available still counts.
TEST(TNMobileRenderResolutionScaler, MemoryPressureLimit) {
  struct Case {
    const char* name;
    AndroidStartupMemoryInfo info;
    bool pressure;
  };
  const int64_t maxBytes = std::numeric_limits<int64_t>::max();
  // The two flag rows have 10 GiB available, far above the 2 GiB cap, so only the flag can produce
  // the result. In the last row doubling the threshold would exceed int64_t, and the limit has to
  // stay at the top of the range instead of wrapping negative.
  const std::vector<Case> cases = {
      {"low memory flag", {10 * GiB, 16 * GiB, 0, true, false}, true},
      {"low-RAM flag", {10 * GiB, 16 * GiB, 0, false, true}, true},
      {"nothing known: limit 0", {1, 0, 0, false, false}, false},
      {"threshold only: limit is twice it", {150, 0, 100, false, false}, true},
      {"threshold only, above the limit", {201, 0, 100, false, false}, false},
      {"30% of total", {1200 * MiB, 4 * GiB, 0, false, false}, true},
      {"30% of total, above", {1300 * MiB, 4 * GiB, 0, false, false}, false},
      {"capped at 2 GiB", {2 * GiB + 1, 16 * GiB, 0, false, false}, false},
      {"twice the threshold beats the cap", {3 * GiB, 16 * GiB, 1536 * MiB, false, false}, true},
      {"huge threshold does not overflow", {maxBytes - 1, 16 * GiB, maxBytes, false, false}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TNMobileRenderResolutionScaler::HasAndroidStartupMemoryPressure(c.info), c.pressure)
        << c.name;
  }
}

// A normal device gets 0.8 of the short side and a severe one 0.6, then caps and floors apply.
// 1440 gives 1152, cut to 864 on a phone; 1600 on a severe tablet gives 960, cut to 900. A floor
// never raises the target above the source, so 400 and 600 come back unchanged.
TEST(TNMobileRenderResolutionScaler, TierTableAndEvenDimensions) {
  struct Target {
    int32_t source;
    bool severe;
    bool tablet;
    int32_t expected;
  };
  for (const Target& t : std::vector<Target>{{1080, false, false, 864},
                                             {1440, false, false, 864},
                                             {720, true, false, 540},
                                             {1080, true, false, 648},
                                             {400, false, false, 400},
                                             {1536, false, true, 1080},
                                             {1200, true, true, 720},
                                             {1600, true, true, 900},
                                             {600, true, true, 600}}) {
    EXPECT_EQ(TNMobileRenderResolutionScaler::ResolveTargetShortSide(t.source, t.severe, t.tablet),
              t.expected)
        << t.source << " severe=" << t.severe << " tablet=" << t.tablet;
  }
  struct Even {
    int32_t source;
    float scale;
    int32_t expected;
  };
  // The product is rounded with halves going to the even neighbour, then an odd result drops by
  // one: 3.5 becomes 4, 2.5 becomes 2, and 3 becomes 2. The result is at least 2, so 0.5 does not
  // collapse to zero. 4000000000 does not fit in int32_t and is clamped to the largest even value.
  for (const Even& e : std::vector<Even>{{2400, 0.8f, 1920},
                                         {2049, 0.5f, 1024},
                                         {7, 0.5f, 4},
                                         {5, 0.5f, 2},
                                         {1, 0.5f, 2},
                                         {3, 1.0f, 2},
                                         {2000000000, 2.0f, 2147483646}}) {
    EXPECT_EQ(TNMobileRenderResolutionScaler::ToEvenDimension(e.source, e.scale), e.expected)
        << e.source << " x " << e.scale;
  }
}

// Two decimals at most, with trailing zeros and a bare point removed, so 0.703125 prints as 0.7.
// The values 0.625 and 0.125 are exact in binary and therefore true ties; rounding halves to even
// would print 0.62 and 0.12 instead.
TEST(TNMobileRenderResolutionScaler, ScaleText) {
  const std::vector<std::pair<float, std::string>> cases = {
      {0.8f, "0.8"},    {0.75f, "0.75"}, {0.703125f, "0.7"}, {0.625f, "0.63"},
      {0.125f, "0.13"}, {0.6f, "0.6"},   {1.0f, "1"},        {0.995f, "1"},
      {0.004f, "0"},    {0.5f, "0.5"},   {12.345f, "12.35"}, {0.0f, "0"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(TNMobileRenderResolutionScaler::FormatScale(value), expected) << value;
  }
}

}  // namespace
}  // namespace TovaCommon
