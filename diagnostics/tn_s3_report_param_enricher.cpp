/*
 * Completes analytics parameters from two remembered sources: preference pairs held by TNAOTBridge
 * and a process-wide snapshot of the current lesson. Set-preference messages and completed session
 * requests feed those sources, and enrichment later reads both, so it can add only what was
 * observed before it runs. Incoming values are reduced to text first, which lets missing, null and
 * empty members be treated alike. Existing non-empty parameters win over remembered ones. The
 * three entry points swallow exceptions, so a failure here does not reach the caller.
 */
#include "diagnostics/tn_s3_report_param_enricher.h"

#include <climits>
#include <cstdint>
#include <optional>

#include <boost/json/parse.hpp>

#include "bridge/json_text.h"
#include "bridge/tn_aot_bridge.h"
#include "bridge/wire_names.h"
#include "engine/json_writer.h"
#include "engine/number_text.h"
#include "engine/process_wide.h"

namespace TovaCommon {

namespace json = boost::json;

namespace {

// Nesting limit handed to the parser; content nested deeper fails to parse and is ignored like
// malformed text.
constexpr size_t kMaxContentDepth = 64;

// The three texts belong to one lesson and are replaced together. Without a session id the other
// two are empty as well, because a set request lacking an id is never stored.
struct LessonSnapshot {
  std::string s_LessonInstanceId;
  std::string s_LessonBranchCode;
  std::string s_LessonBranchLevelNumber;
};

LessonSnapshot& Snapshot() {
  static tn::engine::ProcessWide<LessonSnapshot> snapshot(tn::engine::ResetRank::Diagnostics);
  return snapshot.Unguarded();
}

// The member's text form; objects and arrays as their compact JSON. None for a missing
// member or JSON null.
std::optional<std::string> MemberText(const json::object& obj, std::string_view key) {
  const json::value* member = obj.if_contains(key);
  if (member == nullptr) return std::nullopt;
  if (member->is_object() || member->is_array()) return tn::json::Serialize(*member);
  return Tovana::UnityBridge::ReadJsonText(*member);
}

// Parse errors come back through the error code, so malformed text, an empty string and a valid
// non-object such as [1] all end as nullopt.
std::optional<json::object> ParseObject(std::string_view content) {
  if (content.empty()) return std::nullopt;
  json::parse_options options;
  options.max_depth = kMaxContentDepth;
  boost::system::error_code ec;
  json::value parsed = json::parse(content, ec, json::storage_ptr(), options);
  if (ec || !parsed.is_object()) return std::nullopt;
  return std::move(parsed.get_object());
}

// A signed 32-bit integer with optional surrounding white space and sign, read as the
// host's runtime reads one (its white space is the ASCII kind only).
std::optional<int32_t> ParseInt32(std::string_view text) {
  // Parsed wide and then range-checked, so 2147483648 is rejected instead of wrapping to a
  // negative number.
  int64_t value = 0;
  if (tn::text::ParseInteger(text, value) != tn::text::NumberParse::Ok) return std::nullopt;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

const std::string& TNS3ReportParamEnricher::LessonInstanceId() {
  return Snapshot().s_LessonInstanceId;
}
const std::string& TNS3ReportParamEnricher::LessonBranchCode() {
  return Snapshot().s_LessonBranchCode;
}
const std::string& TNS3ReportParamEnricher::LessonBranchLevelNumber() {
  return Snapshot().s_LessonBranchLevelNumber;
}

std::string TNS3ReportParamEnricher::GetCachedPref(std::string_view prefKey) {
  return TNAOTBridge::GetData(prefKey);
}

std::string TNS3ReportParamEnricher::ReadString(const json::object* obj, std::string_view key) {
  if (obj == nullptr) return {};
  return MemberText(*obj, key).value_or(std::string());
}

// An empty object or array counts as a value, since its text is {} or [] and not empty.
bool TNS3ReportParamEnricher::HasValue(const json::object& obj, std::string_view key) {
  const std::optional<std::string> text = MemberText(obj, key);
  return text && !text->empty();
}

bool TNS3ReportParamEnricher::FillEmptyParam(json::object& obj, std::string_view key,
                                             std::string_view value) {
  // A member that is present but null or "" is overwritten in place and keeps its position.
  if (value.empty() || HasValue(obj, key)) return false;
  obj[key] = value;
  return true;
}

// Stores a JSON number rather than text: "3" becomes 3. Text that is not a 32-bit integer adds
// nothing.
bool TNS3ReportParamEnricher::FillEmptyNumberParam(json::object& obj, std::string_view key,
                                                   std::string_view value) {
  const std::optional<int32_t> number = ParseInt32(value);
  if (!number || HasValue(obj, key)) return false;
  obj[key] = static_cast<int64_t>(*number);
  return true;
}

void TNS3ReportParamEnricher::ClearLessonSnapshot() { Snapshot() = LessonSnapshot(); }

void TNS3ReportParamEnricher::CachePrefFromSetPrefMessage(std::string_view eventName,
                                                          std::string_view content) {
  try {
    if (eventName != Tovana::UnityBridge::LegacyEvent::SetLocalPrefsInfoInNative) return;
    const std::optional<json::object> message = ParseObject(content);
    if (!message) return;
    const std::string key = ReadString(&*message, "key");
    if (key.empty()) return;
    // A missing or null value is passed on as empty text, so it replaces the pair instead of being
    // skipped.
    TNAOTBridge::SetData(key, ReadString(&*message, "value"));
  } catch (...) {
    // Nothing here fails its caller.
  }
}

void TNS3ReportParamEnricher::ObserveCompletedRequest(std::string_view method,
                                                      const json::value& params) {
  try {
    const json::object* obj = params.if_object();
    if (obj == nullptr) return;
    if (method == LessonSetSessionMethod) {
      std::string id = ReadString(obj, "lessonInstanceId");
      if (id.empty()) return;
      // The new snapshot is built completely before it is assigned, so an exception while reading
      // leaves the old one whole. Absent branch members become empty, which keeps the previous
      // lesson's branch from leaking into this one.
      LessonSnapshot next{std::move(id), ReadString(obj, "branchCode"),
                          ReadString(obj, "branchLevelNumber")};
      Snapshot() = std::move(next);
    } else if (method == LessonClearSessionMethod) {
      // Only the lesson being cleared may drop the snapshot: if B was set after A, a late clear
      // for A leaves B in place.
      if (ReadString(obj, "lessonInstanceId") == Snapshot().s_LessonInstanceId) {
        ClearLessonSnapshot();
      }
    }
  } catch (...) {
    // Nothing here fails its caller.
  }
}

bool TNS3ReportParamEnricher::EnrichReportParams(json::object* eventParams) {
  if (eventParams == nullptr) return false;
  try {
    json::object& obj = *eventParams;
    bool changed = false;
    // Members keep their order for the report: stable_erase, not erase.
    for (std::string_view legacy : {LegacyBranchCodeParam, LegacyBranchNumberParam}) {
      if (const auto it = obj.find(legacy); it != obj.end()) {
        obj.stable_erase(it);
        changed = true;
      }
    }
    // Without a course session id nothing is filled, not even from the lesson snapshot, but
    // removed legacy members still count as a change.
    if (GetCachedPref("s3_Course_Session_ID").empty()) return changed;
    for (const S3ReportParamMapping& mapping : s_S3ReportParamMappings) {
      // The non-short-circuiting |= matters: with || the first successful fill would stop the
      // later ones from running.
      changed |= FillEmptyParam(obj, mapping.ParamKey, GetCachedPref(mapping.PrefKey));
    }
    changed |= FillEmptyParam(obj, "LessonName", GetCachedPref("s3_Course_Name"));
    changed |= FillEmptyParam(obj, "LessonType", GetCachedPref("s3_Course_Type"));
    const LessonSnapshot& lesson = Snapshot();
    changed |= FillEmptyParam(obj, LessonBranchCodeParam, lesson.s_LessonBranchCode);
    changed |= FillEmptyNumberParam(obj, LessonBranchLevelParam, lesson.s_LessonBranchLevelNumber);
    return changed;
  } catch (...) {
    return false;
  }
}

}  // namespace TovaCommon
