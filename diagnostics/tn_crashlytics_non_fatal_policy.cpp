/*
 * Sorts log lines and exception texts into those worth a non-fatal report and those that are
 * expected cancellations, and turns a report into a short key by which repeats are recognised. A
 * key starts from the first non-empty line of message and stack, whose parts are normalised,
 * joined into one signature, hashed and printed as hexadecimal. The exact-line key skips the
 * normalising and hashes both texts as they are. Nothing is kept between calls except a lazily
 * created locale handle, so calls need no order.
 */
#include "diagnostics/tn_crashlytics_non_fatal_policy.h"

#include <locale.h>
#include <cwctype>

#include "diagnostics/tn_unity_log.h"
#include "engine/text.h"

namespace TovaCommon {

namespace {

bool IsWhiteSpace(char32_t cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// ASCII is mapped directly; other code points go through a fixed C.UTF-8 locale, so the process
// locale cannot change a fingerprint. If that locale cannot be created, they stay as they are. The
// handle is made once and kept for the life of the process.
char32_t ToLowerInvariant(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
}

// Sequence length follows the size of the code point: U+00E9 is below 0x800 and becomes the two
// bytes C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsIgnoreCaseAscii(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && AsciiLower(text[i + j]) == AsciiLower(needle[j])) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

}  // namespace

// The result is a view into value, so the caller's text must outlive it. Empty pieces, such as the
// one between the two characters of a CR LF pair, are stepped over.
std::string_view TNCrashlyticsNonFatalPolicy::ExtractFirstMeaningfulLine(std::string_view value) {
  if (tn::text::IsNullOrWhiteSpace(value)) return {};
  size_t start = 0;
  while (start < value.size()) {
    const size_t end = value.find_first_of("\r\n", start);
    const size_t stop = end == std::string_view::npos ? value.size() : end;
    if (stop > start) return tn::text::Trim(value.substr(start, stop - start));
    start = stop + 1;
  }
  return {};
}

// Looks at the first line alone, so a cancellation type named further down in a stack does not
// suppress the report.
bool TNCrashlyticsNonFatalPolicy::IsExpectedCancellation(std::string_view value) {
  const std::string_view line = ExtractFirstMeaningfulLine(value);
  return ContainsIgnoreCaseAscii(line, "OperationCanceledException") ||
         ContainsIgnoreCaseAscii(line, "TaskCanceledException");
}

bool TNCrashlyticsNonFatalPolicy::ShouldReportUnityLog(tn::engine::LogType type,
                                                       std::string_view condition) {
  return type == tn::engine::LogType::Exception && !IsExpectedCancellation(condition);
}

bool TNCrashlyticsNonFatalPolicy::ShouldReportExplicitException(std::string_view exceptionText) {
  return !tn::text::IsNullOrWhiteSpace(exceptionText) && !IsExpectedCancellation(exceptionText);
}

std::string TNCrashlyticsNonFatalPolicy::ExtractExceptionKind(std::string_view message) {
  const std::string_view line = ExtractFirstMeaningfulLine(message);
  if (line.empty()) return "unknown";
  // "IOException: disk full" gives "IOException"; a line without a colon, or starting with one, is
  // its own kind.
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) return std::string(line.substr(0, colon));
  return std::string(line);
}

// Makes texts that differ in numbers, case or spacing equal: "Frame 12  at 0x3F" becomes "frame #
// at #x#f". The length cut comes first, so it counts units of the raw text, not of the collapsed
// one.
std::string TNCrashlyticsNonFatalPolicy::NormalizeSignaturePart(std::string_view value) {
  if (tn::text::IsNullOrWhiteSpace(value)) return {};
  const std::string_view head = tn::text::Utf16Prefix(value, MaxSignaturePartLength);
  std::string out;
  out.reserve(head.size());
  bool inDigits = false;
  bool inSpace = false;
  for (size_t i = 0; i < head.size();) {
    char32_t cp;
    i += tn::text::DecodeUtf8(head, i, cp);
    if (tn::text::IsUtf16UnitDecimalDigit(cp)) {
      if (!inDigits) out.push_back('#');
      inDigits = true;
      inSpace = false;
      continue;
    }
    inDigits = false;
    if (IsWhiteSpace(cp)) {
      if (!inSpace) out.push_back(' ');
      inSpace = true;
      continue;
    }
    inSpace = false;
    AppendUtf8(out, ToLowerInvariant(cp));
  }
  return std::string(tn::text::Trim(out));
}

uint64_t TNCrashlyticsNonFatalPolicy::AppendFnv1A64(uint64_t hash, std::string_view value) {
  for (size_t i = 0; i < value.size();) {
    const auto byte = static_cast<unsigned char>(value[i]);
    char32_t cp;
    if (byte < 0x80) {
      cp = byte;
      ++i;
    } else {
      i += tn::text::DecodeUtf8(value, i, cp);
    }
    // Code points above U+FFFF are folded as their two surrogates: U+1F600 gives v = 0xF600, hence
    // 0xD83D and then 0xDE00.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      hash = (hash ^ (0xD800 + (v >> 10))) * Fnv1A64Prime;
      hash = (hash ^ (0xDC00 + (v & 0x3FF))) * Fnv1A64Prime;
    } else {
      hash = (hash ^ cp) * Fnv1A64Prime;
    }
  }
  return hash;
}

uint64_t TNCrashlyticsNonFatalPolicy::ComputeFnv1A64(std::string_view value) {
  return AppendFnv1A64(Fnv1A64OffsetBasis, value);
}

std::string TNCrashlyticsNonFatalPolicy::Hex16(uint64_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, lowest four bits first, so leading zeros stay and the length is fixed.
  for (int i = 15; i >= 0; --i) {
    out[static_cast<size_t>(i)] = digits[value & 0xF];
    value >>= 4;
  }
  return out;
}

std::string TNCrashlyticsNonFatalPolicy::BuildFingerprint(std::string_view tag,
                                                          std::string_view message,
                                                          std::string_view stack) {
  const std::string kind = ExtractExceptionKind(message);
  std::string_view frame = ExtractFirstMeaningfulLine(stack);
  // Without a stack the message line stands in for the frame, so such reports still differ by
  // message and not just by kind.
  if (frame.empty()) frame = ExtractFirstMeaningfulLine(message);
  const std::string signature = NormalizeSignaturePart(tag) + "|" + NormalizeSignaturePart(kind) +
                                "|" + NormalizeSignaturePart(frame);
  return Hex16(ComputeFnv1A64(signature));
}

std::string TNCrashlyticsNonFatalPolicy::BuildUnityLogFingerprint(std::string_view message,
                                                                  std::string_view stack) {
  uint64_t hash = ComputeFnv1A64(message);
  // Folds in a line feed between the texts; without it "ab" with "c" and "a" with "bc" would hash
  // alike.
  hash = (hash ^ 10u) * Fnv1A64Prime;
  return Hex16(AppendFnv1A64(hash, stack));
}

}  // namespace TovaCommon
