// The folder verification of a package's start: its record, listing, stats and hashing
// all run on its worker, never on the thread that starts it and polls it once a frame.

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "assets/crypto.h"
#include "assets/verification.h"
#include "tests/support/memory_file_system.h"

namespace tn::assets {
namespace {

namespace fs = std::filesystem;

// A memory file system that notes whether the starting thread touched it, and holds a
// listing until the test lets it go.
class WatchedFiles final : public engine::FileSystem {
 public:
  explicit WatchedFiles(std::thread::id caller) : m_Caller(caller) {}
  test::MemoryFileSystem inner;
  std::atomic<bool> holdListing{false};
  std::atomic<bool> listingStarted{false};
  std::atomic<int> callerCalls{0};

  void Release() {
    holdListing.store(false);
    holdListing.notify_all();
  }

  int ReadFile(const fs::path& path, uint64_t maxBytes, std::string& out) override {
    Note();
    return inner.ReadFile(path, maxBytes, out);
  }
  int ReadChunks(const fs::path& path, const std::function<void(std::string_view)>& consume,
                 uint64_t* bytesRead) override {
    Note();
    return inner.ReadChunks(path, consume, bytesRead);
  }
  std::optional<engine::FileStat> Stat(const fs::path& path) override {
    Note();
    return inner.Stat(path);
  }
  int ListFolder(const fs::path& folder, std::vector<std::string>& names) override {
    Note();
    listingStarted.store(true);
    listingStarted.notify_all();
    holdListing.wait(true);
    return inner.ListFolder(folder, names);
  }
  int CreateFolders(const fs::path& folder) override { return inner.CreateFolders(folder); }
  int Remove(const fs::path& path) override {
    Note();
    return inner.Remove(path);
  }
  int Rename(const fs::path& from, const fs::path& to) override { return inner.Rename(from, to); }
  std::unique_ptr<engine::FileWriter> OpenForWriting(const fs::path& path, engine::WriteMode mode,
                                                     int& err) override {
    return inner.OpenForWriting(path, mode, err);
  }
  void SyncFolder(const fs::path& folder) override { inner.SyncFolder(folder); }
  void SyncFileSystemOf(const fs::path& folder) override { inner.SyncFileSystemOf(folder); }

 private:
  void Note() {
    if (std::this_thread::get_id() == m_Caller) ++callerCalls;
  }
  std::thread::id m_Caller;
};

std::string BundleName(std::string_view bytes) { return Sha256Hex(bytes) + ".bundle"; }

// A start with one file the record vouches for, one it does not know, one that does not
// hash to its name and a stale temporary file: the start returns while the listing is
// held, counts as background work until its results are there, and the results are the
// folder's: the known file trusted, the new one hashed, the bad one removed and out of
// the record, the temporary file gone. The caller's thread never touches a file.
TEST(FolderVerificationTest, TheRecordListingAndHashingRunOffTheStartingThread) {
  const fs::path folder = "/cache/bundles";
  auto files = std::make_shared<WatchedFiles>(std::this_thread::get_id());
  const std::string known = BundleName("known"), fresh = BundleName("fresh");
  const std::string bad = BundleName("something else");
  files->inner.AddFile(folder / known, "known");
  files->inner.AddFile(folder / fresh, "fresh");
  files->inner.AddFile(folder / bad, "not what its name says");
  files->inner.AddFile(folder / "left.tmp", "x");
  VerificationRecord seed;
  seed.Set(known, *files->inner.Stat(folder / known), Checksum64("known"));
  seed.Set(BundleName("gone"), engine::FileStat{4, 1}, 7);
  files->inner.AddFile("/cache/verified.json", seed.ToText());

  files->holdListing.store(true);
  auto job =
      FolderVerification::StartWithRecordFile(folder, "/cache/verified.json", 4, true, files);
  files->listingStarted.wait(false);
  EXPECT_FALSE(job->done());
  EXPECT_GE(job->remaining(), 1u);
  files->Release();
  job->Wait();
  ASSERT_TRUE(job->done());
  EXPECT_EQ(job->remaining(), 0u);

  VerificationRecord record;
  const FolderVerification::Checksums verified = job->Apply(record);
  EXPECT_EQ(files->callerCalls.load(), 0);
  ASSERT_EQ(verified.size(), 2u);
  EXPECT_EQ(verified.at(known), Checksum64("known"));
  EXPECT_EQ(verified.at(fresh), Checksum64("fresh"));
  EXPECT_EQ(record.size(), 2u);
  EXPECT_TRUE(record.Matches(fresh, *files->inner.Stat(folder / fresh)));
  const VerificationStats& stats = job->stats();
  EXPECT_EQ(stats.recorded, 2u);
  EXPECT_EQ(stats.files, 3u);
  EXPECT_EQ(stats.trusted, 1u);
  EXPECT_EQ(stats.hashed, 2u);
  EXPECT_EQ(stats.removed, 1u);
  ASSERT_EQ(job->failures().size(), 1u);
  EXPECT_NE(job->failures()[0].find("hash mismatch: " + bad), std::string::npos);
  EXPECT_FALSE(files->inner.Exists(folder / bad));
  EXPECT_FALSE(files->inner.Exists(folder / "left.tmp"));
}

// A start dropped while its worker is still listing ends at once and touches nothing
// after; a record given in memory is used as it is.
TEST(FolderVerificationTest, AStartDroppedDuringItsListingEndsCleanly) {
  const fs::path folder = "/builtin";
  auto files = std::make_shared<WatchedFiles>(std::this_thread::get_id());
  const std::string name = BundleName("b");
  files->inner.AddFile(folder / name, "b");
  files->holdListing.store(true);
  auto job = FolderVerification::Start(folder, VerificationRecord(), 2, false, files);
  files->listingStarted.wait(false);
  std::thread release([&] { files->Release(); });
  job.reset();
  release.join();
  EXPECT_TRUE(files->inner.Exists(folder / name));

  VerificationRecord known;
  known.Set(name, *files->inner.Stat(folder / name), Checksum64("b"));
  auto warm = FolderVerification::Start(folder, known, 2, false, files);
  warm->Wait();
  VerificationRecord record;
  EXPECT_EQ(warm->Apply(record).count(name), 1u);
  EXPECT_EQ(warm->stats().trusted, 1u);
  EXPECT_EQ(warm->stats().hashed, 0u);
}

}  // namespace
}  // namespace tn::assets
