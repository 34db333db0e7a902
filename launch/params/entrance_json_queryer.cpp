/*
 * Gives typed access to a JSON document by property name or array index. The typed getters look
 * values up through Property or Element, which report missing and null values as a null pointer,
 * so that the caller's default applies; a value that is present goes to the conversion helpers,
 * which throw when it cannot be read. Nested documents come out as child queryers with their own
 * data, whether they were stored as JSON values or as JSON text inside a string. The key list, the
 * text map and the list reader are built on first use and then kept.
 */
#include "launch/params/entrance_json_queryer.h"

#include <stdexcept>
#include <system_error>

#include <boost/json/parse.hpp>
#include <boost/system/system_error.hpp>

#include "bridge/json_text.h"
#include "engine/json_writer.h"
#include "engine/number_text.h"
#include "engine/text.h"

namespace TovaCommon {

namespace json = boost::json;

namespace {

// One shared value with static lifetime, so QueryJsonData can return a reference even when nothing
// was found.
const json::value& EmptyStringValue() {
  static const json::value empty(json::string_view(""));
  return empty;
}

// Has two failure modes: the constructor wants an exception, while a child lookup wants an empty
// result. Nesting deeper than MaxDepth counts as a parse failure too.
std::optional<json::value> TryParse(std::string_view text, bool throwOnError) {
  json::parse_options options;
  options.max_depth = EntranceJsonQueryer::MaxDepth;
  boost::system::error_code ec;
  json::value value = json::parse(json::string_view(text.data(), text.size()), ec, {}, options);
  if (ec) {
    if (throwOnError) throw boost::system::system_error(ec, "EntranceJsonQueryer: parse failed");
    return std::nullopt;
  }
  return value;
}

[[noreturn]] void CannotRead(std::string_view what, std::string_view kind) {
  throw std::invalid_argument("EntranceJsonQueryer: " + std::string(what) + " cannot be read as " +
                              std::string(kind));
}

[[noreturn]] void OutOfRange(std::string_view what, std::string_view kind) {
  throw std::out_of_range("EntranceJsonQueryer: " + std::string(what) + " does not fit " +
                          std::string(kind));
}

// A successful read that yields no text becomes an empty string; only a failed read throws.
std::string ScalarText(const json::value& v, std::string_view what) {
  std::optional<std::string> text;
  if (!Tovana::UnityBridge::TryReadJsonText(v, text)) CannotRead(what, "a string");
  return text ? std::move(*text) : std::string();
}

// Either returns a value that was read in full or throws, so the zero that value starts with never
// reaches a caller as a result.
template <typename T>
T ToInteger(const json::value& v, std::string_view what) {
  T value{};
  switch (Tovana::UnityBridge::ReadJsonInteger(v, value)) {
    case Tovana::UnityBridge::JsonIntegerRead::Value:
      return value;
    case Tovana::UnityBridge::JsonIntegerRead::OutOfRange:
      OutOfRange(what, "the integer type");
    case Tovana::UnityBridge::JsonIntegerRead::Absent:
    case Tovana::UnityBridge::JsonIntegerRead::Malformed:
      break;
  }
  CannotRead(what, "an integer");
}

// Accepts numbers, booleans (1 or 0) and numeric strings. Large integers are rounded to the
// nearest float precision: 16777217 becomes 16777216.
float ToFloat(const json::value& v, std::string_view what) {
  switch (v.kind()) {
    case json::kind::int64:
      return static_cast<float>(v.get_int64());
    case json::kind::uint64:
      return static_cast<float>(v.get_uint64());
    case json::kind::double_:
      return static_cast<float>(v.get_double());
    case json::kind::bool_:
      return v.get_bool() ? 1.0f : 0.0f;
    case json::kind::string: {
      float value = 0;
      switch (tn::text::ParseFloat(v.get_string(), value)) {
        case tn::text::NumberParse::Ok:
          return value;
        case tn::text::NumberParse::OutOfRange:
          OutOfRange(what, "a float");
        case tn::text::NumberParse::Malformed:
          CannotRead(what, "a float");
      }
      CannotRead(what, "a float");
    }
    default:
      CannotRead(what, "a float");
  }
}

bool ToBool(const json::value& v, std::string_view what) {
  if (const std::optional<bool> value = Tovana::UnityBridge::ReadJsonBool(v)) return *value;
  CannotRead(what, "a boolean");
}

// Reads a fixed number of digits at text[pos]; false when they are not all digits.
bool ReadDigits(std::string_view text, size_t& pos, size_t count, int& out) {
  // On failure pos stays where it was, but out may hold the digits read so far, so callers must
  // not use it then.
  if (pos + count > text.size()) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// Reads a date with an optional time, fraction and offset, and returns the moment in UTC. For
// example, "2024-03-05T10:30:00.25+02:00" gives 08:30:00.25 on that day. A date alone means
// midnight UTC, and a time without an offset is taken as UTC. Fields have fixed widths, so
// "2024-3-05" is refused.
std::optional<EntranceJsonQueryer::DateTime> ParseDateTime(std::string_view text) {
  using namespace std::chrono;
  text = tn::text::Trim(text);
  size_t pos = 0;
  int y = 0, mo = 0, d = 0;
  if (!ReadDigits(text, pos, 4, y) || pos >= text.size()) return std::nullopt;
  const char dateSep = text[pos];
  if (dateSep != '-' && dateSep != '/') return std::nullopt;
  ++pos;
  // The bounds test must come before text[pos++], and the second separator must equal the first:
  // "2024-03/05" is refused.
  if (!ReadDigits(text, pos, 2, mo) || pos >= text.size() || text[pos++] != dateSep ||
      !ReadDigits(text, pos, 2, d)) {
    return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  // Rejects dates the calendar lacks, such as 30 February, before they are converted to a day
  // count.
  if (!ymd.ok()) return std::nullopt;
  // The clock counts nanoseconds in 64 bits (the years 1678 to 2262): a date outside, with
  // a margin for the time of day and the offset, cannot be represented and is no date.
  constexpr days kFirst = ceil<days>(system_clock::time_point::min().time_since_epoch()) + days{2};
  // Two days are enough of a margin: the time of day less the offset lies between -14:59 and just
  // under 38:59 hours.
  constexpr days kLast = floor<days>(system_clock::time_point::max().time_since_epoch()) - days{2};
  if (const days since = sys_days{ymd}.time_since_epoch(); since < kFirst || since > kLast) {
    return std::nullopt;
  }
  system_clock::duration timeOfDay{};
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != ' ') return std::nullopt;
    ++pos;
    int h = 0, mi = 0, s = 0;
    if (!ReadDigits(text, pos, 2, h) || pos >= text.size() || text[pos++] != ':' ||
        !ReadDigits(text, pos, 2, mi)) {
      return std::nullopt;
    }
    // Seconds may be left out, so "10:30" is a complete time. A fraction is also accepted directly
    // after the minutes.
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!ReadDigits(text, pos, 2, s)) return std::nullopt;
    }
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    nanoseconds fraction{};
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      int64_t ns = 0;
      int digits = 0;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Digits past the ninth are consumed but dropped, which truncates to nanoseconds and keeps
        // ns from overflowing.
        if (digits < 9) ns = ns * 10 + (text[pos] - '0');
        ++digits;
        ++pos;
      }
      if (digits == 0) return std::nullopt;
      // Scales a short fraction up to nanoseconds: ".25" gives ns = 25 with two digits, and seven
      // multiplications by ten make it 250000000.
      for (int i = digits; i < 9; ++i) ns *= 10;
      fraction = nanoseconds{ns};
    }
    minutes offset{};
    if (pos < text.size()) {
      if (text[pos] == 'Z') {
        ++pos;
      } else if (text[pos] == '+' || text[pos] == '-') {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!ReadDigits(text, pos, 2, oh)) return std::nullopt;
        if (pos < text.size() && text[pos] == ':') ++pos;
        if (!ReadDigits(text, pos, 2, om) || oh > 14 || om > 59) return std::nullopt;
        // The sign covers hours and minutes together: "-05:30" gives -330 minutes. Subtracting the
        // offset below then moves the time 5:30 later, to UTC.
        offset = minutes{sign * (oh * 60 + om)};
      }
    }
    // Leftover characters make the whole text invalid instead of being ignored.
    if (pos != text.size()) return std::nullopt;
    timeOfDay = duration_cast<system_clock::duration>(hours{h} + minutes{mi} + seconds{s} +
                                                      fraction - offset);
  }
  return sys_days{ymd} + timeOfDay;
}

// The two overloads name the value in exception messages, by property or by position.
std::string What(std::string_view name) { return "property \"" + std::string(name) + "\""; }
std::string What(int32_t index) { return "element " + std::to_string(index); }

}  // namespace

EntranceJsonQueryer::EntranceJsonQueryer(json::value data)
    : m_Data(std::move(data)), m_HasDocument(true) {}

EntranceJsonQueryer::EntranceJsonQueryer(std::string_view text) {
  // Empty text means no document and is not an error, whereas malformed text throws from the next
  // line. The dereference there relies on that throw.
  if (text.empty()) return;
  m_Data = std::move(*TryParse(text, true));
  m_HasDocument = true;
}

// Counts elements or members; a scalar or an absent document gives 0.
int32_t EntranceJsonQueryer::Count() const {
  if (m_Data.is_array()) return static_cast<int32_t>(m_Data.get_array().size());
  if (m_Data.is_object()) return static_cast<int32_t>(m_Data.get_object().size());
  return 0;
}

// Null means there is no document, while a document that is not an object gives an empty list. The
// pointer refers to the cached list inside this queryer and must not outlive it.
const std::vector<std::string>* EntranceJsonQueryer::keys() const {
  if (!HasDocument()) return nullptr;
  if (!m_Keys) {
    std::vector<std::string> names;
    if (const json::object* obj = m_Data.if_object()) {
      names.reserve(obj->size());
      for (const auto& member : *obj) names.emplace_back(member.key());
    }
    m_Keys = std::move(names);
  }
  return &*m_Keys;
}

const EntranceJsonQueryer::DataMap* EntranceJsonQueryer::GetDataMap() const {
  if (!HasDocument()) return nullptr;
  if (!m_DataMap) {
    // Filled locally and stored only when complete, so an exception from ScalarText leaves no
    // partial map in the cache.
    DataMap map;
    if (const json::object* obj = m_Data.if_object()) {
      for (const auto& member : *obj) {
        const json::value& v = member.value();
        std::string text = (v.is_object() || v.is_array()) ? tn::json::SerializeIndented(v)
                                                           : ScalarText(v, member.key());
        map.insert_or_assign(std::string(member.key()), std::move(text));
      }
    }
    m_DataMap = std::move(map);
  }
  return &*m_DataMap;
}

namespace {
// A child queryer over v: a string is parsed as JSON text (a failure gives no document),
// any other value is wrapped as it is.
EntranceJsonQueryer ChildOf(const json::value* v) {
  // The string "12" gives a child whose document is a number, while "hello" is not valid JSON and
  // gives a child without a document.
  if (v == nullptr || v->is_null()) return {};
  if (const json::string* s = v->if_string()) {
    if (s->empty()) return {};
    std::optional<json::value> parsed = TryParse(std::string_view(*s), false);
    if (!parsed) return {};
    return EntranceJsonQueryer(std::move(*parsed));
  }
  return EntranceJsonQueryer(*v);
}
}  // namespace

// Unlike the typed getters by name, this does not throw when the document is not an object; the
// child simply has no document.
EntranceJsonQueryer EntranceJsonQueryer::GetChild(std::string_view name) const {
  const json::object* obj = m_Data.if_object();
  if (obj == nullptr) return {};
  return ChildOf(obj->if_contains(json::string_view(name.data(), name.size())));
}

EntranceJsonQueryer EntranceJsonQueryer::GetChild(int32_t index) const {
  return ChildOf(Element(index));
}

// Separates three cases: no document, or a missing or null member, gives a null pointer; a
// document that is not an object throws. With {"a": null}, GetInt("a", 5) therefore returns 5.
const json::value* EntranceJsonQueryer::Property(std::string_view name) const {
  if (!HasDocument()) return nullptr;
  const json::object* obj = m_Data.if_object();
  if (obj == nullptr) CannotRead("a document that is not an object", "a named property");
  const json::value* v = obj->if_contains(json::string_view(name.data(), name.size()));
  return (v == nullptr || v->is_null()) ? nullptr : v;
}

// More lenient than Property: a document that is not an array gives a null pointer, just like an
// index out of range. The negative test must precede the cast to size_t.
const json::value* EntranceJsonQueryer::Element(int32_t index) const {
  const json::array* arr = m_Data.if_array();
  if (arr == nullptr || index < 0 || static_cast<size_t>(index) >= arr->size()) return nullptr;
  const json::value& v = (*arr)[static_cast<size_t>(index)];
  return v.is_null() ? nullptr : &v;
}

std::string EntranceJsonQueryer::GetString(std::string_view name,
                                           std::string_view defaultValue) const {
  const json::value* v = Property(name);
  return v ? ScalarText(*v, What(name)) : std::string(defaultValue);
}

int32_t EntranceJsonQueryer::GetInt(std::string_view name, int32_t defaultValue) const {
  const json::value* v = Property(name);
  return v ? ToInteger<int32_t>(*v, What(name)) : defaultValue;
}

int64_t EntranceJsonQueryer::GetLong(std::string_view name, int64_t defaultValue) const {
  const json::value* v = Property(name);
  return v ? ToInteger<int64_t>(*v, What(name)) : defaultValue;
}

float EntranceJsonQueryer::GetFloat(std::string_view name, float defaultValue) const {
  const json::value* v = Property(name);
  return v ? ToFloat(*v, What(name)) : defaultValue;
}

bool EntranceJsonQueryer::GetBool(std::string_view name) const {
  const json::value* v = Property(name);
  return v ? ToBool(*v, What(name)) : false;
}

// The default covers only a missing or null property. An empty string is present but is no date,
// so it throws.
EntranceJsonQueryer::DateTime EntranceJsonQueryer::GetDateTime(std::string_view name,
                                                               DateTime defaultTime) const {
  const json::value* v = Property(name);
  if (v == nullptr) return defaultTime;
  const std::optional<DateTime> time = ParseDateTime(ScalarText(*v, What(name)));
  if (!time) CannotRead(What(name), "a date and time");
  return *time;
}

std::string EntranceJsonQueryer::GetString(int32_t index, std::string_view defaultValue) const {
  const json::value* v = Element(index);
  return v ? ScalarText(*v, What(index)) : std::string(defaultValue);
}

int32_t EntranceJsonQueryer::GetInt(int32_t index, int32_t defaultValue) const {
  const json::value* v = Element(index);
  return v ? ToInteger<int32_t>(*v, What(index)) : defaultValue;
}

// No value means the property is missing or null, which the list getters turn into an empty list.
std::optional<std::string> EntranceJsonQueryer::ListText(std::string_view name) const {
  const json::value* v = Property(name);
  if (v == nullptr) return std::nullopt;
  return ScalarText(*v, What(name));
}

// One reader serves both list getters, so each must call SetStr before reading. Changing this
// shared state is why they are not const.
EntranceParamReader& EntranceJsonQueryer::ParaReader() {
  if (!m_ParaReader) m_ParaReader.emplace();
  return *m_ParaReader;
}

void EntranceJsonQueryer::GetListInt(std::string_view name, std::vector<int32_t>* result) {
  if (result == nullptr) return;
  // Cleared before the lookup, so the caller's old entries are gone even if ListText throws.
  result->clear();
  std::optional<std::string> text = ListText(name);
  if (!text) return;
  EntranceParamReader& reader = ParaReader();
  reader.SetStr(std::move(*text), u'\0');
  while (reader.HasData()) result->push_back(reader.ReadInt());
}

void EntranceJsonQueryer::GetListString(std::string_view name, std::vector<std::string>* result) {
  if (result == nullptr) return;
  result->clear();
  std::optional<std::string> text = ListText(name);
  if (!text) return;
  EntranceParamReader& reader = ParaReader();
  reader.SetStr(std::move(*text), u'\0');
  while (reader.HasData()) result->push_back(reader.ReadString());
}

// Returns the raw value without conversion. Unlike Property, it hands back an explicit null as it
// is; only an absent member or document gives the shared empty string. A found value is referenced
// inside this queryer, so the reference must not outlive it.
const json::value& EntranceJsonQueryer::QueryJsonData(std::string_view name) const {
  if (!HasDocument()) return EmptyStringValue();
  const json::object* obj = m_Data.if_object();
  if (obj == nullptr) CannotRead("a document that is not an object", "a named property");
  const json::value* v = obj->if_contains(json::string_view(name.data(), name.size()));
  return v ? *v : EmptyStringValue();
}

// Does not go through Element, because that would make a null element look the same as a missing
// one.
const json::value& EntranceJsonQueryer::QueryJsonData(int32_t index) const {
  const json::array* arr = m_Data.if_array();
  if (arr == nullptr || index < 0 || static_cast<size_t>(index) >= arr->size()) {
    return EmptyStringValue();
  }
  return (*arr)[static_cast<size_t>(index)];
}

}  // namespace TovaCommon
