#include "assets/package/package_layout.h"

#include <optional>
#include <vector>

#include "assets/asset_error.h"
#include "assets/file_util.h"
#include "assets/limits.h"
#include "assets/names.h"
#include "engine/log.h"

namespace tn::assets {

namespace fs = std::filesystem;

void PackageLayout::SetStateRoot(fs::path root) {
  m_StateRoot = std::move(root);
  m_CacheBundles = m_StateRoot.empty() ? fs::path() : m_StateRoot / "bundles";
  m_CacheManifests = m_StateRoot.empty() ? fs::path() : m_StateRoot / "manifests";
}

bool PackageLayout::IsFolder(const fs::path& path) const {
  const auto st = m_Files->Stat(path);
  return st && st->folder;
}

namespace {
// The names in a folder; none when it cannot be listed.
std::vector<std::string> Names(engine::FileSystem& files, const fs::path& folder) {
  std::vector<std::string> names;
  files.ListFolder(folder, names);
  return names;
}
}  // namespace

fs::path PackageLayout::BuiltinVersionFile() const {
  return m_BuiltinRoot / VersionFileName(m_Package);
}

namespace {
// Runs a state write, its failure as a StateWriteError.
template <typename Write>
void StateWrite(Write&& write) {
  try {
    write();
  } catch (const StateWriteError&) {
    throw;
  } catch (const AssetError& e) {
    throw StateWriteError(e.what());
  }
}
}  // namespace

void PackageLayout::PrepareStateFolders() const {
  StateWrite([&] {
    EnsureFolder(m_CacheBundles, *m_Files);
    EnsureFolder(m_CacheManifests, *m_Files);
  });
  for (const fs::path& folder : {m_StateRoot, m_CacheManifests}) {
    for (const std::string& name : Names(*m_Files, folder)) {
      if (name.ends_with(".tmp")) RemoveFileQuiet(folder / name, *m_Files);
    }
  }
}

std::optional<std::string> PackageLayout::ApplyInstallStamp(
    bool builtinExists, const FileSystemParameters& cache) const {
  const auto builtinVersion =
      builtinExists ? ReadFileIfExists(BuiltinVersionFile(), kMaxVersionFileBytes, *m_Files)
                    : std::optional<std::string>{};
  const std::string stamp = std::string(TrimText(builtinVersion.value_or("")));
  const fs::path stampPath = m_StateRoot / "install.stamp";
  // The stamp is the library's own bookkeeping: one that cannot be read (too large, say)
  // cannot show that the built-in package is the one the cache ran with, so it counts as
  // changed. Every clear mode drops only files that are fetched or copied again.
  std::optional<std::string> previous;
  bool unreadable = false;
  try {
    previous = ReadFileIfExists(stampPath, kMaxVersionFileBytes, *m_Files);
  } catch (const AssetError& e) {
    engine::Debug::LogWarning(m_Package + ": " + e.what() +
                              "; the install stamp is taken as changed and written again");
    unreadable = true;
  }
  const bool changed = unreadable || (previous && *previous != stamp);
  if (changed) {
    const auto mode = static_cast<InstallClearMode>(
        cache.GetInt(FileSystemParametersDefine::INSTALL_CLEAR_MODE, 0));
    const fs::path folder = mode == InstallClearMode::ClearAllBundleFiles     ? m_CacheBundles
                            : mode == InstallClearMode::ClearAllManifestFiles ? m_CacheManifests
                                                                              : fs::path();
    if (!folder.empty()) {
      for (const std::string& name : Names(*m_Files, folder))
        RemoveFileQuiet(folder / name, *m_Files);
    }
  }
  if (!previous || changed) return stamp;
  return std::nullopt;
}

void PackageLayout::WriteInstallStamp(const std::string& stamp) const {
  StateWrite([&] { WriteFileAtomic(m_StateRoot / "install.stamp", stamp, *m_Files); });
}

void PackageLayout::CopyBuiltinManifests() const {
  const std::string prefix = m_Package + "_";
  for (const std::string& file : Names(*m_Files, m_BuiltinRoot)) {
    const bool manifestFile = file.rfind(prefix, 0) == 0 &&
                              (file.ends_with(".manifest") || file.ends_with(".manifest.sig"));
    if (manifestFile && !m_Files->Stat(m_CacheManifests / file))
      StateWrite([&] {
        CopyFileAtomic(m_BuiltinRoot / file, m_CacheManifests / file, *m_Files,
                       engine::FolderSync::Later);
      });
  }
}

}  // namespace tn::assets
