#pragma once
// What tn-pack does, as library calls (so tests and benchmarks build real packages):
// build a signed version from a recipe, lay out a built-in copy, verify a version.
//
//   BuildResult r = BuildPackage(Recipe::Load("content/recipe.json"), "1.0.0", key, root);
//   LayOutBuiltin(root, "DefaultPackage", "1.0.0", builtinDir);
//   VerifyPackage(root, "DefaultPackage", "1.0.0", publicKey);   // throws AssetError
//
// Every failure is an AssetError with one clear line.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/crypto.h"
#include "assets/manifest.h"
#include "assets/recipe.h"

namespace tn::assets {

struct BuildResult {
  std::filesystem::path packageFolder;  // ROOT/<package>
  PackageManifest manifest;
  uint64_t bytesWritten = 0;
};

// Writes ROOT/<package>/: the bundles, <package>_<V>.manifest and .sig, and the version
// file naming V (the newest built). Files are streamed into their bundles, never held in
// memory whole; a bundle or a manifest over the format's limit is refused before anything
// is written.
// An existing bundle file is kept only when its bytes hash to its name.
BuildResult BuildPackage(const Recipe& recipe, const std::string& version,
                         const Ed25519PrivateKey& key, const std::filesystem::path& root);

// Copies version V (version file, manifest, signature, its bundles) to
// BUILTIN/<package>/ and writes BUILTIN/InnerResourceVersion holding V. Every bundle
// laid out has the size and hash its manifest gives (a bundle already there that does
// is kept); a source bundle that does not fails the layout.
void LayOutBuiltin(const std::filesystem::path& root, const std::string& package,
                   const std::string& version, const std::filesystem::path& builtin);

struct VerifyReport {
  size_t bundles = 0;
  size_t assets = 0;
  uint64_t bytes = 0;
  // Bundle files of the folder that no manifest there names (left by older builds).
  std::vector<std::string> unreferencedBundles;
};
// Checks the signature, every bundle's size and hash, the container of every bundle
// (one entry per location, each listed by the manifest for that bundle) and that every
// asset is in its bundle with its kind and decodes; and that the version file names a
// version whose signed manifest is there, as a device booting from the folder needs.
VerifyReport VerifyPackage(const std::filesystem::path& root, const std::string& package,
                           const std::string& version, const Ed25519PublicKey& key);

}  // namespace tn::assets
