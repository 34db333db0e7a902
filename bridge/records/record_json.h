#pragma once
// The one JSON rule of the bridge payload records: one generic writer and one generic
// reader over the records' reflection, for every record type.
//
//   boost::json::value params = RecordToJson(record);        // every field, in order
//   auto r = RecordFromJson<UnityBridgeConfigAppVersionResult>(result);  // may throw
//
// Writing: every field under its key (the field name with its first letter lower-cased),
// in declaration order; absent values as null; float64 as a double so that the module's
// JSON writer prints it with a fractional part (12.0).
//
// Reading: the input must be an object. Each member finds its field by exact key, else
// by key ignoring case; unknown members are ignored and unnamed fields keep their
// defaults. Values convert leniently (a number into a text field, "7" into an int32
// field, 1 into a bool field); what cannot convert throws
// UnityBridgeRecordConversionException or UnityBridgeRecordReaderException
// (record_failure.h), whose messages name the value, the target type and the key path.
// The record returned shares nothing with its input.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <boost/describe/bases.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/pfr/core.hpp>

#include "bridge/records/record_failure.h"
#include "bridge/records/record_types.h"
#include "engine/json_writer.h"
#include "engine/text.h"

namespace Tovana::UnityBridge {

template <typename T>
concept UnityBridgeRecord = boost::describe::has_describe_members<T>::value;

namespace RecordJsonDetail {

namespace json = boost::json;

// The key path of the value being read, kept on the stack and spelled out only when a
// failure is reported.
struct KeyPath {
  const KeyPath* parent = nullptr;
  std::string_view key;  // the member's name as the input spells it
  std::size_t index = 0;
  bool isIndex = false;
};

std::string FormatPath(const KeyPath* path);
std::string DescribeValue(const json::value& value);
[[noreturn]] void ThrowConversion(const json::value& value, std::string_view targetType,
                                  const KeyPath* path);
[[noreturn]] void ThrowReader(const json::value& value, std::string_view targetType,
                              const KeyPath* path);
std::string DemangledRecordName(const std::type_info& type);

// Scalars and fixed shapes.
void Read(const json::value& v, RecordText& out, const KeyPath* path);
void Read(const json::value& v, bool& out, const KeyPath* path);
void Read(const json::value& v, std::optional<bool>& out, const KeyPath* path);
void Read(const json::value& v, int32_t& out, const KeyPath* path);
void Read(const json::value& v, std::optional<int32_t>& out, const KeyPath* path);
void Read(const json::value& v, int64_t& out, const KeyPath* path);
void Read(const json::value& v, std::optional<int64_t>& out, const KeyPath* path);
void Read(const json::value& v, double& out, const KeyPath* path);
void Read(const json::value& v, std::optional<double>& out, const KeyPath* path);
void Read(const json::value& v, RecordJsonObject& out, const KeyPath* path);
void Read(const json::value& v, std::optional<RecordJsonObject>& out, const KeyPath* path);
void Read(const json::value& v, std::optional<RecordTextMap>& out, const KeyPath* path);

template <typename E>
void Read(const json::value& v, RecordList<E>& out, const KeyPath* path);
template <UnityBridgeRecord T>
void Read(const json::value& v, std::optional<T>& out, const KeyPath* path);
template <UnityBridgeRecord T>
void Read(const json::value& v, T& out, const KeyPath* path);

template <typename T>
std::string TypeName();

template <typename T>
struct TypeNameOf {
  static std::string Get() {
    if constexpr (UnityBridgeRecord<T>)
      return DemangledRecordName(typeid(T));
    else if constexpr (std::is_same_v<T, std::string>)
      return "text";
    else if constexpr (std::is_same_v<T, bool>)
      return "bool";
    else if constexpr (std::is_same_v<T, int32_t>)
      return "int32";
    else if constexpr (std::is_same_v<T, int64_t>)
      return "int64";
    else if constexpr (std::is_same_v<T, double>)
      return "float64";
    else if constexpr (std::is_same_v<T, RecordJsonObject>)
      return "JSON object";
    else
      return "value";
  }
};
template <typename E>
struct TypeNameOf<std::vector<E>> {
  static std::string Get() { return "list of " + TypeName<E>(); }
};
template <typename E>
struct TypeNameOf<std::optional<E>> {
  static std::string Get() { return TypeName<E>(); }
};

template <typename T>
std::string TypeName() {
  return TypeNameOf<T>::Get();
}

// Keys are the described names with the first letter lower-cased, built at compile time.
constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

template <typename D>
struct FieldKey {
  static constexpr std::size_t Size = std::char_traits<char>::length(D::name);
  static constexpr std::array<char, Size> Chars = [] {
    std::array<char, Size> a{};
    for (std::size_t i = 0; i < Size; ++i) a[i] = D::name[i];
    if constexpr (Size > 0) a[0] = LowerAscii(a[0]);
    return a;
  }();
  static constexpr std::string_view Value{Chars.data(), Size};
};

template <typename T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public |
                                                         boost::describe::mod_inherited>;

template <typename T>
constexpr bool CheckFieldCount() {
  // A member left out of the description would silently never travel.
  if constexpr (boost::mp11::mp_empty<
                    boost::describe::describe_bases<T, boost::describe::mod_any_access>>::value &&
                std::is_aggregate_v<T>) {
    static_assert(boost::mp11::mp_size<Members<T>>::value == boost::pfr::tuple_size_v<T>,
                  "every field of a record must be described");
  }
  return true;
}

template <typename T>
struct FieldTable {
  using Reader = void (*)(const json::value&, T&, const KeyPath*);
  struct Entry {
    std::string_view key;
    Reader read;
  };
  static constexpr std::size_t Count = boost::mp11::mp_size<Members<T>>::value;

  template <typename D>
  static void ReadField(const json::value& v, T& record, const KeyPath* path) {
    Read(v, record.*D::pointer, path);
  }

  static constexpr std::array<Entry, Count> Build() {
    std::array<Entry, Count> entries{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto d) {
      using D = decltype(d);
      entries[i++] = Entry{FieldKey<D>::Value, &ReadField<D>};
    });
    return entries;
  }
  static constexpr std::array<Entry, Count> Entries = Build();

  // Members usually arrive in declaration order, so the field after the last match is
  // tried first; then an exact scan, then one that ignores case.
  static const Entry* Find(std::string_view key, std::size_t hint) {
    if (hint < Count && Entries[hint].key == key) return &Entries[hint];
    for (const auto& e : Entries)
      if (e.key == key) return &e;
    for (const auto& e : Entries)
      if (tn::text::EqualsIgnoreCaseAscii(e.key, key)) return &e;
    return nullptr;
  }
};

template <UnityBridgeRecord T>
void ReadObject(const json::object& object, T& record, const KeyPath* path) {
  static_assert(CheckFieldCount<T>());
  using Table = FieldTable<T>;
  if constexpr (Table::Count > 0) {
    std::size_t hint = 0;
    for (const auto& member : object) {
      const auto* entry = Table::Find(member.key(), hint);
      if (entry == nullptr) continue;
      hint = static_cast<std::size_t>(entry - Table::Entries.data()) + 1;
      KeyPath here{path, member.key(), 0, false};
      entry->read(member.value(), record, &here);
    }
  }
}

template <UnityBridgeRecord T>
void Read(const json::value& v, T& out, const KeyPath* path) {
  const json::object* object = v.if_object();
  if (object == nullptr) ThrowConversion(v, TypeName<T>(), path);
  ReadObject(*object, out, path);
}

template <UnityBridgeRecord T>
void Read(const json::value& v, std::optional<T>& out, const KeyPath* path) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  const json::object* object = v.if_object();
  if (object == nullptr) ThrowConversion(v, TypeName<T>(), path);
  out.emplace();
  ReadObject(*object, *out, path);
}

template <typename E>
void Read(const json::value& v, RecordList<E>& out, const KeyPath* path) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  const json::array* array = v.if_array();
  if (array == nullptr) ThrowConversion(v, TypeName<std::vector<E>>(), path);
  std::vector<E> items(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    KeyPath here{path, {}, i, true};
    Read((*array)[i], items[i], &here);
  }
  out = std::move(items);
}

// Writing: one traversal (Emit) that states the rules, over two sinks: a DOM builder and
// a compact text writer that prints exactly what the module's JSON writer would print
// for that DOM.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename Sink, typename F>
void Emit(Sink& sink, const F& value) {
  if constexpr (std::is_same_v<F, std::string>) {
    sink.String(value);
  } else if constexpr (std::is_same_v<F, bool>) {
    sink.Bool(value);
  } else if constexpr (std::is_same_v<F, int32_t> || std::is_same_v<F, int64_t>) {
    sink.Int(value);
  } else if constexpr (std::is_same_v<F, double>) {
    sink.Double(value);
  } else if constexpr (std::is_same_v<F, RecordJsonObject>) {
    sink.Object(value);
  } else if constexpr (std::is_same_v<F, RecordTextMap>) {
    sink.BeginObject(value.size());
    for (const auto& [key, text] : value) {
      sink.Key(key);
      Emit(sink, text);
    }
    sink.EndObject();
  } else if constexpr (IsOptional<F>::value) {
    if (value)
      Emit(sink, *value);
    else
      sink.Null();
  } else if constexpr (IsVector<F>::value) {
    sink.BeginArray(value.size());
    for (const auto& item : value) Emit(sink, item);
    sink.EndArray();
  } else {
    static_assert(UnityBridgeRecord<F>, "not a record field type");
    static_assert(CheckFieldCount<F>());
    sink.BeginObject(FieldTable<F>::Count);
    boost::mp11::mp_for_each<Members<F>>([&](auto d) {
      using D = decltype(d);
      sink.Key(FieldKey<D>::Value);
      Emit(sink, value.*D::pointer);
    });
    sink.EndObject();
  }
}

// Builds a DOM in the given storage.
class DomSink {
 public:
  explicit DomSink(json::storage_ptr sp) : m_Storage(std::move(sp)) {}

  void Null() { Put(json::value(nullptr, m_Storage)); }
  void Bool(bool v) { Put(json::value(v, m_Storage)); }
  void Int(int64_t v) { Put(json::value(v, m_Storage)); }
  void Double(double v) { Put(json::value(v, m_Storage)); }
  void String(std::string_view v) { Put(json::value(json::string_view(v), m_Storage)); }
  void Object(const json::object& v) { Put(json::value(v, m_Storage)); }
  void Key(std::string_view key) { m_Key = key; }
  void BeginObject(std::size_t size);
  void EndObject() { End(); }
  void BeginArray(std::size_t size);
  void EndArray() { End(); }

  json::value Take() { return std::move(*m_Result); }

 private:
  struct Frame {
    std::string_view key;  // under which the finished container goes into its parent
    json::value container;
  };
  void Put(json::value&& v);
  void End();

  json::storage_ptr m_Storage;
  std::vector<Frame> m_Frames;
  std::string_view m_Key;
  // Constructed, never assigned: assigning would copy into the default storage.
  std::optional<json::value> m_Result;
};

// Appends compact JSON text through the module's JSON writer; out holds it once the sink
// ends.
class TextSink {
 public:
  explicit TextSink(std::string& out) : m_Writer(out) {}

  void Null() {
    Separate();
    m_Writer.Null();
  }
  void Bool(bool v) {
    Separate();
    m_Writer.Bool(v);
  }
  void Int(int64_t v) {
    Separate();
    m_Writer.Int(v);
  }
  void Double(double v) {
    Separate();
    m_Writer.Double(v);
  }
  void String(std::string_view v) {
    Separate();
    m_Writer.String(v);
  }
  void Object(const json::object& v) {
    Separate();
    m_Writer.Object(v);
  }
  void Key(std::string_view key) {
    Separate();
    m_Writer.String(key);
    m_Writer.Char(':');
    m_NeedComma = false;
  }
  void BeginObject(std::size_t) { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray(std::size_t) { Open('['); }
  void EndArray() { Close(']'); }

 private:
  // Every value but a key's is followed by a comma if another comes.
  void Separate() {
    if (m_NeedComma) m_Writer.Char(',');
    m_NeedComma = true;
  }
  void Open(char c) {
    Separate();
    m_Writer.Char(c);
    m_NeedComma = false;
  }
  void Close(char c) {
    m_Writer.Char(c);
    m_NeedComma = true;
  }

  tn::json::Writer m_Writer;
  bool m_NeedComma = false;
};

}  // namespace RecordJsonDetail

// Writes every field of the record; never fails for a record type.
template <typename T>
boost::json::value RecordToJson(const T& record) {
  static_assert(UnityBridgeRecord<T>, "RecordToJson writes bridge payload records only");
  RecordJsonDetail::DomSink sink{boost::json::storage_ptr()};
  RecordJsonDetail::Emit(sink, record);
  return sink.Take();
}

// An absent record is written as null.
template <typename T>
boost::json::value RecordToJson(const std::optional<T>& record) {
  static_assert(UnityBridgeRecord<T>, "RecordToJson writes bridge payload records only");
  RecordJsonDetail::DomSink sink{boost::json::storage_ptr()};
  RecordJsonDetail::Emit(sink, record);
  return sink.Take();
}

// The same, with the JSON built in the given storage (a per-envelope arena, say).
template <typename T>
boost::json::value RecordToJsonIn(const T& record, const boost::json::storage_ptr& sp) {
  static_assert(UnityBridgeRecord<T>, "RecordToJsonIn writes bridge payload records only");
  RecordJsonDetail::DomSink sink{sp};
  RecordJsonDetail::Emit(sink, record);
  return sink.Take();
}

// Appends the record's compact JSON text, the same text tn::json::Serialize gives for
// RecordToJson(record), without building the DOM (the fast path for outbound params).
template <typename T>
void AppendRecordJson(std::string& out, const T& record) {
  static_assert(UnityBridgeRecord<T> || RecordJsonDetail::IsOptional<T>::value,
                "AppendRecordJson writes bridge payload records only");
  RecordJsonDetail::TextSink sink{out};
  RecordJsonDetail::Emit(sink, record);
}

// Reads a new record; throws UnityBridgeRecordConversionException or
// UnityBridgeRecordReaderException.
template <typename T>
T RecordFromJson(const boost::json::value& json) {
  static_assert(UnityBridgeRecord<T>, "RecordFromJson reads bridge payload records only");
  T record{};
  RecordJsonDetail::Read(json, record, nullptr);
  return record;
}

}  // namespace Tovana::UnityBridge
