/*
 * Picks the base URL of the remote asset files by trying the candidate sources in a fixed order
 * and returning the first that holds up. Each candidate goes through TryNormalizeAbsoluteUrl,
 * which trims it and then checks scheme, host and port by hand, so a broken value counts as
 * missing and the next source gets its turn. The built-in source is put together from the
 * rewritten main URL and a path. The package version is chosen separately, and only for a remote
 * package.
 */
#include "launch/policy/launch_remote_url_policy.h"

#include <string>

#include "engine/text.h"

namespace TovaCommon {

namespace {

constexpr std::string_view kCreatorPrefix = "https://creator.";
constexpr std::string_view kStaticPrefix = "https://static.";

// Returns a view into the caller's text, so the result lives no longer than that text.
std::string_view TrimEnd(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string_view TrimStart(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return text;
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The characters an absolute URI may carry as they are (RFC 3986: unreserved, reserved,
// and '%' of an escape); white space, controls, quotes and the like make it no URI.
bool IsUriChar(unsigned char c) {
  // Non-ASCII bytes are refused, so a host name in raw UTF-8 fails.
  if (c >= 0x80) return false;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(static_cast<char>(c))) {
    return true;
  }
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// An absolute http or https URI with a host (and a numeric port when one is given).
bool IsAbsoluteHttpUrl(std::string_view text) {
  for (const char c : text) {
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise arrive
    // negative.
    if (!IsUriChar(static_cast<unsigned char>(c))) return false;
  }
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = text.substr(0, colon);
  if (!tn::text::EqualsIgnoreCaseAscii(scheme, "http") &&
      !tn::text::EqualsIgnoreCaseAscii(scheme, "https")) {
    return false;
  }
  std::string_view authority = text.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // User info goes first, because its own ':' would be taken for the port: "user:pw@host:80"
  // becomes "host:80".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  // A bracketed host needs its own branch since it contains colons. "[::1]:80" gives the host
  // "[::1]" and leaves ":80"; "[]" and "[::1]x" are refused.
  if (!authority.empty() && authority.front() == '[') {  // an IPv6 literal
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = authority.substr(0, close + 1);
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':') return false;
  } else if (const size_t portColon = authority.find(':'); portColon != std::string_view::npos) {
    host = authority.substr(0, portColon);
    authority.remove_prefix(portColon);
  } else {
    // From here on authority holds either ":port" or nothing, whichever branch ran.
    authority = {};
  }
  if (host.empty()) return false;
  if (!authority.empty()) {  // ":port"
    const std::string_view port = authority.substr(1);
    // A bare "host:" is refused, and the limit of five digits keeps std::stoi below from
    // overflowing.
    if (port.empty() || port.size() > 5) return false;
    for (const char c : port) {
      if (!IsAsciiDigit(c)) return false;
    }
    if (std::stoi(std::string(port)) > 65535) return false;
  }
  return true;
}

}  // namespace

std::string LaunchRemoteUrlSourceName(LaunchRemoteUrlSource source) {
  switch (source) {
    case LaunchRemoteUrlSource::None:
      return "None";
    case LaunchRemoteUrlSource::LocalMode:
      return "LocalMode";
    case LaunchRemoteUrlSource::LocalTestHost:
      return "LocalTestHost";
    case LaunchRemoteUrlSource::Cached:
      return "Cached";
    case LaunchRemoteUrlSource::AppConfig:
      return "AppConfig";
    case LaunchRemoteUrlSource::ExistingFallback:
      return "ExistingFallback";
  }
  // The switch has no default, so a compiler can warn when a new member is not handled; a value
  // outside the enumeration ends up here, and 9 gives "9".
  return std::to_string(static_cast<int32_t>(source));
}

bool LaunchRemoteUrlPolicy::TryNormalizeAbsoluteUrl(std::string_view value,
                                                    std::string& normalized) {
  // Cleared before any check, so a failure leaves "" and Resolve can reuse one string for its
  // attempts. value must not be a view of that same string.
  normalized.clear();
  if (tn::text::IsNullOrWhiteSpace(value)) return false;
  const std::string_view t = TrimEnd(tn::text::Trim(value), '/');
  if (!IsAbsoluteHttpUrl(t)) return false;
  normalized = t;
  return true;
}

std::string LaunchRemoteUrlPolicy::ToStaticBaseUrl(std::string_view mainUrl) {
  if (tn::text::IsNullOrWhiteSpace(mainUrl)) return {};
  const std::string_view trimmed = tn::text::Trim(mainUrl);
  std::string out;
  out.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size();) {
    if (trimmed.substr(i, kCreatorPrefix.size()) == kCreatorPrefix) {
      out += kStaticPrefix;
      i += kCreatorPrefix.size();
    } else {
      out += trimmed[i++];
    }
  }
  return std::string(TrimEnd(out, '/'));
}

LaunchRemoteUrlDecision LaunchRemoteUrlPolicy::Resolve(int32_t playMode, bool localTestHostEnabled,
                                                       std::string_view localTestHostUrl,
                                                       std::string_view cachedUrl,
                                                       std::string_view firstRemotePath,
                                                       std::string_view mainUrl,
                                                       std::string_view existingFallbackUrl) {
  // Decided before any URL is looked at, so a remembered URL has no effect in these modes. Other
  // values, negative ones included, go on to the remote sources.
  if (playMode == 0 || playMode == 1) return {"", LaunchRemoteUrlSource::LocalMode, false};
  std::string url;
  // An enabled test host with an unusable URL does not end the search; the cached URL is tried
  // next.
  if (localTestHostEnabled && TryNormalizeAbsoluteUrl(localTestHostUrl, url)) {
    return {std::move(url), LaunchRemoteUrlSource::LocalTestHost, true};
  }
  if (TryNormalizeAbsoluteUrl(cachedUrl, url)) {
    return {std::move(url), LaunchRemoteUrlSource::Cached, true};
  }
  // A blank path rules this source out even when the main URL is good.
  if (!tn::text::IsNullOrWhiteSpace(firstRemotePath) &&
      TryNormalizeAbsoluteUrl(ToStaticBaseUrl(mainUrl), url)) {
    // Slashes are stripped on both sides of the joint so that exactly one remains: a base ending
    // in "/" and a path "/a/b" still give "base/a/b". Slashes at the end of the path are kept.
    std::string joined(TrimEnd(url, '/'));
    joined += '/';
    joined += TrimStart(tn::text::Trim(firstRemotePath), '/');
    return {std::move(joined), LaunchRemoteUrlSource::AppConfig, true};
  }
  if (TryNormalizeAbsoluteUrl(existingFallbackUrl, url)) {
    return {std::move(url), LaunchRemoteUrlSource::ExistingFallback, true};
  }
  // The URL is empty and unusable as in local mode; only the source tells the two apart.
  return {"", LaunchRemoteUrlSource::None, false};
}

std::string LaunchRemoteUrlPolicy::ResolvePackageVersion(bool usesRemotePackage,
                                                         std::string_view cachedVersion,
                                                         std::string_view builtInVersion) {
  if (!usesRemotePackage) return {};
  if (!tn::text::IsNullOrWhiteSpace(cachedVersion)) {
    return std::string(tn::text::Trim(cachedVersion));
  }
  if (!tn::text::IsNullOrWhiteSpace(builtInVersion)) {
    return std::string(tn::text::Trim(builtInVersion));
  }
  return {};
}

}  // namespace TovaCommon
