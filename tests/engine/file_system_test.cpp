/*
 * Runs one set of checks against the operating system's file system and the in-memory one, and
 * expects the same results and errno values from both. The fixture picks the implementation from
 * the test parameter and gives each test an empty folder, and the tests then work through the
 * shared interface alone. Calls return 0 or an errno value; opening a file returns a writer or
 * null and reports the error through an argument.
 */
#include "engine/file_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/memory_file_system.h"

namespace tn::engine {
namespace {

namespace fs = std::filesystem;

// One contract, two implementations: the in-memory file system the tests run on must
// answer as the operating system's does, or a test on it proves nothing.
enum class Kind { Posix, Memory };
// GoogleTest finds this by argument lookup when it prints a Kind, and the suite at the end builds
// its test names from it.
void PrintTo(Kind kind, std::ostream* out) { *out << (kind == Kind::Posix ? "Posix" : "Memory"); }

class FileSystemContractTest : public ::testing::TestWithParam<Kind> {
 protected:
  FileSystemContractTest() {
    // The folder is made on disk for both kinds. The in-memory run uses just its name, which it
    // has to add to its own tree before files can be put there.
    char pattern[] = "/tmp/tn_fs_XXXXXX";
    dir = ::mkdtemp(pattern);
    if (GetParam() == Kind::Posix) {
      files = PosixFileSystem::Instance();
    } else {
      auto memory = std::make_shared<test::MemoryFileSystem>();
      memory->AddFolder(dir);
      files = memory;
    }
  }
  ~FileSystemContractTest() override { fs::remove_all(dir); }

  void Put(const fs::path& path, std::string_view bytes, WriteMode mode = WriteMode::Truncate) {
    // Starts at a value that is no errno, so a failed open that reports nothing shows up as -1 in
    // the message.
    int err = -1;
    auto writer = files->OpenForWriting(path, mode, err);
    // A failed assertion leaves this helper but not the test that called it.
    ASSERT_TRUE(writer) << err;
    ASSERT_EQ(writer->Write(bytes), 0);
    ASSERT_EQ(writer->Close(), 0);
  }
  std::string Get(const fs::path& path) {
    std::string out;
    // Reads at most 1 MiB. ASSERT cannot be used in a function that returns a value, so a failed
    // read is noted and whatever is in the string is returned.
    EXPECT_EQ(files->ReadFile(path, 1 << 20, out), 0) << path;
    return out;
  }

  fs::path dir;
  std::shared_ptr<FileSystem> files;
};

TEST_P(FileSystemContractTest, ReadsSayWhyTheyFail) {
  Put(dir / "ten", "0123456789");
  // Both levels are missing, so the call has to create the parent as well.
  ASSERT_EQ(files->CreateFolders(dir / "sub" / "deeper"), 0);
  std::string out;
  EXPECT_EQ(files->ReadFile(dir / "ten", 10, out), 0);
  EXPECT_EQ(out, "0123456789");
  // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9, rather than
  // cut short.
  EXPECT_EQ(files->ReadFile(dir / "ten", 9, out), EFBIG);
  EXPECT_EQ(files->ReadFile(dir / "missing", 10, out), ENOENT);
  EXPECT_EQ(files->ReadFile(dir / "sub", 10, out), EISDIR);
  EXPECT_EQ(files->ReadChunks(dir / "missing", [](std::string_view) {}), ENOENT);
  EXPECT_EQ(files->ReadChunks(dir / "sub", [](std::string_view) {}), EISDIR);
}

TEST_P(FileSystemContractTest, WritersTruncateOrAppendAndNeedTheirFolder) {
  Put(dir / "log", "abc");
  int err = 0;
  auto appended = files->OpenForWriting(dir / "log", WriteMode::Append, err);
  ASSERT_TRUE(appended);
  // The size of an appending writer includes what the file held when it was opened, so it goes
  // from 3 to 6 and not from 0 to 3.
  EXPECT_EQ(appended->size(), 3u);
  ASSERT_EQ(appended->Write("def"), 0);
  EXPECT_EQ(appended->size(), 6u);
  ASSERT_EQ(appended->Sync(), 0);
  ASSERT_EQ(appended->Close(), 0);
  EXPECT_EQ(Get(dir / "log"), "abcdef");
  Put(dir / "log", "x");
  // The shorter text leaves no tail of the old one: "x", not "xbcdef".
  EXPECT_EQ(Get(dir / "log"), "x");

  // Opening a file does not create its folder; callers have to do that first.
  EXPECT_FALSE(files->OpenForWriting(dir / "nowhere" / "f", WriteMode::Truncate, err));
  EXPECT_EQ(err, ENOENT);
  ASSERT_EQ(files->CreateFolders(dir / "folder"), 0);
  EXPECT_FALSE(files->OpenForWriting(dir / "folder", WriteMode::Truncate, err));
  EXPECT_EQ(err, EISDIR);
}

TEST_P(FileSystemContractTest, RenamesReplaceWholeAndRemovesAreFilesOnly) {
  Put(dir / "new", "new");
  Put(dir / "old", "old");
  ASSERT_EQ(files->Rename(dir / "new", dir / "old"), 0);
  EXPECT_EQ(Get(dir / "old"), "new");
  EXPECT_FALSE(files->Stat(dir / "new"));
  // The first rename used up the source, so the same call again finds nothing to move, and the
  // target keeps its content.
  EXPECT_EQ(files->Rename(dir / "new", dir / "old"), ENOENT);
  ASSERT_EQ(files->CreateFolders(dir / "folder"), 0);
  // A file does not replace a folder, even an empty one, and the source must still be there
  // afterwards.
  EXPECT_EQ(files->Rename(dir / "old", dir / "folder"), EISDIR);
  EXPECT_EQ(Get(dir / "old"), "new");

  EXPECT_EQ(files->Remove(dir / "old"), 0);
  EXPECT_EQ(files->Remove(dir / "old"), ENOENT);
  EXPECT_EQ(files->Remove(dir / "folder"), EISDIR);
}

TEST_P(FileSystemContractTest, StatAndListingSeeFilesAndFolders) {
  Put(dir / "a.bundle", "12345");
  ASSERT_EQ(files->CreateFolders(dir / "inner"), 0);
  ASSERT_EQ(files->CreateFolders(dir / "inner"), 0);  // already there: fine
  const auto file = files->Stat(dir / "a.bundle");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size, 5u);
  EXPECT_FALSE(file->folder);
  // The two implementations may stamp different times, so the contract asks for no more than a
  // time that is set.
  EXPECT_GT(file->mtimeNs, 0);
  const auto folder = files->Stat(dir / "inner");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->folder);
  EXPECT_FALSE(files->Stat(dir / "missing"));

  std::vector<std::string> names;
  ASSERT_EQ(files->ListFolder(dir, names), 0);
  // The order of a listing is not part of the contract, so it is sorted before comparing. The
  // entries are bare names, without the folder's path.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.bundle", "inner"}));
  // Emptied so that the check after the failed listing can tell that nothing was added.
  names.clear();
  EXPECT_EQ(files->ListFolder(dir / "missing", names), ENOENT);
  EXPECT_TRUE(names.empty());
  // A file where a folder should be.
  EXPECT_NE(files->CreateFolders(dir / "a.bundle" / "x"), 0);
}

TEST_P(FileSystemContractTest, ChunksCoverTheFileAndAConsumerMayReadAnother) {
  std::string big;
  // Two full chunks and 7 bytes over, so no chunk size within the limit can cover the file in
  // fewer than three calls.
  for (size_t i = 0; i < FileSystem::MaxChunkBytes * 2 + 7; ++i) big.push_back(char('a' + i % 26));
  Put(dir / "big", big);
  Put(dir / "small", "small");
  std::string seen;
  size_t chunks = 0;
  uint64_t total = 0;
  ASSERT_EQ(files->ReadChunks(
                dir / "big",
                [&](std::string_view chunk) {
                  EXPECT_LE(chunk.size(), FileSystem::MaxChunkBytes);
                  // Appended before the nested read. The chunk's place in the file is therefore
                  // seen.size() - chunk.size() in the check below, which compares the view again
                  // after the other file has been read.
                  seen += chunk;
                  ++chunks;
                  // Nested: must not clobber the chunk being handed over.
                  std::string inner;
                  ASSERT_EQ(
                      files->ReadChunks(dir / "small", [&](std::string_view c) { inner += c; }), 0);
                  EXPECT_EQ(inner, "small");
                  EXPECT_EQ(chunk,
                            std::string_view(big).substr(seen.size() - chunk.size(), chunk.size()));
                },
                &total),
            0);
  EXPECT_EQ(seen, big);
  EXPECT_EQ(total, big.size());
  EXPECT_GE(chunks, 3u);
}

// Each test runs once per kind, with the printed name as its suffix, so a failure says which
// implementation broke the contract.
INSTANTIATE_TEST_SUITE_P(BothImplementations, FileSystemContractTest,
                         ::testing::Values(Kind::Posix, Kind::Memory),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           return ::testing::PrintToString(param.param);
                         });

}  // namespace
}  // namespace tn::engine
