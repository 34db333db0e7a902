#include "engine/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tn::engine {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  AtomicFileTest() {
    char pattern[] = "/tmp/tn_atomic_XXXXXX";
    dir = ::mkdtemp(pattern);
  }
  ~AtomicFileTest() override { fs::remove_all(dir); }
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
  ASSERT_FALSE(WriteFileAtomically(file, "old"));
  ASSERT_FALSE(WriteFileAtomically(file, std::string(100000, 'n')));
  EXPECT_EQ(Read(file), std::string(100000, 'n'));
  EXPECT_FALSE(fs::exists(TemporaryPathFor(file)));
}

TEST_F(AtomicFileTest, AFailedStepSaysWhichWithTheSystemsReasonAndLeavesNothingBehind) {
  // The rename fails: a folder stands at the name.
  const fs::path folder = dir / "taken";
  fs::create_directories(folder / "inside");
  const auto renameFailure = WriteFileAtomically(folder, "new");
  ASSERT_TRUE(renameFailure);
  EXPECT_EQ(renameFailure->what, "cannot rename to");
  EXPECT_EQ(renameFailure->err, EISDIR);
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_FALSE(fs::exists(TemporaryPathFor(folder)));

  // The temporary file cannot be made: its folder is missing.
  const auto writeFailure = WriteFileAtomically(dir / "missing" / "state.json", "new");
  ASSERT_TRUE(writeFailure);
  EXPECT_EQ(writeFailure->what, "cannot write");
  EXPECT_EQ(writeFailure->err, ENOENT);
}

}  // namespace
}  // namespace tn::engine
