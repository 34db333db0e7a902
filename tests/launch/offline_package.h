#pragma once
// The demo package as the launch's asset nodes leave it: "DefaultPackage" initialized in
// offline play mode from built-in files, its version requested and its manifest updated
// to that version. The launch tests' fixtures open it the same way through this one piece.
//
//   tn::test::OpenOfflinePackage(package, builtinParameters, publicKeyPem,
//                                [this](const auto& done) { return RunUntil(done); });
//
// A failed step ends the helper with a fatal gtest failure (ASSERT_NO_FATAL_FAILURE
// around the call stops the caller too).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "assets/asset_library.h"
#include "assets/parameters.h"

namespace tn::test {

// Runs frames until done() holds; false when it never did.
using FramesUntil = std::function<bool(const std::function<bool()>& done)>;

inline void OpenOfflinePackage(std::shared_ptr<assets::ResourcePackage>& package,
                               const assets::FileSystemParameters& builtin,
                               const std::string& publicKeyPem, const FramesUntil& until) {
  package = assets::AssetLibrary::CreatePackage("DefaultPackage");
  auto init = package->InitializeAsync(
      assets::InitializeParameters::OfflinePlayMode(builtin, publicKeyPem));
  ASSERT_TRUE(until([&] { return init->isDone(); })) << "initialization: " << init->error();
  ASSERT_TRUE(init->succeeded()) << init->error();
  auto version = package->RequestPackageVersionAsync();
  ASSERT_TRUE(until([&] { return version->isDone(); }));
  auto manifest = package->UpdatePackageManifestAsync(version->packageVersion());
  ASSERT_TRUE(until([&] { return manifest->isDone(); }));
  ASSERT_TRUE(manifest->succeeded()) << manifest->error();
}

}  // namespace tn::test
