// The module's side of the record conformance check with the generated Java records.
//   tn-record-conformance samples OUT SEED     one sample of every record per variant, and
//                                              inputs that read leniently or not at all
//   tn-record-conformance check ORIGINAL BACK  BACK (what Java wrote of ORIGINAL) reads
//                                              back as the same records, or fails where the
//                                              module fails, at the same key path
//   tn-record-conformance roundtrip IN OUT     reads every record Java wrote, writes it back
// A line is {"record": Name, "value": ...}, or {"record": Name, "error": message, "path": p}.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <boost/mp11/algorithm.hpp>

#include "bridge/raw_messages.h"
#include "bridge/records/record_json.h"
#include "bridge/records/unity_bridge_records.h"
#include "engine/json_writer.h"

namespace {

namespace json = boost::json;
using namespace Tovana::UnityBridge;
namespace RJ = Tovana::UnityBridge::RecordJsonDetail;

// Values derived from a seed (splitmix64): the same seed gives the same samples.
class Values {
 public:
  explicit Values(uint64_t seed) : m_State(seed) {}
  // The state moves by a fixed step with unsigned wraparound, and the mixing works on a copy. A
  // sample therefore depends on the number and order of draws: one more draw in a filler changes
  // the values after it for the same seed.
  uint64_t Next() {
    uint64_t z = (m_State += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The table's length is deduced from the array, so entries can be added without touching a
  // count, though that changes which entry a seed picks.
  template <typename T, std::size_t N>
  const T& Pick(const T (&table)[N]) {
    return table[Next() % N];
  }
  // How many records are being filled around the current value. FillRecord raises and lowers it,
  // and the vector and optional fillers stop nesting once it passes 3, which lets record types
  // that contain themselves end.
  int depth = 0;

 private:
  uint64_t m_State;
};

const char* const Texts[] = {"",
                             "plain",
                             "Grüße, 世界 😀",
                             "quote \" backslash \\ slash /",
                             "tab\tnewline\ncontrol\x01 del\x7f",
                             "ünïcödé keys ✓",
                             "nul \0 inside"};
// Whole doubles written by org.json become integers; inside a double field they read back
// equal, so they are covered here; NaN and the infinities are left out (org.json has none).
const double Doubles[] = {0.0,     -0.0,   0.1,  -2.5, 12.0,       1e308,
                          -1e-308, 5e-324, 1e-7, 1e15, 123456.789, 0.30000000000000004};
// Zero, both signs and the two limits, where a reader with a narrower or unsigned type would go
// wrong.
const int32_t Int32s[] = {
    0, 1, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 144};
// Besides the limits this holds 2^53 + 1, the smallest positive integer a double cannot represent,
// so a reader that passes integers through a double changes it and is caught.
const int64_t Int64s[] = {0,
                          -1,
                          std::numeric_limits<int64_t>::min(),
                          std::numeric_limits<int64_t>::max(),
                          (int64_t{1} << 53) + 1,
                          1767139200123};

// One draw picks the shape: an empty object, a flat one with mixed kinds and a non-ASCII key, or a
// nested one with empty containers and the largest int64.
json::object SampleObject(Values& v) {
  switch (v.Next() % 3) {
    case 0:
      return {};
    case 1:
      return {
          {"a", 1}, {"b", json::array{true, nullptr, "x", -2.5}}, {"ü", json::object{{"n", -5}}}};
    default:
      return {{"deep", json::object{{"list", json::array{json::object{}, json::array{}}}}},
              {"big", std::numeric_limits<int64_t>::max()},
              {"text", "😀"}};
  }
}

// Declared ahead of its body because the fillers and this function call each other. Inside a
// filler it is called as ::Fill, since the plain name would find the filler's own static member.
template <typename T>
void Fill(T& out, Values& v);

// Visits the members in the order of the record's member list and fills them through their member
// pointers, so reordering that list changes the samples of a seed. Members of the outermost record
// see a depth of 1.
template <typename T>
void FillRecord(T& record, Values& v) {
  ++v.depth;
  boost::mp11::mp_for_each<RJ::Members<T>>([&](auto d) { Fill(record.*decltype(d)::pointer, v); });
  --v.depth;
}

// A class rather than a function, because vectors and optionals need partial specialisations,
// which function templates cannot have. This general case chooses by exact type.
template <typename T>
struct Filler {
  static void Fill(T& out, Values& v) {
    if constexpr (std::is_same_v<T, bool>) {
      out = v.Next() % 2 == 0;
    } else if constexpr (std::is_same_v<T, int32_t>) {
      out = v.Pick(Int32s);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      out = v.Pick(Int64s);
    } else if constexpr (std::is_same_v<T, double>) {
      out = v.Pick(Doubles);
    } else if constexpr (std::is_same_v<T, std::string>) {
      const char* text = v.Pick(Texts);
      // The text with a NUL inside keeps it.
      out = std::string(text, std::string_view(text) == "nul " ? 11 : std::strlen(text));
    } else if constexpr (std::is_same_v<T, RecordJsonObject>) {
      out = SampleObject(v);
    } else if constexpr (std::is_same_v<T, RecordTextMap>) {
      // Starts from an empty map, then adds zero to three entries.
      out = RecordTextMap{};
      const auto n = v.Next() % 4;
      for (uint64_t i = 0; i < n; ++i) {
        // Stays default-constructed when the draw below is a multiple of 3, so maps also carry
        // entries that were never filled.
        RecordText text;
        if (v.Next() % 3 != 0) ::Fill(text, v);
        // The index at the end keeps keys distinct when the same text is drawn twice, as in "key
        // plain0" and "key plain1". The text is appended as a C string, so here it ends at a NUL.
        out.Set(std::string("key ") + v.Pick(Texts) + std::to_string(i), text);
      }
    } else {
      // Stops the build when a record gains a member of a type that no branch or specialisation
      // handles, instead of leaving that member without samples.
      static_assert(UnityBridgeRecord<T>);
      FillRecord(out, v);
    }
  }
};

template <typename E>
struct Filler<std::vector<E>> {
  static void Fill(std::vector<E>& out, Values& v) {
    // Zero to three elements. At a depth of 1 to 3 the length is drawn; from 4 on the vector is
    // empty and no draw is made.
    out.resize(v.depth > 3 ? 0 : v.Next() % 4);
    for (E& e : out) ::Fill(e, v);
  }
};

template <typename E>
struct Filler<std::optional<E>> {
  static void Fill(std::optional<E>& out, Values& v) {
    // Absent about a quarter of the time, deeper records more often.
    if (v.Next() % 4 == 0 || (UnityBridgeRecord<E> && v.depth > 3)) {
      // Past a depth of 3 an optional record is absent whatever was drawn, while an optional
      // scalar is still filled three times out of four.
      out.reset();
      return;
    }
    out.emplace();
    ::Fill(*out, v);
  }
};

template <typename T>
void Fill(T& out, Values& v) {
  Filler<T>::Fill(out, v);
}

// The operations of one record type with the type itself hidden, so a record name read from a line
// can be turned into typed work at run time.
struct RecordOps {
  std::function<json::value(uint64_t seed)> sample;
  // Reads both values as the record; "" when equal, else what differs.
  std::function<std::string(const json::value&, const json::value&)> compare;
  std::function<json::value(const json::value&)> roundtrip;
};

// Compares the records read from both values rather than their JSON text, so two spellings that
// read as the same record count as equal. Only a failure to read b becomes a message; one for a
// goes to the caller, and Check calls this only after the module has read that value.
template <typename T>
std::string CompareRecords(const json::value& a, const json::value& b) {
  const T x = RecordFromJson<T>(a);
  T y;
  try {
    y = RecordFromJson<T>(b);
  } catch (const UnityBridgeRecordException& e) {
    return std::string("the module cannot read it back: ") + e.what();
  }
  if (x == y) return {};
  // Remains the answer when the records are unequal yet no single listed member is. Otherwise the
  // loop replaces it once, so the first differing member is the one named.
  std::string differs = "the record differs";
  boost::mp11::mp_for_each<RJ::Members<T>>([&](auto d) {
    using D = decltype(d);
    if (!(x.*D::pointer == y.*D::pointer) && differs == "the record differs")
      differs = std::string("member ") + std::string(RJ::FieldKey<D>::Value) + " differs";
  });
  return differs;
}

template <typename T>
RecordOps OpsOf() {
  // The generator is made anew for the call, so a sample depends on its seed alone and not on the
  // samples made before it.
  return {[](uint64_t seed) {
            Values v(seed);
            T record{};
            FillRecord(record, v);
            return RecordToJson(record);
          },
          &CompareRecords<T>,
          [](const json::value& value) { return RecordToJson(RecordFromJson<T>(value)); }};
}

// Built on the first call and kept. The .def files are included with macros that turn an entry
// into an emplace under the record's name, so a record added there is covered here with no further
// edit. The map is sorted by name, which fixes the order of the samples.
std::map<std::string, RecordOps>& Table() {
  static std::map<std::string, RecordOps> table = [] {
    std::map<std::string, RecordOps> t;
#define TN_RECORD(Name, fields) t.emplace(#Name, OpsOf<Name>());
#define TN_EMPTY_RECORD(Name) t.emplace(#Name, OpsOf<Name>());
#include "bridge/records/unity_bridge_records.def"
// Raw message types live in a namespace of their own but share the table's keys. As emplace keeps
// an existing entry, a name already present from the first .def file would keep its first type.
#define TN_RAW_MESSAGE(Name, D, P, fields) t.emplace(#Name, OpsOf<RawMessages::Name>());
#define TN_RAW_MESSAGE_BARE(Name, D, P) t.emplace(#Name, OpsOf<RawMessages::Name>());
#include "bridge/registry/unity_bridge_raw_messages.def"
    return t;
  }();
  return table;
}

// Inputs the module reads leniently, or refuses: the Java reading must agree.
const std::pair<const char*, const char*> Lenient[] = {
    {"UnityBridgeConfigAppVersionResult",
     R"({"appVersion":5,"appVersionCode":"7","buildType":true})"},
    {"UnityBridgeConfigAppVersionResult", R"({"APPVERSION":2.5,"appversioncode":2.5,"x":1})"},
    {"UnityBridgeConfigAppVersionResult", R"({"appVersion":1e20,"appVersionCode":3.5})"},
    {"UnityBridgeConfigAppVersionResult", R"({"appVersion":1e-5,"appVersionCode":" -12 "})"},
    {"UnityBridgeConfigAppVersionResult", R"({"appVersion":0.1,"appVersionCode":-2147483648})"},
    {"UnityBridgeConfigAppVersionResult", R"({"appVersion":123456.5,"buildType":false})"},
    {"UnityBridgeConfigAppVersionResult", R"({"appVersionCode":true})"},
    {"UnityBridgeConfigAppVersionResult", R"({"appVersionCode":null})"},
    {"UnityBridgeConfigAppVersionResult", R"({"appVersionCode":2147483648})"},
    {"UnityBridgeConfigAppVersionResult", R"({"appVersionCode":"7x"})"},
    {"UnityBridgeConfigAppVersionResult", R"({"appVersion":{"a":1}})"},
    {"UnityBridgeConfigAppVersionResult", R"({"appVersionCode":""})"},
    {"UnityBridgeDebugUnityConsoleVisibleParams", R"({"visible":" TRUE "})"},
    {"UnityBridgeDebugUnityConsoleVisibleParams", R"({"visible":0})"},
    {"UnityBridgeDebugUnityConsoleVisibleParams", R"({"visible":2.5})"},
    {"UnityBridgeDebugUnityConsoleVisibleParams", R"({"visible":"yes"})"},
    {"UnityBridgeDebugUnityConsoleVisibleParams", R"({"visible":[]})"},
    {"UnityBridgeOfflineBookResourceSizeResultParams", R"({"sizeBytes":true})"},
    {"UnityBridgeOfflineBookResourceSizeResultParams", R"({"sizeBytes":"9223372036854775807"})"},
    {"UnityBridgeOfflineBookResourceSizeResultParams", R"({"sizeBytes":"9223372036854775808"})"},
    {"UnityBridgeOfflineBookResourceSizeResultParams", R"({"sizeBytes":1e300})"},
    {"UnityBridgeOfflineBookDownloadSizeResultParams",
     R"({"totalBytes":null,"remainingBytes":""})"},
    {"UnityBridgeLetterScore", R"({"text":null,"score":"  +5"})"},
    {"UnityBridgeDataReportEventParams", R"({"eventParams":{"n":1,"b":true,"s":"x","z":null}})"},
    {"UnityBridgeDataReportEventParams", R"({"eventParams":{"o":{}}})"},
    {"UnityBridgeDataReportEventParams", R"({"eventParams":[]})"},
    {"UnityBridgeEmpty", R"({"anything":[1,2,3]})"},
    {"UnityBridgeEmpty", R"([])"},
    {"UnityBridgeLifecycleLogoProgress", R"({"phase":"logoProgress","progress":"0.5"})"},
    {"UnityBridgeLifecycleLogoProgress", R"({"progress":" 1e-3 "})"},
    {"UnityBridgeLifecycleLogoProgress", R"({"progress":"1.5.2"})"},
};

std::string PathOf(const UnityBridgeRecordException& e) { return e.Path(); }

// Writes the generated samples first and the hand-written inputs after them, one JSON object to a
// line.
int Samples(const std::string& path, uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  const auto line = [&](std::string_view name, const json::value& value) {
    out << tn::json::Serialize(json::object{{"record", name}, {"value", value}}) << '\n';
  };
  // Part of the sample seed: with seed 2, index 3 and variant 1 it is 2 * 1000003 + 3 * 7 + 1 =
  // 2000028. The step of 7 is larger than the three variants, so neighbouring records do not share
  // a seed.
  uint64_t index = 0;
  for (const auto& [name, ops] : Table()) {
    // Three variants of each record from the seed; the first fills every optional member.
    for (uint64_t variant = 0; variant < 3; ++variant)
      line(name, ops.sample(seed * 1000003 + index * 7 + variant));
    ++index;
  }
  // The inputs are parsed and written again, so they must be valid JSON; the leniency under test
  // concerns value kinds, number texts and key spelling.
  for (const auto& [name, input] : Lenient) line(name, json::parse(input));
  // A file that could not be opened leaves the stream in a failed state, in which the writes do
  // nothing, and the result is 1.
  return out ? 0 : 1;
}

// Skips empty lines, and throws on a line that is not a JSON object, which ends the program
// through the handler in main. A file that cannot be opened reads as no lines.
std::vector<json::object> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<json::object> lines;
  std::string text;
  while (std::getline(in, text))
    if (!text.empty()) lines.push_back(json::parse(text).as_object());
  return lines;
}

// Pairs the two files line by line, so Java has to answer in the order of the original.
// Differences are counted and printed as they are found, so one run shows the whole list.
int Check(const std::string& originalPath, const std::string& backPath) {
  const auto original = ReadLines(originalPath);
  const auto back = ReadLines(backPath);
  // Without equal lengths the pairing by position would mean nothing, so this ends the check
  // before a record is compared.
  if (original.size() != back.size()) {
    std::cerr << "Java wrote " << back.size() << " lines for " << original.size() << "\n";
    return 1;
  }
  int failures = 0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    const std::string name(original[i].at("record").as_string());
    const json::value& value = original[i].at("value");
    const std::string input = tn::json::Serialize(value);
    std::string moduleError;
    std::string modulePath;
    try {
      // Run only to learn whether the module can read the value; the result is dropped. A name
      // that is not in the table throws a different exception, which leaves the loop and ends in
      // main.
      Table().at(name).roundtrip(value);
    } catch (const UnityBridgeRecordException& e) {
      moduleError = e.what();
      modulePath = PathOf(e);
    }
    const json::value* javaError = back[i].if_contains("error");
    std::string problem;
    // Both sides must agree on refusing. When both refuse, the key paths have to match, while the
    // wording of the messages is free to differ.
    if (!moduleError.empty()) {
      if (javaError == nullptr)
        problem = "the module refuses it (" + moduleError + ") but Java read it";
      else if (back[i].at("path").as_string() != modulePath)
        problem = "Java refuses it at '" + std::string(back[i].at("path").as_string()) +
                  "', the module at '" + modulePath + "'";
    } else if (javaError != nullptr) {
      problem = "Java refuses it: " + std::string(javaError->as_string());
    } else {
      // Reached when both sides read the value, so what remains is whether Java's version still
      // holds the same record.
      problem = Table().at(name).compare(value, back[i].at("value"));
    }
    if (!problem.empty()) {
      ++failures;
      std::cerr << name << ": " << problem << "\n  sent: " << input
                << "\n  back: " << tn::json::Serialize(back[i]) << "\n";
    }
  }
  std::cout << original.size() << " records checked, " << failures << " differ\n";
  return failures == 0 ? 0 : 1;
}

// Writes one line for each line read. A value the module refuses becomes an error line with its
// path instead of ending the run, so the output can still be paired with the input.
int Roundtrip(const std::string& inPath, const std::string& outPath) {
  std::ofstream out(outPath, std::ios::binary);
  for (const json::object& line : ReadLines(inPath)) {
    const std::string name(line.at("record").as_string());
    json::object back{{"record", name}};
    try {
      back["value"] = Table().at(name).roundtrip(line.at("value"));
    } catch (const UnityBridgeRecordException& e) {
      back["error"] = e.what();
      back["path"] = PathOf(e);
    }
    out << tn::json::Serialize(back) << '\n';
  }
  return out ? 0 : 1;
}

}  // namespace

// Returns 0 on success, 1 when records differ or an exception arrives, and 2 when the arguments
// match none of the three forms.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    // A seed that does not start with a number makes stoull throw, which gives exit code 1 rather
    // than the usage text.
    if (args.size() == 3 && args[0] == "samples") return Samples(args[1], std::stoull(args[2]));
    if (args.size() == 3 && args[0] == "check") return Check(args[1], args[2]);
    if (args.size() == 3 && args[0] == "roundtrip") return Roundtrip(args[1], args[2]);
  } catch (const std::exception& e) {
    std::cerr << "tn-record-conformance: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: tn-record-conformance samples OUT SEED | check ORIGINAL BACK | "
               "roundtrip IN OUT\n";
  return 2;
}
