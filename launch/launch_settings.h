#pragma once
// LaunchSettings: what the embedding gives the module at creation for the launch (the
// two creator base URLs, the package signing key), with the whole configuration object
// kept for settings added later. The module's start (host/module_config) fills it once,
// before the first frame; a new module starts again from the defaults.
//
//   const LaunchSettings& s = LaunchSettings::Current();
//   LoadPublicKey(s.packagePublicKeyFile);
//   std::string url = isProduction ? s.creatorBaseUrlProduction : s.creatorBaseUrlNonProduction;
//
// The defaults below are the one place the built-in base URLs are written.
// Thread safety: Current() from any thread; Set() only while the module starts, before
// anything reads the settings.

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace TovaCommon {

struct LaunchSettings {
  static constexpr std::string_view DefaultCreatorBaseUrlProduction = "https://creator.tovana.com";
  static constexpr std::string_view DefaultCreatorBaseUrlNonProduction =
      "https://creator.test.tovana.com";

  std::string creatorBaseUrlProduction{DefaultCreatorBaseUrlProduction};
  std::string creatorBaseUrlNonProduction{DefaultCreatorBaseUrlNonProduction};
  // PEM file of the Ed25519 key that signs package manifests; empty when none was given.
  std::filesystem::path packagePublicKeyFile;
  // The configuration object exactly as the embedding gave it (empty when created in code).
  boost::json::object config;

  // The module's settings; the defaults until the module's start sets them.
  static const LaunchSettings& Current();
  static void Set(LaunchSettings settings);
};

}  // namespace TovaCommon
