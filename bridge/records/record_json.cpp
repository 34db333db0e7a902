#include "bridge/records/record_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "bridge/json_text.h"
#include "engine/failure.h"
#include "engine/json_writer.h"
#include "engine/number_text.h"
#include "engine/text.h"

namespace Tovana::UnityBridge::RecordJsonDetail {

namespace {

// Counted in UTF-16 units, not bytes, so non-ASCII text may take more bytes than this and still
// appear whole.
constexpr std::size_t MaxValueUnitsInMessage = 64;

// Other keys are written in brackets and quotes, so a dot inside a key cannot be mistaken for a
// path separator.
bool IsPlainKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '$';
    if (!word) return false;
  }
  return true;
}

// Nodes link only to their parents, so the recursion writes the outermost first: key items, index
// 2, key score gives "items[2].score". A root key "a b" gives "['a b']".
void AppendPath(std::string& out, const KeyPath* path) {
  if (path == nullptr) return;
  AppendPath(out, path->parent);
  if (path->isIndex) {
    fmt::format_to(std::back_inserter(out), "[{}]", path->index);
  } else if (IsPlainKey(path->key)) {
    if (!out.empty()) out += '.';
    out += path->key;
  } else {
    out += "['";
    out += path->key;
    out += "']";
  }
}

}  // namespace

std::string FormatPath(const KeyPath* path) {
  std::string out;
  AppendPath(out, path);
  return out;
}

// The value is serialized whole before it is cut. The dots come on top of the limit, so a cut text
// has up to 67 units.
std::string DescribeValue(const json::value& value) {
  std::string text = tn::json::Serialize(value);
  if (tn::text::Utf16Length(text) <= MaxValueUnitsInMessage) return text;
  std::string cut(tn::text::Utf16Prefix(text, MaxValueUnitsInMessage));
  cut += "...";
  return cut;
}

std::string DemangledRecordName(const std::type_info& type) {
  return tn::engine::ShortTypeName(tn::engine::DemangledName(type));
}

// The message has to be formatted first, because the path is then moved into the exception.
void ThrowConversion(const json::value& value, std::string_view targetType, const KeyPath* path) {
  std::string where = FormatPath(path);
  std::string message =
      fmt::format("Cannot convert {} to {}. Path '{}'.", DescribeValue(value), targetType, where);
  throw UnityBridgeRecordConversionException(message, std::move(where), std::string(targetType));
}

void ThrowReader(const json::value& value, std::string_view targetType, const KeyPath* path) {
  std::string where = FormatPath(path);
  std::string message =
      fmt::format("Cannot read {} as {}. Path '{}'.", DescribeValue(value), targetType, where);
  throw UnityBridgeRecordReaderException(message, std::move(where), std::string(targetType));
}

// Null succeeds and leaves the text absent, so only an object or an array fails.
void Read(const json::value& v, RecordText& out, const KeyPath* path) {
  if (!TryReadJsonText(v, out)) ThrowReader(v, "text", path);
}

namespace {

// What a bool field makes of a value; nullopt for JSON null.
std::optional<bool> ReadBoolValue(const json::value& v, std::string_view type,
                                  const KeyPath* path) {
  // Null must be handled first: ReadJsonBool returns nothing both for null and for a value it
  // cannot read, and after this line nothing can only mean the latter.
  if (v.is_null()) return std::nullopt;
  if (const std::optional<bool> value = ReadJsonBool(v)) return value;
  ThrowReader(v, type, path);
}

// What an integer field of type T makes of a value: false when it cannot hold it, out
// empty for JSON null and the empty text. A boolean counts as 1 or 0 where acceptBool.
template <typename T>
bool ReadIntegerValue(const json::value& v, bool acceptBool, std::optional<T>& out) {
  if (v.is_bool() && !acceptBool) return false;
  T value{};
  switch (ReadJsonInteger(v, value)) {
    case JsonIntegerRead::Value:
      out = value;
      return true;
    case JsonIntegerRead::Absent:
      out.reset();
      return true;
    case JsonIntegerRead::Malformed:
    case JsonIntegerRead::OutOfRange:
      break;
  }
  return false;
}

// An int32 field takes no booleans.
std::optional<int32_t> ReadInt32Value(const json::value& v, std::string_view type,
                                      const KeyPath* path) {
  std::optional<int32_t> out;
  // Out-of-range numbers and booleans end here as well as unreadable text; null does not, as it
  // comes back as an empty optional.
  if (!ReadIntegerValue(v, false, out)) ThrowReader(v, type, path);
  return out;
}

// An int64 field takes booleans; its failures are conversion failures.
std::optional<int64_t> ReadInt64Value(const json::value& v, std::string_view type,
                                      const KeyPath* path) {
  std::optional<int64_t> out;
  if (!ReadIntegerValue(v, true, out)) ThrowConversion(v, type, path);
  return out;
}

// What a float64 field makes of a value; nullopt for JSON null and the empty text.
std::optional<double> ReadDoubleValue(const json::value& v, std::string_view type,
                                      const KeyPath* path) {
  switch (v.kind()) {
    case json::kind::null:
      return std::nullopt;
    case json::kind::int64:
      // Whole numbers beyond 2^53 may lose their last digits: 9007199254740993 becomes
      // 9007199254740992.
      return static_cast<double>(v.get_int64());
    case json::kind::uint64:
      return static_cast<double>(v.get_uint64());
    case json::kind::double_:
      return v.get_double();
    case json::kind::string: {
      const json::string& s = v.get_string();
      if (s.empty()) return std::nullopt;
      double d = 0;
      // Out of range reads as the runtime reads it: an infinity or zero.
      if (tn::text::ParseDouble(s, d) != tn::text::NumberParse::Malformed) return d;
      break;
    }
    case json::kind::bool_:
    case json::kind::object:
    case json::kind::array:
      break;
  }
  // Booleans are refused here, although an int64 field takes them as 1 or 0.
  ThrowReader(v, type, path);
}

// A non-optional scalar field cannot hold null.
template <typename T>
void Required(const std::optional<T>& value, T& out, const json::value& v, std::string_view type,
              const KeyPath* path) {
  // Unreadable values have already thrown in the value reader. What is left empty is null or, for
  // numbers, the empty text.
  if (!value) ThrowConversion(v, type, path);
  out = *value;
}

}  // namespace

void Read(const json::value& v, bool& out, const KeyPath* path) {
  Required(ReadBoolValue(v, "bool", path), out, v, "bool", path);
}
void Read(const json::value& v, std::optional<bool>& out, const KeyPath* path) {
  // The type name passed here appears in the failure message, which so tells an optional field
  // from a required one.
  out = ReadBoolValue(v, "optional bool", path);
}
void Read(const json::value& v, int32_t& out, const KeyPath* path) {
  Required(ReadInt32Value(v, "int32", path), out, v, "int32", path);
}
void Read(const json::value& v, std::optional<int32_t>& out, const KeyPath* path) {
  out = ReadInt32Value(v, "optional int32", path);
}
void Read(const json::value& v, int64_t& out, const KeyPath* path) {
  Required(ReadInt64Value(v, "int64", path), out, v, "int64", path);
}
void Read(const json::value& v, std::optional<int64_t>& out, const KeyPath* path) {
  out = ReadInt64Value(v, "optional int64", path);
}
void Read(const json::value& v, double& out, const KeyPath* path) {
  Required(ReadDoubleValue(v, "float64", path), out, v, "float64", path);
}
void Read(const json::value& v, std::optional<double>& out, const KeyPath* path) {
  out = ReadDoubleValue(v, "optional float64", path);
}

void Read(const json::value& v, RecordJsonObject& out, const KeyPath* path) {
  const json::object* object = v.if_object();
  // Null fails here too; the optional overload below catches it before calling this one.
  if (object == nullptr) ThrowConversion(v, "JSON object", path);
  // A copy in default storage: the record outlives the parsed envelope.
  out = json::object(*object, json::storage_ptr());
}

void Read(const json::value& v, std::optional<RecordJsonObject>& out, const KeyPath* path) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  out.emplace();
  Read(v, *out, path);
}

void Read(const json::value& v, std::optional<RecordTextMap>& out, const KeyPath* path) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  const json::object* object = v.if_object();
  if (object == nullptr) ThrowConversion(v, "text map", path);
  // Filled aside and moved in at the end, so a failing member leaves out as it was.
  RecordTextMap map;
  map.reserve(object->size());
  for (const auto& member : *object) {
    // This node lives on the stack for one member's read and borrows the member's key, so it must
    // not be kept afterwards.
    KeyPath here{path, member.key(), 0, false};
    RecordText text;
    Read(member.value(), text, &here);
    // A boost::json object holds each key once, so no duplicate can arrive here.
    map.AddUnique(member.key(), std::move(text));
  }
  out = std::move(map);
}

void DomSink::BeginObject(std::size_t size) {
  json::object object(m_Storage);
  object.reserve(size);
  // The current key is saved with the frame, because the keys of nested members overwrite m_Key
  // before this container is finished.
  m_Frames.push_back(Frame{m_Key, json::value(std::move(object))});
}

void DomSink::BeginArray(std::size_t size) {
  json::array array(m_Storage);
  array.reserve(size);
  m_Frames.push_back(Frame{m_Key, json::value(std::move(array))});
}

// Needs an open frame. The frame is popped before Put so that the parent is on top again, and its
// key is restored. For {"a":{"b":1}}, the inner object is opened under "a", m_Key becomes "b", and
// End brings back "a" to store the object.
void DomSink::End() {
  Frame frame = std::move(m_Frames.back());
  m_Frames.pop_back();
  m_Key = frame.key;
  Put(std::move(frame.container));
}

// With no frame open, the value is the outermost one and becomes the result. Values are built in
// m_Storage like their parent, so moving them in transfers ownership without a deep copy.
void DomSink::Put(json::value&& v) {
  if (m_Frames.empty()) {
    m_Result.emplace(std::move(v));
    return;
  }
  json::value& top = m_Frames.back().container;
  if (json::object* object = top.if_object()) {
    // If a key comes twice, emplace keeps the first value. An array parent ignores m_Key.
    object->emplace(m_Key, std::move(v));
  } else {
    top.get_array().push_back(std::move(v));
  }
}

}  // namespace Tovana::UnityBridge::RecordJsonDetail
