/*
 * Decides which texts may serve as package names, versions, hashes, bundle files and locations,
 * and builds the file names made from them. The checks look only at length and bytes and never
 * touch the disk. The builders join their arguments unchecked, so callers validate first. BundleId
 * holds a bundle file name as its 32 digest bytes and converts it to and from text through the
 * same hex rules that IsSha256Hex applies.
 */
#include "assets/names.h"

#include <xxhash.h>

namespace tn::assets {

namespace {
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}
// With no slash, backslash or colon among the allowed characters, a name cannot add a path
// component, and "." and ".." are refused because they mean directories.
bool IsSimpleName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  for (char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}
}  // namespace

bool IsValidPackageName(std::string_view name) { return IsSimpleName(name); }
bool IsValidVersion(std::string_view version) { return IsSimpleName(version); }

namespace {
// A lowercase hex digit's value, 0xff for any other byte: a table, since a digest's
// digits and letters alternate at random and defeat a branch per character.
constexpr std::array<uint8_t, 256> kHexValue = [] {
  // Only 0-9 and a-f get a value from 0 to 15. Uppercase letters keep 0xff, so a hash has a single
  // accepted spelling and names can be compared as text.
  std::array<uint8_t, 256> table{};
  table.fill(0xff);
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    table[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 'a' + 10);
  return table;
}();
// char may be signed, and a byte such as 0x80 would then become a negative index without the cast.
uint8_t HexValue(char c) { return kHexValue[static_cast<unsigned char>(c)]; }
constexpr std::string_view kBundleSuffix = ".bundle";
}  // namespace

bool IsSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  // Valid digits have values up to 0x0f, so their OR never sets a high bit, while a single 0xff
  // sets them all. One test after the loop therefore covers all 64 characters.
  uint8_t bad = 0;
  for (const char c : text) bad |= HexValue(c);
  return (bad & 0xf0) == 0;
}

bool IsBundleFileName(std::string_view name) {
  // The length test, 64 + 7 = 71, comes first: substr(64) throws on a shorter text.
  return name.size() == 64 + kBundleSuffix.size() && name.substr(64) == kBundleSuffix &&
         IsSha256Hex(name.substr(0, 64));
}

std::optional<BundleId> BundleId::FromFileName(std::string_view name) {
  if (name.size() != 64 + kBundleSuffix.size() || name.substr(64) != kBundleSuffix)
    return std::nullopt;
  BundleId id;
  uint8_t bad = 0;
  for (size_t i = 0; i < id.m_Digest.size(); ++i) {
    const uint8_t hi = HexValue(name[2 * i]);
    const uint8_t lo = HexValue(name[2 * i + 1]);
    bad |= hi | lo;
    // Two digits make one byte: "3f" gives hi 3 and lo 15, so 0x3f. An invalid digit writes a
    // meaningless byte, but bad remembers it and the id is dropped after the loop.
    id.m_Digest[i] = static_cast<uint8_t>((hi << 4) | (lo & 0x0f));
  }
  if (bad & 0xf0) return std::nullopt;
  return id;
}

// Keeps what out already holds, such as a folder prefix, and writes the 71 characters after it.
void BundleId::AppendFileName(std::string& out) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  const size_t at = out.size();
  out.resize(at + 64);
  for (size_t i = 0; i < m_Digest.size(); ++i) {
    out[at + 2 * i] = kDigits[m_Digest[i] >> 4];
    out[at + 2 * i + 1] = kDigits[m_Digest[i] & 0x0f];
  }
  out += kBundleSuffix;
}

size_t BundleId::Hash::operator()(const BundleId& id) const {
  return static_cast<size_t>(XXH3_64bits(id.m_Digest.data(), id.m_Digest.size()));
}

std::string BundleId::FileName() const {
  std::string name;
  name.reserve(64 + kBundleSuffix.size());
  AppendFileName(name);
  return name;
}

bool IsPatchFileName(std::string_view name) {
  // 64 hex digits and the 6 characters of ".patch", 70 in all.
  return name.size() == 64 + 6 && name.ends_with(".patch") && IsSha256Hex(name.substr(0, 64));
}

std::string PatchFileName(std::string_view sha256Hex) { return std::string(sha256Hex) + ".patch"; }

std::string BundleFileName(std::string_view sha256Hex) {
  return std::string(sha256Hex) + ".bundle";
}

bool IsValidLocation(std::string_view location) {
  if (location.empty() || location.size() > 256) return false;
  for (char c : location) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and count as a control
    // character. Through the cast such bytes pass, and so do slashes and spaces.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

std::string_view TrimText(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // The byte-order mark is looked for only at the very start, before any white space is removed.
  // The result is a view into the caller's text, which must outlive it.
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string VersionFileName(std::string_view package) { return std::string(package) + ".version"; }

std::string ReleaseDocumentFileName(std::string_view package) {
  return std::string(package) + ".release.json";
}

std::string ReleaseSignatureFileName(std::string_view package) {
  return ReleaseDocumentFileName(package) + ".sig";
}

std::string ManifestFileName(std::string_view package, std::string_view version) {
  return std::string(package) + "_" + std::string(version) + ".manifest";
}

std::string SignatureFileName(std::string_view package, std::string_view version) {
  return ManifestFileName(package, version) + ".sig";
}

std::string Printable(std::string_view text) {
  std::string out;
  // substr stops at the end of a shorter text. A text of 201 bytes gives its first 200 and "...",
  // 203 in all.
  for (char c : text.substr(0, 200)) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7f ? '?' : c);
  }
  if (text.size() > 200) out += "...";
  return out;
}

}  // namespace tn::assets
