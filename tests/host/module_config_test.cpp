/*
 * Checks how a configuration text becomes a ModuleConfig or is refused with a reason.
 * ParseModuleConfig also checks the paths and creates the data folder, ParseModuleConfigText reads
 * the text alone, and both report a bad value by throwing ConfigError; through tn_module_create
 * the same refusal is a null module and a text in tn_last_error. The tests mostly start from the
 * valid BaseConfig and change a few members, so that a failure can be traced to the change. A
 * module that does start is destroyed at once or at the end of its test, since its settings are
 * process-wide.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "assets/crypto.h"
#include "host/module_config.h"
#include "tests/host/host_test_support.h"
#include "tovana/module.h"

namespace tn::host {
namespace {

using tn::test::BaseConfig;
using tn::test::TempDir;
namespace json = boost::json;

// Sets a member at a dotted path ("device.androidMemoryInfo.availMem"), creating objects.
void SetAt(json::object& root, const std::string& path, json::value v) {
  // A pointer, because it moves one object deeper with each step; a reference could not be pointed
  // elsewhere.
  json::object* o = &root;
  size_t start = 0;
  // Takes one name per dot. In "device.androidMemoryInfo.availMem" the dots are at 6 and 24, so
  // the loop steps into "device" and then "androidMemoryInfo", and leaves start at 25 for the last
  // name. A path without a dot skips the loop and sets a member of the root.
  for (size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1) {
    json::value& next = (*o)[path.substr(start, dot - start)];
    // The index operator adds a null for a missing name, and that becomes an empty object here. A
    // value of another kind is replaced too, while an existing object keeps its other members.
    if (!next.is_object()) next = json::object{};
    o = &next.get_object();
  }
  (*o)[path.substr(start)] = std::move(v);
}

// One row of the table below: which member of a good configuration to spoil, and what the refusal
// must say.
struct BadConfig {
  // Printed when the case fails, to tell the rows of the loop apart.
  const char* name;
  std::string path;      // member to change ("" = replace the whole text)
  // Null stands for "remove the member". Removal takes the path as a plain top-level name, so a
  // dotted path works only with a value to set.
  json::value value;     // its new value (a string for "text" cases)
  // Matched anywhere in the error, so a row can leave out the parts that hold the temporary
  // folder's name.
  const char* expected;  // part of tn_last_error()
};

TEST(ModuleConfigTest, BadConfigurationsFailWithAClearReason) {
  TempDir dir;
  // A plain file where a folder is wanted: it serves both as dataDir itself and as the parent of
  // dataDir, and both end in "Not a directory".
  std::ofstream(dir.path() / "a_file") << "x";
  const std::string aFile = (dir.path() / "a_file").string();
  // Has the first line of a PEM public key but no key data, so looking at the header alone would
  // not be enough to refuse it.
  std::ofstream(dir.path() / "garbage.pem") << "-----BEGIN PUBLIC KEY-----\nnot a key\n";
  // A well-formed key of the wrong kind: it must be refused even though it is valid PEM.
  std::ofstream(dir.path() / "private.pem") << assets::Ed25519PrivateKey::Generate().ToPem();
  // A rotation's key file with a private key pasted where the second public key belongs.
  std::ofstream(dir.path() / "rotation.pem")
      << assets::Ed25519PrivateKey::Generate().PublicKeyPem()
      << assets::Ed25519PrivateKey::Generate().ToPem()
      << assets::Ed25519PrivateKey::Generate().PublicKeyPem();
  // A slash and 6 << 20 = 6291456 letters, far longer than a file name may be.
  const std::string huge = "/" + std::string(6 << 20, 'p');
  // The texts with a NUL are built with an explicit length, since a plain literal would end at the
  // NUL: "/tmp\0/etc" is 4 + 1 + 4 = 9 bytes. In JSON the NUL travels as an escape, so it passes
  // through the C string and shows up only after parsing.
  const BadConfig cases[] = {
      {"not json", "", "{\"builtinDir\":", "not valid JSON"},
      {"not an object", "", "[1,2]", "must be a JSON object, got an array"},
      {"no builtinDir", "builtinDir", nullptr, "\"builtinDir\" is missing"},
      {"missing builtinDir", "builtinDir", "/no/such/dir",
       "builtinDir \"/no/such/dir\" is not an existing directory"},
      {"no dataDir", "dataDir", nullptr, "\"dataDir\" is missing"},
      {"dataDir is a file", "dataDir", json::value(aFile),
       "is not a directory and cannot be created: Not a directory"},
      {"dataDir under a file", "dataDir", json::value(aFile + "/data"),
       "is not a directory and cannot be created: Not a directory"},
      // Writing there fails even for a privileged user.
      {"dataDir not writable", "dataDir", "/proc/self", "dataDir \"/proc/self\" is not writable: "},
      {"NUL in dataDir", "dataDir", json::string(std::string("/tmp\0/etc", 9)),
       "\"dataDir\" must not contain a NUL"},
      {"NUL in builtinDir", "builtinDir", json::string(std::string("/tmp\0x", 6)),
       "\"builtinDir\" must not contain a NUL"},
      {"NUL in key file", "packagePublicKeyFile", json::string(aFile + std::string("\0x", 2)),
       "\"packagePublicKeyFile\" must not contain a NUL"},
      {"NUL in trace file", "traceFile", json::string(std::string("t\0x", 3)),
       "\"traceFile\" must not contain a NUL"},
      {"garbage key", "packagePublicKeyFile", json::value(dir.path().string() + "/garbage.pem"),
       "garbage.pem\": the manifest public key is not a PEM public key"},
      {"private key given", "packagePublicKeyFile",
       json::value(dir.path().string() + "/private.pem"), "is not a PEM public key"},
      {"bad key among good ones", "packagePublicKeyFile",
       json::value(dir.path().string() + "/rotation.pem"),
       "rotation.pem\": key 2 of 3: the manifest public key is not a PEM public key"},
      {"number beyond int64", "device.systemMemoryMb", 1e300,
       "must be an integer, got a number beyond the 64-bit integer range"},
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
      {"url of another scheme", "creatorBaseUrlProduction", "ftp://creator.example",
       "\"creatorBaseUrlProduction\" must be an absolute http or https URL with a host, got "
       "\"ftp://creator.example\""},
      {"local file as url", "creatorBaseUrlNonProduction", "file:///etc/passwd",
       "\"creatorBaseUrlNonProduction\" must be an absolute http or https URL"},
      {"url without scheme", "creatorBaseUrlProduction", "creator.example",
       "must be an absolute http or https URL"},
      {"url without host", "creatorBaseUrlProduction", "https://",
       "must be an absolute http or https URL"},
      {"empty url", "creatorBaseUrlProduction", "", "must be an absolute http or https URL"},
  };
  for (const BadConfig& c : cases) {
    std::string text;
    // These rows supply the text itself, because broken JSON and a top-level array can't be made
    // by changing a member.
    if (c.path.empty()) {
      text = std::string(c.value.get_string());
    } else {
      // Built anew for each row, so no change carries over into the next.
      json::object config = BaseConfig(dir);
      if (c.value.is_null()) {
        config.erase(c.path);
      } else {
        SetAt(config, c.path, c.value);
      }
      text = json::serialize(config);
    }
    // Without callbacks or a user pointer: the reason has to be available from tn_last_error
    // alone.
    tn_module* m = tn_module_create(text.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(m, nullptr) << c.name;
    // Normally a null, which destroy accepts without disturbing the error read below. Should a row
    // be accepted by mistake, this ends the module, so that the following rows don't meet one
    // still running.
    tn_module_destroy(m);
    EXPECT_NE(std::string(tn_last_error()).find(c.expected), std::string::npos)
        << c.name << ": " << tn_last_error();
  }
  EXPECT_EQ(tn_module_create(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_NE(std::string(tn_last_error()).find("NULL"), std::string::npos);

  // Texts a DOM cannot hold as given: a number beyond every double, and paths of megabytes,
  // which the error cuts instead of copying.
  auto errorOf = [&](const std::string& member, const std::string& valueText) {
    json::object config = BaseConfig(dir);
    // Removed first, so that the text doesn't name the member twice once the new value is
    // inserted.
    config.erase(member);
    std::string text = json::serialize(config);
    // Position 1 is just after the opening brace. The remaining members follow the added comma, so
    // the text stays valid JSON: {"dataDir":...} becomes {"clock":...,"dataDir":...}.
    text.insert(1, "\"" + member + "\":" + valueText + ",");
    EXPECT_EQ(tn_module_create(text.c_str(), nullptr, nullptr, nullptr), nullptr) << member;
    // Copied into a string, because the next create replaces the error.
    return std::string(tn_last_error());
  };
  // The largest double is about 1.8e308, so 1e400 has no finite value. It must give the same
  // message as 1e300 in the table, which a double can hold but 64 bits can't.
  EXPECT_EQ(errorOf("device", R"({"systemMemoryMb":1e400})"),
            "config: \"device.systemMemoryMb\" must be an integer, got a number beyond the 64-bit "
            "integer range");
  // The slash and 255 letters are kept, 256 characters in all, and the ellipsis marks the cut.
  EXPECT_EQ(
      errorOf("builtinDir", "\"" + huge + "\""),
      "config: builtinDir \"/" + std::string(255, 'p') + "\u2026\" is not an existing directory");
  const std::string longData = errorOf("dataDir", "\"" + huge + "\"");
  // The exact wording isn't compared here, only that megabytes of path didn't end up in the error.
  // The failure output is cut to 300 characters for the same reason.
  EXPECT_LT(longData.size(), 1024u) << longData.substr(0, 300);
  EXPECT_NE(longData.find("cannot be created: File name too long"), std::string::npos)
      << longData.substr(0, 300);
  // A value that is quoted back because it isn't one of the choices is cut as well, not only
  // paths.
  EXPECT_LT(errorOf("clock", "\"" + huge + "\"").size(), 1024u);
}

TEST(ModuleConfigTest, AMisspeltMemberIsWarnedAboutAndOthersOfTheHostAreKeptQuietly) {
  TempDir dir;
  json::object config = BaseConfig(dir);
  // A look-alike of a known member: the same without regard to case, or two edits away.
  config["builtinDIr"] = "/elsewhere";
  // Differs from "traceFile" by an added underscore and the case of one letter.
  config["trace_file"] = "t.json";
  // One letter short. As the real member, 1 would be refused for being under the minimum of 65536,
  // so the successful parse also shows that the value isn't used.
  config["messageQueueMaxByte"] = 1;
  config["device"] = json::object{{"platform", "Android"}, {"screenWidht", 1080}};
  // The host's own members, far from every known one.
  config["appTheme"] = "dark";
  // Its contents draw no warning either, although "enabled" is not a member known to the module.
  config["analytics"] = json::object{{"enabled", true}};
  const ModuleConfig parsed = ParseModuleConfig(json::serialize(config));
  // The whole list is compared, so these four are the only warnings, and the order counts: the one
  // from inside "device" comes before those of the top level.
  EXPECT_EQ(parsed.warnings,
            (std::vector<std::string>{
                "config: \"device.screenWidht\" is not a member the module knows, and is "
                "ignored; did you mean \"device.screenWidth\"?",
                "config: \"builtinDIr\" is not a member the module knows, and is ignored; did "
                "you mean \"builtinDir\"?",
                "config: \"trace_file\" is not a member the module knows, and is ignored; did "
                "you mean \"traceFile\"?",
                "config: \"messageQueueMaxByte\" is not a member the module knows, and is "
                "ignored; did you mean \"messageQueueMaxBytes\"?"}));
  // Ignored as every unknown member is: the real ones hold.
  EXPECT_EQ(parsed.builtinDir, dir.path() / "builtin");
  // The misspelt 1080 isn't taken over; the width stays at the profile's default.
  EXPECT_EQ(parsed.device.screenWidth, engine::DeviceProfile{}.screenWidth);
  EXPECT_EQ(parsed.messageQueueMaxBytes, engine::EngineOptions::DefaultMessageQueueMaxBytes);

  // A required member given only under a look-alike name: the refusal names both.
  json::object misspelt = BaseConfig(dir);
  misspelt["datadir"] = misspelt["dataDir"];
  misspelt.erase("dataDir");
  // Caught by hand instead of with EXPECT_THROW, because the message itself is compared.
  try {
    ParseModuleConfig(json::serialize(misspelt));
    // Reached only if nothing was thrown; without it an accepted configuration would pass the test
    // unnoticed.
    ADD_FAILURE() << "a configuration without dataDir was accepted";
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(), "config: \"dataDir\" is missing (\"datadir\" is given: a typo?)");
  }
}

TEST(ModuleConfigTest, ScreenSizesTakeAny32BitValueAndIntegralDoublesReadAsIntegers) {
  TempDir dir;
  // Covers zero, a negative size and both ends of the 32-bit range. 1080.0 is a double without a
  // fraction and has to read as the integer 1080.
  for (const auto& [width, height] :
       {std::pair<json::value, json::value>{0, 0}, {-1, 2147483647}, {-2147483648LL, 1080.0}}) {
    json::object config = BaseConfig(dir);
    config["device"] = json::object{{"screenWidth", width}, {"screenHeight", height}};
    const ModuleConfig parsed = ParseModuleConfig(json::serialize(config));
    // Compared as 64-bit numbers, so a value that was cut to fit would show up as a difference.
    EXPECT_EQ(parsed.device.screenWidth, width.to_number<int64_t>());
    EXPECT_EQ(parsed.device.screenHeight, height.to_number<int64_t>());
  }
  json::object config = BaseConfig(dir);
  // One more than 2147483647: refused, not wrapped round to a negative width.
  config["device"] = json::object{{"screenWidth", 2147483648LL}};
  EXPECT_THROW(ParseModuleConfig(json::serialize(config)), ConfigError);
}

TEST(ModuleConfigTest, FullConfigurationIsReadAndDefaultsFillTheRest) {
  TempDir dir;
  // The path in packagePublicKeyFile must lead to a real public key, so one is generated for the
  // test.
  std::ofstream(dir.path() / "key.pem") << assets::Ed25519PrivateKey::Generate().PublicKeyPem();
  json::object config = BaseConfig(dir);
  // Neither "nested" nor "data" exists yet; parsing has to create both levels.
  config["dataDir"] = (dir.path() / "nested" / "data").string();
  config["packagePublicKeyFile"] = (dir.path() / "key.pem").string();
  // Plain http, a numeric host and a port are all accepted; only the scheme and the presence of a
  // host are restricted by the refusals tested above.
  config["creatorBaseUrlNonProduction"] = "http://127.0.0.1:8080";
  // A member the module doesn't know. It isn't refused, and is still found in settings.config
  // afterwards.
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
  // Fatal if empty, because the optional is dereferenced in the next lines.
  ASSERT_TRUE(parsed.device.androidMemoryInfo.has_value());
  EXPECT_EQ(parsed.device.androidMemoryInfo->availMem, 1000);
  EXPECT_EQ(parsed.device.androidMemoryInfo->threshold, 300);
  EXPECT_TRUE(parsed.device.androidMemoryInfo->isLowRamDevice);
  EXPECT_EQ(parsed.settings.packagePublicKeyFile, dir.path() / "key.pem");
  // Only the non-production address was given, so the other one keeps its default: each is filled
  // in separately.
  EXPECT_EQ(parsed.settings.creatorBaseUrlProduction,
            TovaCommon::LaunchSettings::DefaultCreatorBaseUrlProduction);
  EXPECT_EQ(parsed.settings.creatorBaseUrlNonProduction, "http://127.0.0.1:8080");
  EXPECT_TRUE(parsed.settings.config.contains("futureSetting"));

  // The same reading without the optional members: no device, no key file and no addresses.
  const ModuleConfig minimal = ParseModuleConfig(json::serialize(BaseConfig(dir)));
  EXPECT_EQ(minimal.device.platform, "Linux");
  EXPECT_FALSE(minimal.device.androidMemoryInfo.has_value());
  EXPECT_TRUE(minimal.settings.packagePublicKeyFile.empty());
}

TEST(ModuleConfigTest, TheLaunchReadsTheModulesSettingsUntilTheModuleIsDestroyed) {
  using TovaCommon::LaunchSettings;
  TempDir dir;
  json::object config = BaseConfig(dir);
  config["creatorBaseUrlProduction"] = "https://creator.example";
  // The temporary string from serialize lives until the end of this full statement, so the pointer
  // is valid throughout the create call.
  tn_module* m = tn_module_create(json::serialize(config).c_str(), nullptr, nullptr, nullptr);
  ASSERT_NE(m, nullptr) << tn_last_error();
  EXPECT_EQ(LaunchSettings::Current().creatorBaseUrlProduction, "https://creator.example");
  EXPECT_EQ(LaunchSettings::Current().creatorBaseUrlNonProduction,
            LaunchSettings::DefaultCreatorBaseUrlNonProduction);
  // The members are kept as given next to the values read from them, so code at launch can look up
  // either.
  EXPECT_TRUE(LaunchSettings::Current().config.contains("creatorBaseUrlProduction"));
  tn_module_destroy(m);
  // The next module starts from the defaults, as a new process would.
  EXPECT_EQ(LaunchSettings::Current().creatorBaseUrlProduction,
            LaunchSettings::DefaultCreatorBaseUrlProduction);
  // The raw members are dropped together with the values, so nothing from this configuration
  // reaches the next module.
  EXPECT_TRUE(LaunchSettings::Current().config.empty());
}

}  // namespace
}  // namespace tn::host

namespace tn::host {
namespace {

// Outside input never crashes: every cut and every changed byte of a good configuration
// either starts the module or is refused with a reason.
// The reading alone (tools, fuzzing) looks at no path the text names and makes none; the
// value checks are the same as at creation.
TEST(ModuleConfigTest, TheTextAloneIsReadWithoutTouchingThePathsItNames) {
  TempDir dir;
  // Several levels that don't exist. Creating the data folder would first have to create "not", so
  // looking for that one folder below is enough.
  const std::string data = (dir.path() / "not/yet/data").string();
  const std::string key = (dir.path() / "no_such_key.pem").string();
  const json::object config = {{"builtinDir", (dir.path() / "no_builtin").string()},
                               {"dataDir", data},
                               {"packagePublicKeyFile", key},
                               {"clock", "manual"}};
  // Succeeds although the built-in folder, the data folder and the key file are all missing.
  const ModuleConfig read = ParseModuleConfigText(json::serialize(config));
  EXPECT_EQ(read.dataDir, data);
  EXPECT_EQ(read.settings.packagePublicKeyFile, key);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "not"));
  // Creation checks them: the missing key file is refused before any folder is made.
  EXPECT_THROW(ParseModuleConfig(json::serialize(config)), ConfigError);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "not"));
  json::object bad = config;
  // An unknown choice can be refused from the text alone, with no path involved.
  bad["clock"] = "sundial";
  EXPECT_THROW(ParseModuleConfigText(json::serialize(bad)), ConfigError);
}

TEST(ModuleConfigTest, MangledConfigurationsNeverCrash) {
  TempDir dir;
  // The folders come last and are never changed: a changed path would be created.
  json::object config{
      {"clock", "manual"},
      {"device", json::object{{"platform", "Android"},
                              {"systemMemoryMb", 2048},
                              {"androidMemoryInfo", json::object{{"availMem", 10}}}}}};
  // Adds what is still missing, the two folders. The clock is already there and is skipped, which
  // keeps the folders at the end of the text.
  for (auto& [key, value] : BaseConfig(dir)) {
    if (!config.contains(key)) config[key] = value;
  }
  const std::string good = json::serialize(config);
  // Marks where the folders begin. This relies on the members being written in the order they were
  // added, which is why they were added last.
  const size_t folders = good.find("\"builtinDir\"");
  ASSERT_NE(folders, std::string::npos);
  // JSON's structural characters, pieces of numbers and escapes, a NUL, and 0xff, a byte that
  // can't occur in UTF-8.
  const char replacements[] = {'"', '{', '}', '[', ':', ',', '\\', '0', '-', 'x', '\0', '\xff'};
  size_t started = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    // The text cut before this position, from empty up to all but the final brace. Without that
    // brace it is never complete, so a cut inside a path can't name a folder that would then be
    // created.
    std::vector<std::string> variants{good.substr(0, at)};
    for (char r : replacements) {
      // From the folders on only the cut is tried. Before them each position gives 13 texts: the
      // cut and 12 replacements.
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
        // Ended at once, because the next text could not start a module while this one runs.
        tn_module_destroy(m);
      } else {
        // The prefix shows that the refusal came from reading the configuration and carries a
        // reason, not an empty or left-over error.
        EXPECT_EQ(std::string(tn_last_error()).rfind("config: ", 0), 0u) << text;
      }
    }
  }
  EXPECT_GT(started, 0u);  // some changes (inside texts) are still good configurations
}

}  // namespace
}  // namespace tn::host
