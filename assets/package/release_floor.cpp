/*
 * Keeps one minimum release number per app resource version in a small JSON file and turns down
 * manifests that fall below it. Load splits the file into the current app resource version's floor
 * and the floors of the others; Write joins the two again, so it relies on Load having run first.
 * Refusal only reads that state, while Raise and Lower each guard one direction and leave the
 * saving to Write.
 */
#include "assets/package/release_floor.h"

#include <fmt/format.h>
#include <boost/json.hpp>

#include "assets/asset_error.h"
#include "assets/file_util.h"
#include "assets/limits.h"
#include "engine/json_writer.h"
#include "engine/log.h"

namespace tn::assets {

namespace json = boost::json;

namespace {
constexpr const char* kRecordName = "release-floor.json";

// The floors of the record by app resource version; throws AssetError when malformed.
std::map<std::string, uint64_t> ParseRecord(std::string_view text) {
  json::error_code ec;
  const json::value root = json::parse(text, ec);
  const json::object* o = ec ? nullptr : root.if_object();
  const json::value* format = o ? o->if_contains("format") : nullptr;
  const json::value* floors = o ? o->if_contains("floors") : nullptr;
  // The null tests come first because a parse error, a root that is no object or an absent member
  // all arrive here as null pointers.
  if (!format || !format->is_int64() || format->get_int64() != 1 || !floors ||
      !floors->is_object()) {
    throw AssetError("not a release floor record of format 1");
  }
  std::map<std::string, uint64_t> out;
  for (const auto& [key, value] : floors->get_object()) {
    // Boost.JSON parses an integer as int64 when it fits and as uint64 only above that range, so a
    // floor of 7 takes the second branch. A negative or fractional number throws, which discards
    // the whole record.
    if (value.is_uint64()) {
      out[std::string(key)] = value.get_uint64();
    } else if (value.is_int64() && value.get_int64() >= 0) {
      out[std::string(key)] = static_cast<uint64_t>(value.get_int64());
    } else {
      throw AssetError("the floor of \"" + std::string(key) + "\" is not a non-negative integer");
    }
  }
  return out;
}
}  // namespace

ReleaseFloor::ReleaseFloor(const std::string& package, const PackageLayout& layout,
                           RecordWrites& writes)
    : m_Package(package), m_Layout(layout), m_Writes(writes) {}

void ReleaseFloor::Load(std::string appResourceVersion, std::string builtinVersion) {
  m_AppResourceVersion = std::move(appResourceVersion);
  m_BuiltinVersion = std::move(builtinVersion);
  m_Floor = 0;
  m_Others.clear();
  if (!m_Layout.keepsState()) return;
  const auto path = m_Layout.stateRoot() / kRecordName;
  try {
    const auto text = ReadFileIfExists(path, kMaxReleaseFloorFileBytes, m_Layout.files());
    if (!text) return;
    m_Others = ParseRecord(*text);
  } catch (const AssetError& e) {
    engine::Debug::LogWarning(fmt::format("{}: {}: {}; no release floor until a launch completes",
                                          m_Package, path.string(), e.what()));
    m_Others.clear();
    return;
  }
  if (const auto it = m_Others.find(m_AppResourceVersion); it != m_Others.end()) {
    m_Floor = it->second;
    // From here this floor lives in m_Floor alone; m_Others holds just the entries to carry over.
    m_Others.erase(it);
  }
}

std::string ReleaseFloor::Refusal(const PackageManifest& m, Use use) const {
  // Recalls are tested apart from the floor: with floor 7, a recalled release 9 is refused for
  // Prepare but passes for Update.
  if (use == Use::Prepare && m_Recalled && m_Recalled->count(m.release) &&
      !m_Exempt.count(m.version)) {
    return fmt::format("{} {} release {} was recalled; refusing it", m.package, m.version,
                       m.release);
  }
  // The floor itself passes: with floor 7, release 7 is accepted and 6 goes on to the next test.
  if (m.release >= m_Floor || m_Exempt.count(m.version)) return {};
  if (use == Use::Update && m.version == m_BuiltinVersion) return {};
  return fmt::format("{} {} release {} is older than release {} already used; refusing a downgrade",
                     m.package, m.version, m.release, m_Floor);
}

bool ReleaseFloor::Raise(uint64_t release) {
  // Nothing to write counts as success, even for a package that keeps no state.
  if (release <= m_Floor) return true;
  return Write(release, "raise");
}

bool ReleaseFloor::Lower(uint64_t release) {
  if (release >= m_Floor) return true;
  return Write(release, "lower");
}

bool ReleaseFloor::Write(uint64_t floor, const char* why) {
  if (!m_Layout.keepsState()) return false;
  if (!m_Layout.stateWritable()) {
    // The package found its state unwritable at initialization and said so once.
    engine::Debug::LogWarning(
        fmt::format("{}: cannot {} the release floor from {} to {}: the "
                    "package's state is read-only in this run",
                    m_Package, why, m_Floor, floor));
    return false;
  }
  json::object floors;
  // The file is replaced as a whole, so a floor left out here would be lost.
  for (const auto& [key, value] : m_Others) floors[key] = value;
  floors[m_AppResourceVersion] = floor;
  json::object record;
  record["format"] = 1;
  record["floors"] = std::move(floors);
  // Copied before m_Floor moves, since the error callback may run later and must report the old
  // value.
  const uint64_t from = m_Floor;
  const bool written = m_Writes.Write(
      m_Layout.stateRoot() / kRecordName, tn::json::Serialize(record),
      [package = m_Package, why, from, floor](const std::string& error) {
        engine::Debug::LogWarning(fmt::format("{}: cannot {} the release floor from {} to {}: {}",
                                              package, why, from, floor, error));
      });
  if (written) m_Floor = floor;
  return written;
}

}  // namespace tn::assets
