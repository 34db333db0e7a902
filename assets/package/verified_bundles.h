#pragma once
// VerifiedBundles: which of the package's bundle files are known to hash to their names,
// in the cache and among the built-in files. The folder verification at initialization
// finds them; downloads add to them, and a load that finds a file changed takes it away.
// Also the two verification records that let the next launch trust those files without
// hashing, saved on a file worker (at most every kRecordSaveIntervalSeconds while
// downloads run).
//
//   verified.StartCache(concurrency);  verified.StartBuiltin(exists, concurrency);
//   ... once a frame: if (verified.FinishVerification()) ... ready ...
//   if (verified.IsCached(file)) Read(layout.CachedBundle(file));
//   verified.SaveIfDue(false, downloadsRunning);
//
// Thread safety: main thread only; hashing and saves run on worker threads inside.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/package/file_workers.h"
#include "assets/package/package_layout.h"
#include "assets/package/verified_folder.h"
#include "assets/verification.h"
#include "engine/clock.h"

namespace tn::assets {

class VerifiedBundles {
 public:
  VerifiedBundles(const std::string& package, const PackageLayout& layout,
                  std::shared_ptr<engine::Clock> clock, FileWorkers& workers);

  // Host play mode: loads the cache's record and verifies the cache's bundles on
  // concurrency threads (files that fail are removed).
  void StartCache(int concurrency);
  // Loads the built-in record (when the package keeps state) and verifies the built-in
  // bundles (when the folder exists; files that fail are only reported).
  void StartBuiltin(bool builtinExists, int concurrency);
  // False while a verification runs; once both ended, takes their results (once),
  // logging every file that failed, and returns true.
  bool FinishVerification();
  // Files the initialization's verification still has to hash.
  size_t verifying() const {
    return (m_CacheJob ? m_CacheJob->remaining() : 0) +
           (m_BuiltinJob ? m_BuiltinJob->remaining() : 0);
  }
  // Stops a verification still running (its results are dropped).
  void StopVerification();
  const VerificationStats& cacheStats() const { return m_CacheStats; }
  const VerificationStats& builtinStats() const { return m_BuiltinStats; }

  bool IsCached(const std::string& file) const { return m_Cached.Has(file); }
  bool IsBuiltin(const std::string& file) const { return m_Builtin.Has(file); }
  // The checksum a load of a verified file checks its bytes against (0 when unknown).
  uint64_t CachedChecksum(const std::string& file) const { return m_Cached.Checksum(file); }
  uint64_t BuiltinChecksum(const std::string& file) const { return m_Builtin.Checksum(file); }
  // Both folders' verified files as they are now, for a worker; costs the changes since
  // the start-up verification, not the package.
  struct Snapshot {
    VerifiedFolder::Snapshot cached;
    VerifiedFolder::Snapshot builtin;
    uint64_t removals = 0;  // removals() when it was taken
    bool Has(const std::string& file) const { return cached.Has(file) || builtin.Has(file); }
  };
  Snapshot snapshot() const { return {m_Cached.snapshot(), m_Builtin.snapshot(), removals()}; }
  // Verified files taken away so far (a snapshot older than the last one may list it).
  uint64_t removals() const { return m_Cached.removals() + m_Builtin.removals(); }
  // A downloaded file now in the cache under its name, with the checksum of its bytes.
  void AddCached(const std::string& file, uint64_t checksum);
  // A cached file that no longer matches: removed from disk and from the record.
  void ForgetCached(const std::string& file);
  // A built-in file that no longer matches: out of the record, so the next launch hashes
  // it again (it stays on disk: the folder is read-only).
  void ForgetBuiltin(const std::string& file);

  // Saves the records when they changed: on a worker, at most once per interval while
  // downloadsRunning. force (shutting down): drops the hashing still queued, waits for a
  // save in flight and saves on this thread, reading no clock.
  void SaveIfDue(bool force, bool downloadsRunning);

 private:
  const std::string& m_Package;
  const PackageLayout& m_Layout;
  std::shared_ptr<engine::Clock> m_Clock;
  FileWorkers& m_Workers;
  bool m_KeepsCacheRecord = false;  // host play mode
  std::unique_ptr<FolderVerification> m_CacheJob;
  std::unique_ptr<FolderVerification> m_BuiltinJob;
  // A record as the saves write it: kept by the saves, which run one at a time on a worker;
  // the main thread notes its changes, which the next save applies first, so a save
  // costs the main thread the changes since the last one, not the package.
  struct SavedRecord {
    struct Change {
      std::string name;
      std::optional<VerificationRecord::Entry> entry;  // none: erased
    };
    std::shared_ptr<VerificationRecord> record = std::make_shared<VerificationRecord>();
    std::vector<Change> changes;
    void Set(const std::string& name, const FileStat& st, uint64_t checksum) {
      changes.push_back({name, VerificationRecord::Entry{st, checksum, true}});
    }
    void Erase(const std::string& name) { changes.push_back({name, std::nullopt}); }
    // On the worker of the save (or with no save in flight).
    static void Apply(VerificationRecord& record, const std::vector<Change>& changes);
  };
  SavedRecord m_CacheRecord;
  SavedRecord m_BuiltinRecord;
  VerificationStats m_CacheStats;
  VerificationStats m_BuiltinStats;
  VerifiedFolder m_Cached;
  VerifiedFolder m_Builtin;
  bool m_RecordDirty = false;
  // A cache file entered the record (downloaded, or hashed after a crash) since the last
  // save that flushed the file system.
  bool m_CacheUnflushed = false;
  double m_LastRecordSave = 0;
  std::shared_ptr<HashTask> m_RecordSave;  // a record save running on a worker
};

}  // namespace tn::assets
