/*
 * Builds the names of the launch's versioned preference keys by appending the app resource version
 * to fixed prefixes. The first accessor called fills one shared set through Keys(), and later
 * calls return references into that same set. The version must therefore be settled before the
 * first key is asked for.
 */
#include "launch/string_const.h"

#include <optional>

#include "engine/process_wide.h"
#include "launch/app_config.h"

namespace TN::AOT {

namespace {

struct VersionedKeys {
  std::string cachedBuildinPackageVersion;
  std::string currentDefaultPackageVersion;
  std::string nextDefaultPackageVersion;
  std::string remoteBaseUrl;
  std::string versionFileRemoteBaseUrl;
  std::string packageTrialState;
  std::string completedPackageVersions;
  std::string rejectedPackageVersions;
};

// Built once per module, at the first use (main thread only, hence unguarded).
const VersionedKeys& Keys() {
  static tn::engine::ProcessWide<std::optional<VersionedKeys>> keys(tn::engine::ResetRank::Launch);
  std::optional<VersionedKeys>& slot = keys.Unguarded();
  // An empty optional means the names are not built yet. While the slot stays filled, a changed
  // version does not alter them.
  if (!slot) {
    const std::string version = TovaCommon::AppConfig::appResVersion();
    // With version "1.44.0" the first name is "CachedBuildinPackageVersion1.44.0". The
    // initialisers are positional, so their order must match the fields of VersionedKeys, or an
    // accessor would return another key's name.
    slot = VersionedKeys{
        "CachedBuildinPackageVersion" + version,       "CurrentDefaultPackageVersion" + version,
        "NextDefaultPackageVersion" + version,         "AssetPkg_RemoteBaseUrl" + version,
        "AssetPkg_VersionFileRemoteBaseUrl" + version, "PackageTrialState" + version,
        "CompletedPackageVersions" + version,          "RejectedPackageVersions" + version};
  }
  return *slot;
}

}  // namespace

const std::string& StringConst::K_CachedBuildinPackageVersion() {
  return Keys().cachedBuildinPackageVersion;
}
const std::string& StringConst::K_CurrentDefaultPackageVersion() {
  return Keys().currentDefaultPackageVersion;
}
const std::string& StringConst::K_NextDefaultPackageVersion() {
  return Keys().nextDefaultPackageVersion;
}
const std::string& StringConst::K_PlayerPrefsRemoteBaseUrl() { return Keys().remoteBaseUrl; }
const std::string& StringConst::K_PlayerPrefsVersionFileRemoteBaseUrl() {
  return Keys().versionFileRemoteBaseUrl;
}

const std::string& StringConst::K_PackageTrialState() { return Keys().packageTrialState; }
const std::string& StringConst::K_CompletedPackageVersions() {
  return Keys().completedPackageVersions;
}
const std::string& StringConst::K_RejectedPackageVersions() {
  return Keys().rejectedPackageVersions;
}

}  // namespace TN::AOT
