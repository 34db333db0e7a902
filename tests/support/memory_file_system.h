#pragma once
// MemoryFileSystem: an engine::FileSystem in memory whose faults a test scripts — a disk
// that fills up, renames that fail, writes that take a few bytes at a time, fsyncs that
// fail — so the preferences and the asset library can be shown to lose nothing when the
// disk does.
//
//   auto files = std::make_shared<tn::test::MemoryFileSystem>();
//   files->AddFile("/data/player_prefs.json", "{}");
//   files->FillDiskAfter(100);                   // ENOSPC once 100 more bytes are written
//   files->FailRenames(EIO, ".manifest");        // renames onto a path ending so
//   EXPECT_EQ(files->Contents("/data/player_prefs.json"), "{}");
//
// Files behave as on POSIX: a file needs its folder, an open writer keeps writing to a
// file that was removed or renamed meanwhile, a rename replaces the target whole. Every
// change moves a modification clock on by a millisecond, so a changed file never
// matches its old stat. Faults last until ClearFaults.
//
// Thread safety: any thread (one lock); writers outlive nothing they need.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_system.h"

namespace tn::test {

class MemoryFileSystem final : public engine::FileSystem {
 public:
  MemoryFileSystem();

  // --- faults
  // The disk is full once `bytes` more bytes were written: the write that crosses the
  // line takes what fits, the next one fails with ENOSPC, and so does making a folder.
  void FillDiskAfter(uint64_t bytes);
  // Renames whose target path ends with targetSuffix (every rename when empty) fail with
  // err (EIO, EXDEV, ...), touching nothing.
  void FailRenames(int err, std::string targetSuffix = {});
  // Every write takes at most maxBytes (a short write); nothing fails.
  void ShortWrites(size_t maxBytes);
  // File syncs fail with err.
  void FailSyncs(int err);
  // Every change (open for writing, a new folder, rename, remove) fails with err, as on a
  // file system remounted read-only; reads go on.
  void MakeReadOnly(int err = EROFS);
  void ClearFaults();

  // --- setting up and looking
  // Creates the file (and its folders) with the bytes.
  void AddFile(const std::filesystem::path& path, std::string bytes);
  void AddFolder(const std::filesystem::path& folder);
  // Copies a real folder tree into this file system under the same path.
  void ImportTree(const std::filesystem::path& realFolder);
  std::optional<std::string> Contents(const std::filesystem::path& path) const;
  bool Exists(const std::filesystem::path& path) const;
  // Every file, sorted by path.
  std::vector<std::filesystem::path> Files() const;
  // Faults that struck so far.
  int faultsHit() const;
  // Renames that went through.
  int renames() const;
  // File and folder syncs made on thread (what a write costs the thread that makes it
  // durable on a real disk).
  int SyncsOn(std::thread::id thread) const;
  // The most bytes the file at path held while written through that path, also once it
  // was removed or renamed (0 when nothing was written there).
  uint64_t LargestWritten(const std::filesystem::path& path) const;

  // --- engine::FileSystem
  int ReadFile(const std::filesystem::path& path, uint64_t maxBytes, std::string& out) override;
  int ReadChunks(const std::filesystem::path& path,
                 const std::function<void(std::string_view)>& consume,
                 uint64_t* bytesRead = nullptr) override;
  std::optional<engine::FileStat> Stat(const std::filesystem::path& path) override;
  int ListFolder(const std::filesystem::path& folder, std::vector<std::string>& names) override;
  int CreateFolders(const std::filesystem::path& folder) override;
  int Remove(const std::filesystem::path& path) override;
  int Rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::unique_ptr<engine::FileWriter> OpenForWriting(const std::filesystem::path& path,
                                                     engine::WriteMode mode, int& err) override;
  void SyncFolder(const std::filesystem::path& folder) override;
  void SyncFileSystemOf(const std::filesystem::path& folder) override;

  // Chunks ReadChunks hands over: small, so that several chunks per file are the rule.
  static constexpr size_t ChunkBytes = 64 * 1024;

  struct Node {
    std::string bytes;
    int64_t mtimeNs = 0;
  };
  struct State;

 private:
  std::shared_ptr<State> m_State;
};

}  // namespace tn::test
