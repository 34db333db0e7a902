#include "diagnostics/host_log_normalizer.h"

#include <algorithm>
#include <cstdint>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include "engine/escaped_prefix_scanner.h"
#include "engine/json_null_handler.h"
#include "engine/json_writer.h"
#include "engine/text.h"

namespace Tovana::UnityBridge::HostLogNormalizer {

namespace json = boost::json;

namespace {

// The host log wants the caller's own text, so the parse only validates: there is no
// document to build.
using ValidatingHandler = tn::json::NullHandler;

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

bool IsAsciiSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Texts crossing to the host are valid UTF-8: invalid bytes become U+FFFD (kept in
// storage, which is left alone when the text is valid).
std::string_view HostText(std::string_view text, std::string& storage) {
  if (tn::text::IsValidUtf8(text)) return text;
  storage = tn::text::SanitizeUtf8(text);
  return storage;
}

constexpr size_t UnknownLength = static_cast<size_t>(-1);

// messageLength: the message's UTF-16 length as the caller measured it (any value above
// maxLength stands for every longer one), or UnknownLength to measure here.
std::string Wrap(std::string_view message, size_t messageLength,
                 std::optional<std::string_view> eventName, size_t maxLength, Effort* effort) {
  // The wrapper is the compact form of {"message","eventName","attributes":{}}, written in
  // pieces around the two strings. Each round only measures it (the escaped length is
  // known without writing it); the text is written once, for the budget that fits.
  constexpr std::string_view head = "{\"message\":\"";
  constexpr std::string_view middle = "\",\"eventName\":\"";
  constexpr std::string_view end = "\",\"attributes\":{}}";
  std::string eventStorage;
  const std::string_view event = HostText(
      tn::text::Utf16Prefix(eventName.value_or(std::string_view{}), MaxWrapperEventNameLength),
      eventStorage);
  const tn::text::EscapedPrefixScanner::Measure eventMeasure =
      tn::text::EscapedPrefixScanner(event).Prefix(MaxWrapperEventNameLength);
  const size_t base = head.size() + middle.size() + eventMeasure.escaped + end.size();

  tn::text::EscapedPrefixScanner scanner(message);
  if (messageLength == UnknownLength) {
    // Measured no further than the limit: any longer message reads as maxLength + 1,
    // which every comparison below treats the same.
    const tn::text::EscapedPrefixScanner::Measure m = scanner.Prefix(maxLength + 1);
    messageLength = m.prefix.size() < message.size() ? maxLength + 1 : m.units;
  }
  size_t budget = std::min(messageLength, maxLength > base ? maxLength - base : 0);
  // What "message" shows for a budget: the kept prefix, measured, and the marker, if any,
  // which needs no escapes.
  tn::text::EscapedPrefixScanner::Measure kept;
  auto shownFor = [&](size_t b) -> std::string_view {
    if (b >= messageLength) {
      kept = scanner.Prefix(messageLength);
      return {};
    }
    if (b <= TruncatedMarker.size()) {
      kept = {};
      return TruncatedMarker.substr(0, b);
    }
    kept = scanner.Prefix(b - TruncatedMarker.size());
    return TruncatedMarker;
  };
  int rounds = 0;
  std::string_view marker;
  for (;;) {
    ++rounds;
    marker = shownFor(budget);
    const size_t length = base + kept.escaped + marker.size();
    if (length <= maxLength || budget == 0) break;
    // Shrink in proportion to the overflow: escapes make the text grow faster than the
    // message, so a fixed step would take many rounds for long messages.
    const uint64_t over = length - maxLength;
    const uint64_t grown = std::max<uint64_t>(1, length - base);
    const uint64_t step = std::max<uint64_t>(1, (over * budget + grown - 1) / grown);
    budget = step >= budget ? 0 : budget - static_cast<size_t>(step);
  }
  if (effort != nullptr) effort->wrapRounds = rounds;

  // U+FFFD is one unit, as the invalid byte counted: the measured length still holds.
  std::string keptStorage;
  const std::string_view shown = kept.valid ? kept.prefix : HostText(kept.prefix, keptStorage);
  std::string text;
  // Escapes only lengthen ASCII, where a unit is a byte: each escaped unit beyond the
  // plain ones is one byte more.
  text.reserve(base + shown.size() + (kept.escaped - kept.units) + marker.size() + event.size());
  {
    tn::json::Writer w(text);
    w.Raw(head);
    w.Escaped(shown);
    w.Raw(marker);
    w.Raw(middle);
    w.Escaped(event);
    w.Raw(end);
  }
  return text;
}

}  // namespace

bool TryStripPrefix(std::string_view message, std::string_view& content) noexcept {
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

bool TryGetBracketTag(std::string_view message, std::string_view& tag) noexcept {
  tag = {};
  if (message.size() < 3 || message[0] != '[') return false;
  const size_t close = message.find(']', 1);
  if (close == std::string_view::npos || close < 2) return false;
  const std::string_view inner = message.substr(1, close - 1);
  bool hasLetter = false;
  for (size_t i = 0; i < inner.size();) {
    char32_t cp;
    i += tn::text::DecodeUtf8(inner, i, cp);
    if (tn::text::IsControl(cp)) return false;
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
    if (!hasLetter && tn::text::IsUtf16UnitLetter(cp)) hasLetter = true;
  }
  if (!hasLetter) return false;
  const std::string_view trimmed = tn::text::Trim(inner);
  if (trimmed.empty()) return false;
  tag = trimmed;
  return true;
}

bool LooksLikeJsonObject(std::string_view message) noexcept {
  const std::string_view t = tn::text::Trim(message);
  return t.size() >= 2 && t.front() == '{' && t.back() == '}';
}

bool TryNormalizeJsonObject(std::string_view message, std::string_view& messageJson) noexcept {
  messageJson = {};
  const std::string_view t = tn::text::Trim(message);
  if (!LooksLikeJsonObject(t) || !IsValidJson(t)) return false;
  messageJson = t;
  return true;
}

bool IsPotentialLoganMessage(std::string_view message) noexcept {
  const std::string_view t = tn::text::Trim(message);
  if (t.empty()) return false;
  std::string_view ignored;
  return TryStripPrefix(t, ignored) || TryGetBracketTag(t, ignored) || LooksLikeJsonObject(t);
}

std::string TruncateMarkedMessage(std::string_view message, size_t maxLength) {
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

std::string WrapDefaultMessage(std::string_view message, std::optional<std::string_view> eventName,
                               size_t maxLength, Effort* effort) {
  return Wrap(message, tn::text::Utf16Length(message), eventName, maxLength, effort);
}

bool TryNormalizeMessageJson(std::string_view message, size_t maxLength, std::string& messageJson,
                             Effort* effort) {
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
    messageJson =
        Wrap(text, UnknownLength, tagged ? std::optional(tag) : std::nullopt, maxLength, effort);
    return true;
  }
  return false;
}

std::string AppendRealtimeCapturedMarker(std::string_view messageJson) {
  std::string out;
  out.reserve(messageJson.size() + RealtimeCapturedMember.size() + 2);
  out.assign(messageJson);
  AppendRealtimeCapturedMarkerInPlace(out);
  return out;
}

void AppendRealtimeCapturedMarkerInPlace(std::string& messageJson) {
  if (messageJson.find("\"_realtimeCaptured\"") != std::string::npos) return;
  const size_t close = messageJson.rfind('}');
  if (close == std::string::npos) return;
  size_t i = close;
  while (i > 0 && IsAsciiSpace(messageJson[i - 1])) --i;
  const bool empty = i > 0 && messageJson[i - 1] == '{';
  messageJson.resize(close);
  if (!empty) messageJson.push_back(',');
  messageJson.append(RealtimeCapturedMember).push_back('}');
}

}  // namespace Tovana::UnityBridge::HostLogNormalizer
