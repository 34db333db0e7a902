#pragma once
// The signed release document (<package>.release.json and its .sig): which release is
// rolling out to which share of devices, the release every device may take, the releases
// recalled, and how long the document may be used to take a new version. Signed like a
// manifest, so a mirror can neither widen, stop nor recall a rollout on its own.
//
//   ReleaseDocument doc = ReleaseDocument::Parse(text, "DefaultPackage");  // throws AssetError
//   RolloutChoice c = ChooseVersion(doc, {"1.0.0", 1}, installId, clock.UtcNow());
//
// Pure functions; no thread concerns.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "engine/clock.h"

namespace tn::assets {

struct ReleaseDocument {
  std::string package;
  uint64_t sequence = 0;  // raised by every change of the document
  std::string version;    // the release rolling out
  uint64_t release = 0;
  int rolloutPercent = 0;     // 0-100
  std::string stableVersion;  // the newest release at 100%
  uint64_t stableRelease = 0;
  std::set<uint64_t> recalled;
  engine::WallTime expires;

  // Throws AssetError naming the member at fault; unknown members are ignored.
  static ReleaseDocument Parse(std::string_view text, std::string_view package);
  // The document as tn-pack writes it (members in a fixed order).
  std::string ToJson() const;
};

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z"; throws AssetError otherwise.
engine::WallTime ParseUtcTime(std::string_view text);
std::string FormatUtcTime(engine::WallTime time);

// The device's bucket (0-99) for a release: a stable hash of the install id with the
// package and release, so a device inside at 10% stays inside at 20%, and each release
// draws a new sample.
int RolloutBucket(std::string_view installId, std::string_view package, uint64_t release);
inline bool InsideRollout(std::string_view installId, std::string_view package, uint64_t release,
                          int percent) {
  return RolloutBucket(installId, package, release) < percent;
}

struct VersionInUse {
  std::string version;
  uint64_t release = 0;
};

struct RolloutChoice {
  enum class Kind {
    Rollout,  // inside the rollout: the document's version
    Stable,   // outside it, behind the release everyone has
    Stay,     // outside it (or nothing newer): the version in use
    Expired,  // the document is past its expiry: the version in use
  };
  Kind kind = Kind::Stay;
  std::string version;  // the newest version this device may take
};

RolloutChoice ChooseVersion(const ReleaseDocument& doc, const VersionInUse& inUse,
                            std::string_view installId, engine::WallTime now);

}  // namespace tn::assets
