#include "assets/package/manifest_store.h"

#include <algorithm>
#include <utility>

#include "assets/asset_error.h"
#include "assets/file_util.h"
#include "assets/limits.h"
#include "assets/names.h"
#include "engine/log.h"

namespace tn::assets {

namespace fs = std::filesystem;

ManifestStore::ManifestStore(const std::string& package, const PackageLayout& layout,
                             RemoteFiles& remote, std::shared_ptr<engine::Clock> clock)
    : m_Package(package), m_Layout(layout), m_Remote(remote), m_Clock(std::move(clock)) {}

std::optional<ManifestStore::Found> ManifestStore::FindCached(const std::string& version) {
  return FindIn(m_Layout.cacheManifests(), version, true);
}

std::optional<ManifestStore::Found> ManifestStore::FindBuiltin(const std::string& version) {
  return FindIn(m_Layout.builtinRoot(), version, false);
}

std::optional<ManifestStore::Found> ManifestStore::FindIn(const fs::path& folder,
                                                          const std::string& version,
                                                          bool removeBad) {
  if (folder.empty()) return std::nullopt;
  const fs::path manifestPath = folder / ManifestFileName(m_Package, version);
  const fs::path sigPath = folder / SignatureFileName(m_Package, version);
  try {
    auto t = ReadFileIfExists(manifestPath, kMaxManifestBytes, m_Layout.files());
    auto s = ReadFileIfExists(sigPath, kMaxSignatureFileBytes, m_Layout.files());
    if (!t || !s) return std::nullopt;
    const std::string raw = ParseSignatureFile(*s);
    if (!m_PublicKeys.Verify(*t, raw)) {
      throw AssetError("signature mismatch: " + manifestPath.string() +
                       " is not signed by the package key");
    }
    PackageManifest m = PackageManifest::Parse(*t, m_Package, version, m_NewestFormat);
    return Found{std::move(m), std::move(*t), std::move(*s)};
  } catch (const AssetError& e) {
    engine::Debug::LogWarning(m_Package + ": " + e.what());
    if (removeBad) {
      RemoveFileQuiet(manifestPath, m_Layout.files());
      RemoveFileQuiet(sigPath, m_Layout.files());
    }
    return std::nullopt;
  }
}

ManifestStore::Download ManifestStore::StartDownload(const std::string& version,
                                                     int timeoutSeconds) {
  const double deadline = m_Clock->MonotonicSeconds() + std::max(1, timeoutSeconds);
  auto start = [&](const std::string& file, uint64_t maxBytes) {
    HttpRequest r;
    r.urls = m_Remote.Urls(file);
    r.deadline = deadline;
    r.maxBytes = maxBytes;
    return m_Remote.http->Start(std::move(r));
  };
  return {start(ManifestFileName(m_Package, version), kMaxManifestBytes),
          start(SignatureFileName(m_Package, version), kMaxSignatureFileBytes)};
}

PackageManifest ManifestStore::Verify(const Download& d, const std::string& version) const {
  const HttpTransfer& m = *d.manifest;
  const HttpTransfer& s = *d.signature;
  if (!m.ok || !s.ok) throw AssetError(m.ok ? s.error : s.ok ? m.error : m.error + "; " + s.error);
  if (!m_PublicKeys.Verify(m.body, ParseSignatureFile(s.body))) {
    throw AssetError("signature mismatch: " + m.url + " is not signed by the package key");
  }
  return PackageManifest::Parse(m.body, m_Package, version, m_NewestFormat);
}

void ManifestStore::WriteToCache(const std::string& version, const std::string& text,
                                 const std::string& signature) const {
  const fs::path manifestPath = m_Layout.cacheManifests() / ManifestFileName(m_Package, version);
  const fs::path sigPath = m_Layout.cacheManifests() / SignatureFileName(m_Package, version);
  try {
    WriteFileAtomic(sigPath, signature, m_Layout.files());
    WriteFileAtomic(manifestPath, text, m_Layout.files());
  } catch (...) {
    RemoveFileQuiet(manifestPath, m_Layout.files());
    RemoveFileQuiet(sigPath, m_Layout.files());
    throw;
  }
}

void ManifestStore::WriteActive(const std::string& version) const {
  // Every warm launch names the version the file holds: it is left as it is (a write
  // flushes the file and its folder, most of a millisecond on the main thread). An
  // unreadable file is written over.
  const fs::path file = m_Layout.ActiveVersionFile();
  std::optional<std::string> current;
  try {
    current = ReadFileIfExists(file, kMaxVersionFileBytes, m_Layout.files());
  } catch (const AssetError&) {
  }
  if (current != version) WriteFileAtomic(file, version, m_Layout.files());
}

}  // namespace tn::assets
