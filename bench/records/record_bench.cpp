// The record reader and writer against plain Boost.JSON work on the same data, measured
// in the same run, for the largest session record (38 fields, about 1 KB of text). Goals,
// printed after the table:
//   reading the record from a parsed DOM      <= 1.0x parsing its text
//   reading an event with a 10,000-member text map from its DOM <= 1.0x parsing its text
//   writing the record's text                 <= 1.2x boost::json::serialize of its DOM
//   the module's JSON writer on that DOM      <= 1.2x boost::json::serialize of it
// The two writing goals compare the fastest of alternating rounds of both sides; the DOM
// writer (RecordToJson, alone and followed by serializing) is shown for comparison.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "bench/support/alternating_rounds.h"
#include "bench/support/ratio_reporter.h"
#include "bridge/records/record_json.h"
#include "bridge/records/unity_bridge_records.h"
#include "engine/json_writer.h"

namespace {

using namespace Tovana::UnityBridge;
namespace json = boost::json;

// A session as the content sends it: every field set, typical lengths.
UnityBridgeLessonSetSessionParams SampleSession() {
  UnityBridgeLessonSetSessionParams s;
  s.LessonInstanceId = "5f0c7d2e-9a41-4c1b-8f5e-2b7d9e3a6c10";
  s.CourseSessionId = "cs-20261223-000417";
  s.CourseId = "course-phonics-level-2";
  s.CourseName = "Phonics Adventures: Level 2";
  s.CourseType = "phonics";
  s.SectionId = "section-07";
  s.LevelNumber = "2";
  s.UnitNumber = "7";
  s.PartNumber = "3";
  s.EntryType = "map";
  s.AblockMethod = "none";
  s.Scene = "HomePage";
  s.ClassroomStudentName = "Mia";
  s.ClassroomClass = "Class 3B";
  s.ClassroomLesson = "Lesson 12";
  s.ClassroomUserName = "teacher.lee";
  s.LessonId = "lesson-000123";
  s.BranchCode = "A";
  s.BranchLevelNumber = "2";
  s.PlayGameIds = "g1,g2,g3";
  s.AutoContinueTriggered = "False";
  s.IsWebglLesson = "True";
  s.CommonParamAfter = json::parse(R"({"source":"map","abGroup":"b","retry":0})").as_object();
  s.PhonicsStage = "blend";
  s.PhonicsTheme = "animals";
  s.PhonicsStep = "4";
  s.PhonicsLessonStatus = "in_progress";
  s.PhonicsIsRecommended = "True";
  s.UnitId = "unit-7";
  s.PathId = "path-main";
  s.ExitRetentionEligible = "False";
  s.TodayCompletedLessonCount = "2";
  s.LevelId = "level-2";
  s.IsTrialLesson = false;
  s.LessonType = "standard";
  s.LessonUnitIndex = "3";
  s.LessonName = "The Cat and the Hat";
  s.LessonOpenMode = "normal";
  return s;
}

const std::string& SampleText() {
  static const std::string text = tn::json::Serialize(RecordToJson(SampleSession()));
  return text;
}

void BM_ParseText(benchmark::State& state) {
  const std::string& text = SampleText();
  for (auto _ : state) {
    json::value v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
}

void BM_ReadRecordFromDom(benchmark::State& state) {
  const json::value dom = json::parse(SampleText());
  for (auto _ : state) {
    auto record = RecordFromJson<UnityBridgeLessonSetSessionParams>(dom);
    benchmark::DoNotOptimize(record);
  }
}

// The baseline a user would write: Boost's own serializer on the record's DOM.
void BM_BoostSerializeDom(benchmark::State& state) {
  const json::value dom = json::parse(SampleText());
  for (auto _ : state) {
    std::string text = json::serialize(dom);
    benchmark::DoNotOptimize(text);
  }
}

// The module's writer on the same DOM (its number format differs: 12.0, not 12E0).
void BM_SerializeDom(benchmark::State& state) {
  const json::value dom = json::parse(SampleText());
  for (auto _ : state) {
    std::string text = tn::json::Serialize(dom);
    benchmark::DoNotOptimize(text);
  }
}

void BM_WriteRecordText(benchmark::State& state) {
  const auto record = SampleSession();
  for (auto _ : state) {
    std::string text = tn::json::Serialize(RecordToJson(record));
    benchmark::DoNotOptimize(text);
  }
}

void BM_AppendRecordText(benchmark::State& state) {
  const auto record = SampleSession();
  for (auto _ : state) {
    std::string text;
    AppendRecordJson(text, record);
    benchmark::DoNotOptimize(text);
  }
}

void BM_WriteRecordTextInArena(benchmark::State& state) {
  const auto record = SampleSession();
  for (auto _ : state) {
    json::monotonic_resource arena;
    std::string text = tn::json::Serialize(RecordToJsonIn(record, &arena));
    benchmark::DoNotOptimize(text);
  }
}

void BM_WriteRecordDom(benchmark::State& state) {
  const auto record = SampleSession();
  for (auto _ : state) {
    json::value v = RecordToJson(record);
    benchmark::DoNotOptimize(v);
  }
}

// An event whose text map has many members, as a host may send one: reading it must stay
// as linear as parsing it.
constexpr int kLargeMapMembers = 10000;

const std::string& LargeMapText() {
  static const std::string text = [] {
    std::string t = R"({"eventName":"bulk","eventParams":{)";
    for (int i = 0; i < kLargeMapMembers; ++i) {
      if (i > 0) t += ',';
      t += "\"param" + std::to_string(i) + "\":\"value" + std::to_string(i) + '"';
    }
    t += "}}";
    return t;
  }();
  return text;
}

void BM_ParseLargeMapText(benchmark::State& state) {
  for (auto _ : state) {
    json::value v = json::parse(LargeMapText());
    benchmark::DoNotOptimize(v);
  }
}

void BM_ReadLargeMapFromDom(benchmark::State& state) {
  const json::value dom = json::parse(LargeMapText());
  for (auto _ : state) {
    auto record = RecordFromJson<UnityBridgeDataReportEventParams>(dom);
    benchmark::DoNotOptimize(record);
  }
}

// Writing the record's text, and the module's writer on its DOM, each against Boost's
// serializer on that DOM, in alternating rounds.
constexpr int kRound = 64;

void BM_WritingRounds(benchmark::State& state) {
  const json::value dom = json::parse(SampleText());
  const auto record = SampleSession();
  const auto boost = [&] {
    for (int i = 0; i < kRound; ++i) {
      std::string text = json::serialize(dom);
      benchmark::DoNotOptimize(text);
    }
  };
  tn::bench::AlternatingRounds recordText;
  tn::bench::AlternatingRounds writer;
  for (auto _ : state) {
    recordText.Run(boost, [&] {
      for (int i = 0; i < kRound; ++i) {
        std::string text;
        AppendRecordJson(text, record);
        benchmark::DoNotOptimize(text);
      }
    });
    writer.Run(boost, [&] {
      for (int i = 0; i < kRound; ++i) {
        std::string text = tn::json::Serialize(dom);
        benchmark::DoNotOptimize(text);
      }
    });
  }
  state.counters["record_text_ratio"] = recordText.measuredNs() / recordText.baselineNs();
  state.counters["writer_ratio"] = writer.measuredNs() / writer.baselineNs();
}

BENCHMARK(BM_ParseText);
BENCHMARK(BM_ReadRecordFromDom);
BENCHMARK(BM_ParseLargeMapText);
BENCHMARK(BM_ReadLargeMapFromDom);
BENCHMARK(BM_BoostSerializeDom);
BENCHMARK(BM_SerializeDom);
BENCHMARK(BM_AppendRecordText);
BENCHMARK(BM_WriteRecordText);
BENCHMARK(BM_WriteRecordTextInArena);
BENCHMARK(BM_WriteRecordDom);
BENCHMARK(BM_WritingRounds)->Iterations(3000)->Repetitions(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("record text: %zu bytes\n", SampleText().size());
  reporter.PrintRatio("BM_ReadRecordFromDom", "BM_ParseText", 1.0);
  reporter.PrintRatio("BM_ReadLargeMapFromDom", "BM_ParseLargeMapText", 1.0);
  const std::string rounds = "BM_WritingRounds/iterations:3000/repeats:1";
  if (const std::optional<double> r = reporter.Counter(rounds + ".record_text_ratio")) {
    std::printf("record text / boost::json::serialize, fastest rounds = %.3f (goal <= 1.2: %s)\n",
                *r, *r <= 1.2 ? "met" : "NOT met");
  }
  if (const std::optional<double> r = reporter.Counter(rounds + ".writer_ratio")) {
    std::printf(
        "module's writer / boost::json::serialize on the DOM, fastest rounds = %.3f (goal <= "
        "1.2: %s)\n",
        *r, *r <= 1.2 ? "met" : "NOT met");
  }
  reporter.PrintRatio("BM_AppendRecordText", "BM_BoostSerializeDom", 0);
  reporter.PrintRatio("BM_SerializeDom", "BM_BoostSerializeDom", 0);
  reporter.PrintRatio("BM_WriteRecordText", "BM_BoostSerializeDom", 0);
  reporter.PrintRatio("BM_WriteRecordTextInArena", "BM_BoostSerializeDom", 0);
  reporter.PrintRatio("BM_WriteRecordDom", "BM_BoostSerializeDom", 0);
  benchmark::Shutdown();
  return 0;
}
