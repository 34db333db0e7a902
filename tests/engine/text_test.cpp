#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "engine/escaped_prefix_scanner.h"
#include "engine/json_writer.h"
#include "engine/text.h"
#include "engine/unicode_letters.h"

namespace tn {
namespace {

TEST(Utf16, LengthAndPrefixCountUnitsAndKeepCharactersWhole) {
  struct Case {
    std::string text;
    size_t units;
    size_t cut;
    std::string prefix;
  };
  const Case cases[] = {
      {"", 0, 3, ""},
      {"abc", 3, 2, "ab"},
      {"h\xC3\xA9llo", 5, 2, "h\xC3\xA9"},
      {"\xF0\x9F\x98\x80x", 3, 1, ""},                  // a pair is not split
      {"\xF0\x9F\x98\x80x", 3, 2, "\xF0\x9F\x98\x80"},  // but fits whole
      {"a\xFF"
       "b",
       3, 2, "a\xFF"},                 // an invalid byte is one unit
      {"\xED\xA0\x80", 3, 1, "\xED"},  // encoded surrogate: three bad bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::Utf16Length(c.text), c.units) << c.text;
    EXPECT_EQ(text::Utf16Prefix(c.text, c.cut), c.prefix) << c.text;
  }
}

TEST(Utf8, BytePrefixStopsBeforeAPartialCharacter) {
  EXPECT_EQ(text::Utf8BytePrefix("a\xE4\xB8\xAD", 3), "a");
  EXPECT_EQ(text::Utf8BytePrefix("a\xE4\xB8\xAD", 4), "a\xE4\xB8\xAD");
}

TEST(Utf8, DecodeReadsCharactersAndInvalidBytesAsTheHostDoes) {
  struct Case {
    std::string text;
    size_t length;  // bytes taken by the first character
    char32_t cp;
    bool valid;  // the whole text
  };
  const Case cases[] = {
      {"a", 1, U'a', true},
      {"\xC3\xA9", 2, 0xE9, true},
      {"\xE2\x82\xAC", 3, 0x20AC, true},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, true},
      {"\xEF\xBF\xBD", 3, 0xFFFD, true},       // a real U+FFFD is three bytes
      {"\xC0\xAF", 1, 0xFFFD, false},          // overlong
      {"\xE0\x80\xAF", 1, 0xFFFD, false},      // overlong
      {"\xED\xA0\x80", 1, 0xFFFD, false},      // an encoded surrogate
      {"\xF4\x90\x80\x80", 1, 0xFFFD, false},  // beyond U+10FFFF
      {"\xE2\x82", 1, 0xFFFD, false},          // cut short
      {"\x80", 1, 0xFFFD, false},              // a lone continuation byte
      {"abcdefgh\xFF", 1, U'a', false},        // found past the first ASCII word
  };
  for (const Case& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(text::DecodeUtf8(c.text, 0, cp), c.length) << c.text;
    EXPECT_EQ(cp, c.cp) << c.text;
    EXPECT_EQ(text::IsValidUtf8(c.text), c.valid) << c.text;
  }
  char32_t cp = 0;
  EXPECT_EQ(text::DecodeUtf8("ab", 2, cp), 0u);  // at the end
  EXPECT_EQ(cp, char32_t{0xFFFD});
}

TEST(Utf16Unit, LettersAndDigitsOfThePlaneTheHostClassifies) {
  EXPECT_TRUE(text::IsUtf16UnitDecimalDigit(U'7'));
  EXPECT_TRUE(text::IsUtf16UnitDecimalDigit(0x0669));    // ARABIC-INDIC DIGIT NINE
  EXPECT_TRUE(text::IsUtf16UnitDecimalDigit(0xFF10));    // FULLWIDTH DIGIT ZERO
  EXPECT_FALSE(text::IsUtf16UnitDecimalDigit(0x00B2));   // SUPERSCRIPT TWO is No
  EXPECT_FALSE(text::IsUtf16UnitDecimalDigit(0x1D7CE));  // beyond the plane: a pair
  EXPECT_FALSE(text::IsUtf16UnitDecimalDigit(U'a'));
  EXPECT_TRUE(text::IsUtf16UnitLetter(0x00E9));
  EXPECT_FALSE(text::IsUtf16UnitLetter(0x20000));  // a letter, but two units to the host
  EXPECT_TRUE(text::IsUnicodeLetter(0x20000));
  EXPECT_TRUE(text::IsControl(0x1F) && text::IsControl(0x7F) && text::IsControl(0x9F));
  EXPECT_FALSE(text::IsControl(U' ') || text::IsControl(0xA0));
}

TEST(Text, TrimRemovesUnicodeSpaces) {
  // A space at one end only, ASCII or not, and texts whose ends are ASCII but not spaces.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" \t\xE3\x80\x80x y\xC2\xA0\n", "x y"},
      {"x\xC2\xA0", "x"},
      {"x\xE2\x80\xA8", "x"},
      {"x\xE2\x81\x9F", "x"},
      {"\xE3\x80\x80x", "x"},
      {"x\r", "x"},
      {"\vx", "x"},
      {"x", "x"},
      {"[Net] a b", "[Net] a b"},
      {"\xC3\xA9 \xC3\xA9", "\xC3\xA9 \xC3\xA9"},
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},  // U+200B is no white space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::Trim(in), out) << in;
  EXPECT_TRUE(text::IsNullOrWhiteSpace(" \xE2\x80\x83 "));
  EXPECT_FALSE(text::IsNullOrWhiteSpace("\xE2\x80\x83x"));
}

TEST(Text, NearestNameFindsTyposWithinTheLimitWithoutRegardToCase) {
  struct Case {
    std::string_view a, b;
    size_t distance;  // with a limit of 2: anything over reads 3
  };
  const Case cases[] = {
      {"builtinDIr", "builtinDir", 0},
      {"bundel", "bundle", 2},
      {"dataDr", "dataDir", 1},
      {"", "ab", 2},
      {"kind", "file", 3},
      {"x", "location", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::EditDistanceIgnoreCaseAscii(c.a, c.b, 2), c.distance) << c.a << " " << c.b;
    EXPECT_EQ(text::EditDistanceIgnoreCaseAscii(c.b, c.a, 2), c.distance) << c.b << " " << c.a;
  }
  using namespace std::string_view_literals;
  const auto known = {"builtinDir"sv, "dataDir"sv, "device"sv};
  EXPECT_EQ(text::NearestName("dataDIR", known, 2), "dataDir");
  EXPECT_EQ(text::NearestName("devic", known, 2), "device");
  EXPECT_EQ(text::NearestName("somethingElse", known, 2), "");
}

TEST(JsonWriter, CompactInsertionOrderAndDoublesThatStayDoubles) {
  boost::json::object o;
  o["z"] = 1;
  o["a"] = 3.0;
  o["q"] = 0.25;
  o["big"] = 1e20;
  o["nan"] = std::nan("");
  o["s"] = "quote\" back\\ nl\n ctl\x01 \xC3\xA9";
  o["arr"] = boost::json::array{nullptr, true, -5, 18446744073709551615ULL};
  EXPECT_EQ(
      json::Serialize(o),
      R"({"z":1,"a":3.0,"q":0.25,"big":1.0E+20,"nan":null,"s":"quote\" back\\ nl\n ctl\u0001 )"
      "\xC3\xA9"
      R"(","arr":[null,true,-5,18446744073709551615]})");
}

TEST(JsonWriter, IndentedFormPutsEachMemberAndElementOnItsOwnLine) {
  const boost::json::value doc =
      boost::json::parse(R"({"a":1,"b":[1,{"c":"x\"y","d":[]}],"e":{},"f":2.0,"g":[[null]]})");
  EXPECT_EQ(json::SerializeIndented(doc),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": \"x\\\"y\",\n"
            "      \"d\": []\n"
            "    }\n"
            "  ],\n"
            "  \"e\": {},\n"
            "  \"f\": 2.0,\n"
            "  \"g\": [\n"
            "    [\n"
            "      null\n"
            "    ]\n"
            "  ]\n"
            "}");
  EXPECT_EQ(json::SerializeIndented(boost::json::array{}), "[]");
  EXPECT_EQ(json::SerializeIndented(boost::json::value(0.5)), "0.5");
}

// Plain digits from 1e-5 up to below 1e15, the exponent form outside; each boundary from
// both sides, and the shortest digits that read back as the same double.
TEST(JsonWriter, DoublesShowAFractionalPartInTheRuntimesForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3, "3.0"},
      {-3, "-3.0"},
      {0.25, "0.25"},
      {100000, "100000.0"},
      {1.7e12, "1700000000000.0"},
      {1734921600123.0, "1734921600123.0"},
      {0.0001, "0.0001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      // 1e15 from below and above
      {999999999999999.0, "999999999999999.0"},
      {999999999999999.9, "999999999999999.9"},
      {1e15, "1.0E+15"},
      {-1e15, "-1.0E+15"},
      {1234567890123456.0, "1.234567890123456E+15"},
      {1e20, "1.0E+20"},
      {1.5e300, "1.5E+300"},
      {1.7976931348623157e308, "1.7976931348623157E+308"},
      // 1e-5 from above and below
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {-1e-5, "-0.00001"},
      {9.999999999999999e-6, "9.999999999999999E-06"},
      {1e-6, "1.0E-06"},
      {1.5e-7, "1.5E-07"},
      {1e-300, "1.0E-300"},
      {5e-324, "5.0E-324"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::AppendDouble(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.value) << out;
  }
}

// The escape scan reads sixteen bytes at a time, the last ones from a padded copy, and the
// writer moves from its stack buffer to the string's storage as the text grows: every
// position of an escape, every length around the blocks, and texts that cross the buffer,
// against a plain escaper.
TEST(JsonWriter, EscapesLikeAPlainEscaperAtEveryPositionAndLength) {
  const auto plain = [](std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else if (u < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", u);
        out += c == '\b' ? "\\b" : c == '\f' ? "\\f" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : buf;
      } else {
        out += c;
      }
    }
    return out + '"';
  };
  const char specials[] = {'"', '\\', '\n', '\x01', '\x1f', '\t', ' ', '\x7f', '\xc3'};
  for (size_t length = 0; length <= 50; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (const char special : specials) {
        std::string text(length, 'a');
        text[at] = special;
        std::string out = "x";
        json::AppendString(out, text);
        ASSERT_EQ(out, "x" + plain(text)) << length << " " << at;
        // Twice: the escaped text escaped again, in one pass.
        std::string twice;
        json::Writer(twice).EscapedTwice(text);
        ASSERT_EQ('"' + twice + '"', plain(out.substr(2, out.size() - 3))) << length << " " << at;
      }
    }
  }
  std::string mixed;
  for (int i = 0; mixed.size() < 9000; ++i) mixed += i % 7 == 0 ? "q\"\x02\\" : "lesson step ";
  boost::json::array many;
  for (int i = 0; i < 50; ++i) many.emplace_back(mixed.substr(0, static_cast<size_t>(i) * 90));
  std::string expected = "[";
  for (const auto& item : many)
    expected += (expected.size() > 1 ? "," : "") + plain(item.as_string());
  EXPECT_EQ(json::Serialize(many), expected + "]");
  std::string out = "head ";
  json::AppendString(out, mixed);
  EXPECT_EQ(out, "head " + plain(mixed));
  // Every byte escaped: the text grows sixfold while it is written.
  const std::string controls(5000, '\x01');
  out.clear();
  json::AppendString(out, controls);
  EXPECT_EQ(out, plain(controls));
  std::string twice;
  json::Writer(twice).EscapedTwice(controls);
  EXPECT_EQ('"' + twice + '"', plain(out.substr(1, out.size() - 2)));
}

// The scanner measures what the writer writes: for every limit, asked in a shrink loop's
// order and then at random, the prefix, its units and its escaped length agree with
// cutting the text and writing it.
TEST(EscapedPrefixScanner, MeasuresWhatTheWriterWritesForEveryLimit) {
  const char* pieces[] = {"lesson ", "\"",       "\\",           "\n",
                          "\x01",    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                          "\xFF",    "\xE2\x82", "step done; "};
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    std::string text;
    const size_t length = round < 4 ? 40 : 300 + random() % 900;
    while (text.size() < length) {
      text += round % 3 == 0 ? pieces[random() % 11] : pieces[random() % 4 == 0 ? 1 : 0];
    }
    const size_t units = text::Utf16Length(text);
    text::EscapedPrefixScanner scanner(text);
    std::vector<size_t> limits;
    for (size_t limit = units + 2; limit-- > 0;) limits.push_back(limit);
    for (int i = 0; i < 200; ++i) limits.push_back(random() % (units + 3));
    for (const size_t limit : limits) {
      const text::EscapedPrefixScanner::Measure m = scanner.Prefix(limit);
      const std::string_view expected = text::Utf16Prefix(text, limit);
      ASSERT_EQ(m.prefix, expected) << round << " " << limit;
      ASSERT_EQ(m.units, text::Utf16Length(expected));
      ASSERT_EQ(m.valid, text::IsValidUtf8(expected));
      std::string written;
      json::AppendString(written, text::SanitizeUtf8(expected));
      ASSERT_EQ(m.escaped, text::Utf16Length(written) - 2) << round << " " << limit;
    }
  }
}

}  // namespace
}  // namespace tn

namespace tn::text {
namespace {

TEST(UnicodeLetterTest, LettersAreGeneralCategoryLAndNothingElse) {
  const std::pair<char32_t, bool> cases[] = {
      {U'A', true},
      {U'z', true},
      {U'@', false},
      {U'[', false},
      {U'0', false},
      {U'\u00AA', true},
      {U'\u00D7', false},  // ª is Lo, × is Sm
      {U'\u01C5', true},
      {U'\u02B0', true},
      {U'\u0301', false},  // Lt, Lm, Mn
      {U'\u093E', false},
      {U'\u0905', true},
      {U'\u0966', false},  // Mc, Lo, Nd
      {U'\u2160', false},
      {U'\u24B6', false},
      {U'\u3007', false},  // Nl, So, Nl
      {U'\u4E2D', true},
      {U'\uFFFD', false},
      {U'\U0001D49C', true},
      {U'\U0001F600', false},
      {U'\U0002A6DF', true},
      {U'\U0010FFFF', false},
      {char32_t{0x110000}, false},
  };
  for (const auto& [cp, letter] : cases) {
    EXPECT_EQ(IsUnicodeLetter(cp), letter) << std::hex << static_cast<uint32_t>(cp);
  }
}

}  // namespace
}  // namespace tn::text
