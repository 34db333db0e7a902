/*
 * Checks the trace recorder through a real engine that runs on a manual clock, so event times are
 * exact numbers. An engine made with a trace file installs the active recorder, which spans,
 * counters and worker threads then write to. Destroying the engine closes the recorder and ends
 * the JSON array, so the tests that read events keep the engine in an inner block and parse the
 * file after it. The remaining cases cover an engine with no trace file and one whose file cannot
 * be created.
 */
#include "engine/trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/log.h"

namespace tn::engine {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

struct TraceTest : ::testing::Test {
  // The test's name is part of the path, so tests of one run do not share a folder; TearDown
  // removes it with whatever the recorder wrote.
  fs::path dir = fs::temp_directory_path() /
                 ("tn_trace_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Shared with the engine through its options, so advancing it here moves the engine's time and
  // with it the timestamps in the trace.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  std::unique_ptr<Engine> MakeEngine(const fs::path& traceFile) {
    EngineOptions options;
    options.clock = clock;
    options.traceFile = traceFile;
    auto e = std::make_unique<Engine>(std::move(options));
    e->Boot(nullptr);
    return e;
  }

  // Parsing throws on an unterminated array, so call this once the engine that writes the file is
  // gone.
  static json::array ReadEvents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str()).as_array();
  }

  static std::vector<json::object> Phase(const json::array& events, std::string_view ph) {
    std::vector<json::object> out;
    for (const auto& e : events)
      if (e.as_object().at("ph").as_string() == ph) out.push_back(e.as_object());
    return out;
  }
};

TEST_F(TraceTest, OffByDefaultAndCostsNothing) {
  auto e = MakeEngine({});
  EXPECT_EQ(TraceRecorder::Active(), nullptr);
  { TraceSpan span("launch", "nothing"); }  // must not crash or record
  e->RunFrame();
  EXPECT_EQ(TraceRecorder::Active(), nullptr);
}

TEST_F(TraceTest, FramesSpansAndCountersOnTheEngineClock) {
  const fs::path file = dir / "launch.json";
  {
    auto e = MakeEngine(file);
    ASSERT_NE(TraceRecorder::Active(), nullptr);
    // The clock counts seconds and the trace microseconds: 0.5 here becomes a ts of 500000 for the
    // first frame, and the 0.25 inside the span becomes a dur of 250000.
    clock->Advance(0.5);
    e->RunFrame();
    {
      TraceSpan span("launch", "step \"one\"");
      clock->Advance(0.25);
      TraceRecorder::Active()->Counter("progress", 0.3f);
      TraceRecorder::Active()->Counter("ignored", std::nan(""));
    }
    e->RunFrame();
  }
  EXPECT_EQ(TraceRecorder::Active(), nullptr) << "the engine closes its recorder";

  const json::array events = ReadEvents(file);  // a terminated, valid JSON array
  const auto frames = Phase(events, "X");
  ASSERT_EQ(frames.size(), 3u);  // two frames and the span
  EXPECT_EQ(frames[0].at("name").as_string(), "frame");
  EXPECT_EQ(frames[0].at("args").at("frame").as_int64(), 1);
  EXPECT_DOUBLE_EQ(frames[0].at("ts").to_number<double>(), 500000.0);
  EXPECT_EQ(frames[1].at("name").as_string(), "step \"one\"");
  // Same ts as the first frame, because the clock stands still between that frame and the start of
  // the span.
  EXPECT_DOUBLE_EQ(frames[1].at("ts").to_number<double>(), 500000.0);
  EXPECT_DOUBLE_EQ(frames[1].at("dur").to_number<double>(), 250000.0);
  EXPECT_EQ(frames[2].at("args").at("frame").as_int64(), 2);

  const auto counters = Phase(events, "C");
  ASSERT_EQ(counters.size(), 1u) << "a NaN sample is not written";
  EXPECT_EQ(counters[0].at("name").as_string(), "progress");
  EXPECT_NEAR(counters[0].at("args").at("value").to_number<double>(), 0.3, 1e-6);
  EXPECT_EQ(Phase(events, "M").size(), 3u);  // the process, the main track, the launch track
}

// Worker threads write on tracks of their own, named once each; overlapping spans get
// lanes that no open span holds; a failed span says why.
TEST_F(TraceTest, WorkersLanesAndFailuresKeepEveryTrackNested) {
  const fs::path file = dir / "threads.json";
  {
    auto e = MakeEngine(file);
    // The reference and the worker threads use the engine's recorder, so the threads are joined
    // before the block ends and destroys the engine.
    TraceRecorder& trace = *TraceRecorder::Active();
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([] {
        for (int i = 0; i < 50; ++i) {
          const double start = TraceRecorder::NowIfActive();
          TraceRecorder::CompleteOnWorker("worker", "files", "task", start,
                                          TraceRecorder::NowIfActive());
        }
      });
    }
    // Both lanes are open at once and must differ. After a is released while b is still held, the
    // next request has to return a rather than open a third lane.
    const int a = trace.AcquireLane("download");
    const int b = trace.AcquireLane("download");
    EXPECT_NE(a, b);
    trace.Complete("download", "one", 0, 1, {}, a);
    trace.ReleaseLane(a);
    EXPECT_EQ(trace.AcquireLane("download"), a) << "a free lane is taken again";
    {
      TraceSpan step("assembly", "HotUpdate.dll");
      step.Fail("bad \"image\"");
    }
    for (std::thread& t : workers) t.join();
  }
  const json::array events = ReadEvents(file);
  std::map<int64_t, int> perTrack;
  int named = 0;
  for (const auto& v : events) {
    const json::object& ev = v.as_object();
    if (ev.at("ph") == "M" &&
        std::string_view(ev.at("args").at("name").as_string()).starts_with("worker "))
      ++named;
    // Groups the 200 worker events by track: four threads with 50 spans apiece must give four
    // tracks of 50, so no two threads shared a track.
    if (ev.at("ph") == "X" && ev.at("cat") == "files") ++perTrack[ev.at("tid").as_int64()];
    if (ev.at("ph") == "X" && ev.at("cat") == "assembly") {
      EXPECT_EQ(ev.at("args").at("error"), "bad \"image\"");
    }
  }
  EXPECT_EQ(named, 4);
  ASSERT_EQ(perTrack.size(), 4u);
  for (const auto& [tid, count] : perTrack) EXPECT_EQ(count, 50) << tid;
}

TEST_F(TraceTest, AnUnwritableFileIsAWarningNotAFailure) {
  std::vector<std::string> warnings;
  // Set before the engine is made, because the warning is raised while it starts. The sink writes
  // to a local vector, so it is taken off again right after.
  Console::SetSink([&](int channel, std::string_view text) {
    if (channel == 1) warnings.emplace_back(text);
  });
  // The folder "missing" is not created, so opening the file fails with the system's "No such file
  // or directory", which the warning has to pass on.
  auto e = MakeEngine(dir / "missing" / "folder" / "t.json");
  Console::SetSink(nullptr);
  EXPECT_EQ(TraceRecorder::Active(), nullptr);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("cannot create trace file"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("No such file or directory"), std::string::npos) << warnings[0];
  // The engine must still run a frame with no recorder active.
  e->RunFrame();
}

}  // namespace
}  // namespace tn::engine
