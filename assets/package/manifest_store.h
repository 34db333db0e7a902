#pragma once
// ManifestStore: the package's signed manifests. Looks a version's manifest up in the
// cache or among the built-in files (used only once its signature verifies against one
// of the package keys), fetches one with its signature from the server and checks it,
// and writes a verified one into the cache (signature first, so a manifest is never
// there without it) and the version of the last successful update (manifests/active).
//
//   if (auto found = store.FindCached(version)) Use(std::move(found->manifest));
//   auto download = store.StartDownload(version, 60);
//   ... once download.done(): PackageManifest m = store.Verify(download, version);
//
// Thread safety: main thread only.

#include <memory>
#include <optional>
#include <string>

#include "assets/crypto.h"
#include "assets/http_client.h"
#include "assets/manifest.h"
#include "assets/package/package_layout.h"
#include "assets/package/remote_files.h"
#include "engine/clock.h"

namespace tn::assets {

class ManifestStore {
 public:
  // A manifest found on disk: parsed, and its file's exact bytes and signature file.
  struct Found {
    PackageManifest manifest;
    std::string text;
    std::string signature;
  };
  // The two files of a manifest on their way from the server.
  struct Download {
    std::shared_ptr<HttpTransfer> manifest;
    std::shared_ptr<HttpTransfer> signature;
    bool done() const { return manifest->done && signature->done; }
  };

  ManifestStore(const std::string& package, const PackageLayout& layout, RemoteFiles& remote,
                std::shared_ptr<engine::Clock> clock);
  void SetPublicKeys(TrustedKeys keys) { m_PublicKeys = std::move(keys); }
  // The newest manifest format read; a newer one is refused like a malformed manifest.
  void SetNewestFormat(uint64_t format) { m_NewestFormat = format; }
  const TrustedKeys& publicKeys() const { return m_PublicKeys; }

  // The cached manifest of version; a pair that fails its checks is logged and removed.
  std::optional<Found> FindCached(const std::string& version);
  // The built-in manifest of version; a pair that fails its checks is logged.
  std::optional<Found> FindBuiltin(const std::string& version);

  // Starts both files' transfers, with one deadline timeoutSeconds from now.
  Download StartDownload(const std::string& version, int timeoutSeconds);
  // Once both files are in: the manifest, its signature checked; throws AssetError with
  // what failed (the transfers' errors, a signature mismatch, a malformed manifest).
  PackageManifest Verify(const Download& download, const std::string& version) const;

  // Writes a verified manifest and its signature into the cache; on failure neither is
  // left there and the AssetError goes on.
  void WriteToCache(const std::string& version, const std::string& text,
                    const std::string& signature) const;
  // Records version as the last successful manifest update's.
  void WriteActive(const std::string& version) const;

 private:
  std::optional<Found> FindIn(const std::filesystem::path& folder, const std::string& version,
                              bool removeBad);

  const std::string& m_Package;
  const PackageLayout& m_Layout;
  RemoteFiles& m_Remote;
  std::shared_ptr<engine::Clock> m_Clock;
  TrustedKeys m_PublicKeys;
  uint64_t m_NewestFormat = kNewestManifestFormat;
};

}  // namespace tn::assets
