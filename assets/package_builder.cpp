#include "assets/package_builder.h"

#include <map>

#include "assets/asset_error.h"
#include "assets/asset_objects.h"
#include "assets/bundle.h"
#include "assets/file_util.h"
#include "assets/names.h"

namespace tn::assets {

namespace fs = std::filesystem;

namespace {
constexpr uint64_t kMaxAssetBytes = uint64_t{4} << 30;

void RequireVersion(const std::string& version) {
  if (!IsValidVersion(version)) {
    throw AssetError("invalid version \"" + Printable(version) +
                     "\" (1 to 64 of A-Z a-z 0-9 . _ -)");
  }
}
}  // namespace

BuildResult BuildPackage(const Recipe& recipe, const std::string& version,
                         const Ed25519PrivateKey& key, const fs::path& root) {
  RequireVersion(version);
  BuildResult result;
  result.packageFolder = root / recipe.package;
  EnsureFolder(result.packageFolder);
  PackageManifest& manifest = result.manifest;
  manifest.package = recipe.package;
  manifest.version = version;

  // Bundles in order of first mention, each with its assets in recipe order.
  std::vector<std::string> order;
  std::map<std::string, BundleWriter> writers;
  std::map<std::string, bool> codeBundles;
  std::vector<std::pair<std::string, const RecipeAsset*>> assetBundles;
  for (const RecipeAsset& asset : recipe.assets) {
    std::string bytes = ReadWholeFile(asset.file, kMaxAssetBytes);
    // Decode now so a malformed scene or collection fails the build, not the app.
    DecodeAsset(asset.kind, asset.location, bytes);
    if (!writers.count(asset.bundle)) order.push_back(asset.bundle);
    writers[asset.bundle].Add(asset.location, asset.kind, std::move(bytes));
    codeBundles[asset.bundle] = codeBundles[asset.bundle] || asset.code;
    assetBundles.emplace_back(asset.bundle, &asset);
  }
  std::map<std::string, size_t> bundleIndex;
  for (const std::string& name : order) {
    const std::string bytes = writers[name].Finish();
    ManifestBundle b;
    b.name = name;
    b.sha256 = Sha256Hex(bytes);
    b.file = BundleFileName(b.sha256);
    b.size = bytes.size();
    b.code = codeBundles[name];
    const fs::path path = result.packageFolder / b.file;
    const auto existing = StatFile(path);
    if (!existing || existing->size != b.size) {
      WriteFileAtomic(path, bytes);
      result.bytesWritten += bytes.size();
    }
    bundleIndex[name] = manifest.bundles.size();
    manifest.bundles.push_back(std::move(b));
  }
  for (const auto& [bundle, asset] : assetBundles) {
    manifest.assets.push_back(ManifestAsset{asset->location, asset->kind, bundleIndex[bundle]});
  }
  manifest.RebuildIndex();
  const std::string manifestText = manifest.ToJson();
  WriteFileAtomic(result.packageFolder / ManifestFileName(recipe.package, version), manifestText);
  WriteFileAtomic(result.packageFolder / SignatureFileName(recipe.package, version),
                  FormatSignatureFile(key.Sign(manifestText)));
  WriteFileAtomic(result.packageFolder / VersionFileName(recipe.package), version + "\n");
  return result;
}

void LayOutBuiltin(const fs::path& root, const std::string& package, const std::string& version,
                   const fs::path& builtin) {
  if (!IsValidPackageName(package))
    throw AssetError("invalid package name \"" + Printable(package) + "\"");
  RequireVersion(version);
  const fs::path from = root / package;
  const fs::path to = builtin / package;
  const std::string manifestText =
      ReadWholeFile(from / ManifestFileName(package, version), 256 << 20);
  const PackageManifest manifest = PackageManifest::Parse(manifestText, package, version);
  EnsureFolder(to);
  for (const ManifestBundle& b : manifest.bundles) {
    const auto st = StatFile(to / b.file);
    if (!st || st->size != b.size) CopyFileAtomic(from / b.file, to / b.file);
  }
  CopyFileAtomic(from / SignatureFileName(package, version),
                 to / SignatureFileName(package, version));
  WriteFileAtomic(to / ManifestFileName(package, version), manifestText);
  WriteFileAtomic(to / VersionFileName(package), version + "\n");
  WriteFileAtomic(builtin / "InnerResourceVersion", version);
}

VerifyReport VerifyPackage(const fs::path& root, const std::string& package,
                           const std::string& version, const Ed25519PublicKey& key) {
  if (!IsValidPackageName(package))
    throw AssetError("invalid package name \"" + Printable(package) + "\"");
  RequireVersion(version);
  const fs::path folder = root / package;
  const std::string manifestText =
      ReadWholeFile(folder / ManifestFileName(package, version), 256 << 20);
  const std::string signature =
      ParseSignatureFile(ReadWholeFile(folder / SignatureFileName(package, version), 4096));
  if (!key.Verify(manifestText, signature)) {
    throw AssetError("signature mismatch: " + ManifestFileName(package, version) +
                     " is not signed by the given public key");
  }
  const PackageManifest manifest = PackageManifest::Parse(manifestText, package, version);
  VerifyReport report;
  std::vector<std::string> bundleBytes(manifest.bundles.size());
  for (size_t i = 0; i < manifest.bundles.size(); ++i) {
    const ManifestBundle& b = manifest.bundles[i];
    bundleBytes[i] = ReadWholeFile(folder / b.file, kMaxAssetBytes);
    if (bundleBytes[i].size() != b.size) {
      throw AssetError("size mismatch: " + b.file + " has " +
                       std::to_string(bundleBytes[i].size()) + " bytes, the manifest says " +
                       std::to_string(b.size));
    }
    const std::string actual = Sha256Hex(bundleBytes[i]);
    if (actual != b.sha256) throw AssetError("hash mismatch: " + b.file + " hashes to " + actual);
    report.bytes += b.size;
  }
  report.bundles = manifest.bundles.size();
  for (const ManifestAsset& a : manifest.assets) {
    const ManifestBundle& b = manifest.bundles[a.bundleIndex];
    const BundleView view = BundleView::Parse(bundleBytes[a.bundleIndex]);
    const BundleEntry* e = view.Find(a.location);
    if (!e) throw AssetError("missing location: \"" + a.location + "\" is not in bundle " + b.name);
    if (e->kind != a.kind)
      throw AssetError("asset \"" + a.location + "\" has the wrong kind in bundle " + b.name);
    DecodeAsset(a.kind, a.location, e->data);
    ++report.assets;
  }
  return report;
}

}  // namespace tn::assets
