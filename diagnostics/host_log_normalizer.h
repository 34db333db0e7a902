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
// Thread safety: any thread. TryStripPrefix, TryGetBracketTag, LooksLikeJsonObject,
// TryNormalizeJsonObject and IsPotentialLoganMessage never throw; the functions that
// build a string may throw std::bad_alloc.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Tovana::UnityBridge::HostLogNormalizer {

inline constexpr std::string_view TruncatedMarker = "...(truncated)";
inline constexpr size_t MaxWrapperEventNameLength = 128;
inline constexpr std::string_view RealtimeCapturedMember = "\"_realtimeCaptured\":true";

// What one normalisation cost, for benchmarks and tests that bound it.
struct Effort {
  int wrapRounds = 0;  // rounds of the wrapper's shrink loop (0 when nothing was wrapped)
};

// The JSON text to send for message, at most maxLength units; false when the line does
// not qualify or does not fit.
bool TryNormalizeMessageJson(std::string_view message, size_t maxLength, std::string& messageJson,
                             Effort* effort = nullptr);
// The default wrapper of message with eventName (none: ""), at most maxLength units:
// the message is cut and marked with TruncatedMarker until the wrapper fits.
std::string WrapDefaultMessage(std::string_view message, std::optional<std::string_view> eventName,
                               size_t maxLength, Effort* effort = nullptr);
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
