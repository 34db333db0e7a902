// When the verification records flush the file system before they are written: only when
// a record vouches for cache files this process wrote (or first hashed). The built-in
// files came with the app; flushing the whole disk for them made the main thread's own
// writes wait behind the flush.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/assets/test_support.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/package_launch_fixture.h"

namespace tn::assets {
namespace {

using namespace tn::test;

// The memory disk, telling in order which files were renamed into place and when the
// whole file system was flushed.
class FlushLog final : public engine::FileSystem {
 public:
  explicit FlushLog(std::shared_ptr<test::MemoryFileSystem> disk) : m_Disk(std::move(disk)) {}
  std::vector<std::string> events() const {
    std::lock_guard lock(m_Mutex);
    return m_Events;
  }

  int ReadFile(const fs::path& path, uint64_t maxBytes, std::string& out) override {
    return m_Disk->ReadFile(path, maxBytes, out);
  }
  int ReadChunks(const fs::path& path, const std::function<void(std::string_view)>& consume,
                 uint64_t* bytesRead) override {
    return m_Disk->ReadChunks(path, consume, bytesRead);
  }
  std::optional<engine::FileStat> Stat(const fs::path& path) override { return m_Disk->Stat(path); }
  int ListFolder(const fs::path& folder, std::vector<std::string>& names) override {
    return m_Disk->ListFolder(folder, names);
  }
  int CreateFolders(const fs::path& folder) override { return m_Disk->CreateFolders(folder); }
  int Remove(const fs::path& path) override { return m_Disk->Remove(path); }
  int Rename(const fs::path& from, const fs::path& to) override {
    const int err = m_Disk->Rename(from, to);
    if (err == 0) Add(to.filename().string());
    return err;
  }
  std::unique_ptr<engine::FileWriter> OpenForWriting(const fs::path& path, engine::WriteMode mode,
                                                     int& err) override {
    return m_Disk->OpenForWriting(path, mode, err);
  }
  void SyncFolder(const fs::path& folder) override { m_Disk->SyncFolder(folder); }
  void SyncFileSystemOf(const fs::path& folder) override {
    Add("flush");
    m_Disk->SyncFileSystemOf(folder);
  }

 private:
  void Add(std::string event) {
    std::lock_guard lock(m_Mutex);
    m_Events.push_back(std::move(event));
  }
  std::shared_ptr<test::MemoryFileSystem> m_Disk;
  mutable std::mutex m_Mutex;
  std::vector<std::string> m_Events;
};

class RecordFlushTest : public PackageLaunchFixture {
 protected:
  void SetUp() override {
    m_Fixture.Build("1.0", ContentSpec{4, 4096, ""});
    m_Builtin = m_Fixture.LayOut("1.0");
    m_Fixture.Build("2.0", ContentSpec{6, 64 * 1024, "v2"});
    m_Disk->ImportTree(m_Builtin);
    m_DataDir = m_Fixture.temp.path() / "memory-data";
    m_FileSystem = m_Log;
    StartServer();
    StartEngine();
  }
  size_t CountOf(const std::vector<std::string>& events, const std::string& event) const {
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
  }

  std::shared_ptr<test::MemoryFileSystem> m_Disk = std::make_shared<test::MemoryFileSystem>();
  std::shared_ptr<FlushLog> m_Log = std::make_shared<FlushLog>(m_Disk);
};

TEST_F(RecordFlushTest, OnlyRecordsOfFilesThisProcessWroteFlushTheDiskFirst) {
  auto package = AssetLibrary::CreatePackage("DefaultPackage");
  auto init = InitHostMode(*package);
  ASSERT_TRUE(init->succeeded()) << init->error();
  // A first launch: the built-in files were hashed and the records are written, unflushed.
  ASSERT_GT(package->builtinVerificationStats().hashed, 0u);
  ASSERT_TRUE(Frames([&] { return CountOf(m_Log->events(), "builtin-verified.json") == 1; }));
  EXPECT_EQ(CountOf(m_Log->events(), "flush"), 0u);

  // Downloaded bundles: the record that lists them is written after a flush.
  ASSERT_TRUE(Frames([&] { return package->UpdatePackageManifestAsync("1.0", 5)->isDone(); }));
  auto prepare = package->PrepareVersionAsync("2.0", 5);
  ASSERT_TRUE(Frames([&] { return prepare->isDone(); }));
  ASSERT_TRUE(prepare->succeeded()) << prepare->error();
  // The events after the last bundle renamed into the cache, up to the cache record's
  // next write; empty while that write has not happened.
  const auto afterLastDownload = [&] {
    const std::vector<std::string> events = m_Log->events();
    const auto lastBundle = std::find_if(events.rbegin(), events.rend(), [](const std::string& e) {
      return e.ends_with(".bundle");
    });
    if (lastBundle == events.rend()) return std::vector<std::string>{};
    const auto record = std::find(lastBundle.base(), events.end(), "verified.json");
    if (record == events.end()) return std::vector<std::string>{};
    return std::vector<std::string>(lastBundle.base(), record + 1);
  };
  ASSERT_TRUE(Frames([&] { return !afterLastDownload().empty(); }));
  EXPECT_EQ(CountOf(afterLastDownload(), "flush"), 1u)
      << "the record listing the downloads must be written after one flush";
}

}  // namespace
}  // namespace tn::assets
