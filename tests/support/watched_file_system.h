#pragma once
// WatchedFileSystem: an engine::FileSystem over another one that notes every call made on
// one thread (the main thread, say) and can hold the reads of chosen files until the test
// lets them go, so a test shows which file work a thread leaves to the workers and that
// the thread goes on while a worker is held.
//
//   auto files = std::make_shared<WatchedFileSystem>(memory, std::this_thread::get_id());
//   files->HoldReadsOf(".manifest");
//   ... start the work; ASSERT_TRUE(files->WaitForHeldRead()); ... frames ...; files->Release();
//   for (const std::string& call : files->calls()) ...  // "read /builtin/x.manifest"
//
// Thread safety: any thread.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/file_system.h"

namespace tn::test {

class WatchedFileSystem final : public engine::FileSystem {
 public:
  WatchedFileSystem(std::shared_ptr<engine::FileSystem> inner, std::thread::id watched)
      : m_Inner(std::move(inner)), m_Watched(watched) {}

  // Reads of paths ending with suffix wait until Release(); on the watched thread they are
  // only noted (waiting there would stop the test).
  void HoldReadsOf(std::string suffix) {
    std::lock_guard lock(m_Mutex);
    m_HoldSuffix = std::move(suffix);
    m_Holding = true;
  }
  void Release() {
    {
      std::lock_guard lock(m_Mutex);
      m_Holding = false;
    }
    m_Changed.notify_all();
  }
  // True once a held read waits; false when none did within 10 s (the read happened on
  // the watched thread, or never).
  bool WaitForHeldRead() {
    std::unique_lock lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_HeldReads > 0; });
  }
  // The calls made on the watched thread, in order: "<what> <path>", what being read,
  // stat, list, mkdir, remove, rename (the target), write or sync.
  std::vector<std::string> calls() const {
    std::lock_guard lock(m_Mutex);
    return m_Calls;
  }

  int ReadFile(const std::filesystem::path& path, uint64_t maxBytes, std::string& out) override {
    Read(path);
    return m_Inner->ReadFile(path, maxBytes, out);
  }
  int ReadChunks(const std::filesystem::path& path,
                 const std::function<void(std::string_view)>& consume,
                 uint64_t* bytesRead) override {
    Read(path);
    return m_Inner->ReadChunks(path, consume, bytesRead);
  }
  std::optional<engine::FileStat> Stat(const std::filesystem::path& path) override {
    Note("stat", path);
    return m_Inner->Stat(path);
  }
  int ListFolder(const std::filesystem::path& folder, std::vector<std::string>& names) override {
    Note("list", folder);
    return m_Inner->ListFolder(folder, names);
  }
  int CreateFolders(const std::filesystem::path& folder) override {
    Note("mkdir", folder);
    return m_Inner->CreateFolders(folder);
  }
  int Remove(const std::filesystem::path& path) override {
    Note("remove", path);
    return m_Inner->Remove(path);
  }
  int Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    Note("rename", to);
    return m_Inner->Rename(from, to);
  }
  std::unique_ptr<engine::FileWriter> OpenForWriting(const std::filesystem::path& path,
                                                     engine::WriteMode mode, int& err) override {
    Note("write", path);
    return m_Inner->OpenForWriting(path, mode, err);
  }
  void SyncFolder(const std::filesystem::path& folder) override {
    Note("sync", folder);
    m_Inner->SyncFolder(folder);
  }
  void SyncFileSystemOf(const std::filesystem::path& folder) override {
    Note("sync", folder);
    m_Inner->SyncFileSystemOf(folder);
  }

 private:
  void Note(const char* what, const std::filesystem::path& path) {
    if (std::this_thread::get_id() != m_Watched) return;
    std::lock_guard lock(m_Mutex);
    m_Calls.push_back(std::string(what) + " " + path.string());
  }
  void Read(const std::filesystem::path& path) {
    Note("read", path);
    std::unique_lock lock(m_Mutex);
    if (!m_Holding || !path.string().ends_with(m_HoldSuffix)) return;
    if (std::this_thread::get_id() == m_Watched) return;
    ++m_HeldReads;
    m_Changed.notify_all();
    m_Changed.wait(lock, [&] { return !m_Holding; });
  }

  std::shared_ptr<engine::FileSystem> m_Inner;
  std::thread::id m_Watched;
  mutable std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<std::string> m_Calls;
  std::string m_HoldSuffix;
  bool m_Holding = false;
  int m_HeldReads = 0;
};

}  // namespace tn::test
