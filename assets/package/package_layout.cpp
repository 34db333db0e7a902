#include "assets/package/package_layout.h"

#include <optional>
#include <system_error>

#include "assets/file_util.h"
#include "assets/limits.h"
#include "assets/names.h"

namespace tn::assets {

namespace fs = std::filesystem;

void PackageLayout::SetStateRoot(fs::path root) {
  m_StateRoot = std::move(root);
  m_CacheBundles = m_StateRoot.empty() ? fs::path() : m_StateRoot / "bundles";
  m_CacheManifests = m_StateRoot.empty() ? fs::path() : m_StateRoot / "manifests";
}

fs::path PackageLayout::BuiltinVersionFile() const {
  return m_BuiltinRoot / VersionFileName(m_Package);
}

void PackageLayout::PrepareStateFolders() const {
  EnsureFolder(m_CacheBundles);
  EnsureFolder(m_CacheManifests);
  for (const fs::path& folder : {m_StateRoot, m_CacheManifests}) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".tmp") RemoveFileQuiet(it->path());
    }
  }
}

void PackageLayout::ApplyInstallStamp(bool builtinExists, const FileSystemParameters& cache) const {
  const auto builtinVersion = builtinExists
                                  ? ReadFileIfExists(BuiltinVersionFile(), kMaxVersionFileBytes)
                                  : std::optional<std::string>{};
  const std::string stamp = std::string(TrimText(builtinVersion.value_or("")));
  const fs::path stampPath = m_StateRoot / "install.stamp";
  const auto previous = ReadFileIfExists(stampPath, kMaxVersionFileBytes);
  if (previous && *previous != stamp) {
    const auto mode = static_cast<InstallClearMode>(
        cache.GetInt(FileSystemParametersDefine::INSTALL_CLEAR_MODE, 0));
    const fs::path folder = mode == InstallClearMode::ClearAllBundleFiles     ? m_CacheBundles
                            : mode == InstallClearMode::ClearAllManifestFiles ? m_CacheManifests
                                                                              : fs::path();
    if (!folder.empty()) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        RemoveFileQuiet(it->path());
      }
    }
  }
  if (!previous || *previous != stamp) WriteFileAtomic(stampPath, stamp);
}

void PackageLayout::CopyBuiltinManifests() const {
  std::error_code ec;
  const std::string prefix = m_Package + "_";
  for (fs::directory_iterator it(m_BuiltinRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    const bool manifestFile = file.rfind(prefix, 0) == 0 &&
                              (file.ends_with(".manifest") || file.ends_with(".manifest.sig"));
    if (manifestFile && !fs::exists(m_CacheManifests / file))
      CopyFileAtomic(it->path(), m_CacheManifests / file);
  }
}

}  // namespace tn::assets
