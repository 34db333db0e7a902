#pragma once
// ReleaseFloor: the oldest release of a package this device still accepts, per app
// resource version: the release of the newest version that completed a launch here. It
// keeps a compromised mirror or a stale copy of the version file from putting the device
// back on an old signed version. The record is <state>/release-floor.json, written
// atomically (FORMAT.md) through the package's record writes: on the module's
// durable-write lane, behind the preference saves before it (a rollback lowers the floor
// before it saves the version it goes back to, and a kill between the two errs toward
// the older version); a missing record is floor 0, so every release passes.
//
//   floor.Load("1.44.0", builtinVersion);
//   if (std::string why = floor.Refusal(manifest, Use::Update); !why.empty()) Fail(why);
//   floor.Raise(manifest.release);        // the version completed a launch
//
// The targets of a rollback the module performs always pass (Exempt), and so does the
// built-in version when the package updates to it: it ships with the app and is the
// launch's fallback. Preparing it for a later launch is no fallback but a server's
// choice, and meets the floor like any other version.
//
// Thread safety: main thread only.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "assets/manifest.h"
#include "assets/package/package_layout.h"
#include "assets/package/record_writes.h"

namespace tn::assets {

class ReleaseFloor {
 public:
  ReleaseFloor(const std::string& package, const PackageLayout& layout, RecordWrites& writes);

  // Reads the record of appResourceVersion from the state folder (none: no floor). An
  // unreadable record is floor 0 with a warning; the next write replaces it.
  void Load(std::string appResourceVersion, std::string builtinVersion);
  uint64_t value() const { return m_Floor; }
  const std::string& appResourceVersion() const { return m_AppResourceVersion; }

  enum class Use { Update, Prepare };
  // Empty when the manifest may be used so; else one line saying why not.
  std::string Refusal(const PackageManifest& manifest, Use use) const;

  // Writes the floor up to release (never down). False with a warning when it cannot be
  // written: the floor stays, and the next launch that completes writes it. On the lane
  // the floor in memory moves at once and true is returned; a write that fails there is
  // warned about at the package's next update, and the next launch reads the floor of
  // before.
  bool Raise(uint64_t release);
  // Writes the floor down to release (never up). False with a warning when it cannot be
  // written (on the lane as Raise).
  bool Lower(uint64_t release);
  void Exempt(const std::string& version) { m_Exempt.insert(version); }
  // Recalled releases (the release channel's): a preparation refuses them too.
  void WatchRecalls(const std::set<uint64_t>& recalled) { m_Recalled = &recalled; }

 private:
  bool Write(uint64_t floor, const char* why);

  const std::string& m_Package;
  const PackageLayout& m_Layout;
  RecordWrites& m_Writes;
  std::string m_AppResourceVersion;
  std::string m_BuiltinVersion;
  uint64_t m_Floor = 0;
  // The floors of other app resource versions, kept as they are when the file is written.
  std::map<std::string, uint64_t> m_Others;
  std::set<std::string> m_Exempt;
  const std::set<uint64_t>* m_Recalled = nullptr;
};

}  // namespace tn::assets
