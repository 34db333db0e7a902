/*
 * Pins down how the launch parameters' JSON wrapper turns loosely typed values into ints, longs,
 * floats, bools, strings, lists and times. Each test builds a queryer from JSON text or a ready
 * JSON value, reads it by name or index and compares the result, the exception type or the
 * returned pointer. The tests keep three outcomes apart: an absent or null value gives the
 * caller's default, a present value of the wrong form throws, and a child lookup that finds
 * nothing gives a queryer without a document. No state passes between tests.
 */
#include "launch/params/entrance_json_queryer.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/value.hpp>
#include <boost/system/system_error.hpp>

namespace TovaCommon {
namespace {

using namespace std::chrono;
namespace json = boost::json;

// An empty string value is how QueryJsonData reports that nothing was found. A null that is really
// in the document comes back as null, so the two must not be merged.
bool IsEmptyStringValue(const json::value& v) { return v.is_string() && v.get_string().empty(); }

TEST(EntranceJsonQueryer, IntGetterConvertsOrDefaults) {
  struct Case {
    const char* doc;
    int32_t expected;
  };
  // Text may carry a sign and outer spaces. Fractions round half to even, which is why 12.5 gives
  // 12 but 13.5 gives 14. The lowest int is written as -2147483647 - 1 because 2147483648 alone
  // does not fit an int literal.
  const Case cases[] = {
      {R"({"n":"12"})", 12},   {R"({})", 7},
      {R"({"n":null})", 7},    {R"({"n":12})", 12},
      {R"({"n":" -3 "})", -3}, {R"({"n":"+4"})", 4},
      {R"({"n":12.5})", 12},   {R"({"n":13.5})", 14},
      {R"({"n":true})", 1},    {R"({"n":-2147483648})", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EntranceJsonQueryer(c.doc).GetInt("n", 7), c.expected) << c.doc;
  }
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; a conversion by way of double would
  // end in 992.
  EXPECT_EQ(EntranceJsonQueryer(R"({"n":"9007199254740993"})").GetLong("n", 0), 9007199254740993LL);
  EXPECT_EQ(EntranceJsonQueryer(R"({})").GetLong("n", -5), -5);
}

TEST(EntranceJsonQueryer, StringGetterWritesScalarsAsText) {
  struct Case {
    const char* doc;
    const char* expected;
  };
  // 18446744073709551615 is 2^64 - 1, above the signed 64-bit range, so it must be kept as
  // unsigned. Small fractions switch to exponent form between 0.0001 and 0.00001, and large
  // numbers somewhere above 1e14. A whole double loses its decimal part, so 3.0 reads as "3".
  const Case cases[] = {
      {R"({"s":"a b"})", "a b"},
      {R"({"s":12})", "12"},
      {R"({"s":-7})", "-7"},
      {R"({"s":18446744073709551615})", "18446744073709551615"},
      {R"({"s":2.5})", "2.5"},
      {R"({"s":3.0})", "3"},
      {R"({"s":1e20})", "1E+20"},
      {R"({"s":0.0001})", "0.0001"},
      {R"({"s":0.00001})", "1E-05"},
      {R"({"s":123456.789})", "123456.789"},
      {R"({"s":1e14})", "100000000000000"},
      {R"({"s":true})", "True"},
      {R"({"s":false})", "False"},
      {R"({})", "dflt"},
      {R"({"s":null})", "dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EntranceJsonQueryer(c.doc).GetString("s", "dflt"), c.expected) << c.doc;
  }
}

TEST(EntranceJsonQueryer, FloatAndBoolGetters) {
  // Text counts as a bool in any letter case shown here, and a number by whether it is zero. An
  // absent name reads as false, since these calls pass no default.
  EntranceJsonQueryer q(R"({"f":"2.5","i":3,"t":"TRUE","z":0,"b":true,"x":"false"})");
  EXPECT_FLOAT_EQ(q.GetFloat("f", 0), 2.5f);
  EXPECT_FLOAT_EQ(q.GetFloat("i", 0), 3.0f);
  EXPECT_FLOAT_EQ(q.GetFloat("none", 1.5f), 1.5f);
  EXPECT_TRUE(q.GetBool("t"));
  EXPECT_TRUE(q.GetBool("b"));
  EXPECT_FALSE(q.GetBool("z"));
  EXPECT_FALSE(q.GetBool("x"));
  EXPECT_FALSE(q.GetBool("none"));
}

TEST(EntranceJsonQueryer, ConversionFailuresReachTheCaller) {
  // The exception type tells the two failures apart: invalid_argument for a value of the wrong
  // form, out_of_range for a number too large. 3000000000 exceeds an int's 2147483647 but fits a
  // long, while "huge" is 2^63, one more than a long can hold.
  const EntranceJsonQueryer obj(R"({"w":"word","o":{"a":1},"a":[1],"big":3000000000,
                                    "huge":"9223372036854775808","f":"x1"})");
  EXPECT_THROW(obj.GetInt("w", 0), std::invalid_argument);
  EXPECT_THROW(obj.GetInt("o", 0), std::invalid_argument);
  EXPECT_THROW(obj.GetString("o", ""), std::invalid_argument);
  EXPECT_THROW(obj.GetString("a", ""), std::invalid_argument);
  EXPECT_THROW(obj.GetInt("big", 0), std::out_of_range);
  EXPECT_EQ(obj.GetLong("big", 0), 3000000000LL);
  EXPECT_THROW(obj.GetLong("huge", 0), std::out_of_range);
  EXPECT_THROW(obj.GetFloat("f", 0), std::invalid_argument);
  // Empty or blank text throws instead of giving the default, which is kept for absent and null
  // values. Whole numbers in text take one sign and decimal digits, so hex and exponent forms are
  // refused.
  for (const char* text : {"", " ", "+", "+-3", "++3", "3 4", "0x10", "1e3"}) {
    boost::json::object doc;
    doc["s"] = text;
    EXPECT_THROW(EntranceJsonQueryer(json::value(doc)).GetInt("s", 0), std::invalid_argument)
        << '"' << text << '"';
  }
  EXPECT_THROW(obj.GetBool("w"), std::invalid_argument);
  // A name lookup on a document that is not an object.
  for (const char* doc : {"[1,2]", "5", "\"text\""}) {
    const EntranceJsonQueryer q(doc);
    EXPECT_THROW(q.GetInt("n", 0), std::invalid_argument) << doc;
    EXPECT_THROW(q.GetString("n", ""), std::invalid_argument) << doc;
    EXPECT_THROW(q.QueryJsonData("n"), std::invalid_argument) << doc;
  }
}

TEST(EntranceJsonQueryer, NoDocumentGivesDefaultsEverywhere) {
  std::vector<EntranceJsonQueryer> empties;
  empties.emplace_back("");
  // The cast selects the constructor that takes text. A JSON null is a different case: it counts
  // as a document.
  empties.emplace_back(static_cast<const char*>(nullptr));
  empties.emplace_back();
  for (EntranceJsonQueryer& q : empties) {
    EXPECT_FALSE(q.HasDocument());
    EXPECT_EQ(q.Count(), 0);
    EXPECT_EQ(q.keys(), nullptr);
    EXPECT_EQ(q.GetDataMap(), nullptr);
    EXPECT_EQ(q.GetInt("n", 7), 7);
    EXPECT_EQ(q.GetString("n", "d"), "d");
    EXPECT_FALSE(q.GetBool("n"));
    EXPECT_EQ(q.GetInt(0, 9), 9);
    EXPECT_FALSE(q["n"].HasDocument());
    EXPECT_FALSE(q[0].HasDocument());
    EXPECT_TRUE(IsEmptyStringValue(q.QueryJsonData("n")));
    EXPECT_TRUE(IsEmptyStringValue(q.QueryJsonData(0)));
    // Filled beforehand so that the check shows the call clears the list even when there is
    // nothing to read.
    std::vector<int32_t> list{1, 2};
    q.GetListInt("n", &list);
    EXPECT_TRUE(list.empty());
  }
}

TEST(EntranceJsonQueryer, ADocumentThatIsNullIsAPlainValueNotNoDocument) {
  std::vector<EntranceJsonQueryer> nulls;
  nulls.emplace_back(json::value(nullptr));
  nulls.emplace_back("null");
  // The parent is a temporary that is gone after this statement, so the child must stay readable
  // without it.
  nulls.push_back(EntranceJsonQueryer(R"({"c":"null"})")["c"]);  // JSON text in a string
  for (EntranceJsonQueryer& q : nulls) {
    EXPECT_TRUE(q.HasDocument());
    EXPECT_EQ(q.Count(), 0);
    ASSERT_NE(q.keys(), nullptr);
    EXPECT_TRUE(q.keys()->empty());
    ASSERT_NE(q.GetDataMap(), nullptr);
    EXPECT_TRUE(q.GetDataMap()->empty());
    // A name lookup on a plain value fails, as it does on 5 or "x".
    EXPECT_THROW(q.GetInt("n", 7), std::invalid_argument);
    EXPECT_THROW(q.GetString("n", "d"), std::invalid_argument);
    EXPECT_THROW(q.QueryJsonData("n"), std::invalid_argument);
    // Index getters are more lenient than name getters: on a value that is not an array they
    // return the default.
    EXPECT_EQ(q.GetInt(0, 9), 9);
    EXPECT_FALSE(q["n"].HasDocument());
    EXPECT_TRUE(IsEmptyStringValue(q.QueryJsonData(0)));
  }
  // A null property is still no document for its child.
  EXPECT_FALSE(EntranceJsonQueryer(R"({"z":null})")["z"].HasDocument());
}

TEST(EntranceJsonQueryer, MalformedTextFailsToTheCaller) {
  EXPECT_THROW(EntranceJsonQueryer("{\"a\":"), boost::system::system_error);
  // Copy initialization from a literal also requires the text constructor to stay implicit. The
  // same bare word inside a property does not throw when looked up as a child.
  EXPECT_THROW([] { EntranceJsonQueryer q = "word"; }(), boost::system::system_error);
  // The nesting limit is deliberate: deeper text is refused, not read.
  const std::string deep = std::string(EntranceJsonQueryer::MaxDepth + 1, '[') +
                           std::string(EntranceJsonQueryer::MaxDepth + 1, ']');
  // Braces are needed: with parentheses this statement would declare a new variable named deep,
  // and nothing would be parsed.
  EXPECT_THROW(EntranceJsonQueryer{deep}, boost::system::system_error);
  const std::string allowed = std::string(EntranceJsonQueryer::MaxDepth, '[') +
                              std::string(EntranceJsonQueryer::MaxDepth, ']');
  // Exactly MaxDepth levels still parse. The count is 1 because the outermost array holds just the
  // next array.
  EXPECT_EQ(EntranceJsonQueryer{allowed}.Count(), 1);
}

TEST(EntranceJsonQueryer, ChildLookups) {
  const EntranceJsonQueryer q(R"({"c":"{\"x\":1}","w":"plain","n":5,"b":true,"o":{"y":2},
                                  "a":[10,{"z":3}],"e":"","z":null})");
  EXPECT_EQ(q["c"].GetInt("x", 0), 1);  // a string holding JSON is queried as that JSON
  EXPECT_FALSE(q["w"].HasDocument());   // a plain word is not JSON
  EXPECT_FALSE(q["e"].HasDocument());
  EXPECT_FALSE(q["z"].HasDocument());
  EXPECT_FALSE(q["missing"].HasDocument());
  // A plain number or bool is a document of its own, unlike a plain word, an empty string or null.
  EXPECT_EQ(q["n"].Data(), json::value(5));
  EXPECT_EQ(q.GetChild("b").Data(), json::value(true));
  EXPECT_EQ(q["o"].GetInt("y", 0), 2);
  EXPECT_EQ(q["a"].Count(), 2);
  EXPECT_EQ(q["a"][1].GetInt("z", 0), 3);
  EXPECT_EQ(q["a"].GetChild(0).Data(), json::value(10));
  EXPECT_FALSE(q["a"][2].HasDocument());
  EXPECT_FALSE(q["a"][-1].HasDocument());
  EXPECT_FALSE(q["a"]["name"].HasDocument());  // never fails, unlike the getters
  EXPECT_FALSE(q[0].HasDocument());
  // A failed or pointless step yields an empty queryer rather than an exception, so lookups can be
  // chained without checks in between.
  EXPECT_FALSE(q["n"]["x"].HasDocument());
}

TEST(EntranceJsonQueryer, DelimitedLists) {
  EntranceJsonQueryer q(R"({"l":"10, 20;30","e":"","n":5,"s":"a, b","o":{}})");
  std::vector<int32_t> ints{99};
  // Both comma and semicolon separate items, and the space before 20 is ignored when the item is
  // read as a number. The old 99 must be gone, since the list is replaced, not appended to.
  q.GetListInt("l", &ints);
  EXPECT_EQ(ints, (std::vector<int32_t>{10, 20, 30}));
  q.GetListInt("e", &ints);
  EXPECT_TRUE(ints.empty());
  ints = {99};
  q.GetListInt("missing", &ints);
  EXPECT_TRUE(ints.empty());
  // A lone number is read as a list of one item.
  q.GetListInt("n", &ints);
  EXPECT_EQ(ints, (std::vector<int32_t>{5}));
  q.GetListInt("l", nullptr);  // does nothing
  std::vector<std::string> strings;
  q.GetListString("s", &strings);
  // Text items keep their spaces, so the second one is " b", where the int list would drop the
  // space.
  EXPECT_EQ(strings, (std::vector<std::string>{"a", " b"}));
  q.GetListString("l", &strings);  // the reader is reused from the start of the text
  EXPECT_EQ(strings, (std::vector<std::string>{"10", " 20", "30"}));
  EXPECT_THROW(q.GetListString("o", &strings), std::invalid_argument);
}

TEST(EntranceJsonQueryer, KeysCountAndDataMap) {
  const EntranceJsonQueryer q(R"({"b":1,"a":2})");
  const std::vector<std::string>* keys = q.keys();
  ASSERT_NE(keys, nullptr);
  // Keys come in document order, not sorted, so "b" stays ahead of "a".
  EXPECT_EQ(*keys, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(q.keys(), keys);  // cached
  EXPECT_EQ(q.Count(), 2);
  EXPECT_EQ(EntranceJsonQueryer("[1,2,3]").Count(), 3);
  EXPECT_EQ(EntranceJsonQueryer("5").Count(), 0);
  ASSERT_NE(EntranceJsonQueryer("[1]").keys(), nullptr);
  // The pointer belongs to the temporary queryer, so it may be used only within this same
  // expression.
  EXPECT_TRUE(EntranceJsonQueryer("[1]").keys()->empty());

  const EntranceJsonQueryer m(
      R"({"s":"x","n":5,"d":0.5,"b":false,"o":{"a":[1,"t"]},"l":[2.0],"e":{},"z":null})");
  // Top-level scalars follow the getters' text form, as "False" shows, but null becomes an empty
  // string. Nested values keep JSON spelling, so 2.0 inside the list stays "2.0".
  const EntranceJsonQueryer::DataMap* map = m.GetDataMap();
  ASSERT_NE(map, nullptr);
  // Objects and arrays in the readable indented form.
  const EntranceJsonQueryer::DataMap expected = {{"s", "x"},
                                                 {"n", "5"},
                                                 {"d", "0.5"},
                                                 {"b", "False"},
                                                 {"o", "{\n  \"a\": [\n    1,\n    \"t\"\n  ]\n}"},
                                                 {"l", "[\n  2.0\n]"},
                                                 {"e", "{}"},
                                                 {"z", ""}};
  EXPECT_EQ(*map, expected);
  EXPECT_EQ(m.GetDataMap(), map);
}

TEST(EntranceJsonQueryer, RawValuesAndIndexGetters) {
  const EntranceJsonQueryer arr(R"([10,"x",null,"12"])");
  EXPECT_TRUE(IsEmptyStringValue(arr.QueryJsonData(5)));
  EXPECT_TRUE(IsEmptyStringValue(arr.QueryJsonData(-1)));
  EXPECT_EQ(arr.QueryJsonData(1), json::value("x"));
  EXPECT_TRUE(arr.QueryJsonData(2).is_null());
  EXPECT_EQ(arr.GetInt(0, 7), 10);
  EXPECT_EQ(arr.GetInt(3, 7), 12);
  EXPECT_EQ(arr.GetInt(2, 7), 7);  // null element
  EXPECT_EQ(arr.GetInt(4, 7), 7);  // out of range
  EXPECT_EQ(arr.GetString(0, "d"), "10");
  EXPECT_EQ(arr.GetString(1, "d"), "x");
  EXPECT_EQ(arr.GetString(9, "d"), "d");
  EXPECT_THROW(arr.GetInt(1, 7), std::invalid_argument);

  const EntranceJsonQueryer obj(R"({"a":[1],"z":null})");
  EXPECT_EQ(obj.GetInt(0, 7), 7);  // not an array
  EXPECT_EQ(obj.GetString(0, "d"), "d");
  EXPECT_TRUE(IsEmptyStringValue(obj.QueryJsonData(0)));
  EXPECT_TRUE(IsEmptyStringValue(obj.QueryJsonData("missing")));
  EXPECT_TRUE(obj.QueryJsonData("z").is_null());
  // Equal addresses mean the result refers into the queryer's own document, so it must not be used
  // after that document is gone.
  EXPECT_EQ(&obj.QueryJsonData("a"), &obj.Data().at("a"));  // raw, not a copy
}

TEST(EntranceJsonQueryer, DateTimes) {
  const auto at = [](int y, unsigned mo, unsigned d, hours h, minutes mi, seconds s) {
    return sys_days{year{y} / month{mo} / day{d}} + h + mi + s;
  };
  const EntranceJsonQueryer::DateTime fallback = at(2000, 1, 1, 0h, 0min, 0s);
  struct Case {
    const char* text;
    EntranceJsonQueryer::DateTime expected;
  };
  // Results are in UTC, and text without an offset is taken as UTC. An offset is subtracted:
  // 05:00+01:00 becomes 04:00, and 23:30-0130 becomes 25:00, which is 01:00 the next day.
  const Case cases[] = {
      {"2026-12-23", at(2026, 12, 23, 0h, 0min, 0s)},
      {"2026-12-23T05:06:07Z", at(2026, 12, 23, 5h, 6min, 7s)},
      {"2026-12-23T05:06:07.5Z", at(2026, 12, 23, 5h, 6min, 7s) + 500ms},
      {"2026/12/23 05:00:00+01:00", at(2026, 12, 23, 4h, 0min, 0s)},
      {"2026-12-23 23:30-0130", at(2026, 12, 24, 1h, 0min, 0s)},
      {"2024-02-29T00:00:00", at(2024, 2, 29, 0h, 0min, 0s)},
  };
  for (const Case& c : cases) {
    boost::json::object doc;
    doc["t"] = c.text;
    EXPECT_EQ(EntranceJsonQueryer(json::value(doc)).GetDateTime("t", fallback), c.expected)
        << c.text;
  }
  EXPECT_EQ(EntranceJsonQueryer(R"({"t":null})").GetDateTime("t", fallback), fallback);
  EXPECT_EQ(EntranceJsonQueryer(R"({})").GetDateTime("t", fallback), fallback);
  // Years the clock cannot hold (it counts nanoseconds) are refused, not wrapped around.
  for (const char* bad :
       {"yesterday", "2026-02-30", "2026-12-23T25:00", "2026-12-23T05:00x", "2026-12-23T05:00:00.",
        "3027-01-01", "9999-12-31T23:59:59Z", "1000-01-01"}) {
    // A signed 64-bit count of nanoseconds reaches about 292 years either side of 1970, which
    // rules out 1000 and 3027. The other texts fail on form or on fields that do not exist, such
    // as February 30, hour 25 or a point with no digits after it.
    boost::json::object doc;
    doc["t"] = bad;
    EXPECT_THROW(EntranceJsonQueryer(json::value(doc)).GetDateTime("t", fallback),
                 std::invalid_argument)
        << bad;
  }
}

}  // namespace
}  // namespace TovaCommon
