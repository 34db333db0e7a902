#include "assets/package/verified_bundles.h"

#include <optional>
#include <utility>

#include "assets/asset_error.h"
#include "assets/file_util.h"
#include "assets/limits.h"
#include "engine/log.h"

namespace tn::assets {

VerifiedBundles::VerifiedBundles(const std::string& package, const PackageLayout& layout,
                                 std::shared_ptr<engine::Clock> clock, FileWorkers& workers)
    : m_Package(package), m_Layout(layout), m_Clock(std::move(clock)), m_Workers(workers) {}

void VerifiedBundles::StartCache(int concurrency) {
  m_KeepsCacheRecord = true;
  // The record is read on the job's worker, and comes back with its results.
  m_CacheJob = FolderVerification::StartWithRecordFile(
      m_Layout.cacheBundles(), m_Layout.CacheRecordFile(), concurrency, true,
      m_Layout.sharedFiles(), m_Workers.threads());
}

void VerifiedBundles::StartBuiltin(bool builtinExists, int concurrency) {
  if (!builtinExists) {
    if (m_Layout.keepsState())
      *m_BuiltinRecord.record =
          VerificationRecord::Load(m_Layout.BuiltinRecordFile(), m_Layout.files());
    return;
  }
  if (m_Layout.keepsState()) {
    m_BuiltinJob = FolderVerification::StartWithRecordFile(
        m_Layout.builtinRoot(), m_Layout.BuiltinRecordFile(), concurrency, false,
        m_Layout.sharedFiles(), m_Workers.threads());
  } else {
    m_BuiltinJob =
        FolderVerification::Start(m_Layout.builtinRoot(), VerificationRecord(), concurrency, false,
                                  m_Layout.sharedFiles(), m_Workers.threads());
  }
}

namespace {
// Takes one finished verification's results into the record and the set of verified files,
// logging each failure after failurePrefix; true when the record changed.
bool TakeResults(std::unique_ptr<FolderVerification>& job, VerificationRecord& record,
                 VerifiedFolder& verified, VerificationStats& stats,
                 const std::string& failurePrefix) {
  verified.TakeVerified(job->Apply(record));
  stats = job->stats();
  for (const std::string& failure : job->failures())
    engine::Debug::LogWarning(failurePrefix + failure);
  job.reset();
  // A record that verification left as it was is not written again: a warm launch then
  // costs no file-system flush.
  return stats.hashed > 0 || stats.removed > 0 || stats.recorded != record.size();
}
}  // namespace

bool VerifiedBundles::FinishVerification() {
  if ((m_CacheJob && !m_CacheJob->done()) || (m_BuiltinJob && !m_BuiltinJob->done())) return false;
  if (m_CacheJob) {
    m_CacheRecord.changes.clear();  // the folder as verified is what the record holds now
    m_RecordDirty |= TakeResults(m_CacheJob, *m_CacheRecord.record, m_Cached, m_CacheStats,
                                 m_Package + ": removed a cached file that failed verification: ");
    // Files a crashed run left behind may not be on disk yet.
    m_CacheUnflushed |= m_CacheStats.hashed > 0;
  }
  if (m_BuiltinJob) {
    m_BuiltinRecord.changes.clear();
    m_RecordDirty |= TakeResults(m_BuiltinJob, *m_BuiltinRecord.record, m_Builtin, m_BuiltinStats,
                                 m_Package + ": a built-in file failed verification: ");
  }
  return true;
}

void VerifiedBundles::StopVerification() {
  m_CacheJob.reset();
  m_BuiltinJob.reset();
}

void VerifiedBundles::AddCached(const std::string& file, uint64_t checksum) {
  m_Cached.Add(file, checksum);
  m_CacheUnflushed = true;  // renamed in without a flush of its own
  if (const auto st = StatFile(m_Layout.CachedBundle(file), m_Layout.files()))
    m_CacheRecord.Set(file, *st, checksum);
  m_RecordDirty = true;
}

void VerifiedBundles::ForgetBuiltin(const std::string& file) {
  m_Builtin.Remove(file);
  m_BuiltinRecord.Erase(file);
  m_RecordDirty = true;
}

void VerifiedBundles::ForgetCached(const std::string& file) {
  m_Cached.Remove(file);
  m_CacheRecord.Erase(file);
  m_RecordDirty = true;
  RemoveFileQuiet(m_Layout.CachedBundle(file), m_Layout.files());
}

void VerifiedBundles::SavedRecord::Apply(VerificationRecord& record,
                                         const std::vector<Change>& changes) {
  for (const Change& change : changes) {
    if (change.entry) {
      record.Set(change.name, change.entry->stat, change.entry->checksum);
    } else {
      record.Erase(change.name);
    }
  }
}

void VerifiedBundles::SaveIfDue(bool force, bool downloadsRunning) {
  if (force && m_RecordSave) {
    // Shutting down: skip the hashing still queued and let the save in flight finish.
    m_Workers.pool().DropQueuedHashes();
    m_RecordSave->done.wait(false, std::memory_order_acquire);
  }
  if (m_RecordSave && m_RecordSave->done.load(std::memory_order_acquire)) {
    if (!m_RecordSave->error.empty()) {
      engine::Debug::LogWarning(m_Package +
                                ": cannot save the verification record: " + m_RecordSave->error);
      m_CacheUnflushed = true;  // the flush may not have happened
    }
    m_RecordSave.reset();
  }
  // A record still being read and verified is not in memory yet; the one on disk stays.
  if (m_CacheJob || m_BuiltinJob) return;
  if (!m_RecordDirty || !m_Layout.stateWritable()) return;
  // A forced save reads no clock: it also runs from the destructor, when the engine that
  // owns the clock may be gone.
  const double now = force ? m_LastRecordSave : m_Clock->MonotonicSeconds();
  // While downloads run, at most one save per interval; otherwise as soon as it changed.
  if (!force &&
      (m_RecordSave || (downloadsRunning && now - m_LastRecordSave < kRecordSaveIntervalSeconds)))
    return;
  m_RecordDirty = false;
  m_LastRecordSave = now;
  // Only cache files this process wrote or first hashed need the file system flushed
  // before a record vouches for them; the built-in files came with the app.
  const bool flushCache = std::exchange(m_CacheUnflushed, false);
  // The record only saves hashing: failing to write it costs a re-hash next launch.
  // The save owns the records while it runs: none is in flight now.
  auto save = [cache = m_KeepsCacheRecord ? m_CacheRecord.record : nullptr,
               cacheChanges = std::move(m_CacheRecord.changes), builtin = m_BuiltinRecord.record,
               builtinChanges = std::move(m_BuiltinRecord.changes),
               cacheFile = m_Layout.CacheRecordFile(), builtinFile = m_Layout.BuiltinRecordFile(),
               files = m_Layout.sharedFiles(), flushCache] {
    SavedRecord::Apply(*builtin, builtinChanges);
    if (cache) {
      SavedRecord::Apply(*cache, cacheChanges);
      cache->Save(cacheFile, flushCache, *files);
    }
    builtin->Save(builtinFile, false, *files);
  };
  m_CacheRecord.changes.clear();  // moved from: empty, and valid again
  m_BuiltinRecord.changes.clear();
  if (force) {
    try {
      save();
    } catch (const AssetError& e) {
      engine::Debug::LogWarning(m_Package + ": cannot save the verification record: " + e.what());
    }
    return;
  }
  // Off the main thread: the save flushes the file system first.
  m_RecordSave = m_Workers.pool().SubmitWork(std::move(save), "save verification record");
}

}  // namespace tn::assets
