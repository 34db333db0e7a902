#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/atomic_file.h"
#include "engine/durable_write_lane.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/prefs.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/lane_gate.h"
#include "tests/support/memory_file_system.h"

namespace tn::engine {
namespace {

namespace fs = std::filesystem;

class PrefsTest : public ::testing::Test {
 protected:
  PrefsTest() {
    char pattern[] = "/tmp/tn_prefs_XXXXXX";
    dir = ::mkdtemp(pattern);
    file = dir / "player_prefs.json";
  }
  ~PrefsTest() override { fs::remove_all(dir); }
  fs::path dir;
  fs::path file;
};

TEST_F(PrefsTest, ValuesKeepTheirTypeAndSurviveASave) {
  {
    PrefsStore prefs(file);
    prefs.SetString("version", "1.2.0");
    prefs.SetString("raw", std::string("bad \xff utf8 \0 inside\0", 20));
    prefs.SetInt("runs", -7);
    prefs.SetFloat("scale", 0.1f);
    prefs.SetFloat("nan", std::numeric_limits<float>::quiet_NaN());
    prefs.SetFloat("inf", -std::numeric_limits<float>::infinity());
    prefs.SetInt("retyped", 3);
    prefs.SetString("retyped", "now text");  // another type replaces the value
    prefs.SetString("gone", "x");
    prefs.DeleteKey("gone");
    ASSERT_TRUE(prefs.Save());
  }
  PrefsStore loaded(file);
  EXPECT_EQ(loaded.GetString("version"), "1.2.0");
  EXPECT_EQ(loaded.GetString("raw"), std::string("bad \xff utf8 \0 inside\0", 20));
  EXPECT_EQ(loaded.GetInt("runs"), -7);
  EXPECT_EQ(loaded.GetFloat("scale"), 0.1f);
  EXPECT_TRUE(std::isnan(loaded.GetFloat("nan")));
  EXPECT_EQ(loaded.GetFloat("inf"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(loaded.GetString("retyped"), "now text");
  EXPECT_EQ(loaded.GetInt("retyped", 42), 42);  // read as another type: the default
  EXPECT_FALSE(loaded.HasKey("gone"));
  EXPECT_EQ(loaded.GetString("missing", "dflt"), "dflt");
}

TEST_F(PrefsTest, UnsavedChangesAreNotOnDisk) {
  PrefsStore prefs(file);
  prefs.SetInt("a", 1);
  EXPECT_FALSE(PrefsStore(file).HasKey("a"));
}

TEST_F(PrefsTest, FailedSaveKeepsThePreviousFile) {
  PrefsStore prefs(file);
  prefs.SetString("k", "old");
  ASSERT_TRUE(prefs.Save());
  prefs.SetString("k", "new");
  std::vector<std::pair<int, std::string>> lines;
  Console::SetSink([&](int channel, std::string_view text) { lines.emplace_back(channel, text); });
  {
    test::FileSizeLimit limit(4);  // the temporary file cannot be written whole
    EXPECT_FALSE(prefs.Save());
  }
  Console::SetSink(nullptr);
  EXPECT_EQ(PrefsStore(file).GetString("k"), "old");
  // Never silent: the warning says which file and the system's reason.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, 1);
  EXPECT_EQ(lines[0].second, "PlayerPrefs: could not save " + file.string() + ": File too large");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir), {}), std::vector<fs::path>{file});
}

TEST_F(PrefsTest, UnreadableFileStartsEmpty) {
  std::ofstream(file) << "{\"k\": {\"s\": \"trunc";
  PrefsStore prefs(file);
  EXPECT_FALSE(prefs.HasKey("k"));
  prefs.SetString("k", "v");
  EXPECT_TRUE(prefs.Save());
  EXPECT_EQ(PrefsStore(file).GetString("k"), "v");
}

TEST_F(PrefsTest, ConcurrentSavesNeverMixTheirTexts) {
  PrefsStore prefs(file);
  std::vector<std::thread> savers;
  for (int t = 0; t < 4; ++t) {
    savers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        prefs.SetString("k" + std::to_string(t), std::string(2000, static_cast<char>('a' + t)));
        EXPECT_TRUE(prefs.Save());
      }
    });
  }
  for (auto& s : savers) s.join();
  PrefsStore loaded(file);
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(loaded.GetString("k" + std::to_string(t)),
              std::string(2000, static_cast<char>('a' + t)));
  }
}

// A child process saves generation after generation and is killed in the middle of a save.
// What it leaves must be one whole generation: every key of the same one.
TEST_F(PrefsTest, ProcessKilledDuringSaveLeavesOneWholeGeneration) {
  constexpr int kKeys = 300;
  auto fill = [&](PrefsStore& prefs, const std::string& generation) {
    for (int k = 0; k < kKeys; ++k) {
      prefs.SetString("key" + std::to_string(k), generation + std::string(200, 'x'));
    }
  };
  {
    PrefsStore prefs(file);
    fill(prefs, "old");
    ASSERT_TRUE(prefs.Save());
  }
  for (int round = 0; round < 12; ++round) {
    // The child announces each save on `ready` and, once it is written, waits for `go`
    // before the next one: so it is never further than the save it announced last.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      PrefsStore prefs(file);
      for (int generation = 0;; ++generation) {
        fill(prefs, "gen" + std::to_string(generation));
        char tick = 1;
        if (::write(ready[1], &tick, 1) != 1) ::_exit(3);
        prefs.Save();
        if (::read(go[0], &tick, 1) != 1) ::_exit(4);
      }
    }
    ::close(ready[1]);
    ::close(go[0]);
    // Let saves 0..round-1 finish, then kill as soon as save `round` is announced.
    char tick = 0;
    for (int i = 0; i <= round; ++i) {
      ASSERT_EQ(::read(ready[0], &tick, 1), 1);
      if (i < round) {
        ASSERT_EQ(::write(go[1], &tick, 1), 1);
      }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(go[1]);
    ASSERT_TRUE(WIFSIGNALED(status));

    PrefsStore loaded(file);
    // A save the kill cut short leaves its temporary file; the next load removes it.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir), {}), std::vector<fs::path>{file})
        << "round " << round;
    const std::string first = loaded.GetString("key0");
    ASSERT_FALSE(first.empty()) << "round " << round;
    for (int k = 1; k < kKeys; ++k) {
      ASSERT_EQ(loaded.GetString("key" + std::to_string(k)), first) << "round " << round;
    }
    // The old values or the new ones: the last finished save, or the one cut short.
    const std::string generation = first.substr(0, first.find('x'));
    const std::string previous = round == 0 ? "old" : "gen" + std::to_string(round - 1);
    const std::string current = "gen" + std::to_string(round);
    EXPECT_TRUE(generation == previous || generation == current)
        << "round " << round << " found " << generation;
  }
}

// A disk that fails a save: the file keeps the last saved values, the store keeps the
// newer ones for the next save, and the people on call read why.
TEST(PrefsFaultTest, AFullDiskOrAFailedRenameLosesNothing) {
  struct Case {
    const char* name;
    void (*fault)(test::MemoryFileSystem&);
    const char* reason;
  };
  const Case cases[] = {
      {"full disk", [](test::MemoryFileSystem& f) { f.FillDiskAfter(8); },
       "No space left on device"},
      {"failed rename", [](test::MemoryFileSystem& f) { f.FailRenames(EIO); },
       "Input/output error"},
      {"failed fsync", [](test::MemoryFileSystem& f) { f.FailSyncs(EIO); }, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = std::make_shared<test::MemoryFileSystem>();
    const fs::path file = "/data/player_prefs.json";
    PrefsStore prefs(file, files);
    prefs.SetString("ResourceVersion", "1.0");
    ASSERT_TRUE(prefs.Save());
    const auto saved = files->Contents(file);

    prefs.SetString("ResourceVersion", "2.0");
    prefs.SetInt("WarmupUnfinishedRuns", 1);
    c.fault(*files);
    std::vector<std::pair<int, std::string>> lines;
    Console::SetSink(
        [&](int channel, std::string_view text) { lines.emplace_back(channel, text); });
    EXPECT_FALSE(prefs.Save());
    Console::SetSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 1);
    EXPECT_EQ(lines[0].second,
              std::string("PlayerPrefs: could not save /data/player_prefs.json: ") + c.reason);

    EXPECT_EQ(files->Contents(file), saved);
    EXPECT_EQ(files->Files(), std::vector<fs::path>{file});
    EXPECT_EQ(PrefsStore(file, files).GetString("ResourceVersion"), "1.0");
    EXPECT_EQ(prefs.GetString("ResourceVersion"), "2.0");
    EXPECT_EQ(prefs.GetInt("WarmupUnfinishedRuns"), 1);

    files->ClearFaults();
    ASSERT_TRUE(prefs.Save());
    PrefsStore reloaded(file, files);
    EXPECT_EQ(reloaded.GetString("ResourceVersion"), "2.0");
    EXPECT_EQ(reloaded.GetInt("WarmupUnfinishedRuns"), 1);
  }
}

// A save the file already matches writes nothing (a launch saves after every step, most
// of them changing nothing); any change, in the store or to the file behind its back,
// is written.
TEST(PrefsFaultTest, ASaveTheFileAlreadyHoldsWritesNothing) {
  auto files = std::make_shared<test::MemoryFileSystem>();
  const fs::path file = "/data/player_prefs.json";
  {
    PrefsStore first(file, files);
    first.SetInt("HaveShownLogo", 1);
    first.SetString("ResourceVersion", "1.0");
    ASSERT_TRUE(first.Save());
  }
  const std::string saved = files->Contents(file).value();
  PrefsStore prefs(file, files);
  const auto writesAfter = [&](auto change) {
    const int before = files->renames();
    change();
    EXPECT_TRUE(prefs.Save());
    return files->renames() - before;
  };
  EXPECT_EQ(writesAfter([] {}), 0);
  EXPECT_EQ(writesAfter([&] { prefs.SetInt("HaveShownLogo", 1); }), 0);
  EXPECT_EQ(writesAfter([&] { prefs.DeleteKey("NotThere"); }), 0);
  EXPECT_EQ(files->Contents(file), saved);

  EXPECT_EQ(writesAfter([&] { prefs.SetString("ResourceVersion", "2.0"); }), 1);
  EXPECT_EQ(writesAfter([] {}), 0);
  EXPECT_EQ(PrefsStore(file, files).GetString("ResourceVersion"), "2.0");

  // Removed or rewritten behind the store's back: the next save puts its values back.
  ASSERT_EQ(files->Remove(file), 0);
  EXPECT_EQ(writesAfter([] {}), 1);
  files->AddFile(file, R"({"ResourceVersion":{"s":"other"}})");
  EXPECT_EQ(writesAfter([] {}), 1);
  EXPECT_EQ(PrefsStore(file, files).GetString("ResourceVersion"), "2.0");

  // A failed save is not taken for a written one.
  prefs.SetInt("HaveShownLogo", 2);
  files->FailRenames(EIO);
  Console::SetSink([](int, std::string_view) {});
  EXPECT_FALSE(prefs.Save());
  Console::SetSink(nullptr);
  files->ClearFaults();
  EXPECT_EQ(writesAfter([] {}), 1);
  EXPECT_EQ(PrefsStore(file, files).GetInt("HaveShownLogo"), 2);
}

// A file the store reads only in part (an entry of no known type) is rewritten in full at
// the next save, as before.
TEST(PrefsFaultTest, AFileReadInPartIsRewrittenAtTheNextSave) {
  auto files = std::make_shared<test::MemoryFileSystem>();
  const fs::path file = "/data/player_prefs.json";
  files->AddFile(file, R"({"a":{"i":1},"odd":{"x":true}})");
  PrefsStore prefs(file, files);
  const int before = files->renames();
  EXPECT_TRUE(prefs.Save());
  EXPECT_EQ(files->renames() - before, 1);
  EXPECT_EQ(files->Contents(file), R"({"a":{"i":1}})");
}

// A file that does not parse is kept aside (the last one only) with a warning that names
// it and why, the store starts empty, and the next save writes the file anew.
TEST(PrefsFaultTest, ADamagedFileIsKeptAsideWithAWarningAndTheStoreStartsEmpty) {
  const fs::path file = "/data/player_prefs.json";
  const fs::path aside = "/data/player_prefs.json.corrupt";
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  };
  const Case cases[] = {
      {"garbage", "\x89PNG\r\n", "syntax error"},
      {"cut", R"({"K_NextDefaultPackageVersion":{"s":"1.2)", "incomplete JSON"},
      {"empty", "", "incomplete JSON"},
      {"not an object", R"(["a"])", "not a JSON object"},
      {"over the bound", std::string(PrefsStore::MaxFileBytes + 1, ' '), "over 67108864 bytes"},
  };
  auto files = std::make_shared<test::MemoryFileSystem>();
  files->AddFile(aside, "an older damaged file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files->AddFile(file, c.bytes);
    std::vector<std::string> lines;
    Console::SetSink([&](int, std::string_view text) { lines.emplace_back(text); });
    PrefsStore prefs(file, files);
    Console::SetSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("PlayerPrefs: /data/player_prefs.json is damaged (", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("kept as /data/player_prefs.json.corrupt"), std::string::npos);
    EXPECT_EQ(files->Contents(aside), c.bytes);
    EXPECT_FALSE(files->Exists(file));
    EXPECT_FALSE(prefs.HasKey("K_NextDefaultPackageVersion"));

    prefs.SetString("K_NextDefaultPackageVersion", "1.3.0");
    ASSERT_TRUE(prefs.Save());
    EXPECT_EQ(PrefsStore(file, files).GetString("K_NextDefaultPackageVersion"), "1.3.0");
  }
}

TEST(PrefsFaultTest, ASaveOverTheBoundFailsAndLeavesTheFileAsItWas) {
  auto files = std::make_shared<test::MemoryFileSystem>();
  const fs::path file = "/data/player_prefs.json";
  PrefsStore prefs(file, files);
  prefs.SetString("ResourceVersion", "1.0");
  ASSERT_TRUE(prefs.Save());
  const auto saved = files->Contents(file);
  prefs.SetString("Huge", std::string(PrefsStore::MaxFileBytes, 'x'));
  std::vector<std::string> lines;
  Console::SetSink([&](int, std::string_view text) { lines.emplace_back(text); });
  EXPECT_FALSE(prefs.Save());
  Console::SetSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("PlayerPrefs: could not save /data/player_prefs.json: ", 0), 0u);
  EXPECT_NE(lines[0].find("over the bound of 67108864"), std::string::npos) << lines[0];
  EXPECT_EQ(files->Contents(file), saved);
  EXPECT_EQ(files->Files(), std::vector<fs::path>{file});
  // Back under the bound, it saves again.
  prefs.DeleteKey("Huge");
  prefs.SetString("ResourceVersion", "2.0");
  ASSERT_TRUE(prefs.Save());
  EXPECT_EQ(PrefsStore(file, files).GetString("ResourceVersion"), "2.0");
}

// The engine hands its file system to the preferences: they load from it and the save
// at quit goes to it, not to the disk.
struct PrefsOnTheEnginesFilesTest : test::EngineFixture {
  PrefsOnTheEnginesFilesTest() : EngineFixture(NoEngineYet{}) {}
};

TEST_F(PrefsOnTheEnginesFilesTest, LoadAndSaveThere) {
  auto files = std::make_shared<test::MemoryFileSystem>();
  files->AddFile("/app/data/player_prefs.json", R"({"runs":{"i":4}})");
  test::EngineFixtureOptions options;
  options.dataDir = "/app/data";
  options.fileSystem = files;
  StartEngine(std::move(options));
  EXPECT_EQ(engine->fileSystem(), files);
  EXPECT_EQ(PlayerPrefs::GetInt("runs"), 4);
  PlayerPrefs::SetInt("runs", 5);
  engine->Quit();
  EXPECT_EQ(PrefsStore("/app/data/player_prefs.json", files).GetInt("runs"), 5);
  EXPECT_FALSE(fs::exists("/app/data"));
}

// On the engine's durable-write lane: a background save returns before its write, saves
// queued behind each other write the file once with the newest values, one is never
// moved past a write posted between them, and a plain Save() returns with the file
// written. A save the file already holds posts nothing.
TEST(PrefsOnALaneTest, BackgroundSavesKeepTheirOrderAndMergeOnlyWhenNothingIsBetween) {
  auto files = std::make_shared<test::MemoryFileSystem>();
  const fs::path file = "/data/player_prefs.json";
  DurableWriteLane lane;
  PrefsStore prefs(file, files, &lane);
  test::LaneGate gate;
  gate.Hold(lane);
  prefs.SetString("CachedBuildinPackageVersion", "1.0.0");
  prefs.SaveInBackground();
  prefs.SetInt("haveShownLogo", 1);
  prefs.SaveInBackground();
  prefs.SetString("InstallId", "abc");
  prefs.SaveInBackground();
  EXPECT_EQ(lane.pending(), 2u) << "the gate and one write for the three saves";
  EXPECT_FALSE(files->Exists(file));
  gate.Open();
  lane.WaitForAll();
  EXPECT_EQ(files->renames(), 1);
  EXPECT_EQ(PrefsStore(file, files).GetString("InstallId"), "abc");
  EXPECT_EQ(PrefsStore(file, files).GetInt("haveShownLogo"), 1);

  prefs.SaveInBackground();
  EXPECT_EQ(lane.pending(), 0u) << "the file holds these values";

  // A record written between two saves sees the first one's values on disk, never the
  // second's.
  test::LaneGate again;
  again.Hold(lane);
  prefs.SetInt("step", 1);
  prefs.SaveInBackground();
  std::optional<int> stepSeenByRecord;
  lane.Post([&] { stepSeenByRecord = PrefsStore(file, files).GetInt("step", -1); });
  prefs.SetInt("step", 2);
  prefs.SaveInBackground();
  EXPECT_EQ(lane.pending(), 4u);
  again.Open();
  prefs.SetInt("step", 3);
  EXPECT_TRUE(prefs.Save());  // waits for its write and those before it
  EXPECT_EQ(lane.pending(), 0u);
  EXPECT_EQ(stepSeenByRecord, 1);
  EXPECT_EQ(PrefsStore(file, files).GetInt("step"), 3);
}

// A background save that fails warns when it fails, with the caller's note, and keeps
// every value in memory: the next save writes them.
TEST(PrefsOnALaneTest, AFailedBackgroundSaveWarnsAndTheNextSaveWritesTheValues) {
  auto files = std::make_shared<test::MemoryFileSystem>();
  const fs::path file = "/data/player_prefs.json";
  DurableWriteLane lane;
  PrefsStore prefs(file, files, &lane);
  prefs.SetString("InstallId", "abc");
  files->FailRenames(EIO);
  std::mutex mutex;
  std::vector<std::string> lines;
  Console::SetSink([&](int, std::string_view text) {
    std::lock_guard lock(mutex);
    lines.emplace_back(text);
  });
  prefs.SaveInBackground("the install id could not be saved");
  lane.WaitForAll();
  Console::SetSink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "PlayerPrefs: could not save /data/player_prefs.json: Input/output error",
                       "the install id could not be saved"}));
  EXPECT_FALSE(files->Exists(file));
  EXPECT_EQ(prefs.GetString("InstallId"), "abc");
  files->ClearFaults();
  prefs.SaveInBackground();
  lane.WaitForAll();
  EXPECT_EQ(PrefsStore(file, files).GetString("InstallId"), "abc");
}

// A child saves in the background and writes a record after each save on the same lane,
// and is killed at a random moment: what it leaves is a prefix of what it posted. A record
// on disk means the save before it is too, and no save is more than one ahead of the
// records.
TEST_F(PrefsTest, AProcessKilledWithWritesOnTheLaneLeavesThemInTheirOrder) {
  const fs::path record = dir / "record";
  std::mt19937 rng(20261231);
  std::uniform_int_distribution<int> killAfterUs(0, 5000);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      auto files = PosixFileSystem::Instance();
      DurableWriteLane lane;
      PrefsStore prefs(file, files, &lane);
      for (int n = prefs.GetInt("n") + 1;; ++n) {
        prefs.SetInt("n", n);
        prefs.SaveInBackground();
        lane.Post([files, record, n] {
          if (WriteFileAtomically(*files, record, std::to_string(n))) ::_exit(3);
        });
        if (n % 16 == 0) lane.WaitForAll();  // a bounded queue
        if (n % 64 == 0) {
          char tick = 1;
          if (::write(ready[1], &tick, 1) != 1) ::_exit(4);
        }
      }
    }
    ::close(ready[1]);
    char tick = 0;
    ASSERT_EQ(::read(ready[0], &tick, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    const int saved = PrefsStore(file).GetInt("n");
    std::ifstream in(record);
    int written = 0;
    in >> written;
    EXPECT_GE(written, 64);
    EXPECT_TRUE(saved == written || saved == written + 1)
        << "saved " << saved << ", record " << written;
  }
}

}  // namespace
}  // namespace tn::engine
