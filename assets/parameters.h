#pragma once
// Initialization parameters of a package: the play mode and its file systems.
//
//   auto builtin = FileSystemParameters::CreateDefaultBuildinFileSystemParameters();
//   builtin.AddParameter(FileSystemParametersDefine::FILE_VERIFY_MAX_CONCURRENCY, 32);
//   builtin.AddParameter(FileSystemParametersDefine::COPY_BUILDIN_PACKAGE_MANIFEST, true);
//   auto cache = FileSystemParameters::CreateDefaultCacheFileSystemParameters(remote);
//   cache.AddParameter(FileSystemParametersDefine::INSTALL_CLEAR_MODE,
//                      static_cast<int>(InstallClearMode::None));
//   InitializeParameters p = InitializeParameters::HostPlayMode(builtin, cache, publicKeyPem);
//   auto op = package->InitializeAsync(p);

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "assets/limits.h"

namespace tn::assets {

enum class PlayMode : int32_t { EditorSimulateMode = 0, OfflinePlayMode = 1, HostPlayMode = 2 };
// "EditorSimulateMode", "OfflinePlayMode", "HostPlayMode", or the number.
std::string PlayModeName(PlayMode mode);

// What to clear from the cache when the app was installed over itself (the built-in
// package changed since the cache was last used).
enum class InstallClearMode : int32_t {
  None = 0,
  ClearAllBundleFiles = 1,
  ClearAllManifestFiles = 2
};

// Gives the address of every remote file, by file name, main and fallback.
class IRemoteServices {
 public:
  virtual ~IRemoteServices() = default;
  virtual std::string GetRemoteMainURL(const std::string& fileName) = 0;
  virtual std::string GetRemoteFallbackURL(const std::string& fileName) = 0;
};

namespace FileSystemParametersDefine {
inline constexpr const char* FILE_VERIFY_MAX_CONCURRENCY = "FILE_VERIFY_MAX_CONCURRENCY";  // int
inline constexpr const char* COPY_BUILDIN_PACKAGE_MANIFEST =
    "COPY_BUILDIN_PACKAGE_MANIFEST";                                                 // bool
inline constexpr const char* INSTALL_CLEAR_MODE = "INSTALL_CLEAR_MODE";              // int
inline constexpr const char* DOWNLOAD_MAX_CONCURRENCY = "DOWNLOAD_MAX_CONCURRENCY";  // int
inline constexpr const char* CONNECT_TIMEOUT_MS = "CONNECT_TIMEOUT_MS";              // int
inline constexpr const char* LOW_SPEED_LIMIT_BYTES = "LOW_SPEED_LIMIT_BYTES";        // int
inline constexpr const char* LOW_SPEED_TIME_SECONDS = "LOW_SPEED_TIME_SECONDS";      // int
// PEM file of the certificate authorities to trust for https (default: the system's).
inline constexpr const char* TLS_CA_FILE = "TLS_CA_FILE";  // string
}  // namespace FileSystemParametersDefine

class FileSystemParameters {
 public:
  enum class Kind { Buildin, Cache, Editor };
  using Value = std::variant<bool, int, std::string>;

  // root empty: <builtinDir>/<package> of the current engine.
  static FileSystemParameters CreateDefaultBuildinFileSystemParameters(
      std::filesystem::path root = {});
  // root empty: <dataDir>/tn_assets/<package> of the current engine.
  static FileSystemParameters CreateDefaultCacheFileSystemParameters(
      std::shared_ptr<IRemoteServices> remoteServices, std::filesystem::path root = {});
  // packageRoot: what SimulateBuild returned (the recipe file).
  static FileSystemParameters CreateDefaultEditorFileSystemParameters(
      std::filesystem::path packageRoot);

  void AddParameter(const std::string& name, Value value) { m_Values[name] = std::move(value); }
  int GetInt(const std::string& name, int fallback) const;
  bool GetBool(const std::string& name, bool fallback) const;
  std::string GetString(const std::string& name, const std::string& fallback) const;

  Kind kind() const { return m_Kind; }
  const std::filesystem::path& root() const { return m_Root; }
  const std::shared_ptr<IRemoteServices>& remoteServices() const { return m_Remote; }

 private:
  Kind m_Kind = Kind::Buildin;
  std::filesystem::path m_Root;
  std::shared_ptr<IRemoteServices> m_Remote;
  std::map<std::string, Value> m_Values;
};

struct InitializeParameters {
  PlayMode playMode = PlayMode::OfflinePlayMode;
  FileSystemParameters buildinFileSystem;
  FileSystemParameters cacheFileSystem;   // host play mode
  FileSystemParameters editorFileSystem;  // editor simulation
  int bundleLoadingMaxConcurrency = kDefaultBundleLoadConcurrency;
  // Ed25519 public key that signs manifests: PEM text, or the path of a PEM file. Needed
  // in host and offline play modes (the module takes it from its configuration).
  std::string manifestPublicKey;
  // Where the verification records and manifests live in offline mode; empty:
  // <dataDir>/tn_assets/<package> of the current engine (no records without a data dir).
  std::filesystem::path stateRoot;
  // The version the caller expects to update the manifest to first (empty: none). Host
  // and offline play look its manifest up in the cache and the built-in files (read,
  // signature checked, parsed) on a worker beside the verification, after the
  // initialization's own state writes, and end the initialization once it is done; the
  // first UpdatePackageManifestAsync, when it asks for that version, takes what was found
  // instead of reading it in its call. A guess that misses costs that lookup only.
  std::string expectedManifestVersion;

  static InitializeParameters HostPlayMode(FileSystemParameters buildin, FileSystemParameters cache,
                                           std::string publicKey);
  static InitializeParameters OfflinePlayMode(FileSystemParameters buildin, std::string publicKey);
  static InitializeParameters EditorSimulateMode(FileSystemParameters editor);
};

}  // namespace tn::assets
