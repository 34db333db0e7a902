#pragma once
// TNS3ReportParamEnricher: fills the lesson context into the parameter object of an
// analytics report. It learns the context from the preference pairs the content saves
// through the legacy set-preference message (cached in TNAOTBridge) and from successful
// raw "lesson.setSession" / "lesson.clearSession" requests.
//
//   boost::json::object params{{"event", "quiz_done"}};
//   bool changed = TNS3ReportParamEnricher::EnrichReportParams(&params);
//
// Nothing here reports failures: unusable input leaves the state as it was.
// Thread safety: main thread only.

#include <array>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "bridge/registry/unity_bridge_methods.h"

namespace TovaCommon {

struct S3ReportParamMapping {
  std::string_view PrefKey;
  std::string_view ParamKey;
};

class TNS3ReportParamEnricher {
 public:
  static constexpr std::string_view LessonSetSessionMethod =
      Tovana::UnityBridge::UnityBridgeMethods::LESSON_SET_SESSION.Name;
  static constexpr std::string_view LessonClearSessionMethod =
      Tovana::UnityBridge::UnityBridgeMethods::LESSON_CLEAR_SESSION.Name;
  static constexpr std::string_view LegacyBranchCodeParam = "branch_code";
  static constexpr std::string_view LegacyBranchNumberParam = "branch_number";
  static constexpr std::string_view LessonBranchCodeParam = "lesson_branch_code";
  static constexpr std::string_view LessonBranchLevelParam = "lesson_branch_level";

  static constexpr std::array<S3ReportParamMapping, 12> s_S3ReportParamMappings{{
      {"s3_Course_Name", "Course_Name"},
      {"s3_Course_ID", "Course_ID"},
      {"s3_Lesson_ID", "lesson_id"},
      {"s3_Course_Session_ID", "course_session_id"},
      {"s3_Level_Number", "Level_Number"},
      {"s3_Unit_Number", "Unit_Number"},
      {"s3_Part_Number", "Part_Number"},
      {"s3_Section_ID", "Part_ID"},
      {"s3_Course_Type", "Course_Type"},
      {"S3_ablockmethod", "ablockmethod"},
      {"S3_entry_type", "entry_type"},
      {"s3_scene", "scene"},
  }};

  // Caches {"key","value"} of a "SetLocalPrefsInfoInNative" message in TNAOTBridge.
  static void CachePrefFromSetPrefMessage(std::string_view eventName, std::string_view content);
  // Called after a raw request completed without error, with its own method and params.
  static void ObserveCompletedRequest(std::string_view method, const boost::json::value& params);
  // Removes the legacy branch members and fills empty lesson members; true when changed.
  static bool EnrichReportParams(boost::json::object* eventParams);

  // The lesson snapshot (empty texts when no session is known).
  static const std::string& LessonInstanceId();
  static const std::string& LessonBranchCode();
  static const std::string& LessonBranchLevelNumber();

 private:
  static std::string GetCachedPref(std::string_view prefKey);
  static bool FillEmptyParam(boost::json::object& obj, std::string_view key,
                             std::string_view value);
  static bool FillEmptyNumberParam(boost::json::object& obj, std::string_view key,
                                   std::string_view value);
  static bool HasValue(const boost::json::object& obj, std::string_view key);
  static std::string ReadString(const boost::json::object* obj, std::string_view key);
  static void ClearLessonSnapshot();
};

}  // namespace TovaCommon
