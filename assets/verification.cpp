#include "assets/verification.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "assets/asset_error.h"
#include "assets/crypto.h"
#include "assets/limits.h"
#include "assets/names.h"
#include "engine/failure.h"
#include "engine/json_writer.h"
#include "engine/trace.h"

namespace tn::assets {

namespace fs = std::filesystem;
namespace json = boost::json;

VerificationRecord VerificationRecord::Load(const fs::path& path, engine::FileSystem& files) {
  std::optional<std::string> text;
  try {
    text = ReadFileIfExists(path, kMaxVerificationRecordBytes, files);
  } catch (const AssetError&) {
    return {};
  }
  return text ? Parse(*text) : VerificationRecord();
}

VerificationRecord VerificationRecord::Parse(std::string_view text) {
  VerificationRecord record;
  json::error_code ec;
  json::value root = json::parse(text, ec);
  if (ec || !root.is_object()) return record;
  const json::value* listed = root.get_object().if_contains("files");
  if (!listed || !listed->is_object()) return record;
  for (const auto& [name, entry] : listed->get_object()) {
    if (!entry.is_object() || !IsBundleFileName(name)) continue;
    const json::value* size = entry.get_object().if_contains("size");
    const json::value* mtime = entry.get_object().if_contains("mtimeNs");
    if (!size || !mtime || !mtime->is_int64()) continue;
    Entry e;
    if (size->is_uint64()) {
      e.stat.size = size->get_uint64();
    } else if (size->is_int64() && size->get_int64() >= 0) {
      e.stat.size = static_cast<uint64_t>(size->get_int64());
    } else {
      continue;
    }
    e.stat.mtimeNs = mtime->get_int64();
    // Without its checksum (an older record) the entry is kept but vouches for nothing.
    const json::value* checksum = entry.get_object().if_contains("xxh3");
    e.hasChecksum =
        checksum && checksum->is_string() && ChecksumFromHex(checksum->get_string(), e.checksum);
    record.m_Files.emplace(std::string(name), e);
  }
  return record;
}

void VerificationRecord::Save(const fs::path& path, bool flushFiles,
                              engine::FileSystem& files) const {
  // The record vouches for files without hashing them, so their bytes go to disk first:
  // one flush of the file system per save rather than one per downloaded file.
  if (flushFiles) files.SyncFileSystemOf(path.parent_path());
  WriteFileAtomic(path, ToText(), files);
}

std::string VerificationRecord::ToText() const {
  std::string out = "{\"format\":1,\"files\":{";
  bool first = true;
  for (const auto& [name, e] : m_Files) {
    if (!e.hasChecksum) continue;  // hashed again at the next launch in any case
    if (!first) out.push_back(',');
    first = false;
    tn::json::AppendString(out, name);
    out += ":{\"size\":";
    tn::json::AppendUInt(out, e.stat.size);
    out += ",\"mtimeNs\":";
    tn::json::AppendInt(out, e.stat.mtimeNs);
    out += ",\"xxh3\":\"";
    out += ChecksumHex(e.checksum);
    out += "\"}";
  }
  out += "}}";
  return out;
}

std::optional<uint64_t> VerificationRecord::Matches(const std::string& name,
                                                    const FileStat& st) const {
  const auto it = m_Files.find(name);
  if (it == m_Files.end() || !it->second.hasChecksum) return std::nullopt;
  const FileStat& recorded = it->second.stat;
  if (recorded.size != st.size || recorded.mtimeNs != st.mtimeNs) return std::nullopt;
  return it->second.checksum;
}

namespace {
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

std::unique_ptr<FolderVerification> FolderVerification::Start(
    const fs::path& folder, VerificationRecord record, int concurrency, bool removeFailed,
    std::shared_ptr<engine::FileSystem> files, std::shared_ptr<WorkerPool> pool) {
  return Begin(folder, std::nullopt, std::move(record), concurrency, removeFailed, std::move(files),
               std::move(pool));
}

std::unique_ptr<FolderVerification> FolderVerification::StartWithRecordFile(
    const fs::path& folder, const fs::path& recordFile, int concurrency, bool removeFailed,
    std::shared_ptr<engine::FileSystem> files, std::shared_ptr<WorkerPool> pool) {
  return Begin(folder, recordFile, VerificationRecord(), concurrency, removeFailed,
               std::move(files), std::move(pool));
}

std::unique_ptr<FolderVerification> FolderVerification::Begin(
    const fs::path& folder, std::optional<fs::path> recordFile, VerificationRecord record,
    int concurrency, bool removeFailed, std::shared_ptr<engine::FileSystem> files,
    std::shared_ptr<WorkerPool> pool) {
  std::unique_ptr<FolderVerification> job(new FolderVerification());
  job->m_Folder = folder;
  job->m_Files = std::move(files);
  job->m_RemoveFailed = removeFailed;
  job->m_RecordFile = std::move(recordFile);
  job->m_Record = std::move(record);
  const auto lanes = static_cast<size_t>(std::max(1, concurrency));
  job->m_Pool = pool ? std::move(pool) : std::make_shared<WorkerPool>(lanes);
  job->m_Workers.Start(*job->m_Pool, 1, [raw = job.get(), lanes] { raw->Run(lanes); });
  return job;
}

void FolderVerification::Run(size_t concurrency) {
  try {
    if (m_RecordFile) m_Record = VerificationRecord::Load(*m_RecordFile, *m_Files);
    m_Stats.recorded = m_Record.size();
    List(concurrency);
    m_Remaining.fetch_add(m_ToHash.size(), std::memory_order_acq_rel);
    m_Remaining.fetch_sub(1, std::memory_order_acq_rel);  // the listing
    const size_t lanes = std::min(concurrency, m_ToHash.size());
    if (lanes > 1) {
      WorkerThreads more;
      more.Start(*m_Pool, lanes - 1, [this] { Hash(); });
      Hash();
      more.Join();
    } else {
      Hash();
    }
    if (!m_Abandoned.load(std::memory_order_acquire)) Collect();
  } catch (...) {
    engine::UnhandledFailures::RaiseUnhandled(std::current_exception());
  }
  m_Remaining.store(0, std::memory_order_release);  // the results, or the job's end
}

void FolderVerification::List(size_t concurrency) {
  engine::FileSystem& fileSystem = *m_Files;
  std::vector<std::string> names;
  fileSystem.ListFolder(m_Folder, names);  // a missing folder has nothing to verify
  for (std::string& name : names) {
    if (IsBundleFileName(name)) {
      Item item;
      item.name = std::move(name);
      m_Items.push_back(std::move(item));
    } else if (m_RemoveFailed &&
               (EndsWith(name, ".tmp") ||
                (EndsWith(name, ".part") && !IsBundleFileName(name.substr(0, name.size() - 5))))) {
      RemoveFileQuiet(m_Folder / name, fileSystem);
    }
  }
  // The stats are most of a warm start: spread over the lanes in runs of files.
  constexpr size_t kRun = 128;
  std::atomic<size_t> next{0};
  auto statRuns = [&] {
    for (;;) {
      const size_t begin = next.fetch_add(kRun, std::memory_order_relaxed);
      if (begin >= m_Items.size() || m_Abandoned.load(std::memory_order_relaxed)) return;
      for (size_t i = begin; i < std::min(begin + kRun, m_Items.size()); ++i) {
        Item& item = m_Items[i];
        const auto st = StatFile(m_Folder / item.name, fileSystem);
        if (!st) continue;  // gone since the listing: left out below
        item.stat = *st;
        item.listed = true;
        const std::optional<uint64_t> checksum = m_Record.Matches(item.name, *st);
        item.needsHash = !checksum;
        item.checksum = checksum.value_or(0);
      }
    }
  };
  const size_t lanes = std::min(concurrency, m_Items.size() / kRun + 1);
  if (lanes > 1) {
    WorkerThreads more;
    more.Start(*m_Pool, lanes - 1, statRuns);
    statRuns();
    more.Join();
  } else {
    statRuns();
  }
  std::erase_if(m_Items, [](const Item& item) { return !item.listed; });
  std::sort(m_Items.begin(), m_Items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  for (size_t i = 0; i < m_Items.size(); ++i) {
    if (m_Items[i].needsHash) m_ToHash.push_back(i);
  }
  m_Stats.files = m_Items.size();
  m_Stats.trusted = m_Items.size() - m_ToHash.size();
}

void FolderVerification::Hash() {
  try {
    for (;;) {
      const size_t k = m_Next.fetch_add(1, std::memory_order_relaxed);
      if (k >= m_ToHash.size()) return;
      Item& item = m_Items[m_ToHash[k]];
      const double traceStart = engine::TraceRecorder::NowIfActive();
      try {
        const FileDigest actual = DigestFile(m_Folder / item.name, *m_Files, &item.bytes);
        item.ok = actual.sha256 + ".bundle" == item.name;
        item.checksum = actual.checksum;
        if (!item.ok) item.error = "hash mismatch: " + item.name + " hashes to " + actual.sha256;
      } catch (const std::exception& e) {
        item.error = e.what();
      }
      if (traceStart >= 0) {
        engine::TraceRecorder::CompleteOnWorker(
            "verify worker", "verify", item.name, traceStart, engine::TraceRecorder::NowIfActive(),
            item.ok ? fmt::format(R"({{"bytes":{}}})", item.bytes)
                    : engine::TraceErrorArgs(item.error));
      }
      m_Remaining.fetch_sub(1, std::memory_order_acq_rel);
    }
  } catch (...) {
    engine::UnhandledFailures::RaiseUnhandled(std::current_exception());
  }
}

void FolderVerification::Collect() {
  VerificationRecord fresh;  // files gone from the folder drop out of the record
  m_Verified.reserve(m_Items.size());
  for (Item& item : m_Items) {
    if (!item.needsHash) {
      fresh.Set(item.name, item.stat, item.checksum);
      m_Verified.emplace(item.name, item.checksum);
      continue;
    }
    ++m_Stats.hashed;
    m_Stats.bytesHashed += item.bytes;
    if (item.ok) {
      fresh.Set(item.name, item.stat, item.checksum);
      m_Verified.emplace(item.name, item.checksum);
    } else {
      m_Failures.push_back(std::move(item.error));
      if (m_RemoveFailed && RemoveFileQuiet(m_Folder / item.name, *m_Files)) ++m_Stats.removed;
    }
  }
  m_Record = std::move(fresh);
  m_Items.clear();
  m_Items.shrink_to_fit();
}

void FolderVerification::Wait() { m_Workers.Join(); }

FolderVerification::~FolderVerification() {
  // Abandoned early: a job no worker took yet never starts; the lanes that run skip what
  // is left, and are waited for.
  m_Abandoned.store(true, std::memory_order_release);
  m_Next.store(std::numeric_limits<size_t>::max() / 2, std::memory_order_relaxed);
  m_Workers.Cancel();
}

FolderVerification::Checksums FolderVerification::Apply(VerificationRecord& record) {
  Wait();
  record = std::move(m_Record);
  return std::move(m_Verified);
}

struct HashWorkers::Queue {
  std::shared_ptr<std::atomic<uint64_t>> doneEvents;
  std::shared_ptr<engine::FileSystem> files;
  std::mutex mutex;
  std::deque<std::shared_ptr<HashTask>> tasks;
  bool stopping = false;
  std::atomic<size_t> open{0};
  std::atomic<size_t> running{0};

  // One pool job: the oldest task still queued, if any (a dropped one leaves none).
  void RunOne() {
    std::shared_ptr<HashTask> task;
    {
      std::lock_guard lock(mutex);
      if (stopping || tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
      running.fetch_add(1, std::memory_order_acq_rel);
    }
    const double traceStart = engine::TraceRecorder::NowIfActive();
    try {
      if (task->work) {
        task->work();
      } else {
        FileDigest digest = DigestFile(task->path, *files);
        task->hash = std::move(digest.sha256);
        task->checksum = digest.checksum;
      }
    } catch (const std::exception& e) {
      task->error = e.what();
    }
    if (traceStart >= 0) {
      const std::string name = !task->label.empty() ? task->label : task->path.filename().string();
      engine::TraceRecorder::CompleteOnWorker(
          "file worker", task->work ? "files" : "verify", name, traceStart,
          engine::TraceRecorder::NowIfActive(),
          task->error.empty() ? std::string() : engine::TraceErrorArgs(task->error));
    }
    task->done.store(true, std::memory_order_release);
    task->done.notify_all();
    if (doneEvents) doneEvents->fetch_add(1, std::memory_order_release);
    // Then: a host that waits for the count to fall finds the result already there.
    open.fetch_sub(1, std::memory_order_acq_rel);
    if (running.fetch_sub(1, std::memory_order_acq_rel) == 1) running.notify_all();
  }
};

HashWorkers::HashWorkers(std::shared_ptr<WorkerPool> pool,
                         std::shared_ptr<std::atomic<uint64_t>> doneEvents,
                         std::shared_ptr<engine::FileSystem> files)
    : m_Pool(std::move(pool)), m_Queue(std::make_shared<Queue>()) {
  m_Queue->doneEvents = std::move(doneEvents);
  m_Queue->files = std::move(files);
}

HashWorkers::HashWorkers(int threads, std::shared_ptr<std::atomic<uint64_t>> doneEvents,
                         std::shared_ptr<engine::FileSystem> files)
    : HashWorkers(std::make_shared<WorkerPool>(static_cast<size_t>(std::max(1, threads))),
                  std::move(doneEvents), std::move(files)) {}

HashWorkers::~HashWorkers() {
  {
    std::lock_guard lock(m_Queue->mutex);
    m_Queue->stopping = true;
    m_Queue->tasks.clear();
  }
  // The tasks at hand may use what their submitter owns: they end before it goes.
  for (size_t n = m_Queue->running.load(std::memory_order_acquire); n != 0;
       n = m_Queue->running.load(std::memory_order_acquire)) {
    m_Queue->running.wait(n, std::memory_order_acquire);
  }
}

size_t HashWorkers::open() const { return m_Queue->open.load(std::memory_order_acquire); }

std::shared_ptr<HashTask> HashWorkers::Submit(fs::path path) {
  auto task = std::make_shared<HashTask>();
  task->path = std::move(path);
  return Enqueue(task);
}

std::shared_ptr<HashTask> HashWorkers::SubmitWork(std::function<void()> work, std::string label) {
  auto task = std::make_shared<HashTask>();
  task->work = std::move(work);
  task->label = std::move(label);
  return Enqueue(task);
}

std::shared_ptr<HashTask> HashWorkers::Enqueue(std::shared_ptr<HashTask> task) {
  {
    std::lock_guard lock(m_Queue->mutex);
    m_Queue->tasks.push_back(task);
    m_Queue->open.fetch_add(1, std::memory_order_acq_rel);
  }
  m_Pool->Post([queue = m_Queue] { queue->RunOne(); });
  return task;
}

void HashWorkers::DropQueuedHashes() {
  std::lock_guard lock(m_Queue->mutex);
  const size_t dropped =
      std::erase_if(m_Queue->tasks, [](const std::shared_ptr<HashTask>& t) { return !t->work; });
  m_Queue->open.fetch_sub(dropped, std::memory_order_acq_rel);
}

}  // namespace tn::assets
