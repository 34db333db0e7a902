#pragma once
// PackageLayout: where one package's files live on this device, and the upkeep of those
// folders at initialization. The built-in copy is <builtin>/<package>/; the cache (host
// play mode) or state folder (offline) holds bundles/, manifests/, the two verification
// records and install.stamp (FORMAT.md, "Cache layout").
//
//   PackageLayout layout("DefaultPackage", files);
//   layout.SetBuiltinRoot(builtin);
//   layout.SetStateRoot(cache);
//   layout.PrepareStateFolders();
//   ReadWholeFile(layout.CachedBundle(file), ..., layout.files());
//
// Every file of the package goes through the layout's engine::FileSystem (the one the
// package was given), which the other pieces reach through files().
//
// Thread safety: main thread only (paths are copied into worker tasks; the file system
// may be used anywhere).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_error.h"
#include "assets/parameters.h"
#include "engine/file_system.h"

namespace tn::assets {

// A write of the package's own state (folders, install stamp, copied manifests, records,
// the active-version file) failed: the package can go on without it.
class StateWriteError : public AssetError {
 public:
  using AssetError::AssetError;
};

class PackageLayout {
 public:
  PackageLayout(std::string package, std::shared_ptr<engine::FileSystem> files)
      : m_Package(std::move(package)), m_Files(std::move(files)) {}

  engine::FileSystem& files() const { return *m_Files; }
  // For what outlives a call: worker tasks, the downloads.
  const std::shared_ptr<engine::FileSystem>& sharedFiles() const { return m_Files; }
  bool IsFolder(const std::filesystem::path& path) const;

  void SetBuiltinRoot(std::filesystem::path root) { m_BuiltinRoot = std::move(root); }
  // The cache or state folder; empty: the package keeps no state (offline without a data
  // folder), and the paths below it are empty too.
  void SetStateRoot(std::filesystem::path root);

  const std::filesystem::path& builtinRoot() const { return m_BuiltinRoot; }
  const std::filesystem::path& stateRoot() const { return m_StateRoot; }
  const std::filesystem::path& cacheBundles() const { return m_CacheBundles; }
  const std::filesystem::path& cacheManifests() const { return m_CacheManifests; }
  bool keepsState() const { return !m_StateRoot.empty(); }
  // False once a state write failed: for the rest of this run the package reads what is
  // stored and writes no state (the next launch tries again).
  bool stateWritable() const { return keepsState() && m_StateWritable; }
  void MarkStateReadOnly() { m_StateWritable = false; }

  std::filesystem::path CachedBundle(const std::string& file) const {
    return m_CacheBundles / file;
  }
  // A download in progress of file.
  std::filesystem::path PartFile(const std::string& file) const {
    return m_CacheBundles / (file + ".part");
  }
  std::filesystem::path BuiltinBundle(const std::string& file) const {
    return m_BuiltinRoot / file;
  }
  std::filesystem::path BuiltinVersionFile() const;
  std::filesystem::path CacheRecordFile() const { return m_StateRoot / "verified.json"; }
  std::filesystem::path BuiltinRecordFile() const { return m_StateRoot / "builtin-verified.json"; }
  // The version of the last successful manifest update.
  std::filesystem::path ActiveVersionFile() const { return m_CacheManifests / "active"; }

  // Creates bundles/ and manifests/ and removes the temporary files of writes a crash
  // interrupted (the files they were to replace are intact). Throws StateWriteError.
  void PrepareStateFolders() const;
  // What the main thread found of the install at initialization, for the worker that
  // brings install.stamp up to date (RefreshInstallStamp).
  struct InstallCheck {
    std::string builtinVersion;  // empty: no built-in package
    // What install.stamp holds; none when it is missing or cannot be read.
    std::optional<std::string> stamp;
  };
  // Host play mode, main thread: when the built-in version differs from the one
  // install.stamp names (the app was installed over itself with another version), or
  // install.stamp cannot be read, applies the cache's INSTALL_CLEAR_MODE. Reads only the
  // built-in version file and install.stamp. A built-in version file that cannot be read
  // fails (AssetError).
  InstallCheck ApplyInstallClearMode(bool builtinExists, const FileSystemParameters& cache) const;
  // On a worker: install.stamp is to name the built-in package itself, its version and its
  // manifest's identity, so that a new app build whose built-in package keeps the version
  // of the one before, with other bytes, is seen too. When that differs from what it holds,
  // first removes every cached manifest whose signature differs from the built-in file of
  // the same name (a copy of an earlier built-in package, naming bundles this one lacks),
  // the removals durable before the stamp that says they were done, then writes it.
  // Returns the manifests dropped. Throws StateWriteError.
  std::vector<std::string> RefreshInstallStamp(const InstallCheck& check) const;
  // Copies the built-in manifests and signatures the cache lacks. Each copy's bytes are
  // durable before its rename, but manifests/ is left for the next write there (the
  // manifest's commit) to sync: a copy a power cut takes back is only missing, and
  // copied again at the next start, and every copy is signature-checked when read.
  // Throws StateWriteError.
  void CopyBuiltinManifests() const;

 private:
  // The digest of the built-in signature file of version: the same manifest signed by the
  // same key has the same one. Empty when there is none to read.
  std::string BuiltinManifestIdentity(const std::string& version) const;
  // The cached signature file `file` is there and is not the built-in one of that name.
  bool IsStaleBuiltinCopy(const std::string& file) const;
  // Removes the cached manifests IsStaleBuiltinCopy finds; returns their names.
  std::vector<std::string> DropStaleBuiltinCopies() const;
  void WriteInstallStamp(const std::string& stamp) const;

  std::string m_Package;
  std::shared_ptr<engine::FileSystem> m_Files;
  std::filesystem::path m_BuiltinRoot;
  std::filesystem::path m_StateRoot;
  std::filesystem::path m_CacheBundles;
  std::filesystem::path m_CacheManifests;
  bool m_StateWritable = true;
};

}  // namespace tn::assets
