/*
 * Checks a reader that walks through a separated text field by field, giving each field as an
 * integer or a string. SetStr loads the text and chooses the separators, after which HasData and
 * the read calls are used in turn until the text is used up. The static helpers that work on
 * positions within a text are tested directly at the end.
 */
#include "launch/params/entrance_param_reader.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace TovaCommon {
namespace {

// The loop ends only because each read moves the position forward, past an empty or malformed
// field too.
std::vector<int32_t> ReadAllInts(const std::string& text, char16_t sep) {
  EntranceParamReader reader;
  reader.SetStr(text, sep);
  std::vector<int32_t> out;
  while (reader.HasData()) out.push_back(reader.ReadInt());
  return out;
}

std::vector<std::string> ReadAllStrings(const std::string& text, char16_t sep) {
  EntranceParamReader reader;
  reader.SetStr(text, sep);
  std::vector<std::string> out;
  while (reader.HasData()) out.push_back(reader.ReadString());
  return out;
}

struct IntCase {
  std::string text;
  // u'\0' selects the four default separators: comma, semicolon, bar and colon. Any other value
  // becomes the sole separator.
  char16_t sep;
  std::vector<int32_t> expected;
};

// In "4x,6", taking 'x' (120) as a digit would give 4 * 10 + (120 - 48) = 112, hence the note in
// that row. Overflow keeps the low 32 bits: 4294967297 is 2^32 + 1 and reads 1.
TEST(EntranceParamReader, ReadsIntegerFields) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const IntCase cases[] = {
      {"3,5,8", u'\0', {3, 5, 8}},
      {"1,,2", u'\0', {1, 0, 2}},  // an empty field reads 0
      {"1,2,", u'\0', {1, 2}},     // a final separator adds nothing
      {",", u'\0', {0}},
      {"4 5", u'\0', {4}},               // a space ends the number
      {"4x,6", u'\0', {4, 6}},           // so does any other non-digit (never 112)
      {"1;2|3:4", u'\0', {1, 2, 3, 4}},  // mixed default separators
      {"7|8", u'|', {7, 8}},
      {"7,9|8", u'|', {7, 8}},              // with '|' only, the comma ends the number
      {"  -12, +7,-", u'\0', {-12, 7, 0}},  // leading spaces, signs, a bare sign
      {"   ", u'\0', {0}},
      {"", u'\0', {}},
      {"2147483647", u'\0', {2147483647}},
      {"2147483648", u'\0', {kMin}},  // wraps at 32 bits
      {"-2147483648", u'\0', {kMin}},
      {"4294967297", u'\0', {1}},
      {"1\xE3\x80\x81"
       "22",
       u'\x3001',
       {1, 22}},              // a separator outside ASCII
      {"1 2", u' ', {1, 2}},  // space as the separator
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(ReadAllInts(c.text, c.sep), c.expected) << "text: \"" << c.text << "\"";
  }
}

// Unlike integers, strings keep their leading spaces. The three bytes of U+3001 count as one
// character, which splits only when it is the chosen separator.
TEST(EntranceParamReader, ReadsStringFieldsWithSpacesKept) {
  struct Case {
    std::string text;
    char16_t sep;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a, b", u'\0', {"a", " b"}},
      {"7|8,9", u'|', {"7", "8,9"}},
      {"x,,y,", u'\0', {"x", "", "y"}},
      {"\xC3\xA9;\xC3\xBC", u'\0', {"\xC3\xA9", "\xC3\xBC"}},
      {"a\xE3\x80\x81"
       "b",
       u'\x3001',
       {"a", "b"}},
      {"a\xE3\x80\x81"
       "b",
       u'\0',
       {"a\xE3\x80\x81"
        "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAllStrings(c.text, c.sep), c.expected) << "text: \"" << c.text << "\"";
  }
}

TEST(EntranceParamReader, ExhaustedReaderReturnsDefaultsWithoutMoving) {
  EntranceParamReader reader;
  EXPECT_FALSE(reader.HasData());
  EXPECT_EQ(reader.ReadInt(), 0);
  reader.SetStr("5", u'\0');
  EXPECT_EQ(reader.ReadInt(), 5);
  const int32_t pos = reader.pos();
  EXPECT_FALSE(reader.HasData());
  EXPECT_EQ(reader.ReadInt(), 0);
  EXPECT_EQ(reader.ReadString(), "");
  EXPECT_EQ(reader.pos(), pos);
}

TEST(EntranceParamReader, SetStrRestartsAndSwitchesSeparators) {
  EntranceParamReader reader;
  reader.SetStr("1|2,3", u'|');
  EXPECT_EQ(reader.splitChars().size(), 1u);
  EXPECT_EQ(reader.ReadString(), "1");
  // Loading the same text again must reset the position and replace the separator set; with the
  // old set, "2,3" would come back as one field.
  reader.SetStr("1|2,3", u'\0');
  EXPECT_EQ(reader.pos(), 0);
  EXPECT_EQ(reader.splitChars().size(), 4u);
  EXPECT_EQ(reader.ReadString(), "1");
  EXPECT_EQ(reader.ReadString(), "2");
  EXPECT_EQ(reader.ReadString(), "3");
  EXPECT_TRUE(reader.IsSplitChar(u':'));
  EXPECT_FALSE(reader.IsSplitChar(u' '));
}

TEST(EntranceParamReader, InnerOperations) {
  using Symbol = EntranceParamReader::Symbol;
  EXPECT_EQ(EntranceParamReader::GetSymbol(u'+'), Symbol::Positive);
  EXPECT_EQ(EntranceParamReader::GetSymbol(u'-'), Symbol::Nagetive);
  EXPECT_EQ(EntranceParamReader::GetSymbol(u'1'), Symbol::None);
  EXPECT_EQ(EntranceParamReader::GetSymbol("a-", 1), Symbol::Nagetive);
  // Index 2 is one past the end of "a-"; that and a negative index give None.
  EXPECT_EQ(EntranceParamReader::GetSymbol("a-", 2), Symbol::None);
  EXPECT_EQ(EntranceParamReader::GetSymbol("a-", -1), Symbol::None);

  EXPECT_EQ(EntranceParamReader::GetInt("123", -1, 3), 0);
  // The end is exclusive: positions 1 and 2 hold "23".
  EXPECT_EQ(EntranceParamReader::GetInt("12345", 1, 3), 23);  // stops at endPos
  EXPECT_EQ(EntranceParamReader::GetInt("", 0, 0), 0);
  EXPECT_EQ(EntranceParamReader::GetStr("abcdef", 2, 4), "cd");
  // Both bounds are clamped to the text, here to 0 and 3.
  EXPECT_EQ(EntranceParamReader::GetStr("abc", -3, 99), "abc");
  EXPECT_EQ(EntranceParamReader::MoveToNoSpacePos("  x", 0), 2);
  EXPECT_EQ(EntranceParamReader::MoveToNoSpacePos("  ", 0), 2);

  EntranceParamReader reader;
  reader.SetStr("ab;cd", u'\0');
  EXPECT_EQ(reader.GetNextSpliterPos(0), 2);
  // With no separator left, the result is the text length.
  EXPECT_EQ(reader.GetNextSpliterPos(3), 5);
}

}  // namespace
}  // namespace TovaCommon
