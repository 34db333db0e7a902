#include "host/module_config.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <boost/json.hpp>

namespace tn::host {

namespace json = boost::json;

namespace {

[[noreturn]] void Fail(const std::string& text) { throw ConfigError("config: " + text); }

std::string_view TypeName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
      return "an integer";
    case json::kind::double_:
      return "a number with a fraction";
    case json::kind::string:
      return "a string";
    case json::kind::array:
      return "an array";
    case json::kind::object:
      return "an object";
  }
  return "a value";
}

[[noreturn]] void WrongType(std::string_view key, std::string_view wanted, const json::value& v) {
  Fail(fmt::format("\"{}\" must be {}, got {}", key, wanted, TypeName(v)));
}

std::string ReadString(const json::value& v, std::string_view key) {
  if (!v.is_string()) WrongType(key, "a string", v);
  return std::string(v.get_string());
}

int64_t ReadInteger(const json::value& v, std::string_view key, int64_t min, int64_t max) {
  int64_t n = 0;
  if (v.is_int64()) {
    n = v.get_int64();
  } else if (v.is_uint64()) {
    n = std::numeric_limits<int64_t>::max();
  } else {
    WrongType(key, "an integer", v);
  }
  if (n < min || n > max)
    Fail(
        fmt::format("\"{}\" must be between {} and {}, got {}", key, min, max, json::serialize(v)));
  return n;
}

bool ReadBool(const json::value& v, std::string_view key) {
  if (!v.is_bool()) WrongType(key, "a boolean", v);
  return v.get_bool();
}

std::string ReadChoice(const json::value& v, std::string_view key,
                       std::initializer_list<std::string_view> choices) {
  std::string s = ReadString(v, key);
  if (std::find(choices.begin(), choices.end(), s) != choices.end()) return s;
  std::string list;
  for (std::string_view c : choices) list += (list.empty() ? "" : ", ") + std::string(c);
  Fail(fmt::format("\"{}\" must be one of {}, got \"{}\"", key, list, s));
}

constexpr int64_t kMaxInt = std::numeric_limits<int>::max();
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// One row per device member: its key and how it is read into the profile.
using DeviceReader =
    std::function<void(const json::value&, const std::string&, engine::DeviceProfile&)>;
struct DeviceField {
  std::string_view key;
  DeviceReader read;
};

template <typename T>
DeviceReader IntInto(T engine::DeviceProfile::*member, int64_t min) {
  return [member, min](const json::value& v, const std::string& key, engine::DeviceProfile& d) {
    d.*member = static_cast<T>(ReadInteger(v, key, min, kMaxInt));
  };
}

engine::AndroidMemoryInfo ReadAndroidMemoryInfo(const json::object& o, const std::string& prefix) {
  engine::AndroidMemoryInfo info;
  struct Field {
    std::string_view key;
    int64_t engine::AndroidMemoryInfo::*number;
    bool engine::AndroidMemoryInfo::*flag;
  };
  static constexpr std::array kFields{
      Field{"availMem", &engine::AndroidMemoryInfo::availMem, nullptr},
      Field{"totalMem", &engine::AndroidMemoryInfo::totalMem, nullptr},
      Field{"threshold", &engine::AndroidMemoryInfo::threshold, nullptr},
      Field{"lowMemory", nullptr, &engine::AndroidMemoryInfo::lowMemory},
      Field{"isLowRamDevice", nullptr, &engine::AndroidMemoryInfo::isLowRamDevice},
  };
  for (const Field& f : kFields) {
    const json::value* v = o.if_contains(f.key);
    if (v == nullptr) continue;
    const std::string key = prefix + std::string(f.key);
    if (f.number != nullptr) {
      info.*f.number = ReadInteger(*v, key, 0, kMaxInt64);
    } else {
      info.*f.flag = ReadBool(*v, key);
    }
  }
  return info;
}

const std::vector<DeviceField>& DeviceFields() {
  using P = engine::DeviceProfile;
  static const std::vector<DeviceField> kFields{
      {"platform",
       [](const json::value& v, const std::string& k, P& d) {
         d.platform = ReadChoice(v, k, {"Android", "iOS", "Linux", "Windows", "OSX"});
       }},
      {"model",
       [](const json::value& v, const std::string& k, P& d) { d.model = ReadString(v, k); }},
      {"systemMemoryMb", IntInto(&P::systemMemoryMb, 0)},
      {"processorCount", IntInto(&P::processorCount, 1)},
      {"graphicsDeviceType",
       [](const json::value& v, const std::string& k, P& d) {
         d.graphicsDeviceType =
             ReadChoice(v, k, {"OpenGLES2", "OpenGLES3", "Vulkan", "Metal", "Direct3D11", "Null"});
       }},
      {"graphicsMemoryMb", IntInto(&P::graphicsMemoryMb, 0)},
      {"screenWidth", IntInto(&P::screenWidth, 1)},
      {"screenHeight", IntInto(&P::screenHeight, 1)},
      {"buildGuid",
       [](const json::value& v, const std::string& k, P& d) { d.buildGuid = ReadString(v, k); }},
      {"isEditor",
       [](const json::value& v, const std::string& k, P& d) { d.isEditor = ReadBool(v, k); }},
      {"androidMemoryInfo",
       [](const json::value& v, const std::string& k, P& d) {
         if (v.is_null()) {
           d.androidMemoryInfo.reset();
           return;
         }
         if (!v.is_object()) WrongType(k, "an object or null", v);
         d.androidMemoryInfo = ReadAndroidMemoryInfo(v.get_object(), k + ".");
       }},
  };
  return kFields;
}

engine::DeviceProfile ReadDevice(const json::value& v) {
  if (!v.is_object()) WrongType("device", "an object", v);
  engine::DeviceProfile device;
  for (const DeviceField& field : DeviceFields()) {
    if (const json::value* member = v.get_object().if_contains(field.key)) {
      field.read(*member, "device." + std::string(field.key), device);
    }
  }
  return device;
}

std::filesystem::path ReadBuiltinDir(const json::object& root) {
  const json::value* v = root.if_contains("builtinDir");
  if (v == nullptr) Fail("\"builtinDir\" is missing");
  std::filesystem::path dir = ReadString(*v, "builtinDir");
  if (dir.empty()) Fail("\"builtinDir\" is empty");
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    Fail(fmt::format("builtinDir \"{}\" is not an existing directory", dir.string()));
  }
  return dir;
}

std::filesystem::path ReadDataDir(const json::object& root) {
  const json::value* v = root.if_contains("dataDir");
  if (v == nullptr) Fail("\"dataDir\" is missing");
  std::filesystem::path dir = ReadString(*v, "dataDir");
  if (dir.empty()) Fail("\"dataDir\" is empty");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir, ec)) {
    Fail(fmt::format("dataDir \"{}\" is not a directory and cannot be created", dir.string()));
  }
  return dir;
}

void ReadSettings(const json::object& root, engine::ModuleSettings& settings) {
  if (const json::value* v = root.if_contains("packagePublicKeyFile")) {
    settings.packagePublicKeyFile = ReadString(*v, "packagePublicKeyFile");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(settings.packagePublicKeyFile, ec)) {
      Fail(fmt::format("packagePublicKeyFile \"{}\" is not an existing file",
                       settings.packagePublicKeyFile.string()));
    }
  }
  const std::pair<std::string_view, std::string*> urls[] = {
      {"creatorBaseUrlProduction", &settings.creatorBaseUrlProduction},
      {"creatorBaseUrlNonProduction", &settings.creatorBaseUrlNonProduction},
  };
  for (const auto& [key, target] : urls) {
    if (const json::value* v = root.if_contains(key)) *target = ReadString(*v, key);
  }
}

}  // namespace

ModuleConfig ParseModuleConfig(std::string_view configJson) {
  json::parse_options options;
  options.max_depth = 16;  // the configuration is three levels deep; more is a mistake
  json::error_code ec;
  json::value doc = json::parse(configJson, ec, {}, options);
  if (ec) Fail("not valid JSON: " + ec.message());
  if (!doc.is_object()) Fail(fmt::format("must be a JSON object, got {}", TypeName(doc)));
  const json::object& root = doc.get_object();

  ModuleConfig config;
  if (const json::value* v = root.if_contains("clock")) {
    config.clock = ReadChoice(*v, "clock", {"steady", "manual"}) == "manual" ? ClockKind::Manual
                                                                             : ClockKind::Steady;
  }
  if (const json::value* v = root.if_contains("device")) config.device = ReadDevice(*v);
  ReadSettings(root, config.settings);
  if (const json::value* v = root.if_contains("traceFile")) {
    config.traceFile = ReadString(*v, "traceFile");
    if (config.traceFile.empty()) Fail("\"traceFile\" is empty");
  }
  config.builtinDir = ReadBuiltinDir(root);
  config.dataDir = ReadDataDir(root);  // last: it creates the folder
  config.settings.config = root;
  return config;
}

}  // namespace tn::host
