#pragma once
// File verification: the record of verified files (size and modification time) and the
// worker pool that hashes the rest.
//
// A bundle file is named by its SHA-256, so verifying it needs no manifest: the file is
// good when its content hashes to its name. A file whose size and modification time equal
// its record entry is trusted without hashing, which makes a warm launch over an
// unchanged cache hash nothing. The entry also keeps the file's fast checksum
// (Checksum64), which every load checks as it reads the bundle: storage that changes
// bytes under an unchanged size and time is caught there. An entry without a checksum
// (written before records had them) is hashed again once, so what changed before is not
// vouched for.
//
// Everything goes through the package's engine::FileSystem, which every call is given;
// the verification and the hashing workers keep it alive while they run.
//
//   auto job = FolderVerification::StartWithRecordFile(folder, folder / "verified.json",
//                                                      concurrency, true, files);
//   while (!job->done()) { ...next frame... }
//   VerificationRecord record;
//   job->Apply(record);  record.Save(..., true, *files);
//
// Thread safety: FolderVerification reads its record, lists, stats and hashes on its own
// worker threads, and builds its results there too, so a package of thousands of files
// costs the caller's thread nothing that grows with it; done() and the results are read
// on the caller's thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "assets/file_util.h"
#include "assets/worker_pool.h"

namespace tn::assets {

class VerificationRecord {
 public:
  // A missing or unreadable record is empty (everything gets hashed once).
  static VerificationRecord Load(const std::filesystem::path& path, engine::FileSystem& files);
  // The record in text; what does not parse, or an entry that is not a bundle file with
  // a size and time, is left out.
  static VerificationRecord Parse(std::string_view text);
  // The text Save writes: the entries that have a checksum.
  std::string ToText() const;
  // Atomic write; throws AssetError. flushFiles: flush the whole file system first, so the
  // files the record vouches for are on disk before it does; needed for files this
  // process wrote or first hashed, never for the app's own built-in files. A flush waits
  // for everything written to the disk, and the main thread's own writes wait behind it.
  void Save(const std::filesystem::path& path, bool flushFiles, engine::FileSystem& files) const;

  struct Entry {
    FileStat stat;
    uint64_t checksum = 0;
    bool hasChecksum = false;
  };
  // The checksum of name's entry when it has one and the entry's size and modification
  // time equal st; nullopt when the file must be hashed.
  std::optional<uint64_t> Matches(const std::string& name, const FileStat& st) const;
  void Set(const std::string& name, const FileStat& st, uint64_t checksum) {
    m_Files[name] = Entry{st, checksum, true};
  }
  void Erase(const std::string& name) { m_Files.erase(name); }
  size_t size() const { return m_Files.size(); }

 private:
  std::map<std::string, Entry> m_Files;
};

// A file known to hash to its name, and the checksum its loads check.
struct VerifiedFile {
  std::string name;
  uint64_t checksum = 0;
};

struct VerificationStats {
  size_t files = 0;
  size_t recorded = 0;  // entries of the record the job started from
  size_t trusted = 0;   // matched the record, not hashed
  size_t hashed = 0;
  size_t removed = 0;  // failed and deleted
  uint64_t bytesHashed = 0;
};

class FolderVerification {
 public:
  // On a worker of pool: lists the folder's "<sha256>.bundle" files, removes stale ".tmp"
  // files and ".part" files whose name is not a hash, and hashes every file the record
  // does not vouch for on min(concurrency, files) lanes. removeFailed: delete files that
  // fail (a read-only built-in folder is only reported). Without a pool the job starts
  // one of its own, of concurrency threads.
  static std::unique_ptr<FolderVerification> Start(const std::filesystem::path& folder,
                                                   VerificationRecord record, int concurrency,
                                                   bool removeFailed,
                                                   std::shared_ptr<engine::FileSystem> files,
                                                   std::shared_ptr<WorkerPool> pool = nullptr);
  // The same with the record loaded (VerificationRecord::Load) from recordFile on the
  // worker before the listing.
  static std::unique_ptr<FolderVerification> StartWithRecordFile(
      const std::filesystem::path& folder, const std::filesystem::path& recordFile, int concurrency,
      bool removeFailed, std::shared_ptr<engine::FileSystem> files,
      std::shared_ptr<WorkerPool> pool = nullptr);
  ~FolderVerification();
  FolderVerification(const FolderVerification&) = delete;
  FolderVerification& operator=(const FolderVerification&) = delete;

  bool done() const { return m_Remaining.load(std::memory_order_acquire) == 0; }
  // Files still to hash, plus one while the listing and one while the results are still
  // to come (so a caller polling for background work never sees 0 before done()). Any
  // thread.
  size_t remaining() const { return m_Remaining.load(std::memory_order_acquire); }
  // Blocks until done (tools and tests without a frame loop).
  void Wait();
  using Checksums = std::unordered_map<std::string, uint64_t>;  // verified file -> checksum
  // After done(): replaces the record with the folder's (verified files set, failed and
  // missing ones left out) and returns the verified files. Once.
  Checksums Apply(VerificationRecord& record);
  const VerificationStats& stats() const { return m_Stats; }
  const std::vector<std::string>& failures() const { return m_Failures; }

 private:
  FolderVerification() = default;
  static std::unique_ptr<FolderVerification> Begin(const std::filesystem::path& folder,
                                                   std::optional<std::filesystem::path> file,
                                                   VerificationRecord record, int concurrency,
                                                   bool removeFailed,
                                                   std::shared_ptr<engine::FileSystem> files,
                                                   std::shared_ptr<WorkerPool> pool);
  struct Item {
    std::string name;
    FileStat stat;
    bool listed = false;  // stated after the listing
    bool needsHash = false;
    bool ok = false;
    uint64_t checksum = 0;
    std::string error;
    uint64_t bytes = 0;
  };
  void Run(size_t concurrency);  // the whole job, on the first worker
  void List(size_t concurrency);
  void Hash();
  void Collect();

  std::filesystem::path m_Folder;
  std::shared_ptr<engine::FileSystem> m_Files;
  bool m_RemoveFailed = true;
  std::optional<std::filesystem::path> m_RecordFile;
  VerificationRecord m_Record;  // the input; the folder's record once done
  Checksums m_Verified;
  std::atomic<bool> m_Abandoned{false};
  std::vector<Item> m_Items;
  std::vector<size_t> m_ToHash;
  std::atomic<size_t> m_Next{0};
  std::atomic<size_t> m_Remaining{2};
  std::shared_ptr<WorkerPool> m_Pool;
  WorkerThreads m_Workers;  // after the items and the pool: ended before those go
  VerificationStats m_Stats;
  std::vector<std::string> m_Failures;
};

// One file to hash on a HashWorkers thread (a download to check before its rename).
struct HashTask {
  std::filesystem::path path;
  std::function<void()> work;  // instead of hashing path (file work kept off the main thread)
  std::string label;           // what the work is, for the launch timeline
  std::string hash;            // after done: the hex digest, or empty with error set
  uint64_t checksum = 0;       // after done: Checksum64 of the same bytes
  std::string error;
  std::atomic<bool> done{false};
};

// Hashing and file work on a WorkerPool's threads, with a queue of its own, so that
// thousands of downloads do not each start a thread and a package can drop what it queued.
// doneEvents (optional) is incremented whenever a task finishes, so the caller can tell
// when to look.
class HashWorkers {
 public:
  HashWorkers(std::shared_ptr<WorkerPool> pool, std::shared_ptr<std::atomic<uint64_t>> doneEvents,
              std::shared_ptr<engine::FileSystem> files);
  // On a pool of its own, of at most threads threads.
  HashWorkers(int threads, std::shared_ptr<std::atomic<uint64_t>> doneEvents,
              std::shared_ptr<engine::FileSystem> files);
  ~HashWorkers();  // finishes the tasks at hand, drops the queue
  HashWorkers(const HashWorkers&) = delete;
  HashWorkers& operator=(const HashWorkers&) = delete;
  std::shared_ptr<HashTask> Submit(std::filesystem::path path);
  // Runs work on a worker; a failure it throws lands in the task's error.
  std::shared_ptr<HashTask> SubmitWork(std::function<void()> work, std::string label = {});
  // Forgets hashing tasks not yet started (their files are checked again later).
  void DropQueuedHashes();
  // Tasks queued or running; a task counts until its result is visible. Any thread.
  size_t open() const;

 private:
  struct Queue;  // shared with the jobs posted to the pool, which may outlive this
  std::shared_ptr<HashTask> Enqueue(std::shared_ptr<HashTask> task);
  std::shared_ptr<WorkerPool> m_Pool;
  std::shared_ptr<Queue> m_Queue;
};

}  // namespace tn::assets
