#include "engine/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/memory_file_system.h"

namespace tn::engine {
namespace {

namespace fs = std::filesystem;

FileSystem& Posix() { return *PosixFileSystem::Instance(); }

class AtomicFileTest : public ::testing::Test {
 protected:
  AtomicFileTest() {
    // mkdtemp writes the generated name into this array, so it has to be a writable copy and not a
    // pointer to the literal. Each test gets a fresh folder.
    char pattern[] = "/tmp/tn_atomic_XXXXXX";
    dir = ::mkdtemp(pattern);
  }
  ~AtomicFileTest() override { fs::remove_all(dir); }
  // Reads the bytes without newline translation. A file that cannot be opened comes back as an
  // empty string.
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path dir;
};

TEST_F(AtomicFileTest, ReplacesTheFileWholeAndLeavesNoTemporaryName) {
  const fs::path file = dir / "state.json";
  ASSERT_FALSE(WriteFileAtomically(Posix(), file, "old"));
  ASSERT_FALSE(WriteFileAtomically(Posix(), file, std::string(100000, 'n')));
  EXPECT_EQ(Read(file), std::string(100000, 'n'));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir), {}), std::vector<fs::path>{file});
}

TEST_F(AtomicFileTest, ConcurrentWritersOfOneFileEachUseTheirOwnTemporaryName) {
  // One shared temporary name made one writer rename the other's bytes into place or find
  // its own gone ("cannot rename to ...: No such file or directory").
  const fs::path file = dir / "install.stamp";
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      const std::string text(4096, static_cast<char>('a' + w));
      for (int i = 0; i < 20; ++i) {
        if (WriteFileAtomically(Posix(), file, text)) ++failures;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string last = Read(file);
  EXPECT_EQ(last, std::string(4096, last.at(0)));  // one writer's text, whole
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir), {}), std::vector<fs::path>{file});
}

TEST_F(AtomicFileTest, AFailedStepSaysWhichWithTheSystemsReasonAndLeavesNothingBehind) {
  // The rename fails: a folder stands at the name.
  const fs::path folder = dir / "taken";
  fs::create_directories(folder / "inside");
  const auto renameFailure = WriteFileAtomically(Posix(), folder, "new");
  ASSERT_TRUE(renameFailure);
  EXPECT_EQ(renameFailure->what, "cannot rename to");
  EXPECT_EQ(renameFailure->err, EISDIR);
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir), {}), std::vector<fs::path>{folder});

  // The temporary file cannot be made: its folder is missing.
  const auto writeFailure = WriteFileAtomically(Posix(), dir / "missing" / "state.json", "new");
  ASSERT_TRUE(writeFailure);
  EXPECT_EQ(writeFailure->what, "cannot write");
  EXPECT_EQ(writeFailure->err, ENOENT);
}

// Every way a disk can fail a save, on the in-memory file system: the previous file stays
// whole and no temporary file is left; a short write is no failure at all.
TEST(AtomicFileFaultTest, EveryFailedStepKeepsThePreviousFile) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*fault)(test::MemoryFileSystem&);
    std::string_view what;  // empty: the save succeeds
    int err;
  };
  const Case cases[] = {
      {"full disk", [](test::MemoryFileSystem& f) { f.FillDiskAfter(10); }, "cannot write", ENOSPC},
      {"failed fsync", [](test::MemoryFileSystem& f) { f.FailSyncs(EIO); }, "cannot write", EIO},
      {"failed rename", [](test::MemoryFileSystem& f) { f.FailRenames(EXDEV); }, "cannot rename to",
       EXDEV},
      {"short writes", [](test::MemoryFileSystem& f) { f.ShortWrites(7); }, "", 0},
  };
  // At 100 bytes the text is longer than the 10 the full disk still takes, so that fault strikes
  // in the middle of the file.
  const std::string next(100, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemoryFileSystem files;
    files.AddFile("/data/state.json", "old");
    c.fault(files);
    const auto failure = WriteFileAtomically(files, "/data/state.json", next);
    // Guards against a case that passes only because its fault was never reached.
    EXPECT_GT(files.faultsHit(), 0);
    if (c.what.empty()) {
      EXPECT_FALSE(failure);
      EXPECT_EQ(files.Contents("/data/state.json"), next);
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->what, c.what);
      EXPECT_EQ(failure->err, c.err);
      EXPECT_EQ(files.Contents("/data/state.json"), "old");
    }
    // The target is the one file left, whether the save worked or not, so no temporary name
    // survives.
    EXPECT_EQ(files.Files(), std::vector<fs::path>{"/data/state.json"});
    // With the fault gone the next save goes through.
    files.ClearFaults();
    EXPECT_FALSE(WriteFileAtomically(files, "/data/state.json", "later"));
    EXPECT_EQ(files.Contents("/data/state.json"), "later");
  }
}

TEST(AtomicFileFaultTest, AStreamedWriteKeepsItsFirstFailureAndIsGoneWhenDropped) {
  test::MemoryFileSystem files;
  files.AddFolder("/cache");
  {
    AtomicFileWrite write(files, "/cache/b.tmp");
    write.Write("first part ");
    // The limit comes after the first write has gone through, so it is the 11 bytes of the second
    // that do not fit.
    files.FillDiskAfter(3);
    write.Write("second part");
    ASSERT_TRUE(write.failure());
    files.ClearFaults();
    write.Write("third part");  // the disk has room again, but the file has a hole
    // Commit has to return the failure kept from the second write. A rename here would put a file
    // under the final name with its middle missing.
    const auto failure = write.Commit("/cache/b.bundle");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->err, ENOSPC);
  }
  {
    AtomicFileWrite abandoned(files, "/cache/c.tmp");
    abandoned.Write("never committed");
    // The temporary file does exist while the writer lives, so its absence after the block is the
    // work of the destructor.
    EXPECT_TRUE(files.Exists("/cache/c.tmp"));
  }
  EXPECT_TRUE(files.Files().empty());
  AtomicFileWrite write(files, "/cache/d.tmp");
  write.Write("one ");
  write.Write("two");
  EXPECT_EQ(write.bytesWritten(), 7u);
  EXPECT_FALSE(write.Commit("/cache/d.bundle"));
  // Commit renames and does not copy: d.tmp is no longer listed.
  EXPECT_EQ(files.Files(), std::vector<fs::path>{"/cache/d.bundle"});
  EXPECT_EQ(files.Contents("/cache/d.bundle"), "one two");
}

}  // namespace
}  // namespace tn::engine
