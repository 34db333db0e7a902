/*
 * Runs the logger against a headless engine and checks the finished console lines: prefix,
 * channel, colour markup and what is left when a format cannot be applied. The composite formatter
 * is also tested by itself from a table, which needs no engine.
 */
#include "diagnostics/tn_logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_host_fixture.h"

namespace {

using Arg = TNLogger::Arg;

class TNLoggerTest : public tn::test::LogHostFixture {};

TEST_F(TNLoggerTest, LinesCarryFrameTimeAndTagOnTheKindsChannel) {
  // Both steps are exact in binary, so the clock holds exactly 1.0625. Rounding ties to even would
  // print 1.062 instead of 1.063.
  Frame(0.0625);
  Frame(1.0);  // 1.0625 s: a tie at three decimals, which goes away from zero
  TNLogger::Log("Init", "ready");
  TNLogger::LogWarning("Init", "slow");
  TNLogger::LogError("Init", "failed");
  TNLogger::Output(tn::engine::LogType::Exception, "Init", "plain", std::nullopt, {});
  ASSERT_EQ(console.size(), 4u);
  EXPECT_EQ(console[0].text, "[2] [1.063] <color=white>[Init]</color> ready");
  EXPECT_EQ(console[0].channel, 0);
  EXPECT_EQ(console[1].channel, 1);
  EXPECT_EQ(console[2].channel, 2);
  EXPECT_EQ(console[3].channel, 0);  // only warning and error leave the plain channel
}

TEST_F(TNLoggerTest, ABadFormatKeepsTheContentAndListsTheArguments) {
  // Placeholder 1 has no argument, so nothing is substituted, not even placeholder 0, and the raw
  // format is written with its arguments.
  TNLogger::Log("Init", "step {0} of {1}", std::nullopt, {2});
  TNLogger::Log("Init", "step {0} of {1}", std::nullopt, {2, 5});
  // A null argument is listed as empty text, which gives the leading comma in "args=,b,True".
  TNLogger::Log("Init", "x {0", std::nullopt, {std::nullopt, "b", true});
  TNLogger::Log("Init", "p {1}", std::nullopt, {0.3f});
  ASSERT_EQ(console.size(), 4u);
  EXPECT_TRUE(console[0].text.ends_with("</color> step {0} of {1} | args=2")) << console[0].text;
  EXPECT_TRUE(console[1].text.ends_with("</color> step 2 of 5")) << console[1].text;
  EXPECT_TRUE(console[2].text.ends_with("</color> x {0 | args=,b,True")) << console[2].text;
  EXPECT_TRUE(console[3].text.ends_with("</color> p {1} | args=0.3")) << console[3].text;
}

TEST_F(TNLoggerTest, ColourWrapsTheContentAndDisabledLoggingWritesNothing) {
  TNLogger::Log("Res", "cached {0}", TNLogger::Color::Cyan(), {"1.0.2"});
  TNLogger::Log("Res", "warn", TNLogger::Color::Yellow());
  ASSERT_EQ(console.size(), 2u);
  EXPECT_TRUE(console[0].text.ends_with("[Res]</color> <color=#00FFFF>cached 1.0.2</color>"));
  EXPECT_TRUE(console[1].text.ends_with("<color=#FFEB04>warn</color>"));
  // The switch is static and outlives this test, so it must be turned on again. The check in
  // between is an EXPECT, which lets the restoring line run even when it fails.
  TNLogger::EnableLog = false;
  TNLogger::LogError("Res", "hidden");
  EXPECT_EQ(console.size(), 2u);
  TNLogger::EnableLog = true;
}

TEST(TNLoggerFormat, CompositeFormattingFollowsItsPlaceholderRules) {
  struct Case {
    std::string format;
    std::vector<Arg> args;
    std::optional<std::string> out;  // none: invalid
  };
  // A positive width pads on the left and a negative one on the right, so "ab" at width 5 gets
  // three spaces. D4 and x4 pad with zeros: 42 gives 0042 and 255 gives 00ff.
  const Case cases[] = {
      {"{0}/{1}/{0}", {"a", 7}, "a/7/a"},
      {"{0:F3} {1:F1} {2:F0}", {1.23456, 2, 2.6}, "1.235 2.0 3"},
      {"[{0,5}] [{0,-5}]", {"ab"}, "[   ab] [ab   ]"},
      {"{{literal}} {0}", {1}, "{literal} 1"},
      {"{0:D4} {1:X} {1:x4}", {42, 255}, "0042 FF 00ff"},
      {"{0:0.##} {1:0.##} {2:0.00}", {2.5, 3.0, 0.126}, "2.5 3 0.13"},
      {"{0:N0} {1:N2}", {1234567, 1234.5}, "1,234,567 1,234.50"},
      {"{0} {1} {2}", {true, false, std::nullopt}, "True False "},
      {"{0} {1}", {0.1, 1e20}, "0.1 1E+20"},
      // A float prints with its own shortest digits, not those of the double it widens to.
      {"{0} {1} {2:F2}", {0.1f, 1e9f, 0.1f}, "0.1 1E+09 0.10"},
      {"{0:F2}", {"text ignores formats"}, "text ignores formats"},
      {"{1}", {1}, std::nullopt},
      {"{0", {1}, std::nullopt},
      {"a } b", {1}, std::nullopt},
      {"{x}", {1}, std::nullopt},
      {"{0:D}", {1.5}, std::nullopt},  // D takes integers only
      {"{0:Q}", {1}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string out;
    const bool ok = TNLogger::TryFormat(c.format, c.args, out);
    EXPECT_EQ(ok, c.out.has_value()) << c.format;
    // Testing both sides keeps a wrongly accepted format from reading an empty optional, so the
    // remaining cases still run.
    if (ok && c.out) {
      EXPECT_EQ(out, *c.out) << c.format;
    }
  }
}

}  // namespace
