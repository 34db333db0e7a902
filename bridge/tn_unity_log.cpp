#include "bridge/tn_unity_log.h"

#include <array>
#include <atomic>
#include <cstring>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include "bridge/registry/unity_bridge_methods.h"
#include "bridge/unity_bridge.h"
#include "engine/engine.h"
#include "engine/json_writer.h"
#include "engine/process_wide.h"
#include "engine/text.h"
#include "engine/unicode_letters.h"

namespace Tovana::UnityBridge {

namespace json = boost::json;
using tn::engine::HostClass;
using tn::engine::LogType;

namespace {

// --- process-wide state of the realtime writers (main thread only)
struct RealtimeState {
  std::optional<HostClass> bridge;  // s_RealtimeBridge
  bool bridgeMissing = false;       // s_RealtimeBridgeMissing
  bool stackUnsupported = false;    // s_RealtimeConsoleStackUnsupported
  int32_t statusFrame = -1;         // s_RealtimeStatusFrame
  bool active = false;              // s_RealtimeActive
};

RealtimeState& Realtime() {
  static tn::engine::ProcessWide<RealtimeState> state(tn::engine::ResetRank::Bridge);
  return state.Unguarded();
}

// Written by whichever thread wraps a line (breadcrumbs may come from any thread).
std::atomic<int> g_LastWrapRounds{0};

// --- UTF-8 decoding for the per-character rules (tags, validity)

// Decodes the character at p; returns its byte length, or 0 for bytes that are not valid
// UTF-8 (then cp is U+FFFD, as the host would read them).
size_t DecodeAt(const unsigned char* p, size_t avail, char32_t& cp) noexcept {
  const unsigned char c = p[0];
  cp = 0xFFFD;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  auto cont = [&](size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    cp = (char32_t{c} & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] >= 0xA0) return 0;  // an encoded surrogate is not a character
    cp = (char32_t{c} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] >= 0x90) return 0;
    cp = (char32_t{c} & 0x07) << 18 | (char32_t{p[1]} & 0x3F) << 12 | (char32_t{p[2]} & 0x3F) << 6 |
         (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

bool IsControl(char32_t cp) noexcept { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// First code points of the Unicode decimal-digit runs of the Basic Multilingual Plane
// (ten digits each).
constexpr char32_t kDigitRunStarts[] = {
    0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6,
    0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0,
    0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620,
    0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10};

// The host classifies UTF-16 units: a character beyond the Basic Multilingual Plane is
// two surrogates to it, and a surrogate is neither a letter nor a digit.
constexpr char32_t kFirstSupplementary = 0x10000;

}  // namespace

bool TNUnityLog::IsDecimalDigit(char32_t cp) noexcept {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  if (cp >= kFirstSupplementary) return false;
  for (char32_t start : kDigitRunStarts) {
    if (cp >= start && cp < start + 10) return true;
  }
  return false;
}

// Unicode letters (general category L*) from the module's own table: the C library's
// alphabetic class also takes combining marks, circled letters and letter numbers.
bool TNUnityLog::IsLetter(char32_t cp) noexcept {
  if (cp >= kFirstSupplementary) return false;
  return tn::text::IsUnicodeLetter(cp);
}

namespace {

// Accepts any JSON text and keeps nothing: the host log wants the caller's own text, so
// there is no document to build.
struct ValidatingHandler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  using ec = json::error_code;
  using sv = json::string_view;
  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_object_begin(ec&) { return true; }
  bool on_object_end(std::size_t, ec&) { return true; }
  bool on_array_begin(ec&) { return true; }
  bool on_array_end(std::size_t, ec&) { return true; }
  bool on_key_part(sv, std::size_t, ec&) { return true; }
  bool on_key(sv, std::size_t, ec&) { return true; }
  bool on_string_part(sv, std::size_t, ec&) { return true; }
  bool on_string(sv, std::size_t, ec&) { return true; }
  bool on_number_part(sv, ec&) { return true; }
  bool on_int64(std::int64_t, sv, ec&) { return true; }
  bool on_uint64(std::uint64_t, sv, ec&) { return true; }
  bool on_double(double, sv, ec&) { return true; }
  bool on_bool(bool, ec&) { return true; }
  bool on_null(ec&) { return true; }
  bool on_comment_part(sv, ec&) { return true; }
  bool on_comment(sv, ec&) { return true; }
};

bool IsValidJson(std::string_view text) noexcept {
  try {
    json::parse_options options;
    // The text is at most 4096 units long, so this admits every nesting it can hold; the
    // parser keeps its own stack, so depth costs no native stack.
    options.max_depth = 4096;
    json::basic_parser<ValidatingHandler> parser(options);
    json::error_code ec;
    const size_t used = parser.write_some(false, text.data(), text.size(), ec);
    return !ec && used == text.size() && parser.done();
  } catch (...) {
    return false;
  }
}

// UTF-16 units of text once written as a JSON string by the module's writer (without
// the quotes): quote and backslash take two, control characters two (\b \f \n \r \t) or
// six (\u00XX), other characters their UTF-16 length, an invalid byte one (U+FFFD).
// Units of each ASCII byte once escaped.
constexpr auto kEscapedUnits = [] {
  struct Table {
    unsigned char units[128];
  } t{};
  for (int c = 0; c < 128; ++c) t.units[c] = 1;
  for (int c = 0; c < 0x20; ++c) t.units[c] = 6;
  for (char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'})
    t.units[static_cast<unsigned char>(c)] = 2;
  return t;
}();

// Escaped units of eight ASCII bytes without control characters: eight, plus one for
// each quote and backslash. 0 when the word holds anything else (the caller goes byte by
// byte). Each byte test is exact: it adds within seven bits, so no carry crosses bytes.
size_t AsciiWordEscapedUnits(const unsigned char* p) noexcept {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t high = 0x8080808080808080ULL;
  uint64_t w;
  std::memcpy(&w, p, 8);
  if (w & high) return 0;
  // High bit set in each byte that is at least 0x20 ...
  const uint64_t printable = ((w & low7) + ones * 0x60) & high;
  if (printable != high) return 0;
  // ... and in each byte equal to the quote or the backslash.
  auto equalTo = [&](unsigned char c) {
    const uint64_t x = w ^ (ones * c);
    return ~(((x & low7) + low7) | x) & high;
  };
  // One bit per byte at bit 7: shifted to bit 0, a multiply sums the bytes into the top.
  const uint64_t marks = (equalTo('"') | equalTo('\\')) >> 7;
  return 8 + static_cast<size_t>((marks * ones) >> 56);
}

// Measures prefixes of one text for the wrapper's shrink loop: the longest prefix of at
// most maxUnits UTF-16 units that ends on a character boundary (as Utf16Prefix), and its
// length once written as a JSON string by the module's writer, without the quotes (quote
// and backslash take two units, control characters two (\b \f \n \r \t) or six
// (\u00XX), an invalid byte one, as U+FFFD). Each round asks for a shorter prefix than
// the one before, so a scan resumes from the last checkpoint below it instead of the start.
class EscapedPrefixScanner {
 public:
  explicit EscapedPrefixScanner(std::string_view text) noexcept : m_Text(text) {}

  struct Measure {
    std::string_view prefix;
    size_t units = 0;    // UTF-16 units of the prefix
    size_t escaped = 0;  // ... once written as a JSON string
    bool valid = true;   // whether the prefix is valid UTF-8 (found on the way, for free)
  };

  Measure Prefix(size_t maxUnits) noexcept {
    State s{};
    for (size_t k = 0; k < m_Count && m_Checkpoints[k].units <= maxUnits; ++k) s = m_Checkpoints[k];
    const auto* p = reinterpret_cast<const unsigned char*>(m_Text.data());
    const size_t n = m_Text.size();
    while (s.bytes < n && s.units < maxUnits) {
      Remember(s);
      // ASCII, the stuff of log lines, a word at a time where it needs no escapes and a
      // byte at a time where it does, up to the limit or the next checkpoint.
      const size_t nextMark = (s.units / kStride + 1) * kStride;
      const size_t asciiEnd = std::min(n, s.bytes + (std::min(maxUnits, nextMark) - s.units));
      const size_t asciiStart = s.bytes;
      size_t i = s.bytes;
      size_t escaped = s.escaped;
      while (i < asciiEnd) {
        if (i + 8 <= asciiEnd) {
          const size_t wordUnits = AsciiWordEscapedUnits(p + i);
          if (wordUnits != 0) {
            escaped += wordUnits;
            i += 8;
            continue;
          }
        }
        if (p[i] >= 0x80) break;
        escaped += kEscapedUnits.units[p[i++]];
      }
      s.units += i - asciiStart;
      s.bytes = i;
      s.escaped = escaped;
      if (i >= n || s.units >= maxUnits || p[i] < 0x80) continue;
      char32_t cp;
      size_t len = DecodeAt(p + i, n - i, cp);
      const bool invalid = len == 0;
      if (invalid) len = 1;
      const size_t u = cp >= 0x10000 ? 2 : 1;
      if (s.units + u > maxUnits) break;
      s.units += u;
      s.escaped += u;
      s.bytes += len;
      s.invalid = s.invalid || invalid;
    }
    return Measure{m_Text.substr(0, s.bytes), s.units, s.escaped, !s.invalid};
  }

 private:
  struct State {
    size_t bytes = 0;
    size_t units = 0;
    size_t escaped = 0;
    bool invalid = false;
  };
  static constexpr size_t kStride = 256;

  // Keeps the state at each multiple of the stride, in ascending order.
  void Remember(const State& s) noexcept {
    if (s.units % kStride != 0 || s.units == 0 || m_Count == m_Checkpoints.size()) return;
    if (m_Count > 0 && m_Checkpoints[m_Count - 1].units >= s.units) return;
    m_Checkpoints[m_Count++] = s;
  }

  std::string_view m_Text;
  std::array<State, 32> m_Checkpoints{};  // the limits are at most 4096 units: 16 strides
  size_t m_Count = 0;
};

bool IsAsciiSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Structured lines

std::string_view TNUnityLog::Short(std::string_view value, size_t maxLength) noexcept {
  return tn::text::Utf16Prefix(value, maxLength);
}

void TNUnityLog::EmitStructured(LogType kind, std::string_view message, std::string_view eventName,
                                Attributes attributes) noexcept {
  try {
    // A repeated key keeps its first position and takes the later value: an object's
    // assignment does exactly that.
    json::object attrs;
    for (size_t i = 1; i < attributes.size(); i += 2) {
      attrs[Short(attributes[i - 1], MaxAttributeKeyLength)] =
          Short(attributes[i], MaxAttributeValueLength);
    }
    json::object root;
    root.reserve(3);
    root.emplace("message", Short(message, MaxMessageLength));
    root.emplace("eventName", Short(eventName, MaxEventNameLength));
    root.emplace("attributes", std::move(attrs));
    // Structured lines use their own channel mapping: anything but warning and the error
    // kinds is plain.
    LogType channelKind = LogType::Log;
    if (kind == LogType::Warning) channelKind = LogType::Warning;
    if (kind == LogType::Error || kind == LogType::Assert || kind == LogType::Exception) {
      channelKind = LogType::Error;
    }
    tn::engine::Console::Write(channelKind, tn::json::Serialize(root));
  } catch (...) {
    // Diagnostics never fail their callers.
  }
}

void TNUnityLog::Warning(std::string_view message, std::string_view eventName,
                         std::initializer_list<std::string_view> attributes) noexcept {
  EmitStructured(LogType::Warning, message, eventName,
                 Attributes(attributes.begin(), attributes.size()));
}

void TNUnityLog::Warning(std::string_view message, std::string_view eventName,
                         Attributes attributes) noexcept {
  EmitStructured(LogType::Warning, message, eventName, attributes);
}

void TNUnityLog::Error(std::string_view message, std::string_view eventName,
                       std::initializer_list<std::string_view> attributes) noexcept {
  EmitStructured(LogType::Error, message, eventName,
                 Attributes(attributes.begin(), attributes.size()));
}

void TNUnityLog::Error(std::string_view message, std::string_view eventName,
                       Attributes attributes) noexcept {
  EmitStructured(LogType::Error, message, eventName, attributes);
}

// ---------------------------------------------------------------------------------------
// Host-safe text

bool TNUnityLog::IsValidUtf8(std::string_view value) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
  const size_t n = value.size();
  size_t i = 0;
  while (i < n) {
    // Plain ASCII eight bytes at a time: log lines are mostly ASCII.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const size_t len = DecodeAt(p + i, n - i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

size_t TNUnityLog::DecodeUtf8(std::string_view text, size_t at, char32_t& cp) noexcept {
  if (at >= text.size()) {
    cp = 0xFFFD;
    return 0;
  }
  const size_t len =
      DecodeAt(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at, cp);
  return len == 0 ? 1 : len;
}

std::string TNUnityLog::ToHostText(std::string_view value) {
  return IsValidUtf8(value) ? std::string(value) : tn::text::SanitizeUtf8(value);
}

std::string TNUnityLog::RealtimeText(std::string_view value, size_t maxBytes) {
  if (value.empty()) return {};
  if (IsValidUtf8(value)) return std::string(tn::text::Utf8BytePrefix(value, maxBytes));
  // Every input byte gives at least one output byte, so maxBytes input bytes (plus one
  // character's tail) are all the cut can reach; a character cut off there lands past the
  // limit and is dropped by the final cut.
  const std::string sanitized = tn::text::SanitizeUtf8(value.substr(0, maxBytes + 3));
  return std::string(tn::text::Utf8BytePrefix(sanitized, maxBytes));
}

// ---------------------------------------------------------------------------------------
// Normalising

bool TNUnityLog::TryStripPrefix(std::string_view message, std::string_view& content) noexcept {
  for (std::string_view prefix :
       {std::string_view("[LOGAN]"), std::string_view("[LOG]"), std::string_view("[L]")}) {
    if (message.starts_with(prefix)) {
      content = tn::text::Trim(message.substr(prefix.size()));
      return true;
    }
  }
  content = {};
  return false;
}

bool TNUnityLog::TryGetBracketTag(std::string_view message, std::string_view& tag) noexcept {
  tag = {};
  if (message.size() < 3 || message[0] != '[') return false;
  const size_t close = message.find(']', 1);
  if (close == std::string_view::npos || close < 2) return false;
  const std::string_view inner = message.substr(1, close - 1);
  const auto* p = reinterpret_cast<const unsigned char*>(inner.data());
  bool hasLetter = false;
  for (size_t i = 0; i < inner.size();) {
    char32_t cp;
    const size_t len = DecodeAt(p + i, inner.size() - i, cp);
    i += len == 0 ? 1 : len;
    if (IsControl(cp)) return false;
    switch (cp) {
      case '"':
      case '\'':
      case ',':
      case '[':
      case '{':
      case '}':
        return false;
      default:
        break;
    }
    if (!hasLetter && TNUnityLog::IsLetter(cp)) hasLetter = true;
  }
  if (!hasLetter) return false;
  const std::string_view trimmed = tn::text::Trim(inner);
  if (trimmed.empty()) return false;
  tag = trimmed;
  return true;
}

bool TNUnityLog::LooksLikeJsonObject(std::string_view message) noexcept {
  const std::string_view t = tn::text::Trim(message);
  return t.size() >= 2 && t.front() == '{' && t.back() == '}';
}

bool TNUnityLog::TryNormalizeJsonObject(std::string_view message,
                                        std::string_view& messageJson) noexcept {
  messageJson = {};
  const std::string_view t = tn::text::Trim(message);
  if (!LooksLikeJsonObject(t) || !IsValidJson(t)) return false;
  messageJson = t;
  return true;
}

bool TNUnityLog::IsPotentialLoganMessage(std::string_view message) noexcept {
  const std::string_view t = tn::text::Trim(message);
  if (t.empty()) return false;
  std::string_view ignored;
  return TryStripPrefix(t, ignored) || TryGetBracketTag(t, ignored) || LooksLikeJsonObject(t);
}

std::string TNUnityLog::TruncateMarkedMessage(std::string_view message, size_t maxLength) {
  if (maxLength == 0) return {};
  if (maxLength <= TruncatedMarker.size()) return std::string(TruncatedMarker.substr(0, maxLength));
  // The cut stops before a character that would not fit whole, so a surrogate pair is
  // never split.
  const std::string_view kept = tn::text::Utf16Prefix(message, maxLength - TruncatedMarker.size());
  std::string out;
  out.reserve(kept.size() + TruncatedMarker.size());
  out.append(kept).append(TruncatedMarker);
  return out;
}

std::string TNUnityLog::WrapDefaultMessage(std::string_view message,
                                           std::optional<std::string_view> eventName,
                                           size_t maxLength) {
  return WrapDefaultMessage(message, tn::text::Utf16Length(message), eventName, maxLength);
}

std::string TNUnityLog::WrapDefaultMessage(std::string_view message, size_t messageLength,
                                           std::optional<std::string_view> eventName,
                                           size_t maxLength) {
  // The wrapper is the compact form of {"message","eventName","attributes":{}}. Each
  // round only measures it (the escaped length is known without writing it); the text is
  // written once, for the budget that fits.
  constexpr std::string_view head = "{\"message\":";
  const std::string event =
      ToHostText(Short(eventName.value_or(std::string_view{}), MaxWrapperEventNameLength));
  std::string tail = ",\"eventName\":";
  tn::json::AppendString(tail, event);
  tail += ",\"attributes\":{}}";
  const size_t tailLength = tn::text::Utf16Length(tail);
  const size_t base = head.size() + 2 + tailLength;

  EscapedPrefixScanner scanner(message);
  if (messageLength == UnknownLength) {
    // Measured no further than the limit: any longer message reads as maxLength + 1,
    // which every comparison below treats the same.
    const EscapedPrefixScanner::Measure m = scanner.Prefix(maxLength + 1);
    messageLength = m.prefix.size() < message.size() ? maxLength + 1 : m.units;
  }
  size_t budget = std::min(messageLength, maxLength > base ? maxLength - base : 0);
  // What "message" shows for a budget: the kept prefix (with its escaped length) and
  // the marker, if any, which needs no escapes.
  size_t keptEscaped = 0;
  bool keptValid = true;
  auto shownFor = [&](size_t b, std::string_view& kept) -> std::string_view {
    EscapedPrefixScanner::Measure m;
    std::string_view marker;
    if (b >= messageLength) {
      m = scanner.Prefix(messageLength);
    } else if (b <= TruncatedMarker.size()) {
      marker = TruncatedMarker.substr(0, b);
    } else {
      m = scanner.Prefix(b - TruncatedMarker.size());
      marker = TruncatedMarker;
    }
    kept = m.prefix;
    keptEscaped = m.escaped;
    keptValid = m.valid;
    return marker;
  };
  int rounds = 0;
  std::string_view kept;
  std::string_view marker;
  for (;;) {
    ++rounds;
    marker = shownFor(budget, kept);
    const size_t length = base + keptEscaped + marker.size();
    if (length <= maxLength || budget == 0) break;
    // Shrink in proportion to the overflow: escapes make the text grow faster than the
    // message, so a fixed step would take many rounds for long messages.
    const uint64_t over = length - maxLength;
    const uint64_t grown = std::max<uint64_t>(1, length - base);
    const uint64_t step = std::max<uint64_t>(1, (over * budget + grown - 1) / grown);
    budget = step >= budget ? 0 : budget - static_cast<size_t>(step);
  }
  g_LastWrapRounds.store(rounds, std::memory_order_relaxed);

  std::string sanitized;
  if (!keptValid) {
    // U+FFFD is one unit, as the invalid byte counted: the measured length still holds.
    sanitized = tn::text::SanitizeUtf8(kept);
    kept = sanitized;
  }
  std::string text;
  // Escapes only lengthen ASCII, where a unit is a byte: the measure sizes the text.
  text.reserve(head.size() + std::max(kept.size(), keptEscaped) + marker.size() + tail.size() + 2);
  text.append(head);
  tn::json::AppendString(text, kept);
  if (!marker.empty()) {
    text.pop_back();  // the closing quote: the marker goes inside the string
    text.append(marker).push_back('"');
  }
  text.append(tail);
  return text;
}

int TNUnityLog::LastWrapRounds() noexcept {
  return g_LastWrapRounds.load(std::memory_order_relaxed);
}

bool TNUnityLog::TryNormalizeMessageJson(std::string_view message, size_t maxLength,
                                         std::string& messageJson) {
  messageJson.clear();
  std::string_view text = tn::text::Trim(message);
  std::string_view content;
  const bool prefixed = TryStripPrefix(text, content);
  if (prefixed) text = content;
  if (tn::text::IsNullOrWhiteSpace(text)) return false;
  std::string_view tag;
  const bool tagged = TryGetBracketTag(text, tag);
  // The JSON path needs the length, and only how it compares with maxLength, so a long
  // line is measured no further than that; the wrapper measures for itself.
  if ((!prefixed && !tagged) || LooksLikeJsonObject(text)) {
    const std::string_view head = tn::text::Utf16Prefix(text, maxLength + 1);
    const bool fits = head.size() == text.size() && tn::text::Utf16Length(head) <= maxLength;
    if (!prefixed && !tagged && !fits) return false;
    std::string_view object;
    if (fits && TryNormalizeJsonObject(text, object)) {
      messageJson.assign(object);
      return true;
    }
  }
  if (prefixed || tagged) {
    messageJson = WrapDefaultMessage(text, UnknownLength,
                                     tagged ? std::optional(tag) : std::nullopt, maxLength);
    return true;
  }
  return false;
}

std::string TNUnityLog::AppendRealtimeCapturedMarker(std::string_view messageJson) {
  if (messageJson.find("\"_realtimeCaptured\"") != std::string_view::npos) {
    return std::string(messageJson);
  }
  const size_t close = messageJson.rfind('}');
  if (close == std::string_view::npos) return std::string(messageJson);
  size_t i = close;
  while (i > 0 && IsAsciiSpace(messageJson[i - 1])) --i;
  const bool empty = i > 0 && messageJson[i - 1] == '{';
  std::string out;
  out.reserve(close + 26);
  out.append(messageJson.substr(0, close));
  if (!empty) out.push_back(',');
  out.append("\"_realtimeCaptured\":true}");
  return out;
}

// ---------------------------------------------------------------------------------------
// Host log

bool TNUnityLog::WriteCaptured(TNUnityLogLevel level, std::string_view json,
                               bool realtimeCaptured) noexcept {
  try {
    if (tn::text::IsNullOrWhiteSpace(json)) {
      tn::engine::Debug::LogWarning("TNUnityLog: Empty JSON was not sent to Native.");
      return false;
    }
    const size_t limit = realtimeCaptured ? MaxHostLogJsonLengthBeforeMarker : MaxHostLogJsonLength;
    std::string normalized;
    if (!TryNormalizeMessageJson(json, limit, normalized)) {
      // A JSON object that only fits without the marker still goes, unmarked.
      if (!realtimeCaptured || !TryNormalizeMessageJson(json, MaxHostLogJsonLength, normalized)) {
        return false;
      }
    }
    if (realtimeCaptured && tn::text::Utf16Length(normalized) <= MaxHostLogJsonLengthBeforeMarker) {
      normalized = AppendRealtimeCapturedMarker(normalized);
    }
    if (!IsDefinedLevel(level)) {
      tn::engine::Debug::LogWarning(
          "TNUnityLog: Unsupported level: " + std::to_string(static_cast<int32_t>(level)) + ".");
      return false;
    }
    json::object params;
    params.reserve(2);
    params.emplace("level", TNUnityLogLevelWireName(level));
    params.emplace("json", std::move(normalized));
    return UnityBridge::TrySendRaw(UnityBridgeMethods::LOGGING_WRITE.Name, params);
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------
// Realtime console and network log

const HostClass* TNUnityLog::RealtimeBridge() noexcept {
  RealtimeState& s = Realtime();
  if (!s.bridge && !s.bridgeMissing) {
    // Asked rather than caught where possible: most hosts without the class say so.
    const std::string name(RealtimeBridgeClassName);
    try {
      if (HostClass::Exists(name)) s.bridge.emplace(name);
    } catch (...) {
    }
    s.bridgeMissing = !s.bridge;
  }
  return s.bridge ? &*s.bridge : nullptr;
}

bool TNUnityLog::QueryRealtimeCaptureActive() noexcept {
  const HostClass* bridge = RealtimeBridge();
  if (bridge == nullptr) return false;
  try {
    return bridge->CallStaticBool("isActive", {});
  } catch (...) {
    return false;
  }
}

bool TNUnityLog::IsRealtimeCaptureActive() noexcept {
  RealtimeState& s = Realtime();
  const tn::engine::Engine* engine = tn::engine::Engine::Current();
  const auto frame = static_cast<int32_t>(engine != nullptr ? engine->frameCount() : 0);
  if (s.statusFrame != frame) {
    s.statusFrame = frame;
    s.active = QueryRealtimeCaptureActive();
  }
  return s.active;
}

namespace {
std::string_view RealtimeLevelName(LogType kind) noexcept {
  switch (kind) {
    case LogType::Error:
    case LogType::Assert:
    case LogType::Exception:
      return "error";
    case LogType::Warning:
      return "warn";
    case LogType::Log:
      break;
  }
  return "info";
}
}  // namespace

bool TNUnityLog::WriteRealtimeConsole(LogType kind, std::string_view message,
                                      std::string_view stackTrace) noexcept {
  try {
    if (message.empty()) return false;
    if (!IsRealtimeCaptureActive()) return false;
    const std::string_view level = RealtimeLevelName(kind);
    const HostClass* bridge = RealtimeBridge();
    if (bridge == nullptr) return false;
    const std::string text = RealtimeText(message, MaxRealtimeBytes);
    RealtimeState& s = Realtime();
    if (!s.stackUnsupported) {
      try {
        bridge->CallStatic("logConsole", {level, text, RealtimeText(stackTrace, MaxRealtimeBytes)});
        return true;
      } catch (...) {
        // Older hosts only know the two-argument form; use it from now on.
        s.stackUnsupported = true;
      }
    }
    bridge->CallStatic("logConsole", {level, text});
    return true;
  } catch (...) {
    return false;
  }
}

bool TNUnityLog::WriteRealtimeNetwork(std::string_view payloadJson) noexcept {
  try {
    const HostClass* bridge = RealtimeBridge();
    if (bridge == nullptr || payloadJson.empty()) return false;
    bridge->CallStatic("logNetwork", {ToHostText(payloadJson)});
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Tovana::UnityBridge
