// One module per data folder, across processes: this test program runs itself as the
// child that creates the second module.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/host/host_test_support.h"
#include "tovana/module.h"

// POSIX leaves this declaration to the program. SpawnChild copies the list so the child keeps the
// parent's environment.
extern char** environ;

namespace tn::host {
namespace {

using tn::test::TempDir;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls with a 1 ms sleep, up to 20000 times, so it gives up after at least 20 seconds. The
// condition is asked once more at the end and must bear being called repeatedly.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 20000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// Run as a child: creates a module on TN_LOCK_DIR/data, writes the outcome to TN_LOCK_OUT
// and, once created, holds the module until TN_LOCK_OUT.release exists.
TEST(DataFolderLockChild, CreateOnTheFolder) {
  const char* dir = std::getenv("TN_LOCK_DIR");
  const char* out = std::getenv("TN_LOCK_OUT");
  // In an ordinary run of the program the variables are unset and the test is skipped.
  if (!dir || !out) GTEST_SKIP() << "only runs as the lock test's child";
  const boost::json::object config = {{"builtinDir", (fs::path(dir) / "builtin").string()},
                                      {"dataDir", (fs::path(dir) / "data").string()},
                                      {"clock", "manual"}};
  tn_module* m =
      tn_module_create(boost::json::serialize(config).c_str(), nullptr, nullptr, nullptr);
  {
    // Written under another name in a block that closes the file, then renamed, so a parent that
    // waits for the file to exist cannot read half an outcome.
    std::ofstream(std::string(out) + ".tmp")
        << (m ? std::string("created") : "failed: " + std::string(tn_last_error()));
  }
  fs::rename(std::string(out) + ".tmp", out);
  // A refused module still ends the child with exit code 0; the parent learns of the refusal from
  // the file.
  if (m == nullptr) return;
  tn_module_frame(m, 0.016);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(std::string(out) + ".release"); }));
  tn_module_destroy(m);
}

pid_t SpawnChild(const fs::path& dir, const fs::path& out) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=DataFolderLockChild.CreateOnTheFolder";
  std::vector<std::string> env = {"TN_LOCK_DIR=" + dir.string(), "TN_LOCK_OUT=" + out.string()};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which therefore must not change until the spawn
  // is done.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  return pid;
}

// Blocks until the child ends and reaps it, so call it once per child. Death by a signal counts as
// false.
bool Exited0(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string BusyText(const TempDir& dir, pid_t holder) {
  return "failed: dataDir \"" + (dir.path() / "data").string() +
         "\" is in use by another module (process " + std::to_string(holder) +
         "); one module per data folder";
}

TEST(DataFolderLockTest, ASecondModuleOnTheFolderFailsAtOnceNamingItAndItsHolder) {
  TempDir dir;
  tn_module* m = tn_module_create(boost::json::serialize(tn::test::BaseConfig(dir)).c_str(),
                                  nullptr, nullptr, nullptr);
  ASSERT_NE(m, nullptr) << tn_last_error();
  const fs::path out = dir.path() / "child1";
  const pid_t busy = SpawnChild(dir.path(), out);
  ASSERT_TRUE(Exited0(busy));
  // The holder named is this process, since its own module has the folder.
  EXPECT_EQ(ReadAll(out), BusyText(dir, ::getpid()));

  // Destroying the module frees the folder.
  tn_module_destroy(m);
  const fs::path later = dir.path() / "child2";
  // The release file exists before the child starts, so the child creates its module, runs a frame
  // and exits without waiting.
  std::ofstream(later.string() + ".release") << "";
  ASSERT_TRUE(Exited0(SpawnChild(dir.path(), later)));
  EXPECT_EQ(ReadAll(later), "created");
}

TEST(DataFolderLockTest, TwoProcessesStartedAtOnceOnAColdFolderGetOneModule) {
  TempDir dir;
  fs::create_directories(dir.path() / "builtin");
  const fs::path outs[2] = {dir.path() / "a", dir.path() / "b"};
  const pid_t pids[2] = {SpawnChild(dir.path(), outs[0]), SpawnChild(dir.path(), outs[1])};
  // Both outcomes are awaited before either release file is written. The winner thus still holds
  // its module while the other tries, and the loser cannot succeed merely by coming late.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(outs[0]) && fs::exists(outs[1]); }));
  const std::string results[2] = {ReadAll(outs[0]), ReadAll(outs[1])};
  // If neither child succeeded this picks the second, and the next check fails.
  const int winner = results[0] == "created" ? 0 : 1;
  EXPECT_EQ(results[winner], "created");
  EXPECT_EQ(results[1 - winner], BusyText(dir, pids[winner]));
  for (const fs::path& out : outs) std::ofstream(out.string() + ".release") << "";
  EXPECT_TRUE(Exited0(pids[0]));
  EXPECT_TRUE(Exited0(pids[1]));
}

}  // namespace
}  // namespace tn::host
