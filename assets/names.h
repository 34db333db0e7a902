#pragma once
// Checks for every name that reaches a file name or a URL: package names, versions,
// bundle file names and asset locations. Nothing from a manifest or a server is used in
// a path before it passes one of these.
//
//   if (!IsValidVersion(v)) throw AssetError("invalid package version \"" + v + "\"");
//   fs::path p = dir / BundleFileName(hash);

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tn::assets {

// 1..64 characters of A-Z a-z 0-9 . _ -, not "." or "..".
bool IsValidPackageName(std::string_view name);
bool IsValidVersion(std::string_view version);
// 64 lowercase hex digits.
bool IsSha256Hex(std::string_view text);
// "<sha256>.bundle".
bool IsBundleFileName(std::string_view name);
std::string BundleFileName(std::string_view sha256Hex);
// A bundle file's name held as the 32 bytes of its SHA-256: compared and hashed with no
// string built, for the verification's thousands of files. Byte order is the order of
// the names.
class BundleId {
 public:
  // The name's digest, or nullopt when name is not "<sha256>.bundle".
  static std::optional<BundleId> FromFileName(std::string_view name);
  std::string FileName() const;
  void AppendFileName(std::string& out) const;
  bool operator==(const BundleId& other) const { return m_Digest == other.m_Digest; }
  bool operator<(const BundleId& other) const { return m_Digest < other.m_Digest; }
  // Over the whole digest, so names made to share their first bytes still spread out.
  struct Hash {
    size_t operator()(const BundleId& id) const;
  };

 private:
  std::array<uint8_t, 32> m_Digest{};
};

// "<sha256>.patch": a patch between two versions of a bundle, named by its own hash.
bool IsPatchFileName(std::string_view name);
std::string PatchFileName(std::string_view sha256Hex);
// 1..256 bytes, no control characters (a key, never a path).
bool IsValidLocation(std::string_view location);

// White space (space, tab, CR, LF, VT, FF) and a UTF-8 byte-order mark trimmed off both
// ends.
std::string_view TrimText(std::string_view text);

// "<package>.version", "<package>_<version>.manifest", "<...>.manifest.sig".
std::string VersionFileName(std::string_view package);
// <package>.release.json and its signature <package>.release.json.sig.
std::string ReleaseDocumentFileName(std::string_view package);
std::string ReleaseSignatureFileName(std::string_view package);
std::string ManifestFileName(std::string_view package, std::string_view version);
std::string SignatureFileName(std::string_view package, std::string_view version);

// A text safe to quote in an error line: control bytes replaced, cut at 200 bytes.
std::string Printable(std::string_view text);

}  // namespace tn::assets
