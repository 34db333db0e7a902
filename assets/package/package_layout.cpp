#include "assets/package/package_layout.h"

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "assets/asset_error.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
#include "assets/limits.h"
#include "assets/manifest.h"
#include "assets/names.h"
#include "engine/log.h"

namespace tn::assets {

namespace fs = std::filesystem;

void PackageLayout::SetStateRoot(fs::path root) {
  m_StateRoot = std::move(root);
  // An empty root must give empty paths: joined to "bundles" it would name a folder in the working
  // directory.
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

namespace {
// What install.stamp holds: "<built-in version> <identity of its manifest>", or the
// version alone when there is no identity to read (and in stamps of older modules, which
// therefore differ from the new form once: the stale copies are looked for then).
struct InstallStamp {
  std::string version;
  std::string identity;

  static InstallStamp Parse(std::string_view text) {
    text = TrimText(text);
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return {std::string(text), {}};
    return {std::string(text.substr(0, space)), std::string(TrimText(text.substr(space + 1)))};
  }
  std::string Text() const { return identity.empty() ? version : version + " " + identity; }
};
}  // namespace

std::string PackageLayout::BuiltinManifestIdentity(const std::string& version) const {
  if (!IsValidVersion(version)) return {};
  try {
    const auto sig = ReadFileIfExists(m_BuiltinRoot / SignatureFileName(m_Package, version),
                                      kMaxSignatureFileBytes, *m_Files);
    return sig ? Sha256Hex(*sig) : std::string();
  } catch (const AssetError&) {
    return {};  // the manifest update reports the broken file when it reads it
  }
}

PackageLayout::InstallCheck PackageLayout::ApplyInstallClearMode(
    bool builtinExists, const FileSystemParameters& cache) const {
  const auto builtinVersion =
      builtinExists ? ReadFileIfExists(BuiltinVersionFile(), kMaxVersionFileBytes, *m_Files)
                    : std::optional<std::string>{};
  InstallCheck check{std::string(TrimText(builtinVersion.value_or(""))), {}};
  // The stamp is the library's own bookkeeping: one that cannot be read (too large, say)
  // cannot show that the built-in package is the one the cache ran with, so it counts as
  // changed. Every clear mode drops only files that are fetched or copied again.
  bool unreadable = false;
  try {
    check.stamp = ReadFileIfExists(m_StateRoot / "install.stamp", kMaxVersionFileBytes, *m_Files);
  } catch (const AssetError& e) {
    engine::Debug::LogWarning(m_Package + ": " + e.what() +
                              "; the install stamp is taken as changed and written again");
    unreadable = true;
  }
  const bool changed = unreadable || (check.stamp && InstallStamp::Parse(*check.stamp).version !=
                                                         check.builtinVersion);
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
  return check;
}

std::vector<std::string> PackageLayout::RefreshInstallStamp(const InstallCheck& check) const {
  const InstallStamp stamp{check.builtinVersion, BuiltinManifestIdentity(check.builtinVersion)};
  const std::string text = stamp.Text();
  if (check.stamp == text) return {};
  std::vector<std::string> dropped = DropStaleBuiltinCopies();
  WriteInstallStamp(text);
  return dropped;
}

void PackageLayout::WriteInstallStamp(const std::string& stamp) const {
  StateWrite([&] { WriteFileAtomic(m_StateRoot / "install.stamp", stamp, *m_Files); });
}

bool PackageLayout::IsStaleBuiltinCopy(const std::string& file) const {
  std::optional<std::string> builtinSignature;
  try {
    const auto text = ReadFileIfExists(m_BuiltinRoot / file, kMaxSignatureFileBytes, *m_Files);
    if (!text) return false;
    builtinSignature = ParseSignatureFile(*text);
  } catch (const AssetError&) {
    return false;  // a broken built-in signature makes no cached file stale
  }
  try {
    const auto cached = ReadFileIfExists(m_CacheManifests / file, kMaxSignatureFileBytes, *m_Files);
    return cached && ParseSignatureFile(*cached) != *builtinSignature;
  } catch (const AssetError&) {
    return true;  // unreadable: it could not vouch for its manifest either
  }
}

std::vector<std::string> PackageLayout::DropStaleBuiltinCopies() const {
  const std::string prefix = m_Package + "_";
  std::vector<std::string> dropped;
  for (const std::string& file : Names(*m_Files, m_BuiltinRoot)) {
    if (file.rfind(prefix, 0) != 0 || !file.ends_with(".manifest.sig") || !IsStaleBuiltinCopy(file))
      continue;
    // The manifest first: a signature file alone is no manifest.
    const std::string manifest = file.substr(0, file.size() - std::string_view(".sig").size());
    for (const std::string& name : {manifest, file}) {
      const fs::path path = m_CacheManifests / name;
      if (const int err = m_Files->Remove(path); err != 0 && err != ENOENT)
        throw StateWriteError(SystemErrorText("cannot remove", path, err));
    }
    dropped.push_back(manifest);
  }
  if (!dropped.empty()) m_Files->SyncFolder(m_CacheManifests);
  return dropped;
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
