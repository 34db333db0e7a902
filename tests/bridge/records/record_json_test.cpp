/*
 * Feeds JSON text to the record reader and checks either the record written back or the kind of
 * failure. A table drives most of the reading cases through a shared helper that reads a record
 * and serializes it again, so each accepted input is judged by its full output text. Further tests
 * pin down the failure messages and paths, the independence of a record from its input's memory,
 * the number format shared by the DOM writer and the direct text writer, and round trips at the
 * edges of the field types.
 */
#include "bridge/records/record_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <typeinfo>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include "bridge/records/unity_bridge_records.h"
#include "engine/json_writer.h"

namespace Tovana::UnityBridge {
namespace {

namespace json = boost::json;

// Reads the input into T and writes the record back: the written text shows every field
// the reader produced.
template <typename T>
std::string ReadThenWrite(const json::value& input) {
  // T must be named because the input alone says nothing about the record type. The read runs
  // first, and whatever it throws leaves this helper unchanged, which is how the table can test
  // for failures through the same function pointer it uses for successes.
  return tn::json::Serialize(RecordToJson(RecordFromJson<T>(input)));
}

// Which failure applies depends on the target field as well as on the input. The text "big" is a
// reader failure for an int32 field but a conversion failure for an int64 field, so a new row
// needs its outcome chosen per field type.
enum class Outcome { Record, ConversionFailure, ReaderFailure };

// Rows for different record types fit in one array because the type is hidden behind a plain
// function pointer: each instance of the helper has the same signature whatever its T is.
struct ReadCase {
  // Used only in the trace text, so that a failing row can be found by record name.
  const char* record;
  std::string (*read)(const json::value&);
  const char* input;
  Outcome outcome;
  // Failure rows put "" here and the test does not look at it.
  const char* written;  // the record written back, for Outcome::Record
};

// Expands to two initializers, the type's name as text and the helper's address, filling the first
// two members of a row. It must therefore stand first in the braces.
#define READ(T) #T, &ReadThenWrite < T>

// Accepted input may still be changed. Halves round to the even neighbour for integers: 2.5 gives
// 2, 3.5 gives 4 and -2.5 gives -2. Numeric text may carry spaces or a plus sign, so " -7 " gives
// -7 and "+3" gives 3. For an optional number, empty text reads as null.
constexpr Outcome Ok = Outcome::Record;
// Covers values of the wrong shape for a list, map or record, such as "home" for a list of text,
// and null or empty text for a number that is not optional. Failed int64 reads also land here,
// including out-of-range ones such as 1e19.
constexpr Outcome Conv = Outcome::ConversionFailure;
// Covers a single value that cannot be read as its field's type: "seven", true or 2147483648 for
// an int32, an object for a text field, "maybe" for a bool. It holds inside containers too: a list
// of text containing {} fails this way, while {} in place of the list is a conversion failure.
constexpr Outcome Rdr = Outcome::ReaderFailure;

// Each row pairs an input with the complete text expected back, so fields absent from the input
// must be listed with their defaults: null for optional ones, false, 0 or 0.0 for the others. Text
// fields accept scalars and keep a .NET-like spelling: true becomes "True", 3.0 becomes "3" and
// 1e20 becomes "1E+20". Adding a field to a record used here changes the expected text of its
// accepted rows, and the position of the new key matters because strings are compared.
const ReadCase
    kReadCases[] =
        {
            // keys: exact first, then ignoring case; unknown members ignored; later members win
            {READ(UnityBridgeLessonIdRef), R"({"LessonId":"x"})", Ok, R"({"lessonId":"x"})"},
            {READ(UnityBridgeLessonIdRef), R"({"lessonId":"a","LESSONID":"b"})", Ok,
             R"({"lessonId":"b"})"},
            {READ(UnityBridgeLessonIdRef), R"({"other":[1,{}],"lessonid":null})", Ok,
             R"({"lessonId":null})"},
            // int32
            {READ(UnityBridgeLessonDownloadProgressParams), R"({"lessonId":"x","progress":null})",
             Conv, ""},
            {READ(UnityBridgeLessonDownloadProgressParams),
             R"({"lessonId":"x","progress":7,"totalSize":null})", Ok,
             R"({"lessonId":"x","progress":7,"totalSize":null,"downloadedSize":null})"},
            {READ(UnityBridgeLessonDownloadProgressParams),
             R"({"progress":" -7 ","totalSize":"","downloadedSize":"+3"})", Ok,
             R"({"lessonId":null,"progress":-7,"totalSize":null,"downloadedSize":3})"},
            {READ(UnityBridgeLessonDownloadProgressParams),
             R"({"progress":2.5,"totalSize":3.5,"downloadedSize":-2.5})", Ok,
             R"({"lessonId":null,"progress":2,"totalSize":4,"downloadedSize":-2})"},
            {READ(UnityBridgeLessonDownloadProgressParams), R"({"progress":"seven"})", Rdr, ""},
            {READ(UnityBridgeLessonDownloadProgressParams), R"({"progress":"big"})", Rdr, ""},
            {READ(UnityBridgeLessonDownloadProgressParams), R"({"progress":"1.5"})", Rdr, ""},
            {READ(UnityBridgeLessonDownloadProgressParams), R"({"progress":""})", Conv, ""},
            {READ(UnityBridgeLessonDownloadProgressParams), R"({"progress":true})", Rdr, ""},
            {READ(UnityBridgeLessonDownloadProgressParams), R"({"progress":2147483648})", Rdr, ""},
            {READ(UnityBridgeLessonDownloadProgressParams), R"({"progress":"-2147483649"})", Rdr,
             ""},
            {READ(UnityBridgeLessonDownloadProgressParams), R"({"progress":1e10})", Rdr, ""},
            {READ(UnityBridgeLessonDownloadProgressParams), R"({"progress":[7]})", Rdr, ""},
            {READ(UnityBridgeLessonDownloadProgressParams), R"({"totalSize":{}})", Rdr, ""},
            // text
            {READ(UnityBridgeLessonSetSessionParams),
             R"({"isWebglLesson":true,"courseId":2.5,"courseName":1e20,"courseType":-3,"sectionId":false,"levelNumber":18446744073709551615,"unitNumber":1e-7,"partNumber":3.0})",
             Ok,
             R"({"lessonInstanceId":null,"courseSessionId":null,"courseId":"2.5","courseName":"1E+20","courseType":"-3","sectionId":"False","levelNumber":"18446744073709551615","unitNumber":"1E-07","partNumber":"3","entryType":null,"ablockMethod":null,"scene":null,"classroomStudentName":null,"classroomClass":null,"classroomLesson":null,"classroomUserName":null,"lessonId":null,"branchCode":null,"branchLevelNumber":null,"playGameIds":null,"autoContinueTriggered":null,"isWebglLesson":"True","commonParamAfter":null,"phonicsStage":null,"phonicsTheme":null,"phonicsStep":null,"phonicsLessonStatus":null,"phonicsIsRecommended":null,"unitId":null,"pathId":null,"exitRetentionEligible":null,"todayCompletedLessonCount":null,"levelId":null,"isTrialLesson":null,"lessonType":null,"lessonUnitIndex":null,"lessonName":null,"lessonOpenMode":null})"},
            {READ(UnityBridgeLessonSetSessionParams), R"({"courseId":{}})", Rdr, ""},
            {READ(UnityBridgeLessonSetSessionParams), R"({"courseId":["a"]})", Rdr, ""},
            {READ(UnityBridgeLessonSetSessionParams), R"({"commonParamAfter":[]})", Conv, ""},
            {READ(UnityBridgeLessonSetSessionParams), R"({"commonParamAfter":"x"})", Conv, ""},
            {READ(UnityBridgeLessonSetSessionParams), R"({"isTrialLesson":"maybe"})", Rdr, ""},
            {READ(UnityBridgeKidSetSessionParams), R"({"tovas":12,"pathway":""})", Ok,
             R"({"userId":null,"kidId":null,"learningLanguage":null,"kidName":null,"childName":null,"kidAge":null,"kidAgeForFirebase":null,"avatarUrl":null,"sharingInviteCode":null,"sharingInviteLink":null,"qrcodeUrl":null,"highestLevel":null,"tovas":"12","totalDays":null,"mapBranchCode":null,"curLevel":null,"curPartIndex":null,"curUnitIndex":null,"curBranchNumber":null,"mapBranchLevelNumber":null,"pathway":"","speakingMode":null})"},
            // bool and list of text
            {READ(UnityBridgeNavigationNativePageVisibilityParams), R"({"visible":1})", Ok,
             R"({"visible":true,"pages":null})"},
            {READ(UnityBridgeNavigationNativePageVisibilityParams), R"({"visible":0.0,"pages":[]})",
             Ok, R"({"visible":false,"pages":[]})"},
            {READ(UnityBridgeNavigationNativePageVisibilityParams),
             R"({"visible":" TRUE ","pages":["a",null,3,false]})", Ok,
             R"({"visible":true,"pages":["a",null,"3","False"]})"},
            {READ(UnityBridgeNavigationNativePageVisibilityParams), R"({"visible":"yes"})", Rdr,
             ""},
            {READ(UnityBridgeNavigationNativePageVisibilityParams), R"({"visible":[]})", Rdr, ""},
            {READ(UnityBridgeNavigationNativePageVisibilityParams), R"({"visible":null})", Conv,
             ""},
            {READ(UnityBridgeNavigationNativePageVisibilityParams), R"({"pages":"home"})", Conv,
             ""},
            {READ(UnityBridgeNavigationNativePageVisibilityParams), R"({"pages":{"a":"b"}})", Conv,
             ""},
            {READ(UnityBridgeNavigationNativePageVisibilityParams), R"({"pages":[{}]})", Rdr, ""},
            // int64: its failures are conversion failures
            {READ(UnityBridgeOfflineBookResourceSizeResultParams), R"({"sizeBytes":true})", Ok,
             R"({"requestId":null,"bookId":null,"success":false,"sizeBytes":1})"},
            {READ(UnityBridgeOfflineBookResourceSizeResultParams),
             R"({"sizeBytes":" 9223372036854775807","success":"False"})", Ok,
             R"({"requestId":null,"bookId":null,"success":false,"sizeBytes":9223372036854775807})"},
            {READ(UnityBridgeOfflineBookResourceSizeResultParams), R"({"sizeBytes":4.5})", Ok,
             R"({"requestId":null,"bookId":null,"success":false,"sizeBytes":4})"},
            {READ(UnityBridgeOfflineBookResourceSizeResultParams), R"({"sizeBytes":"big"})", Conv,
             ""},
            {READ(UnityBridgeOfflineBookResourceSizeResultParams), R"({"sizeBytes":""})", Conv, ""},
            {READ(UnityBridgeOfflineBookResourceSizeResultParams), R"({"sizeBytes":{}})", Conv, ""},
            {READ(UnityBridgeOfflineBookResourceSizeResultParams),
             R"({"sizeBytes":18446744073709551615})", Conv, ""},
            {READ(UnityBridgeOfflineBookResourceSizeResultParams), R"({"sizeBytes":1e19})", Conv,
             ""},
            {READ(UnityBridgeOfflineBookDownloadSizeResultParams),
             R"({"totalBytes":"","remainingBytes":false})", Ok,
             R"({"requestId":null,"bookId":null,"success":false,"totalBytes":null,"remainingBytes":0})"},
            // float64
            {READ(UnityBridgeOfflineStorageUsageReadyParams), R"({"usageMB":"1.5e1"})", Ok,
             R"({"category":null,"usageMB":15.0})"},
            {READ(UnityBridgeOfflineStorageUsageReadyParams), R"({"usageMB":12})", Ok,
             R"({"category":null,"usageMB":12.0})"},
            {READ(UnityBridgeOfflineStorageUsageReadyParams), R"({"usageMB":true})", Rdr, ""},
            {READ(UnityBridgeOfflineStorageUsageReadyParams), R"({"usageMB":"0x10"})", Rdr, ""},
            {READ(UnityBridgeOfflineStorageUsageReadyParams), R"({"usageMB":""})", Conv, ""},
            {READ(UnityBridgeOfflineDeviceStorageResult),
             R"({"freeSpaceMB":0.25,"totalSpaceMB":""})", Ok,
             R"({"freeSpaceMB":0.25,"totalSpaceMB":null})"},
            {READ(UnityBridgeReadAloudExitParams), R"({"target":"x"})", Ok, R"({"target":"x"})"},
            {READ(UnityBridgeReadAloudScoreParams),
             R"({"overallThresholds":[1,"2.5"],"wordThresholds":null})", Ok,
             R"({"target":null,"type":null,"overallScore":0,"repeatTimes":0,"endAction":null,"words":null,"wordScores":null,"letterScores":null,"overallThresholds":[1.0,2.5],"wordThresholds":null,"letterThresholds":null})"},
            {READ(UnityBridgeReadAloudScoreParams), R"({"overallThresholds":[null]})", Conv, ""},
            {READ(UnityBridgeReadAloudScoreParams), R"({"overallThresholds":[{}]})", Rdr, ""},
            // text map: insertion order, values read as text
            {READ(UnityBridgeDataReportEventParams),
             R"({"eventParams":{"z":1,"a":"x","m":null,"b":true}})", Ok,
             R"({"eventName":null,"eventParams":{"z":"1","a":"x","m":null,"b":"True"}})"},
            {READ(UnityBridgeDataReportEventParams), R"({"eventParams":{"a":[]}})", Rdr, ""},
            {READ(UnityBridgeDataReportEventParams), R"({"eventParams":[]})", Conv, ""},
            {READ(UnityBridgeDataReportEventParams), R"({"eventParams":"a=b"})", Conv, ""},
            // JSON objects
            {READ(UnityBridgeLessonQuizResultReceivedParams),
             R"({"questions":[{"q":[1,2.0]},{}],"correctRate":1})", Ok,
             R"({"quizType":null,"kidId":null,"placementLevel":null,"completeTimeStamp":0.0,"courseId":null,"correctRate":1.0,"levelId":null,"pathId":null,"questions":[{"q":[1,2.0]},{}],"branch":null})"},
            {READ(UnityBridgeLessonQuizResultReceivedParams), R"({"questions":[1]})", Conv, ""},
            {READ(UnityBridgeLessonQuizResultReceivedParams), R"({"questions":[null]})", Conv, ""},
            {READ(UnityBridgeLessonQuizResultReceivedParams), R"({"questions":{}})", Conv, ""},
            // nested records and lists of records
            {READ(UnityBridgeVoiceRecognitionScoreParams), R"({"recording":{"DurationMs":"5","hasVoice":0}})", Ok, R"({"phase":null,"recognizedWord":null,"actualRecognizedText":null,"overallScore":null,"recording":{"filePath":null,"durationMs":5,"hasVoice":false,"error":null},"source":null})"},
            {READ(UnityBridgeVoiceRecognitionScoreParams), R"({"recording":[]})", Conv, ""},
            {READ(UnityBridgeVoiceRecognitionScoreParams), R"({"recording":{"hasVoice":"maybe"}})",
             Rdr, ""},
            {READ(UnityBridgeOfflineListReadyParams), R"({"items":[{"x":1},null]})", Ok,
             R"({"category":null,"ready":false,"items":[{},null]})"},
            {READ(UnityBridgeOfflineListReadyParams), R"({"items":{}})", Conv, ""},
            {READ(UnityBridgeOfflineListReadyParams), R"({"items":[[]]})", Conv, ""},
            {READ(UnityBridgeOfflineListReadyParams), R"({"items":["a"]})", Conv, ""},
            // records without fields take any object and nothing else
            {READ(UnityBridgeEmpty), R"({"anything":[1,{"a":null}]})", Ok, "{}"},
            {READ(UnityBridgeSystemGetPrefResult), R"({})", Ok, "{}"},
            {READ(UnityBridgeEmpty), R"([])", Conv, ""},
            {READ(UnityBridgeEmpty), R"("x")", Conv, ""},
            {READ(UnityBridgeEmpty), R"(null)", Conv, ""},
            {READ(UnityBridgeLessonIdRef), R"(7)", Conv, ""},
};

// One loop serves all rows, so a failed expectation does not stop the rows after it from being
// checked.
TEST(RecordJsonRead, CasesTable) {
  for (const ReadCase& c : kReadCases) {
    // The assertions below sit on the same few source lines for the whole table; without the trace
    // a failure would not tell which row it came from.
    SCOPED_TRACE(std::string(c.record) + " <- " + c.input);
    // Parsing happens outside the throw checks, so malformed JSON in a row surfaces as a parse
    // error and cannot be mistaken for a failure of the record reader.
    const json::value input = json::parse(c.input);
    switch (c.outcome) {
      case Outcome::Record:
        // Comparing text rather than records also checks key order, nulls written out and number
        // format, none of which record equality would show.
        EXPECT_EQ(c.read(input), c.written);
        break;
      case Outcome::ConversionFailure:
        // The check names the exact kind rather than the common base, since a base class here
        // would accept either failure.
        EXPECT_THROW(c.read(input), UnityBridgeRecordConversionException);
        break;
      case Outcome::ReaderFailure:
        EXPECT_THROW(c.read(input), UnityBridgeRecordReaderException);
        break;
    }
  }
}

// The two kinds must stay apart: the handler bases map one to invalid_params and let the
// other through.
TEST(RecordJsonRead, FailureKindsAreDistinct) {
  // This alone would also pass if the reader exception were derived from the conversion exception,
  // so the try block below adds the missing half.
  EXPECT_THROW(
      RecordFromJson<UnityBridgeLessonDownloadProgressParams>(json::parse(R"({"progress":"x"})")),
      UnityBridgeRecordReaderException);
  // Handlers are tried in order. With the conversion handler first, an inheritance link from
  // reader to conversion failure would land there and be reported; swapping the two handlers would
  // hide it.
  try {
    RecordFromJson<UnityBridgeLessonDownloadProgressParams>(json::parse(R"({"progress":"x"})"));
  } catch (const UnityBridgeRecordConversionException&) {
    ADD_FAILURE() << "a reader failure was caught as a conversion failure";
  } catch (const UnityBridgeRecordReaderException&) {
  }
}

// Checks the parts of a failure that help to locate bad input: the offending value as JSON, the
// wanted type by its bridge name, such as int32 or list of float64, and the path to the value.
TEST(RecordJsonRead, MessagesNameValueTypeAndPath) {
  struct Expectation {
    const char* input;
    std::string (*read)(const json::value&);
    // Compared in full with Path(). Keys appear as the input spells them, so "Letters" keeps its
    // capital although the lookup ignores case. List positions count from 0, a key with a space
    // goes in brackets and quotes, and a failure at the root has an empty path.
    const char* path;
    // Fragments looked for separately in the message, which leaves the wording between them free
    // to change.
    const char* pieces[3];
  };
  // In the nested case the first word is {}, which reads without error, and the bad score is in
  // the first letter of the second word. The path is thus words[1].Letters[0].score, showing that
  // the index follows the element that failed.
  const Expectation cases[] = {
      {R"({"progress":"seven"})",
       &ReadThenWrite<UnityBridgeLessonDownloadProgressParams>,
       "progress",
       {"\"seven\"", "int32", "'progress'"}},
      {R"({"lessonId":"x","progress":null})",
       &ReadThenWrite<UnityBridgeLessonDownloadProgressParams>,
       "progress",
       {"null", "int32", "'progress'"}},
      {R"({"words":[{},{"Letters":[{"score":"x"}]}]})",
       &ReadThenWrite<UnityBridgeReadAloudResultParams>,
       "words[1].Letters[0].score",
       {"\"x\"", "int32", "'words[1].Letters[0].score'"}},
      {R"({"eventParams":{"my key":{}}})",
       &ReadThenWrite<UnityBridgeDataReportEventParams>,
       "eventParams['my key']",
       {"{}", "text", "eventParams['my key']"}},
      {R"([1,2])",
       &ReadThenWrite<UnityBridgeLessonIdRef>,
       "",
       {"[1,2]", "UnityBridgeLessonIdRef", "''"}},
      {R"({"overallThresholds":"high"})",
       &ReadThenWrite<UnityBridgeReadAloudScoreParams>,
       "overallThresholds",
       {"\"high\"", "list of float64", "'overallThresholds'"}},
      {R"({"items":[7]})",
       &ReadThenWrite<UnityBridgeOfflineListReadyParams>,
       "items[0]",
       {"7", "UnityBridgeOfflineListItem", "'items[0]'"}},
  };
  // The rows mix both failure kinds: "seven" raises the reader exception and null the conversion
  // one. The handler below therefore catches their common base, which is also where Path() is
  // available.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      c.read(json::parse(c.input));
      // Reached only when the read returned normally; without it a row that stopped failing would
      // pass unnoticed.
      ADD_FAILURE() << "no failure";
    } catch (const UnityBridgeRecordException& e) {
      EXPECT_EQ(e.Path(), c.path);
      for (const char* piece : c.pieces)
        EXPECT_NE(std::string(e.what()).find(piece), std::string::npos) << e.what();
    }
  }
}

// A message quotes the offending value, so without a limit its length would grow with the input.
// Here 5000 characters come in and the whole message, type and path included, must stay under 200.
TEST(RecordJsonRead, LongValuesAreCutInMessages) {
  const std::string big(5000, 'a');
  try {
    // A braced list holding one key and value pair makes Boost.JSON build an object, so this
    // equals parsing {"progress":"aaa..."}.
    RecordFromJson<UnityBridgeLessonDownloadProgressParams>(json::value{{"progress", big}});
    ADD_FAILURE() << "no failure";
  } catch (const UnityBridgeRecordReaderException& e) {
    EXPECT_LT(std::string(e.what()).size(), 200u);
  }
}

// The record must stay valid after the parsed envelope and its arena are gone.
TEST(RecordJsonRead, RecordSharesNothingWithItsInput) {
  // Declared outside the block so that it outlives the arena; the checks after the block then read
  // the record once its source memory is gone.
  UnityBridgeLessonSetSessionParams record;
  {
    // Must be declared before the value that uses it. Locals are destroyed in reverse order, and
    // the value holds a pointer to the arena without owning it.
    json::monotonic_resource arena;
    // The text is too long for the small buffer inside a Boost.JSON string, so its characters live
    // in the arena. A shallow copy would leave the record pointing into released memory.
    json::value input = json::parse(
        R"({"commonParamAfter":{"k":"a long enough text to need the heap"},"lessonId":"L"})",
        &arena);
    record = RecordFromJson<UnityBridgeLessonSetSessionParams>(input);
    // Edits the source after the read. If the record shared the object, the final check would find
    // "changed" instead of the first text.
    input.as_object()["commonParamAfter"].as_object()["k"] = "changed";
    // Compares the addresses of the memory resources: the copy must not allocate from the arena,
    // or it would die with it.
    EXPECT_NE(record.CommonParamAfter->storage().get(), input.storage().get());
  }
  ASSERT_TRUE(record.CommonParamAfter);
  // By now input and arena are destroyed, so a correct answer has to come from the record's own
  // copy.
  EXPECT_EQ(record.CommonParamAfter->at("k").as_string(), "a long enough text to need the heap");
  EXPECT_EQ(record.LessonId, "L");
}

// Fields without a value are written as null rather than left out, so the set of keys is the same
// for each value of a record type.
TEST(RecordJsonWrite, NewRecordWritesEveryFieldAsDefault) {
  EXPECT_EQ(
      tn::json::Serialize(RecordToJson(UnityBridgeOfflineBookDownloadSizeResultParams{})),
      R"({"requestId":null,"bookId":null,"success":false,"totalBytes":null,"remainingBytes":null})");
  EXPECT_EQ(tn::json::Serialize(RecordToJson(UnityBridgeEmpty{})), "{}");
  // An absent record becomes JSON null, which keeps it distinct from a present record without
  // fields, written as {}.
  EXPECT_TRUE(RecordToJson(std::optional<UnityBridgeLessonIdRef>{}).is_null());
}

// The ".0" keeps a whole float64 recognizable as a floating point number when the text is parsed
// again; a bare 12 would come back from the parser as an integer.
TEST(RecordJsonWrite, Float64AlwaysShowsAFraction) {
  UnityBridgeOfflineStorageUsageReadyParams usage;
  usage.UsageMB = 12;
  EXPECT_EQ(tn::json::Serialize(RecordToJson(usage)), R"({"category":null,"usageMB":12.0})");
  usage.UsageMB = 0.25;
  EXPECT_EQ(tn::json::Serialize(RecordToJson(usage)), R"({"category":null,"usageMB":0.25})");
}

// Round values and time stamps keep plain digits; the exponent form starts at 1e15 and
// below 1e-5; the text writer and the DOM writer print the same.
TEST(RecordJsonWrite, Float64InTheRuntimesFormFromBothWriters) {
  // The values sit on both sides of the two switching points, so a limit moved by one step or a
  // changed comparison shows up in the expected text.
  UnityBridgeOfflineDownloadTask task;
  task.CompletedItems = 100000;
  // Exactly 1e-5 still belongs to the plain range and prints as 0.00001.
  task.TotalItems = 0.00001;
  task.DownloadedBytes = 1e15;
  // Just below the lower limit, so it prints as 9.99E-06: a capital E, a sign and at least two
  // exponent digits.
  task.TotalBytes = 9.99e-6;
  task.UpdatedAt = 1.7e12;
  const std::string text = tn::json::Serialize(RecordToJson(task));
  // A float64 field keeps its fraction in exponent form, 1.0E+15, whereas a number read into a
  // text field in the table above becomes "1E+20" without one.
  EXPECT_EQ(text, R"({"taskId":null,"category":null,"title":null,"coverUrl":null,"state":null,)"
                  R"("completedItems":100000.0,"totalItems":0.00001,"downloadedBytes":1.0E+15,)"
                  R"("totalBytes":9.99E-06,"updatedAt":1700000000000.0})");
  std::string direct;
  // Builds the text without going through a JSON value. It appends to the string given, hence the
  // empty start here.
  AppendRecordJson(direct, task);
  EXPECT_EQ(direct, text);
}

TEST(RecordJsonWrite, ArenaStorageIsUsedThroughout) {
  json::monotonic_resource arena;
  // Wraps the arena without taking ownership, so the arena has to outlive both this pointer and
  // the value built below.
  json::storage_ptr sp(&arena);
  UnityBridgeReadAloudResultParams record;
  // The first emplace turns the absent list into an empty one and returns it; the second adds a
  // word to it. Its last member, {}, leaves the list of letters absent.
  record.Words.emplace().emplace_back(UnityBridgeWordScore{"cat", 90, {}});
  const json::value v = RecordToJsonIn(record, sp);
  EXPECT_EQ(v.storage().get(), sp.get());
  // The nested word is checked as well as the root, since the arena only helps if the children
  // allocate from it too.
  EXPECT_EQ(v.at("words").at(0).storage().get(), sp.get());
  EXPECT_EQ(v.at("words").at(0).at("word").as_string(), "cat");
}

// A sample of records covering every field type survives writing and reading back.
template <typename T>
void ExpectRoundTrip(const T& record) {
  // The name typeid gives depends on the compiler, which is harmless because it only labels the
  // trace.
  SCOPED_TRACE(typeid(T).name());
  const std::string text = tn::json::Serialize(RecordToJson(record));
  // Parsing the serialized text, rather than reading the JSON value directly, puts escaping and
  // number formatting under test as well. The record type needs an equality operator for this.
  EXPECT_EQ(RecordFromJson<T>(json::parse(text)), record) << text;
  std::string direct = "[";  // appends to what is there, with no separator of its own
  AppendRecordJson(direct, record);
  EXPECT_EQ(direct, "[" + text);
}

TEST(RecordJsonRoundTrip, EveryFieldType) {
  UnityBridgeReadAloudResultParams readAloud;  // text, int32, lists of records and doubles
  readAloud.Target = "cat";
  // The lowest int32 is spelled as a subtraction because 2147483648 does not fit in an int and the
  // minus sign is applied only after the literal is formed.
  readAloud.OverallScore = -2147483647 - 1;
  readAloud.RepeatTimes = 2147483647;
  // The word holds a quote, a backslash, a tab-free letter t and a line feed, so escaping has to
  // work both ways. The empty entries check that null elements keep their place in the lists of
  // words and letters.
  readAloud.Words = {
      {UnityBridgeWordScore{"c\"a\\t\n", 1, {{UnityBridgeLetterScore{"c", 3}, std::nullopt}}},
       std::nullopt}};
  readAloud.Letters.emplace().push_back(UnityBridgeReadAloudLetterDetail{"a", 5, true});
  // Exact equality demands enough digits for each double: 0.1 has no exact binary form, -1e300
  // needs an exponent and 5e-324 is the smallest positive double.
  readAloud.OverallThresholds = {{0.1, 3.0, -1e300, 5e-324}};
  // Present but empty: it must be written as [] and come back as an empty list, not as an absent
  // one.
  readAloud.WordThresholds.emplace();
  ExpectRoundTrip(readAloud);

  UnityBridgeOfflineDownloadTasksParams tasks;  // optional float64
  // Values are given by position, in field order. The title contains a two-byte UTF-8 character,
  // {} leaves the cover URL absent, and the nullopt leaves TotalBytes absent among fields that are
  // set.
  tasks.Tasks = {{UnityBridgeOfflineDownloadTask{
      "t", "songs", "T\xC3\xA9", {}, "done", 1.5, 2, 1e15, std::nullopt, 1.7e12}}};
  ExpectRoundTrip(tasks);

  UnityBridgeOfflineSyncPullResult pull;  // int64, optional int64
  // Both ends of the int64 range. Neither survives a detour through double, which holds 53 bits of
  // precision, so the test fails if the digits pass through one.
  pull.Events = {{UnityBridgeOfflineSyncLearningEvent{
      "e", "u", "k", "t", "now", -9223372036854775807 - 1, "a", 9223372036854775807, "{}", "m"}}};
  ExpectRoundTrip(pull);

  UnityBridgeDataReportEventParams report;  // text map in insertion order
  report.EventName = "tap";
  // The keys are deliberately out of alphabetical order, one value is null while its key is
  // present, and the last key is a four-byte UTF-8 character.
  report.EventParams =
      RecordTextMap{{"z", "1"}, {"a", std::nullopt}, {"\xF0\x9F\x98\x80", "smile"}};
  ExpectRoundTrip(report);

  UnityBridgeLessonSetSessionParams session;  // JSON object, optional bool
  session.CommonParamAfter = json::parse(R"({"b":[1,2.5,{"c":null}],"a":"x"})").as_object();
  // False and absent are different states of an optional bool; only the latter is written as null.
  session.IsTrialLesson = false;
  // Empty text must stay empty text here, unlike empty text read into an optional number, which
  // becomes null.
  session.LessonOpenMode = "";
  ExpectRoundTrip(session);

  UnityBridgeVoiceRecognitionScoreParams voice;  // nested record, optional float64
  // Zero equals the default of a plain float64, but in an optional field it must stay distinct
  // from null.
  voice.OverallScore = 0.0;
  voice.Recording = UnityBridgeVoiceRecordingInfo{"f.wav", 1200, true, std::nullopt};
  ExpectRoundTrip(voice);

  UnityBridgeLessonQuizResultReceivedParams quiz;  // list of JSON objects, float64
  quiz.Questions = {{json::object{{"q", 1}}, json::object{}}};
  // Uses digits down to the last place and lies below 1e15, so it is written in plain form.
  quiz.CompleteTimeStamp = 1734912000123.0;
  ExpectRoundTrip(quiz);

  // Puts the three states of an optional bool side by side: true, false and, for the fields not
  // touched, absent.
  UnityBridgeUserSetSessionParams user;  // many optional bools
  user.SocialSquareRestricted = true;
  user.EmailVerified = false;
  user.UserId = "42";
  ExpectRoundTrip(user);
}

// A record derived from a record writes and reads the fields of both.
struct DerivedLessonRef : UnityBridgeLessonIdRef {
  RecordText Extra;
  std::optional<int32_t> Count;
};
// Names the base and the added members for Boost.Describe, which gives generic code its view of
// the struct. A member added to the struct but not to this list would not be part of that
// description.
BOOST_DESCRIBE_STRUCT(DerivedLessonRef, (UnityBridgeLessonIdRef), (Extra, Count))

TEST(RecordJsonWrite, DerivedRecordsWriteTheirOwnFieldsToo) {
  DerivedLessonRef derived;
  derived.LessonId = "L";
  derived.Extra = "e";
  // The fields of the base come first, followed by the derived ones in the order of the list
  // above.
  EXPECT_EQ(tn::json::Serialize(RecordToJson(derived)),
            R"({"lessonId":"L","extra":"e","count":null})");
  // The rules for keys and values apply across the inheritance: LESSONID finds the base field
  // ignoring case, and the text "3" becomes the number 3 in the derived one.
  const auto back =
      RecordFromJson<DerivedLessonRef>(json::parse(R"({"LESSONID":"M","count":"3"})"));
  EXPECT_EQ(back.LessonId, "M");
  EXPECT_EQ(back.Count, 3);
}

// Replacing a value must neither add a second entry nor move the key to the end, as the map is
// written out in insertion order.
TEST(RecordTextMap, SetReplacesInPlace) {
  RecordTextMap map{{"a", "1"}, {"b", "2"}};
  map.Set("a", "3");
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->first, "a");
  // Find returns a pointer to the stored value, which may itself be null text; a missing key gives
  // nullptr, so the two cases can be told apart.
  EXPECT_EQ(*map.Find("a"), "3");
  EXPECT_EQ(map.Find("c"), nullptr);
}

}  // namespace
}  // namespace Tovana::UnityBridge
