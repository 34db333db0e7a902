/*
 * Checks how a report's JSON members are completed from two sources: preferences cached out of
 * set-preference messages, and a lesson snapshot fed by finished requests. A test first fills
 * these through the enricher's static methods, then passes an object through EnrichReportParams
 * and checks the returned changed flag along with the members. Many results are compared as
 * serialized text, so member order matters as well as content. The sources outlive a single call,
 * so a test depends on the fixture's engine to begin empty.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "bridge/tn_aot_bridge.h"
#include "diagnostics/tn_s3_report_param_enricher.h"
#include "engine/engine.h"

namespace TovaCommon {
namespace {

namespace json = boost::json;

class EnricherTest : public ::testing::Test {
 protected:
  // A fresh engine resets the cached preferences and the lesson snapshot.
  tn::engine::Engine engine{tn::engine::EngineOptions{}};

  // Takes the message route rather than writing the store directly, so the caching tests and the
  // enriching tests exercise the same parser.
  static void Cache(const char* key, const char* value) {
    TNS3ReportParamEnricher::CachePrefFromSetPrefMessage(
        "SetLocalPrefsInfoInNative", json::serialize(json::object{{"key", key}, {"value", value}}));
  }
  // The level is passed as text, which lets a test send signs, spaces and malformed numbers
  // unchanged.
  static void SetSession(const char* id, const char* code, const char* level) {
    TNS3ReportParamEnricher::ObserveCompletedRequest(
        "lesson.setSession",
        json::object{{"lessonInstanceId", id}, {"branchCode", code}, {"branchLevelNumber", level}});
  }
  // Works on a copy and returns it, so a test can feed one result back in for a second pass. The
  // check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  static json::object Enriched(json::object params, bool expectChanged) {
    EXPECT_EQ(TNS3ReportParamEnricher::EnrichReportParams(&params), expectChanged)
        << json::serialize(params);
    return params;
  }
};

TEST_F(EnricherTest, WithoutACourseSessionOnlyLegacyBranchMembersGo) {
  Cache("s3_Course_Name", "Math");
  // A course name is cached, yet nothing is filled in because no course session ID is. The two
  // legacy branch members are still removed, which counts as a change.
  EXPECT_EQ(json::serialize(
                Enriched({{"a", 1}, {"branch_code", "X"}, {"x", 2}, {"branch_number", 3}}, true)),
            R"({"a":1,"x":2})");
  EXPECT_EQ(json::serialize(Enriched({{"x", 1}}, false)), R"({"x":1})");
  EXPECT_FALSE(TNS3ReportParamEnricher::EnrichReportParams(nullptr));
}

TEST_F(EnricherTest, EmptyMembersAreFilledAndValuesKept) {
  Cache("s3_Course_Session_ID", "cs1");
  Cache("s3_Course_Name", "Math");
  Cache("s3_Section_ID", "sec");
  // These two keys differ only in the case of the first letter. The expected entry_type is "push",
  // so the lookup is case-sensitive.
  Cache("S3_entry_type", "push");
  Cache("s3_entry_type", "wrong case");
  // An empty cached value adds no member: Course_Type is absent from the expected text below.
  Cache("s3_Course_Type", "");
  for (const json::value& emptyName : {json::value(""), json::value(nullptr)}) {
    const json::object out = Enriched({{"Course_Name", emptyName}}, true);
    EXPECT_EQ(out.at("Course_Name"), "Math");
  }
  // Zero is a value, not an empty member, so LessonName stays 0. New members follow the existing
  // ones, some under another name: the cached section ID comes out as Part_ID.
  const json::object out = Enriched({{"Course_Name", "Art"}, {"LessonName", 0}}, true);
  EXPECT_EQ(
      json::serialize(out),
      R"({"Course_Name":"Art","LessonName":0,"course_session_id":"cs1","Part_ID":"sec","entry_type":"push"})");
  EXPECT_EQ(json::serialize(Enriched(out, false)), json::serialize(out))
      << "a second pass adds nothing";
}

TEST_F(EnricherTest, LessonSessionFillsBranchCodeAndNumericLevel) {
  Cache("s3_Course_Session_ID", "cs1");
  SetSession("L1", "B", " 3 ");
  json::object out = Enriched({}, true);
  EXPECT_EQ(out.at("lesson_branch_code"), "B");
  ASSERT_TRUE(out.at("lesson_branch_level").is_int64());
  EXPECT_EQ(out.at("lesson_branch_level").as_int64(), 3);

  // White space is the ASCII kind only, as the host's runtime reads integers.
  SetSession("L1", "B", "\t+7\r\n");
  EXPECT_EQ(Enriched({}, true).at("lesson_branch_level").as_int64(), 7);
  // In each case the level is left out while other members are still added, hence the expected
  // change. 2147483648 is one above the largest signed 32-bit integer, and the last two carry
  // non-ASCII spaces.
  for (const char* level : {"3a", "", "2147483648", "+-1", "1.5", "3\xC2\xA0",
                            // Two literals, so the escape does not take the 3 in.
                            "\xE3\x80\x80"  // NOLINT(bugprone-suspicious-missing-comma)
                            "3"}) {
    SetSession("L1", "B", level);
    EXPECT_FALSE(Enriched({}, true).contains("lesson_branch_level")) << level;
  }
  SetSession("L1", "B", "-12");
  EXPECT_EQ(Enriched({}, true).at("lesson_branch_level").as_int64(), -12);
}

TEST_F(EnricherTest, SessionChangesFollowTheRules) {
  SetSession("L1", "B", "3");
  SetSession("", "C", "4");  // an empty id changes nothing
  EXPECT_EQ(TNS3ReportParamEnricher::LessonBranchCode(), "B");
  // Clearing needs the ID of the current session, so L2 leaves L1 in place.
  TNS3ReportParamEnricher::ObserveCompletedRequest("lesson.clearSession",
                                                   json::object{{"lessonInstanceId", "L2"}});
  EXPECT_EQ(TNS3ReportParamEnricher::LessonInstanceId(), "L1");
  // A bare string is ignored even though its text matches the session; the ID has to be a member
  // of an object.
  TNS3ReportParamEnricher::ObserveCompletedRequest("lesson.clearSession", json::value("L1"));
  TNS3ReportParamEnricher::ObserveCompletedRequest("lesson.other",
                                                   json::object{{"lessonInstanceId", "L1"}});
  EXPECT_EQ(TNS3ReportParamEnricher::LessonInstanceId(), "L1");
  TNS3ReportParamEnricher::ObserveCompletedRequest("lesson.clearSession",
                                                   json::object{{"lessonInstanceId", "L1"}});
  EXPECT_EQ(TNS3ReportParamEnricher::LessonInstanceId(), "");
  EXPECT_EQ(TNS3ReportParamEnricher::LessonBranchCode(), "");
  // Numbers are read in their text form.
  TNS3ReportParamEnricher::ObserveCompletedRequest(
      "lesson.setSession", json::object{{"lessonInstanceId", 42}, {"branchLevelNumber", 2}});
  EXPECT_EQ(TNS3ReportParamEnricher::LessonInstanceId(), "42");
  EXPECT_EQ(TNS3ReportParamEnricher::LessonBranchLevelNumber(), "2");
}

TEST_F(EnricherTest, OnlyUsableSetPrefMessagesAreCached) {
  TNS3ReportParamEnricher::CachePrefFromSetPrefMessage("OtherEvent", R"({"key":"a","value":"1"})");
  TNS3ReportParamEnricher::CachePrefFromSetPrefMessage("SetLocalPrefsInfoInNative",
                                                       R"({"key":"","value":"1"})");
  TNS3ReportParamEnricher::CachePrefFromSetPrefMessage("SetLocalPrefsInfoInNative", "not json");
  TNS3ReportParamEnricher::CachePrefFromSetPrefMessage("SetLocalPrefsInfoInNative", "");
  TNS3ReportParamEnricher::CachePrefFromSetPrefMessage("SetLocalPrefsInfoInNative",
                                                       R"({"key":"b"})");
  EXPECT_EQ(TNAOTBridge::GetData("a"), "");
  EXPECT_EQ(TNAOTBridge::GetData(""), "");
  EXPECT_EQ(TNAOTBridge::GetData("b"), "");
  // Seeding "old" first makes the empty result below prove an overwrite, since an absent key reads
  // as empty too.
  TNAOTBridge::SetData("b", "old");
  TNS3ReportParamEnricher::CachePrefFromSetPrefMessage("SetLocalPrefsInfoInNative",
                                                       R"({"key":"b","value":null})");
  EXPECT_EQ(TNAOTBridge::GetData("b"), "") << "a missing or null value caches the empty text";
}

}  // namespace
}  // namespace TovaCommon
