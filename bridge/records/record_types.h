#pragma once
// Field types of the bridge payload records and the macros that declare a record once,
// as data: its members and their reflection come from the same list.
//
//   TN_RECORD_DEFINE_(UnityBridgeLessonIdRef,
//       (RecordText, LessonId))
//
// Nullable fields are std::optional (a text, a list, a map, a JSON object, a nested
// record, or an optional scalar); a new record holds nullopt, 0 or false everywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>
#include <boost/preprocessor/seq/enum.hpp>
#include <boost/preprocessor/seq/for_each.hpp>
#include <boost/preprocessor/seq/transform.hpp>
#include <boost/preprocessor/seq/variadic_seq_to_seq.hpp>
#include <boost/preprocessor/tuple/elem.hpp>

namespace Tovana::UnityBridge {

using RecordText = std::optional<std::string>;
template <typename T>
using RecordList = std::optional<std::vector<T>>;
using RecordJsonObject = boost::json::object;

// A text map that keeps insertion order (the wire writes its members in that order).
// Setting a key that is already present replaces its value in place.
class RecordTextMap {
 public:
  using Entry = std::pair<std::string, RecordText>;

  RecordTextMap() = default;
  RecordTextMap(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) Set(e.first, e.second);
  }

  void Set(std::string_view key, RecordText value) {
    for (auto& e : m_Entries) {
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    }
    m_Entries.emplace_back(std::string(key), std::move(value));
  }
  // For a key known to be absent, such as each member of one JSON object (their keys are
  // unique): no scan, so reading a map of n members costs n steps, not n * n.
  void AddUnique(std::string_view key, RecordText value) {
    m_Entries.emplace_back(std::string(key), std::move(value));
  }
  const RecordText* Find(std::string_view key) const {
    for (const auto& e : m_Entries)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  std::size_t size() const { return m_Entries.size(); }
  bool empty() const { return m_Entries.empty(); }
  void reserve(std::size_t n) { m_Entries.reserve(n); }
  auto begin() const { return m_Entries.begin(); }
  auto end() const { return m_Entries.end(); }

  friend bool operator==(const RecordTextMap&, const RecordTextMap&) = default;

 private:
  std::vector<Entry> m_Entries;
};

}  // namespace Tovana::UnityBridge

#define TN_RECORD_MEMBER_(r, data, field) \
  BOOST_PP_TUPLE_ELEM(2, 0, field) BOOST_PP_TUPLE_ELEM(2, 1, field){};
#define TN_RECORD_MEMBER_NAME_(s, data, field) BOOST_PP_TUPLE_ELEM(2, 1, field)

// A record with fields: (type, Name) pairs in declaration order. The JSON key of each is
// its name with the first letter lower-cased. unity_bridge_records.h maps the .def
// file's TN_RECORD and TN_EMPTY_RECORD onto these two.
#define TN_RECORD_DEFINE_(Name, fields)                                               \
  struct Name {                                                                       \
    BOOST_PP_SEQ_FOR_EACH(TN_RECORD_MEMBER_, ~, BOOST_PP_VARIADIC_SEQ_TO_SEQ(fields)) \
    friend bool operator==(const Name&, const Name&) = default;                       \
  };                                                                                  \
  BOOST_DESCRIBE_STRUCT(Name, (),                                                     \
                        (BOOST_PP_SEQ_ENUM(BOOST_PP_SEQ_TRANSFORM(                    \
                            TN_RECORD_MEMBER_NAME_, ~, BOOST_PP_VARIADIC_SEQ_TO_SEQ(fields)))))

// A record without fields: written as {}, and reading keeps nothing of its input.
#define TN_EMPTY_RECORD_DEFINE_(Name)                           \
  struct Name {                                                 \
    friend bool operator==(const Name&, const Name&) = default; \
  };                                                            \
  BOOST_DESCRIBE_STRUCT(Name, (), ())
