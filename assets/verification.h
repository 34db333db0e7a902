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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "assets/bundle_map.h"
#include "assets/file_util.h"
#include "assets/names.h"
#include "assets/worker_pool.h"

namespace tn::assets {

class VerificationRecord {
 public:
  // A missing or unreadable record is empty (everything gets hashed once).
  static VerificationRecord Load(const std::filesystem::path& path, engine::FileSystem& files);
  // The record in text; what does not parse, or an entry that is not a bundle file with
  // a size and time, is left out.
  static VerificationRecord Parse(std::string_view text);
  // The general reader alone, which Parse leaves the text it writes itself to: both give
  // the same record for every text.
  static VerificationRecord ParseAnyForm(std::string_view text);
  // The text Save writes: the entries that have a checksum, in the order of their names.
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
    bool operator==(const Entry& o) const {
      return stat.size == o.stat.size && stat.mtimeNs == o.stat.mtimeNs &&
             hasChecksum == o.hasChecksum && (!hasChecksum || checksum == o.checksum);
    }
  };
  bool operator==(const VerificationRecord&) const = default;
  // The checksum of name's entry when it has one and the entry's size and modification
  // time equal st; nullopt when the file must be hashed.
  std::optional<uint64_t> Matches(std::string_view name, const FileStat& st) const;
  std::optional<uint64_t> Matches(const BundleId& id, const FileStat& st) const;
  // Only bundle files are recorded: another name is left out, as a load would drop it.
  void Set(std::string_view name, const FileStat& st, uint64_t checksum);
  void Set(const BundleId& id, const FileStat& st, uint64_t checksum) {
    m_Files.insert_or_assign(id, Entry{st, checksum, true});
  }
  void Erase(std::string_view name);
  size_t size() const { return m_Files.size(); }

 private:
  using Files = BundleMap<Entry>;
  static bool ReadWrittenForm(std::string_view text, Files& files);
  static void ReadAnyForm(std::string_view text, Files& files);
  Files m_Files;
};

// Files known to hash to their names, each with the checksum its loads check: looked up
// by file name, held by digest (a name that is not a bundle file is never among them).
class VerifiedFiles {
 public:
  size_t size() const { return m_Files.size(); }
  bool empty() const { return m_Files.empty(); }
  size_t count(std::string_view name) const { return Find(name) ? 1 : 0; }
  // name's checksum; throws std::out_of_range when it is not verified.
  uint64_t at(std::string_view name) const;
  std::optional<uint64_t> Find(std::string_view name) const;
  void Set(const BundleId& id, uint64_t checksum) { m_Files.insert_or_assign(id, checksum); }
  // False (and nothing kept) for a name that is not a bundle file's.
  bool Set(std::string_view name, uint64_t checksum);
  void Erase(std::string_view name);
  // Takes other's files, its checksums replacing those of the same files here.
  void Merge(VerifiedFiles&& other);
  void reserve(size_t files) { m_Files.reserve(files); }

 private:
  BundleMap<uint64_t> m_Files;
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
  // The same with the record loaded (VerificationRecord::Load) from recordFile on a
  // worker, beside the listing when concurrency allows a second lane.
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
  using Checksums = VerifiedFiles;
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
    BundleId id;
    uint32_t name = 0;    // in m_Names
    bool listed = false;  // stated after the listing
    bool needsHash = false;
    FileStat stat;
    uint64_t checksum = 0;
  };
  struct HashResult {
    size_t item = 0;  // in m_Items
    bool ok = false;
    uint64_t bytes = 0;
    std::string error;
  };
  void Run(size_t concurrency);  // the whole job, on the first worker
  void ListNames();
  void StatAndMatch(size_t concurrency);
  void Hash();
  void Collect();
  std::filesystem::path PathOf(const Item& item) const { return m_Folder / m_Names[item.name]; }

  std::filesystem::path m_Folder;
  std::shared_ptr<engine::FileSystem> m_Files;
  bool m_RemoveFailed = true;
  std::optional<std::filesystem::path> m_RecordFile;
  VerificationRecord m_Record;  // the input; the folder's record once done
  Checksums m_Verified;
  std::atomic<bool> m_Abandoned{false};
  std::vector<std::string> m_Names;  // the listing
  std::vector<Item> m_Items;
  std::vector<HashResult> m_ToHash;  // in the order of the names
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
