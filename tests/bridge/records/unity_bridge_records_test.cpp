/*
 * Applies one generic check to the records listed in a definition file, by giving its two macros a
 * meaning and then including it. A record added to that list is checked without a new test, but
 * the totals at the end must be updated. A second test fixes how field names become JSON keys.
 */
#include "bridge/records/unity_bridge_records.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>

#include "bridge/records/record_json.h"
#include "engine/json_writer.h"

namespace Tovana::UnityBridge {
namespace {

namespace json = boost::json;

// Every record: a new one writes only defaults under lower-case-first keys, and reading
// that back, or reading {}, gives a record equal to a new one.
template <typename T>
void CheckNewRecord(const char* name, int& withFields, int& withoutFields) {
  SCOPED_TRACE(name);
  const json::value written = RecordToJson(T{});
  // A fatal failure leaves only this helper, so the remaining records are still checked.
  ASSERT_TRUE(written.is_object());
  (written.as_object().empty() ? withoutFields : withFields) += 1;
  for (const auto& member : written.as_object()) {
    ASSERT_FALSE(member.key().empty());
    EXPECT_TRUE(member.key()[0] < 'A' || member.key()[0] > 'Z') << member.key();
    const json::value& v = member.value();
    // Lists and nested records must start out as null; [] or {} would fail here.
    const bool isDefault = v.is_null() || (v.is_bool() && !v.get_bool()) ||
                           (v.is_int64() && v.get_int64() == 0) ||
                           (v.is_double() && v.get_double() == 0.0);
    EXPECT_TRUE(isDefault) << member.key();
  }
  EXPECT_EQ(RecordFromJson<T>(written), T{});
  std::string direct;
  AppendRecordJson(direct, T{});
  EXPECT_EQ(direct, tn::json::Serialize(written));
  EXPECT_EQ(RecordFromJson<T>(json::object{}), T{});
  // Even a record without fields rejects an array.
  EXPECT_THROW(RecordFromJson<T>(json::array{}), UnityBridgeRecordConversionException);
}

TEST(UnityBridgeRecords, EveryRecordWritesDefaultsAndReadsBack) {
  int withFields = 0;
  int withoutFields = 0;
// Both macros must exist before the include below, which turns each entry into a call.
#define TN_RECORD(Name, fields) CheckNewRecord<Name>(#Name, withFields, withoutFields);
#define TN_EMPTY_RECORD(Name) CheckNewRecord<Name>(#Name, withFields, withoutFields);
#include "bridge/records/unity_bridge_records.def"
  EXPECT_EQ(withFields, 107);
  EXPECT_EQ(withoutFields, 155);
}

TEST(UnityBridgeRecords, KeysAreFieldNamesWithLowerFirstLetter) {
  UnityBridgeOfflineStorageUsageReadyParams usage;
  usage.UsageMB = 1;
  // Only the first letter changes: UsageMB becomes usageMB.
  EXPECT_EQ(tn::json::Serialize(RecordToJson(usage)), R"({"category":null,"usageMB":1.0})");
  UnityBridgeLessonCloudLessonInfoParams info;
  info.LessonInfoB64 = "eA==";
  EXPECT_EQ(tn::json::Serialize(RecordToJson(info)), R"({"lessonInfoB64":"eA=="})");
}

}  // namespace
}  // namespace Tovana::UnityBridge
