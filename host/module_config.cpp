#include "host/module_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "assets/asset_error.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
#include "assets/limits.h"
#include "engine/text.h"
#include "launch/policy/launch_remote_url_policy.h"

namespace tn::host {

namespace json = boost::json;

namespace {

// Being noreturn lets readers such as ReadChoice end in a call to it without a return statement.
[[noreturn]] void Fail(const std::string& text) { throw ConfigError("config: " + text); }

// A text of the configuration as an error quotes it: a path of megabytes would make the
// error text as large, so it is cut.
constexpr size_t kShownUnits = 256;
std::string Shown(std::string_view text) {
  const std::string_view head = tn::text::Utf16Prefix(text, kShownUnits);
  // Equal sizes mean nothing was cut; only a shortened text gets the ellipsis.
  return head.size() == text.size() ? std::string(text) : std::string(head) + "\u2026";
}
std::string Shown(const std::filesystem::path& path) {
  return Shown(std::string_view(path.native()));
}

constexpr size_t kMaxTypoEdits = 2;

// A required member that is missing while a look-alike is given: say so, since the
// look-alike is most likely what was meant.
std::string MissingMember(const json::object& root, std::string_view key) {
  std::string text = fmt::format("\"{}\" is missing", key);
  for (const auto& member : root) {
    if (text::EditDistanceIgnoreCaseAscii(member.key(), key, kMaxTypoEdits) <= kMaxTypoEdits) {
      text += fmt::format(" (\"{}\" is given: a typo?)", Shown(member.key()));
      break;
    }
  }
  return text;
}

// 2^63 is exact as a double; the range is [-2^63, 2^63).
bool IsWithinInt64(double d) { return d >= -9223372036854775808.0 && d < 9223372036854775808.0; }

// Words for the "got ..." part of an error. Doubles are told apart because they can fail as
// integers for two reasons: 1.5 has a fraction, while 1e300 is whole but too large.
std::string_view TypeName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
      return "an integer";
    case json::kind::double_: {
      const double d = v.get_double();
      // Tested before the fraction, so infinities and NaN, which fail the range test, end here as
      // well.
      if (!IsWithinInt64(d)) return "a number beyond the 64-bit integer range";
      return d != std::trunc(d) ? "a number with a fraction" : "a number";
    }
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

// A base URL of the launch's remote endpoints: the launch only ever fetches from an
// absolute http or https URL, so anything else is a mistake found now, not a launch that
// quietly falls back to the built-in package.
std::string ReadBaseUrl(const json::value& v, std::string_view key) {
  std::string url = ReadString(v, key);
  std::string normalized;
  if (!TovaCommon::LaunchRemoteUrlPolicy::TryNormalizeAbsoluteUrl(url, normalized)) {
    Fail(fmt::format("\"{}\" must be an absolute http or https URL with a host, got \"{}\"", key,
                     Shown(std::string_view(url))));
  }
  return url;
}

// Accepts the forms in which JSON can hold a whole number and then applies the range, both ends
// included. 1080 and 1080.0 give the same result, while 1080.5 and "1080" are type errors.
int64_t ReadInteger(const json::value& v, std::string_view key, int64_t min, int64_t max) {
  int64_t n = 0;
  if (v.is_int64()) {
    n = v.get_int64();
  } else if (v.is_uint64()) {
    // The parser uses the unsigned kind only for values above the signed maximum, so the number is
    // held at that maximum. A field limited to int then fails the range check, while a field that
    // allows the full 64-bit range takes 9223372036854775808 as 9223372036854775807.
    n = std::numeric_limits<int64_t>::max();
  } else if (v.is_double() && IsWithinInt64(v.get_double()) &&
             v.get_double() == std::trunc(v.get_double())) {
    // The range test above has to come before this cast, since converting a double that does not
    // fit is undefined behaviour.
    n = static_cast<int64_t>(v.get_double());  // 1080.0, as hosts that only have doubles write
  } else {
    WrongType(key, "an integer", v);
  }
  // The error serializes the original value rather than n, so it shows what the host wrote even
  // where n was held at the maximum.
  if (n < min || n > max)
    Fail(fmt::format("\"{}\" must be between {} and {}, got {}", key, min, max,
                     Shown(std::string_view(json::serialize(v)))));
  return n;
}

bool ReadBool(const json::value& v, std::string_view key) {
  if (!v.is_bool()) WrongType(key, "a boolean", v);
  return v.get_bool();
}

// The comparison is exact and case-sensitive: "android" is refused where "Android" is listed. The
// error names the accepted values in the order given.
std::string ReadChoice(const json::value& v, std::string_view key,
                       std::initializer_list<std::string_view> choices) {
  std::string s = ReadString(v, key);
  if (std::find(choices.begin(), choices.end(), s) != choices.end()) return s;
  std::string list;
  for (std::string_view c : choices) list += (list.empty() ? "" : ", ") + std::string(c);
  Fail(fmt::format("\"{}\" must be one of {}, got \"{}\"", key, list, Shown(std::string_view(s))));
}

constexpr int64_t kMaxInt = std::numeric_limits<int>::max();
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
// Less would refuse ordinary envelopes one at a time.
constexpr int64_t kMinQueueBytes = int64_t{64} << 10;

// One row per device member: its key and how it is read into the profile.
using DeviceReader =
    std::function<void(const json::value&, const std::string&, engine::DeviceProfile&)>;
// The key views string literals of the static table, so it needs no storage of its own.
struct DeviceField {
  std::string_view key;
  DeviceReader read;
};

// Builds a reader for one integer member from a pointer to it, so numeric rows need no lambda of
// their own. The upper bound is the largest int, which keeps the cast from losing digits in an int
// member. The captures are by value because the reader outlives this call.
template <typename T>
DeviceReader IntInto(T engine::DeviceProfile::*member, int64_t min) {
  return [member, min](const json::value& v, const std::string& key, engine::DeviceProfile& d) {
    d.*member = static_cast<T>(ReadInteger(v, key, min, kMaxInt));
  };
}

// A path member: a string that the file system can take whole (a NUL would cut it).
std::filesystem::path ReadPath(const json::value& v, std::string_view key) {
  // A JSON string may hold an escaped NUL, and std::string keeps it, so find sees it here. Passed
  // on as a C string, the path would end at that point and name another file.
  std::string s = ReadString(v, key);
  if (s.find('\0') != std::string::npos) Fail(fmt::format("\"{}\" must not contain a NUL", key));
  return s;
}

// Reads the members that are present and leaves the others at their defaults. The prefix makes
// errors carry the whole path, such as "device.androidMemoryInfo.totalMem".
engine::AndroidMemoryInfo ReadAndroidMemoryInfo(const json::object& o, const std::string& prefix) {
  engine::AndroidMemoryInfo info;
  // Each row sets exactly one of the two member pointers; the null one tells the loop which reader
  // to use.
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

// The table is built once, on first use. Supporting another device member means adding a row, and
// the order of rows decides which of several bad members is reported.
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
      // Any value: a device reports 0 before its surface exists; the scaler decides.
      {"screenWidth", IntInto(&P::screenWidth, std::numeric_limits<int>::min())},
      {"screenHeight", IntInto(&P::screenHeight, std::numeric_limits<int>::min())},
      {"buildGuid",
       [](const json::value& v, const std::string& k, P& d) { d.buildGuid = ReadString(v, k); }},
      {"isEditor",
       [](const json::value& v, const std::string& k, P& d) { d.isEditor = ReadBool(v, k); }},
      {"androidMemoryInfo",
       [](const json::value& v, const std::string& k, P& d) {
         // An explicit null clears the optional, which states that the device has no such
         // information; an object fills it.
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

// Walks the table rather than the JSON object, so a member without a row is ignored and a row
// without a member leaves the profile's default.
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

// A folder member: present, a path, not empty (the folder itself is checked later).
std::filesystem::path ReadFolder(const json::object& root, std::string_view key) {
  const json::value* v = root.if_contains(key);
  if (v == nullptr) Fail(MissingMember(root, key));
  std::filesystem::path dir = ReadPath(*v, key);
  if (dir.empty()) Fail(fmt::format("\"{}\" is empty", key));
  return dir;
}

void CheckBuiltinDir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    Fail(fmt::format("builtinDir \"{}\" is not an existing directory", Shown(dir)));
  }
}

// Preferences and caches are written there: a folder the module cannot write is found
// out now rather than as a save lost at quit. The check needs no free space (it writes
// nothing): a full disk must not stop the app, which starts on what it has.
void RequireWritable(const std::filesystem::path& dir) {
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    Fail(fmt::format("dataDir \"{}\" is not writable: {}", Shown(dir), std::strerror(errno)));
  }
}

void PrepareDataDir(const std::filesystem::path& dir) {
  std::error_code created;
  std::filesystem::create_directories(dir, created);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    const std::error_code& why = created ? created : ec;
    Fail(fmt::format("dataDir \"{}\" is not a directory and cannot be created{}", Shown(dir),
                     why ? ": " + why.message() : std::string()));
  }
  RequireWritable(dir);
}

// Checked at creation, not when the first package is: a bad key would stop every launch.
// The file may hold several keys (a key rotation); each must be one.
void CheckKeyFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    Fail(fmt::format("packagePublicKeyFile \"{}\" is not an existing file", Shown(file)));
  }
  try {
    (void)tn::assets::TrustedKeys::FromPemText(tn::assets::ReadWholeFile(
        file, tn::assets::kMaxKeyFileBytes, *tn::engine::PosixFileSystem::Instance()));
  } catch (const tn::assets::AssetError& e) {
    Fail(fmt::format("packagePublicKeyFile \"{}\": {}", Shown(file), e.what()));
  }
}

void ReadSettings(const json::object& root, TovaCommon::LaunchSettings& settings) {
  if (const json::value* v = root.if_contains("packagePublicKeyFile")) {
    settings.packagePublicKeyFile = ReadPath(*v, "packagePublicKeyFile");
  }
  const std::pair<std::string_view, std::string*> urls[] = {
      {"creatorBaseUrlProduction", &settings.creatorBaseUrlProduction},
      {"creatorBaseUrlNonProduction", &settings.creatorBaseUrlNonProduction},
  };
  for (const auto& [key, target] : urls) {
    if (const json::value* v = root.if_contains(key)) *target = ReadBaseUrl(*v, key);
  }
}

// The members the module reads, at the top level; hosts may pass others of their own.
constexpr std::array<std::string_view, 9> kTopLevelMembers{"builtinDir",
                                                           "dataDir",
                                                           "clock",
                                                           "device",
                                                           "packagePublicKeyFile",
                                                           "creatorBaseUrlProduction",
                                                           "creatorBaseUrlNonProduction",
                                                           "traceFile",
                                                           "messageQueueMaxBytes"};

// One warning per member that is not known but is the same as a known one without regard
// to case, or within two edits of one: most likely a typo, which would otherwise be
// ignored without a word.
template <typename Names>
void WarnNearMisses(const json::object& object, const Names& known, std::string_view prefix,
                    std::vector<std::string>& warnings) {
  for (const auto& member : object) {
    const std::string_view key = member.key();
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    const std::string_view nearest = tn::text::NearestName(key, known, kMaxTypoEdits);
    if (nearest.empty()) continue;
    warnings.push_back(fmt::format(
        "config: \"{}{}\" is not a member the module knows, and is ignored; did you mean "
        "\"{}{}\"?",
        prefix, Shown(key), prefix, nearest));
  }
}

}  // namespace

ModuleConfig ParseModuleConfigText(std::string_view configJson) {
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
  if (const json::value* v = root.if_contains("device")) {
    config.device = ReadDevice(*v);
    std::vector<std::string_view> deviceMembers;
    for (const DeviceField& field : DeviceFields()) deviceMembers.push_back(field.key);
    WarnNearMisses(v->get_object(), deviceMembers, "device.", config.warnings);
  }
  WarnNearMisses(root, kTopLevelMembers, "", config.warnings);
  ReadSettings(root, config.settings);
  if (const json::value* v = root.if_contains("traceFile")) {
    config.traceFile = ReadPath(*v, "traceFile");
    if (config.traceFile.empty()) Fail("\"traceFile\" is empty");
  }
  if (const json::value* v = root.if_contains("messageQueueMaxBytes")) {
    config.messageQueueMaxBytes =
        static_cast<size_t>(ReadInteger(*v, "messageQueueMaxBytes", kMinQueueBytes, kMaxInt64));
  }
  config.builtinDir = ReadFolder(root, "builtinDir");
  config.dataDir = ReadFolder(root, "dataDir");
  config.settings.config = root;
  return config;
}

ModuleConfig ParseModuleConfig(std::string_view configJson) {
  ModuleConfig config = ParseModuleConfigText(configJson);
  if (config.settings.config.contains("packagePublicKeyFile"))
    CheckKeyFile(config.settings.packagePublicKeyFile);
  CheckBuiltinDir(config.builtinDir);
  PrepareDataDir(config.dataDir);  // last: it creates the folder
  return config;
}

}  // namespace tn::host
