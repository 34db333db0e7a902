#pragma once
// AppConfig: the launch's built-in configuration: the app resource version of this build,
// the first remote base paths below the static-content base URL, and the package version
// built into the app as this launch read it.
//
//   std::string v = AppConfig::appResVersion();             // "1.44.0" unless overridden
//   std::string builtin = AppConfig::ReadInnerResourceVersion();   // "" when absent
//
// Thread safety: main thread only.

#include <string>
#include <string_view>

namespace TovaCommon {

class AppConfig {
 public:
  static constexpr std::string_view m_AppResVersion = "1.44.0";
  static constexpr std::string_view s_FirstAndroidRemoteBaseUrl = "tova/android/873528655868294";
  static constexpr std::string_view s_FirstIOSRemoteBaseUrl = "tova/ios/873528727781766";

  // The built-in package version read at this launch; empty before the first launch node
  // has run. Process-wide, fresh with every module.
  static std::string appFirstResVersion();
  static void SetAppFirstResVersion(std::string version);

  // The preference "AssetPkg_TestAppResVersion" when set and non-empty (a test override),
  // else m_AppResVersion.
  static std::string appResVersion();
  static std::string oridgeAppResVersion() { return std::string(m_AppResVersion); }
  // The iOS path on iOS devices, the Android path everywhere else.
  static std::string_view FirstRemoteBaseUrlPath();

  // The built-in text resource "InnerResourceVersion" of builtinDir, trimmed of white
  // space (a version file may end in a newline); "" when the resource is absent or only
  // white space. Throws when it exists but cannot be read. Every reader of the built-in
  // version goes through here, so all of them agree on it.
  static std::string ReadInnerResourceVersion();
};

}  // namespace TovaCommon
