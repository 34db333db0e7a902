#pragma once
// RemoteFiles: the package server as one package sees it (host play mode): the main and
// fallback address of each file, and the HTTP client that fetches them. The version
// request, the manifest store and the bundle fetcher share it.
//
//   HttpRequest r;
//   r.urls = remote.Urls(VersionFileName(package));
//   auto transfer = remote.http->Start(std::move(r));
//
// Thread safety: main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assets/http_client.h"
#include "assets/parameters.h"

namespace tn::assets {

struct RemoteFiles {
  std::shared_ptr<IRemoteServices> services;
  std::unique_ptr<HttpClient> http;  // null outside host play mode and once destroyed

  // Main, then fallback (when it differs); none without remote services.
  std::vector<std::string> Urls(const std::string& fileName) const {
    std::vector<std::string> urls;
    if (!services) return urls;
    urls.push_back(services->GetRemoteMainURL(fileName));
    std::string fallback = services->GetRemoteFallbackURL(fileName);
    if (fallback != urls.front()) urls.push_back(std::move(fallback));
    return urls;
  }
  // Transfers completed so far.
  uint64_t completions() const { return http ? http->completions() : 0; }
};

}  // namespace tn::assets
