#include "assets/package_builder.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "assets/asset_error.h"
#include "assets/asset_objects.h"
#include "assets/bundle.h"
#include "assets/bundle_patch.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
#include "assets/limits.h"
#include "assets/names.h"
#include "assets/zstd_codec.h"

namespace tn::assets {

namespace fs = std::filesystem;

namespace {
// The builder is the content team's tool: recipes, package roots and built-in copies are
// folders on their disk, whose links resolve there.
engine::FileSystem& Disk() { return *engine::PosixFileSystem::Instance(); }

// Runs before the version is put into any file name. The rejected text goes through Printable
// because it may hold any characters.
void RequireVersion(const std::string& version) {
  if (!IsValidVersion(version)) {
    throw AssetError("invalid version \"" + Printable(version) +
                     "\" (1 to 64 of A-Z a-z 0-9 . _ -)");
  }
}

// A failure of one asset's file, naming the recipe, the asset and its file, so the one
// who runs the build knows which line of which file to mend.
AssetError AssetFileError(const Recipe& recipe, const RecipeAsset& asset, std::string_view what) {
  const std::string named = "asset \"" + Printable(asset.location) + "\"";
  // The decoders name the asset themselves.
  if (what.starts_with(named + ": ")) what.remove_prefix(named.size() + 2);
  return AssetError("recipe " + recipe.source + ": " + named + " (file " + asset.file.string() +
                    "): " + std::string(what));
}

// One bundle of a build: its assets in recipe order, with the sizes they had when the
// build began.
struct PlannedBundle {
  std::string name;
  bool code = false;
  // These point into the recipe's own asset list, so the recipe must outlive the plan and its list
  // must not change. entries[i] describes assets[i]; the two grow together.
  std::vector<const RecipeAsset*> assets;
  std::vector<BundleEntryHeader> entries;
};

std::vector<PlannedBundle> PlanBundles(const Recipe& recipe) {
  std::vector<PlannedBundle> bundles;
  std::map<std::string, size_t> byName;
  for (const RecipeAsset& asset : recipe.assets) {
    const auto st = StatFile(asset.file, Disk());
    if (!st) throw AssetFileError(recipe, asset, "file not found");
    if (asset.kind != AssetKind::Raw) {
      // Decode now so a malformed scene or collection fails the build, not the app.
      try {
        DecodeAsset(asset.kind, asset.location, ReadWholeFile(asset.file, kMaxBundleBytes, Disk()));
      } catch (const AssetError& e) {
        throw AssetFileError(recipe, asset, e.what());
      }
    }
    const auto [it, added] = byName.emplace(asset.bundle, bundles.size());
    if (added) {
      bundles.emplace_back();
      bundles.back().name = asset.bundle;
    }
    PlannedBundle& b = bundles[it->second];
    b.code = b.code || asset.code;
    b.assets.push_back(&asset);
    b.entries.push_back(BundleEntryHeader{asset.location, asset.kind, st->size});
  }
  // Refused before anything is written: a bundle readers would not accept is no package.
  for (const PlannedBundle& b : bundles) {
    // With the original sizes, this also bounds what a compressed bundle decodes to.
    const uint64_t size = BundleFileSize(b.entries);
    if (b.entries.size() > UINT32_MAX || size > kMaxBundleBytes) {
      throw AssetError("bundle \"" + Printable(b.name) + "\" would be " + std::to_string(size) +
                       " bytes in " + std::to_string(b.entries.size()) +
                       " assets, more than a bundle may hold (" + std::to_string(kMaxBundleBytes) +
                       " bytes); split its assets over more bundles");
    }
  }
  return bundles;
}

// The manifest of a build: its bundles, and its assets in recipe order.
PackageManifest ManifestOf(const Recipe& recipe, const std::string& version,
                           const std::vector<PlannedBundle>& plan,
                           std::vector<ManifestBundle> bundles) {
  // bundles must be in the same order as plan, since an asset's bundleIndex is its position in the
  // plan and is used to index manifest.bundles.
  PackageManifest manifest;
  manifest.package = recipe.package;
  manifest.version = version;
  manifest.bundles = std::move(bundles);
  // Keyed by the asset's address, so recipe must be the very object the plan was made from; with a
  // copy, the lookup by at() below would throw.
  std::map<const RecipeAsset*, size_t> bundleOf;
  for (size_t i = 0; i < plan.size(); ++i) {
    for (const RecipeAsset* asset : plan[i].assets) bundleOf[asset] = i;
  }
  for (const RecipeAsset& asset : recipe.assets) {
    manifest.assets.push_back(ManifestAsset{asset.location, asset.kind, bundleOf.at(&asset)});
  }
  manifest.RebuildIndex();
  return manifest;
}

// No device accepts a manifest over the limit.
void RequireManifestFits(const PackageManifest& manifest) {
  const uint64_t size = manifest.ToJson().size();
  if (size > kMaxManifestBytes) {
    throw AssetError("the manifest of " + manifest.package + " " + manifest.version + " would be " +
                     std::to_string(size) + " bytes for " +
                     std::to_string(manifest.bundles.size()) + " bundles and " +
                     std::to_string(manifest.assets.size()) +
                     " assets, more than a device accepts (" + std::to_string(kMaxManifestBytes) +
                     " bytes); put the assets in fewer bundles or give them shorter locations");
  }
}

// Refused before any bundle is made: the hashes are not known yet, but every one is 64
// hex digits, so stand-ins of that length give the manifest's exact size (as format 1;
// a compressed version's few more bytes are checked once its bundles are made).
void RequirePlannedManifestFits(const Recipe& recipe, const std::string& version,
                                const std::vector<PlannedBundle>& plan, uint64_t release) {
  const std::string standIn(64, '0');
  std::vector<ManifestBundle> bundles;
  bundles.reserve(plan.size());
  for (const PlannedBundle& b : plan) {
    bundles.push_back(ManifestBundle{
        b.name, BundleFileName(standIn), standIn, BundleFileSize(b.entries), b.code, {}, 0});
  }
  PackageManifest manifest = ManifestOf(recipe, version, plan, std::move(bundles));
  manifest.release = release;
  manifest.content = standIn;
  RequireManifestFits(manifest);
}

bool HashesTo(const fs::path& path, uint64_t size, const std::string& sha256) {
  const auto st = StatFile(path, Disk());
  return st && st->size == size && Sha256File(path, Disk()) == sha256;
}

// One bundle streamed into a temporary file beside its final name, not committed yet.
struct StreamedBundle {
  ManifestBundle bundle;
  bool compressed = false;  // a version-2 container
  std::unique_ptr<AtomicFileWriter> writer;
};

// An entry is compressed only when that saves at least 1/32 (about 3%) of it: less is
// not worth a decompression at every load.
bool WorthCompressing(uint64_t original, uint64_t compressed) {
  return compressed <= original - original / 32 && compressed < original;
}

// Streams one bundle's table and payloads into its temporary file, hashing the bundle and
// each asset's original bytes (for the content digest) as it goes. With compression every
// entry is compressed first (whole, as a device compresses a patched entry again), and
// the table gives each its stored size; an entry kept as it is is read a second time.
StreamedBundle StreamBundle(const Recipe& recipe, const PlannedBundle& plan, const fs::path& folder,
                            size_t index, Compression compression,
                            std::vector<ContentEntry>& content) {
  StreamedBundle out;
  out.writer = std::make_unique<AtomicFileWriter>(
      folder / ("bundle-" + std::to_string(index) + ".building.tmp"), Disk());
  Sha256 hash;
  auto put = [&](std::string_view bytes) {
    hash.Update(bytes);
    out.writer->Write(bytes);
  };
  std::vector<BundleEntryHeader> entries = plan.entries;
  std::vector<std::string> compressed(plan.assets.size());
  std::vector<std::string> originalHashes(plan.assets.size());
  bool anyCompressed = false;
  if (compression == Compression::Zstd) {
    for (size_t i = 0; i < plan.assets.size(); ++i) {
      const RecipeAsset& asset = *plan.assets[i];
      const std::string bytes = ReadWholeFile(asset.file, kMaxBundleOriginalBytes, Disk());
      if (bytes.size() != plan.entries[i].size)
        throw AssetFileError(recipe, asset, "the file changed while the package was built");
      originalHashes[i] = Sha256Hex(bytes);
      std::string frame = ZstdCompress(bytes, kZstdLevel);
      entries[i].originalSize = bytes.size();
      if (WorthCompressing(bytes.size(), frame.size())) {
        entries[i].codec = Codec::Zstd;
        entries[i].size = frame.size();
        compressed[i] = std::move(frame);
        anyCompressed = true;
      }
    }
  }
  // The larger table of version 2 could push a bundle at the limit over it: such a bundle
  // is stored as it is, which the plan checked fits.
  if (anyCompressed && BundleFileSize(entries, true) > kMaxBundleBytes) {
    entries = plan.entries;
    anyCompressed = false;
  }
  put(BundleTable(entries, anyCompressed));
  for (size_t i = 0; i < plan.assets.size(); ++i) {
    const RecipeAsset& asset = *plan.assets[i];
    if (entries[i].codec == Codec::Zstd) {
      put(compressed[i]);
      std::string().swap(compressed[i]);
    } else {
      Sha256 assetHash;
      const uint64_t read = ReadFileChunks(
          asset.file,
          [&](std::string_view bytes) {
            put(bytes);
            assetHash.Update(bytes);
          },
          Disk());
      const std::string hex = assetHash.FinishHex();
      if (read != plan.entries[i].size ||
          (!originalHashes[i].empty() && hex != originalHashes[i])) {
        throw AssetFileError(recipe, asset, "the file changed while the package was built");
      }
      originalHashes[i] = hex;
    }
    content.push_back(ContentEntry{originalHashes[i], asset.kind, asset.location});
  }
  out.bundle.name = plan.name;
  out.bundle.sha256 = hash.FinishHex();
  out.bundle.file = BundleFileName(out.bundle.sha256);
  out.bundle.size = out.writer->bytesWritten();
  out.bundle.code = plan.code;
  out.compressed = anyCompressed;
  return out;
}

// Puts a streamed bundle under its name unless a file there already hashes to it; the
// bytes written.
uint64_t CommitBundle(StreamedBundle& b, const fs::path& folder) {
  const fs::path path = folder / b.bundle.file;
  if (HashesTo(path, b.bundle.size, b.bundle.sha256)) return 0;
  b.writer->Commit(path);
  return b.bundle.size;
}

// --- patches

// Writes a patch for every bundle of fresh that changed since version from and that a
// device can patch in memory, and lists those smaller than their bundle. Throws
// AssetError when from is not in the folder or its bundles are not intact.
void AddPatches(const fs::path& folder, const std::map<std::string, PackageManifest>& published,
                const std::string& from, PackageManifest& fresh, uint64_t& bytesWritten) {
  const auto it = published.find(from);
  if (it == published.end()) {
    throw AssetError("--patch-from " + from + ": no version " + from + " in " + folder.string());
  }
  if (from == fresh.version) throw AssetError("--patch-from " + from + " names the version built");
  const PackageManifest& older = it->second;
  const int level = fresh.zstdLevel != 0 ? fresh.zstdLevel : kZstdLevel;
  for (ManifestBundle& b : fresh.bundles) {
    const auto old = std::find_if(older.bundles.begin(), older.bundles.end(),
                                  [&](const ManifestBundle& o) { return o.name == b.name; });
    if (old == older.bundles.end() || old->sha256 == b.sha256) continue;
    if (b.size > kMaxPatchedBundleBytes || old->size > kMaxPatchedBundleBytes) continue;
    if (std::any_of(b.patches.begin(), b.patches.end(),
                    [&](const BundlePatch& p) { return p.from == old->sha256; }))
      continue;
    const std::string olderBytes = ReadWholeFile(folder / old->file, old->size + 1, Disk());
    if (olderBytes.size() != old->size || Sha256Hex(olderBytes) != old->sha256) {
      throw AssetError("--patch-from " + from + ": bundle " + old->name + " (" + old->file +
                       ") is missing or damaged");
    }
    const std::string newer = ReadWholeFile(folder / b.file, b.size + 1, Disk());
    // Patched entries are made whole in memory: so are their originals.
    uint64_t original = 0;
    for (const auto* bytes : {&olderBytes, &newer}) {
      const BundleView view = BundleView::Parse(*bytes);
      for (const BundleEntry& e : view.entries()) original += e.data.size();
    }
    if (original > 2 * kMaxPatchedBundleBytes) continue;
    const std::string patch = MakeBundlePatch(olderBytes, newer, level);
    if (patch.size() >= b.size) continue;
    BundlePatch listed{old->sha256, PatchFileName(Sha256Hex(patch)), patch.size()};
    const fs::path path = folder / listed.file;
    if (!HashesTo(path, listed.size, listed.file.substr(0, 64))) {
      WriteFileAtomic(path, patch, Disk());
      bytesWritten += patch.size();
    }
    b.patches.push_back(std::move(listed));
  }
}

// --- publishing rules

using Published = std::map<std::string, PackageManifest>;

// The versions of a package folder by name, as their manifests there say (the folder is
// the publisher's own, so signatures are not asked for). Throws AssetError naming a
// manifest that does not read: its release is unknown, and so is the next one.
Published PublishedVersions(const fs::path& folder, const std::string& package) {
  Published published;
  const std::string prefix = package + "_";
  const std::string suffix = ".manifest";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
      continue;
    }
    const std::string version =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (!IsValidVersion(version)) continue;
    try {
      published.emplace(
          version, PackageManifest::Parse(ReadWholeFile(entry.path(), kMaxManifestBytes, Disk()),
                                          package, version));
    } catch (const AssetError& e) {
      throw AssetError(entry.path().string() + ": " + e.what() +
                       "; its release is unknown, so no new one can be given: fix or remove it");
    }
  }
  return published;
}

// What a manifest says beyond its bytes: bundle names, code marks, and which bundle
// holds each asset.
std::string BundleLayout(const PackageManifest& m) {
  std::string out =
      "format " + std::to_string(m.format) + " zstd " + std::to_string(m.zstdLevel) + "\n";
  for (const ManifestBundle& b : m.bundles) out += b.name + (b.code ? " code\n" : "\n");
  for (const ManifestAsset& a : m.assets)
    out += a.location + " in " + m.bundles[a.bundleIndex].name + "\n";
  return out;
}

bool SameContent(const PackageManifest& published, const PackageManifest& fresh) {
  if (!published.content.empty()) return published.content == fresh.content;
  // Written before manifests recorded their content: the bundles' bytes decide.
  if (published.bundles.size() != fresh.bundles.size()) return false;
  for (size_t i = 0; i < published.bundles.size(); ++i) {
    if (published.bundles[i].sha256 != fresh.bundles[i].sha256) return false;
  }
  return true;
}

bool SignedBy(const fs::path& folder, const PackageManifest& m, const Ed25519PrivateKey& key) {
  try {
    const std::string text =
        ReadWholeFile(folder / ManifestFileName(m.package, m.version), kMaxManifestBytes, Disk());
    const std::string sig = ParseSignatureFile(ReadWholeFile(
        folder / SignatureFileName(m.package, m.version), kMaxSignatureFileBytes, Disk()));
    return key.PublicKey().Verify(text, sig);
  } catch (const AssetError&) {
    return false;  // no readable signature: not this key's
  }
}

// What a publication will write, decided before anything is.
struct PublishPlan {
  PackageManifest manifest;
  bool unchanged = false;
  bool moveVersionFile = false;
};

// The release of version: options.release, which must be above every release published;
// else the one it was published with; else one more than the highest.
uint64_t ReleaseFor(const Published& published, const std::string& version,
                    const PublishOptions& options, const fs::path& folder) {
  uint64_t highest = 0;
  for (const auto& [name, m] : published) highest = std::max(highest, m.release);
  if (options.release) {
    if (*options.release <= highest) {
      throw AssetError("--release " + std::to_string(*options.release) + " is not above release " +
                       std::to_string(highest) + ", the highest in " + folder.string() +
                       "; give a higher one or leave it out");
    }
    return *options.release;
  }
  const auto existing = published.find(version);
  return existing != published.end() ? existing->second.release : highest + 1;
}

// Applies the rules of immutable publishing to fresh (its release given); throws
// AssetError (one line naming the file and the way out) when a rule refuses.
PublishPlan PlanPublish(const fs::path& folder, const Published& published, PackageManifest fresh,
                        const Ed25519PrivateKey& key, const PublishOptions& options) {
  const auto existing = published.find(fresh.version);
  const bool exists = existing != published.end();
  const fs::path manifestPath = folder / ManifestFileName(fresh.package, fresh.version);
  if (exists) {
    const PackageManifest& old = existing->second;
    std::string differs;
    if (!SameContent(old, fresh)) {
      differs = "other content";
    } else if (BundleLayout(old) != BundleLayout(fresh)) {
      differs = "other options (bundle layout)";
    } else if (!SignedBy(folder, old, key)) {
      differs = "another key";
    } else if (old.release != fresh.release) {
      differs = "release " + std::to_string(old.release);
    }
    if (differs.empty()) {
      PublishPlan plan;
      plan.manifest = old;
      plan.unchanged = true;
      return plan;
    }
    if (!options.force) {
      throw AssetError(manifestPath.string() + " is already published with " + differs +
                       "; publish the change as a new version, or pass --force to replace it");
    }
  }
  PublishPlan plan;
  if (fs::exists(folder / ReleaseDocumentFileName(fresh.package))) {
    // The release document decides what devices take; tn-pack rollout moves the file.
    plan.manifest = std::move(fresh);
    return plan;
  }
  plan.moveVersionFile = true;
  const fs::path versionPath = folder / VersionFileName(fresh.package);
  std::optional<std::string> named;
  try {
    if (auto text = ReadFileIfExists(versionPath, kMaxVersionFileBytes, Disk()))
      named = ParseVersionFile(*text);
  } catch (const AssetError& e) {
    throw AssetError(versionPath.string() + ": " + e.what() + "; fix or remove it");
  }
  if (named && *named != fresh.version) {
    const auto it = published.find(*named);
    if (it != published.end() && it->second.release > fresh.release) {
      if (!options.force) {
        throw AssetError(versionPath.string() + " names " + *named + " (release " +
                         std::to_string(it->second.release) + "), newer than " + fresh.version +
                         " (release " + std::to_string(fresh.release) +
                         "); pass --force to move it back");
      }
    }
  }
  plan.manifest = std::move(fresh);
  return plan;
}

// Writes the manifest, its signature and the version file of a plan that changes them.
void WritePublication(const fs::path& folder, const PublishPlan& plan,
                      const Ed25519PrivateKey& key) {
  const PackageManifest& m = plan.manifest;
  const std::string text = m.ToJson();
  WriteFileAtomic(folder / ManifestFileName(m.package, m.version), text, Disk());
  WriteFileAtomic(folder / SignatureFileName(m.package, m.version),
                  FormatSignatureFile(key.Sign(text)), Disk());
  if (plan.moveVersionFile)
    WriteFileAtomic(folder / VersionFileName(m.package), m.version + "\n", Disk());
}

// Copies one bundle of a signed manifest, checking its size and hash on the way; the
// copy lands under its name only when both match.
void CopyVerifiedBundle(const ManifestBundle& b, const fs::path& from, const fs::path& to) {
  AtomicFileWriter writer(to.parent_path() / (b.file + ".tmp"), Disk());
  Sha256 hash;
  ReadFileChunks(
      from,
      [&](std::string_view chunk) {
        hash.Update(chunk);
        writer.Write(chunk);
      },
      Disk());
  if (writer.bytesWritten() != b.size) {
    throw AssetError("size mismatch: " + from.string() + " has " +
                     std::to_string(writer.bytesWritten()) + " bytes, the manifest says " +
                     std::to_string(b.size));
  }
  const std::string actual = hash.FinishHex();
  if (actual != b.sha256)
    throw AssetError("hash mismatch: " + from.string() + " hashes to " + actual);
  writer.Commit(to);
}

// The content digest of a published manifest from its bundles' entries.
std::string ContentOfBundles(const fs::path& folder, const PackageManifest& m) {
  std::vector<ContentEntry> content;
  std::vector<std::string> bytes(m.bundles.size());
  std::vector<BundleView> views;
  views.reserve(m.bundles.size());
  for (size_t i = 0; i < m.bundles.size(); ++i) {
    bytes[i] = ReadWholeFile(folder / m.bundles[i].file, kMaxBundleBytes, Disk());
    views.push_back(BundleView::Parse(bytes[i]));
  }
  for (const ManifestAsset& a : m.assets) {
    const BundleEntry* e = views[a.bundleIndex].Find(a.location);
    if (!e) {
      throw AssetError("missing location: \"" + a.location + "\" is not in bundle " +
                       m.bundles[a.bundleIndex].name);
    }
    content.push_back(ContentEntry{Sha256Hex(e->data), a.kind, a.location});
  }
  return ContentDigest(std::move(content));
}
}  // namespace

BuildResult BuildPackage(const Recipe& recipe, const std::string& version,
                         const Ed25519PrivateKey& key, const fs::path& root,
                         const PublishOptions& options) {
  RequireVersion(version);
  if (const std::vector<std::string> missing = recipe.MissingRequiredLocations();
      !missing.empty()) {
    std::string names;
    for (const std::string& location : missing) names += (names.empty() ? "" : ", ") + location;
    throw AssetError("recipe " + (recipe.source.empty() ? recipe.package : recipe.source) +
                     " lacks locations the app must load: " + names + "; refusing to build " +
                     version);
  }
  // Bundles in order of first mention, each with its assets in recipe order.
  const std::vector<PlannedBundle> plan = PlanBundles(recipe);
  BuildResult result;
  result.packageFolder = root / recipe.package;
  const Published published = PublishedVersions(result.packageFolder, recipe.package);
  const uint64_t release = ReleaseFor(published, version, options, result.packageFolder);
  RequirePlannedManifestFits(recipe, version, plan, release);
  for (const std::string& from : options.patchFrom) {
    if (!published.count(from) || from == version) {
      throw AssetError("--patch-from " + from + ": no other version " + from + " in " +
                       result.packageFolder.string());
    }
  }
  EnsureFolder(result.packageFolder, Disk());
  std::vector<StreamedBundle> streamed;
  streamed.reserve(plan.size());
  std::vector<ContentEntry> content;
  for (size_t i = 0; i < plan.size(); ++i) {
    streamed.push_back(
        StreamBundle(recipe, plan[i], result.packageFolder, i, options.compression, content));
  }
  std::vector<ManifestBundle> bundles;
  bundles.reserve(streamed.size());
  bool compressed = false;
  for (const StreamedBundle& b : streamed) {
    bundles.push_back(b.bundle);
    compressed = compressed || b.compressed;
  }
  PackageManifest fresh = ManifestOf(recipe, version, plan, std::move(bundles));
  // Older modules read format-1 manifests only: a version is format 2 only when it needs to.
  if (compressed) {
    fresh.format = kManifestFormatCompressed;
    fresh.zstdLevel = kZstdLevel;
  }
  fresh.content = ContentDigest(std::move(content));
  fresh.release = release;
  if (compressed) RequireManifestFits(fresh);
  // Decided before anything is written: a refusal leaves the folder as it was (the
  // streamed bundles are dropped with their temporary files).
  PublishPlan publish =
      PlanPublish(result.packageFolder, published, std::move(fresh), key, options);
  for (StreamedBundle& b : streamed) {
    const uint64_t written = CommitBundle(b, result.packageFolder);
    result.bytesWritten += written;
    if (publish.unchanged && written) ++result.bundlesRepaired;
  }
  result.unchanged = publish.unchanged;
  result.versionFileMoved = publish.moveVersionFile;
  if (!publish.unchanged) {
    for (const std::string& from : options.patchFrom)
      AddPatches(result.packageFolder, published, from, publish.manifest, result.bytesWritten);
    if (!options.patchFrom.empty()) RequireManifestFits(publish.manifest);
    WritePublication(result.packageFolder, publish, key);
  }
  result.manifest = std::move(publish.manifest);
  return result;
}

BuildResult RepublishPackage(const fs::path& root, const std::string& package,
                             const std::string& from, const std::string& to,
                             const Ed25519PrivateKey& key, const PublishOptions& options) {
  if (!IsValidPackageName(package))
    throw AssetError("invalid package name \"" + Printable(package) + "\"");
  RequireVersion(from);
  RequireVersion(to);
  if (from == to) throw AssetError("--from and --version name the same version " + to);
  BuildResult result;
  result.packageFolder = root / package;
  const fs::path source = result.packageFolder / ManifestFileName(package, from);
  PackageManifest fresh =
      PackageManifest::Parse(ReadWholeFile(source, kMaxManifestBytes, Disk()), package, from);
  for (const ManifestBundle& b : fresh.bundles) {
    if (!HashesTo(result.packageFolder / b.file, b.size, b.sha256)) {
      throw AssetError("bundle " + b.name + " of " + source.string() + " (" + b.file +
                       ") is missing or damaged; build the version from its recipe instead");
    }
  }
  if (fresh.content.empty()) fresh.content = ContentOfBundles(result.packageFolder, fresh);
  fresh.version = to;
  const Published published = PublishedVersions(result.packageFolder, package);
  fresh.release = ReleaseFor(published, to, options, result.packageFolder);
  PublishPlan publish =
      PlanPublish(result.packageFolder, published, std::move(fresh), key, options);
  result.unchanged = publish.unchanged;
  result.versionFileMoved = publish.moveVersionFile;
  if (!publish.unchanged) WritePublication(result.packageFolder, publish, key);
  result.manifest = std::move(publish.manifest);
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
      ReadWholeFile(from / ManifestFileName(package, version), kMaxManifestBytes, Disk());
  const PackageManifest manifest = PackageManifest::Parse(manifestText, package, version);
  EnsureFolder(to, Disk());
  for (const ManifestBundle& b : manifest.bundles) {
    if (!HashesTo(to / b.file, b.size, b.sha256)) CopyVerifiedBundle(b, from / b.file, to / b.file);
  }
  CopyFileAtomic(from / SignatureFileName(package, version),
                 to / SignatureFileName(package, version), Disk());
  WriteFileAtomic(to / ManifestFileName(package, version), manifestText, Disk());
  WriteFileAtomic(to / VersionFileName(package), version + "\n", Disk());
  WriteFileAtomic(builtin / "InnerResourceVersion", version, Disk());
}

namespace {
// The manifest of version V in the folder, after its signature verified.
PackageManifest ReadSignedManifest(const fs::path& folder, const std::string& package,
                                   const std::string& version, const TrustedKeys& key) {
  const std::string manifestText =
      ReadWholeFile(folder / ManifestFileName(package, version), kMaxManifestBytes, Disk());
  const std::string signature = ParseSignatureFile(
      ReadWholeFile(folder / SignatureFileName(package, version), kMaxSignatureFileBytes, Disk()));
  if (!key.Verify(manifestText, signature)) {
    // The signature cannot tell the two apart: a tampered manifest and a foreign key
    // fail alike.
    throw AssetError("signature mismatch: " + ManifestFileName(package, version) +
                     " was changed after signing, or was signed by another key");
  }
  return PackageManifest::Parse(manifestText, package, version);
}

// What a device reads first: the version file, and the signed manifest it names.
void VerifyVersionFile(const fs::path& folder, const std::string& package,
                       const std::string& version, const TrustedKeys& key) {
  const fs::path path = folder / VersionFileName(package);
  std::string named;
  try {
    named = ParseVersionFile(ReadWholeFile(path, kMaxVersionFileBytes, Disk()));
  } catch (const AssetError& e) {
    throw AssetError("version file " + path.string() + ": " + e.what());
  }
  if (named == version) return;
  try {
    ReadSignedManifest(folder, package, named, key);
  } catch (const AssetError& e) {
    throw AssetError("the version file names " + named + ", which does not verify: " + e.what());
  }
}

// Every bundle file of the folder that none of its manifests names. A manifest that does
// not parse names nothing.
std::vector<std::string> UnreferencedBundles(const fs::path& folder, const std::string& package) {
  std::set<std::string> named;
  std::vector<std::string> bundles;
  const std::string prefix = package + "_";
  const std::string suffix = ".manifest";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (IsBundleFileName(name)) {
      bundles.push_back(name);
    } else if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
               name.ends_with(suffix)) {
      const std::string version =
          name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
      try {
        const PackageManifest m = PackageManifest::Parse(
            ReadWholeFile(entry.path(), kMaxManifestBytes, Disk()), package, version);
        for (const ManifestBundle& b : m.bundles) named.insert(b.file);
      } catch (const AssetError&) {
      }
    }
  }
  std::erase_if(bundles, [&](const std::string& b) { return named.count(b) != 0; });
  std::sort(bundles.begin(), bundles.end());
  return bundles;
}

// A listed patch is there, hashes to its name and, applied to the bundle it is from,
// makes exactly the bundle it is listed for.
void VerifyPatch(const fs::path& folder, const ManifestBundle& b, const BundlePatch& p,
                 const std::string& bundleBytes) {
  const std::string what = "patch " + p.file + " of bundle " + b.name + " (" + b.file + ")";
  const std::string patch = ReadWholeFile(folder / p.file, kMaxPatchedBundleBytes, Disk());
  if (patch.size() != p.size || Sha256Hex(patch) != p.file.substr(0, 64))
    throw AssetError(what + " does not have the size and hash its manifest says");
  const std::string base = BundleFileName(p.from);
  std::string older;
  try {
    older = ReadWholeFile(folder / base, kMaxPatchedBundleBytes, Disk());
  } catch (const AssetError& e) {
    throw AssetError(what + ": its base " + base + " cannot be read: " + e.what());
  }
  if (Sha256Hex(older) != p.from) throw AssetError(what + ": its base " + base + " is damaged");
  std::string made;
  try {
    made = ApplyBundlePatch(older, patch, b.zstdLevel);
  } catch (const AssetError& e) {
    throw AssetError(what + " does not apply: " + e.what());
  }
  if (made != bundleBytes) throw AssetError(what + " makes other bytes than the bundle");
}

// One entry per location, and only the locations the manifest puts in this bundle.
void VerifyBundleEntries(const PackageManifest& manifest, size_t bundleIndex,
                         const BundleView& view) {
  const ManifestBundle& b = manifest.bundles[bundleIndex];
  std::set<std::string_view> seen;
  for (const BundleEntry& e : view.entries()) {
    if (!seen.insert(e.location).second) {
      throw AssetError("bundle " + b.name + " (" + b.file + ") holds two entries for \"" +
                       Printable(e.location) + "\"");
    }
    const ManifestAsset* a = manifest.FindAsset(e.location);
    // Catches an asset unknown to the manifest as well as one that belongs to another bundle. The
    // opposite case, a listed asset absent from its bundle, is left to the asset loop in
    // VerifyPackage.
    if (a == nullptr || a->bundleIndex != bundleIndex) {
      throw AssetError("bundle " + b.name + " (" + b.file + ") holds \"" + Printable(e.location) +
                       "\", which its manifest does not list in it");
    }
  }
}
}  // namespace

VerifyReport VerifyPackage(const fs::path& root, const std::string& package,
                           const std::string& version, const TrustedKeys& key) {
  if (!IsValidPackageName(package))
    throw AssetError("invalid package name \"" + Printable(package) + "\"");
  RequireVersion(version);
  const fs::path folder = root / package;
  const PackageManifest manifest = ReadSignedManifest(folder, package, version, key);
  VerifyReport report;
  std::vector<std::string> bundleBytes(manifest.bundles.size());
  std::vector<BundleView> views;
  views.reserve(manifest.bundles.size());
  for (size_t i = 0; i < manifest.bundles.size(); ++i) {
    const ManifestBundle& b = manifest.bundles[i];
    bundleBytes[i] = ReadWholeFile(folder / b.file, kMaxBundleBytes, Disk());
    if (bundleBytes[i].size() != b.size) {
      throw AssetError("size mismatch: " + b.file + " has " +
                       std::to_string(bundleBytes[i].size()) + " bytes, the manifest says " +
                       std::to_string(b.size));
    }
    const std::string actual = Sha256Hex(bundleBytes[i]);
    if (actual != b.sha256) throw AssetError("hash mismatch: " + b.file + " hashes to " + actual);
    try {
      views.push_back(BundleView::Parse(bundleBytes[i]));
    } catch (const AssetError& e) {
      throw AssetError("bundle " + b.name + " (" + b.file + "): " + e.what());
    }
    // A module that reads format 1 only would adopt the version and fail on the bundle.
    if (views.back().version() > 1 && manifest.format < kManifestFormatCompressed) {
      throw AssetError("bundle " + b.name + " (" + b.file +
                       ") is compressed, but the manifest is format " +
                       std::to_string(manifest.format) + ", which older modules adopt");
    }
    VerifyBundleEntries(manifest, i, views.back());
    report.bytes += b.size;
  }
  report.bundles = manifest.bundles.size();
  for (size_t i = 0; i < manifest.bundles.size(); ++i) {
    const ManifestBundle& b = manifest.bundles[i];
    for (const BundlePatch& p : b.patches) {
      VerifyPatch(folder, b, p, bundleBytes[i]);
      ++report.patches;
    }
  }
  for (const ManifestAsset& a : manifest.assets) {
    const ManifestBundle& b = manifest.bundles[a.bundleIndex];
    const BundleEntry* e = views[a.bundleIndex].Find(a.location);
    if (!e) throw AssetError("missing location: \"" + a.location + "\" is not in bundle " + b.name);
    if (e->kind != a.kind)
      throw AssetError("asset \"" + a.location + "\" has the wrong kind in bundle " + b.name);
    DecodeAsset(a.kind, a.location, e->data);
    ++report.assets;
  }
  VerifyVersionFile(folder, package, version, key);
  report.unreferencedBundles = UnreferencedBundles(folder, package);
  return report;
}

// --- staged rollout and recall

namespace {

struct ReleaseFolder {
  fs::path folder;
  Published published;
  std::optional<ReleaseDocument> document;
};

ReleaseFolder ReadReleaseFolder(const fs::path& root, const std::string& package) {
  ReleaseFolder f;
  f.folder = root / package;
  if (!fs::is_directory(f.folder)) throw AssetError(f.folder.string() + " is not a package folder");
  f.published = PublishedVersions(f.folder, package);
  const fs::path path = f.folder / ReleaseDocumentFileName(package);
  try {
    if (auto text = ReadFileIfExists(path, kMaxReleaseDocumentBytes, Disk()))
      f.document = ReleaseDocument::Parse(*text, package);
  } catch (const AssetError& e) {
    throw AssetError(path.string() + ": " + e.what() + "; fix or remove it");
  }
  return f;
}

const PackageManifest* NewestNotRecalled(const Published& published,
                                         const std::set<uint64_t>& recalled, uint64_t atMost) {
  const PackageManifest* best = nullptr;
  for (const auto& [version, m] : published) {
    if (recalled.count(m.release) || m.release > atMost) continue;
    if (!best || m.release > best->release) best = &m;
  }
  return best;
}

ReleaseChange WriteRelease(const ReleaseFolder& f, ReleaseDocument doc,
                           const PackageManifest* plain, const Ed25519PrivateKey& key) {
  ReleaseChange change;
  const fs::path versionPath = f.folder / VersionFileName(doc.package);
  if (plain) {
    std::optional<std::string> named;
    if (auto text = ReadFileIfExists(versionPath, kMaxVersionFileBytes, Disk())) {
      try {
        named = ParseVersionFile(*text);
      } catch (const AssetError&) {
      }
    }
    if (named != plain->version) {
      const auto it = named ? f.published.find(*named) : f.published.end();
      change.versionFileLowered = it != f.published.end() && it->second.release > plain->release;
      change.versionFileMovedTo = plain->version;
    }
  }
  const std::string text = doc.ToJson();
  if (text.size() > kMaxReleaseDocumentBytes) {
    throw AssetError(fmt::format("the release document would be {} bytes, over the {} devices read",
                                 text.size(), kMaxReleaseDocumentBytes));
  }
  // Signature first: a device never finds the new document beside the old signature
  // for long, and a mismatch there is only a skipped check.
  WriteFileAtomic(f.folder / ReleaseSignatureFileName(doc.package),
                  FormatSignatureFile(key.Sign(text)), Disk());
  WriteFileAtomic(f.folder / ReleaseDocumentFileName(doc.package), text, Disk());
  if (!change.versionFileMovedTo.empty())
    WriteFileAtomic(versionPath, change.versionFileMovedTo + "\n", Disk());
  change.document = std::move(doc);
  return change;
}

}  // namespace

ReleaseChange RolloutRelease(const fs::path& root, const std::string& package,
                             const std::string& version, int percent, engine::WallTime expires,
                             const Ed25519PrivateKey& key) {
  RequireVersion(version);
  if (percent < 0 || percent > 100)
    throw AssetError("the rollout percentage " + std::to_string(percent) + " is not 0-100");
  const ReleaseFolder f = ReadReleaseFolder(root, package);
  const auto it = f.published.find(version);
  if (it == f.published.end()) {
    throw AssetError((f.folder / ManifestFileName(package, version)).string() +
                     " is not published; build it first");
  }
  const PackageManifest& m = it->second;
  ReleaseDocument doc;
  if (f.document) doc = *f.document;
  doc.package = package;
  doc.sequence = f.document ? f.document->sequence + 1 : 1;
  if (doc.recalled.count(m.release)) {
    throw AssetError(fmt::format("{} {} (release {}) was recalled; publish a new release", package,
                                 version, m.release));
  }
  const PackageManifest* stable = nullptr;
  if (percent == 100) {
    stable = &m;
  } else if (f.document) {
    stable = &f.published.at(f.document->stableVersion);
  } else {
    // The version file names what every device has until a document exists.
    if (auto text =
            ReadFileIfExists(f.folder / VersionFileName(package), kMaxVersionFileBytes, Disk())) {
      const auto named = f.published.find(ParseVersionFile(*text));
      if (named != f.published.end()) stable = &named->second;
    }
    if (!stable) {
      throw AssetError(
          "no release is at 100% yet (no version file names a published version); "
          "roll one out at 100 first");
    }
  }
  if (m.release < stable->release) {
    throw AssetError(
        fmt::format("{} {} (release {}) is older than {} (release {}) which every device may take",
                    package, version, m.release, stable->version, stable->release));
  }
  doc.version = m.version;
  doc.release = m.release;
  doc.rolloutPercent = percent;
  doc.stableVersion = stable->version;
  doc.stableRelease = stable->release;
  doc.expires = expires;
  return WriteRelease(f, std::move(doc), percent == 100 ? &m : nullptr, key);
}

ReleaseChange RecallRelease(const fs::path& root, const std::string& package, uint64_t release,
                            engine::WallTime expires, const Ed25519PrivateKey& key) {
  const ReleaseFolder f = ReadReleaseFolder(root, package);
  const bool published = std::any_of(f.published.begin(), f.published.end(),
                                     [&](const auto& p) { return p.second.release == release; });
  if (!published) {
    throw AssetError(
        fmt::format("no version of {} in {} has release {}", package, f.folder.string(), release));
  }
  ReleaseDocument doc;
  if (f.document) doc = *f.document;
  doc.package = package;
  doc.sequence = f.document ? f.document->sequence + 1 : 1;
  doc.recalled.insert(release);
  doc.expires = expires;
  uint64_t newest = 0;
  for (const auto& [v, m] : f.published) newest = std::max(newest, m.release);
  const PackageManifest* plain = nullptr;
  if (!f.document || doc.release == release) {
    const PackageManifest* to = NewestNotRecalled(f.published, doc.recalled, newest);
    if (!to) throw AssetError("every published release would be recalled; publish a new one first");
    doc.version = to->version;
    doc.release = to->release;
    doc.rolloutPercent = 100;
    doc.stableVersion = to->version;
    doc.stableRelease = to->release;
    plain = to;
  } else if (doc.stableRelease == release) {
    const PackageManifest* to = NewestNotRecalled(f.published, doc.recalled, doc.release);
    if (!to) throw AssetError("no release below the rollout is left to be the stable one");
    doc.stableVersion = to->version;
    doc.stableRelease = to->release;
    plain = to;
  }
  return WriteRelease(f, std::move(doc), plain, key);
}

}  // namespace tn::assets
