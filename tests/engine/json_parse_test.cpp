/*
 * Runs ParseJsonText over a table of good and broken texts, checking the error's line, column and
 * reason.
 */
#include "engine/json_parse.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonParseTest, ASyntaxErrorIsPlacedByLineAndCharacterColumn) {
  boost::json::parse_options options;
  // Two levels just admit the object and array of the first case; in "[[[1]]]" the third bracket,
  // at column 3, is one too many.
  options.max_depth = 2;
  const struct {
    const char* text;
    const char* error;  // empty: parses
  } cases[] = {
      {R"({"a": [1, 2]})", ""},
      {"", "invalid JSON at line 1, column 1 (incomplete JSON)"},
      {"{\"a\":\n", "invalid JSON at line 2, column 1 (incomplete JSON)"},
      // Columns count characters: "é" and "日" are one each.
      {"{\"é日\": x}", "invalid JSON at line 1, column 8 (syntax error)"},
      {"{}\r\n\n  ]", "invalid JSON at line 3, column 3 (extra data)"},
      {"[[[1]]]", "invalid JSON at line 1, column 3 (too deep)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Stale text proves that a successful parse clears the error.
    std::string error = "left from before";
    const boost::json::value v = tn::json::ParseJsonText(c.text, options, error);
    EXPECT_EQ(error, c.error);
    if (error.empty()) {
      EXPECT_EQ(v.at("a").as_array().size(), 2u);
    } else {
      EXPECT_TRUE(v.is_null());
    }
  }
}

}  // namespace
