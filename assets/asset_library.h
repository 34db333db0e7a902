#pragma once
// AssetLibrary: the package library's process-wide entry: start-up once per process,
// packages by name, the default package, and the per-frame update.
//
// Initialize takes everything the library needs from its app in one context
// (asset_library_context.h) and registers AssetLibrary::Update on the context's frame
// loop, so operations and handles advance once per frame on the main thread. Without a
// frame loop (tools, benchmarks) the caller calls Update itself. The library is reset
// with the engine (StaticResets), as a new process would start.
//
//   AssetLibrary::Initialize(AssetLibraryContext::ForEngine(engine, appResourceVersion));
//   auto package = AssetLibrary::TryGetPackage("DefaultPackage");
//   if (!package) package = AssetLibrary::CreatePackage("DefaultPackage");
//   AssetLibrary::SetDefaultPackage(package);
//
// Thread safety: main thread only.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "assets/asset_library_context.h"
#include "assets/resource_package.h"

namespace tn::assets {

class AssetLibrary {
 public:
  // The library's short name, used in failure reasons.
  static constexpr const char* Name = "TnAssets";

  // Once per process; a second call does nothing. Throws AssetError when the context has
  // no clock or no file system.
  static void Initialize(AssetLibraryContext context);
  static bool initialized();
  // What the library was initialized with; throws AssetError before that.
  static const AssetLibraryContext& context();
  // Destroys every package and forgets the library (as at process start).
  static void Destroy();

  static std::shared_ptr<ResourcePackage> TryGetPackage(std::string_view name);
  // Throws AssetError when missing.
  static std::shared_ptr<ResourcePackage> GetPackage(std::string_view name);
  // An empty, not initialized package; throws AssetError when the name is invalid or
  // taken, or the library is not initialized.
  static std::shared_ptr<ResourcePackage> CreatePackage(std::string_view name);
  // Forgets the package (destroy it first to release its files); false when missing.
  static bool RemovePackage(std::string_view name);
  static void SetDefaultPackage(const std::shared_ptr<ResourcePackage>& package);
  static std::shared_ptr<ResourcePackage> GetDefaultPackage();

  // Editor simulation: checks the recipe of the package and returns the package root to
  // hand to CreateDefaultEditorFileSystemParameters. Throws AssetError.
  static std::filesystem::path SimulateBuild(std::string_view packageName,
                                             const std::filesystem::path& recipePath);

  // Background jobs in flight in every package (ResourcePackage::backgroundWork): what a
  // host on the manual clock waits for before it lets module time move on.
  static size_t BackgroundWork();
  // File work in flight in every package (ResourcePackage::fileWork): what a frame may wait
  // on besides the network.
  static size_t FileWork();

  // Advances every package (network, verification, operations, loads).
  static void Update();
};

}  // namespace tn::assets
