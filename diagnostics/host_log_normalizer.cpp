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

// The wrapper's text around its two strings, and the same as a JSON string's content (the
// host log's record carries it so), written as constants rather than escaped each line.
constexpr std::string_view WrapperHead = "{\"message\":\"";
constexpr std::string_view WrapperMiddle = "\",\"eventName\":\"";
constexpr std::string_view WrapperEnd = "\",\"attributes\":{}}";
constexpr std::string_view WrapperHeadEscaped = R"({\"message\":\")";
constexpr std::string_view WrapperMiddleEscaped = R"(\",\"eventName\":\")";
constexpr std::string_view WrapperEndEscaped = R"(\",\"attributes\":{}})";
// The end of a wrapper marked as shown on the realtime console.
constexpr std::string_view WrapperEndMarked = "\",\"attributes\":{},\"_realtimeCaptured\":true}";
constexpr std::string_view WrapperEndMarkedEscaped =
    R"(\",\"attributes\":{},\"_realtimeCaptured\":true})";
constexpr std::string_view RealtimeCapturedName = "_realtimeCaptured";

// Whether escaped is plain as a JSON string's content, for texts of printable ASCII.
constexpr bool IsEscapedForm(std::string_view plain, std::string_view escaped) {
  size_t j = 0;
  for (const char c : plain) {
    if (c < 0x20 || c == 0x7F) return false;  // not a text this check covers
    if (c == '"' || c == '\\') {
      if (j >= escaped.size() || escaped[j++] != '\\') return false;
    }
    if (j >= escaped.size() || escaped[j++] != c) return false;
  }
  return j == escaped.size();
}
static_assert(IsEscapedForm(WrapperHead, WrapperHeadEscaped) &&
              IsEscapedForm(WrapperMiddle, WrapperMiddleEscaped) &&
              IsEscapedForm(WrapperEnd, WrapperEndEscaped) &&
              IsEscapedForm(WrapperEndMarked, WrapperEndMarkedEscaped));
// The marked end is the end with the marker placed as AppendRealtimeCapturedMarker places
// it: after the last member ("attributes":{} is never empty of members), before the brace.
static_assert(WrapperEndMarked.substr(0, WrapperEnd.size() - 1) ==
                  WrapperEnd.substr(0, WrapperEnd.size() - 1) &&
              WrapperEndMarked.substr(WrapperEnd.size() - 1) ==
                  std::string_view(",\"_realtimeCaptured\":true}"));

// messageLength: the message's UTF-16 length as the caller measured it (any value above
// maxLength stands for every longer one), or UnknownLength to measure here.
void Wrap(std::string_view message, size_t messageLength, std::optional<std::string_view> eventName,
          size_t maxLength, NormalizedJson& json, Effort* effort) {
  // The wrapper is the compact form of {"message","eventName","attributes":{}}. Each round
  // only measures it (the escaped length is known without writing it); the text is
  // written once, where it is needed, for the budget that fits.
  json.wrapper = true;
  json.eventName = HostText(
      tn::text::Utf16Prefix(eventName.value_or(std::string_view{}), MaxWrapperEventNameLength),
      json.eventNameStorage);
  const tn::text::EscapedPrefixScanner::Measure event =
      tn::text::EscapedPrefixScanner(json.eventName).Prefix(MaxWrapperEventNameLength);
  const size_t base = WrapperHead.size() + WrapperMiddle.size() + event.escaped + WrapperEnd.size();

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
  for (;;) {
    ++rounds;
    json.marker = shownFor(budget);
    json.length = base + kept.escaped + json.marker.size();
    if (json.length <= maxLength || budget == 0) break;
    // Shrink in proportion to the overflow: escapes make the text grow faster than the
    // message, so a fixed step would take many rounds for long messages.
    const uint64_t over = json.length - maxLength;
    const uint64_t grown = std::max<uint64_t>(1, json.length - base);
    const uint64_t step = std::max<uint64_t>(1, (over * budget + grown - 1) / grown);
    budget = step >= budget ? 0 : budget - static_cast<size_t>(step);
  }
  if (effort != nullptr) effort->wrapRounds = rounds;
  // U+FFFD is one unit, as the invalid byte counted: the measured length still holds.
  json.message = kept.valid ? kept.prefix : HostText(kept.prefix, json.messageStorage);
  // Escapes only lengthen ASCII, where a unit is a byte: each escaped unit beyond the
  // plain ones is one byte more.
  json.escapes = (kept.escaped - kept.units) + (event.escaped - event.units);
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
    char32_t cp = static_cast<unsigned char>(inner[i]);
    if (cp < 0x80) {
      ++i;  // a tag is mostly ASCII: taken as it stands, no decoding
    } else {
      i += tn::text::DecodeUtf8(inner, i, cp);
    }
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
  NormalizedJson json;
  Wrap(message, tn::text::Utf16Length(message), eventName, maxLength, json, effort);
  return json.Text();
}

bool TryNormalize(std::string_view message, size_t maxLength, NormalizedJson& json,
                  Effort* effort) {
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
    const size_t length = head.size() == text.size() ? tn::text::Utf16Length(head) : maxLength + 1;
    const bool fits = length <= maxLength;
    if (!prefixed && !tagged && !fits) return false;
    std::string_view object;
    if (fits && TryNormalizeJsonObject(text, object)) {
      json.object = object;
      // Trimming the text again took nothing off: it ends in braces, and the prefix's
      // content and the line were trimmed already.
      json.length = length;
      return true;
    }
  }
  if (prefixed || tagged) {
    Wrap(text, UnknownLength, tagged ? std::optional(tag) : std::nullopt, maxLength, json, effort);
    return true;
  }
  return false;
}

bool TryNormalizeMessageJson(std::string_view message, size_t maxLength, std::string& messageJson,
                             Effort* effort) {
  messageJson.clear();
  NormalizedJson json;
  if (!TryNormalize(message, maxLength, json, effort)) return false;
  messageJson = json.Text();
  return true;
}

bool TryMarkRealtimeCaptured(NormalizedJson& json) noexcept {
  // The marker's member name holds no character an escape writes, so the wrapper's text
  // names it only where its strings hold the name itself; those take the general rule,
  // which looks at the text. The truncation marker and the wrapper's own text never do.
  if (!json.wrapper || json.realtimeMarked ||
      json.message.find(RealtimeCapturedName) != std::string_view::npos ||
      json.eventName.find(RealtimeCapturedName) != std::string_view::npos)
    return false;
  json.realtimeMarked = true;
  json.length += WrapperEndMarked.size() - WrapperEnd.size();
  return true;
}

size_t NormalizedJson::size() const noexcept {
  if (!wrapper) return object.size();
  return WrapperHead.size() + message.size() + marker.size() + WrapperMiddle.size() +
         eventName.size() + (realtimeMarked ? WrapperEndMarked : WrapperEnd).size() + escapes;
}

void NormalizedJson::WriteTo(tn::json::Writer& w, bool asStringContent) const {
  // Text of the JSON itself, and the strings inside it: escaped once more when the whole
  // goes inside a string.
  const auto text = [&](std::string_view piece) {
    asStringContent ? w.Escaped(piece) : w.Raw(piece);
  };
  const auto string = [&](std::string_view piece) {
    asStringContent ? w.EscapedTwice(piece) : w.Escaped(piece);
  };
  if (!wrapper) {
    text(object);
    return;
  }
  w.Raw(asStringContent ? WrapperHeadEscaped : WrapperHead);
  string(message);
  string(marker);
  w.Raw(asStringContent ? WrapperMiddleEscaped : WrapperMiddle);
  string(eventName);
  if (realtimeMarked) {
    w.Raw(asStringContent ? WrapperEndMarkedEscaped : WrapperEndMarked);
  } else {
    w.Raw(asStringContent ? WrapperEndEscaped : WrapperEnd);
  }
}

void NormalizedJson::Write(tn::json::Writer& w) const { WriteTo(w, false); }

void NormalizedJson::WriteEscaped(tn::json::Writer& w) const { WriteTo(w, true); }

std::string NormalizedJson::Text() const {
  std::string out;
  out.reserve(size() + tn::json::Writer::kSpareRoom);
  {
    tn::json::Writer w(out);
    Write(w);
  }
  return out;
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
