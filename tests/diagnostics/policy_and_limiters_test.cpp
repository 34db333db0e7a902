/*
 * These tests check the rules that decide whether a failure is reported, and under which
 * fingerprint. The policy reduces a failure's texts to a signature and hashes it, and the two
 * limiters then admit or refuse a fingerprint at a given time. The limiters take that time as an
 * argument, so the tests step through windows and cooldowns by adding to one fixed start time,
 * with no engine and no sleeping.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "diagnostics/tn_aot_crashlytics_bridge.h"
#include "diagnostics/tn_crashlytics_fingerprint_limiter.h"
#include "diagnostics/tn_crashlytics_non_fatal_policy.h"
#include "diagnostics/tn_unity_error_log_limiter.h"
#include "engine/clock.h"

namespace TovaCommon {
namespace {

using namespace std::chrono_literals;
using Policy = TNCrashlyticsNonFatalPolicy;
using tn::engine::LogType;

const tn::engine::WallTime T0 = tn::engine::ManualClock::DefaultStart();

// --- policy

TEST(NonFatalPolicy, Fnv1A64FoldsWholeUtf16Units) {
  // Published FNV-1a 64 values for "" and "a"; the third hashes the UTF-16 units
  // E9, 4E2D, D83D, DE00 (not the UTF-8 bytes).
  EXPECT_EQ(Policy::Hex16(Policy::ComputeFnv1A64("")), "cbf29ce484222325");
  EXPECT_EQ(Policy::Hex16(Policy::ComputeFnv1A64("a")), "af63dc4c8601ec8c");
  // The nine UTF-8 bytes decode to four UTF-16 units, so the hash takes four steps here and not
  // nine.
  EXPECT_EQ(Policy::Hex16(Policy::ComputeFnv1A64("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80")),
            "414dd7e5c4194e66");
  // message, a line feed, stack.
  EXPECT_EQ(Policy::BuildUnityLogFingerprint("boom", "at X"), "4936b0476dceafa5");
}

TEST(NonFatalPolicy, SignaturePartsIgnoreCaseDigitsAndSpacing) {
  // A whole run of digits becomes a single mark, so "123" and "45" both turn into "#" whatever
  // their length.
  EXPECT_EQ(Policy::NormalizeSignaturePart("Foo 123, bar 45"), "foo #, bar #");
  EXPECT_EQ(Policy::NormalizeSignaturePart("  A \t\t B  "), "a b");
  // Digits and case are not limited to ASCII: the two Arabic-Indic digits count as one run, and
  // the capital É becomes é.
  EXPECT_EQ(Policy::NormalizeSignaturePart("Line \xD9\xA1\xD9\xA2 \xC3\x89"), "line # \xC3\xA9");
  EXPECT_EQ(Policy::NormalizeSignaturePart(" \n "), "");
  // A digit beyond the Basic Multilingual Plane is a surrogate pair: kept as it is.
  EXPECT_EQ(Policy::NormalizeSignaturePart("x \xF0\x9D\x9F\x8E"
                                           "1"),
            "x \xF0\x9D\x9F\x8E#");
  // A part is capped at 256 characters, with no mark for the cut.
  EXPECT_EQ(Policy::NormalizeSignaturePart(std::string(300, 'x')).size(), 256u);
  // The signature is tag|kind|frame: line numbers and case do not split one failure in two.
  const std::string a =
      Policy::BuildFingerprint("UnityException", "System.Foo: bad 1", "at A.B () [0x00012]\nat C");
  const std::string b =
      Policy::BuildFingerprint("unityexception", "System.Foo: other 2", "at a.b () [0x00034]");
  // Only the text before the colon and the first stack line count, so "bad 1" against "other 2"
  // and the extra "at C" make no difference. In "0x00012" the two digit runs around the "x" give
  // "#x#".
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, "e3657980986f569d");  // of "unityexception|system.foo|at a.b () [#x#]"
  EXPECT_NE(a,
            Policy::BuildFingerprint("UnityException", "System.Bar: bad", "at A.B () [0x00012]"));
}

TEST(NonFatalPolicy, CancellationAndKindComeFromTheFirstMeaningfulLine) {
  EXPECT_EQ(Policy::ExtractFirstMeaningfulLine("\r\n\n  first \nsecond"), "first");
  EXPECT_EQ(Policy::ExtractExceptionKind("System.IO.IOException: disk full\nat x"),
            "System.IO.IOException");
  // A colon in first place leaves no name before it, so the whole line serves as the kind.
  EXPECT_EQ(Policy::ExtractExceptionKind(":leading colon"), ":leading colon");
  EXPECT_EQ(Policy::ExtractExceptionKind("  "), "unknown");
  EXPECT_TRUE(Policy::IsExpectedCancellation(
      "System.OperationCanceledException: The operation was canceled."));
  // The empty first line is skipped before the match, which ignores case.
  EXPECT_TRUE(Policy::IsExpectedCancellation("\nSYSTEM.THREADING.TASKS.TASKCANCELEDEXCEPTION"));
  EXPECT_FALSE(Policy::IsExpectedCancellation("Boom\nOperationCanceledException"));  // second line
  EXPECT_TRUE(Policy::ShouldReportUnityLog(LogType::Exception, "NullReferenceException"));
  // The log type decides first: an error line that names an exception is still not reported.
  EXPECT_FALSE(Policy::ShouldReportUnityLog(LogType::Error, "NullReferenceException"));
  EXPECT_FALSE(Policy::ShouldReportUnityLog(LogType::Exception, "TaskCanceledException: x"));
  EXPECT_FALSE(Policy::ShouldReportExplicitException(" "));
}

TEST(CrashTexts, LimitLengthMarksTheCutAndContextTextsStayOnOneLine) {
  const std::string cut = TNAOTCrashlyticsBridge::LimitLength(std::string(2000, 'x'), 1024);
  // The cut keeps 1024 characters and adds the 14 of the mark, hence 1038.
  EXPECT_EQ(cut.size(), 1038u);
  EXPECT_TRUE(cut.ends_with("...(truncated)"));
  EXPECT_EQ(TNAOTCrashlyticsBridge::LimitLength("short", 1024), "short");
  EXPECT_EQ(TNAOTCrashlyticsBridge::LimitLength("", 4), "");
  // A surrogate pair at the cut is kept out whole.
  EXPECT_EQ(TNAOTCrashlyticsBridge::LimitLength("a\xF0\x9F\x98\x80", 2), "a...(truncated)");
  // The limit is at least 8.
  EXPECT_EQ(TNAOTCrashlyticsBridge::ShortForCrashContext("Home\r\nPage\tTwo", 4),
            "Home  Pa...(truncated)");
  // A carriage return, a line feed and a tab are each replaced by one space, which is why "\r\n"
  // gives two spaces in the case above.
  EXPECT_EQ(TNAOTCrashlyticsBridge::ShortForCrashContext("Home\nPage", 64), "Home Page");
}

// --- the error line limiter

TEST(ErrorLogLimiter, OneLinePerWindowAndAtMostTwentyDistinct) {
  TNUnityErrorLogLimiter limiter(1s, 20);
  EXPECT_TRUE(limiter.TryAcquire("a", T0));
  // The window is half-open: a repeat after 999 ms is refused, and one after exactly a second
  // passes.
  EXPECT_FALSE(limiter.TryAcquire("a", T0 + 999ms));
  EXPECT_TRUE(limiter.TryAcquire("a", T0 + 1s));
  EXPECT_FALSE(limiter.TryAcquire("", T0 + 2s));
  limiter.Reset();
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(limiter.TryAcquire("fp" + std::to_string(i), T0 + 10s));
  EXPECT_FALSE(limiter.TryAcquire("fp20", T0 + 10s + 500ms));
  // At 10.5 seconds the twenty earlier entries still fill the window. At 11 seconds they have
  // expired, so there is room again.
  EXPECT_TRUE(limiter.TryAcquire("fp20", T0 + 11s));
  // A clock that went back forgets everything rather than block for the gap.
  EXPECT_TRUE(limiter.TryAcquire("fp0", T0 + 5s));
}

TEST(ErrorLogLimiter, RefusesAWindowOrCountThatCanLetNothingThrough) {
  EXPECT_THROW(TNUnityErrorLogLimiter(0s, 1), std::out_of_range);
  EXPECT_THROW(TNUnityErrorLogLimiter(1s, 0), std::out_of_range);
  try {
    TNUnityErrorLogLimiter(1s, 0);
  } catch (const std::out_of_range& e) {
    // This check would be skipped if nothing were thrown; the EXPECT_THROW lines above cover that
    // case.
    EXPECT_NE(std::string(e.what()).find("maxReportsPerWindow"), std::string::npos);
  }
}

// --- the non-fatal limiter

TEST(FingerprintLimiter, CooldownsPerFingerprintGloballyAndACapPerSession) {
  // Ten minutes for each fingerprint, one second between any two reports, and three reports per
  // session.
  TNCrashlyticsFingerprintLimiter limiter(10min, 1s, 3);
  EXPECT_TRUE(limiter.TryAcquire("a", T0));
  EXPECT_FALSE(limiter.TryAcquire("b", T0 + 500ms));  // global cooldown
  // The global cooldown counts from the last report let through, at T0. The refused try at 500 ms
  // has not moved it.
  EXPECT_TRUE(limiter.TryAcquire("b", T0 + 1s));
  EXPECT_FALSE(limiter.TryAcquire("a", T0 + 9min));  // its own cooldown
  // Unlike the error line limiter, this one refuses when the clock goes back.
  EXPECT_FALSE(limiter.TryAcquire("c", T0 - 1s));    // the clock went back
  EXPECT_TRUE(limiter.TryAcquire("a", T0 + 10min));
  // The cooldowns are long over, but "a", "b" and "a" again have used up the three reports.
  EXPECT_FALSE(limiter.TryAcquire("d", T0 + 20min));  // three per session
  EXPECT_FALSE(limiter.TryAcquire("", T0 + 20min));
  limiter.Reset();
  EXPECT_TRUE(limiter.TryAcquire("a", T0 + 20min));
  // With no earlier report there is no cooldown to be within.
  EXPECT_FALSE(TNCrashlyticsFingerprintLimiter::IsWithinCooldown(std::nullopt, T0, 1s));
}

// Each case has exactly one bad argument, so the name in the message shows which check fired.
// Cooldowns may be zero but not negative, while the count must be at least one.
TEST(FingerprintLimiter, ConstructorNamesTheBadArgument) {
  struct Case {
    TNCrashlyticsFingerprintLimiter::Duration fingerprint, global;
    int max;
    const char* name;
  };
  const Case cases[] = {{-1s, 0s, 1, "fingerprintCooldown"},
                        {0s, -1s, 1, "globalCooldown"},
                        {0s, 0s, 0, "maxReportsPerSession"}};
  for (const Case& c : cases) {
    try {
      TNCrashlyticsFingerprintLimiter limiter(c.fingerprint, c.global, c.max);
      ADD_FAILURE() << c.name;
    } catch (const std::out_of_range& e) {
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(TNCrashlyticsFingerprintLimiter(0s, 0s, 1));
}

}  // namespace
}  // namespace TovaCommon
