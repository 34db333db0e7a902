#pragma once
// The package manifest: the signed list of a version's bundles and assets, and the
// version file. Formats: assets/FORMAT.md.
//
//   PackageManifest m = PackageManifest::Parse(bytes, "DefaultPackage", "1.0.3");
//   const ManifestAsset* a = m.FindAsset("HotUpdate.dll");
//   const ManifestBundle& b = m.bundles[a->bundleIndex];
//
// Parse validates everything a later file or URL is made from, so nothing read from a
// manifest can name a path outside the package folders.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tn::assets {

enum class AssetKind : uint8_t { Raw = 0, ShaderVariants = 1, Scene = 2, Template = 3 };

// "raw", "shaderVariants", "scene", "template"; Parse throws AssetError for others.
std::string_view AssetKindName(AssetKind kind);
AssetKind ParseAssetKind(std::string_view name);
bool TryParseAssetKind(std::string_view name, AssetKind& kind);

// A patch that makes a bundle from an older version's bundle (the one whose hash is from).
struct BundlePatch {
  std::string from;  // sha256 of the older bundle
  std::string file;  // "<sha256>.patch"
  uint64_t size = 0;
};

struct ManifestBundle {
  std::string name;
  std::string file;    // "<sha256>.bundle"
  std::string sha256;  // lowercase hex
  uint64_t size = 0;
  bool code = false;  // hashed again at every load
  std::vector<BundlePatch> patches;
  // The manifest's zstdLevel, which a patched bundle's entries are compressed again with.
  int zstdLevel = 0;
};

struct ManifestAsset {
  std::string location;
  AssetKind kind = AssetKind::Raw;
  size_t bundleIndex = 0;
};

// The manifest formats: 1 names bundles of container version 1 only; 2 may name
// compressed bundles (container version 2), so a module that reads only 1 refuses it.
inline constexpr uint64_t kManifestFormatPlain = 1;
inline constexpr uint64_t kManifestFormatCompressed = 2;
inline constexpr uint64_t kNewestManifestFormat = kManifestFormatCompressed;

struct PackageManifest {
  uint64_t format = kManifestFormatPlain;
  // The zstd level its compressed entries were made with (0: none recorded); a patched
  // bundle is compressed again with it.
  int zstdLevel = 0;
  std::string package;
  std::string version;
  // Publishing order: one more for every version built into a folder. A device refuses a
  // version below the release it already used (a downgrade). 0: a manifest without one.
  uint64_t release = 0;
  // The identity of the version's content (ContentDigest of its assets); empty when the
  // manifest records none.
  std::string content;
  std::vector<ManifestBundle> bundles;
  std::vector<ManifestAsset> assets;

  // Throws AssetError naming what is wrong; the package and version must match, and the
  // format be at most newestFormat (what this reader understands).
  static PackageManifest Parse(std::string_view json, std::string_view expectedPackage,
                               std::string_view expectedVersion,
                               uint64_t newestFormat = kNewestManifestFormat);
  // The manifest's JSON text (what tn-pack signs).
  std::string ToJson() const;

  const ManifestAsset* FindAsset(std::string_view location) const;
  // The locations of `required` this manifest does not hold, in their order.
  std::vector<std::string> MissingLocations(const std::vector<std::string>& required) const;
  const ManifestBundle* FindBundleByFile(std::string_view file) const;
  void RebuildIndex();

 private:
  std::unordered_map<std::string, size_t> m_AssetIndex;
};

// One asset as the content digest sees it: its original bytes' SHA-256, kind, location.
struct ContentEntry {
  std::string sha256;
  AssetKind kind = AssetKind::Raw;
  std::string location;
};
// The SHA-256 (hex) of the lines "<sha256> <kind> <location>\n" of the entries sorted by
// location: the same assets give the same digest whatever bundles or order they are in.
std::string ContentDigest(std::vector<ContentEntry> entries);

// The version text of a version file (trimmed); throws AssetError when empty or invalid.
std::string ParseVersionFile(std::string_view text);

// The signature file's 64 raw bytes; throws AssetError when malformed.
std::string ParseSignatureFile(std::string_view text);
std::string FormatSignatureFile(std::string_view signature);

}  // namespace tn::assets
