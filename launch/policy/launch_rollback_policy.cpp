/*
 * Decides at launch whether the version on trial is given up, and converts the saved state behind
 * that decision to and from JSON text. A saved record is read with FromText and passed to Resolve,
 * which counts a launch that never ended, rolls back on a stop or on enough kills, and asks
 * RollbackTarget for the replacement. The caller gets back the trial to carry on with. Reading is
 * lenient: damaged text or members become empty values, not errors.
 */
#include "launch/policy/launch_rollback_policy.h"

#include <algorithm>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "engine/json_writer.h"

namespace TovaCommon {

namespace {

namespace json = boost::json;

constexpr std::string_view kStoppedPrefix = "launch_stopped: ";
constexpr std::string_view kKilled = "killed_before_completion";

// The state is a few members deep; anything deeper is not ours.
std::optional<json::value> ParseSmall(std::string_view text) {
  if (text.empty()) return std::nullopt;
  json::parse_options options;
  options.max_depth = 4;
  json::error_code ec;
  // Passing an error code makes malformed or too deeply nested text come back as an error instead
  // of an exception.
  json::value doc = json::parse(text, ec, {}, options);
  if (ec) return std::nullopt;
  return doc;
}

int32_t SmallCount(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  // Only a number parsed as a signed 64-bit integer counts: a string, 2.0 or a missing member
  // gives 0. The clamp then turns -3 into 0 and 5000000 into 1000000, which leaves room for the
  // later increment of kills.
  if (v == nullptr || !v->is_int64()) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(v->get_int64(), 0, 1'000'000));
}

std::string Text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

bool Contains(std::span<const std::string> list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

PackageTrialRecord PackageTrialRecord::FromText(std::string_view text) {
  PackageTrialRecord record;
  const std::optional<json::value> doc = ParseSmall(text);
  if (!doc || !doc->is_object()) return record;
  const json::object& o = doc->get_object();
  record.version = Text(o, "version");
  const int32_t end = SmallCount(o, "lastEnd");
  // SmallCount has already removed negatives, so the upper bound is enough; an unknown value such
  // as 7 reads as None and is not taken for a kill.
  record.lastEnd = end <= static_cast<int32_t>(PackageTrialEnd::Clean)
                       ? static_cast<PackageTrialEnd>(end)
                       : PackageTrialEnd::None;
  record.launches = SmallCount(o, "launches");
  record.kills = SmallCount(o, "kills");
  record.stopReason = Text(o, "stopReason");
  return record;
}

std::string PackageTrialRecord::ToText() const {
  // No trial is saved as empty text, which FromText reads back as no trial.
  if (!onTrial()) return {};
  json::object o;
  o["version"] = version;
  o["lastEnd"] = static_cast<int32_t>(lastEnd);
  o["launches"] = launches;
  o["kills"] = kills;
  if (!stopReason.empty()) o["stopReason"] = stopReason;
  return tn::json::Serialize(o);
}

std::string LaunchRollbackPolicy::RollbackTarget(std::span<const std::string> completed,
                                                 std::span<const std::string> rejected,
                                                 std::string_view except,
                                                 std::string_view builtinVersion) {
  for (const std::string& version : completed) {
    // The first match is the newest, as the list runs newest first. The version being rolled back
    // is excluded by name because it may not be in the rejected list yet.
    if (!version.empty() && version != except && !Contains(rejected, version)) return version;
  }
  // Returned without the checks above, so the search always ends with an answer.
  return std::string(builtinVersion);
}

LaunchRollbackDecision LaunchRollbackPolicy::Resolve(const PackageTrialRecord& trial,
                                                     std::string_view current,
                                                     std::span<const std::string> completed,
                                                     std::span<const std::string> rejected,
                                                     std::string_view builtinVersion) {
  LaunchRollbackDecision d;
  if (!trial.onTrial() || trial.version != current) return d;  // none, or void: dropped
  d.trial = trial;
  // A launch that began and never ended was killed.
  if (trial.lastEnd == PackageTrialEnd::Running) {
    // Resetting the end to None keeps the same kill from being counted again if this record is
    // resolved once more. With one earlier kill the count becomes 2 and triggers the rollback
    // below; with none it becomes 1 and the trial goes on.
    ++d.trial.kills;
    d.trial.lastEnd = PackageTrialEnd::None;
  }
  // A single stop is enough, whatever the kill count, and it takes precedence as the reason.
  if (trial.lastEnd == PackageTrialEnd::Stopped) {
    d.reason = std::string(kStoppedPrefix) + trial.stopReason;
  } else if (d.trial.kills >= KillsBeforeRollback) {
    d.reason = kKilled;
  } else {
    // The trial goes on, and the decision carries the updated kill count, which the caller needs
    // to keep.
    return d;
  }
  d.rollBack = true;
  d.from = trial.version;
  d.target = RollbackTarget(completed, rejected, trial.version, builtinVersion);
  // The rolled-back version is no longer on trial, so its counts must not carry over.
  d.trial = PackageTrialRecord{};
  return d;
}

std::vector<std::string> LaunchRollbackPolicy::ListFromText(std::string_view text) {
  std::vector<std::string> list;
  const std::optional<json::value> doc = ParseSmall(text);
  if (!doc || !doc->is_array()) return list;
  for (const json::value& v : doc->get_array()) {
    // Entries that are not strings, or are empty, are skipped one by one; the rest of the list
    // survives in its order.
    if (v.is_string() && !v.get_string().empty()) list.emplace_back(v.get_string());
  }
  return list;
}

// Order is preserved, which RollbackTarget depends on to find the newest version.
std::string LaunchRollbackPolicy::ListToText(std::span<const std::string> list) {
  json::array a;
  a.reserve(list.size());
  for (const std::string& v : list) a.emplace_back(v);
  return tn::json::Serialize(a);
}

}  // namespace TovaCommon
