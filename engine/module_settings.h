#pragma once
// ModuleSettings: the values the embedding gives the module at creation that later parts
// of the module read (the package signing key, the two creator base URLs), with the whole
// configuration object kept for settings added later.
//
//   const ModuleSettings& s = ModuleSettings::Current();
//   LoadPublicKey(s.packagePublicKeyFile);
//   std::string url = isProduction ? s.creatorBaseUrlProduction : s.creatorBaseUrlNonProduction;
//
// The defaults below are the one place the built-in base URLs are written.
// Thread safety: any thread (the settings are fixed for the engine's life).

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace tn::engine {

struct ModuleSettings {
  static constexpr std::string_view DefaultCreatorBaseUrlProduction = "https://creator.tovana.com";
  static constexpr std::string_view DefaultCreatorBaseUrlNonProduction =
      "https://creator.test.tovana.com";

  // PEM file of the Ed25519 key that signs package manifests; empty when none was given.
  std::filesystem::path packagePublicKeyFile;
  std::string creatorBaseUrlProduction{DefaultCreatorBaseUrlProduction};
  std::string creatorBaseUrlNonProduction{DefaultCreatorBaseUrlNonProduction};
  // The configuration object exactly as the embedding gave it (empty when created in code).
  boost::json::object config;

  // The current engine's settings, or the defaults when no engine runs.
  static const ModuleSettings& Current();
};

}  // namespace tn::engine
