#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/module_config.h"
#include "host_test_support.h"
#include "tovana/module.h"

namespace tn::host {
namespace {

using testing::BaseConfig;
using testing::TempDir;
namespace json = boost::json;

// Sets a member at a dotted path ("device.androidMemoryInfo.availMem"), creating objects.
void SetAt(json::object& root, const std::string& path, json::value v) {
  json::object* o = &root;
  size_t start = 0;
  for (size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1) {
    json::value& next = (*o)[path.substr(start, dot - start)];
    if (!next.is_object()) next = json::object{};
    o = &next.get_object();
  }
  (*o)[path.substr(start)] = std::move(v);
}

struct BadConfig {
  const char* name;
  std::string path;      // member to change ("" = replace the whole text)
  json::value value;     // its new value (a string for "text" cases)
  const char* expected;  // part of tn_last_error()
};

TEST(ModuleConfigTest, BadConfigurationsFailWithAClearReason) {
  TempDir dir;
  std::ofstream(dir.path() / "a_file") << "x";
  const std::string aFile = (dir.path() / "a_file").string();
  const BadConfig cases[] = {
      {"not json", "", "{\"builtinDir\":", "not valid JSON"},
      {"not an object", "", "[1,2]", "must be a JSON object, got an array"},
      {"no builtinDir", "builtinDir", nullptr, "\"builtinDir\" is missing"},
      {"missing builtinDir", "builtinDir", "/no/such/dir",
       "builtinDir \"/no/such/dir\" is not an existing directory"},
      {"no dataDir", "dataDir", nullptr, "\"dataDir\" is missing"},
      {"dataDir is a file", "dataDir", json::value(aFile), "cannot be created"},
      {"unknown clock", "clock", "fast", "\"clock\" must be one of steady, manual, got \"fast\""},
      {"clock not text", "clock", 1, "\"clock\" must be a string, got an integer"},
      {"device not object", "device", "phone", "\"device\" must be an object, got a string"},
      {"memory as text", "device.systemMemoryMb", "4096",
       "\"device.systemMemoryMb\" must be an integer, got a string"},
      {"memory with fraction", "device.systemMemoryMb", 1.5,
       "must be an integer, got a number with a fraction"},
      {"no processors", "device.processorCount", 0,
       "\"device.processorCount\" must be between 1 and"},
      {"unknown platform", "device.platform", "Amiga",
       "\"device.platform\" must be one of Android, iOS"},
      {"unknown graphics", "device.graphicsDeviceType", "Glide",
       "\"device.graphicsDeviceType\" must be one of"},
      {"editor as text", "device.isEditor", "yes", "\"device.isEditor\" must be a boolean"},
      {"memory info not object", "device.androidMemoryInfo", 5, "must be an object or null"},
      {"negative avail", "device.androidMemoryInfo.availMem", -1,
       "\"device.androidMemoryInfo.availMem\" must be between 0"},
      {"low memory as number", "device.androidMemoryInfo.lowMemory", 1,
       "\"device.androidMemoryInfo.lowMemory\" must be a boolean"},
      {"missing key file", "packagePublicKeyFile", "/no/key.pem",
       "packagePublicKeyFile \"/no/key.pem\" is not an existing file"},
      {"url not text", "creatorBaseUrlProduction", json::array{},
       "\"creatorBaseUrlProduction\" must be a string"},
  };
  for (const BadConfig& c : cases) {
    std::string text;
    if (c.path.empty()) {
      text = std::string(c.value.get_string());
    } else {
      json::object config = BaseConfig(dir);
      if (c.value.is_null()) {
        config.erase(c.path);
      } else {
        SetAt(config, c.path, c.value);
      }
      text = json::serialize(config);
    }
    tn_module* m = tn_module_create(text.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(m, nullptr) << c.name;
    tn_module_destroy(m);
    EXPECT_NE(std::string(tn_last_error()).find(c.expected), std::string::npos)
        << c.name << ": " << tn_last_error();
  }
  EXPECT_EQ(tn_module_create(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_NE(std::string(tn_last_error()).find("NULL"), std::string::npos);
}

TEST(ModuleConfigTest, FullConfigurationIsReadAndDefaultsFillTheRest) {
  TempDir dir;
  std::ofstream(dir.path() / "key.pem") << "-----BEGIN PUBLIC KEY-----\n";
  json::object config = BaseConfig(dir);
  config["dataDir"] = (dir.path() / "nested" / "data").string();
  config["packagePublicKeyFile"] = (dir.path() / "key.pem").string();
  config["creatorBaseUrlNonProduction"] = "http://127.0.0.1:8080";
  config["futureSetting"] = json::object{{"kept", true}};
  config["device"] = json::object{{"platform", "Android"},
                                  {"model", "Pixel 2"},
                                  {"systemMemoryMb", 2048},
                                  {"processorCount", 8},
                                  {"graphicsDeviceType", "Vulkan"},
                                  {"graphicsMemoryMb", 512},
                                  {"screenWidth", 1080},
                                  {"screenHeight", 2160},
                                  {"buildGuid", "abc"},
                                  {"isEditor", false},
                                  {"androidMemoryInfo", json::object{{"availMem", 1000},
                                                                     {"totalMem", 2000},
                                                                     {"threshold", 300},
                                                                     {"lowMemory", true},
                                                                     {"isLowRamDevice", true}}}};
  const ModuleConfig parsed = ParseModuleConfig(json::serialize(config));
  EXPECT_EQ(parsed.clock, ClockKind::Manual);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "nested" / "data"));
  EXPECT_EQ(parsed.device.platform, "Android");
  EXPECT_EQ(parsed.device.model, "Pixel 2");
  EXPECT_EQ(parsed.device.systemMemoryMb, 2048);
  EXPECT_EQ(parsed.device.processorCount, 8);
  EXPECT_EQ(parsed.device.graphicsDeviceType, "Vulkan");
  EXPECT_EQ(parsed.device.graphicsMemoryMb, 512);
  EXPECT_EQ(parsed.device.screenWidth, 1080);
  EXPECT_EQ(parsed.device.screenHeight, 2160);
  EXPECT_EQ(parsed.device.buildGuid, "abc");
  ASSERT_TRUE(parsed.device.androidMemoryInfo.has_value());
  EXPECT_EQ(parsed.device.androidMemoryInfo->availMem, 1000);
  EXPECT_EQ(parsed.device.androidMemoryInfo->threshold, 300);
  EXPECT_TRUE(parsed.device.androidMemoryInfo->isLowRamDevice);
  EXPECT_EQ(parsed.settings.packagePublicKeyFile, dir.path() / "key.pem");
  EXPECT_EQ(parsed.settings.creatorBaseUrlProduction,
            engine::ModuleSettings::DefaultCreatorBaseUrlProduction);
  EXPECT_EQ(parsed.settings.creatorBaseUrlNonProduction, "http://127.0.0.1:8080");
  EXPECT_TRUE(parsed.settings.config.contains("futureSetting"));

  const ModuleConfig minimal = ParseModuleConfig(json::serialize(BaseConfig(dir)));
  EXPECT_EQ(minimal.device.platform, "Linux");
  EXPECT_FALSE(minimal.device.androidMemoryInfo.has_value());
  EXPECT_TRUE(minimal.settings.packagePublicKeyFile.empty());
}

}  // namespace
}  // namespace tn::host

namespace tn::host {
namespace {

// Outside input never crashes: every cut and every changed byte of a good configuration
// either starts the module or is refused with a reason.
TEST(ModuleConfigTest, MangledConfigurationsNeverCrash) {
  TempDir dir;
  // The folders come last and are never changed: a changed path would be created.
  json::object config{
      {"clock", "manual"},
      {"device", json::object{{"platform", "Android"},
                              {"systemMemoryMb", 2048},
                              {"androidMemoryInfo", json::object{{"availMem", 10}}}}}};
  for (auto& [key, value] : BaseConfig(dir)) {
    if (!config.contains(key)) config[key] = value;
  }
  const std::string good = json::serialize(config);
  const size_t folders = good.find("\"builtinDir\"");
  ASSERT_NE(folders, std::string::npos);
  const char replacements[] = {'"', '{', '}', '[', ':', ',', '\\', '0', '-', 'x', '\0', '\xff'};
  size_t started = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    std::vector<std::string> variants{good.substr(0, at)};
    for (char r : replacements) {
      if (at >= folders) break;
      std::string changed = good;
      changed[at] = r;
      variants.push_back(std::move(changed));
    }
    for (const std::string& text : variants) {
      // A NUL ends the C string early: that is a cut as well.
      tn_module* m = tn_module_create(text.c_str(), nullptr, nullptr, nullptr);
      if (m != nullptr) {
        ++started;
        tn_module_destroy(m);
      } else {
        EXPECT_EQ(std::string(tn_last_error()).rfind("config: ", 0), 0u) << text;
      }
    }
  }
  EXPECT_GT(started, 0u);  // some changes (inside texts) are still good configurations
}

}  // namespace
}  // namespace tn::host
