#pragma once
// EntranceJsonQueryer: typed, defaulted lookups in one parameter document.
//
// Wraps one JSON value (or no document) and answers lookups with defaults: a missing or
// null property gives the caller's default, a present one is converted to the asked type.
// Children are new queryers; a string property that holds JSON text is queried as that
// JSON, so documents that nest their parts as strings read naturally.
//
//   TovaCommon::EntranceJsonQueryer q = R"({"n":"12","c":"{\"x\":1}","l":"3,5;8"})";
//   q.GetInt("n", 7);            // 12 (digits in a string convert)
//   q["c"].GetInt("x", 0);       // 1
//   std::vector<int32_t> ids;
//   q.GetListInt("l", &ids);     // 3, 5, 8 (separators , ; | :)
//
// No document (built by default, from the empty text or a null pointer, or a failed or
// null child lookup): every getter returns its default, Count() is 0, keys() and
// GetDataMap() are null, QueryJsonData() is the empty-string value. A document that is
// the JSON null (wrapped, or the text "null") is a plain value like any other: keys()
// and GetDataMap() are empty, and name lookups fail.
//
// Failures reach the caller:
//   - malformed text given to a text constructor: boost::system::system_error (the
//     parser's error); inside child lookups it gives an empty child instead;
//   - a name lookup on a document that is not an object, or a value that cannot be
//     converted (a word read as an integer, an object read as a string):
//     std::invalid_argument;
//   - a number outside the asked type's range: std::out_of_range.
//
// Conversions by name and by index:
//   string  <- a string as is; an integer in decimal; a double in its shortest
//              round-trip form ("2.5", "3", "1E+20"); a boolean as "True"/"False".
//   integer <- an integer in range; a double rounded to nearest, ties to even; a boolean
//              as 1/0; a string holding a decimal integer (spaces around and a sign
//              allowed).
//   float   <- any number; a boolean as 1/0; a string holding a decimal number.
//   bool    <- a boolean; a number as "not zero"; a string "true"/"false" (any case).
//   time    <- the string form as an ISO 8601 date or date and time ("2026-12-23",
//              "2026-12-23T05:00:00.5Z", "2026/12/23 05:00:00+01:00"); without an offset
//              the time is UTC.
//
// The index getters GetString(index, default) and GetInt(index, default) read the element
// at index of an array document, converted as above; any other document, an index out of
// range or a null element gives the default.
//
// keys() and GetDataMap() are built on first call and cached; the document is never
// changed. Thread safety: none; one queryer is used from one thread at a time.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "launch/params/entrance_param_reader.h"

namespace TovaCommon {

class EntranceJsonQueryer {
 public:
  using DataMap = std::map<std::string, std::string, std::less<>>;
  using DateTime = std::chrono::system_clock::time_point;

  // Nesting deeper than this is refused by the parser.
  static constexpr unsigned MaxDepth = 64;

  EntranceJsonQueryer() = default;
  // Wraps data unchanged; the null value is a document that is null.
  explicit EntranceJsonQueryer(boost::json::value data);
  // Parses text; the empty text (or a null pointer) gives no document.
  EntranceJsonQueryer(std::string_view text);   // NOLINT(google-explicit-constructor)
  EntranceJsonQueryer(const std::string& text)  // NOLINT(google-explicit-constructor)
      : EntranceJsonQueryer(std::string_view(text)) {}
  EntranceJsonQueryer(const char* text)  // NOLINT(google-explicit-constructor)
      : EntranceJsonQueryer(text ? std::string_view(text) : std::string_view()) {}

  const boost::json::value& Data() const { return m_Data; }
  bool HasDocument() const { return m_HasDocument; }
  // Elements of an array, properties of an object, else 0.
  int32_t Count() const;

  // Top-level property names in document order; null with no document.
  const std::vector<std::string>* keys() const;
  // Each top-level property's value as text (objects and arrays as indented JSON text, see
  // tn::json::SerializeIndented; null as the empty text); null with no document.
  const DataMap* GetDataMap() const;

  EntranceJsonQueryer operator[](std::string_view name) const { return GetChild(name); }
  EntranceJsonQueryer operator[](int32_t index) const { return GetChild(index); }
  EntranceJsonQueryer operator[](const char* name) const { return GetChild(name); }
  EntranceJsonQueryer GetChild(std::string_view name) const;
  EntranceJsonQueryer GetChild(int32_t index) const;

  std::string GetString(std::string_view name, std::string_view defaultValue) const;
  int32_t GetInt(std::string_view name, int32_t defaultValue) const;
  int64_t GetLong(std::string_view name, int64_t defaultValue) const;
  float GetFloat(std::string_view name, float defaultValue) const;
  bool GetBool(std::string_view name) const;
  DateTime GetDateTime(std::string_view name, DateTime defaultTime) const;

  std::string GetString(int32_t index, std::string_view defaultValue) const;
  int32_t GetInt(int32_t index, int32_t defaultValue) const;

  // Clear *result, then fill it from the delimited text of property name; a null result
  // does nothing.
  void GetListInt(std::string_view name, std::vector<int32_t>* result);
  void GetListString(std::string_view name, std::vector<std::string>* result);

  // The raw value of property name (a present null included); the empty-string value
  // when it is absent or there is no document.
  const boost::json::value& QueryJsonData(std::string_view name) const;
  // The raw element at index of an array document; otherwise the empty-string value.
  const boost::json::value& QueryJsonData(int32_t index) const;

 private:
  // The non-null property name, or null; throws for a document that is not an object.
  const boost::json::value* Property(std::string_view name) const;
  // The non-null element at index of an array document, or null.
  const boost::json::value* Element(int32_t index) const;
  // The delimited text of property name, or nothing.
  std::optional<std::string> ListText(std::string_view name) const;
  EntranceParamReader& ParaReader();

  boost::json::value m_Data;
  bool m_HasDocument = false;
  std::optional<EntranceParamReader> m_ParaReader;
  mutable std::optional<DataMap> m_DataMap;
  mutable std::optional<std::vector<std::string>> m_Keys;
};

}  // namespace TovaCommon
