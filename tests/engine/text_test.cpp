#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "engine/json_writer.h"
#include "engine/text.h"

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

TEST(Text, TrimRemovesUnicodeSpaces) {
  EXPECT_EQ(text::Trim(" \t\xE3\x80\x80x y\xC2\xA0\n"), "x y");
  EXPECT_TRUE(text::IsNullOrWhiteSpace(" \xE2\x80\x83 "));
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
  EXPECT_EQ(json::Serialize(o),
            R"({"z":1,"a":3.0,"q":0.25,"big":1e+20,"nan":null,"s":"quote\" back\\ nl\n ctl\u0001 )"
            "\xC3\xA9"
            R"(","arr":[null,true,-5,18446744073709551615]})");
}

}  // namespace
}  // namespace tn
