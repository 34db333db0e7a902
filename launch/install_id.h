#pragma once
// InstallId: a random id made once per installation and kept in the preferences (not per
// app resource version, so it survives app updates). The package draws the device's
// rollout buckets from it; it is never sent anywhere.
//
//   package->SetInstallId(TovaCommon::InstallId());
//
// Thread safety: main thread only.

#include <string>
#include <string_view>

namespace TovaCommon {

inline constexpr std::string_view K_InstallId = "AssetPkg_InstallId";

// The saved id, or a new one saved now (32 hex digits). A save that fails is warned
// about and the id still serves this run.
std::string InstallId();

}  // namespace TovaCommon
