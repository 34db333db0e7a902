#pragma once
// AssetLibrary: the package library's process-wide entry: start-up once per process,
// packages by name, the default package, and the per-frame update.
//
// Initialize registers AssetLibrary::Update as an engine frame hook (update phase) when
// an engine is current, so operations and handles advance once per frame on the main
// thread. Without an engine (tools, benchmarks) the caller calls Update itself. The
// library is reset with the engine (StaticResets), as a new process would start.
//
//   AssetLibrary::Initialize();
//   auto package = AssetLibrary::TryGetPackage("DefaultPackage");
//   if (!package) package = AssetLibrary::CreatePackage("DefaultPackage");
//   AssetLibrary::SetDefaultPackage(package);
//
// Thread safety: main thread only.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "assets/resource_package.h"

namespace tn::assets {

class AssetLibrary {
 public:
  // The library's short name, used in failure reasons.
  static constexpr const char* Name = "TnAssets";

  // Once per process; a second call does nothing. clock: default the current engine's,
  // else a steady clock; files (what the packages read and write through): default the
  // current engine's, else the operating system's.
  static void Initialize(std::shared_ptr<engine::Clock> clock = nullptr,
                         std::shared_ptr<engine::FileSystem> files = nullptr);
  static bool initialized();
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

  // Advances every package (network, verification, operations, loads).
  static void Update();
};

}  // namespace tn::assets
