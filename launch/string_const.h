#pragma once
// StringConst: names of the launch's persistent preference keys and its shared constants.
// The versioned keys end in the app resource version (AppConfig::appResVersion()), fixed
// at their first use in a module, so every app resource version keeps its own set of
// remembered values.
//
//   PlayerPrefs::GetString(StringConst::K_CurrentDefaultPackageVersion());
//   // "CurrentDefaultPackageVersion1.44.0"
//
// Thread safety: main thread only.

#include <string>
#include <string_view>

namespace TN::AOT {

class StringConst {
 public:
  static constexpr std::string_view DefaultPackage = "DefaultPackage";
  static constexpr std::string_view InnerResourceVersionFileName = "InnerResourceVersion";
  static constexpr std::string_view K_TestAppResVersion = "AssetPkg_TestAppResVersion";
  static constexpr std::string_view LogTag_ResourceInit = "资源初始化";
  static constexpr std::string_view LogTag_ResourcePreDownload = "资源预下载";

  // Built-in package version seen at the last launch.
  static const std::string& K_CachedBuildinPackageVersion();
  // Package version currently in use.
  static const std::string& K_CurrentDefaultPackageVersion();
  // Package version prepared for the next launch.
  static const std::string& K_NextDefaultPackageVersion();
  // Remembered remote base URL.
  static const std::string& K_PlayerPrefsRemoteBaseUrl();
  // Defined for the version file's remote base URL; the launch does not read it.
  static const std::string& K_PlayerPrefsVersionFileRemoteBaseUrl();
  // The trial of a version adopted from a download (launch/package_trial.h): a JSON object.
  static const std::string& K_PackageTrialState();
  // Versions that completed a launch, newest first: a JSON array.
  static const std::string& K_CompletedPackageVersions();
  // Versions rolled back after failed launches, never taken again: a JSON array.
  static const std::string& K_RejectedPackageVersions();
};

}  // namespace TN::AOT
