#pragma once
// ReleaseChannel: what the package's version request makes of the server's signed release
// document. It keeps, in the package's state folder (for every app resource version), the
// highest document sequence seen and every release recalled, so a stale or replayed copy
// cannot widen, stop or hide a recall, and a device that once saw a document never trusts
// the plain version file again (FORMAT.md, release-channel.json).
//
//   channel.Load();
//   auto out = channel.Resolve(document, signature, versionFile, {inUse, release}, now);
//   if (out.ok) Use(out.version); else Warn(out.error);
//
// Thread safety: main thread only.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "assets/crypto.h"
#include "assets/http_client.h"
#include "assets/package/package_layout.h"
#include "assets/package/release_document.h"

namespace tn::assets {

class ReleaseChannel {
 public:
  ReleaseChannel(const std::string& package, const PackageLayout& layout);

  // Reads the record from the state folder; an unreadable one is warned about and read as
  // "a document was seen", so a damaged record never reopens the plain version file.
  void Load();
  // The package's keys (the document is signed as its manifests are); outlive the channel.
  void SetPublicKeys(const TrustedKeys& keys) { m_Keys = &keys; }
  // The random id of this installation the rollout buckets are drawn from (never sent).
  void SetInstallId(std::string id) { m_InstallId = std::move(id); }

  // A valid document was seen once on this device (in this run or before).
  bool documentSeen() const { return m_Sequence.has_value(); }
  std::optional<uint64_t> sequence() const { return m_Sequence; }
  // Every release a document seen here recalled.
  const std::set<uint64_t>& recalled() const { return m_Recalled; }

  struct Outcome {
    bool ok = false;
    std::string version;  // the newest version this device may take
    std::string error;
  };
  // The three transfers of a version request, all done: the document, its signature and
  // the plain version file.
  Outcome Resolve(const HttpTransfer& document, const HttpTransfer& signature,
                  const HttpTransfer& versionFile, const VersionInUse& inUse, engine::WallTime now);

 private:
  // The document when it is there, verifies and is not older than one seen; else nullopt
  // with why in `why` (empty when the server simply has none).
  std::optional<ReleaseDocument> Accept(const HttpTransfer& document, const HttpTransfer& signature,
                                        std::string& why);
  void Store(uint64_t sequence, std::set<uint64_t> recalled);

  const std::string& m_Package;
  const PackageLayout& m_Layout;
  const TrustedKeys* m_Keys = nullptr;
  std::string m_InstallId;
  std::optional<uint64_t> m_Sequence;
  std::set<uint64_t> m_Recalled;
  bool m_ExpiryWarned = false;  // one warning a launch
};

}  // namespace tn::assets
