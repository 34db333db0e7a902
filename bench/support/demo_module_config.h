#pragma once
// The module configuration the launch benchmarks boot the demo content with: the manual
// clock, the demo's package key, a creator URL nothing listens on (the content's update
// check ends at once, off the launch) and a mid-range Android phone.
//
//   const std::string config = tn::bench::DemoModuleConfig(builtin, data, publicKey);

#include <filesystem>
#include <string>

#include <boost/json.hpp>

namespace tn::bench {

inline std::string DemoModuleConfig(const std::filesystem::path& builtinDir,
                                    const std::filesystem::path& dataDir,
                                    const std::filesystem::path& publicKeyFile) {
  namespace json = boost::json;
  return json::serialize(json::object{
      {"builtinDir", builtinDir.string()},
      {"dataDir", dataDir.string()},
      {"clock", "manual"},
      {"packagePublicKeyFile", publicKeyFile.string()},
      {"creatorBaseUrlProduction", "http://127.0.0.1:1"},
      {"device", json::object{{"platform", "Android"},
                              {"model", "Pixel 6a"},
                              {"systemMemoryMb", 6144},
                              {"processorCount", 8},
                              {"graphicsDeviceType", "Vulkan"},
                              {"buildGuid", "bench"}}},
  });
}

}  // namespace tn::bench
