#pragma once
// LaunchRemoteUrlPolicy: the pure decision of where the asset package's remote files live
// (first usable source wins: local mode, the local test host, the remembered URL, the
// built-in path below the static-content base, the value already published) and of the
// package version to name when the host named none.
//
//   LaunchRemoteUrlDecision d = LaunchRemoteUrlPolicy::Resolve(
//       2, false, "", cachedUrl, "tova/android/873528655868294",
//       "https://creator.tovana.com", "");
//   // d.Source() == LaunchRemoteUrlSource::AppConfig,
//   // d.Url() == "https://static.tovana.com/tova/android/873528655868294"
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace TovaCommon {

enum class LaunchRemoteUrlSource : int32_t {
  None = 0,
  LocalMode = 1,
  LocalTestHost = 2,
  Cached = 3,
  AppConfig = 4,
  ExistingFallback = 5,
};

// The member's name ("Cached"), or the number for a value outside the enumeration.
std::string LaunchRemoteUrlSourceName(LaunchRemoteUrlSource source);

class LaunchRemoteUrlDecision {
 public:
  LaunchRemoteUrlDecision(std::string url, LaunchRemoteUrlSource source, bool hasUsableRemoteUrl)
      : m_Url(std::move(url)), m_Source(source), m_HasUsableRemoteUrl(hasUsableRemoteUrl) {}
  // Empty when there is none.
  const std::string& Url() const { return m_Url; }
  LaunchRemoteUrlSource Source() const { return m_Source; }
  bool HasUsableRemoteUrl() const { return m_HasUsableRemoteUrl; }

 private:
  std::string m_Url;
  LaunchRemoteUrlSource m_Source;
  bool m_HasUsableRemoteUrl;
};

class LaunchRemoteUrlPolicy {
 public:
  // playMode 0 (editor simulation) and 1 (offline) use no remote files.
  static LaunchRemoteUrlDecision Resolve(int32_t playMode, bool localTestHostEnabled,
                                         std::string_view localTestHostUrl,
                                         std::string_view cachedUrl,
                                         std::string_view firstRemotePath, std::string_view mainUrl,
                                         std::string_view existingFallbackUrl);
  // The value trimmed of white space and trailing '/', when that is an absolute http or
  // https URL with a host; normalized is "" on failure.
  static bool TryNormalizeAbsoluteUrl(std::string_view value, std::string& normalized);
  // The main URL trimmed, with "https://creator." turned into "https://static." and
  // trailing '/' removed; "" for a blank URL.
  static std::string ToStaticBaseUrl(std::string_view mainUrl);
  // "" when no remote package is used; else the trimmed cached version when not blank,
  // else the trimmed built-in version when not blank, else "".
  static std::string ResolvePackageVersion(bool usesRemotePackage, std::string_view cachedVersion,
                                           std::string_view builtInVersion);
};

}  // namespace TovaCommon
