// tn-host run as a program, on the build's demo content: its exit status says how the
// launch ended (0 completed, 1 stopped, 2 bad usage, 3 not in time), the --json summary
// holds every fact with its type, and the manual clock completes the launch however fast
// it steps, since module time waits for the module's file work.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

struct HostRun {
  int status = -1;
  std::string out;  // standard output and error together
};

HostRun RunHost(const std::string& args) {
  const std::string command = std::string(TN_HOST_BIN) + " " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  HostRun r;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) r.out.append(buffer, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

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
      {"a launch given too little time", Demo("--fresh --seconds 0.05"), 3, "notInTime",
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

}  // namespace
