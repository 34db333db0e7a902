/*
 * Weighs two signals at start-up, weak hardware and short memory, and asks the engine for a
 * smaller screen size when either holds. Apply drives the rest in order: it reads the device
 * profile, classifies memory, picks a tier, derives one scale from the short side and applies it
 * to both sides, so the aspect ratio survives up to even rounding. A failed memory query ends as a
 * plain false, which leaves the hardware signal to decide. No state is kept here between calls.
 */
#include "rendering/tn_mobile_render_resolution_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/sysinfo.h"

namespace TovaCommon {

namespace {

constexpr int64_t kCriticalAvailableBytes = 1073741824;  // 1 GiB
constexpr int64_t kPressureLimitCapBytes = 2147483648;   // 2 GiB
constexpr float kPressureTotalShare = 0.3f;
constexpr int kLowEndMemoryMb = 4096;
constexpr int kSevereMemoryMb = 3072;
constexpr float kTabletAspect = 1.7f;
constexpr int64_t kBytesPerMb = 1048576;
constexpr int kFallbackDimension = 2;

// The scaled size is cut to cap first and raised to floor last, so cap must stay at or above floor
// or the floor would win. The floor is itself limited by the source, so a tier cannot enlarge a
// small screen.
struct Tier {
  float scale;
  int32_t cap;
  int32_t floor;
};
constexpr Tier kPhone{0.8f, 864, 576};
constexpr Tier kPhoneSevere{0.6f, 720, 540};
constexpr Tier kTablet{0.8f, 1080, 720};
constexpr Tier kTabletSevere{0.6f, 900, 720};

const char* BoolText(bool value) { return value ? "True" : "False"; }

// Nearest integer with halves to even (the process keeps the default rounding mode),
// saturated to the int32 range so outside sizes cannot overflow.
int32_t RoundHalfEven(float value) {
  if (std::isnan(value)) return 0;
  const float rounded = std::nearbyint(value);
  // The largest int32 value has no exact float, so the upper test uses 2^31 itself with >=; -2^31
  // is exact and still fits, so the lower test is strict.
  if (rounded >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (rounded < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);
}

// Folds ASCII letters only, independent of locale. An empty part matches any non-empty text, so an
// empty entry in the model list would mark every named device as low-end.
bool ContainsIgnoreCase(std::string_view text, std::string_view part) {
  const auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// The platform's stand-in for the activity manager query: the device profile carries the
// Android memory state, or nothing where the Android classes are missing.
AndroidStartupMemoryInfo QueryActivityManager() {
  const tn::engine::DeviceProfile& device = tn::engine::SystemInfo::Device();
  if (!device.androidMemoryInfo) {
    throw std::runtime_error(fmt::format(
        "android.app.ActivityManager is not available on platform {}", device.platform));
  }
  const tn::engine::AndroidMemoryInfo& m = *device.androidMemoryInfo;
  AndroidStartupMemoryInfo info;
  info.AvailableBytes = m.availMem;
  info.TotalBytes = m.totalMem;
  info.LowMemoryThresholdBytes = m.threshold;
  info.IsLowMemory = m.lowMemory;
  info.IsLowRamDevice = m.isLowRamDevice;
  return info;
}

}  // namespace

bool TNMobileRenderResolutionScaler::IsForcedLowEndAndroidModel(std::string_view model) {
  if (model.empty()) return false;
  for (std::string_view fragment : ForcedLowEndAndroidModelPrefixes) {
    if (ContainsIgnoreCase(model, fragment)) return true;
  }
  return false;
}

bool TNMobileRenderResolutionScaler::IsLowEndDevice() {
  const tn::engine::DeviceProfile& device = tn::engine::SystemInfo::Device();
  // A size of 0 MB passes this test too, while the severe test in Apply asks for at least 1 MB, so
  // 0 alone leads to the normal tier.
  if (device.systemMemoryMb <= kLowEndMemoryMb) return true;
  return IsForcedLowEndAndroidModel(device.model);
}

bool TNMobileRenderResolutionScaler::TryGetAndroidStartupMemoryInfo(
    AndroidStartupMemoryInfo& info) {
  // Cleared first so that a failed query leaves zeros and not values from an earlier call.
  info = AndroidStartupMemoryInfo{};
  try {
    info = QueryActivityManager();
    return info.AvailableBytes > 0;
  } catch (const std::exception& e) {
    tn::engine::Debug::LogWarning(
        std::string("[MobileRenderResolution] Android startup memory query failed; fallback to "
                    "total-memory tier. error=") +
        e.what());
    return false;
  }
}

// Compares available memory with a limit built in three steps: 30 percent of total, held to 2 GiB,
// then raised to twice the low-memory threshold if that is larger. With 4 GiB total the share is
// about 1.2 GiB; with 8 GiB it is 2.4 GiB, cut to 2 GiB. A 1.5 GiB threshold then lifts the limit
// to 3 GiB, which is why the cap has to come before it.
bool TNMobileRenderResolutionScaler::HasAndroidStartupMemoryPressure(
    const AndroidStartupMemoryInfo& info) {
  if (info.IsLowMemory || info.IsLowRamDevice) return true;
  int64_t limit = 0;
  if (info.TotalBytes > 0) {
    const float share = static_cast<float>(info.TotalBytes) * kPressureTotalShare;
    // Truncated; a share past the int64 range is far above the 2 GiB cap anyway.
    limit = share >= 9.2e18f ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(share);
  }
  limit = std::min(limit, kPressureLimitCapBytes);
  if (info.LowMemoryThresholdBytes > 0) {
    // Saturating double of the threshold: the profile is outside input.
    const int64_t twice = info.LowMemoryThresholdBytes > std::numeric_limits<int64_t>::max() / 2
                              ? std::numeric_limits<int64_t>::max()
                              : 2 * info.LowMemoryThresholdBytes;
    limit = std::max(limit, twice);
  }
  // With neither total nor threshold known there is nothing to compare against, so only the two
  // flags above can report pressure.
  if (limit < 1) return false;
  return info.AvailableBytes <= limit;
}

// For a 1080 short side the normal phone tier gives 0.8 * 1080 = 864, just at its cap. At 1440 the
// severe phone tier gives 864, cut to 720. At 500 the normal phone tier scales to 400, but the
// floor becomes min(576, 500) = 500, so Apply sees no reduction and keeps the native size.
int32_t TNMobileRenderResolutionScaler::ResolveTargetShortSide(int32_t source, bool severe,
                                                               bool tablet) {
  const Tier& tier = tablet ? (severe ? kTabletSevere : kTablet) : (severe ? kPhoneSevere : kPhone);
  const int32_t scaled = RoundHalfEven(tier.scale * static_cast<float>(source));
  return std::max(std::min(scaled, tier.cap), std::min(tier.floor, source));
}

int32_t TNMobileRenderResolutionScaler::ToEvenDimension(int32_t source, float scale) {
  int32_t v = RoundHalfEven(static_cast<float>(source) * scale);
  // Results below 3, zero and negatives included, become 2, the smallest size returned. Otherwise
  // clearing the lowest bit rounds down, so 1439 becomes 1438.
  if (v < 3) v = kFallbackDimension;
  return v & ~int32_t{1};
}

std::string TNMobileRenderResolutionScaler::BuildAndroidMemorySummary(
    bool hasInfo, const AndroidStartupMemoryInfo& info) {
  if (!hasInfo) return "androidMemoryInfo=unavailable";
  return fmt::format(
      "availableMb={}, totalMb={}, lowMemoryThresholdMb={}, isLowMemory={}, isLowRamDevice={}",
      info.AvailableBytes / kBytesPerMb, info.TotalBytes / kBytesPerMb,
      info.LowMemoryThresholdBytes / kBytesPerMb, BoolText(info.IsLowMemory),
      BoolText(info.IsLowRamDevice));
}

// Traced for 2/3: the text is 6.666667e-01, so m = 6666667 and shift = -1 - 4 = -5; dividing by
// 100000 gives 66 with remainder 66667, which rounds up to 67 and prints 0.67.
std::string TNMobileRenderResolutionScaler::FormatScale(float scale) {
  if (std::isnan(scale)) return "NaN";
  if (std::isinf(scale)) return scale > 0 ? "Infinity" : "-Infinity";
  // Seven significant digits first, as the runtime does for a float: |scale| = m * 10^(e-6)
  // with a seven-digit m. Then hundredths with halves away from zero, in integers so no
  // second binary rounding creeps in.
  char sci[32];
  std::snprintf(sci, sizeof sci, "%.6e", static_cast<double>(std::fabs(scale)));
  int64_t mantissa = 0;
  const char* p = sci;
  for (; *p != 'e'; ++p) {
    if (*p != '.') mantissa = mantissa * 10 + (*p - '0');
  }
  const int shift = std::atoi(p + 1) - 4;           // hundredths = m * 10^shift
  if (shift > 10) return fmt::format("{}", scale);  // far beyond any scale; no decimals left
  int64_t hundredths = mantissa;
  if (shift >= 0) {
    for (int i = 0; i < shift; ++i) hundredths *= 10;
  } else if (shift < -8) {
    // Stopping here also keeps the divisor loop below from overflowing: the smallest floats have
    // exponents near -45, which would need about 10^49.
    hundredths = 0;  // below 0.005 even before rounding
  } else {
    int64_t divisor = 1;
    for (int i = 0; i < -shift; ++i) divisor *= 10;
    hundredths = mantissa / divisor + ((mantissa % divisor) * 2 >= divisor ? 1 : 0);
  }
  // Returning before the sign is added keeps -0.001 and negative zero from printing with a minus.
  if (hundredths == 0) return "0";
  std::string out = scale < 0 ? "-" : "";
  out += std::to_string(hundredths / 100);
  if (const int64_t cents = hundredths % 100; cents != 0) {
    out += fmt::format(".{:02}", cents);
    // 80 hundredths give .80 and then .8, while 5 gives .05; since cents is not 0, one removal is
    // enough.
    if (out.back() == '0') out.pop_back();
  }
  return out;
}

void TNMobileRenderResolutionScaler::Apply() {
  try {
    const tn::engine::DeviceProfile& device = tn::engine::SystemInfo::Device();
    const std::string& platform = device.platform;
    const std::string& model = device.model;
    const int memoryMb = device.systemMemoryMb;
    const bool lowEnd = IsLowEndDevice();
    AndroidStartupMemoryInfo info;
    const bool hasInfo = TryGetAndroidStartupMemoryInfo(info);

    const bool critical = hasInfo && info.AvailableBytes <= kCriticalAvailableBytes;
    // critical implies pressure and also selects the severe tier below; pressure on its own only
    // allows the reduction.
    const bool pressure = critical || (hasInfo && HasAndroidStartupMemoryPressure(info));
    if (!pressure && !lowEnd) {
      tn::engine::Debug::Log(
          fmt::format("[MobileRenderResolution] Keep native resolution platform={}, model={}, "
                      "systemMemoryMb={}, {}",
                      platform, model, memoryMb, BuildAndroidMemorySummary(hasInfo, info)));
      return;
    }

    const int w = tn::engine::Screen::width();
    const int h = tn::engine::Screen::height();
    if (w < 1 || h < 1) {
      tn::engine::Debug::LogWarning(
          fmt::format("[MobileRenderResolution] Skip invalid source size {}x{}", w, h));
      return;
    }

    const int shortSide = std::min(w, h);
    const int longSide = std::max(w, h);
    // A screen counts as a tablet when its long side is under 1.7 times the short one: 1600x2560
    // passes (2720 > 2560), 1080x1920 does not (1836 < 1920).
    const bool tablet =
        static_cast<float>(shortSide) * kTabletAspect > static_cast<float>(longSide);
    const bool severe = (memoryMb >= 1 && memoryMb <= kSevereMemoryMb) || critical;
    const int target = ResolveTargetShortSide(shortSide, severe, tablet);
    if (target >= shortSide) {
      tn::engine::Debug::Log(
          fmt::format("[MobileRenderResolution] Keep native resolution platform={}, model={}, "
                      "systemMemoryMb={}, {}x{} within tier cap, severe={}, tablet={}",
                      platform, model, memoryMb, w, h, BoolText(severe), BoolText(tablet)));
      return;
    }

    const float scale = static_cast<float>(target) / static_cast<float>(shortSide);
    const int newW = ToEvenDimension(w, scale);
    const int newH = ToEvenDimension(h, scale);
    // A request goes out only if at least one side shrinks; this exit writes no log line.
    if (newW >= w && newH >= h) return;

    tn::engine::Screen::SetResolution(newW, newH, true);
    tn::engine::Debug::Log(fmt::format(
        "[MobileRenderResolution] Requested platform={}, model={}, systemMemoryMb={}, {}x{} -> "
        "{}x{}, scale={}, severe={}, tablet={}, criticallyLowAvailableMemory={}, "
        "startupMemoryPressure={}, {}",
        platform, model, memoryMb, w, h, newW, newH, FormatScale(scale), BoolText(severe),
        BoolText(tablet), BoolText(critical), BoolText(pressure),
        BuildAndroidMemorySummary(hasInfo, info)));
  } catch (...) {
    // Start-up must go on at native resolution whatever happened here.
    tn::engine::Debug::LogException(std::current_exception());
  }
}

void TNMobileRenderResolutionScaler::RegisterStartupHook(tn::engine::Engine& engine) {
  engine.AddStartupHook(tn::engine::StartupPhase::BeforeSplashScreen, &Apply);
}

}  // namespace TovaCommon
