// tn-host run as a program, on the build's demo content: its exit status says how the
// launch ended (0 completed, 1 stopped, 2 bad usage, 3 not in time), the --json summary
// holds every fact with its type, and the manual clock completes the launch however fast
// it steps, since module time waits for the module's file work.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "tests/support/trace_validator.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

struct HostRun {
  int status = -1;
  std::string out;  // standard output and error together
};

HostRun RunProgram(const std::string& program, const std::string& args) {
  const std::string command = program + " " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  HostRun r;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) r.out.append(buffer, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
HostRun RunHost(const std::string& args) { return RunProgram(TN_HOST_BIN, args); }

json::object ReadJson(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  json::error_code ec;
  json::value v = json::parse(text.str(), ec);
  if (ec || !v.is_object()) {
    ADD_FAILURE() << file << " is not a JSON object: " << text.str();
    return {};
  }
  return v.get_object();
}

// Every member of the summary, with its type: scripts read these.
void ExpectSummarySchema(const json::object& s) {
  const std::pair<const char*, json::kind> members[] = {
      {"frames", json::kind::int64},    {"heldFrames", json::kind::int64},
      {"nodes", json::kind::array},     {"logo", json::kind::object},
      {"homePage", json::kind::array},  {"downloads", json::kind::array},
      {"warnings", json::kind::array},  {"errors", json::kind::array},
      {"telemetry", json::kind::array}, {"counters", json::kind::object},
      {"exit", json::kind::object},
  };
  for (const auto& [name, kind] : members) {
    const json::value* v = s.if_contains(name);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(v->kind(), kind) << name;
  }
  EXPECT_TRUE(s.at("moduleSeconds").is_number());
  EXPECT_TRUE(s.at("wallSeconds").is_number());
  EXPECT_TRUE(s.at("package").is_object() || s.at("package").is_null());
  const json::object& exit = s.at("exit").as_object();
  EXPECT_TRUE(exit.at("status").is_int64());
  EXPECT_TRUE(exit.at("reason").is_string());
  EXPECT_TRUE(exit.at("text").is_string());
  EXPECT_TRUE(s.at("logo").at("completed").is_bool());
  for (const json::value& n : s.at("nodes").as_array()) {
    EXPECT_TRUE(n.at("name").is_string());
    EXPECT_TRUE(n.at("startFrame").is_int64());
    for (const char* ms : {"moduleMs", "wallMs", "mainThreadMs"}) {
      EXPECT_TRUE(n.at(ms).is_number() || n.at(ms).is_null()) << ms;
    }
  }
}

class TnHostRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tn_host_run_XXXXXX").string();
    m_Dir = ::mkdtemp(pattern.data());
    fs::create_directories(m_Dir / "empty/builtin");
  }
  void TearDown() override { fs::remove_all(m_Dir); }
  std::string P(const std::string& rel) const { return (m_Dir / rel).string(); }
  std::string Demo(const std::string& extra) const {
    return std::string("--demo ") + TN_DEMO_CONTENT + " --data-dir " + P("data") +
           " --clock manual --json " + P("summary.json") + " " + extra;
  }
  fs::path m_Dir;
};

TEST_F(TnHostRunTest, TheManualClockCompletesTheLaunchColdAndWarm) {
  for (const bool warm : {false, true}) {
    SCOPED_TRACE(warm ? "warm" : "cold");
    const HostRun r = RunHost(Demo(warm ? "--quiet" : "--fresh --quiet"));
    EXPECT_EQ(r.status, 0) << r.out;
    // Quiet: the summary, and no progress or console lines.
    EXPECT_NE(r.out.find("tn-host: launch summary"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[launch] ["), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[console log]"), std::string::npos) << r.out;
    const json::object s = ReadJson(m_Dir / "summary.json");
    ExpectSummarySchema(s);
    EXPECT_EQ(s.at("exit").at("reason"), "completed");
    EXPECT_EQ(s.at("exit").at("status"), 0);
    EXPECT_EQ(s.at("logo").at("completed"), true);
    EXPECT_EQ(s.at("package").at("warmLaunch"), warm);
    ASSERT_GE(s.at("nodes").as_array().size(), 5u);
    for (const json::value& n : s.at("nodes").as_array()) {
      EXPECT_TRUE(n.at("endFrame").is_int64()) << n;
      EXPECT_LE(n.at("mainThreadMs").to_number<double>(), n.at("wallMs").to_number<double>() + 1e-3)
          << n;
    }
    EXPECT_EQ(s.at("errors").as_array().size(), 0u) << s.at("errors");
  }
}

TEST_F(TnHostRunTest, TheExitStatusSaysHowTheRunEnded) {
  const struct {
    const char* what;
    std::string args;
    int status;
    const char* reason;  // nullptr: no summary is written
    const char* says;
  } cases[] = {
      {"a launch that stops",
       "--demo " + P("empty") + " --data-dir " + P("data") + " --clock manual --json " +
           P("summary.json"),
       1, "stopped", "tn-host: launch flow stopped: AssetInitNode: "},
      // Less than one frame of module time: the run ends after its first frame, and no
      // launch completes in one (its files are checked on workers first).
      {"a launch given too little time", Demo("--fresh --fps 10 --seconds 0.05"), 3, "notInTime",
       "tn-host: the launch did not complete within 0.05 s of module time (--seconds)"},
      {"a module that cannot start",
       "--demo " + P("nowhere") + " --clock manual --json " + P("summary.json"), 1, "notStarted",
       "tn-host: the module did not start: "},
      {"a bad command line", Demo("--seconds=-1"), 2, nullptr,
       "tn-host: --seconds: needs a positive number, got \"-1\"\nusage: tn-host [options]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(m_Dir / "summary.json");
    const HostRun r = RunHost(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    if (c.reason == nullptr) {
      EXPECT_FALSE(fs::exists(m_Dir / "summary.json"));
      continue;
    }
    const json::object s = ReadJson(m_Dir / "summary.json");
    ExpectSummarySchema(s);
    EXPECT_EQ(s.at("exit").at("reason"), c.reason);
    EXPECT_EQ(s.at("exit").at("status"), c.status);
  }
}

// The next app build ships its built-in package under the version of the one before, with
// other bytes (a rebuilt code bundle, another greeting), on a device that reaches no
// server: every launch of it runs its own package.
TEST_F(TnHostRunTest, ANewBuildWhoseBuiltInPackageKeepsItsVersionLaunchesItsOwn) {
  const fs::path content = TN_DEMO_CONTENT;
  fs::copy(content / "package", m_Dir / "before", fs::copy_options::recursive);
  std::ofstream(m_Dir / "before/home_greeting.txt", std::ios::trunc) << "A different greeting.\n";
  std::ofstream(m_Dir / "before/GameTemplateAppBridge.so", std::ios::app | std::ios::binary)
      << '\0';
  for (const std::string& args :
       {"build " + P("before/recipe.json") + " --version 1.0.0 --key " +
            (content / "keys/demo_private.pem").string() + " --out " + P("root"),
        "builtin " + P("root") + " --package DefaultPackage --version 1.0.0 --out " +
            P("demo_before/builtin")}) {
    const HostRun pack = RunProgram(TN_PACK_BIN, args);
    ASSERT_EQ(pack.status, 0) << pack.out;
  }
  fs::copy_file(content / "package_public.pem", m_Dir / "demo_before/package_public.pem");
  std::stringstream greeting;
  greeting << std::ifstream(content / "package/home_greeting.txt").rdbuf();

  const struct {
    const char* what;
    std::string args;
    std::string greeting;
  } launches[] = {
      {"the build before",
       "--demo " + P("demo_before") + " --data-dir " + P("data") +
           " --clock manual --fresh --quiet --json " + P("summary.json"),
       "A different greeting."},
      {"the new build's first launch", Demo("--quiet"), greeting.str()},
      {"the one after", Demo("--quiet"), greeting.str()},
  };
  for (const auto& launch : launches) {
    SCOPED_TRACE(launch.what);
    const HostRun r = RunHost(launch.args);
    ASSERT_EQ(r.status, 0) << r.out;
    const json::object s = ReadJson(m_Dir / "summary.json");
    ASSERT_EQ(s.at("homePage").as_array().size(), 1u) << s.at("homePage");
    const std::string shown = launch.greeting.substr(0, launch.greeting.find_last_not_of('\n') + 1);
    EXPECT_EQ(s.at("homePage").at(0).as_string(), "TNHomePage: greeting: " + shown);
  }
}

// The default output is for a person watching a launch: progress and the host's answers,
// no console chatter; --verbose prints every line once, with its source.
TEST_F(TnHostRunTest, VerboseShowsEveryLineOnceAndTheDefaultOnlyWhatMatters) {
  const HostRun normal = RunHost(Demo("--fresh"));
  EXPECT_EQ(normal.status, 0) << normal.out;
  EXPECT_NE(normal.out.find("[launch] ["), std::string::npos);
  EXPECT_NE(normal.out.find("[bridge request] config.getAppVersion"), std::string::npos);
  EXPECT_EQ(normal.out.find("[console log]"), std::string::npos);
  EXPECT_EQ(normal.out.find("[crash log]"), std::string::npos);
  const HostRun verbose = RunHost(Demo("--fresh --verbose"));
  EXPECT_EQ(verbose.status, 0) << verbose.out;
  EXPECT_NE(verbose.out.find("[console log] [WorkEntranceNode::Start]AssetInitNode"),
            std::string::npos);
  EXPECT_NE(verbose.out.find("[crash log] "), std::string::npos);
  EXPECT_EQ(verbose.out.find("[realtime info] [WorkEntranceNode::Start]AssetInitNode"),
            std::string::npos)
      << "a console line the realtime console echoes is printed once";
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The validator itself: what viewers refuse, it refuses.
TEST(TraceValidatorTest, RefusesACutEventAndSpansThatOverlapOnOneTrack) {
  const std::string head =
      R"([{"name":"thread_name","ph":"M","pid":1,"tid":1,"args":{"name":"main"}})";
  const std::string outer = R"(,{"pid":1,"tid":1,"ph":"X","cat":"c","name":"a","ts":0,"dur":10})";
  const struct {
    std::string text;
    bool terminated;
    bool valid;
  } cases[] = {
      {head + outer + "]", true, true},
      {head + outer, false, true},  // killed: no closing bracket
      {head + outer, true, false},
      {head + outer + R"(,{"pid":1,"tid":1,"ph":"X")", false, false},  // cut in an event
      {head + outer + R"(,{"pid":1,"tid":1,"ph":"X","cat":"c","name":"b","ts":5,"dur":10}])", true,
       false},  // overlaps "a" without nesting
      {head + outer + R"(,{"pid":1,"tid":2,"ph":"X","cat":"c","name":"b","ts":5,"dur":10}])", true,
       true},  // the same on another track
      {head + outer + R"(,{"pid":1,"tid":1,"ph":"X","cat":"c","name":"b","ts":2,"dur":8}])", true,
       true},  // nested, ending with it
      {head + R"(,{"pid":1,"tid":1,"ph":"X","name":"no ts","dur":1}])", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> problems;
    tn::testing::ValidateTrace(c.text, problems, c.terminated);
    EXPECT_EQ(problems.empty(), c.valid) << ::testing::PrintToString(problems);
  }
}

std::vector<json::object> Events(const std::vector<json::object>& all, std::string_view cat) {
  std::vector<json::object> out;
  for (const json::object& e : all) {
    const json::value* c = e.if_contains("cat");
    if (c && c->is_string() && c->get_string() == cat) out.push_back(e);
  }
  return out;
}

// A launch's timeline as viewers read it: frames on the main track, nodes on their own,
// each worker thread's verification and bundle reads on its own; a failed node says why.
TEST_F(TnHostRunTest, TheTimelineNestsOnEveryTrackAndAFailedNodeSaysWhy) {
  const fs::path trace = m_Dir / "trace.json";
  const HostRun ok = RunHost(Demo("--fresh --quiet --trace " + trace.string()));
  ASSERT_EQ(ok.status, 0) << ok.out;
  std::vector<std::string> problems;
  const auto events = tn::testing::ValidateTrace(ReadText(trace), problems, true);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  const auto nodes = Events(events, "launch");
  ASSERT_GE(nodes.size(), 5u);
  for (const json::object& n : nodes) EXPECT_EQ(n.at("tid"), 2) << n;
  for (const json::object& f : Events(events, "frame")) EXPECT_EQ(f.at("tid"), 1) << f;
  const auto verified = Events(events, "verify");
  ASSERT_FALSE(verified.empty()) << "a cold launch hashes its built-in bundles on workers";
  for (const json::object& v : verified) {
    EXPECT_GE(v.at("tid").as_int64(), 100) << v;
    EXPECT_GT(v.at("args").at("bytes").as_int64(), 0) << v;
  }
  bool read = false;
  for (const json::object& f : Events(events, "files"))
    read = read || std::string_view(f.at("name").as_string()).starts_with("read bundle ");
  EXPECT_TRUE(read) << "bundle reads run on a worker's track";

  const HostRun failed = RunHost("--demo " + P("empty") + " --data-dir " + P("data2") +
                                 " --clock manual --quiet --trace " + trace.string());
  ASSERT_EQ(failed.status, 1) << failed.out;
  const auto failedEvents = tn::testing::ValidateTrace(ReadText(trace), problems, true);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  bool said = false;
  for (const json::object& n : Events(failedEvents, "launch")) {
    if (n.at("name") != "AssetInitNode") continue;
    said = std::string_view(n.at("args").at("error").as_string()).find("no manifest public key") !=
           std::string_view::npos;
  }
  EXPECT_TRUE(said) << "the failed node's event carries its reason";
}

// A process killed in the middle of its launch leaves whole events: the file is the
// array without its closing bracket.
TEST_F(TnHostRunTest, AKilledProcessLeavesATimelineOfWholeEvents) {
  const fs::path trace = m_Dir / "trace.json";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string demo = TN_DEMO_CONTENT;
    const std::string data = P("data");
    const std::string file = trace.string();
    ::execl(TN_HOST_BIN, TN_HOST_BIN, "--demo", demo.c_str(), "--data-dir", data.c_str(), "--fresh",
            "--quiet", "--seconds", "30", "--trace", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The steady clock: frames at the device's rate, so the run is in its launch for a
  // while; it is killed once its timeline holds a few dozen events.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < bound) {
    std::error_code ec;
    const auto size = fs::file_size(trace, ec);
    if (!ec && size > 3000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
  std::vector<std::string> problems;
  const auto events = tn::testing::ValidateTrace(ReadText(trace), problems, false);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  EXPECT_GT(events.size(), 10u);
}

}  // namespace
