/*
 * Checks how the launch picks the remote base URL for its asset package and how file URLs are
 * built from such a base. Resolve tries its sources in a fixed order: a local play mode ends the
 * search with no URL, then come the test host, the cached URL, the app config and the existing
 * fallback. A candidate that does not normalize to an absolute http or https URL is passed over
 * for the next one. The other tests cover the single steps: normalizing, the static host swap, the
 * package version and the joining with a file name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/policy/launch_remote_url_policy.h"
#include "launch/remote_services.h"

namespace TovaCommon {
namespace {

using Source = LaunchRemoteUrlSource;
constexpr const char* kPath = "tova/android/873528655868294";
constexpr const char* kMain = "https://creator.tovana.com";

TEST(LaunchRemoteUrlPolicyTest, ResolveTakesTheFirstUsableSource) {
  struct Case {
    const char* name;
    int32_t playMode;
    bool testHostOn;
    const char* testHost;
    const char* cached;
    const char* path;
    const char* main;
    const char* fallback;
    const char* url;
    Source source;
  };
  const std::vector<Case> cases{
      {"editor simulation", 0, true, "http://t", "http://c", kPath, kMain, "http://f", "",
       Source::LocalMode},
      {"offline", 1, true, "http://t", "http://c", kPath, kMain, "http://f", "", Source::LocalMode},
      {"test host", 2, true, " http://10.0.0.2:8000/ ", "http://c", kPath, kMain, "",
       "http://10.0.0.2:8000", Source::LocalTestHost},
      {"test host off", 2, false, "http://t", "http://c", kPath, kMain, "", "http://c",
       Source::Cached},
      {"bad test host", 2, true, "10.0.0.2", "http://c", kPath, kMain, "", "http://c",
       Source::Cached},
      {"cached with white space and slash", 2, false, "", "  https://cdn.example.com/pkg/ \n",
       kPath, kMain, "", "https://cdn.example.com/pkg", Source::Cached},
      {"cached without scheme", 2, false, "", "cdn.example.com/pkg", kPath, kMain, "",
       "https://static.tovana.com/tova/android/873528655868294", Source::AppConfig},
      {"cached ftp", 2, false, "", "ftp://cdn.example.com", kPath, kMain, "",
       "https://static.tovana.com/tova/android/873528655868294", Source::AppConfig},
      {"app config, path trimmed", 2, false, "", "", "  /tova/android/1 ", "https://creator.x.cn/",
       "", "https://static.x.cn/tova/android/1", Source::AppConfig},
      {"main URL used as it is", 2, false, "", "", kPath, " http://127.0.0.1:8080/ ", "",
       "http://127.0.0.1:8080/tova/android/873528655868294", Source::AppConfig},
      {"blank path", 2, false, "", "", "  ", kMain, "http://f.example/", "http://f.example",
       Source::ExistingFallback},
      {"bad main URL", 2, false, "", "", kPath, "creator.tovana.com", "http://f.example",
       "http://f.example", Source::ExistingFallback},
      {"nothing usable", 2, false, "", "", "", "", "mailto:x@y", "", Source::None},
      {"beyond host play mode", 3, false, "", "http://c", kPath, kMain, "", "http://c",
       Source::Cached},
  };
  for (const Case& c : cases) {
    const LaunchRemoteUrlDecision d = LaunchRemoteUrlPolicy::Resolve(
        c.playMode, c.testHostOn, c.testHost, c.cached, c.path, c.main, c.fallback);
    EXPECT_EQ(d.Url(), c.url) << c.name;
    EXPECT_EQ(d.Source(), c.source) << c.name;
    // LocalMode and None both come with an empty URL for different reasons: the LocalMode rows
    // offer usable URLs that are ignored, the None row has nothing usable to offer.
    EXPECT_EQ(d.HasUsableRemoteUrl(), c.source != Source::None && c.source != Source::LocalMode)
        << c.name;
  }
}

TEST(LaunchRemoteUrlPolicyTest, OnlyAbsoluteHttpUrlsWithAHostNormalize) {
  struct Case {
    const char* in;
    const char* out;  // null: refused
  };
  for (const Case& c : {
           Case{"https://a.example/x//", "https://a.example/x"},
           Case{"\t HTTP://A.example \r\n", "HTTP://A.example"},
           Case{"http://[::1]:8080/p", "http://[::1]:8080/p"},
           Case{"http://user@host.example:443", "http://user@host.example:443"},
           Case{"", nullptr},
           Case{"   ", nullptr},
           Case{"https://", nullptr},
           Case{"https:///path", nullptr},
           Case{"ftp://a.example", nullptr},
           Case{"file:///etc/passwd", nullptr},
           Case{"a.example/path", nullptr},
           Case{"http://a b.example", nullptr},
           Case{"http://a.example:80x", nullptr},
           Case{"http://a.example:99999", nullptr},
           Case{"javascript:alert(1)", nullptr},
       }) {
    // Starts with text in it so that a refusal has to clear the output; a caller that ignores the
    // result then finds an empty string and not an old URL.
    std::string normalized = "left over";
    const bool ok = LaunchRemoteUrlPolicy::TryNormalizeAbsoluteUrl(c.in, normalized);
    EXPECT_EQ(ok, c.out != nullptr) << '"' << c.in << '"';
    EXPECT_EQ(normalized, c.out ? c.out : "") << '"' << c.in << '"';
  }
}

TEST(LaunchRemoteUrlPolicyTest, StaticBaseSwapsTheCreatorLabelOnlyInHttpsUrls) {
  EXPECT_EQ(LaunchRemoteUrlPolicy::ToStaticBaseUrl(" https://creator.tovana.com/ "),
            "https://static.tovana.com");
  EXPECT_EQ(LaunchRemoteUrlPolicy::ToStaticBaseUrl("http://creator.tovana.com"),
            "http://creator.tovana.com");
  EXPECT_EQ(LaunchRemoteUrlPolicy::ToStaticBaseUrl("https://cdn.example.com//"),
            "https://cdn.example.com");
  EXPECT_EQ(LaunchRemoteUrlPolicy::ToStaticBaseUrl("https://creator.a/https://creator.b"),
            "https://static.a/https://static.b");
  EXPECT_EQ(LaunchRemoteUrlPolicy::ToStaticBaseUrl("  "), "");
}

TEST(LaunchRemoteUrlPolicyTest, PackageVersionPrefersTheRememberedOneTrimmed) {
  // The first argument gates both versions: with false the result is empty though 7 and 3 are
  // given. With true, a remembered version of nothing but white space falls through to the second
  // one.
  EXPECT_EQ(LaunchRemoteUrlPolicy::ResolvePackageVersion(true, "  7  ", "3"), "7");
  EXPECT_EQ(LaunchRemoteUrlPolicy::ResolvePackageVersion(true, " \t", "3\n"), "3");
  EXPECT_EQ(LaunchRemoteUrlPolicy::ResolvePackageVersion(true, "", " "), "");
  EXPECT_EQ(LaunchRemoteUrlPolicy::ResolvePackageVersion(false, "7", "3"), "");
}

TEST(LaunchRemoteUrlPolicyTest, SourceNamesAreTheMembersNames) {
  EXPECT_EQ(LaunchRemoteUrlSourceName(Source::ExistingFallback), "ExistingFallback");
  EXPECT_EQ(LaunchRemoteUrlSourceName(Source::None), "None");
  // No member's name goes with the value 9, so the number itself is the text.
  EXPECT_EQ(LaunchRemoteUrlSourceName(static_cast<Source>(9)), "9");
}

TEST(RemoteServicesTest, JoinsTheBaseAndTheFileNameWithOneSlash) {
  RemoteServices remote("https://static.tovana.com/tova/android/1", "http://127.0.0.1:8080");
  EXPECT_EQ(remote.GetRemoteMainURL("DefaultPackage.version"),
            "https://static.tovana.com/tova/android/1/DefaultPackage.version");
  EXPECT_EQ(remote.GetRemoteFallbackURL("a.bundle"), "http://127.0.0.1:8080/a.bundle");
  // An empty base still gets its slash, so the result is a bare path and not a URL.
  RemoteServices empty("", "");
  EXPECT_EQ(empty.GetRemoteMainURL("x"), "/x");
}

}  // namespace
}  // namespace TovaCommon
