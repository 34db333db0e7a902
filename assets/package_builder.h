#pragma once
// What tn-pack does, as library calls (so tests and benchmarks build real packages):
// build a signed version from a recipe, lay out a built-in copy, verify a version.
//
//   BuildResult r = BuildPackage(Recipe::Load("content/recipe.json"), "1.0.0", key, root);
//   RepublishPackage(root, "DefaultPackage", "1.0.0", "1.0.2", key);
//   LayOutBuiltin(root, "DefaultPackage", "1.0.0", builtinDir);
//   VerifyPackage(root, "DefaultPackage", "1.0.0", publicKey);   // throws AssetError
//
// Every failure is an AssetError with one clear line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "assets/crypto.h"
#include "assets/manifest.h"
#include "assets/package/release_document.h"
#include "assets/recipe.h"

namespace tn::assets {

// How a build stores its entries (tn-pack build --compress).
enum class Compression {
  // Every entry as it is: format-1 manifests and TNBNDL01 bundles, which every module reads.
  None,
  // Each entry that gets at least 3% smaller is compressed with zstd (TNBNDL02); a version
  // with any such bundle has a format-2 manifest, which only newer modules read.
  Zstd,
};

// How a version is published (tn-pack's --release, --force and, for builds, --compress).
struct PublishOptions {
  Compression compression = Compression::Zstd;
  // Older versions in the folder to write patches from (tn-pack build --patch-from): for
  // every bundle that changed and is at most kMaxPatchedBundleBytes, a patch from the
  // older version's bundle of the same name, listed when it is smaller than the bundle.
  std::vector<std::string> patchFrom;
  // The release to give a new version; it must be above every release in the folder.
  // None: one more than the highest there (1 for the first); an existing version keeps its
  // own.
  std::optional<uint64_t> release;
  // Replace a version published with other content, key or options, and move the version
  // file to a lower release than the one it names.
  bool force = false;
};

struct BuildResult {
  std::filesystem::path packageFolder;  // ROOT/<package>
  PackageManifest manifest;
  uint64_t bytesWritten = 0;
  // The version was published already with this content, key and options: its manifest,
  // signature and the version file were left as they were.
  bool unchanged = false;
  // Bundle files of an unchanged version whose bytes no longer matched their names,
  // written again.
  size_t bundlesRepaired = 0;
  // The version file names this version now.
  bool versionFileMoved = false;
};

// Writes ROOT/<package>/: the bundles, <package>_<V>.manifest and .sig, and the version
// file naming V. Uncompressed entries are streamed into their bundles, never held in
// memory whole; a compressed one is compressed whole, and a bundle's compressed entries
// are held until it is written. A bundle or a manifest over the format's limit is refused
// before anything is written.
// Published versions are immutable: a version already in the folder with other content
// (the content digest of its assets), another key or other options (bundle layout) is
// refused, as is moving the version file to a lower release than the one it names, each
// with one line naming the file and --force; a refusal writes nothing. A rebuild of the
// same content, key and options changes nothing but bundle files whose bytes no longer
// hash to their names. An existing bundle file is kept only when its bytes hash to its
// name.
// A recipe lacking one of its required locations is refused before anything is written.
BuildResult BuildPackage(const Recipe& recipe, const std::string& version,
                         const Ed25519PrivateKey& key, const std::filesystem::path& root,
                         const PublishOptions& options = {});

// Publishes the content of version `from` of ROOT/<package> again as version `to`, with
// a new release (how operators go back: the old content as a newer release), signed with
// key. The same rules as BuildPackage; the bundles of `from` must be intact.
BuildResult RepublishPackage(const std::filesystem::path& root, const std::string& package,
                             const std::string& from, const std::string& to,
                             const Ed25519PrivateKey& key, const PublishOptions& options = {});

// The signed release document of ROOT/<package> (<package>.release.json and .sig): what
// share of devices takes which release, the release every device may take, the recalled
// releases. Each change raises the sequence; the version file (read by modules that know
// no document) only ever names a release at 100%.
struct ReleaseChange {
  ReleaseDocument document;
  // Where the version file went, when the change moved it ("" when left alone).
  std::string versionFileMovedTo;
  bool versionFileLowered = false;
};
// Rolls published version V out to percent (0-100) of the devices, expiring at expires.
// Refuses a version that is not published, a recalled release, and one older than the
// release at 100%.
ReleaseChange RolloutRelease(const std::filesystem::path& root, const std::string& package,
                             const std::string& version, int percent, engine::WallTime expires,
                             const Ed25519PrivateKey& key);
// Recalls published release N: devices running it roll back at their next launch and never
// take it again. When the document rolls that release out, it moves to the newest release
// not recalled, at 100%; the version file may move down (the one case it does).
ReleaseChange RecallRelease(const std::filesystem::path& root, const std::string& package,
                            uint64_t release, engine::WallTime expires,
                            const Ed25519PrivateKey& key);

// BUILTIN/<package>/ and writes BUILTIN/InnerResourceVersion holding V. Every bundle
// laid out has the size and hash its manifest gives (a bundle already there that does
// is kept); a source bundle that does not fails the layout.
void LayOutBuiltin(const std::filesystem::path& root, const std::string& package,
                   const std::string& version, const std::filesystem::path& builtin);

struct VerifyReport {
  size_t bundles = 0;
  size_t assets = 0;
  size_t patches = 0;  // listed patches, each applied and its result checked
  uint64_t bytes = 0;
  // Bundle files of the folder that no manifest there names (left by older builds).
  std::vector<std::string> unreferencedBundles;
};
// Checks the signature, every bundle's size and hash, the container of every bundle
// (one entry per location, each listed by the manifest for that bundle) and that every
// asset is in its bundle with its kind and decodes; that every listed patch applies to
// its base in the folder and makes its bundle's exact bytes; and that the version file names a
// version whose signed manifest is there, as a device booting from the folder needs.
VerifyReport VerifyPackage(const std::filesystem::path& root, const std::string& package,
                           const std::string& version, const TrustedKeys& keys);

}  // namespace tn::assets
