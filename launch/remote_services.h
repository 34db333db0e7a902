#pragma once
// RemoteServices: the remote addresses the asset-package library asks for, by file name:
// "<main base>/<file>" and "<fallback base>/<file>". The bases carry no trailing slash
// (the launch's URL decision removes it); nothing is normalised here.
//
//   auto remote = std::make_shared<RemoteServices>(base, base);
//   remote->GetRemoteMainURL("DefaultPackage.version");  // base + "/DefaultPackage.version"
//
// Thread safety: any thread (immutable).

#include <string>

#include "assets/parameters.h"

namespace TovaCommon {

class RemoteServices final : public tn::assets::IRemoteServices {
 public:
  RemoteServices(std::string defaultHostServer, std::string fallbackHostServer)
      : _defaultHostServer(std::move(defaultHostServer)),
        _fallbackHostServer(std::move(fallbackHostServer)) {}

  std::string GetRemoteMainURL(const std::string& fileName) override {
    return _defaultHostServer + "/" + fileName;
  }
  std::string GetRemoteFallbackURL(const std::string& fileName) override {
    return _fallbackHostServer + "/" + fileName;
  }

 private:
  const std::string _defaultHostServer;
  const std::string _fallbackHostServer;
};

}  // namespace TovaCommon
