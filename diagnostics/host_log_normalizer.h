#pragma once
// The host log's normalising rules, as pure functions of the line (no state, no host).
//
// A line qualifies for the host's persistent log when it is a JSON object (sent as it
// stands), or prefixed ("[LOGAN]", "[LOG]", "[L]") or bracket-tagged ("[Net] ..."): those
// go as a default wrapper {"message","eventName","attributes"} shrunk to fit. A plain line
// does not go at all. Lengths are UTF-16 units, as the host measures them.
//
//   std::string json;
//   if (HostLogNormalizer::TryNormalizeMessageJson("[Net] up", 4096, json))
//     ...  // json == {"message":"[Net] up","eventName":"Net","attributes":{}}
//
// TryNormalize gives the same text as a NormalizedJson, which writes it where it goes (the
// host log's record writes it straight into its envelope, escaped in the same pass).
//
// Thread safety: any thread. TryStripPrefix, TryGetBracketTag, LooksLikeJsonObject,
// TryNormalizeJsonObject and IsPotentialLoganMessage never throw; the functions that
// build a string may throw std::bad_alloc.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json_writer.h"

namespace Tovana::UnityBridge::HostLogNormalizer {

inline constexpr std::string_view TruncatedMarker = "...(truncated)";
inline constexpr size_t MaxWrapperEventNameLength = 128;
inline constexpr std::string_view RealtimeCapturedMember = "\"_realtimeCaptured\":true";

// What one normalisation cost, for benchmarks and tests that bound it.
struct Effort {
  int wrapRounds = 0;  // rounds of the wrapper's shrink loop (0 when nothing was wrapped)
};

// The JSON text of a normalised line, held as views rather than built: the caller's own
// object, or the default wrapper around the message shown and the event name. It is
// written where it is needed, as JSON or already escaped as a JSON string's content (the
// host log's record carries it so), in one pass either way. Views point into the line
// and into the value itself, which is therefore neither copied nor moved.
struct NormalizedJson {
  NormalizedJson() = default;
  NormalizedJson(const NormalizedJson&) = delete;
  NormalizedJson& operator=(const NormalizedJson&) = delete;

  // Bytes of the text (the writer's hint).
  size_t size() const noexcept;
  // The text, as JSON.
  void Write(tn::json::Writer& w) const;
  // The text as the content of a JSON string (its quotes not included).
  void WriteEscaped(tn::json::Writer& w) const;
  std::string Text() const;

  size_t length = 0;         // UTF-16 units of the text
  bool wrapper = false;      // the default wrapper, else the caller's object
  std::string_view object;   // the caller's object text
  std::string_view message;  // wrapper: "message" shows message and then marker
  std::string_view marker;
  std::string_view eventName;   // wrapper: "eventName"
  size_t escapes = 0;           // wrapper: bytes the escapes of its strings add
  bool realtimeMarked = false;  // wrapper: "_realtimeCaptured":true is its last member
  std::string messageStorage;   // sanitised copies, for lines that are not valid UTF-8
  std::string eventNameStorage;

 private:
  void WriteTo(tn::json::Writer& w, bool asStringContent) const;
};

// The JSON text to send for message, at most maxLength units; false when the line does
// not qualify or does not fit. json is one that no normalisation has filled yet.
bool TryNormalize(std::string_view message, size_t maxLength, NormalizedJson& json,
                  Effort* effort = nullptr);
// The same, written out.
bool TryNormalizeMessageJson(std::string_view message, size_t maxLength, std::string& messageJson,
                             Effort* effort = nullptr);
// The default wrapper of message with eventName (none: ""), at most maxLength units:
// the message is cut and marked with TruncatedMarker until the wrapper fits.
std::string WrapDefaultMessage(std::string_view message, std::optional<std::string_view> eventName,
                               size_t maxLength, Effort* effort = nullptr);
// Gives a wrapper the realtime-captured marker as its last member, as
// AppendRealtimeCapturedMarker would give its text, without writing the text; false (json
// unchanged) for the caller's own object or a wrapper whose strings name the marker, which
// take AppendRealtimeCapturedMarker on their text.
bool TryMarkRealtimeCaptured(NormalizedJson& json) noexcept;
// The first maxLength units of message ending in TruncatedMarker, characters kept whole.
std::string TruncateMarkedMessage(std::string_view message, size_t maxLength);
// messageJson with "_realtimeCaptured":true as its last member (unchanged when marked).
std::string AppendRealtimeCapturedMarker(std::string_view messageJson);
// The same, in place: the text is not copied.
void AppendRealtimeCapturedMarkerInPlace(std::string& messageJson);

// content: the trimmed rest after a known prefix.
bool TryStripPrefix(std::string_view message, std::string_view& content) noexcept;
// tag: the trimmed text between a leading '[' and the first ']', which holds a letter
// and none of the separators " ' , [ { } or a control character.
bool TryGetBracketTag(std::string_view message, std::string_view& tag) noexcept;
// Trimmed, starts with '{' and ends with '}' (not parsed).
bool LooksLikeJsonObject(std::string_view message) noexcept;
// messageJson: the trimmed message when it is one valid JSON object.
bool TryNormalizeJsonObject(std::string_view message, std::string_view& messageJson) noexcept;
// Whether a line may qualify: prefixed, bracket-tagged or object-shaped (not parsed).
bool IsPotentialLoganMessage(std::string_view message) noexcept;

}  // namespace Tovana::UnityBridge::HostLogNormalizer
