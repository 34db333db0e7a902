#include "engine/prefs.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "engine/atomic_file.h"
#include "engine/engine.h"
#include "engine/json_writer.h"
#include "engine/log.h"

namespace tn::engine {

namespace json = boost::json;

namespace {
// The file is {"key": {"s": "text"} | {"i": 5} | {"f": 0.5}}; one member per key says its type.
// JSON has no NaN or infinities: those floats are written as the texts below.
constexpr std::string_view kNaN = "NaN";
constexpr std::string_view kInfinity = "Infinity";
constexpr std::string_view kNegativeInfinity = "-Infinity";

json::value FloatToJson(float f) {
  if (std::isnan(f)) return json::string(kNaN);
  if (std::isinf(f)) return json::string(f > 0 ? kInfinity : kNegativeInfinity);
  return static_cast<double>(f);
}

std::optional<float> FloatFromJson(const json::value& v) {
  if (v.is_number()) return static_cast<float>(v.to_number<double>());
  if (!v.is_string()) return std::nullopt;
  const std::string_view text = v.get_string();
  if (text == kNaN) return std::numeric_limits<float>::quiet_NaN();
  if (text == kInfinity) return std::numeric_limits<float>::infinity();
  if (text == kNegativeInfinity) return -std::numeric_limits<float>::infinity();
  return std::nullopt;
}

// A lost save loses what the launch stored for the next run: the people on call see why.
void LogSaveFailure(const std::filesystem::path& file, int err) {
  Debug::LogWarning(
      fmt::format("PlayerPrefs: could not save {}: {}", file.string(), std::strerror(err)));
}

// A file that does not parse is moved aside rather than lost in silence: it may hold a
// downloaded version the launch would otherwise forget, and the people on call can read it.
void KeepDamagedFile(FileSystem& files, const std::filesystem::path& file, std::string_view why) {
  std::filesystem::path aside = file;
  aside += ".corrupt";
  const int err = files.Rename(file, aside);  // replaces the one kept before
  Debug::LogWarning(fmt::format(
      "PlayerPrefs: {} is damaged ({}); {}, and the preferences start empty", file.string(), why,
      err == 0 ? "it is kept as " + aside.string()
               : fmt::format("it cannot be kept as {} ({})", aside.string(), std::strerror(err))));
}

bool SameFile(const std::optional<FileStat>& now, const FileStat& then) {
  return now && !now->folder && now->size == then.size && now->mtimeNs == then.mtimeNs;
}

}  // namespace

PrefsStore::PrefsStore(std::filesystem::path file, std::shared_ptr<FileSystem> files,
                       DurableWriteLane* lane)
    : m_File(std::move(file)), m_Files(std::move(files)), m_Lane(lane) {
  if (!m_Files) m_Files = PosixFileSystem::Instance();
  if (m_File.empty()) return;
  RemoveStaleTemporaries(*m_Files, m_File);
  // The same bound as a save's, so whatever was saved loads again; a larger file is not
  // read whole (it cannot be ours). The text is kept as read, so a save of the same text
  // can be skipped.
  if (const int err = m_Files->ReadFile(m_File, MaxFileBytes, m_FileText)) {
    m_FileText.clear();
    if (err == EFBIG) {
      KeepDamagedFile(*m_Files, m_File, fmt::format("over {} bytes", MaxFileBytes));
    } else if (err != ENOENT) {
      Debug::LogWarning(fmt::format("PlayerPrefs: cannot read {}: {}; the preferences start empty",
                                    m_File.string(), std::strerror(err)));
    }
    return;
  }
  // Values are byte strings: whatever was saved must load again, valid UTF-8 or not.
  json::parse_options options;
  options.allow_invalid_utf8 = true;
  json::error_code ec;
  json::value doc = json::parse(m_FileText, ec, {}, options);
  if (ec || !doc.is_object()) {
    m_FileText.clear();
    KeepDamagedFile(*m_Files, m_File, ec ? ec.message() : "not a JSON object");
    return;
  }
  m_FileStat = m_Files->Stat(m_File);
  for (const auto& [key, entry] : doc.as_object()) {
    if (!entry.is_object()) continue;
    const auto& e = entry.as_object();
    if (const auto* s = e.if_contains("s"); s && s->is_string()) {
      m_Values[std::string(key)] = std::string(s->as_string());
    } else if (const auto* i = e.if_contains("i"); i && i->is_int64()) {
      m_Values[std::string(key)] = static_cast<int>(i->as_int64());
    } else if (const auto* f = e.if_contains("f")) {
      if (const auto value = FloatFromJson(*f)) m_Values[std::string(key)] = *value;
    }
  }
}

PrefsStore::~PrefsStore() {
  if (m_Lane != nullptr) m_Lane->WaitFor(m_QueuedTicket);
}

std::string PrefsStore::GetString(const std::string& key, const std::string& defaultValue) const {
  std::lock_guard lock(m_Mutex);
  auto it = m_Values.find(key);
  if (it == m_Values.end()) return defaultValue;
  const auto* v = std::get_if<std::string>(&it->second);
  return v ? *v : defaultValue;
}

int PrefsStore::GetInt(const std::string& key, int defaultValue) const {
  std::lock_guard lock(m_Mutex);
  auto it = m_Values.find(key);
  if (it == m_Values.end()) return defaultValue;
  const auto* v = std::get_if<int>(&it->second);
  return v ? *v : defaultValue;
}

float PrefsStore::GetFloat(const std::string& key, float defaultValue) const {
  std::lock_guard lock(m_Mutex);
  auto it = m_Values.find(key);
  if (it == m_Values.end()) return defaultValue;
  const auto* v = std::get_if<float>(&it->second);
  return v ? *v : defaultValue;
}

bool PrefsStore::HasKey(const std::string& key) const {
  std::lock_guard lock(m_Mutex);
  return m_Values.count(key) != 0;
}

void PrefsStore::SetString(const std::string& key, const std::string& value) {
  std::lock_guard lock(m_Mutex);
  m_Values[key] = value;
}

void PrefsStore::SetInt(const std::string& key, int value) {
  std::lock_guard lock(m_Mutex);
  m_Values[key] = value;
}

void PrefsStore::SetFloat(const std::string& key, float value) {
  std::lock_guard lock(m_Mutex);
  m_Values[key] = value;
}

void PrefsStore::DeleteKey(const std::string& key) {
  std::lock_guard lock(m_Mutex);
  m_Values.erase(key);
}

void PrefsStore::DeleteAll() {
  std::lock_guard lock(m_Mutex);
  m_Values.clear();
}

std::optional<std::string> PrefsStore::Snapshot() const {
  json::object doc;
  {
    std::lock_guard lock(m_Mutex);
    for (const auto& [key, value] : m_Values) {
      json::object entry;
      if (const auto* s = std::get_if<std::string>(&value)) {
        entry["s"] = *s;
      } else if (const auto* i = std::get_if<int>(&value)) {
        entry["i"] = *i;
      } else {
        entry["f"] = FloatToJson(std::get<float>(value));
      }
      doc[key] = std::move(entry);
    }
  }
  std::string text = tn::json::Serialize(doc);
  if (text.size() > MaxFileBytes) {
    // It could not be loaded again; the file on disk stays as it was.
    Debug::LogWarning(fmt::format("PlayerPrefs: could not save {}: {} bytes, over the bound of {}",
                                  m_File.string(), text.size(), MaxFileBytes));
    return std::nullopt;
  }
  return text;
}

std::shared_ptr<PrefsStore::Write> PrefsStore::Queue(std::string text, std::string failureNote,
                                                     DurableWriteLane::Ticket& ticket) {
  std::lock_guard lock(m_FileMutex);
  const bool pending = m_Lane && m_Queued && !m_Lane->Done(m_QueuedTicket);
  if (pending && failureNote.empty() && m_Queued->text == text) {
    ticket = m_QueuedTicket;  // on its way already
    return m_Queued;
  }
  if (!pending && m_FileStat && text == m_FileText && SameFile(m_Files->Stat(m_File), *m_FileStat))
    return nullptr;
  auto fresh = std::make_shared<Write>();
  fresh->text = std::move(text);
  if (!failureNote.empty()) fresh->failureNotes.push_back(std::move(failureNote));
  if (!m_Lane) return fresh;
  // The lane's last write is this store's and has not started: it takes the newer text.
  bool merged = false;
  ticket = m_Lane->Post(
      this,
      [&] {
        m_Queued->text = std::move(fresh->text);
        for (std::string& note : fresh->failureNotes)
          m_Queued->failureNotes.push_back(std::move(note));
        merged = true;
      },
      [this, fresh] { Perform(*fresh); });
  if (!merged) m_Queued = std::move(fresh);
  m_QueuedTicket = ticket;
  return m_Queued;
}

void PrefsStore::Perform(Write& write) {
  // A missing folder shows as the write's failure below.
  m_Files->CreateFolders(m_File.parent_path());
  // A crash, a full disk or a failed rename leaves the old file or the new one.
  const auto failure = WriteFileAtomically(*m_Files, m_File, write.text);
  {
    std::lock_guard lock(m_FileMutex);
    if (failure) {
      m_FileStat.reset();
    } else {
      m_FileStat = m_Files->Stat(m_File);
      m_FileText = write.text;
    }
  }
  write.ok = !failure;
  if (!failure) return;
  LogSaveFailure(m_File, failure->err);
  for (const std::string& note : write.failureNotes) Debug::LogWarning(note);
}

bool PrefsStore::Save() {
  if (m_File.empty()) return true;  // in-memory store
  std::shared_ptr<Write> write;
  DurableWriteLane::Ticket ticket = 0;
  {
    // One save at a time, snapshot included: two writers of the one temporary file would
    // mix their texts, and an older snapshot must not land after a newer one.
    std::lock_guard saving(m_SaveMutex);
    std::optional<std::string> text = Snapshot();
    if (!text) return false;
    write = Queue(std::move(*text), {}, ticket);
    if (write && !m_Lane) Perform(*write);
  }
  if (!write) return true;
  if (m_Lane) m_Lane->WaitFor(ticket);
  return write->ok;
}

void PrefsStore::SaveInBackground(std::string failureNote) {
  if (m_File.empty()) return;
  if (!m_Lane) {
    if (!Save() && !failureNote.empty()) Debug::LogWarning(failureNote);
    return;
  }
  std::lock_guard saving(m_SaveMutex);
  std::optional<std::string> text = Snapshot();
  if (!text) {
    if (!failureNote.empty()) Debug::LogWarning(failureNote);
    return;
  }
  DurableWriteLane::Ticket ticket = 0;
  Queue(std::move(*text), std::move(failureNote), ticket);
}

namespace {
PrefsStore& CurrentStore() { return Engine::Instance().prefs(); }
}  // namespace

std::string PlayerPrefs::GetString(const std::string& key, const std::string& defaultValue) {
  return CurrentStore().GetString(key, defaultValue);
}
int PlayerPrefs::GetInt(const std::string& key, int defaultValue) {
  return CurrentStore().GetInt(key, defaultValue);
}
float PlayerPrefs::GetFloat(const std::string& key, float defaultValue) {
  return CurrentStore().GetFloat(key, defaultValue);
}
bool PlayerPrefs::HasKey(const std::string& key) { return CurrentStore().HasKey(key); }
void PlayerPrefs::SetString(const std::string& key, const std::string& value) {
  CurrentStore().SetString(key, value);
}
void PlayerPrefs::SetInt(const std::string& key, int value) { CurrentStore().SetInt(key, value); }
void PlayerPrefs::SetFloat(const std::string& key, float value) {
  CurrentStore().SetFloat(key, value);
}
void PlayerPrefs::DeleteKey(const std::string& key) { CurrentStore().DeleteKey(key); }
bool PlayerPrefs::Save() { return CurrentStore().Save(); }
void PlayerPrefs::SaveInBackground(std::string failureNote) {
  CurrentStore().SaveInBackground(std::move(failureNote));
}

}  // namespace tn::engine
