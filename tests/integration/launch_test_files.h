#pragma once
// What the launch tests put on disk before a launch and read back after it: files, packages
// built with the real tn-pack, and the module's saved preferences with the launch's
// versioned keys.
//
//   WriteFile(builtinDir() / "InnerResourceVersion", "1.0\n");
//   WritePrefs(dataDir(), {{NextVersionKey, "2.0"}});
//   EXPECT_EQ(SavedPref(dataDir(), CurrentVersionKey), "2.0");

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <boost/json.hpp>

namespace tn::test {

// The app's resource version in the test configuration, and the preference keys the
// launch writes under it.
inline constexpr const char* ResourceVersion = "1.44.0";
inline const std::string CurrentVersionKey =
    std::string("CurrentDefaultPackageVersion") + ResourceVersion;
inline const std::string NextVersionKey =
    std::string("NextDefaultPackageVersion") + ResourceVersion;
inline const std::string CachedBuiltinKey =
    std::string("CachedBuildinPackageVersion") + ResourceVersion;
inline const std::string RemoteUrlKey = std::string("AssetPkg_RemoteBaseUrl") + ResourceVersion;

// Writes text to path, creating its folders.
inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The staged demo recipe without its "requiredLocations" (the member tn-recipe-locations
// adds on a line of its own before the closing brace): for a test package that lacks
// what the launch loads, which tn-pack would otherwise refuse to build.
inline std::string WithoutRequiredLocations(std::string recipe) {
  const size_t at = recipe.find(",\n \"requiredLocations\"");
  if (at != std::string::npos) recipe.erase(at, recipe.find_last_of('}') - at);
  return recipe;
}

// Runs the build's tn-pack with args (output discarded); its exit status, -1 when it did
// not exit.
inline int RunPack(const std::string& args) {
  const std::string command =
      std::string(TN_BINARY_DIR) + "/tools/tn-pack " + args + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The module's preference file in a data folder.
inline std::filesystem::path PrefsFile(const std::filesystem::path& dataDir) {
  return dataDir / "player_prefs.json";
}

// String preferences as a previous run left them.
inline void WritePrefs(const std::filesystem::path& dataDir, const boost::json::object& values) {
  boost::json::object doc;
  for (const auto& [key, value] : values) doc[key] = boost::json::object{{"s", value}};
  WriteFile(PrefsFile(dataDir), boost::json::serialize(doc));
}

// One string preference changed in the file the module saved, the others kept.
inline void SetSavedPref(const std::filesystem::path& dataDir, const std::string& key,
                         const std::string& value) {
  boost::json::value doc = [&] {
    std::ifstream in(PrefsFile(dataDir));
    return boost::json::parse(std::string((std::istreambuf_iterator<char>(in)), {}));
  }();
  doc.as_object()[key] = boost::json::object{{"s", value}};
  WriteFile(PrefsFile(dataDir), boost::json::serialize(doc));
}

// A string preference the module saved; nullopt when absent.
inline std::optional<std::string> SavedPref(const std::filesystem::path& dataDir,
                                            const std::string& key) {
  std::ifstream in(PrefsFile(dataDir));
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const boost::json::value doc = boost::json::parse(text);
  const boost::json::value* entry = doc.as_object().if_contains(key);
  if (entry == nullptr) return std::nullopt;
  return std::string(entry->at("s").as_string());
}

}  // namespace tn::test
