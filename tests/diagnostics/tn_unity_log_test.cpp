/*
 * Checks the two ways log text leaves for the host: normalised JSON records sent through the
 * bridge, and realtime console or network calls made on a separate class. Captured text is
 * refused, passed on as its own JSON object, or wrapped in a new one that is shrunk to a limit and
 * may then gain a realtime marker. Record limits count UTF-16 units, while realtime console text
 * is cut by UTF-8 bytes. The tests compare what the fixture recorded, and a slower reference loop
 * confirms the wrapper's choice of length.
 */
#include "diagnostics/tn_unity_log.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "assets/http_client.h"
#include "diagnostics/host_log_normalizer.h"
#include "engine/json_writer.h"
#include "engine/text.h"
#include "tests/support/log_host_fixture.h"

namespace Tovana::UnityBridge {
namespace {

namespace json = boost::json;
using tn::engine::LogType;
using tn::text::Utf16Length;

// The count is in repetitions, not bytes, so a two-byte unit repeated 3000 times gives 6000 bytes.
std::string Repeat(std::string_view unit, size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

class TNUnityLogTest : public tn::test::LogHostFixture {};

// --- structured lines

TEST_F(TNUnityLogTest, WarningWritesOneCompactLineWithPairedAttributesCutWithoutMarker) {
  const std::string longValue = Repeat("v", 600);
  // The value is cut from 600 characters to 512 with nothing to show it. The trailing "k2" has no
  // partner and leaves no attribute.
  TNUnityLog::Warning("m", "e", {"k", longValue, "k2"});
  TNUnityLog::Error("dup", "e", {"a", "1", "b", "2", "a", "3"});
  ASSERT_EQ(console.size(), 2u);
  EXPECT_EQ(console[0].channel, 1);
  EXPECT_EQ(console[0].text,
            R"({"message":"m","eventName":"e","attributes":{"k":")" + Repeat("v", 512) + R"("}})");
  // A repeated key keeps its first place and takes the later value.
  EXPECT_EQ(console[1].channel, 2);
  EXPECT_EQ(console[1].text, R"({"message":"dup","eventName":"e","attributes":{"a":"3","b":"2"}})");
}

// --- realtime text

TEST(TNUnityLogText, RealtimeTextCutsByUtf8BytesAndNeverSplitsACharacter) {
  const std::string e = Repeat("\xC3\xA9", 3000);  // U+00E9, two bytes each
  // 2048 characters of two bytes fill the 4096 bytes exactly.
  EXPECT_EQ(TNUnityLog::RealtimeText(e, 4096), Repeat("\xC3\xA9", 2048));
  const std::string pair = "\xF0\x9F\x98\x80";  // four bytes, two UTF-16 units
  // Three letters and one four-byte character need 7 bytes. At a limit of 6 the whole character is
  // dropped rather than part of it.
  EXPECT_EQ(TNUnityLog::RealtimeText("abc" + pair, 6), "abc");
  EXPECT_EQ(TNUnityLog::RealtimeText("abc" + pair, 7), "abc" + pair);
  EXPECT_EQ(TNUnityLog::RealtimeText("", 10), "");
  // Invalid bytes come out as U+FFFD (three bytes each), so the host gets valid UTF-8.
  EXPECT_EQ(TNUnityLog::RealtimeText("a\xFF"
                                     "b",
                                     4),
            "a\xEF\xBF\xBD");
  // The limit applies after replacement, which can make the text longer. Here just the bound and
  // the validity are checked, not how many replacement characters an encoded surrogate yields.
  const std::string bad = TNUnityLog::RealtimeText(Repeat("\xED\xA0\x80", 5000), 4096);
  EXPECT_LE(bad.size(), 4096u);
  EXPECT_TRUE(tn::text::IsValidUtf8(bad));
}

// --- bracket tags and prefixes

TEST(TNUnityLogText, BracketTagNeedsALetterAndNoSeparatorsBetweenTheBrackets) {
  struct Case {
    std::string text;
    bool tagged;
    std::string tag;
  };
  // Blanks around a tag are trimmed, as in "[ Tag ]". Digits or symbols are tolerated as long as
  // some letter is present, but a comma, quote, brace or control character rejects the tag
  // outright. The bracket must also open the text.
  const Case cases[] = {
      {"[Net] retry 2", true, "Net"},
      {"[ Tag ] x", true, "Tag"},
      {"[\xC3\xA9t\xC3\xA9] x", true, "\xC3\xA9t\xC3\xA9"},  // any letter, not only ASCII
      {"[1234] x", false, ""},
      {"[\xD9\xA1\xD9\xA2] x", false, ""},         // Arabic-Indic digits are no letters either
      {"[\xE2\x85\xA0] x", false, ""},             // nor is a Roman numeral
      {"[\xD0\x96] x", true, "\xD0\x96"},          // Cyrillic
      {"[\xE4\xB8\xAD] x", true, "\xE4\xB8\xAD"},  // a letter of no case (Lo)
      {"[\xC7\x85] x", true, "\xC7\x85"},          // a title-case letter (Lt)
      {"[\xCA\xB0] x", true, "\xCA\xB0"},          // a modifier letter (Lm)
      // Alphabetic to the C library, but no letters: a circled letter (So), a vowel sign
      // on its own (Mc) and a combining accent (Mn).
      {"[\xE2\x92\xB6] x", false, ""},
      {"[\xE0\xA4\xBE] x", false, ""},
      {"[\xCC\x81] x", false, ""},
      // A letter beyond the Basic Multilingual Plane is two surrogate units: no letter.
      {"[\xF0\x9D\x92\x9C] x", false, ""},
      {"[\xF0\x9D\x92\x9C"
       "a] x",
       true,
       "\xF0\x9D\x92\x9C"
       "a"},
      {"[a,b] x", false, ""},
      {"[a\"b] x", false, ""},
      {"[a{b] x", false, ""},
      {"[a\tb] x", false, ""},  // control character
      {"[] x", false, ""},
      {"[abc", false, ""},
      {"x [abc]", false, ""},
  };
  for (const Case& c : cases) {
    // Starts empty for each case, and the refused cases expect an empty tag, so a refusal must not
    // leave a partial result behind.
    std::string_view tag;
    EXPECT_EQ(HostLogNormalizer::TryGetBracketTag(c.text, tag), c.tagged) << c.text;
    EXPECT_EQ(tag, c.tag) << c.text;
  }
  std::string_view content;
  EXPECT_TRUE(HostLogNormalizer::TryStripPrefix("[LOGAN]  a b ", content));
  EXPECT_EQ(content, "a b");
  EXPECT_FALSE(HostLogNormalizer::TryStripPrefix("[log] a", content));  // case-sensitive
  // This check looks at the shape and does not parse, so braces around arbitrary words are enough
  // to pass it.
  EXPECT_TRUE(HostLogNormalizer::IsPotentialLoganMessage("  {not parsed here}  "));
  EXPECT_FALSE(HostLogNormalizer::IsPotentialLoganMessage("plain text"));
  EXPECT_FALSE(HostLogNormalizer::IsPotentialLoganMessage(" \t "));
}

// --- the host log

TEST_F(TNUnityLogTest, WriteCapturedNormalisesEachKindOfLine) {
  struct Case {
    TNUnityLogLevel level;
    std::string text;
    bool realtime;
    std::optional<std::string> json;  // none: not sent
    std::string wire = "info";
  };
  // Untagged plain text is refused, a "[LOG]" prefix is stripped and the rest wrapped, and a
  // bracket tag stays in the message and is also copied to eventName. Text that is already a JSON
  // object keeps its own form. A prefix with nothing after it is not sent.
  const Case cases[] = {
      {TNUnityLogLevel::Info, "download finished", false, std::nullopt},
      {TNUnityLogLevel::Info, "[LOG] download finished", false,
       R"({"message":"download finished","eventName":"","attributes":{}})"},
      {TNUnityLogLevel::Warn, "[Net] retry 2", true,
       R"({"message":"[Net] retry 2","eventName":"Net","attributes":{},"_realtimeCaptured":true})",
       "warn"},
      {TNUnityLogLevel::Error, " {} ", true, R"({"_realtimeCaptured":true})", "error"},
      {TNUnityLogLevel::Debug, R"({"a":1,"_realtimeCaptured":false})", true,
       R"({"a":1,"_realtimeCaptured":false})", "debug"},
      // The caller's own text, trimmed but not re-serialised.
      {TNUnityLogLevel::Verbose, "  { \"a\" : [1, 2.50] }\n", false, R"({ "a" : [1, 2.50] })",
       "verbose"},
      {TNUnityLogLevel::Info, "{broken", false, std::nullopt},
      {TNUnityLogLevel::Info, "[LOG] {broken", false,
       R"({"message":"{broken","eventName":"","attributes":{}})"},
      {TNUnityLogLevel::Info, "[LOG] [Net] {\"x\":1}", false,
       R"({"message":"[Net] {\"x\":1}","eventName":"Net","attributes":{}})"},
      {TNUnityLogLevel::Info, "[L]", false, std::nullopt},
      {TNUnityLogLevel::Info, "[LOG]    ", false, std::nullopt},
      {TNUnityLogLevel::Info, "{\"a\":\"\xFF\"}", false, std::nullopt},  // invalid UTF-8 is no JSON
      // The wrapper's strings are escaped in it, and the record escapes the wrapper again.
      {TNUnityLogLevel::Info, "[LOG] say \"hi\" \\ \x01 \xFF end", false,
       R"({"message":"say \"hi\" \\ \u0001 )"
       "\xEF\xBF\xBD"  // U+FFFD for the invalid byte
       R"( end","eventName":"","attributes":{}})"},
      // The marker goes only where the text has no "_realtimeCaptured" yet, and an event
      // of that name is such a text.
      {TNUnityLogLevel::Warn, "[_realtimeCaptured] x", true,
       R"({"message":"[_realtimeCaptured] x","eventName":"_realtimeCaptured","attributes":{}})",
       "warn"},
      // A message ending in the name makes the text hold it quoted, so no marker either;
      // the name unquoted is no member, and the marker goes on.
      {TNUnityLogLevel::Info, "[Net] x\"_realtimeCaptured", true,
       R"({"message":"[Net] x\"_realtimeCaptured","eventName":"Net","attributes":{}})"},
      {TNUnityLogLevel::Info, "[Net] _realtimeCaptured x", true,
       R"({"message":"[Net] _realtimeCaptured x","eventName":"Net","attributes":{},)"
       R"("_realtimeCaptured":true})"},
      // Escapes in a marked wrapper, written escaped once more into the record.
      {TNUnityLogLevel::Info, "[Net] say \"hi\" \\ \x01", true,
       R"({"message":"[Net] say \"hi\" \\ \u0001","eventName":"Net","attributes":{},)"
       R"("_realtimeCaptured":true})"},
  };
  for (const Case& c : cases) {
    // Records pile up over the cases, so success is judged by the growth of the count rather than
    // by its total.
    const size_t before = HostLogRecords().size();
    const bool sent = TNUnityLog::WriteCaptured(c.level, c.text, c.realtime);
    const auto records = HostLogRecords();
    EXPECT_EQ(sent, c.json.has_value()) << c.text;
    ASSERT_EQ(records.size(), before + (c.json ? 1 : 0)) << c.text;
    // For a refused line the last record would belong to an earlier case, so the checks below must
    // be skipped.
    if (!c.json) continue;
    EXPECT_EQ(records.back().at("level"), c.wire.c_str()) << c.text;
    // Reading the member as a string undoes the envelope's escaping, so the comparison sees the
    // record text with its own escapes intact.
    EXPECT_EQ(records.back().at("json").as_string(), *c.json) << c.text;
    EXPECT_EQ(records.back().begin()->key(), "level");  // "level" comes first
  }
}

TEST_F(TNUnityLogTest, LongMessagesShrinkToTheLimitWithoutSplittingCharacters) {
  struct Case {
    std::string name;
    std::string message;
  };
  // The inputs put source length and serialized length far apart. A quote serializes to 2 units
  // and \x01 to 6, so 5000 such pairs grow from 10000 units to 40000. An emoji is four bytes but
  // two units, so counting bytes would give a different cut.
  const Case cases[] = {
      {"ascii", Repeat("x", 10000)},
      {"escapes grow the text", Repeat("\"\x01", 5000)},
      {"quotes and backslashes", Repeat("ab\"cd\\ef", 1250)},
      {"surrogate pairs", Repeat("\xF0\x9F\x98\x80", 5000)},
      {"invalid bytes and encoded surrogates", Repeat("\xFF\xED\xA0\x80", 2500)},
      {"one megabyte", Repeat("abcdefgh", 131072)},
  };
  for (const Case& c : cases) {
    for (bool realtime : {false, true}) {
      SCOPED_TRACE(c.name + (realtime ? " realtime" : ""));
      // The "[LOG] " prefix forces the wrapping path, the one that shortens a message; it is not
      // part of the message that gets measured.
      ASSERT_TRUE(TNUnityLog::WriteCaptured(TNUnityLogLevel::Info, "[LOG] " + c.message, realtime));
      // Copies the text out at once, because the records are returned by value and are gone at the
      // end of this statement.
      const std::string text(HostLogRecords().back().at("json").as_string());
      EXPECT_TRUE(tn::text::IsValidUtf8(text));
      // The record is the normaliser's wrapper, found in at most four shrink rounds.
      const size_t limit = realtime ? TNUnityLog::MaxHostLogJsonLengthBeforeMarker
                                    : TNUnityLog::MaxHostLogJsonLength;
      std::string wrapped;
      HostLogNormalizer::Effort effort;
      // Repeats the normalisation with the same limit, both to compare the text and to learn how
      // many rounds it took.
      ASSERT_TRUE(HostLogNormalizer::TryNormalizeMessageJson("[LOG] " + c.message, limit, wrapped,
                                                             &effort));
      // The marker is appended after fitting, which is why a realtime line is fitted to the
      // smaller limit: the marker then has room.
      EXPECT_EQ(realtime ? HostLogNormalizer::AppendRealtimeCapturedMarker(wrapped) : wrapped,
                text);
      EXPECT_GE(effort.wrapRounds, 1);
      EXPECT_LE(effort.wrapRounds, 4);
      const json::object wrapper = json::parse(text).as_object();
      const std::string shown(wrapper.at("message").as_string());
      EXPECT_TRUE(shown.ends_with("...(truncated)"));
      if (realtime) {
        EXPECT_EQ(wrapper.at("_realtimeCaptured"), true);
        const std::string_view marker = ",\"_realtimeCaptured\":true}";
        ASSERT_TRUE(text.ends_with(marker));
        // The marker text is 26 units long and includes the closing brace it took over. Removing
        // it and adding 1 for that brace gives the length before marking, a net difference of 25.
        EXPECT_LE(Utf16Length(text) - marker.size() + 1,
                  TNUnityLog::MaxHostLogJsonLengthBeforeMarker);
      } else {
        EXPECT_LE(Utf16Length(text), TNUnityLog::MaxHostLogJsonLength);
        // Fitted closely: the loop does not give away more than a few units.
        EXPECT_GT(Utf16Length(text), TNUnityLog::MaxHostLogJsonLength - 64);
      }
    }
  }
}

// The wrapper's shrink loop done the slow way: serialise the whole wrapper every round.
std::string ReferenceWrapper(std::string_view message, std::optional<std::string_view> eventName,
                             size_t maxLength) {
  // The event name is cut to 128 units before invalid bytes are replaced, while the message is
  // repaired first and cut later. The order matters when comparing with the normaliser.
  const std::string event =
      tn::text::SanitizeUtf8(tn::text::Utf16Prefix(eventName.value_or(""), 128));
  const std::string text = tn::text::SanitizeUtf8(message);
  auto serialise = [&](const std::string& shown) {
    json::object o;
    o["message"] = shown;
    o["eventName"] = event;
    o["attributes"] = json::object();
    return tn::json::Serialize(o);
  };
  // Measures the wrapper with an empty message, which is 45 units when the event name is empty
  // too. Escapes in the event name are part of this fixed cost.
  const size_t base = Utf16Length(serialise(""));
  const size_t length = Utf16Length(text);
  // The first guess assumes that no character grows when escaped. If the fixed part alone exceeds
  // the limit, the budget starts at zero instead of wrapping below it.
  size_t budget = std::min(length, maxLength > base ? maxLength - base : 0);
  // Suppose the limit is 100, the base 45 and the message 40 quotes. The first round yields 125
  // units, 25 over, with 80 units of message. The step is 25 * 40 / 80 rounded up, 13, leaving a
  // budget of 27. That holds 13 quotes and the 14-unit truncation text, so the second round gives
  // 85 units and returns.
  for (;;) {
    const std::string out =
        serialise(budget < length ? HostLogNormalizer::TruncateMarkedMessage(text, budget) : text);
    const size_t n = Utf16Length(out);
    // A budget of zero ends the loop even when the result is still too long, because nothing is
    // left to remove.
    if (n <= maxLength || budget == 0) return out;
    const uint64_t over = n - maxLength;
    // At least 1, so the division below is defined even if the message added nothing.
    const uint64_t grown = std::max<uint64_t>(1, n - base);
    // Rounding up and the minimum of 1 make the budget fall on each round, so the loop must end.
    const uint64_t step = std::max<uint64_t>(1, (over * budget + grown - 1) / grown);
    // The comparison comes before the subtraction because the budget is unsigned and would wrap to
    // a huge value.
    budget = step >= budget ? 0 : budget - step;
  }
}

TEST(TNUnityLogText, WrapperPicksTheSameBudgetAsTheRoundByRoundLoop) {
  // A fixed seed repeats the same 400 messages on each run, so a reported case number can be
  // reproduced.
  std::mt19937 rng(42);
  const std::vector<std::string> pieces = {
      "a",    "\\",       "\"", "\x01", "\n", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
      "\xFF", "abcdefgh", " "};
  for (int i = 0; i < 400; ++i) {
    // The letters at both ends keep blanks and newlines among the random pieces away from the
    // edges, where trimming would remove them and the reference would no longer match.
    std::string message = "x";
    for (size_t n = rng() % 2500; n > 0; --n) message += pieces[rng() % pieces.size()];
    message += "y";
    // The limit alternates by twos and the tag comes by threes, so six consecutive cases cover all
    // four combinations.
    const size_t limit = i % 2 == 0 ? TNUnityLog::MaxHostLogJsonLength
                                    : TNUnityLog::MaxHostLogJsonLengthBeforeMarker;
    const bool tagged = i % 3 == 0;
    std::string normalized;
    ASSERT_TRUE(HostLogNormalizer::TryNormalizeMessageJson(
        (tagged ? "[Ta\\g] " : "[LOG] ") + message, limit, normalized));
    // A tagged message keeps its tag in the text, whereas "[LOG] " is stripped. The backslash in
    // the tag has to be escaped in both the message and the event name.
    const std::string expected = tagged ? ReferenceWrapper("[Ta\\g] " + message, "Ta\\g", limit)
                                        : ReferenceWrapper(message, std::nullopt, limit);
    ASSERT_EQ(normalized, expected) << "case " << i;
  }
}

TEST_F(TNUnityLogTest, AJsonObjectThatOnlyFitsWithoutTheMarkerIsSentUnmarked) {
  // The object is 8 + 4080 + 2 = 4090 units long. The assertion below confirms it lies above the
  // limit for marked text, without which the test would prove nothing.
  const std::string object = "{\"pad\":\"" + Repeat("p", 4080) + "\"}";
  ASSERT_GT(Utf16Length(object), TNUnityLog::MaxHostLogJsonLengthBeforeMarker);
  ASSERT_TRUE(TNUnityLog::WriteCaptured(TNUnityLogLevel::Info, object, true));
  // An object is sent whole or not at all, since cutting it as a wrapped message is cut would
  // break its syntax.
  EXPECT_EQ(HostLogRecords().back().at("json").as_string(), object);
  // Beyond the overall limit it is not sent at all.
  EXPECT_FALSE(TNUnityLog::WriteCaptured(TNUnityLogLevel::Info,
                                         "{\"pad\":\"" + Repeat("p", 4100) + "\"}", false));
}

TEST_F(TNUnityLogTest, DeepNestingIsValidatedWithoutRecursionAndNeverCrashes) {
  // 600 levels make 600 * 5 + 1 + 600 = 3601 units, short enough to be sent unchanged. The fixture
  // parses the envelope, where this is a plain string, so Boost.JSON's default depth limit of 32
  // is not reached.
  const std::string deep = Repeat("{\"a\":", 600) + "1" + Repeat("}", 600);
  ASSERT_TRUE(TNUnityLog::WriteCaptured(TNUnityLogLevel::Info, deep, false));
  EXPECT_EQ(HostLogRecords().back().at("json").as_string(), deep);
  // The braces never close, so this is no object. The prefix lets it through as a message, which
  // is then shortened.
  const std::string unbalanced = "[LOG] " + Repeat("{", 100000);
  ASSERT_TRUE(TNUnityLog::WriteCaptured(TNUnityLogLevel::Info, unbalanced, false));
  EXPECT_LE(Utf16Length(HostLogRecords().back().at("json").as_string()), 4096u);
}

TEST_F(TNUnityLogTest, RefusedLinesWarnOrStaySilent) {
  EXPECT_FALSE(TNUnityLog::WriteCaptured(TNUnityLogLevel::Info, "  \n ", false));
  EXPECT_EQ(ConsoleCount("TNUnityLog: Empty JSON was not sent to Native."), 1u);
  // The text is a valid object, so the refusal can come from the level alone.
  EXPECT_FALSE(TNUnityLog::WriteCaptured(static_cast<TNUnityLogLevel>(7), "{\"a\":1}", false));
  EXPECT_EQ(ConsoleCount("TNUnityLog: Unsupported level: 7."), 1u);
  EXPECT_TRUE(HostLogRecords().empty());
  // A transport that fails makes the write fail.
  host.SetMethodFails(tn::test::BridgeClass, "onUnityMessage", true, 1);
  EXPECT_FALSE(TNUnityLog::WriteCaptured(TNUnityLogLevel::Info, "{\"a\":1}", false));
}

TEST(TNUnityLogText, RealtimeMarkerKeepsTheObjectValid) {
  // Existing white space is kept. An empty object gets no comma before the marker, while one with
  // members does, placed right before the closing brace.
  EXPECT_EQ(HostLogNormalizer::AppendRealtimeCapturedMarker("{ \n }"),
            "{ \n \"_realtimeCaptured\":true}");
  EXPECT_EQ(HostLogNormalizer::AppendRealtimeCapturedMarker(R"({"a":1 })"),
            R"({"a":1 ,"_realtimeCaptured":true})");
  // A budget below the 14 units of the truncation text cuts that text itself, so 3 units leave
  // just the dots and no message.
  EXPECT_EQ(HostLogNormalizer::TruncateMarkedMessage("abcdef", 3), "...");
  EXPECT_EQ(HostLogNormalizer::TruncateMarkedMessage("abcdef", 0), "");
  EXPECT_EQ(HostLogNormalizer::TruncateMarkedMessage(Repeat("\xF0\x9F\x98\x80", 10), 17),
            "\xF0\x9F\x98\x80"
            "...(truncated)");  // 3 units kept: the second pair would split
}

// --- realtime console and network log

TEST_F(TNUnityLogTest, RealtimeConsoleAsksIsActiveOncePerFrameAndMapsLevels) {
  // No frame runs between these writes, so they share a single isActive answer. The empty message
  // is refused and adds no host call.
  EXPECT_TRUE(TNUnityLog::WriteRealtimeConsole(LogType::Exception, "boom", "at x"));
  EXPECT_TRUE(TNUnityLog::WriteRealtimeConsole(LogType::Warning, "careful", ""));
  EXPECT_TRUE(TNUnityLog::WriteRealtimeConsole(LogType::Log, "hello", ""));
  EXPECT_TRUE(TNUnityLog::WriteRealtimeConsole(LogType::Assert, "a", ""));
  EXPECT_FALSE(TNUnityLog::WriteRealtimeConsole(LogType::Log, "", ""));
  EXPECT_EQ(Calls(tn::test::RealtimeClass, "isActive").size(), 1u);
  const auto lines = Calls(tn::test::RealtimeClass, "logConsole");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].args, (std::vector<std::optional<std::string>>{"error", "boom", "at x"}));
  EXPECT_EQ(*lines[1].args[0], "warn");
  EXPECT_EQ(*lines[2].args[0], "info");
  EXPECT_EQ(*lines[3].args[0], "error");

  // The host switches capture off: the next frame asks again and sends nothing.
  host.SetBool(tn::test::RealtimeClass, "isActive", false);
  // The answer is held for the current frame, so the switched-off state is noticed after a new one
  // begins. The two quiet writes then show that a negative answer is reused as well.
  Frame();
  EXPECT_FALSE(TNUnityLog::WriteRealtimeConsole(LogType::Log, "quiet", ""));
  EXPECT_FALSE(TNUnityLog::WriteRealtimeConsole(LogType::Log, "quiet", ""));
  EXPECT_EQ(Calls(tn::test::RealtimeClass, "isActive").size(), 2u);
  EXPECT_EQ(Calls(tn::test::RealtimeClass, "logConsole").size(), 4u);
}

TEST_F(TNUnityLogTest, AFailedThreeArgumentCallSwitchesToTwoArgumentsForGood) {
  // The last argument selects the form by its argument count, so the two-argument form still
  // works.
  host.SetMethodFails(tn::test::RealtimeClass, "logConsole", true, 3);
  const std::string big = Repeat("\xE4\xB8\xAD", 2000);  // 6000 bytes
  EXPECT_TRUE(TNUnityLog::WriteRealtimeConsole(LogType::Log, big, "stack"));
  EXPECT_TRUE(TNUnityLog::WriteRealtimeConsole(LogType::Log, "second", "stack"));
  const auto lines = Calls(tn::test::RealtimeClass, "logConsole");
  // Two writes make three calls: the failed attempt, its retry without the stack, and the second
  // write, which goes straight to the short form.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].args.size(), 3u);  // failed
  // The retry still obeys the byte limit: 1365 characters of three bytes make 4095, and one more
  // would make 4098.
  EXPECT_EQ(lines[1].args,
            (std::vector<std::optional<std::string>>{"info", Repeat("\xE4\xB8\xAD", 1365)}));
  EXPECT_EQ(lines[2].args, (std::vector<std::optional<std::string>>{"info", "second"}));
  // Failing in the two-argument form too counts as not delivered.
  host.SetMethodFails(tn::test::RealtimeClass, "logConsole", true, 2);
  EXPECT_FALSE(TNUnityLog::WriteRealtimeConsole(LogType::Log, "third", ""));
}

TEST_F(TNUnityLogTest, AMissingRealtimeClassCostsOneLookupPerProcess) {
  host.SetClassMissing(tn::test::RealtimeClass);
  EXPECT_FALSE(TNUnityLog::WriteRealtimeConsole(LogType::Log, "a", ""));
  Frame();
  EXPECT_FALSE(TNUnityLog::WriteRealtimeConsole(LogType::Log, "b", ""));
  // The network path relies on the same remembered lookup as the console path, so it fails without
  // asking the host again.
  EXPECT_FALSE(TNUnityLog::WriteRealtimeNetwork("{}"));
  host.SetClassMissing(tn::test::RealtimeClass,
                       false);  // the host gaining the class later changes nothing
  Frame();
  EXPECT_FALSE(TNUnityLog::WriteRealtimeConsole(LogType::Log, "c", ""));
  EXPECT_EQ(Lookups(tn::test::RealtimeClass), 1u);
}

TEST_F(TNUnityLogTest, NetworkLogSkipsTheActiveCheckAndSendsThePayloadWhole) {
  // Capture is reported as off, so a network write that consulted the flag would fail here.
  host.SetBool(tn::test::RealtimeClass, "isActive", false);
  // At more than 9000 bytes the payload is well above the limit seen for console text, so any cut
  // would show in the comparison.
  const std::string payload = "{\"body\":\"" + Repeat("b", 9000) + "\"}";
  EXPECT_TRUE(TNUnityLog::WriteRealtimeNetwork(payload));
  EXPECT_FALSE(TNUnityLog::WriteRealtimeNetwork(""));
  const auto calls = Calls(tn::test::RealtimeClass, "logNetwork");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(*calls[0].args[0], payload);
  EXPECT_TRUE(Calls(tn::test::RealtimeClass, "isActive").empty());
  host.SetMethodFails(tn::test::RealtimeClass, "logNetwork", true, 1);
  EXPECT_FALSE(TNUnityLog::WriteRealtimeNetwork(payload));
}

TEST(TNUnityLogText, ResponseLengthOnlyForInMemoryTransfers) {
  tn::assets::HttpTransfer memory;
  memory.body = "{\"ok\":true}";
  // The 11 expected below is the byte length of this body.
  memory.bytesReceived = memory.body.size();
  EXPECT_EQ(TNUnityLog::GetRealtimeResponseLength(&memory), 11);
  // Bytes were received but the body is empty, so there is no text in memory to measure and the
  // result is -1, not 4096.
  tn::assets::HttpTransfer file;
  file.bytesReceived = 4096;  // went to disk
  EXPECT_EQ(TNUnityLog::GetRealtimeResponseLength(&file), -1);
  const std::string other = "not a transfer";
  EXPECT_EQ(TNUnityLog::GetRealtimeResponseLength(&other), -1);
  // The cast gives the null pointer the transfer type, so this checks a missing transfer rather
  // than an unrelated type.
  EXPECT_EQ(
      TNUnityLog::GetRealtimeResponseLength(static_cast<const tn::assets::HttpTransfer*>(nullptr)),
      -1);
}

}  // namespace
}  // namespace Tovana::UnityBridge
