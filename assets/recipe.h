#pragma once
// The package recipe a content team writes: which files become which asset kinds and
// bundles. JSON:
//   {"package": "DefaultPackage",
//    "assets": [{"location": "HotUpdate.dll", "kind": "raw", "file": "bin/HotUpdate.dll",
//                "bundle": "code", "code": true}],
//    "requiredLocations": ["HotUpdate.dll", "HomePage"]}
// "file" is relative to the recipe's folder and may not leave it. "bundle" defaults to
// the location (one bundle per asset); "code" defaults to true for locations ending in
// ".dll" or ".so" and marks the bundle as code. The whole format: assets/FORMAT.md.
// Members the format does not know are warnings (a misspelt "bundle" would otherwise
// change the package in silence); an empty asset list is refused.
// "requiredLocations" (optional) names what the app loads to start: a version lacking
// one is never built.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "assets/manifest.h"

namespace tn::assets {

struct RecipeAsset {
  std::string location;
  AssetKind kind = AssetKind::Raw;
  std::filesystem::path file;  // absolute, inside the recipe's folder
  std::string bundle;
  bool code = false;
};

struct Recipe {
  std::string package;
  std::filesystem::path folder;
  std::vector<RecipeAsset> assets;
  std::string source;                 // the recipe's path as given, for messages
  std::vector<std::string> warnings;  // "recipe R: ..." lines for the one who runs the build
  std::vector<std::string> requiredLocations;

  // Throws AssetError with the recipe's path and what is wrong (including missing files).
  static Recipe Load(const std::filesystem::path& recipePath);
  static Recipe Parse(std::string_view json, const std::filesystem::path& folder,
                      const std::string& sourceName);
  const RecipeAsset* Find(std::string_view location) const;
  // The required locations no asset has, in their order.
  std::vector<std::string> MissingRequiredLocations() const;
};

}  // namespace tn::assets
