#include "assets/verification.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>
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

namespace {
// A reader of the record's text exactly as ToText writes it. Every Take either consumes
// what it names and returns true, or returns false: the text is then not in that form.
class WrittenForm {
 public:
  explicit WrittenForm(std::string_view text) : m_Rest(text) {}
  bool empty() const { return m_Rest.empty(); }
  bool Take(std::string_view literal) {
    if (!m_Rest.starts_with(literal)) return false;
    m_Rest.remove_prefix(literal.size());
    return true;
  }
  bool Peek(char c) const { return !m_Rest.empty() && m_Rest.front() == c; }
  // Digits of a JSON integer up to limit: no sign, no leading zero, no overflow.
  bool TakeDigits(uint64_t limit, uint64_t& value) {
    size_t n = 0;
    value = 0;
    while (n < m_Rest.size() && m_Rest[n] >= '0' && m_Rest[n] <= '9') {
      const auto digit = static_cast<uint64_t>(m_Rest[n] - '0');
      if (value > (limit - digit) / 10) return false;
      value = value * 10 + digit;
      ++n;
    }
    if (n == 0 || (n > 1 && m_Rest.front() == '0')) return false;
    m_Rest.remove_prefix(n);
    return true;
  }
  bool TakeInt64(int64_t& value) {
    const bool negative = Take("-");
    uint64_t magnitude = 0;
    // "-0" and the most negative value are left to the general reader.
    if (!TakeDigits(static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), magnitude) ||
        (negative && magnitude == 0))
      return false;
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
  }
  bool TakeBundleName(BundleId& id) {
    constexpr size_t kLength = 64 + 7;  // "<sha256>.bundle"
    if (m_Rest.size() < kLength) return false;
    const std::optional<BundleId> parsed = BundleId::FromFileName(m_Rest.substr(0, kLength));
    if (!parsed) return false;
    id = *parsed;
    m_Rest.remove_prefix(kLength);
    return true;
  }
  // 16 lowercase hex digits, as ChecksumHex writes them.
  bool TakeChecksum(uint64_t& checksum) {
    if (m_Rest.size() < 16) return false;
    checksum = 0;
    for (const char c : m_Rest.substr(0, 16)) {
      const uint64_t digit = c >= '0' && c <= '9'   ? static_cast<uint64_t>(c - '0')
                             : c >= 'a' && c <= 'f' ? static_cast<uint64_t>(c - 'a' + 10)
                                                    : 16;
      if (digit == 16) return false;
      checksum = (checksum << 4) | digit;
    }
    m_Rest.remove_prefix(16);
    return true;
  }

 private:
  std::string_view m_Rest;
};

constexpr std::string_view kRecordStart = R"({"format":1,"files":{)";
constexpr std::string_view kRecordEnd = "}}";
// An entry as ToText writes it is about this long; the read reserves by it.
constexpr size_t kWrittenEntryBytes = 140;
}  // namespace

bool VerificationRecord::ReadWrittenForm(std::string_view text, Files& files) {
  WrittenForm in(text);
  if (!in.Take(kRecordStart)) return false;
  files.reserve(text.size() / kWrittenEntryBytes + 1);
  bool first = true;
  while (!in.Peek('}')) {
    if (!first && !in.Take(",")) return false;
    first = false;
    BundleId id;
    Entry e;
    e.hasChecksum = true;
    if (!in.Take("\"") || !in.TakeBundleName(id) || !in.Take(R"(":{"size":)") ||
        !in.TakeDigits(std::numeric_limits<uint64_t>::max(), e.stat.size) ||
        !in.Take(R"(,"mtimeNs":)") || !in.TakeInt64(e.stat.mtimeNs) || !in.Take(R"(,"xxh3":")") ||
        !in.TakeChecksum(e.checksum) || !in.Take("\"}"))
      return false;
    // A name twice is not what ToText writes: the general reader decides which counts.
    if (!files.try_emplace(id, e)) return false;
  }
  return in.Take(kRecordEnd) && in.empty();
}

void VerificationRecord::ReadAnyForm(std::string_view text, Files& files) {
  json::error_code ec;
  json::value root = json::parse(text, ec);
  if (ec || !root.is_object()) return;
  const json::value* listed = root.get_object().if_contains("files");
  if (!listed || !listed->is_object()) return;
  for (const auto& [name, entry] : listed->get_object()) {
    const std::optional<BundleId> id = BundleId::FromFileName(name);
    if (!entry.is_object() || !id) continue;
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
    files.try_emplace(*id, e);
  }
}

VerificationRecord VerificationRecord::ParseAnyForm(std::string_view text) {
  VerificationRecord record;
  ReadAnyForm(text, record.m_Files);
  return record;
}

VerificationRecord VerificationRecord::Parse(std::string_view text) {
  // Nearly every launch reads what this module wrote, which needs no document of
  // thousands of entries; any other text (an older build's, one edited by hand) goes
  // through the general reader from the start.
  VerificationRecord record;
  if (!ReadWrittenForm(text, record.m_Files)) {
    record.m_Files.clear();
    ReadAnyForm(text, record.m_Files);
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
  // In the order of the names, so the same record is always the same text.
  std::vector<std::pair<const BundleId*, const Entry*>> written;
  written.reserve(m_Files.size());
  m_Files.ForEach([&](const BundleId& id, const Entry& e) {
    if (e.hasChecksum) written.emplace_back(&id, &e);  // others are hashed again anyway
  });
  std::sort(written.begin(), written.end(),
            [](const auto& a, const auto& b) { return *a.first < *b.first; });
  std::string out;
  out.reserve(kRecordStart.size() + written.size() * kWrittenEntryBytes + kRecordEnd.size());
  out += kRecordStart;
  for (const auto& [id, e] : written) {
    if (id != written.front().first) out.push_back(',');
    out.push_back('"');
    id->AppendFileName(out);
    out += "\":{\"size\":";
    tn::json::AppendUInt(out, e->stat.size);
    out += ",\"mtimeNs\":";
    tn::json::AppendInt(out, e->stat.mtimeNs);
    out += ",\"xxh3\":\"";
    out += ChecksumHex(e->checksum);
    out += "\"}";
  }
  out += kRecordEnd;
  return out;
}

std::optional<uint64_t> VerificationRecord::Matches(const BundleId& id, const FileStat& st) const {
  const Entry* e = m_Files.find(id);
  if (!e || !e->hasChecksum) return std::nullopt;
  if (e->stat.size != st.size || e->stat.mtimeNs != st.mtimeNs) return std::nullopt;
  return e->checksum;
}

std::optional<uint64_t> VerificationRecord::Matches(std::string_view name,
                                                    const FileStat& st) const {
  const std::optional<BundleId> id = BundleId::FromFileName(name);
  return id ? Matches(*id, st) : std::nullopt;
}

void VerificationRecord::Set(std::string_view name, const FileStat& st, uint64_t checksum) {
  if (const std::optional<BundleId> id = BundleId::FromFileName(name)) Set(*id, st, checksum);
}

void VerificationRecord::Erase(std::string_view name) {
  if (const std::optional<BundleId> id = BundleId::FromFileName(name)) m_Files.erase(*id);
}

std::optional<uint64_t> VerifiedFiles::Find(std::string_view name) const {
  const std::optional<BundleId> id = BundleId::FromFileName(name);
  const uint64_t* checksum = id ? m_Files.find(*id) : nullptr;
  if (!checksum) return std::nullopt;
  return *checksum;
}

uint64_t VerifiedFiles::at(std::string_view name) const {
  const std::optional<uint64_t> checksum = Find(name);
  if (!checksum) throw std::out_of_range("not a verified file: " + std::string(name));
  return *checksum;
}

bool VerifiedFiles::Set(std::string_view name, uint64_t checksum) {
  const std::optional<BundleId> id = BundleId::FromFileName(name);
  if (id) Set(*id, checksum);
  return id.has_value();
}

void VerifiedFiles::Erase(std::string_view name) {
  if (const std::optional<BundleId> id = BundleId::FromFileName(name)) m_Files.erase(*id);
}

void VerifiedFiles::Merge(VerifiedFiles&& other) {
  if (m_Files.empty()) {
    m_Files = std::move(other.m_Files);
    return;
  }
  other.m_Files.ForEach(
      [this](const BundleId& id, uint64_t checksum) { m_Files.insert_or_assign(id, checksum); });
  other.m_Files.clear();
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

namespace {
// body on `lanes` lanes: this thread and lanes - 1 runs on the pool, until all of them
// return.
void OnLanes(WorkerPool& pool, size_t lanes, const std::function<void()>& body) {
  if (lanes > 1) {
    WorkerThreads more;
    more.Start(pool, lanes - 1, body);
    body();
    more.Join();
  } else {
    body();
  }
}
}  // namespace

void FolderVerification::Run(size_t concurrency) {
  try {
    if (!m_RecordFile) {
      ListNames();
    } else if (concurrency > 1) {
      // The record and the listing need nothing of each other: with a lane to spare the
      // record is read and parsed while the folder is listed.
      std::exception_ptr failed;
      WorkerThreads reader;
      reader.Start(*m_Pool, 1, [&] {
        try {
          m_Record = VerificationRecord::Load(*m_RecordFile, *m_Files);
        } catch (...) {
          failed = std::current_exception();
        }
      });
      ListNames();
      reader.Join();
      if (failed) std::rethrow_exception(failed);
    } else {
      m_Record = VerificationRecord::Load(*m_RecordFile, *m_Files);
      ListNames();
    }
    m_Stats.recorded = m_Record.size();
    StatAndMatch(concurrency);
    m_Remaining.fetch_add(m_ToHash.size(), std::memory_order_acq_rel);
    m_Remaining.fetch_sub(1, std::memory_order_acq_rel);  // the listing
    OnLanes(*m_Pool, std::min(concurrency, m_ToHash.size()), [this] { Hash(); });
    if (!m_Abandoned.load(std::memory_order_acquire)) Collect();
  } catch (...) {
    engine::UnhandledFailures::RaiseUnhandled(std::current_exception());
  }
  m_Remaining.store(0, std::memory_order_release);  // the results, or the job's end
}

void FolderVerification::ListNames() {
  engine::FileSystem& fileSystem = *m_Files;
  fileSystem.ListFolder(m_Folder, m_Names);  // a missing folder has nothing to verify
  m_Items.reserve(m_Names.size());
  for (size_t i = 0; i < m_Names.size(); ++i) {
    const std::string& name = m_Names[i];
    if (const std::optional<BundleId> id = BundleId::FromFileName(name)) {
      Item& item = m_Items.emplace_back();
      item.id = *id;
      item.name = static_cast<uint32_t>(i);
    } else if (m_RemoveFailed &&
               (EndsWith(name, ".tmp") ||
                (EndsWith(name, ".part") && !IsBundleFileName(name.substr(0, name.size() - 5))))) {
      RemoveFileQuiet(m_Folder / name, fileSystem);
    }
  }
}

void FolderVerification::StatAndMatch(size_t concurrency) {
  engine::FileSystem& fileSystem = *m_Files;
  // The stats are most of a warm start: spread over the lanes in runs of files.
  constexpr size_t kRun = 128;
  std::atomic<size_t> next{0};
  auto statRuns = [&] {
    for (;;) {
      const size_t begin = next.fetch_add(kRun, std::memory_order_relaxed);
      if (begin >= m_Items.size() || m_Abandoned.load(std::memory_order_relaxed)) return;
      for (size_t i = begin; i < std::min(begin + kRun, m_Items.size()); ++i) {
        Item& item = m_Items[i];
        const auto st = StatFile(PathOf(item), fileSystem);
        if (!st) continue;  // gone since the listing: left out below
        item.stat = *st;
        item.listed = true;
        const std::optional<uint64_t> checksum = m_Record.Matches(item.id, *st);
        item.needsHash = !checksum;
        item.checksum = checksum.value_or(0);
      }
    }
  };
  OnLanes(*m_Pool, std::min(concurrency, m_Items.size() / kRun + 1), statRuns);
  std::erase_if(m_Items, [](const Item& item) { return !item.listed; });
  for (size_t i = 0; i < m_Items.size(); ++i) {
    if (m_Items[i].needsHash) m_ToHash.emplace_back().item = i;
  }
  // Hashed, and their failures reported, in the order of the names.
  std::sort(m_ToHash.begin(), m_ToHash.end(), [this](const HashResult& a, const HashResult& b) {
    return m_Items[a.item].id < m_Items[b.item].id;
  });
  m_Stats.files = m_Items.size();
  m_Stats.trusted = m_Items.size() - m_ToHash.size();
}

void FolderVerification::Hash() {
  try {
    for (;;) {
      const size_t k = m_Next.fetch_add(1, std::memory_order_relaxed);
      if (k >= m_ToHash.size()) return;
      HashResult& result = m_ToHash[k];
      Item& item = m_Items[result.item];
      const std::string& name = m_Names[item.name];
      const double traceStart = engine::TraceRecorder::NowIfActive();
      try {
        const FileDigest actual = DigestFile(PathOf(item), *m_Files, &result.bytes);
        result.ok = actual.sha256 + ".bundle" == name;
        item.checksum = actual.checksum;
        if (!result.ok) result.error = "hash mismatch: " + name + " hashes to " + actual.sha256;
      } catch (const std::exception& e) {
        result.error = e.what();
      }
      if (traceStart >= 0) {
        engine::TraceRecorder::CompleteOnWorker(
            "verify worker", "verify", name, traceStart, engine::TraceRecorder::NowIfActive(),
            result.ok ? fmt::format(R"({{"bytes":{}}})", result.bytes)
                      : engine::TraceErrorArgs(result.error));
      }
      m_Remaining.fetch_sub(1, std::memory_order_acq_rel);
    }
  } catch (...) {
    engine::UnhandledFailures::RaiseUnhandled(std::current_exception());
  }
}

void FolderVerification::Collect() {
  m_Verified.reserve(m_Items.size());
  for (const Item& item : m_Items) {
    if (!item.needsHash) m_Verified.Set(item.id, item.checksum);
  }
  // A record that vouched for every file, none missing and none new, is the folder's
  // record as it stands: a warm start keeps it instead of building a copy.
  const bool recordStands = m_ToHash.empty() && m_Stats.trusted == m_Record.size();
  if (!recordStands) {
    VerificationRecord fresh;  // files gone from the folder drop out of the record
    for (const Item& item : m_Items) {
      if (!item.needsHash) fresh.Set(item.id, item.stat, item.checksum);
    }
    for (HashResult& result : m_ToHash) {
      const Item& item = m_Items[result.item];
      ++m_Stats.hashed;
      m_Stats.bytesHashed += result.bytes;
      if (result.ok) {
        fresh.Set(item.id, item.stat, item.checksum);
        m_Verified.Set(item.id, item.checksum);
      } else {
        m_Failures.push_back(std::move(result.error));
        if (m_RemoveFailed && RemoveFileQuiet(PathOf(item), *m_Files)) ++m_Stats.removed;
      }
    }
    m_Record = std::move(fresh);
  }
  m_Items = {};
  m_ToHash = {};
  m_Names = {};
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
    // What the task holds goes before its end is counted, while the queue's owner still
    // holds the pool: let go after it, a bundle read's hold could be the pool's last and
    // end the pool here, on its own thread, which cannot join itself.
    task.reset();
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
