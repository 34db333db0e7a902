#include "assets/names.h"

namespace tn::assets {

namespace {
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}
bool IsSimpleName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  for (char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}
}  // namespace

bool IsValidPackageName(std::string_view name) { return IsSimpleName(name); }
bool IsValidVersion(std::string_view version) { return IsSimpleName(version); }

bool IsSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsBundleFileName(std::string_view name) {
  constexpr std::string_view kSuffix = ".bundle";
  return name.size() == 64 + kSuffix.size() && name.substr(64) == kSuffix &&
         IsSha256Hex(name.substr(0, 64));
}

bool IsPatchFileName(std::string_view name) {
  return name.size() == 64 + 6 && name.ends_with(".patch") && IsSha256Hex(name.substr(0, 64));
}

std::string PatchFileName(std::string_view sha256Hex) { return std::string(sha256Hex) + ".patch"; }

std::string BundleFileName(std::string_view sha256Hex) {
  return std::string(sha256Hex) + ".bundle";
}

bool IsValidLocation(std::string_view location) {
  if (location.empty() || location.size() > 256) return false;
  for (char c : location) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

std::string_view TrimText(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string VersionFileName(std::string_view package) { return std::string(package) + ".version"; }

std::string ReleaseDocumentFileName(std::string_view package) {
  return std::string(package) + ".release.json";
}

std::string ReleaseSignatureFileName(std::string_view package) {
  return ReleaseDocumentFileName(package) + ".sig";
}

std::string ManifestFileName(std::string_view package, std::string_view version) {
  return std::string(package) + "_" + std::string(version) + ".manifest";
}

std::string SignatureFileName(std::string_view package, std::string_view version) {
  return ManifestFileName(package, version) + ".sig";
}

std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 200)) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7f ? '?' : c);
  }
  if (text.size() > 200) out += "...";
  return out;
}

}  // namespace tn::assets
